// The main window with a fake engine, a recording folder and a microphone
// stored, for the recording controller's tests.
#pragma once

#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>

#include "MainWindowFixture.h"

namespace testsupport {

class RecordingControllerTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    Store("FolderPath", dir_ / "rec");
    Store("DefaultOutfilename", "Take");
    Store("RecordAudio", "TRUE");
    Store("SelectedMicrophone", "Headset");
    std::filesystem::create_directories(dir_ / "rec");
  }
  QPushButton* StartStop(CMainDlg& window) { return window.ControlAs<QPushButton>(IDC_START_STOP); }
  bool WaitFor(const std::function<bool()>& condition, int ms = 5000) {
    return QTest::qWaitFor(condition, ms);
  }
  std::vector<EventRecord> Events(CMainDlg& window) { return window.eventLog().ReadAllEvents(); }
  bool Logged(CMainDlg& window, EventType type, const std::string& details) {
    for (const EventRecord& event : Events(window))
      if (event.type == type && event.details == details) return true;
    return false;
  }
};

}  // namespace testsupport
