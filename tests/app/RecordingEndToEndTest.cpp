// OrvexLite's main window on a real X display, recording with the real
// engine (libcapmill.so) from a virtual microphone and streaming to a real
// RTMP server. Results are judged by probing and decoding the files.
#include "RecordingEndToEndFixture.h"
#include "QtPrinters.h"

using namespace orvex;
using namespace testsupport;

// The user sees the pause (the status says so, the button turns amber, the
// counter stands still) and, after Stop, where the file went.
TEST_F(RecordingEndToEndTest, StartPauseResumeStopGivesACleanFile) {
  auto window = Make();
  auto* button = window->ControlAs<QPushButton>(IDC_START_STOP);
  QSignalSpy finished(&window->controller(), &RecordingController::RecordingFinished);
  ClickStartStop(*window);
  ASSERT_TRUE(WaitForClock());
  QTest::qWait(2000);
  window->controller().TogglePause();
  EXPECT_EQ(window->PaneText(0), "Paused");
  EXPECT_NE(button->styleSheet().indexOf("#f5b041"), -1) << button->styleSheet().toStdString();
  const qint64 atPause = window->controller().ElapsedMs();
  QTest::qWait(2000);
  EXPECT_EQ(window->PaneText(0), "Paused");  // the second's tick leaves it
  EXPECT_EQ(window->controller().ElapsedMs(), atPause);
  window->controller().TogglePause();
  EXPECT_EQ(button->styleSheet().indexOf("#f5b041"), -1);
  QTest::qWait(2000);
  const qint64 recordedMs = window->controller().ElapsedMs();
  EXPECT_EQ(window->PaneText(0).left(18), "Recording : 0 Min ");
  ClickStartStop(*window);
  const std::string path = WaitFinished(finished);
  ASSERT_EQ(path, dir_ / "rec/Take.mp4");
  EXPECT_EQ(window->PaneText(1).toStdString(), "Saved: " + path);
  ASSERT_FALSE(notifier_.balloons.empty());
  EXPECT_EQ(notifier_.balloons.back().text, "Recording saved: Take.mp4");
  window->Command(ID_OPEN_LAST_FOLDER)->trigger();
  ASSERT_FALSE(launcher_.opened.empty());
  EXPECT_EQ(launcher_.opened.back(), dir_ / "rec");

  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok);
  ASSERT_NE(file.Video(), nullptr);
  ASSERT_NE(file.Audio(), nullptr);
  EXPECT_EQ(file.Video()->codec, "h264");
  EXPECT_EQ(file.Video()->width, kWidth);
  EXPECT_EQ(file.Video()->height, kHeight);
  EXPECT_EQ(file.Audio()->codec, "aac");
  EXPECT_NEAR(file.Video()->DurationSeconds(), 4.0, 0.7);  // 6 s less the 2 s pause
  // The counter counted what the file holds.
  EXPECT_NEAR(recordedMs / 1000.0, file.Video()->DurationSeconds(), 0.5);
  const std::vector<int64_t> pts = file.Video()->SortedPts();
  ASSERT_GT(pts.size(), 20u);
  int64_t largestStep = 0;
  for (size_t i = 1; i < pts.size(); ++i) largestStep = std::max(largestStep, pts[i] - pts[i - 1]);
  EXPECT_LT(largestStep, 3 * kFrameInterval90k);
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_GT(ToneShare(DecodeAudio(path), 440), 0.8);

  EXPECT_TRUE(Logged(*window, RecordingStarted, path));
  EXPECT_TRUE(Logged(*window, RecordingStopped, path));
  EXPECT_FALSE(window->IsRecording());
  EXPECT_EQ(window->PaneText(0), "Ready");
  EXPECT_EQ(engine_.GetGlobalTimer(), nullptr);
}

namespace {

// The file's sound, decoding cleanly, from a tenth of a second after its
// first sound to a tenth before its end.
std::vector<float> HeardSound(const std::string& path) {
  EXPECT_EQ(DecodeErrors(path), "");
  const std::vector<float> sound = DecodeAudio(path);
  const double first = FirstSoundSeconds(sound);
  EXPECT_GE(first, 0);
  const size_t from = static_cast<size_t>((std::max(first, 0.0) + 0.1) * 44100);
  return sound.size() > from + 4410 ? std::vector<float>(sound.begin() + from, sound.end() - 4410)
                                    : std::vector<float>();
}

// The loudest window of each tone.
std::vector<double> LoudestTones(const std::vector<float>& sound, const std::vector<double>& tones) {
  std::vector<double> loudest(tones.size(), 0);
  for (const auto& window : ToneAmplitudes(sound, 44100, tones))
    for (size_t i = 0; i < tones.size(); ++i) loudest[i] = std::max(loudest[i], window[i]);
  return loudest;
}

}  // namespace

