// Starting, pausing and stopping recordings from the main window, against a
// fake engine that blocks like the real one.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "RecordingControllerFixture.h"
#include "core/RecentFiles.h"
#include "core/StreamingServers.h"

using namespace orvex;
using namespace testsupport;

namespace {


TEST_F(RecordingControllerTest, StartPauseStopFromTheWindow) {
  Store("LoggingEnabled", "TRUE");
  Store("DefaultFPS", "25");
  Store("DefaultCRF", "18");
  auto window = Make();
  CMainDlg& w = *window;
  Click(StartStop(w));
  ASSERT_TRUE(WaitFor([&] { return engine_.Running(); }));
  const std::string path = dir_ / "rec/Take.mp4";
  EXPECT_TRUE(w.IsRecording());
  EXPECT_EQ(StartStop(w)->text(), "Stop Recording");
  EXPECT_EQ(w.PaneText(0), "Recording...");
  EXPECT_EQ(w.PaneText(3), "Streaming: Recording Only");
  EXPECT_FALSE(w.Control(IDC_CAMERA_SIZE)->isEnabled());
  const auto recordings = engine_.Recordings();
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_EQ(recordings[0].name, "qelRecordScreenWithAudio");
  EXPECT_EQ(recordings[0].args, (std::vector<std::string>{path, "audio=Headset"}));
  EXPECT_EQ(engine_.CountOf("qelSetSystemMonitoringEnabled"), 1);
  EXPECT_EQ(engine_.CountOf("qelSetDynamicLimitsEnabled"), 1);
  // The stored defaults reach the engine before the call, then the window.
  const auto calls = engine_.Calls();
  std::vector<std::string> order;
  for (const auto& call : calls) order.push_back(call.name);
  const auto at = [&](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  EXPECT_LT(at("qelsetFrameRate"), at("qelRecordScreenWithAudio"));
  EXPECT_LT(at("qelSetVideoRes"), at("qelRecordScreenWithAudio"));
  EXPECT_EQ(calls[at("qelsetFrameRate")].args[0], "25");
  EXPECT_EQ(calls[at("qelSetCrf")].args[0], "18");
  EXPECT_TRUE(WaitFor([&] { return w.recordingDefaults().fps == 25; }));
  EXPECT_NE(Debug().find("Applied default settings: FPS=25, CRF=18\n"), std::string::npos);
  EXPECT_NE(Debug().find("Recording with microphone: audio=Headset\n"), std::string::npos);
  // Logged once the engine's clock runs.
  EXPECT_TRUE(WaitFor([&] { return Logged(w, RecordingStarted, path); }));

  w.controller().TogglePause();
  EXPECT_TRUE(engine_.IsRecordingPaused());
  w.controller().TogglePause();
  EXPECT_FALSE(engine_.IsRecordingPaused());

  QSignalSpy finished(&w.controller(), &RecordingController::RecordingFinished);
  Click(StartStop(w));
  EXPECT_EQ(StartStop(w)->text(), "Start Recording");
  EXPECT_EQ(w.PaneText(0), "Ready");
  EXPECT_EQ(w.PaneText(3), "Streaming: Disabled");
  EXPECT_TRUE(w.Control(IDC_CAMERA_SIZE)->isEnabled());
  ASSERT_TRUE(finished.wait(5000));
  EXPECT_EQ(finished[0][0].toString().toStdString(), path);
  EXPECT_FALSE(w.IsRecording());
  EXPECT_TRUE(Logged(w, RecordingStopped, path));
  EXPECT_NE(Debug().find("StopRecording: Using stored output file: " + path + "\n"), std::string::npos);

  // Changed defaults take effect at the next start.
  Store("DefaultFPS", "12");
  Store("DefaultCRF", "99");  // out of range: 30
  Click(StartStop(w));
  ASSERT_TRUE(WaitFor([&] { return engine_.Recordings().size() == 2; }));
  EXPECT_TRUE(WaitFor([&] { return w.recordingDefaults().fps == 12; }));
  EXPECT_NE(Debug().find("Applied default settings: FPS=12, CRF=30\n"), std::string::npos);
  Click(StartStop(w));
  EXPECT_TRUE(w.controller().WaitForWorkers(5000));
}

// A Wayland desktop asks once which screen to share: the portal's token
// is kept in the store and passed before the next start, and the token the
// portal gave instead replaces it.
TEST_F(RecordingControllerTest, TheScreenShareTokenIsKeptBetweenRecordings) {
  Store("ScreenShareToken", "3b1f0c1e-token-from-before");
  engine_.shareTokenGiven = "9d2e7a40-token-for-next-time";
  auto window = Make();
  Click(StartStop(*window));
  ASSERT_TRUE(WaitFor([&] { return engine_.Running(); }));
  const auto calls = engine_.Calls();
  const auto passed = std::find_if(calls.begin(), calls.end(),
                                   [](const FakeEngine::Call& call) { return call.name == "qelSetScreenShareToken"; });
  ASSERT_NE(passed, calls.end());
  EXPECT_EQ(passed->args, std::vector<std::string>{"3b1f0c1e-token-from-before"});
  EXPECT_LT(passed - calls.begin(), std::find_if(calls.begin(), calls.end(), [](const FakeEngine::Call& call) {
                                      return call.name == "qelRecordScreenWithAudio";
                                    }) - calls.begin());
  QSignalSpy finished(&window->controller(), &RecordingController::RecordingFinished);
  Click(StartStop(*window));
  ASSERT_TRUE(finished.wait(5000));
  EXPECT_TRUE(WaitFor([&] { return Stored("ScreenShareToken") == "9d2e7a40-token-for-next-time"; }));
  window->controller().WaitForWorkers(5000);
}

TEST_F(RecordingControllerTest, ElapsedTimeShowsInTheStatusBar) {
  auto window = Make();
  Click(StartStop(*window));
  ASSERT_TRUE(WaitFor([&] { return window->PaneText(0).startsWith("Recording : 0 Min "); }, 4000));
  Click(StartStop(*window));
  EXPECT_EQ(window->PaneText(0), "Ready");
  window->controller().WaitForWorkers(5000);
}

TEST_F(RecordingControllerTest, StreamingChecksBeforeAStart) {
  Store("EnableVideoStreaming", "TRUE");
  Store("ShowAdvancedOptions", "TRUE");
  WriteStreamingServers(store_, {{"A", "rtmp://127.0.0.1:1/live", "k", 0}});
  auto window = Make();
  CMainDlg& w = *window;
  Click(StartStop(w));
  EXPECT_EQ(prompts_.shown.back().title, "No Streaming Server Selected");
  EXPECT_EQ(prompts_.LastText(), "Please select at least one server from the list before starting recording.");
  EXPECT_FALSE(w.IsRecording());

  WriteStreamingServers(store_, {{"A", "rtmp://127.0.0.1:1/live", "k", 1}});
  window = Make();
  Click(window->ControlAs<QCheckBox>(IDC_RECORD_AUDIO));
  Click(StartStop(*window));
  EXPECT_EQ(prompts_.shown.back().title, "OrvexLite");
  EXPECT_EQ(prompts_.LastText().rfind("Video Streaming needs an Audio Source To the Selected.", 0), 0u);
  EXPECT_FALSE(window->IsRecording());
  EXPECT_TRUE(engine_.Recordings().empty());

  // With audio it streams; the panes follow the worker.
  Click(window->ControlAs<QCheckBox>(IDC_RECORD_AUDIO));
  Click(StartStop(*window));
  ASSERT_TRUE(WaitFor([&] { return window->PaneText(3) == "Streaming: 1 Server(s)"; }));
  EXPECT_EQ(engine_.Recordings()[0].name, "qelRecordAndStreamDesktopOne");
  // Every server disabled while streaming: Stop still stops.
  WriteStreamingServers(store_, {{"A", "rtmp://127.0.0.1:1/live", "k", 0}});
  Click(StartStop(*window));
  EXPECT_FALSE(window->IsRecording());
  EXPECT_EQ(window->PaneText(3), "Streaming: Stopped");
  EXPECT_TRUE(window->controller().WaitForWorkers(5000));
}

TEST_F(RecordingControllerTest, TestUrlFromTheControllerWarnsWhenItEnds) {
  Store("EnableVideoStreaming", "TRUE");
  auto window = Make();
  window->controller().testStreamUrl = "rtmp://127.0.0.1:9/live/test";
  window->controller().BeginRecording();  // as the tray does: no server checks
  ASSERT_TRUE(WaitFor([&] { return engine_.Running(); }));
  EXPECT_EQ(engine_.Recordings()[0].args[2], "rtmp://127.0.0.1:9/live/test");
  window->controller().StopRecording();
  EXPECT_TRUE(WaitFor([&] { return window->PaneText(1) == "Warning: Using test streaming URL"; }));
}

TEST_F(RecordingControllerTest, ScheduledRecordingThatMustNotStreamOnlyRecords) {
  Store("EnableVideoStreaming", "TRUE");
  auto window = Make();
  window->SetScheduleState(0, true);
  Click(StartStop(*window));  // no server: the checks are skipped for it
  ASSERT_TRUE(WaitFor([&] { return engine_.Running(); }));
  EXPECT_EQ(engine_.Recordings()[0].name, "qelRecordScreenWithAudio");
  EXPECT_EQ(window->PaneText(3), "Streaming: Recording Only");
  EXPECT_NE(Debug().find("Streaming disabled: Scheduled recording is active"), std::string::npos);
  window->controller().StopRecording();
  window->controller().WaitForWorkers(5000);
}

// A stop while the engine builds its inputs ends the recording as it
// starts; one the engine could not keep (it came before the engine had the
// call) is sent again when the engine tells its start: at most twice, never
// over and over while a worker runs.
TEST_F(RecordingControllerTest, StopBeforeTheEngineBuiltItsInputsIsNotLost) {
  for (const bool forgotten : {false, true}) {
    engine_.startDelayMs = 800;
    engine_.forgetsEarlyStops = forgotten;
    const int stopsBefore = engine_.CountOf("qelStopRecording");
    auto window = Make();
    window->controller().BeginRecording();
    ASSERT_TRUE(WaitFor([&] { return engine_.Running(); }));
    window->controller().StopRecording();
    EXPECT_EQ(window->PaneText(0), "Ready");
    EXPECT_TRUE(window->controller().WaitForWorkers(1500)) << (forgotten ? "forgotten" : "kept");
    EXPECT_EQ(engine_.GetGlobalTimer(), nullptr);
    const int stops = engine_.CountOf("qelStopRecording") - stopsBefore;
    EXPECT_GE(stops, 1);
    EXPECT_LE(stops, 2);
  }
}

TEST_F(RecordingControllerTest, PauseBeforeTheClockIsReappliedToIt) {
  engine_.startDelayMs = 500;
  auto window = Make();
  window->controller().BeginRecording();
  window->controller().TogglePause();
  engine_.ResumeRecording();  // what building the inputs does to an early pause
  ASSERT_TRUE(WaitFor([&] { return engine_.GetGlobalTimer() != nullptr; }));
  EXPECT_TRUE(WaitFor([&] { return engine_.IsRecordingPaused(); }, 2000));
  window->controller().StopRecording();
  window->controller().WaitForWorkers(5000);
}

TEST_F(RecordingControllerTest, StartWhileThePreviousFileIsFinishingWaitsForIt) {
  engine_.finishDelayMs = 1000;
  Store("CreateNewFileForEachRecord", "TRUE");
  auto window = Make();
  QSignalSpy finished(&window->controller(), &RecordingController::RecordingFinished);
  Click(StartStop(*window));
  ASSERT_TRUE(WaitFor([&] { return engine_.GetGlobalTimer() != nullptr; }));
  Click(StartStop(*window));
  QTest::qWait(5);
  Click(StartStop(*window));  // at once: the engine is still finishing
  EXPECT_TRUE(window->IsRecording());
  EXPECT_EQ(engine_.Recordings().size(), 1u);
  ASSERT_TRUE(WaitFor([&] { return engine_.Recordings().size() == 2; }, 5000));
  ASSERT_EQ(finished.count(), 1);
  EXPECT_NE(engine_.Recordings()[0].args[0], engine_.Recordings()[1].args[0]);
  // The second recording keeps running: no stop meant for the first reaches it.
  QTest::qWait(400);
  EXPECT_TRUE(engine_.Running());
  EXPECT_TRUE(window->IsRecording());

  // A stop while a start waits cancels that start.
  Click(StartStop(*window));
  Click(StartStop(*window));
  Click(StartStop(*window));
  EXPECT_FALSE(window->IsRecording());
  EXPECT_TRUE(window->controller().WaitForWorkers(5000));
  EXPECT_EQ(engine_.Recordings().size(), 2u);
}

TEST_F(RecordingControllerTest, AWorkerThatEndsOnItsOwnIsReported) {
  Store("LoggingEnabled", "TRUE");
  engine_.endsOnItsOwn = true;
  auto window = Make();
  Click(StartStop(*window));
  ASSERT_TRUE(WaitFor([&] { return window->PaneText(1) == "Recording ended unexpectedly"; }));
  EXPECT_FALSE(window->IsRecording());
  EXPECT_EQ(window->PaneText(0), "Ready");
  EXPECT_EQ(StartStop(*window)->text(), "Start Recording");
  ASSERT_FALSE(notifier_.balloons.empty());
  EXPECT_EQ(notifier_.balloons.back().text, "Recording ended unexpectedly");
  EXPECT_TRUE(Logged(*window, Error, dir_ / "rec/Take.mp4"));
}

// The engine ended the recording for a cause of its own: its line, which
// says what was kept, is what the user sees.
TEST_F(RecordingControllerTest, ARecordingTheEngineEndedShowsTheEnginesReason) {
  Store("LoggingEnabled", "TRUE");
  engine_.endsOnItsOwn = true;
  engine_.stopReason = "Disk full: recording stopped after 00:14; the file keeps what was written: /r/Take.mp4";
  auto window = Make();
  Click(StartStop(*window));
  ASSERT_TRUE(WaitFor([&] { return window->PaneText(1) == QString::fromStdString(engine_.stopReason); }));
  EXPECT_FALSE(window->IsRecording());
  ASSERT_FALSE(notifier_.balloons.empty());
  EXPECT_EQ(notifier_.balloons.back().text, engine_.stopReason);
  EXPECT_TRUE(Logged(*window, Error, dir_ / "rec/Take.mp4"));
}

// A recording a crash cut off is finished at the next start, and the user
// is told where it is.
TEST_F(RecordingControllerTest, AnUnfinishedRecordingIsRecoveredAtStart) {
  Store("LoggingEnabled", "TRUE");
  engine_.recovered = {"/r/Take (recovered).mp4"};
  auto window = Make();
  EXPECT_EQ(window->PaneText(1), "Recovered an unfinished recording: /r/Take (recovered).mp4");
  EXPECT_TRUE(Logged(*window, Info, "/r/Take (recovered).mp4"));
}

TEST_F(RecordingControllerTest, UnavailableCombinationStartsAndLogsNothing) {
  Store("LoggingEnabled", "TRUE");
  Store("ShowAdvancedOptions", "TRUE");
  Store("EnableBkgMusic", "TRUE");
  Store("MusicFilePath", "/music/a.mp3");
  engine_.unavailable = {EntryPoint::RecordScreenWithAudioAndMusic};
  auto window = Make();
  const size_t events = Events(*window).size();
  Click(StartStop(*window));
  EXPECT_EQ(window->PaneText(1), "Not available in this version: Enable Background Music");
  EXPECT_FALSE(window->IsRecording());
  EXPECT_EQ(StartStop(*window)->text(), "Start Recording");
  EXPECT_EQ(window->PaneText(0), "Ready");
  EXPECT_TRUE(engine_.Recordings().empty());
  EXPECT_EQ(engine_.CountOf("qelSetSystemMonitoringEnabled"), 0);
  EXPECT_EQ(Events(*window).size(), events);
}

TEST_F(RecordingControllerTest, ExitWaitsUntilTheFileIsFinished) {
  engine_.finishDelayMs = 7000;
  auto window = Make();
  QSignalSpy closed(window.get(), &CMainDlg::closedForGood);
  Click(StartStop(*window));
  ASSERT_TRUE(WaitFor([&] { return engine_.GetGlobalTimer() != nullptr; }));
  prompts_.answers = {true};
  window->Command(ID_FILE_EXIT)->trigger();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(engine_.Running());  // the engine call had returned before the window closed
}

TEST_F(RecordingControllerTest, SmallCameraIsQuestionedAndTheRecordingStartsEitherWay) {
  Store("IncludeCamera", "TRUE");
  Store("CameraSize", "80");
  auto window = Make();
  for (const bool keep : {true, false}) {
    prompts_.answers = {keep};
    Click(StartStop(*window));
    EXPECT_EQ(prompts_.shown.back().title, "Small Camera Window Warning");
    EXPECT_TRUE(window->IsRecording());
    EXPECT_EQ(window->ControlAs<QLineEdit>(IDC_CAMERA_SIZE)->text(), keep ? "80" : "150");
    EXPECT_EQ(store_.ReadValue(kRootKey, "CameraSize"), keep ? "80" : "150");
    Click(StartStop(*window));
    ASSERT_TRUE(window->controller().WaitForWorkers(5000));
  }
  EXPECT_NE(Debug().find("User confirmed small camera size\n"), std::string::npos);
  EXPECT_NE(Debug().find("Camera size reset to 150 pixels\n"), std::string::npos);
}

// Here there is no tray to come back from: "Minimize to tray" minimises the
// window instead of hiding it, so it stays the control (with a tray it hides).
TEST_F(RecordingControllerTest, MinimizeToTrayMinimisesTheWindowAtTheStartWithoutATray) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  Store("MinimizeToTray", "TRUE");
  auto window = Make();
  Click(StartStop(*window));
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(window->IsRecording());
  window->controller().StopRecording();
  window->controller().WaitForWorkers(5000);
}

}  // namespace

