// The fixture of the end-to-end window tests: OrvexLite's main window on a
// real X display, recording with the real engine (libcapmill.so) from a
// virtual microphone; results judged by probing and decoding the files.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QSignalSpy>
#include <QTest>
#include <QDate>
#include <QElapsedTimer>
#include <QTime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "FakePrompts.h"
#include "FakeServices.h"
#include "Fixtures.h"
#include "MediaProbe.h"
#include "MusicFiles.h"
#include "DisplayTestMain.h"
#include "RealWindowFixture.h"
#include "RecordingEnvironment.h"
#include "SpeakerRecorder.h"
#include "core/CapmillEngine.h"
#include "core/MainDialog.h"
#include "core/RecentFiles.h"
#include "core/Settings.h"
#include "core/StreamingServers.h"
#include "features/RecentFilesSelectDialog.h"
#include "features/ScheduledRecording.h"
#include "platform/DebugChannel.h"
#include "platform/RegistryStore.h"

namespace testsupport {

using namespace orvex;

inline constexpr int kWidth = 640, kHeight = 480;
inline constexpr int64_t kFrameInterval90k = 9000;  // 10 fps in the file's 1/90000 time base
inline const std::string kDebugLog = testsupport::ScratchLog("end-to-end");

class RecordingEndToEndTest : public RealWindowTest {
 protected:
  void SetUp() override {
    RealWindowTest::SetUp();
    Store("RecordAudio", "TRUE");
    Store("SelectedMicrophone", RecordingEnvironment::Get().mic->Description());
    Store("LoggingEnabled", "TRUE");
  }
  std::unique_ptr<CMainDlg> Make(int schedulePeriodMs = 30000) {
    MainWindowServices services = Services();
    services.schedulePeriodMs = schedulePeriodMs;
    return Show(services);
  }
  void StoreCloudAutoSave() {
    std::filesystem::create_directories(dir_ / "OneDrive");
    Store("AutoSaveToCloud", "TRUE");
    Store("CloudDriveType", "OneDrive");
    Store("CloudFolderPath", "Orvex/Recordings");
    Store("RecordInDateFolders", "TRUE");
    Store("DateFormat", "MM-dd-yyyy");
  }
  static void ClickStartStop(CMainDlg& window) {
    QTest::mouseClick(window.ControlAs<QPushButton>(IDC_START_STOP), Qt::LeftButton);
  }
  // Waits until the engine's clock runs: the engine's own start-up time is
  // not the controller's to judge.
  bool WaitForClock() {
    return QTest::qWaitFor([&] { return engine_.GetGlobalTimer() != nullptr; }, 10000);
  }
  // Waits for the engine call to return; the path it finished.
  static std::string WaitFinished(QSignalSpy& finished, int count = 1) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() >= count; }, 15000));
    return finished.count() >= count ? finished[count - 1][0].toString().toStdString() : "";
  }
  // Starts a recording from the window, stops it ms after the engine's
  // clock runs and waits for the file: its path, "" when the clock never ran.
  std::string RecordFromWindow(CMainDlg& window, int ms) {
    QSignalSpy finished(&window.controller(), &RecordingController::RecordingFinished);
    ClickStartStop(window);
    if (!WaitForClock()) return "";
    QTest::qWait(ms);
    ClickStartStop(window);
    return WaitFinished(finished);
  }
  std::string RecordWithMusic(const std::string& music, bool played);
  static bool Logged(CMainDlg& window, EventType type, const std::string& details) {
    for (const EventRecord& event : window.eventLog().ReadAllEvents())
      if (event.type == type && event.details == details) return true;
    return false;
  }

};

// Auto-save to "OneDrive" in the home folder, into date folders: the copy is
// the finished recording, byte for byte, and the window says so.
inline void ExpectCloudCopy(CMainDlg& window, const std::string& path, const std::filesystem::path& home) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.PaneText(0) == "Auto-saved to cloud"; }, 10000))
      << window.PaneText(0).toStdString() << " / " << window.PaneText(1).toStdString();
  const std::string date = QDate::currentDate().toString("MM-dd-yyyy").toStdString();
  const std::filesystem::path copy =
      home / "OneDrive/Orvex/Recordings" / date / std::filesystem::path(path).filename();
  EXPECT_EQ(std::filesystem::path(path).parent_path().filename(), date);
  ASSERT_TRUE(std::filesystem::exists(copy));
  EXPECT_TRUE(ReadFile(copy) == ReadFile(path)) << "the copy differs from the recording";
  EXPECT_EQ(DecodeErrors(copy), "");
}

}  // namespace testsupport
