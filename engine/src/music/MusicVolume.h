// The music's loudness, 0 to 1: set by qelSetMusicVolume and by each
// recording with music at its start, read for every block mixed into the
// microphone or played on the default output. One setting of the process,
// like the playback device that reads it.
#pragma once

#include <algorithm>
#include <atomic>

namespace capmill {

class MusicVolume {
 public:
  void Set(double volume) { value_.store(std::clamp(volume, 0.0, 1.0), std::memory_order_relaxed); }
  double Get() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0.3};
};

MusicVolume& TheMusicVolume();

}  // namespace capmill