// The user ticks the music, picks the file and, when `played`, ticks the
// playback too; records four seconds. Returns the recording's path.
std::string RecordingEndToEndTest::RecordWithMusic(const std::string& music, bool played) {
  Store("ShowAdvancedOptions", "TRUE");
  Store("MusicVolume", "50");
  auto window = Make();
  auto* tick = window->ControlAs<QCheckBox>(IDC_MUSIC);
  EXPECT_TRUE(tick->isVisible());
  QTest::mouseClick(tick, Qt::LeftButton, {}, QPoint(8, tick->height() / 2));
  EXPECT_TRUE(tick->isChecked());
  prompts_.pickAnswers.push_back(music);
  QTest::mouseClick(window->ControlAs<QPushButton>(IDC_MUSIC_BUTTON), Qt::LeftButton);
  EXPECT_EQ(window->ControlAs<QLineEdit>(IDC_MUSIC_FILE)->text().toStdString(), music);
  if (played) {
    auto* playback = window->ControlAs<QCheckBox>(IDC_PLAYBACK);
    EXPECT_TRUE(playback->isEnabled());
    QTest::mouseClick(playback, Qt::LeftButton, {}, QPoint(8, playback->height() / 2));
    EXPECT_TRUE(playback->isChecked());
  }
  return RecordFromWindow(*window, 4000);
}

