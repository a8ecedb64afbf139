// The main window on a real display with the real engine and no tray host,
// as a user of a Linux desktop meets it: its words, a computer without a
// camera, hidden stream keys, and warnings that reach the user without a tray.
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTreeWidget>

#include "RecordingEndToEndFixture.h"
#include "core/StreamingSettingsDialog.h"
#include "QtPrinters.h"

using namespace testsupport;

namespace {

class DesktopWindowTest : public RecordingEndToEndTest {
 protected:
  // Balloons go to the window's own tray icon, as in the program.
  std::unique_ptr<CMainDlg> MakeWithoutFakeNotifier() {
    MainWindowServices services = Services();
    services.notifier = nullptr;
    return Show(services);
  }
};

// Linux words, clicked as a user clicks them: the sound settings of the
// desktop for both "..." buttons, a screenshot tool and a paint program.
TEST_F(DesktopWindowTest, TheWindowSpeaksOfThisDesktop) {
  Store("ShowAdvancedOptions", "TRUE");
  Store("EnableBkgMusic", "TRUE");
  Store("MusicFilePath", dir_ / "theme.mp3");
  TempDir bin;  // no sound tool to be found
  const std::string savedPath = std::getenv("PATH");
  ::setenv("PATH", bin.path().c_str(), 1);
  QtDesktopLauncher real;
  auto window = std::make_unique<CMainDlg>(MainWindowServices{store_, prompts_, real, engine_, times_, cameras_,
                                                              &notifier_, nullptr, "/opt/orvex/OrvexLite"});
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QTest::mouseClick(window->ControlAs<QPushButton>(IDC_MIC_PROPERTIES), Qt::LeftButton);
  QTest::mouseClick(window->ControlAs<QPushButton>(IDC_SOUND_PANEL), Qt::LeftButton);
  ::setenv("PATH", savedPath.c_str(), 1);
  ASSERT_EQ(prompts_.shown.size(), 2u);
  EXPECT_EQ(prompts_.shown[0].text,
            "Unable to open microphone properties. Please open the Sound settings of your desktop manually.");
  EXPECT_EQ(prompts_.shown[1].text,
            "Unable to open the output device's properties. Please open the Sound settings of your desktop manually.");
  EXPECT_EQ(window->Command(ID_SNIPPING_TOOL)->text(), "Screenshot Tool");
  EXPECT_EQ(window->Command(ID_PAINT)->text(), "Paint Program");
  EXPECT_EQ(window->Command(ID_OPEN_LAST_FOLDER)->text(), "Open Folder of Last Recording");
}

// A computer without a camera (the engine asked the capture nodes): none is
// offered, Include Camera cannot be ticked and says why, Show Camera says so.
TEST_F(DesktopWindowTest, WithoutACameraNoneIsOffered) {
  char* names[4] = {};
  const int cameras = engine_.GetAvailableCameras(names, 4);
  if (cameras > 0) {
    engine_.FreeDeviceList(names, cameras);
    GTEST_SKIP() << "this computer has a camera";
  }
  Store("ShowAdvancedOptions", "TRUE");
  Store("IncludeCamera", "TRUE");
  auto window = Make();
  EXPECT_EQ(window->ControlAs<QComboBox>(IDC_CAMERA)->count(), 0);
  auto* include = window->ControlAs<QCheckBox>(IDC_INCLUDE_CAMERA);
  EXPECT_FALSE(include->isEnabled());
  EXPECT_FALSE(include->isChecked());
  EXPECT_EQ(include->toolTip(), "No camera found");
  QTest::mouseClick(include, Qt::LeftButton, {}, QPoint(8, include->height() / 2));
  EXPECT_FALSE(include->isChecked());
  window->Command(ID_SHOW_CAMERA)->trigger();
  ASSERT_FALSE(prompts_.shown.empty());
  EXPECT_EQ(prompts_.LastText(), "No camera found");
}

// Stream keys are passwords until the user ticks Show.
TEST_F(DesktopWindowTest, StreamKeysAreHiddenUntilShown) {
  WriteStreamingServers(store_, {{"Main", "rtmp://live.example.net/app", "main-key-123", 1}});
  CStreamingSettingsDlg dialog(store_, prompts_);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.list()->topLevelItem(0)->text(2), QString(8, QChar(0x2022)));
  dialog.list()->setCurrentItem(dialog.list()->topLevelItem(0));
  EXPECT_EQ(dialog.keyEdit()->text(), "main-key-123");
  EXPECT_NE(dialog.keyEdit()->displayText(), "main-key-123");
  QCheckBox* show = dialog.showKeyBox();
  QTest::mouseClick(show, Qt::LeftButton, {}, QPoint(8, show->height() / 2));
  EXPECT_EQ(dialog.keyEdit()->displayText(), "main-key-123");
  EXPECT_EQ(dialog.list()->topLevelItem(0)->text(2), "main-key-123");
}

// No tray host on this desktop: a server that fails while recording is told
// in a window of its own, which holds nothing up, and the file is recorded.
TEST_F(DesktopWindowTest, WithoutATrayAFailedStreamOpensANotice) {
  if (const std::string why = MissingRtmpTools(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  RtmpServer server;
  ASSERT_TRUE(server.ok());
  Store("EnableVideoStreaming", "TRUE");
  WriteStreamingServers(store_, {{"Healthy", "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live", "first", 1},
                                 {"Closed", "rtmp://127.0.0.1:1/live", "refused_key", 1}});
  auto window = MakeWithoutFakeNotifier();
  const std::string path = RecordFromWindow(*window, 3000);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(DecodeErrors(path), "");
  auto* notice = window->findChild<QMessageBox*>("noticeBox");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_FALSE(notice->isModal());
  const std::string text = notice->text().toStdString();
  EXPECT_EQ(text.rfind("Stream to rtmp://127.0.0.1:1/live/re\u2026ey failed at 00:00: ", 0), 0u) << text;
  EXPECT_EQ(text.find("refused_key"), std::string::npos) << text;
}

}  // namespace

int main(int argc, char** argv) { return RunOnVirtualDesktop(argc, argv, kWidth, kHeight, kDebugLog); }
