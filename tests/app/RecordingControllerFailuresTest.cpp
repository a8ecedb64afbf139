// Starts that record nothing: a share the desktop cannot give, an area the
// engine refuses. Against the fake engine.
#include <QSignalSpy>
#include <fstream>

#include "RecordingControllerFixture.h"
#include "core/RecentFiles.h"

using namespace orvex;
using namespace testsupport;

namespace {

// A start that fails before the recording's clock runs (a share the desktop
// cannot give) is one error with its reason: no "Recording started" nor
// "stopped", and no entry in the recent list. A recording that wrote its
// file is listed once the file is there.
TEST_F(RecordingControllerTest, AStartThatFailsIsOneErrorAndNoRecentFile) {
  Store("LoggingEnabled", "TRUE");
  engine_.failsToStart = true;
  engine_.stopReason = "Screen sharing is not available: Screencast failed";
  auto window = Make();
  Click(StartStop(*window));
  ASSERT_TRUE(WaitFor([&] { return window->PaneText(1) == QString::fromStdString(engine_.stopReason); }));
  std::vector<EventRecord> errors;
  for (const EventRecord& event : Events(*window)) {
    EXPECT_NE(event.type, RecordingStarted) << event.description;
    EXPECT_NE(event.type, RecordingStopped) << event.description;
    if (event.type == Error) errors.push_back(event);
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].description, engine_.stopReason);
  EXPECT_EQ(LoadRecentFiles(store_, 10), std::vector<std::string>{});

  engine_.failsToStart = false;
  engine_.stopReason.clear();
  Click(StartStop(*window));
  ASSERT_TRUE(WaitFor([&] { return Logged(*window, RecordingStarted, dir_ / "rec/Take.mp4"); }));
  std::ofstream(dir_ / "rec/Take.mp4") << "a finished recording";
  QSignalSpy finished(&window->controller(), &RecordingController::RecordingFinished);
  Click(StartStop(*window));
  ASSERT_TRUE(finished.wait(5000));
  EXPECT_TRUE(Logged(*window, RecordingStopped, dir_ / "rec/Take.mp4"));
  EXPECT_EQ(LoadRecentFiles(store_, 10), std::vector<std::string>{dir_ / "rec/Take.mp4"});
}

// An area the engine refuses (a window that closed before the start)
// records nothing, never the whole desktop instead: no recording call, the
// reason in the status bar and as an error.
TEST_F(RecordingControllerTest, AnAreaTheEngineRefusesRecordsNothing) {
  Store("LoggingEnabled", "TRUE");
  engine_.refusesAreas = true;
  auto window = Make();
  Click(StartStop(*window));
  ASSERT_TRUE(WaitFor([&] { return window->PaneText(1).endsWith("cannot be recorded: nothing was recorded"); }))
      << window->PaneText(1).toStdString();
  EXPECT_FALSE(window->IsRecording());
  EXPECT_TRUE(engine_.Recordings().empty());
  EXPECT_TRUE(Logged(*window, Error, dir_ / "rec/Take.mp4"));
  EXPECT_FALSE(Logged(*window, RecordingStarted, dir_ / "rec/Take.mp4"));
}

}  // namespace
