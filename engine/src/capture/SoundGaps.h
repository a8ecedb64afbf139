// The stretches of a recording's sound track that hold silence in place of
// sound the source never delivered (its device or sound server gone), on
// the track's timeline. One list per recording, written by its sound
// threads and read once it has ended.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace capmill {

struct SoundGap {
  double fromSeconds = 0, toSeconds = 0;
};

// Stretches shorter than this are a hiccup, not a loss worth telling.
constexpr double kSoundGapSeconds = 1.0;

class SoundGapList {
 public:
  // Silence stands for missing sound from..to; joins a stretch it continues.
  void Add(double fromSeconds, double toSeconds);
  // The stretches of at least kSoundGapSeconds, in time order.
  std::vector<SoundGap> Told() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<SoundGap> gaps_;
};

}  // namespace capmill