namespace {

TEST_F(RecordingEndToEndTest, MusicTickedIsMixedIntoTheRecording) {
  const std::string music = dir_ / "tones.mp3";
  ASSERT_TRUE(MakeTwoToneFile(music, "mp3", 44100));
  const std::string path = RecordWithMusic(music, false);
  ASSERT_FALSE(path.empty());
  const std::vector<float> heard = HeardSound(path);
  // Both music tones, one after the other, beside the microphone's.
  const std::vector<double> loudest = LoudestTones(heard, {440, 1000, 1500});
  EXPECT_GT(loudest[0], 0.1);
  EXPECT_NEAR(loudest[1], 0.4 * 0.5, 0.05);
  EXPECT_NEAR(loudest[2], 0.4 * 0.5, 0.05);
}

// The mean strength of the microphone's 440 Hz and the desktop's 1000 Hz
// in the sound.
std::pair<double, double> MicAndDesktop(const std::vector<float>& sound) {
  double mic = 0, desktop = 0;
  const auto windows = ToneAmplitudes(sound, 44100, {440, 1000});
  for (const auto& window : windows) {
    mic += window[0] / windows.size();
    desktop += window[1] / windows.size();
  }
  return {mic, desktop};
}

// The user ticks "Record desktop sound" beside "Record with audio": the
// recording holds the microphone's tone and what the computer plays (a
// 1000 Hz tone on the default output), and the choice is there again when
// the application starts anew. With Default Settings' second track chosen,
// the next recording keeps the two apart.
TEST_F(RecordingEndToEndTest, DesktopSoundTickedIsMixedWithTheMicrophoneAndKept) {
  VirtualMicrophone& server = *RecordingEnvironment::Get().mic;
  const std::string module = server.LoadModule("module-sine sink=spk frequency=1000");
  ASSERT_FALSE(module.empty());
  std::string path, tracked;
  {
    auto window = Make();
    auto* tick = window->ControlAs<QCheckBox>(IDC_RECORD_DESKTOP_AUDIO);
    ASSERT_TRUE(tick->isVisible());
    EXPECT_FALSE(tick->isChecked());
    QTest::mouseClick(tick, Qt::LeftButton, {}, QPoint(8, tick->height() / 2));
    EXPECT_TRUE(tick->isChecked());
    path = RecordFromWindow(*window, 4000);
  }
  {
    auto again = Make();
    EXPECT_TRUE(again->ControlAs<QCheckBox>(IDC_RECORD_DESKTOP_AUDIO)->isChecked());
  }
  Store("DesktopAudioTrack", "TRUE");
  {
    auto window = Make();
    tracked = RecordFromWindow(*window, 4000);
  }
  server.Pactl("unload-module " + module);
  ASSERT_FALSE(path.empty());
  const auto [mic, desktop] = MicAndDesktop(HeardSound(path));
  EXPECT_GT(mic, 0.1);
  EXPECT_GT(desktop, 0.1);

  ASSERT_FALSE(tracked.empty());
  const ProbedFile file = ProbeFile(tracked);
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(
      std::count_if(file.streams.begin(), file.streams.end(), [](const ProbedStream& s) { return s.type == "audio"; }),
      2);
  const auto [firstMic, firstDesktop] = MicAndDesktop(HeardSound(tracked));
  const auto [secondMic, secondDesktop] = MicAndDesktop(DecodeAudio(tracked, 1));
  EXPECT_GT(firstMic, 0.1);
  EXPECT_LT(firstDesktop, 0.01);
  EXPECT_LT(secondMic, 0.01);
  EXPECT_GT(secondDesktop, 0.1);
}

// With the playback ticked as well, the music is heard on the default output
// while it is recorded: the file carries both tones, the speaker the music
// alone.
TEST_F(RecordingEndToEndTest, MusicPlayedBackIsHeardAndRecorded) {
  const std::string music = dir_ / "tones.mp3";
  ASSERT_TRUE(MakeTwoToneFile(music, "mp3", 44100));
  std::string path;
  const std::vector<float> speaker =
      RecordSpeakerWhile([&] { path = RecordWithMusic(music, true); }).value_or(std::vector<float>());
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(DecodeErrors(path), "");
  const std::vector<double> recorded = LoudestTones(DecodeAudio(path), {440, 1000, 1500});
  EXPECT_GT(recorded[0], 0.1);
  EXPECT_NEAR(recorded[1], 0.4 * 0.5, 0.05);
  EXPECT_NEAR(recorded[2], 0.4 * 0.5, 0.05);
  const std::vector<double> heard = LoudestTones(speaker, {440, 1000, 1500});
  EXPECT_LT(heard[0], 0.01);
  EXPECT_NEAR(heard[1], 0.4 * 0.5, 0.05);
  EXPECT_NEAR(heard[2], 0.4 * 0.5, 0.05);
}

// With separate files chosen, the recording also leaves its video and its
// sound in "AudioAndVideo" beside it, and the recording itself is whole.

// Two recordings with the same settings: the second never replaces the
// first, and the recent list and the cloud copy name the file it wrote.
TEST_F(RecordingEndToEndTest, AFinishedRecordingIsCopiedToTheCloudDrive) {
  StoreCloudAutoSave();
  auto window = Make();
  const std::string path = RecordFromWindow(*window, 2000);
  ASSERT_FALSE(path.empty());
  ExpectCloudCopy(*window, path, dir_.path());
  // The sound of the moment the recording began meets its first picture.
  const ProbedFile first = ProbeFile(path);
  ASSERT_TRUE(first.ok && first.Video() && first.Audio());
  const std::vector<float> sound = DecodeAudio(path);
  const double soundStarts = first.Audio()->StartSeconds() + FirstSoundSeconds(sound);
  EXPECT_LE(soundStarts - first.Video()->SortedPts().front() / 90000.0, 0.040);

  const std::string second = RecordFromWindow(*window, 2000);
  EXPECT_EQ(std::filesystem::path(second).filename(), "Take (2).mp4");
  EXPECT_EQ(std::filesystem::path(second).parent_path(), std::filesystem::path(path).parent_path());
  ExpectCloudCopy(*window, second, dir_.path());
  EXPECT_EQ(DecodeErrors(path), "");  // the first is still there, whole
  EXPECT_EQ(LoadRecentFiles(store_, 10), (std::vector<std::string>{second, path}));
}

// Two recordings to files of their own, then "Play Recorded Videos": both,
// newest first, in the dialog.
TEST_F(RecordingEndToEndTest, RecordedVideosAreOfferedNewestFirst) {
  Store("CreateNewFileForEachRecord", "TRUE");
  auto window = Make();
  std::vector<std::string> opened;
  window->openFile = [&](const std::string& path) { opened.push_back(path); };
  QSignalSpy finished(&window->controller(), &RecordingController::RecordingFinished);
  for (int i = 0; i < 2; ++i) {
    ClickStartStop(*window);
    ASSERT_TRUE(WaitForClock());
    QTest::qWait(1000);
    ClickStartStop(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == i + 1; }, 15000));
  }
  const std::string older = finished[0][0].toString().toStdString(), newer = finished[1][0].toString().toStdString();
  ASSERT_NE(older, newer);
  std::vector<std::string> listed;
  int selected = -1;
  bool openAfterEnter = false;
  QTimer::singleShot(300, [&] {
    auto* dialog = qobject_cast<CRecentFilesSelectDlg*>(QApplication::activeModalWidget());
    if (!dialog) return;
    for (int i = 0; i < dialog->list()->count(); ++i) listed.push_back(dialog->list()->item(i)->text().toStdString());
    selected = dialog->list()->currentRow();
    QTest::keyClick(dialog->list(), Qt::Key_Return);
    openAfterEnter = dialog->isVisible();
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  window->Command(ID_PLAY_RECORDED)->trigger();
  EXPECT_EQ(listed, (std::vector<std::string>{newer, older}));
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(opened, std::vector<std::string>{newer});
  EXPECT_TRUE(openAfterEnter);
  EXPECT_EQ(DecodeErrors(newer), "");
}

TEST_F(RecordingEndToEndTest, SeparateFilesAreCombinedIntoTheRecording) {
  Store("UseSeparateAudioVideoRecording", "TRUE");
  // The combined file is written after the stop: the cloud copy waits for it.
  StoreCloudAutoSave();
  auto window = Make();
  const std::string path = RecordFromWindow(*window, 4000);
  ASSERT_FALSE(path.empty());
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok);
  ASSERT_EQ(file.streams.size(), 2u);
  EXPECT_EQ(file.streams[0].codec, "h264");
  EXPECT_EQ(file.streams[1].codec, "aac");
  EXPECT_GT(file.Video()->DurationSeconds(), 3.0);
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_GT(ToneShare(DecodeAudio(path), 440), 0.8);
  const std::filesystem::path folder = std::filesystem::path(path).parent_path() / "AudioAndVideo";
  const std::string stem = std::filesystem::path(path).stem();
  EXPECT_TRUE(ProbeFile(folder / (stem + "_video.mp4")).ok);
  EXPECT_TRUE(ProbeFile(folder / (stem + "_audio.m4a")).ok);
  ExpectCloudCopy(*window, path, dir_.path());
}

