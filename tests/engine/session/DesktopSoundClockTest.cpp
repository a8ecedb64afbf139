// What the computer plays, from an output whose clock runs fast, stays on the
// recording clock: for ten minutes at 500 ppm (the soak run), and for 75 s
// at 900 ppm, the fastest the engine follows by speed alone, where sound
// left uncorrected drifts 13 ms every 15 s (the plain run). All virtual devices
// otherwise share one clock, so the default output here is a pipe the test
// drains like a fast sound card: the server renders what it plays, and so its
// monitor, at the pace this card takes it.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "AvSyncAnalysis.h"
#include "Fixtures.h"
#include "LibraryLogs.h"
#include "TimedRecording.h"
#include "capmill/capmill.h"

using namespace testsupport;

namespace {

constexpr int kCardRate = 44100;

struct FastOutput {
  const char* name;
  double ppm;
  int beepEverySeconds;
  int beeps;
};

// Drains the pipe sink's FIFO at kCardRate x (1 + its ppm) frames per real
// second, keeping what it took (mono) to find where the beeps were played.
class FastSoundCard {
 public:
  FastSoundCard(const std::string& fifo, double ppm) : ppm_(ppm) {
    fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Three seconds of sound between the server and the card, as a sound
    // card's buffer: a server held up a moment by a busy machine does not
    // leave the card without sound, which would put the beeps late.
    if (fd_ >= 0) ::fcntl(fd_, F_SETPIPE_SZ, 512 * 1024);
    if (fd_ >= 0) thread_ = std::thread([this] { Run(); });
  }
  ~FastSoundCard() { Stop(); }
  bool ok() const { return fd_ >= 0; }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // The card's samples, each played 1 / (rate x (1 + ppm)) s after the one
  // before; and how many frames it wanted but the server had not rendered.
  const std::vector<float>& played() const { return played_; }
  int64_t shortFrames() const { return short_; }
  // Whether the server has filled the pipe (it keeps it 93-94 % full, a
  // write of its own short of the top): from then on the output's latency
  // is steady, as a sound card's is.
  int FilledPercent() const {
    int held = 0;
    const int size = ::fcntl(fd_, F_GETPIPE_SZ);
    return size > 0 && ::ioctl(fd_, FIONREAD, &held) == 0 ? static_cast<int>(int64_t{held} * 100 / size) : -1;
  }
  bool Full() const { return FilledPercent() >= 90; }

 private:
  void Run() {
    using namespace std::chrono;
    const double framesPerSecond = kCardRate * (1 + ppm_ * 1e-6);
    std::vector<int16_t> buffer;
    auto start = steady_clock::now();
    bool started = false;
    int64_t taken = 0;
    while (!stop_) {
      std::this_thread::sleep_for(milliseconds(2));
      if (!started) {
        // The card starts with the server's first rendered frames.
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, 0) <= 0) continue;
        started = true;
        start = steady_clock::now();
      }
      const auto due = static_cast<int64_t>(duration<double>(steady_clock::now() - start).count() * framesPerSecond);
      if (due <= taken) continue;
      buffer.resize(static_cast<size_t>(due - taken) * 2);
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size() * sizeof(int16_t));
      const int64_t frames = got > 0 ? got / 4 : 0;
      for (int64_t i = 0; i < frames; ++i) played_.push_back((buffer[2 * i] + buffer[2 * i + 1]) / 65536.0f);
      // A frame the server was late with still takes its place in time.
      short_ += due - taken - frames;
      played_.resize(static_cast<size_t>(due), 0.0f);
      taken = due;
    }
  }

  const double ppm_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<float> played_;
  int64_t short_ = 0;
};

// The engine's word, every ten seconds of track, on how far the track is
// from its device's times: (track seconds, milliseconds).
std::vector<std::pair<double, double>> FollowReports(const std::string& log) {
  std::vector<std::pair<double, double>> reports;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    double at = 0, offMs = 0;
    if (std::sscanf(line.c_str(), "Sound track at %lf s: %lf ms from its device's times", &at, &offMs) == 2)
      reports.emplace_back(at, offMs);
  }
  return reports;
}

// The beep the others are measured from: the first at or past
// kSettledSeconds that the track reached settled, by the engine's last
// report before it (within kSettledMs of its device's times). A busy
// machine can move the output's latency in the recording's first seconds;
// the track rightly follows, and takes the last of it out by speed, which
// is not what is measured here. recorded.size() when none is left with a
// beep after it.
constexpr double kSettledSeconds = 29;
constexpr double kSettledMs = 10;
size_t Reference(const std::vector<double>& recorded, const std::vector<std::pair<double, double>>& reports) {
  for (size_t k = 0; k + 1 < recorded.size(); ++k) {
    if (recorded[k] < kSettledSeconds) continue;
    const std::pair<double, double>* last = nullptr;
    for (const auto& report : reports)
      if (report.first <= recorded[k]) last = &report;
    if (last && std::abs(last->second) <= kSettledMs) return k;
  }
  return recorded.size();
}
std::string Deviations(const std::vector<double>& recorded, const std::vector<double>& played, size_t r) {
  std::string text;
  for (size_t k = r + 1; k < recorded.size() && k < played.size(); ++k)
    text += std::to_string(std::lround(((recorded[k] - recorded[r]) - (played[k] - played[r])) * 1000)) + " ";
  return text;
}

