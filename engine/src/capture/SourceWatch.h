// Notices a microphone that stops delivering sound during a recording (its
// device removed, its server gone) and says so once; the recording goes on.
// For the desktop's sound it also notices a change of the default output,
// which the audio thread then follows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "src/capture/MediaInput.h"

namespace capmill {

class SourceWatch {
 public:
  // Watches the input's device on a thread of its own until destroyed.
  explicit SourceWatch(MediaInput& input);
  ~SourceWatch();
  SourceWatch(const SourceWatch&) = delete;
  SourceWatch& operator=(const SourceWatch&) = delete;

  // The audio thread received sound from the device.
  void Delivered() const;
  // Once per change: the default output (for the desktop's sound) or the
  // default source (for the default microphone) changed since the device
  // opened; `to` is its new name. Asked for every packet:
  // the lock is taken only after a change.
  bool OutputMoved(std::string& to);
  // At the stop the source had delivered nothing for kReleaseAfterMs: the
  // track is short of its end.
  bool QuietAtStop() const {
    return NowTicks() - lastDeliveryTicks_.load(std::memory_order_relaxed) > kReleaseAfterMs * kTicksPerMs;
  }
  // What the warnings call the source: the microphone "NAME", the desktop sound.
  static std::string SourceName(const MediaInput& input);

  // Silence longer than this, or the source gone, is reported.
  static constexpr int kSilentMs = 2000;
  // Quiet this long at the stop, a source's track is filled with silence to it.
  static constexpr int kReleaseAfterMs = 1000;

 private:
  void Watch();

  MediaInput& input_;
  // Copied at the start: the audio thread replaces the device's stream when it opens it again.
  std::string source_;
  platform::SoundDevice device_;
  mutable std::atomic<int64_t> lastDeliveryTicks_;
  std::atomic<bool> outputMoved_{false};
  std::string movedTo_;  // guarded by lock_
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by lock_
  std::thread thread_;
};

}  // namespace capmill