TEST_F(RecordingEndToEndTest, StreamsToTwoServers) {
  if (const std::string why = MissingRtmpTools(); !why.empty()) GTEST_SKIP() << why;
  RtmpServer server;
  ASSERT_TRUE(server.ok());
  Store("EnableVideoStreaming", "TRUE");
  const std::string base = "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live";
  WriteStreamingServers(store_, {{"One", base, "first", 1}, {"Off", base, "off", 0}, {"Two", base, "second", 1}});
  auto window = Make();
  QSignalSpy finished(&window->controller(), &RecordingController::RecordingFinished);
  ClickStartStop(*window);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->PaneText(3) == "Streaming: 2 Server(s)"; }, 5000));
  ASSERT_TRUE(WaitForClock());
  QTest::qWait(3000);
  ClickStartStop(*window);
  const std::string path = WaitFinished(finished);
  EXPECT_EQ(window->PaneText(3), "Streaming: Stopped");
  EXPECT_EQ(DecodeErrors(path), "");
  for (const char* key : {"first", "second"}) {
    const std::string flv = server.RecordedFile(key);
    const ProbedFile stream = ProbeFile(flv);
    ASSERT_TRUE(stream.ok) << key;
    ASSERT_NE(stream.Video(), nullptr);
    EXPECT_GT(stream.Video()->extradataSize, 8);
    EXPECT_GT(stream.Video()->DurationSeconds(), 1.5);
    EXPECT_EQ(DecodeErrors(flv), "") << key;
  }
  EXPECT_FALSE(std::filesystem::exists(server.RecordedFile("off")));
  EXPECT_TRUE(Logged(*window, StreamingStarted, ""));
  EXPECT_TRUE(Logged(*window, StreamingStopped, ""));
}

