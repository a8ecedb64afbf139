// Sound and picture in step, as a viewer judges lip sync: flashes and beeps
// made at the same instant land together in the recording, from the
// microphone and from what the computer plays; and a sound card
// whose clock runs fast or slow stays on the recording clock over a minute.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "AvSyncAnalysis.h"
#include "Fixtures.h"
#include "TimedRecording.h"
#include "capmill/capmill.h"

using namespace testsupport;

namespace {

std::string MissingTools() {
  if (std::string why = MissingDesktopTools(); !why.empty()) return why;
  return MissingAudioTools();
}

// Records `seconds` at 60 fps from the audio input (the microphone's
// description, or else the desktop's sound) while `count` flashes and beeps,
// `every` seconds apart, are made into the sink; every event lands within
// one frame of 30 fps. The ruler is a 60 fps recording: a flash is placed to
// within half of 1/60 s, so an event is judged by the recording's sync, not
// by where the flash fell between two pictures.
// Each event of the analysis within one frame of 30 fps.
void ExpectEventsInStep(const avsync::Analysis& analysis, const std::string& beepLog) {
  for (const avsync::Event& event : analysis.events) {
    std::printf("event at %.3f s: sound %+.1f ms after picture (flash within %.0f ms)\n", event.flashSeconds,
                event.OffsetMs(), event.windowSeconds * 1000);
    EXPECT_LE(std::abs(event.OffsetMs()), 33.3) << "event at " << event.flashSeconds
                                                << " s; the beeps' latencies: " << beepLog;
  }
}

// replaySeconds: a replay buffer that long runs beside the recording and is
// saved 5 s before its end; its events are in step too.
void ExpectEventsWithinOneFrame(const std::string& sink, bool desktopSound, int seconds, int every, int count,
                                int replaySeconds = 0) {
  VirtualDesktop desktop(640, 480, true);
  VirtualMicrophone server;
  ASSERT_TRUE(desktop.ok());
  ASSERT_TRUE(server.ok());
  qelsetFrameRate(60);
  qelSetVideoRes(640, 480);
  qelSetAudioDelay(500);
  TempDir dir;
  const std::string path = dir / "sync.mp4";
  const std::string input = desktopSound ? QEL_DESKTOP_AUDIO_INPUT : "audio=" + server.Description();
  ChildProcess events;
  const std::string replay = dir / "replay.mp4";
  if (replaySeconds > 0) {
    ASSERT_EQ(qelStartReplayBuffer(replaySeconds, 0), 1);
  }
  std::thread saver;
  int saved = -1;
  const TimedRecording run = RecordFor([&] { qelRecordScreenWithAudio(path.c_str(), input.c_str()); }, seconds, [&] {
    events = ChildProcess(
        {ORVEX_FLASH_BEEP, "--sink", sink, "--every", std::to_string(every), "--count", std::to_string(count)},
        {"DISPLAY=" + desktop.display()}, dir / "flash-beep.log");
    if (replaySeconds > 0) {
      saver = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds - 5));
        saved = qelSaveReplayBuffer(replay.c_str());
      });
    }
  });
  if (saver.joinable()) saver.join();
  qelStopReplayBuffer();
  ASSERT_TRUE(run.started);
  const avsync::Analysis analysis = avsync::Analyze(path);
  ASSERT_EQ(analysis.error, "");
  ASSERT_EQ(analysis.events.size(), static_cast<size_t>(count))
      << analysis.flashes.size() << " flashes, " << analysis.beeps.size() << " beeps; "
      << ReadFile(dir / "flash-beep.log");
  ExpectEventsInStep(analysis, ReadFile(dir / "flash-beep.log"));
  if (replaySeconds == 0) return;
  ASSERT_EQ(saved, 1);
  std::printf("the replay saved 5 s before the end:\n");
  const avsync::Analysis replayed = avsync::Analyze(replay);
  ASSERT_EQ(replayed.error, "");
  // The replay's last seconds hold every event of theirs, whole.
  EXPECT_GE(replayed.events.size(), static_cast<size_t>(replaySeconds / every - 1));
  EXPECT_GE(replayed.events.size(), 1u);
  ExpectEventsInStep(replayed, ReadFile(dir / "flash-beep.log"));
}

}  // namespace

