// A capture stream's first blocks, which PulseAudio hands over before it can
// say when they were captured.
#include <gtest/gtest.h>

#include "platform/CaptureTimes.h"

using capmill::platform::SoundCaptureStream;
using capmill::platform::UntimedStart;

namespace {

constexpr int64_t kUnknown = SoundCaptureStream::kUnknownTime;

// What the start hands on for this block.
std::vector<SoundCaptureStream::Block> Take(UntimedStart& start, SoundCaptureStream::Block block) {
  std::vector<SoundCaptureStream::Block> ready;
  start.Take(std::move(block), [&](SoundCaptureStream::Block&& out) { ready.push_back(std::move(out)); });
  return ready;
}

// frames of sound, captured at capturedUs.
SoundCaptureStream::Block Sound(size_t frames, int64_t capturedUs = kUnknown) {
  return {std::vector<uint8_t>(frames * SoundCaptureStream::kBytesPerFrame), capturedUs};
}

}  // namespace

// What the source gathered before the stream began comes at once and without
// times; the first block with a time places it, just before itself, and
// nothing waits after that.
TEST(UntimedStart, TheFirstBlockWithATimePlacesTheOnesBefore) {
  UntimedStart start;
  EXPECT_TRUE(Take(start, Sound(4410)).empty());
  EXPECT_TRUE(Take(start, Sound(8820)).empty());
  const std::vector<SoundCaptureStream::Block> ready = Take(start, Sound(441, 5000000));
  ASSERT_EQ(ready.size(), 3u);
  EXPECT_EQ(ready[0].capturedUs, 5000000 - 300000);  // 0.1 s + 0.2 s before
  EXPECT_EQ(ready[1].capturedUs, 5000000 - 200000);
  EXPECT_EQ(ready[2].capturedUs, 5000000);
  EXPECT_EQ(ready[0].bytes.size(), 4410u * SoundCaptureStream::kBytesPerFrame);
  // A later block the server could not time (a late update) is its own hole.
  ASSERT_EQ(Take(start, Sound(441)).size(), 1u);
}

// A stream that never tells a time: held for two seconds of sound at most,
// then everything goes on without times, in order.
TEST(UntimedStart, AStreamWithoutTimesIsNotHeldLonger) {
  UntimedStart start;
  size_t handed = 0, taken = 0;
  for (int i = 0; i < 30; ++i) {
    handed += 4410;
    for (const SoundCaptureStream::Block& block : Take(start, Sound(4410))) {
      EXPECT_EQ(block.capturedUs, kUnknown);
      taken += block.bytes.size() / SoundCaptureStream::kBytesPerFrame;
    }
    if (i == 18) {
      EXPECT_EQ(taken, 0u);
    }
  }
  EXPECT_EQ(taken, handed);
}
