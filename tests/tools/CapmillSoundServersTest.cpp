// The capmill command's sound on both servers desktops run, PulseAudio and
// PipeWire's PulseAudio server: the right device on each track, devices that
// go away or change, and a server that restarts. Judged by the tones decoded
// from the files: the microphone plays 440 Hz, the default output 1000 Hz.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

#include "Fixtures.h"
#include "MediaProbe.h"
#include "MusicChecks.h"
#include "MusicFiles.h"
#include "Processes.h"
#include "SoundServer.h"

using namespace testsupport;
using Kind = SoundServer::Kind;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kMic = 440, kDesktop = 1000, kOther = 1500;
const std::vector<double> kTones = {kMic, kDesktop, kOther};
constexpr size_t kMicTone = 0, kDesktopTone = 1, kOtherTone = 2;
constexpr int kWindowsPerSecond = 100;  // ToneAmplitudes' hop is 10 ms

using Windows = std::vector<std::vector<double>>;

// A tone's mean amplitude from `from` to `to` seconds.
double Level(const Windows& windows, size_t tone, double from, double to) {
  const size_t first = static_cast<size_t>(std::max(0.0, from) * kWindowsPerSecond);
  const size_t last = std::min(windows.size(), static_cast<size_t>(to * kWindowsPerSecond));
  double sum = 0;
  for (size_t w = first; w < last; ++w) sum += windows[w][tone];
  return last > first ? sum / static_cast<double>(last - first) : 0;
}

// Seconds from the start of the track while the tone is absent (below a
// tenth of `level`), counted in windows.
double AbsentSeconds(const Windows& windows, size_t tone, double level, double from, double to) {
  int absent = 0;
  for (size_t w = static_cast<size_t>(from * kWindowsPerSecond);
       w < std::min(windows.size(), static_cast<size_t>(to * kWindowsPerSecond)); ++w)
    absent += windows[w][tone] < 0.1 * level;
  return static_cast<double>(absent) / kWindowsPerSecond;
}

