// The desktop's sound on the track's sample positions: mixed in where the
// positions meet, clamped, and let go of once the track has passed.
#include <gtest/gtest.h>

#include <vector>

#include "src/capture/SoundTap.h"

using capmill::SoundTap;

namespace {

constexpr int kRate = 48000;

// One channel of `count` samples of `value`.
struct Block {
  explicit Block(int count, float value) : samples(count, value), plane(samples.data()) {}
  std::vector<float> samples;
  float* plane;
};

TEST(SoundTap, SamplesMixWhereTheirPositionsMeetTheTracks) {
  SoundTap tap(1, kRate);
  EXPECT_FALSE(tap.Covers(1));
  EXPECT_EQ(tap.MaxWaitSamples(), 3 * kRate);  // at the start: while its stamps settle
  Block desktop(1000, 0.25f);
  tap.Append(&desktop.plane, 1000, 5000);  // positions 5000..5999
  EXPECT_TRUE(tap.Covers(6000));
  EXPECT_FALSE(tap.Covers(6001));
  EXPECT_EQ(tap.MaxWaitSamples(), kRate / 10);

  // The track's frame at 4500..5499: its first half before the tap began.
  Block track(1000, 0.5f);
  tap.MixInto(&track.plane, 1000, 4500);
  EXPECT_FLOAT_EQ(track.samples[499], 0.5f);
  EXPECT_FLOAT_EQ(track.samples[500], 0.75f);
  // Sums are clamped; what was mixed is gone, the rest still there.
  Block loud(500, 0.9f);
  tap.MixInto(&loud.plane, 500, 5500);
  EXPECT_FLOAT_EQ(loud.samples[0], 1.0f);
  Block again(500, 0.0f);
  tap.MixInto(&again.plane, 500, 5500);
  EXPECT_FLOAT_EQ(again.samples[0], 0.0f);
}

// A desktop device that opens but never delivers: the track waits for it
// once, at the start, and then only a little, or its sound would stay late.
TEST(SoundTap, ATapThatNeverStartsIsWaitedForOnce) {
  SoundTap tap(1, kRate);
  EXPECT_EQ(tap.MaxWaitSamples(), 3 * kRate);
  Block track(1000, 0.5f);
  tap.MixInto(&track.plane, 1000, 0);
  EXPECT_FLOAT_EQ(track.samples[0], 0.5f);
  EXPECT_EQ(tap.MaxWaitSamples(), kRate / 10);
}

TEST(SoundTap, AnOverlapReplacesAndAJumpStartsAgain) {
  SoundTap tap(1, kRate);
  Block first(1000, 0.1f), overlap(1000, 0.2f), later(100, 0.3f);
  tap.Append(&first.plane, 1000, 0);
  tap.Append(&overlap.plane, 1000, 500);  // its own sound from 500 on
  Block track(1500, 0.0f);
  tap.MixInto(&track.plane, 1500, 0);
  EXPECT_FLOAT_EQ(track.samples[499], 0.1f);
  EXPECT_FLOAT_EQ(track.samples[500], 0.2f);
  EXPECT_FLOAT_EQ(track.samples[1499], 0.2f);
  // A gap in positions: nothing held belongs before the new sound.
  tap.Append(&later.plane, 100, 10000);
  EXPECT_FALSE(tap.Covers(10000 + 101));
  Block gap(100, 0.0f);
  tap.MixInto(&gap.plane, 100, 9950);
  EXPECT_FLOAT_EQ(gap.samples[49], 0.0f);
  EXPECT_FLOAT_EQ(gap.samples[50], 0.3f);
}

}  // namespace
