// The real OrvexLite program in a headless Wayland session, running on Qt's
// Wayland platform (nothing forces X11), recording through the desktop
// portal and controlled by second starts, as a key bound in the desktop's
// own shortcut settings would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Fixtures.h"
#include "MediaProbe.h"
#include "Processes.h"
#include "WaylandSession.h"

using namespace testsupport;

namespace {

class AppOnWayland : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = WaylandSessionMissing(); !why.empty()) GTEST_SKIP() << why;
    ::chmod(dir_.path().c_str(), 0777);  // the session's user writes here
  }
  std::string Said() { return ReadFile(dir_ / "stdout.txt") + ReadFile(dir_ / "app.log"); }
  TempDir dir_;
};

}  // namespace

// "OrvexLite StartRecordingMinimize", then PauseRecording, ResumeRecording
// and StopRecording from second starts: the moving desktop is in the file at
// the full rate without the pause, and the store keeps the portal's token
// for the next recording.
TEST_F(AppOnWayland, StartedPausedResumedAndStoppedByCommandsItRecordsTheScreen) {
  const std::string program = ORVEX_PROGRAM, out = dir_.path();
  const std::string script =
      "export ORVEX_DEBUG_LOG=" + out + "/debug.log; " + program + " StartRecordingMinimize >" + out +
      "/app.log 2>&1 & app=$!; "
      // Recording once the engine's capture threads run, then 6 s more.
      "for i in $(seq 100); do grep -q \"Starting video thread\" " + out + "/app.log && break; sleep 0.1; done; "
      "sleep 3; " + program + " PauseRecording; echo pause=$?; sleep 3; " + program +
      " ResumeRecording; echo resume=$?; sleep 3; " + program + " StopRecording; echo stop=$?; "
      "for i in $(seq 100); do grep -q \"Saving file path\" " + out + "/debug.log && break; sleep 0.1; done; "
      "sleep 0.5; kill $app; wait $app; "
      "cp \"$XDG_CONFIG_HOME/OrvexLite/registry.txt\" " + out + "/; "
      "find \"$HOME\" -name \"*.mp4\" -exec cp {} " + out + "/recording.mp4 \\;";
  ASSERT_EQ(InWaylandSession("moving", script, dir_ / "session.log", dir_ / "stdout.txt"), 0) << Said();
  for (const char* answered : {"pause=0", "resume=0", "stop=0"})
    EXPECT_NE(ReadFile(dir_ / "stdout.txt").find(answered), std::string::npos) << answered << "\n" << Said();
  const std::string debug = ReadFile(dir_ / "debug.log");
  EXPECT_NE(debug.find("Display platform: wayland\n"), std::string::npos) << debug;
  EXPECT_NE(debug.find("Command from another start: StopRecording\n"), std::string::npos) << debug;
  // No keys can be grabbed: the window says which command to bind instead.
  EXPECT_NE(debug.find("No keys can be taken here: bind one to \"OrvexLite ToggleRecording\""), std::string::npos)
      << debug;

  const std::string path = dir_ / "recording.mp4";
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video()) << Said() << debug;
  EXPECT_EQ(DecodeErrors(path), "");
  // 3 s, 3 s paused, 3 s: the pause is not in the file. The window's
  // default rate: 10 frames a second.
  const double seconds = file.Video()->DurationSeconds();
  EXPECT_NEAR(seconds, 6.0, 1.0);
  EXPECT_GE(static_cast<double>(file.Video()->pts.size()), 0.95 * seconds * 10);
  EXPECT_GE(ChangingShare(path, dir_ / "grey.raw"), 0.8);
  EXPECT_GT(MeanBrightness(path, 3.0), 10) << "a black picture, or none";
  EXPECT_NE(ReadFile(dir_ / "registry.txt").find("ScreenShareToken"), std::string::npos);
}
