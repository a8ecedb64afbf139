/*
 * Collects a recording's stretches of missing sound under one mutex; Add merges a stretch into the
 * last one when it starts within kJoinSeconds of that one's end, and Told keeps only those of at
 * least kSoundGapSeconds.
 */
#include "src/capture/SoundGaps.h"

#include <algorithm>

namespace capmill {
namespace {

// Silence that follows another within this is the same loss.
constexpr double kJoinSeconds = 0.2;

}  // namespace

void SoundGapList::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  gaps_.clear();
}

void SoundGapList::Add(double fromSeconds, double toSeconds) {
  if (toSeconds <= fromSeconds) return;
  std::lock_guard<std::mutex> hold(lock_);
  // Only the last stretch is checked: 5.0..6.0 then 6.1..7.5 joins into 5.0..7.5.
  if (!gaps_.empty() && fromSeconds <= gaps_.back().toSeconds + kJoinSeconds) {
    gaps_.back().toSeconds = std::max(gaps_.back().toSeconds, toSeconds);
    return;
  }
  gaps_.push_back({fromSeconds, toSeconds});
}

std::vector<SoundGap> SoundGapList::Told() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<SoundGap> told;
  for (const SoundGap& gap : gaps_)
    if (gap.toSeconds - gap.fromSeconds >= kSoundGapSeconds) told.push_back(gap);
  return told;
}

}  // namespace capmill
