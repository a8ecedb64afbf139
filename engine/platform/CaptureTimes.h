// When a capture stream's sound was captured, from the sound server's word.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/SoundCaptureStream.h"

namespace capmill::platform {

// The server's word on when sound was captured jumps about by the size of
// its own buffers (a null sink's monitor by hundreds of milliseconds while
// its latency settles). Each block's time is foretold from the one before
// and its length, then pulled part of the way to what the server says, so
// the recording's timeline follows the device's clock, not the jitter. A
// difference past kJumpUs (sound lost, a stream stalled) is taken whole.
class CaptureTimeFilter {
 public:
  int64_t Next(int64_t measuredUs, size_t bytes) {
    const double measured = static_cast<double>(measuredUs);
    if (count_ == 0 || std::abs(measured - foretold_) > kJumpUs) {
      time_ = measured;
      count_ = 1;
    } else {
      ++count_;
      time_ = foretold_ + std::max(kGain, 1.0 / count_) * (measured - foretold_);
    }
    foretold_ = time_ + static_cast<double>(bytes / SoundCaptureStream::kBytesPerFrame) * 1e6 / SoundCaptureStream::kRate;
    return static_cast<int64_t>(time_);
  }

 private:
  static constexpr double kJumpUs = 250000;
  static constexpr double kGain = 1.0 / 64;
  double time_ = 0, foretold_ = 0;
  int64_t count_ = 0;
};

// Before a stream's first timing update the server cannot say when its sound
// was captured, and PulseAudio hands over what the source gathered before
// the stream began at once, before that update. Those blocks wait for the
// first block whose time is known and take theirs back from it: the sound
// follows on without a hole. Taken for a device without times, that start
// glued a reopened microphone's sound on to the silence before it, seconds
// early. A stream that tells no time for kMaxWaitingBytes has none.
class UntimedStart {
 public:
  using Block = SoundCaptureStream::Block;
  static constexpr size_t kMaxWaitingBytes = SoundCaptureStream::kRate * SoundCaptureStream::kBytesPerFrame * 2;

  // Hands on (to `deliver`) the blocks due now, in their order: none while
  // this one waits, and once a time is known, each as it comes.
  template <typename Deliver>
  void Take(Block block, Deliver&& deliver) {
    if (!settled_) {
      if (block.capturedUs == SoundCaptureStream::kUnknownTime && waitingBytes_ + block.bytes.size() < kMaxWaitingBytes) {
        waitingBytes_ += block.bytes.size();
        waiting_.push_back(std::move(block));
        return;
      }
      settled_ = true;
      if (block.capturedUs != SoundCaptureStream::kUnknownTime) {
        int64_t at = block.capturedUs;
        for (auto waiting = waiting_.rbegin(); waiting != waiting_.rend(); ++waiting)
          waiting->capturedUs = at -= static_cast<int64_t>(waiting->bytes.size() / SoundCaptureStream::kBytesPerFrame) *
                                      1000000 / SoundCaptureStream::kRate;
      }
      for (Block& waiting : waiting_) deliver(std::move(waiting));
      waiting_.clear();
      waiting_.shrink_to_fit();
    }
    deliver(std::move(block));
  }

 private:
  std::vector<Block> waiting_;
  size_t waitingBytes_ = 0;
  bool settled_ = false;
};

}  // namespace capmill::platform
