// The streams' sound of a recording that keeps the desktop's sound on a
// track of its own: the microphone's frames with the desktop's sound mixed
// in, handed to an encoder of the streams' own (the file's tracks stay apart).
#pragma once

#include <cstdint>
#include <memory>

#include "src/capture/FrameSink.h"
#include "src/capture/MediaInput.h"

namespace capmill {

class SoundTap;

class StreamMix {
 public:
  // encoding: where the mixed frames go; throws CaptureError without one.
  StreamMix(const MediaInput& track, SoundTap& tap, std::unique_ptr<FrameSink> encoding);
  ~StreamMix();
  StreamMix(const StreamMix&) = delete;
  StreamMix& operator=(const StreamMix&) = delete;

  // The track's frame of count samples at position, with the tap's sound
  // added, to the streams. The frame itself is left as it was.
  int Send(const AVFrame* frame, int count, int64_t position, const PacketTexts& texts);
  // Ends the encoder's stream and sends what it still holds.
  void Drain(const PacketTexts& texts);

 private:
  SoundTap& tap_;
  std::unique_ptr<FrameSink> encoding_;
  AVRational timeBase_;
  AVFrame* mixed_ = nullptr;
};

}  // namespace capmill
