// Where a capture thread hands its frames: an encoder and the places its
// packets go, which the session wires. Capture knows no encoder, file or
// stream, only that a frame was taken or refused.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

namespace capmill {

// What goes wrong, in each caller's own words (null: not said).
struct PacketTexts {
  const char* receiveError = nullptr;  // a packet the encoder could not give
  bool receiveCode = false;            // the error code follows receiveError
  const char* writeError = nullptr;    // a write the file refused (the code follows)
};

// How the caller's frames are timed.
struct FrameTiming {
  AVRational timeBase;  // what the frames' pts count in
  bool durations;       // whether the encoder's packet durations count in it too
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Encodes the frame (null: no more come) and passes on every packet the
  // encoder then has ready. Returns the send's result: below 0 when the
  // frame was refused, and nothing was written for it.
  virtual int Send(const AVFrame* frame, const FrameTiming& timing, const PacketTexts& texts) = 0;
};

}  // namespace capmill