// Five events, 10 s apart, into the microphone's sink; a replay of the last
// twenty seconds, saved near the end, is in step as well.
TEST(AvSync, EveryEventWithinOneFrameOfThirtyFramesPerSecond) {
  if (const std::string why = MissingTools(); !why.empty()) GTEST_SKIP() << why;
  ExpectEventsWithinOneFrame("tone", false, 60, 10, 5, 20);
}

// The same for what the computer plays: beeps played into the default
// output, recorded from its monitor.
TEST(AvSync, DesktopSoundWithinOneFrameOfThirtyFramesPerSecond) {
  if (const std::string why = MissingTools(); !why.empty()) GTEST_SKIP() << why;
  ExpectEventsWithinOneFrame("spk", true, 25, 6, 3);
}

namespace {

constexpr int kDeviceRate = 44100;
constexpr double kMarkerEverySeconds = 10;
constexpr double kMarkerSeconds = 0.05;
constexpr int kMarkers = 6;

// Feeds a PulseAudio pipe source like a sound card whose clock runs `ppm`
// fast: a 440 Hz tone at 44100 samples per second of its own clock, with a
// 50 ms burst of 1000 Hz (same level, no phase jump) every 10 s of real time.
class DriftingSoundCard {
 public:
  DriftingSoundCard(const std::string& fifo, double ppm) : ppm_(ppm) {
    fd_ = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ >= 0) thread_ = std::thread([this] { Run(); });
  }
  ~DriftingSoundCard() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  void Run() {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    const double samplesPerSecond = kDeviceRate * (1 + ppm_ * 1e-6);
    const auto markerLength = static_cast<int64_t>(kMarkerSeconds * kDeviceRate);
    int64_t written = 0;
    double phase = 0;
    std::vector<int16_t> chunk;
    while (!stop_) {
      const double elapsed = duration<double>(steady_clock::now() - start).count();
      const auto due = static_cast<int64_t>(elapsed * samplesPerSecond);
      chunk.clear();
      for (; written < due; ++written) {
        // A marker starts at the sample of its time on the card's clock, even
        // when this thread was late to write it.
        const auto marker = static_cast<int64_t>(written / (kMarkerEverySeconds * samplesPerSecond));
        const auto markerStart = static_cast<int64_t>(marker * kMarkerEverySeconds * samplesPerSecond);
        const bool inMarker = marker >= 1 && marker <= kMarkers && written - markerStart < markerLength;
        phase += 2 * M_PI * (inMarker ? 1000 : 440) / kDeviceRate;
        const auto value = static_cast<int16_t>(0.3 * 32767 * std::sin(phase));
        chunk.push_back(value);
        chunk.push_back(value);
      }
      if (!chunk.empty() && ::write(fd_, chunk.data(), chunk.size() * sizeof(int16_t)) < 0) return;
      std::this_thread::sleep_for(milliseconds(2));
    }
  }