TEST_F(RecordingEndToEndTest, StopAtOnceThenStartAgainGivesTwoFiles) {
  Store("CreateNewFileForEachRecord", "TRUE");
  auto window = Make();
  QSignalSpy finished(&window->controller(), &RecordingController::RecordingFinished);
  // Stop before the worker reaches the engine: it still ends.
  window->controller().BeginRecording();
  window->controller().StopRecording();
  ASSERT_TRUE(window->controller().WaitForWorkers(10000));
  EXPECT_EQ(engine_.GetGlobalTimer(), nullptr);
  const std::string first = WaitFinished(finished, 1);

  // Start right after a stop: the second waits for the first file, then runs in full.
  ClickStartStop(*window);
  ASSERT_TRUE(WaitForClock());
  QTest::qWait(1500);
  ClickStartStop(*window);
  ClickStartStop(*window);
  EXPECT_TRUE(window->IsRecording());
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 2; }, 10000));
  ASSERT_TRUE(WaitForClock());
  QTest::qWait(3000);
  ClickStartStop(*window);
  const std::string third = WaitFinished(finished, 3);
  const std::string second = finished[1][0].toString().toStdString();
  EXPECT_NE(second, third);
  for (const std::string& path : {second, third}) {
    const ProbedFile file = ProbeFile(path);
    ASSERT_TRUE(file.ok) << path;
    EXPECT_EQ(DecodeErrors(path), "") << path;
  }
  EXPECT_GT(ProbeFile(third).Video()->DurationSeconds(), 2.3);  // the whole 3 s, not cut by an old stop
  (void)first;
}

// The schedule on a wall clock that runs ten times fast (a minute in 6 s):
// the real monitor, main window and engine record the window from the next
// minute to the one after, with streaming on and "Do not stream with
// scheduled recording" ticked.
TEST_F(RecordingEndToEndTest, AScheduledMinuteRecordsWithoutStreaming) {
  if (const std::string why = MissingRtmpTools(); !why.empty()) GTEST_SKIP() << why;
  RtmpServer server;
  ASSERT_TRUE(server.ok());
  Store("EnableVideoStreaming", "TRUE");
  WriteStreamingServers(store_, {{"Main", "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live", "sched", 1}});
  // 10:04:58 when the window opens: the window runs from 10:05 to 10:06.
  constexpr int kSpeed = 10, kStartSecond = 10 * 3600 + 4 * 60 + 58;
  const ScheduleDate today{2030, 6, 14};
  QElapsedTimer real;
  real.start();
  MainWindowServices services = Services();
  services.schedulePeriodMs = 500;
  services.localClock = [&] {
    const qint64 second = kStartSecond + real.elapsed() * kSpeed / 1000;
    return LocalClockReading{today, static_cast<int>(second / 60)};
  };
  auto window = Show(services);
  QSignalSpy finished(&window->controller(), &RecordingController::RecordingFinished);
  Store("EnableScheduledRecording", "TRUE");
  Store("DoNotStreamWithScheduledRecording", "TRUE");
  Store("ScheduledRecordingCount", "1");
  Store("ScheduledRecording0_Date", FormatScheduleDate(today));
  Store("ScheduledRecording0_FromTime", FormatScheduleTime("10", "05", "AM"));
  Store("ScheduledRecording0_ToTime", FormatScheduleTime("10", "06", "AM"));
  window->LoadSchedules();
  ASSERT_TRUE(window->scheduleMonitorRunning());

  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() >= 1; }, 30000));
  const std::string path = finished[0][0].toString().toStdString();
  EXPECT_EQ(path, dir_ / "rec/Take.mp4");
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok);
  ASSERT_NE(file.Video(), nullptr);
  ASSERT_NE(file.Audio(), nullptr);
  // Six real seconds, give or take a pass and the engine's start.
  EXPECT_GE(file.Video()->DurationSeconds(), 4.5);
  EXPECT_LE(file.Video()->DurationSeconds(), 7.5);
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_GT(ToneShare(DecodeAudio(path), 440), 0.8);
  // Nothing reached the server.
  const std::filesystem::path records = std::filesystem::path(server.RecordedFile("sched")).parent_path();
  EXPECT_TRUE(std::filesystem::is_empty(records));
  EXPECT_NE(ReadFile(kDebugLog).find("Streaming disabled: Scheduled recording is active and 'Do not stream with "
                                     "scheduled recording' is enabled\n"),
            std::string::npos);
  EXPECT_EQ(store_.ReadValue(kRootKey, "ScheduledRecording0_Status"), "Completed");
  EXPECT_EQ(store_.ReadValue(kRootKey, "ScheduledRecording0_FilePath"), path);
  EXPECT_TRUE(Logged(*window, ScheduleRecordingStarted, path));
  EXPECT_TRUE(Logged(*window, ScheduleRecordingStopped, path));
  EXPECT_EQ(window->activeScheduleIndex(), -1);
}

}  // namespace

int main(int argc, char** argv) { return RunOnVirtualDesktop(argc, argv, kWidth, kHeight, kDebugLog); }
