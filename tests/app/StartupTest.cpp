// The real OrvexLite program on a virtual desktop: one instance per user,
// the command line and the start with the session.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Fixtures.h"
#include "MediaProbe.h"
#include "Processes.h"
#include "RecordingEnvironment.h"
#include "core/Settings.h"
#include "platform/RegistryStore.h"
#include "platform/SingleInstance.h"

using namespace orvex;
using namespace testsupport;

namespace {

// Two waiting limits: kShort for a change expected once the program is already up, kLong for a
// start, an exit or a file the program itself must produce.
constexpr auto kShort = std::chrono::seconds(5);
constexpr auto kLong = std::chrono::seconds(15);

// Counts a window as shown only if xdotool finds a visible one whose whole name matches, since the
// title is anchored with ^ and $; a window titled "Orvex - Take" would not match "Orvex".
bool WindowShown(const std::string& title) {
  return RunCommand("xdotool search --onlyvisible --name '^" + title + "$' >/dev/null") == 0;
}

// The recording environment and the tray are shared by the whole suite, while each test gets a
// fresh home folder, runtime folder and settings store.
class StartupTest : public ::testing::Test {
 protected:
  // A tray to hide into: without one the window would stay, minimised.
  static void SetUpTestSuite() {
    RecordingEnvironment::Start(800, 600);
    // tray_ stays null when tray tools are missing, and SetUp then skips each test with the list
    // of what is missing.
    if (MissingTrayTools().empty()) tray_ = std::make_unique<TrayHost>();
  }
  static void TearDownTestSuite() {
    // Undoes SetUpTestSuite in reverse order: the tray goes before the environment is stopped.
    tray_.reset();
    RecordingEnvironment::Stop();
  }
  void SetUp() override {
    REQUIRE_RECORDING_ENVIRONMENT();
    if (!tray_) GTEST_SKIP() << MissingTrayTools();
    // A test that drops the tray must recreate it, or every later test fails here or is skipped.
    ASSERT_TRUE(tray_->ok());
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // X11 tray protocol, no session bus
    // The runtime folder is handed to each started program as XDG_RUNTIME_DIR and to
    // SingleInstance, so every start in a test meets the same lock.
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    // Recordings go to home_/rec under the name Take, which is why the recording tests look for
    // rec/Take.mp4.
    Store("FolderPath", home_ / "rec");
    Store("DefaultOutfilename", "Take");
    Store("RecordAudio", "TRUE");
    Store("SelectedMicrophone", RecordingEnvironment::Get().mic->Description());
    // Recordings() walks this folder, and a directory_iterator over a missing folder throws.
    std::filesystem::create_directories(home_ / "rec");
  }
  // store_ writes into home_, which each started program receives as HOME, XDG_CONFIG_HOME and
  // XDG_DATA_HOME.
  void Store(const std::string& name, const std::string& value) { store_.WriteValue(kRootKey, name, value); }
  // argv[0] is the program path as given, so a copy run from another folder sees that folder in
  // argv[0]; the output of every start goes to home_/program.log.
  ChildProcess Start(const std::string& program, const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return ChildProcess(argv,
                        {"XDG_CONFIG_HOME=" + home_.path(), "XDG_DATA_HOME=" + home_.path(), "HOME=" + home_.path(),
                         "XDG_RUNTIME_DIR=" + runtime_, "ORVEX_DEBUG_LOG=" + (home_ / "debug.log"),
                         "QT_QPA_PLATFORM=xcb"},
                        home_ / "program.log");
  }
  // Reads the file named by ORVEX_DEBUG_LOG; it is empty until the program has written to it.
  std::string Debug() const { return ReadFile(home_ / "debug.log"); }
  bool DebugHas(const std::string& text) const { return Debug().find(text) != std::string::npos; }
  // Lists only .mp4 files directly in home_/rec, without entering subfolders.
  std::vector<std::string> Recordings() const {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(home_ / "rec"))
      if (entry.path().extension() == ".mp4") files.push_back(entry.path());
    return files;
  }

  static inline std::unique_ptr<TrayHost> tray_;
  // home_ is declared before runtime_ and store_ because both are built from it, and members are
  // initialised in declaration order.
  TempDir home_;
  std::string runtime_ = home_ / "run";
  RegistryStore store_{home_ / "OrvexLite/registry.txt", home_ / "autostart"};
};

