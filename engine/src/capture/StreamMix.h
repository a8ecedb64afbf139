// A recording that keeps the desktop's sound on a track of its own still
// streams one audio track (RTMP carries no more): the microphone's frames
// with the desktop's sound mixed in, encoded apart from the file's tracks
// by an encoder set up like the microphone's, so the streams' track is the
// one they were set up with.
#pragma once

#include <cstdint>

#include "src/capture/MediaInput.h"
#include "src/encode/EncodeAndWrite.h"

namespace capmill {

class SoundTap;

class StreamMix {
 public:
  // Opens the encoder; throws CaptureError when it cannot.
  StreamMix(const MediaInput& track, SoundTap& tap);
  ~StreamMix();
  StreamMix(const StreamMix&) = delete;
  StreamMix& operator=(const StreamMix&) = delete;

  // The track's frame of count samples at position, with the tap's sound
  // added, to the streams. The frame itself is left as it was.
  int Send(const AVFrame* frame, int count, int64_t position, const PacketTexts& texts);
  // Ends the encoder's stream and sends what it still holds.
  void Drain(const PacketTexts& texts);

 private:
  void Release();

  SoundTap& tap_;
  AVStream* track_;
  const PacketOutlets& outlets_;  // the microphone's, where the mix goes
  AVCodecContext* encoder_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* mixed_ = nullptr;
};

}  // namespace capmill
