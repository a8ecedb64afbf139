// Sound of a second source on the track's own sample positions, for mixing
// into the track: the desktop sound's thread places its samples on the
// recording's timeline exactly as the microphone's thread places its own,
// so a sample the tap holds at position p belongs with the track's sample p.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace capmill {

class SoundTap {
 public:
  // Float planar samples of `channels` channels. The track waits up to
  // maxWaitMs for a block that comes late (0: a tenth of a second).
  explicit SoundTap(int channels, int sampleRate, int maxWaitMs = 0);

  // The source's thread: count samples from position on (planes: one per
  // channel). A position behind what is held restarts the tap there.
  void Append(const float* const* planes, int count, int64_t position);

  // Whether the tap has reached `end` (its sound up to there is in).
  bool Covers(int64_t end) const;

  // The track's thread: adds the tap's samples at position .. position +
  // count to the planes, clamped to -1..1, and lets go of everything before
  // position + count. Positions the tap does not hold add nothing.
  void MixInto(float* const* planes, int count, int64_t position);

  // How long the track waits for the tap before it mixes without it: at the
  // start as long as a device takes to settle, then a little. A tap that
  // has not started by the time the track mixes without it is not waited
  // for that long again: the track's sound would stay that late.
  int MaxWaitSamples() const;

 private:
  void DropBefore(int64_t position);

  const int channels_;
  const int maxWait_, startWait_;
  const size_t mostHeld_;
  mutable std::mutex lock_;
  std::vector<std::deque<float>> samples_;  // per channel
  int64_t first_ = 0;                       // position of the first held sample
  bool started_ = false;
  bool waitedOut_ = false;  // the track mixed without it before it started
};

}  // namespace capmill