TEST_F(StartupTest, StartWithTheSessionHidesAndASecondStartShowsTheFirst) {
  Store("AutomaticStart", "TRUE");
  // The run-key entry is what separates this test from the next one: with it the window hides
  // after it first appears, and without it the window stays.
  store_.WriteValue(kRunKey, "OrvexLite", ORVEX_PROGRAM);
  ChildProcess first = Start(ORVEX_PROGRAM);
  ASSERT_TRUE(WaitUntil([] { return WindowShown("Orvex"); }, kLong));
  ASSERT_TRUE(WaitUntil([] { return !WindowShown("Orvex"); }, kShort));  // hidden after half a second
  ChildProcess second = Start(ORVEX_PROGRAM);
  // A second start returns 0 once it has handed over to the running program, and it brings the
  // hidden window back instead of showing the "Single Instance" dialog.
  EXPECT_EQ(second.WaitForExit(kLong), 0);
  EXPECT_TRUE(WaitUntil([] { return WindowShown("Orvex"); }, kShort));
  EXPECT_FALSE(WindowShown("Single Instance"));
  EXPECT_TRUE(first.Running());
}

TEST_F(StartupTest, WithoutTheAutostartEntryTheWindowStays) {
  Store("AutomaticStart", "TRUE");
  // A store an earlier version left readable by everyone is the owner's after this start.
  ::chmod(store_.filePath().c_str(), 0644);
  ::chmod((home_ / "OrvexLite").c_str(), 0755);
  ChildProcess first = Start(ORVEX_PROGRAM);
  ASSERT_TRUE(WaitUntil([] { return WindowShown("Orvex"); }, kLong));
  // A second and a half, three times longer than the half second after which the window hid in the
  // test above.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(WindowShown("Orvex"));
  struct stat file {}, folder {};
  ASSERT_EQ(::stat(store_.filePath().c_str(), &file), 0);
  ASSERT_EQ(::stat((home_ / "OrvexLite").c_str(), &folder), 0);
  // Masking with 0777 drops the file-type bits, leaving 0600 for owner read and write and 0700 for
  // the folder.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_TRUE(DebugHas("Settings store was readable by other users; narrowed to its owner: "));
  // The debug channel may carry stream addresses: its file is the owner's too.
  ASSERT_EQ(::stat((home_ / "debug.log").c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
}

TEST_F(StartupTest, LockHeldWithoutAnswerTellsTheUserAndExitsCleanly) {
  // This test process holds the lock but never answers, so the program falls back to its dialog.
  SingleInstance other(runtime_);
  ASSERT_TRUE(other.Acquire());
  ChildProcess second = Start(ORVEX_PROGRAM);
  ASSERT_TRUE(WaitUntil([] { return WindowShown("Single Instance"); }, kLong));
  // windowfocus --sync waits until the dialog has focus, so Return reaches it rather than whatever
  // window had focus before.
  RunCommand("xdotool search --onlyvisible --name '^Single Instance$' windowfocus --sync key Return");
  EXPECT_EQ(second.WaitForExit(kShort), 0);
}

TEST_F(StartupTest, AfterACrashTheNextStartIsTheFirstInstance) {
  ChildProcess first = Start(ORVEX_PROGRAM);
  ASSERT_TRUE(WaitUntil([] { return WindowShown("Orvex"); }, kLong));
  // The program ends from outside, with no shutdown of its own, before the next start.
  first.Kill();
  ASSERT_TRUE(WaitUntil([] { return !WindowShown("Orvex"); }, kShort));
  ChildProcess next = Start(ORVEX_PROGRAM);
  ASSERT_TRUE(WaitUntil([] { return WindowShown("Orvex"); }, kLong));
  EXPECT_TRUE(next.Running());
  // It answers the start after it.
  ChildProcess third = Start(ORVEX_PROGRAM);
  // The next start must have become the first instance: it answers a third start, which exits 0.
  EXPECT_EQ(third.WaitForExit(kLong), 0);
  EXPECT_TRUE(next.Running());
  EXPECT_FALSE(WindowShown("Single Instance"));
}

// Started at login before the panel is up: the window waits out of sight
// for the tray that comes a second later, and records hidden.
TEST_F(StartupTest, StartRecordingMinimizeRecordsHiddenUntilCtrlAltS) {
  // No tray when the program starts; one appears later, once the program has already begun
  // recording hidden.
  tray_.reset();
  ChildProcess program = Start(ORVEX_PROGRAM, {"StartRecordingMinimize"});
  ASSERT_TRUE(WaitUntil([this] { return DebugHas("OnTimer: Auto-starting recording from StartRecordingMinimize parameter (minimized)\n"); }, kLong));
  EXPECT_TRUE(DebugHas("OnInitDialog: Found StartRecordingMinimize parameter, will minimize and auto-start recording after initialization\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(WindowShown("Orvex"));
  tray_ = std::make_unique<TrayHost>();
  ASSERT_TRUE(tray_->ok());
  EXPECT_FALSE(WindowShown("Orvex"));
  // The engine says on standard error when its capture threads run.
  ASSERT_TRUE(WaitUntil([this] { return ReadFile(home_ / "program.log").find("Starting both video and audio threads") != std::string::npos; }, kLong));
  // Three seconds after the capture threads start, so the stopped file can exceed two seconds.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  RunCommand("xdotool key ctrl+alt+s");
  const std::string path = home_ / "rec/Take.mp4";
  ASSERT_TRUE(WaitUntil([&] { return ProbeFile(path).ok; }, kLong));
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_GT(ProbeFile(path).Video()->DurationSeconds(), 2.0);
  EXPECT_FALSE(WindowShown("Orvex"));
}

TEST_F(StartupTest, StartRecordingKeepsTheWindowAndAFolderNameStartsNothing) {
  {
    ChildProcess program = Start(ORVEX_PROGRAM, {"StartRecording"});
    ASSERT_TRUE(WaitUntil([this] { return DebugHas("OnTimer: Auto-starting recording from StartRecording parameter\n"); }, kLong));
    EXPECT_TRUE(WindowShown("Orvex"));
    RunCommand("xdotool key ctrl+alt+s");
    ASSERT_TRUE(WaitUntil([this] { return !Recordings().empty(); }, kLong));
  }
  // Clears the recordings and the debug log so the checks below see only the second run.
  std::filesystem::remove_all(home_ / "rec");
  std::filesystem::create_directories(home_ / "rec");
  std::filesystem::remove(home_ / "debug.log");
  // A copy of the program in a folder whose name holds the parameter.
  const std::string copy = home_ / "StartRecordingTest/OrvexLite";
  std::filesystem::create_directories(home_ / "StartRecordingTest");
  std::filesystem::copy_file(ORVEX_PROGRAM, copy);
  ChildProcess program = Start(copy);
  ASSERT_TRUE(WaitUntil([] { return WindowShown("Orvex"); }, kLong));
  // Gives an auto-start that was started by mistake time to show up in the log or the folder.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(DebugHas("Auto-starting"));
  EXPECT_TRUE(Recordings().empty());
}

// A key bound in the desktop's own settings runs "OrvexLite PauseRecording"
// and the like: each second start passes its command to the recording
// program and exits 0. The pause leaves no gap in the file: it holds the
// time recorded, not the time paused. With nothing running, a stop is
// refused and starts nothing.
TEST_F(StartupTest, ASecondStartPausesResumesAndStopsTheRecording) {
  ChildProcess idle = Start(ORVEX_PROGRAM, {"StopRecording"});
  // Exit code 1 marks the refused command; no window opens.
  EXPECT_EQ(idle.WaitForExit(kLong), 1);
  EXPECT_NE(ReadFile(home_ / "program.log").find("OrvexLite is not running: nothing to StopRecording"),
            std::string::npos);
  EXPECT_FALSE(WindowShown("Orvex"));

  ChildProcess program = Start(ORVEX_PROGRAM);
  ASSERT_TRUE(WaitUntil([] { return WindowShown("Orvex"); }, kLong));
  // Each pass is a separate start that has only the runtime folder to find the running program; it
  // returns that start's exit code and logs to home_/<command>.log.
  const auto pass = [this](const std::string& command) {
    return ChildProcess({ORVEX_PROGRAM, command}, {"XDG_RUNTIME_DIR=" + runtime_, "QT_QPA_PLATFORM=xcb"},
                        home_ / (command + ".log"))
        .WaitForExit(kLong);
  };
  EXPECT_EQ(pass("ToggleRecording"), 0);
  ASSERT_TRUE(WaitUntil(
      [this] {
        return ReadFile(home_ / "program.log").find("Starting both video and audio threads") != std::string::npos;
      },
      kLong));
  // Records for 2 s, pauses for 3 s and records for 2 s more, so about 4 s of video is expected,
  // within 0.8 s.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(pass("PauseRecording"), 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(pass("ResumeRecording"), 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(pass("StopRecording"), 0);
  const std::string path = home_ / "rec/Take.mp4";
  ASSERT_TRUE(WaitUntil([&] { return ProbeFile(path).ok; }, kLong)) << Debug();
  EXPECT_EQ(DecodeErrors(path), "");
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.Video());
  EXPECT_NEAR(file.Video()->DurationSeconds(), 4.0, 0.8);
  const std::vector<int64_t> pts = file.Video()->SortedPts();
  // Finds the widest step between sorted timestamps; with a time base of 1/90000, a step of 45000
  // is 0.5 s, and a 3 s pause left in the file would fail the check.
  int64_t longestGap = 0;
  for (size_t i = 1; i < pts.size(); ++i) longestGap = std::max(longestGap, pts[i] - pts[i - 1]);
  EXPECT_LT(static_cast<double>(longestGap) * file.Video()->timeBaseNum / file.Video()->timeBaseDen, 0.5);
  for (const char* command : {"ToggleRecording", "PauseRecording", "ResumeRecording", "StopRecording"})
    EXPECT_TRUE(DebugHas(std::string("Command from another start: ") + command + "\n")) << command;
  EXPECT_TRUE(program.Running());
}

}  // namespace
