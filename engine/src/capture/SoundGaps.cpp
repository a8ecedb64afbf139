#include "src/capture/SoundGaps.h"

#include <algorithm>
#include <mutex>

namespace capmill {
namespace {

std::mutex gapsLock;
std::vector<SoundGap> gaps;
// Silence that follows another within this is the same loss.
constexpr double kJoinSeconds = 0.2;

}  // namespace

void ResetSoundGaps() {
  std::lock_guard<std::mutex> hold(gapsLock);
  gaps.clear();
}

void AddSoundGap(double fromSeconds, double toSeconds) {
  if (toSeconds <= fromSeconds) return;
  std::lock_guard<std::mutex> hold(gapsLock);
  if (!gaps.empty() && fromSeconds <= gaps.back().toSeconds + kJoinSeconds) {
    gaps.back().toSeconds = std::max(gaps.back().toSeconds, toSeconds);
    return;
  }
  gaps.push_back({fromSeconds, toSeconds});
}

std::vector<SoundGap> SoundGaps() {
  std::lock_guard<std::mutex> hold(gapsLock);
  std::vector<SoundGap> told;
  for (const SoundGap& gap : gaps)
    if (gap.toSeconds - gap.fromSeconds >= kSoundGapSeconds) told.push_back(gap);
  return told;
}

}  // namespace capmill
