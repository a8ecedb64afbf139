// The stretches of the last recording's sound track that hold silence in
// place of sound the source never delivered (its device or sound server
// gone), on the track's timeline.
#pragma once

#include <cstdint>
#include <vector>

namespace capmill {

struct SoundGap {
  double fromSeconds = 0, toSeconds = 0;
};

// Stretches shorter than this are a hiccup, not a loss worth telling.
constexpr double kSoundGapSeconds = 1.0;

void ResetSoundGaps();
// Silence stands for missing sound from..to; joins a stretch it continues.
void AddSoundGap(double fromSeconds, double toSeconds);
// The stretches of at least kSoundGapSeconds, in time order.
std::vector<SoundGap> SoundGaps();

}  // namespace capmill
