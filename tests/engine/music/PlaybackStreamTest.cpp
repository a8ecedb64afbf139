// The render stream on the default output, against a private PulseAudio
// server: what it plays is recorded from the sink's monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "Fixtures.h"
#include "MediaProbe.h"
#include "MusicFiles.h"
#include "Processes.h"
#include "SpeakerRecorder.h"
#include "platform/PlaybackStream.h"

using namespace testsupport;
using capmill::platform::OpenDefaultPlayback;
using capmill::platform::PlaybackStream;
using Clock = std::chrono::steady_clock;

namespace {

// Interleaved stereo 16-bit samples of a tone.
std::vector<int16_t> Tone(int rate, double seconds, double frequency, double level) {
  // Frames are rate times seconds, truncated, and there are two samples per frame. For example,
  // 44100 Hz for 3 s gives 132300 frames, or 264600 samples.
  std::vector<int16_t> samples(static_cast<size_t>(rate * seconds) * 2);
  // Each frame puts the same sine value on left and right. A level of 0.4 peaks near 13107 of
  // 32767.
  for (size_t i = 0; i < samples.size() / 2; ++i)
    samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(level * 32767 * std::sin(2 * M_PI * frequency * i / rate));
  return samples;
}

// Writes all of the samples as the stream takes them, at its own pace.
void PlayAll(PlaybackStream& stream, const std::vector<int16_t>& samples) {
  size_t frame = 0;
  const size_t frames = samples.size() / 2;
  while (frame < frames) {
    // Write returns how many frames it accepted, which may be zero while the stream is full. The
    // next call resumes from the first frame not taken.
    const int taken = stream.Write(samples.data() + 2 * frame, static_cast<uint32_t>(frames - frame));
    ASSERT_GE(taken, 0);
    frame += taken;
    // The pause lets the stream drain between attempts rather than retrying a full stream in a
    // tight loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class PlaybackStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty reason means every tool is present. Otherwise the test is skipped, not failed.
    if (const std::string why = MissingAudioTools(); !why.empty()) GTEST_SKIP() << why;
  }
};

}  // namespace

TEST_F(PlaybackStreamTest, PlaysWhatIsWrittenOnTheDefaultOutput) {
  VirtualMicrophone server;
  ASSERT_TRUE(server.ok());
  // These baselines are compared after the inner scope closes the stream, to show that no thread
  // and no sink input outlives it.
  const int threadsBefore = ThreadCount();
  const std::string streamsBefore = server.Pactl("list short sink-inputs");
  {
    auto opening = OpenDefaultPlayback(500);
    ASSERT_TRUE(opening.stream) << static_cast<int>(opening.failure);
    PlaybackStream& stream = *opening.stream;
    EXPECT_EQ(stream.rate(), 44100);
    EXPECT_EQ(stream.channels(), 2);
    // The buffer requested in milliseconds comes back in frames. For example, 22050 frames at
    // 44100 Hz is 500 ms.
    const double bufferMs = stream.bufferFrames() * 1000.0 / stream.rate();
    EXPECT_GE(bufferMs, 450);
    EXPECT_LE(bufferMs, 550);

    const auto heard = RecordSpeakerWhile([&] { PlayAll(stream, Tone(44100, 3, 1000, 0.4)); });
    ASSERT_TRUE(heard.has_value());
    const std::vector<float>& sound = *heard;
    const auto windows = ToneAmplitudes(sound, 44100, {1000});
    size_t first = 0;
    while (first < windows.size() && windows[first][0] < 0.2) ++first;
    // Windows count as 10 ms each here, so 280 windows after the first loud one are 2.8 s. The
    // first 5 are skipped while the tone settles.
    ASSERT_LT(first + 280, windows.size()) << "the tone was not heard";
    // 2.8 s of steady tone at its level, no window of 20 ms gone quiet.
    for (size_t w = first + 5; w < first + 280; ++w)
      ASSERT_NEAR(20 * std::log10(windows[w][0] / 0.4), 0, 1.0) << "at " << w * 0.01 << " s";
    // The first loud window becomes a sample index at 441 samples per window, plus 2205 samples
    // (50 ms). The checked range spans 88200 samples.
    const size_t from = first * 441 + 2205, to = from + 44100 * 2;
    // Each 882-sample block must keep a mean power above -40 dB. A short gap that a wider
    // amplitude window could average away still fails here.
    for (size_t start = from; start + 882 <= to; start += 882) {
      double sum = 0;
      for (size_t i = start; i < start + 882; ++i) sum += sound[i] * sound[i];
      ASSERT_GT(10 * std::log10(sum / 882), -40) << "a silent window at " << start / 44100.0 << " s";
    }
  }
  // Closed: no stream on the sink, no thread of it left.
  EXPECT_EQ(server.Pactl("list short sink-inputs"), streamsBefore);
  EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST_F(PlaybackStreamTest, AWriteNeverWaitsAndAResetEmptiesTheQueue) {
  VirtualMicrophone server;
  ASSERT_TRUE(server.ok());
  auto opening = OpenDefaultPlayback(500);
  ASSERT_TRUE(opening.stream) << static_cast<int>(opening.failure);
  PlaybackStream& stream = *opening.stream;
  const std::vector<int16_t> tone = Tone(44100, 0.4, 1000, 0.4);

  // A suspended sink takes nothing, and nobody waits for it.
  ASSERT_EQ(server.Pactl("suspend-sink spk 1"), "ok");
  const auto begun = Clock::now();
  // 300 writes of 1024 frames are about 7 s of sound against a sink that takes nothing. The loop
  // must still finish within a second.
  for (int i = 0; i < 300; ++i) ASSERT_GE(stream.Write(tone.data(), 1024), 0);
  EXPECT_LT(Clock::now() - begun, std::chrono::seconds(1));
  ASSERT_EQ(server.Pactl("suspend-sink spk 0"), "ok");
  // Reset drops whatever was queued during the suspension. A write must then be accepted within 2
  // s.
  ASSERT_EQ(stream.Reset(), 0);
  EXPECT_TRUE(WaitUntil([&] { return stream.Write(tone.data(), 1024) > 0; }, std::chrono::seconds(2)));

  // 400 ms queued, then dropped at once.
  ASSERT_EQ(stream.Reset(), 0);
  // This queues the whole 0.4 s tone, 17640 frames, of which more than 11025 must be pending.
  // After Reset, fewer than 441 may remain.
  ASSERT_GT(stream.Write(tone.data(), static_cast<uint32_t>(tone.size() / 2)), 0);
  ASSERT_TRUE(stream.QueuedFrames().has_value());
  EXPECT_GT(*stream.QueuedFrames(), 44100u / 4);
  ASSERT_EQ(stream.Reset(), 0);
  EXPECT_LT(*stream.QueuedFrames(), 44100u / 100);
}

TEST_F(PlaybackStreamTest, NothingToPlayToIsAFailureWithinSeconds) {
  {
    VirtualMicrophone server(false, true);
    ASSERT_TRUE(server.ok());
    const auto begun = Clock::now();
    const auto opening = OpenDefaultPlayback(500);
    // The open must report DefaultOutput within 3 s rather than wait for an output.
    EXPECT_FALSE(opening.stream);
    EXPECT_EQ(opening.failure, capmill::platform::PlaybackFailure::DefaultOutput);
    EXPECT_LT(Clock::now() - begun, std::chrono::seconds(3));
  }
  ::setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
  const auto opening = OpenDefaultPlayback(500);
  EXPECT_FALSE(opening.stream);
  EXPECT_EQ(opening.failure, capmill::platform::PlaybackFailure::Server);
  ::unsetenv("PULSE_SERVER");
}
