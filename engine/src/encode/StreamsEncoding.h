// A recording that keeps the desktop's sound on a track of its own still
// streams one audio track (RTMP carries no more): the microphone's sound with
// the desktop's mixed in, encoded apart from the file's tracks by an encoder
// set up like the microphone's, so that the streams' track is the one they
// were set up with.
#pragma once

#include "src/capture/FrameSink.h"
#include "src/capture/MediaInput.h"
#include "src/capture/PacketOutlet.h"

namespace capmill {

class StreamsEncoding final : public FrameSink {
 public:
  // Opens the encoder like the track's; throws CaptureError when it cannot.
  explicit StreamsEncoding(const MediaInput& track);
  ~StreamsEncoding() override;
  StreamsEncoding(const StreamsEncoding&) = delete;
  StreamsEncoding& operator=(const StreamsEncoding&) = delete;

  // To the track's streams only, timed in the encoder's own time base.
  int Send(const AVFrame* frame, const FrameTiming& timing, const PacketTexts& texts) override;

 private:
  void Release();

  AVStream* track_;
  const PacketOutlets& outlets_;  // the microphone's, where the mix goes
  AVCodecContext* encoder_ = nullptr;
  AVPacket* packet_ = nullptr;
};

}  // namespace capmill