class DesktopSoundClock : public testing::TestWithParam<FastOutput> {};

}  // namespace

TEST_P(DesktopSoundClock, AFastOutputStaysOnTheRecordingClock) {
  const FastOutput output = GetParam();
  if (std::string why = MissingDesktopTools(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = MissingAudioTools(); !why.empty()) GTEST_SKIP() << why;
  VirtualDesktop desktop(320, 240, false);
  VirtualMicrophone server;
  ASSERT_TRUE(desktop.ok());
  ASSERT_TRUE(server.ok());
  TempDir dir;
  const std::string fifo = dir / "card.fifo";
  ASSERT_NE(server.LoadModule("module-pipe-sink sink_name=card file=" + fifo +
                              " format=s16le rate=44100 channels=2 sink_properties=device.description=FastCard"),
            "");
  server.Pactl("set-default-sink card");
  // The pipe sink renders only while something plays: a steady tone keeps
  // it running, as a sound card is, between the beeps.
  ASSERT_NE(server.LoadModule("module-sine sink=card frequency=440"), "");
  FastSoundCard card(fifo, output.ppm);
  ASSERT_TRUE(card.ok());
  // The server first fills the card's 3 s pipe, its latency growing with it:
  // the recording starts once the output is steady, as a sound card is from
  // its first moment. (Started while the pipe still fills, the track rightly
  // follows the growing latency, and takes the last of it out by speed
  // while the beeps are measured.)
  const auto fillBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!card.Full() && std::chrono::steady_clock::now() < fillBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(card.Full()) << "the server did not fill the card's pipe in 30 s";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  qelsetFrameRate(10);
  qelSetVideoRes(320, 240);
  const std::string path = dir / "desktop.mp4";
  const std::string log = DebugLogPath();
  const size_t logStart = ReadAll(log).size();
  ChildProcess beeps;
  const TimedRecording run =
      RecordFor([&] { qelRecordScreenWithAudio(path.c_str(), QEL_DESKTOP_AUDIO_INPUT); },
                output.beeps * output.beepEverySeconds + 5, [&] {
                  beeps = ChildProcess({ORVEX_FLASH_BEEP, "--sink", "card", "--every",
                                        std::to_string(output.beepEverySeconds), "--count", std::to_string(output.beeps)},
                                       {"DISPLAY=" + desktop.display()}, dir / "flash-beep.log");
                });
  ASSERT_TRUE(run.started);
  card.Stop();

  const double cardRate = kCardRate * (1 + output.ppm * 1e-6);
  const std::vector<double> played = avsync::ToneOnsets(card.played(), kCardRate, 1000, output.beepEverySeconds / 2.0);
  ASSERT_EQ(played.size(), static_cast<size_t>(output.beeps)) << ReadFile(dir / "flash-beep.log");
  const avsync::Sound sound = avsync::DecodeSound(path);
  ASSERT_EQ(sound.error, "");
  const std::vector<double> recorded = avsync::ToneOnsets(sound.samples, sound.rate, 1000, output.beepEverySeconds / 2.0);
  ASSERT_EQ(recorded.size(), static_cast<size_t>(output.beeps));
  // The card's k-th sample sounds k / cardRate s after its first; counting
  // the monitor's samples instead would put the last beep 285 ms late.
  std::vector<double> playedAt;
  for (double onset : played) playedAt.push_back(onset * kCardRate / cardRate);
  // The premise: the card set the output's pace all along. (The beeps are
  // 30 s apart on the output's clock only while their player keeps up: a
  // busy machine delays some, which the card's times show as they were.)
  ASSERT_EQ(card.shortFrames(), 0);
  const std::string debug = ReadAll(log).substr(logStart);
  const size_t r = Reference(recorded, FollowReports(debug));
  ASSERT_LT(r, recorded.size()) << "the track had not settled on its device's times by the last beep but one:\n"
                                << debug;
  std::printf("card short of %lld frames; from beep %zu, recorded minus played, ms: %s\n",
              static_cast<long long>(card.shortFrames()), r, Deviations(recorded, playedAt, r).c_str());
  // Measured from the first beep half a minute in: the sound's first place
  // may be some milliseconds off, taken out by speed over its first seconds.
  // Kept by speed alone from then on: no sound is put in or cut.
  std::istringstream lines(debug);
  for (std::string line; std::getline(lines, line);) {
    double at = 0;
    if (std::sscanf(line.c_str(), "Sound track put right at %lf", &at) == 1) {
      EXPECT_LT(at, recorded[r]) << line;
    }
  }
  for (size_t k = r + 1; k < recorded.size(); ++k)
    EXPECT_NEAR((recorded[k] - recorded[r]) * 1000, (playedAt[k] - playedAt[r]) * 1000, 10)
        << "beep " << k << "; deviations in ms: " << Deviations(recorded, playedAt, r);
  // What the engine did with the track, to read when the beeps moved.
  if (HasFailure()) std::printf("-- the engine's debug log:\n%s\n", debug.c_str());
}

// Twenty beeps from 30 s to the tenth minute; five from 15 s to the 75th second.
INSTANTIATE_TEST_SUITE_P(Outputs, DesktopSoundClock,
                         testing::Values(FastOutput{"TenMinutesAt500Ppm", 500, 30, 20},
                                         FastOutput{"AMinuteAt900Ppm", 900, 15, 5}),
                         [](const testing::TestParamInfo<FastOutput>& info) { return info.param.name; });