namespace {

// Two recordings with the same settings: the second never replaces the first.
TEST_F(RecordingControllerTest, AnExistingRecordingIsNeverReplaced) {
  std::ofstream(dir_ / "rec/Take.mp4") << "the user's earlier recording";
  std::ofstream(dir_ / "rec/Take (2).mp4") << "and another";
  auto window = Make();
  Click(StartStop(*window));
  ASSERT_TRUE(WaitFor([&] { return engine_.Running(); }));
  ASSERT_EQ(engine_.Recordings().size(), 1u);
  EXPECT_EQ(engine_.Recordings()[0].args.front(), dir_ / "rec/Take (3).mp4");
  Click(StartStop(*window));
  ASSERT_TRUE(WaitFor([&] { return !window->IsRecording(); }));
}

// A missing output folder is made with its parents; one that cannot be made
// stops the start with the reason, and nothing is recorded or listed.
TEST_F(RecordingControllerTest, TheOutputFolderIsMadeOrTheStartSaysWhyNot) {
  Store("LoggingEnabled", "TRUE");
  Store("FolderPath", dir_ / "new/deeper");
  {
    auto window = Make();
    Click(StartStop(*window));
    ASSERT_TRUE(WaitFor([&] { return engine_.Running(); }));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "new/deeper"));
    EXPECT_EQ(engine_.Recordings().back().args.front(), dir_ / "new/deeper/Take.mp4");
    Click(StartStop(*window));
    ASSERT_TRUE(WaitFor([&] { return !window->IsRecording(); }));
  }
  std::ofstream(dir_ / "plain-file") << "x";
  Store("FolderPath", dir_ / "plain-file/videos");
  auto window = Make();
  const size_t before = engine_.Recordings().size();
  Click(StartStop(*window));
  const std::string text = "Cannot write to " + (dir_ / "plain-file/videos") + ": Not a directory";
  EXPECT_EQ(window->PaneText(1).toStdString(), text);
  // Too long for its pane: both ends stay in view (what and why), the whole on hover.
  const QLabel* pane = window->findChild<QLabel*>("pane1");
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(pane->text().startsWith("Cannot write to ")) << pane->text().toStdString();
  EXPECT_TRUE(pane->text().endsWith("directory")) << pane->text().toStdString();
  EXPECT_TRUE(pane->text().contains(QChar(0x2026))) << pane->text().toStdString();
  EXPECT_LE(pane->fontMetrics().horizontalAdvance(pane->text()), pane->parentWidget()->width() - pane->x());
  EXPECT_EQ(pane->toolTip().toStdString(), text);
  EXPECT_FALSE(window->IsRecording());
  EXPECT_EQ(engine_.Recordings().size(), before);
  ASSERT_FALSE(notifier_.balloons.empty());
  EXPECT_EQ(notifier_.balloons.back().text, text);
  EXPECT_TRUE(Logged(*window, Error, dir_ / "plain-file/videos/Take.mp4"));
}

}  // namespace

