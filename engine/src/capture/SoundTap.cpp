#include "src/capture/SoundTap.h"

#include <algorithm>

namespace capmill {
namespace {

// The desktop's sound comes in blocks like the microphone's (about 23 ms);
// a tenth of a second covers one that comes late. Its first sound waits
// until its stamps have settled, as the microphone's does: up to 3 s.
constexpr int kMaxWaitMs = 100;
constexpr int kStartWaitMs = 3000;
// Sound the track never takes (it stopped reading a while) is not kept
// beyond this.
constexpr int kMostHeldSeconds = 5;

}  // namespace

SoundTap::SoundTap(int channels, int sampleRate, int maxWaitMs)
    : channels_(channels),
      maxWait_(sampleRate * (maxWaitMs > 0 ? maxWaitMs : kMaxWaitMs) / 1000),
      startWait_(sampleRate * kStartWaitMs / 1000),
      mostHeld_(static_cast<size_t>(sampleRate) * kMostHeldSeconds),
      samples_(static_cast<size_t>(channels)) {}

void SoundTap::Append(const float* const* planes, int count, int64_t position) {
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t end = first_ + static_cast<int64_t>(samples_[0].size());
  if (!started_ || position < first_ || position > end) {
    // A fresh start, or a jump: held sound does not belong before it.
    for (auto& channel : samples_) channel.clear();
    first_ = position;
    started_ = true;
  } else if (position < end) {
    // Overlaps what is held: the new sound replaces it from there.
    for (auto& channel : samples_) channel.resize(static_cast<size_t>(position - first_));
  }
  for (int c = 0; c < channels_; ++c) samples_[c].insert(samples_[c].end(), planes[c], planes[c] + count);
  if (samples_[0].size() > mostHeld_) DropBefore(first_ + static_cast<int64_t>(samples_[0].size() - mostHeld_));
}

bool SoundTap::Covers(int64_t end) const {
  std::lock_guard<std::mutex> hold(lock_);
  return started_ && first_ + static_cast<int64_t>(samples_[0].size()) >= end;
}

int SoundTap::MaxWaitSamples() const {
  std::lock_guard<std::mutex> hold(lock_);
  return started_ || waitedOut_ ? maxWait_ : startWait_;
}

void SoundTap::MixInto(float* const* planes, int count, int64_t position) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!started_) waitedOut_ = true;
  DropBefore(position);
  const int64_t held = static_cast<int64_t>(samples_[0].size());
  const int from = static_cast<int>(std::clamp<int64_t>(first_ - position, 0, count));
  const int to = static_cast<int>(std::clamp<int64_t>(first_ + held - position, 0, count));
  for (int c = 0; c < channels_; ++c) {
    const std::deque<float>& tap = samples_[c];
    for (int i = from; i < to; ++i)
      planes[c][i] = std::clamp(planes[c][i] + tap[static_cast<size_t>(position + i - first_)], -1.0f, 1.0f);
  }
  DropBefore(position + count);
}

void SoundTap::DropBefore(int64_t position) {
  if (position <= first_) return;
  const size_t drop = static_cast<size_t>(std::min<int64_t>(position - first_, samples_[0].size()));
  for (auto& channel : samples_) channel.erase(channel.begin(), channel.begin() + static_cast<ptrdiff_t>(drop));
  first_ += static_cast<int64_t>(drop);
  if (samples_[0].empty()) first_ = position;
}

}  // namespace capmill