  double ppm_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Level of each 10 ms window, in dB.
std::vector<double> WindowLevels(const std::vector<float>& samples, int rate, size_t from, size_t to) {
  const size_t window = rate / 100;
  std::vector<double> levels;
  for (size_t start = from; start + window <= to; start += window) {
    double sum = 0;
    for (size_t i = start; i < start + window; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    levels.push_back(10 * std::log10(sum / window + 1e-12));
  }
  return levels;
}

}  // namespace

// One recording from a drifting sound card; run by the test below in a
// process of its own (ORVEX_CLOCK_PPM set), so both clocks record at once.
TEST(AudioClock, OneRecording) {
  const char* ppmText = std::getenv("ORVEX_CLOCK_PPM");
  if (!ppmText) GTEST_SKIP() << "run by AudioClock.FastAndSlowStayOnTheRecordingClock";
  if (const std::string why = MissingTools(); !why.empty()) GTEST_SKIP() << why;
  const double ppm = std::atof(ppmText);
  VirtualDesktop desktop(320, 240, false);
  VirtualMicrophone mic;
  ASSERT_TRUE(desktop.ok());
  ASSERT_TRUE(mic.ok());
  TempDir dir;
  const std::string fifo = dir / "card.fifo";
  ASSERT_NE(mic.Pactl("load-module module-pipe-source source_name=card file=" + fifo +
                      " format=s16le rate=44100 channels=2 source_properties=device.description=DriftingCard"),
            "");
  qelsetFrameRate(10);
  qelSetVideoRes(320, 240);
  const std::string path = dir / "drift.mp4";
  std::unique_ptr<DriftingSoundCard> card;
  const TimedRecording run = RecordFor([&] { qelRecordScreenWithAudio(path.c_str(), "audio=DriftingCard"); },
                                       kMarkers * kMarkerEverySeconds + 3,
                                       [&] { card = std::make_unique<DriftingSoundCard>(fifo, ppm); });
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(card && card->ok());
  card.reset();

  const avsync::Sound sound = avsync::DecodeSound(path);
  ASSERT_EQ(sound.error, "");
  const std::vector<double> onsets = avsync::ToneOnsets(sound.samples, sound.rate, 1000, kMarkerEverySeconds / 2);
  ASSERT_EQ(onsets.size(), static_cast<size_t>(kMarkers));
  // The card put its markers 10 s apart in real time; counting its samples
  // would put them 10 s x (1 + ppm) apart.
  std::string deviations;
  for (size_t k = 1; k < onsets.size(); ++k)
    deviations += std::to_string(std::lround((onsets[k] - onsets[0] - k * kMarkerEverySeconds) * 1000)) + " ";
  for (size_t k = 1; k < onsets.size(); ++k)
    EXPECT_NEAR((onsets[k] - onsets[0]) * 1000, k * kMarkerEverySeconds * 1000, 10)
        << "marker " << k << "; deviations in ms: " << deviations;

  // No gap and no click: the tone's level never steps by more than 6 dB from
  // one 10 ms window to the next while it sounds.
  const size_t from = static_cast<size_t>((onsets[0] - 9) * sound.rate);
  const size_t to = sound.samples.size() - sound.rate / 5;
  const std::vector<double> levels = WindowLevels(sound.samples, sound.rate, from, to);
  ASSERT_GT(levels.size(), static_cast<size_t>((kMarkers - 1) * kMarkerEverySeconds * 100));
  double worst = 0;
  size_t at = 0;
  for (size_t i = 1; i < levels.size(); ++i)
    if (std::abs(levels[i] - levels[i - 1]) > worst) worst = std::abs(levels[i] - levels[at = i - 1]);
  EXPECT_LE(worst, 6) << "at " << (from + at * sound.rate / 100) / static_cast<double>(sound.rate) << " s";
}

TEST(AudioClock, FastAndSlowStayOnTheRecordingClock) {
  if (std::getenv("ORVEX_CLOCK_PPM")) GTEST_SKIP();
  if (const std::string why = MissingTools(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  std::vector<ChildProcess> children;
  for (const char* ppm : {"800", "-800"})
    children.emplace_back(std::vector<std::string>{"/proc/self/exe", "--gtest_filter=AudioClock.OneRecording"},
                          std::vector<std::string>{std::string("ORVEX_CLOCK_PPM=") + ppm}, dir / (std::string(ppm) + ".log"));
  for (size_t i = 0; i < children.size(); ++i) {
    const std::string ppm = i == 0 ? "800" : "-800";
    EXPECT_EQ(children[i].WaitForExit(std::chrono::seconds(240)), 0) << ppm << " ppm:\n" << ReadFile(dir / (ppm + ".log"));
  }
}