namespace {

// Three servers, one refusing: the window says which failed and why, by a
// URL whose key is masked, and counts the servers that streamed.
TEST_F(RecordingControllerTest, AFailedServerOfAListIsReportedByItsMaskedUrl) {
  Store("LoggingEnabled", "TRUE");
  Store("EnableVideoStreaming", "TRUE");
  Store("ShowAdvancedOptions", "TRUE");
  WriteStreamingServers(store_, {{"A", "rtmp://127.0.0.1:1935/live", "alpha_key_1", 1},
                                 {"B", "rtmp://127.0.0.1:1/live", "live_secret_42", 1},
                                 {"C", "rtmp://127.0.0.1:1936/live", "gamma_key_3", 1}});
  engine_.streamResults = {
      {true, 4.1, 0, ""},
      {false, 0, 0, "Unable to open stream output (rtmp://127.0.0.1:1/live/live_secret_42): Connection refused"},
      {true, 4.0, 0, ""}};
  auto window = Make();
  QSignalSpy finished(&window->controller(), &RecordingController::RecordingFinished);
  Click(StartStop(*window));
  ASSERT_TRUE(WaitFor([&] { return window->PaneText(3) == "Streaming: 3 Server(s)"; }));
  EXPECT_EQ(engine_.Recordings()[0].name, "qelRecordAndStreamDesktop");
  // Told while the recording runs, within about a second.
  ASSERT_TRUE(WaitFor([&] { return window->PaneText(3) == "Streaming: 2 of 3 Server(s)"; }, 3000));
  EXPECT_TRUE(window->IsRecording());
  ASSERT_EQ(notifier_.balloons.size(), 1u);
  Click(StartStop(*window));
  ASSERT_TRUE(WaitFor([&] { return finished.count() == 1; }));
  EXPECT_EQ(window->PaneText(3), "Streaming: 2 of 3 Server(s)");
  EXPECT_EQ(notifier_.balloons.size(), 1u);  // told once, not again at the end
  const std::string said =
      "Stream to rtmp://127.0.0.1:1/live/li\u202642 failed at 00:00: Unable to open stream output "
      "(rtmp://127.0.0.1:1/live/li\u202642): Connection refused";
  ASSERT_FALSE(notifier_.balloons.empty());
  EXPECT_EQ(notifier_.balloons.back().text, said);
  bool logged = false;
  for (const EventRecord& event : Events(*window)) {
    EXPECT_EQ(event.description.find("live_secret_42"), std::string::npos) << event.description;
    logged |= event.type == Warning && event.description == said && event.details == "rtmp://127.0.0.1:1/live/li\u202642";
  }
  EXPECT_TRUE(logged);
  int warnings = 0;
  for (const EventRecord& event : Events(*window)) warnings += event.type == Warning;
  EXPECT_EQ(warnings, 1);

  // All streamed: nothing to say.
  engine_.streamResults = {{true, 4.1, 0, ""}, {true, 4.0, 0, ""}, {true, 4.0, 0, ""}};
  const size_t balloons = notifier_.balloons.size();
  Click(StartStop(*window));
  ASSERT_TRUE(WaitFor([&] { return window->PaneText(3) == "Streaming: 3 Server(s)"; }));
  Click(StartStop(*window));
  ASSERT_TRUE(WaitFor([&] { return finished.count() == 2; }));
  EXPECT_EQ(window->PaneText(3), "Streaming: Stopped");
  EXPECT_EQ(notifier_.balloons.size(), balloons);
}

}  // namespace