class SoundServers : public ::testing::TestWithParam<Kind> {
 protected:
  static void SetUpTestSuite() {
    if (MissingDesktopTools().empty()) desktop_ = std::make_unique<VirtualDesktop>(320, 240, false);
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  void SetUp() override {
    if (const std::string why = MissingDesktopTools(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = SoundServer::Missing(GetParam()); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(desktop_ && desktop_->ok());
    server_ = std::make_unique<SoundServer>(GetParam());
    ASSERT_TRUE(server_->ok()) << server_->failure();
    server_->PlayTone("spk", static_cast<int>(kDesktop));
    // The tones reach the outputs before the recording begins.
    std::this_thread::sleep_for(milliseconds(500));
  }
  void TearDown() override { server_.reset(); }

  // capmill record OUT arguments, in the background, with its own state.
  ChildProcess Start(const std::string& name, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {CAPMILL_CLI_PATH, "record", dir_ / name, "--fps", "10"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return ChildProcess(argv,
                        {server_->Environment(), "HOME=" + home_.path(), "XDG_STATE_HOME=" + home_.path(),
                         "XDG_CONFIG_HOME=" + home_.path(), "XDG_DATA_HOME=" + home_.path(),
                         "ORVEX_DEBUG_LOG=" + (dir_ / (name + ".debug"))},
                        dir_ / (name + ".log"));
  }
  // Runs it to its end; its exit code.
  int Record(const std::string& name, const std::vector<std::string>& arguments,
             const std::function<void()>& during = {}) {
    ChildProcess recorder = Start(name, arguments);
    if (during) during();
    const std::optional<int> code = recorder.WaitForExit(seconds(60));
    return code.value_or(-2);
  }
  Windows Tones(const std::string& name, int track) {
    return ToneAmplitudes(DecodeAudio(dir_ / name, track), 44100, kTones);
  }
  std::string Said(const std::string& name) { return ReadFile(dir_ / (name + ".log")); }
  // Everything there is to read after a failure: what the command said, the
  // engine's debug channel, and the server's sources then.
  std::string Everything(const std::string& name) {
    return Said(name) + "\n-- debug log:\n" + ReadFile(dir_ / (name + ".debug")) + "\n-- sources:\n" +
           server_->Pactl("list sources short") + "\n-- microphone writer:\n" + server_->MicWriterLog() +
           "\n-- server log:\n" + server_->Log();
  }

  static std::unique_ptr<VirtualDesktop> desktop_;
  std::unique_ptr<SoundServer> server_;
  TempDir dir_;
  TempDir home_;
};

std::unique_ptr<VirtualDesktop> SoundServers::desktop_;

// On a track of its own the desktop's sound is the default output's, never
// the microphone (PipeWire resolves the default monitor's name to the
// default source); mixed, both are at their level and the microphone is
// there once, not beating against a delayed copy of itself.
TEST_P(SoundServers, EachTrackHoldsItsOwnDevicesSound) {
  // The command names the monitor it will record.
  std::string devices;
  ASSERT_EQ(RunCommand(server_->Environment() + " HOME=" + home_.path() + " XDG_STATE_HOME=" + home_.path() + " " +
                           CAPMILL_CLI_PATH + " devices 2>/dev/null",
                       &devices),
            0);
  EXPECT_NE(devices.find("Desktop sound: "), std::string::npos) << devices;
  EXPECT_NE(devices.find(" (spk.monitor)\n"), std::string::npos) << devices;
  ASSERT_EQ(Record("track.mp4", {"--seconds", "5", "--desktop-audio", "track"}), 0) << Said("track.mp4");
  const Windows mic = Tones("track.mp4", 0), desktop = Tones("track.mp4", 1);
  ASSERT_GT(mic.size(), 300u);
  ASSERT_GT(desktop.size(), 300u);
  const double micLevel = Level(mic, kMicTone, 1, 4.5), desktopLevel = Level(desktop, kDesktopTone, 1, 4.5);
  EXPECT_GT(micLevel, 0.05);
  EXPECT_GT(desktopLevel, 0.05);
  EXPECT_LT(Db(Level(mic, kDesktopTone, 1, 4.5) / micLevel), -30) << "the desktop in the microphone's track";
  EXPECT_LT(Db(Level(desktop, kMicTone, 1, 4.5) / desktopLevel), -30) << "the microphone in the Desktop track";

  ASSERT_EQ(Record("mix.mp4", {"--seconds", "5", "--desktop-audio", "mix"}), 0) << Said("mix.mp4");
  const Windows mixed = Tones("mix.mp4", 0);
  ASSERT_GT(mixed.size(), 300u);
  EXPECT_NEAR(Db(Level(mixed, kMicTone, 1, 4.5) / micLevel), 0, 1.5);
  EXPECT_NEAR(Db(Level(mixed, kDesktopTone, 1, 4.5) / desktopLevel), 0, 1.5);
  double lowest = 1e9, highest = 0;
  for (double at = 1; at + 0.5 <= 4.5; at += 0.5) {
    lowest = std::min(lowest, Level(mixed, kMicTone, at, at + 0.5));
    highest = std::max(highest, Level(mixed, kMicTone, at, at + 0.5));
  }
  EXPECT_LT(Db(highest / lowest), 3) << "the microphone's level swings: doubled";
}

// The only output goes away 4 s in: the Desktop track is silent from then on
// (no other device takes its place, least of all the microphone), the
// stretch is reported and the command says so by its exit code. Another
// output made the default is then followed within a second.
TEST_P(SoundServers, AnOutputThatGoesAwayLeavesSilenceAndANewDefaultIsFollowed) {
  std::string left;
  const int code = Record("gone.mp4", {"--seconds", "8", "--desktop-audio", "track"}, [&] {
    std::this_thread::sleep_for(seconds(4));
    EXPECT_TRUE(server_->RemoveOutput("spk"));
    std::this_thread::sleep_for(milliseconds(500));
    left = server_->Pactl("list sinks short");
  });
  if (left == "ok") {
    // No output at all: the desktop's sound is missing, and said to be.
    EXPECT_EQ(code, 3) << Said("gone.mp4");
    EXPECT_NE(Said("gone.mp4").find("sound: missing"), std::string::npos) << Said("gone.mp4");
  } else {
    // PipeWire makes a dummy output when none is left: an output like any
    // other, followed, whose monitor is silent.
    EXPECT_EQ(code, 0) << Said("gone.mp4");
    EXPECT_NE(Said("gone.mp4").find("The desktop sound follows the default output to"), std::string::npos)
        << Said("gone.mp4") << left;
  }
  const Windows desktop = Tones("gone.mp4", 1), mic = Tones("gone.mp4", 0);
  ASSERT_GT(desktop.size(), 600u);
  const double micLevel = Level(mic, kMicTone, 1, 7);
  EXPECT_GT(Level(desktop, kDesktopTone, 1, 3), 0.05) << "the output was not heard before it went";
  EXPECT_LT(Level(desktop, kMicTone, 4.5, 7.5), 0.01 * micLevel) << "the microphone took the output's place";
  EXPECT_LT(Level(desktop, kDesktopTone, 4.5, 7.5), 0.01) << "sound on a track whose output is gone";
  EXPECT_GT(micLevel, 0.05);

  // A new default output: its sound follows within a second of the switch,
  // which the end of the old output's tone marks in the file.
  server_->AddOutput("spk");
  server_->AddOutput("phones");
  server_->Pactl("set-default-sink spk");
  server_->PlayTone("spk", static_cast<int>(kDesktop));
  server_->PlayTone("phones", static_cast<int>(kOther));
  std::this_thread::sleep_for(milliseconds(500));
  ASSERT_EQ(Record("switch.mp4", {"--seconds", "7", "--desktop-audio", "only"}, [&] {
              std::this_thread::sleep_for(seconds(3));
              server_->StopTone("spk");
              EXPECT_EQ(server_->Pactl("set-default-sink phones"), "ok");
            }),
            0)
      << Said("switch.mp4");
  const Windows followed = Tones("switch.mp4", 0);
  ASSERT_GT(followed.size(), 500u);
  double lastOld = 0, firstNew = 0;
  for (size_t w = 0; w < followed.size(); ++w) {
    if (followed[w][kDesktopTone] > 0.03) lastOld = static_cast<double>(w) / kWindowsPerSecond;
    if (firstNew == 0 && followed[w][kOtherTone] > 0.03) firstNew = static_cast<double>(w) / kWindowsPerSecond;
  }
  ASSERT_GT(firstNew, 0) << "the new default output was never recorded";
  EXPECT_LT(firstNew - lastOld, 1.0) << "followed after " << firstNew - lastOld << " s";
  EXPECT_GT(Level(followed, kOtherTone, firstNew + 0.2, 6.5), 0.05);
}

// A microphone named by the user, unplugged 3 s in and back 5 s later, its
// sound starting 1.5 s after it is back: six and a half seconds of silence,
// the absence reported, then its sound again at its own time.
TEST_P(SoundServers, ANamedMicrophoneUnpluggedAndBackLeavesItsAbsenceSilent) {
  // Plugged in a second before: what it gathered meanwhile comes at once,
  // before the server can tell when it was captured.
  ASSERT_TRUE(server_->RemoveMicrophone());
  ASSERT_TRUE(server_->AddMicrophone());
  std::this_thread::sleep_for(seconds(1));
  const int code = Record("replug.mp4", {"--seconds", "13", "--mic", "Virtual Microphone"}, [&] {
    std::this_thread::sleep_for(seconds(3));
    EXPECT_TRUE(server_->RemoveMicrophone());
    std::this_thread::sleep_for(seconds(5));
    EXPECT_TRUE(server_->AddMicrophone(milliseconds(1500)));
  });
  EXPECT_EQ(code, 3) << Said("replug.mp4");
  EXPECT_NE(Said("replug.mp4").find("sound: missing"), std::string::npos) << Said("replug.mp4");
  const Windows mic = Tones("replug.mp4", 0);
  ASSERT_GT(mic.size(), 1100u);
  const double level = Level(mic, kMicTone, 0.5, 2);
  ASSERT_GT(level, 0.05);
  EXPECT_NEAR(AbsentSeconds(mic, kMicTone, level, 0.5, 12.5), 6.5, 0.5) << Everything("replug.mp4");
  EXPECT_GT(Level(mic, kMicTone, 10, 12.5), 0.8 * level) << "the microphone's sound did not come back";
}

// No microphone named: the default one is recorded, and when the default
// changes 3 s in (a headset plugged in) the recording follows it within a
// second and hears the headset, never both at once.
TEST_P(SoundServers, TheDefaultMicrophoneIsFollowed) {
  ASSERT_FALSE(server_->AddOutput("headset").empty());
  server_->PlayTone("headset", static_cast<int>(kOther));
  ASSERT_FALSE(server_->LoadModule("module-remap-source master=headset.monitor source_name=headset_mic "
                                   "source_properties=device.description=Headset")
                   .empty());
  std::this_thread::sleep_for(milliseconds(500));
  const int code = Record("default.mp4", {"--seconds", "8"}, [&] {
    ASSERT_TRUE(WaitUntil([&] { return Said("default.mp4").find("capmill: recording\n") != std::string::npos; },
                          seconds(15)));
    std::this_thread::sleep_for(seconds(3));
    server_->Pactl("set-default-source headset_mic");
  });
  EXPECT_EQ(code, 0) << Said("default.mp4");
  const Windows mic = Tones("default.mp4", 0);
  ASSERT_GT(mic.size(), 700u);
  const double level = Level(mic, kMicTone, 0.5, 2.5);
  ASSERT_GT(level, 0.05) << "the default microphone was not recorded";
  EXPECT_LT(Level(mic, kOtherTone, 0.5, 2.5), 0.1 * level) << "the headset before it was the default";
  size_t heard = mic.size();
  for (size_t w = 50; w < mic.size() && heard == mic.size(); ++w)
    if (mic[w][kOtherTone] > 0.5 * level) heard = w;
  const double heardSeconds = static_cast<double>(heard) / kWindowsPerSecond;
  std::printf("the headset is heard %.2f s into the recording\n", heardSeconds);
  // The switch came 3 s after the command said it records (that line comes
  // a moment after the track's start): followed within a second.
  EXPECT_GE(heardSeconds, 2.9);
  EXPECT_LE(heardSeconds, 4.3);
  EXPECT_GT(Level(mic, kOtherTone, heardSeconds + 0.3, 7.5), 0.5 * level);
  EXPECT_LT(Level(mic, kMicTone, heardSeconds + 0.3, 7.5), 0.1 * level) << "the first microphone after the switch";
}

// The sound server restarts three times during a recording: each time the
// sound comes back within 2 s of the server, and Ctrl+C still ends the
// command within 3 s.
TEST_P(SoundServers, ASoundServerThatRestartsIsRecordedAgainAndTheStopStaysQuick) {
  const char* repeats = std::getenv("ORVEX_SOUND_RESTARTS");
  const int restarts = repeats ? std::max(1, std::atoi(repeats)) : 3;
  ChildProcess recorder = Start("restarts.mp4", {"--desktop-audio", "track"});
  std::this_thread::sleep_for(seconds(3));
  double down = 0;
  for (int i = 0; i < restarts; ++i) {
    const auto before = Clock::now();
    ASSERT_TRUE(server_->Restart()) << "restart " << i << ": " << server_->failure() << "\n" << server_->Log();
    down += std::chrono::duration<double>(Clock::now() - before).count();
    std::this_thread::sleep_for(seconds(3));
  }
  ASSERT_EQ(::kill(recorder.pid(), SIGINT), 0);
  const auto asked = Clock::now();
  const std::optional<int> code = recorder.WaitForExit(seconds(10));
  ASSERT_TRUE(code.has_value()) << "capmill did not stop after SIGINT";
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 3.0);
  EXPECT_TRUE(*code == 0 || *code == 3) << Said("restarts.mp4");
  EXPECT_EQ(DecodeErrors(dir_ / "restarts.mp4"), "");
  const Windows mic = Tones("restarts.mp4", 0), desktop = Tones("restarts.mp4", 1);
  const double duration = static_cast<double>(mic.size()) / kWindowsPerSecond;
  ASSERT_GT(duration, 3.0 * restarts + 2);
  const double micLevel = Level(mic, kMicTone, 0.5, 2.5);
  ASSERT_GT(micLevel, 0.05);
  // Missing: the servers' own downtime, and at most 2 s more for each. The
  // microphone delivers as soon as its server is up; a new output's monitor
  // on PulseAudio starts up to 2 s late by itself (its null sink renders in
  // large blocks at first), which the desktop's bound allows for.
  EXPECT_LT(AbsentSeconds(mic, kMicTone, micLevel, 0.5, duration), down + 2.0 * restarts) << "down " << down << " s";
  const double desktopLevel = Level(desktop, kDesktopTone, 0.5, 2.5);
  EXPECT_LT(AbsentSeconds(desktop, kDesktopTone, desktopLevel, 0.5, duration), down + 3.0 * restarts)
      << "down " << down << " s";
  // And both are there at the end.
  EXPECT_GT(Level(mic, kMicTone, duration - 1.5, duration - 0.3), 0.8 * micLevel);
  EXPECT_GT(Level(desktop, kDesktopTone, duration - 1.5, duration - 0.3), 0.8 * desktopLevel);
}

INSTANTIATE_TEST_SUITE_P(BothServers, SoundServers, ::testing::Values(Kind::PulseAudio, Kind::PipeWire),
                         [](const ::testing::TestParamInfo<Kind>& info) { return SoundServer::Name(info.param); });

}  // namespace
