// The main window on this desktop, without a display: its words, a
// computer without a camera or a tray, the exit question, About and the
// close box.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QSystemTrayIcon>
#include <filesystem>
#include <fstream>

#include "MainWindowFixture.h"
#include "core/MainDialog.h"
#include "core/StreamingSettingsDialog.h"
#include "core/Settings.h"
#include "platform/RegistryStore.h"

using namespace orvex;
using testsupport::FakePrompts;
using testsupport::TempDir;

namespace {

using namespace testsupport;

// No camera on the computer: none is offered, Include Camera cannot be
// ticked and says why, and Show Camera says so.
TEST_F(MainWindowTest, WithoutACameraNoneIsOffered) {
  engine_.cameras.clear();
  Store("ShowAdvancedOptions", "TRUE");
  Store("IncludeCamera", "TRUE");
  auto window = Make();
  EXPECT_EQ(Get<QComboBox>(*window, IDC_CAMERA)->count(), 0);
  auto* include = Get<QCheckBox>(*window, IDC_INCLUDE_CAMERA);
  EXPECT_FALSE(include->isEnabled());
  EXPECT_FALSE(include->isChecked());
  EXPECT_EQ(include->toolTip(), "No camera found");
  window->Command(ID_SHOW_CAMERA)->trigger();
  ASSERT_FALSE(prompts_.shown.empty());
  EXPECT_EQ(prompts_.LastText(), "No camera found");
}

// With no tray to show balloons, what matters still reaches the user: a
// recovered recording is told in a window of its own that holds nothing up.
TEST_F(MainWindowTest, WithoutATrayWarningsShowInAWindow) {
  engine_.recovered = {"/data/rec/Take (recovered).mp4"};
  auto window = std::make_unique<CMainDlg>(MainWindowServices{
      store_, prompts_, launcher_, engine_, times_, cameras_, nullptr, nullptr, "/opt/orvex/OrvexLite"});
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  auto* notice = window->findChild<QMessageBox*>("noticeBox");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_FALSE(notice->isModal());
  EXPECT_EQ(notice->text(), "Recovered an unfinished recording: /data/rec/Take (recovered).mp4");
  // The reports pane has it, its warning sign beside it saying the same.
  EXPECT_EQ(window->PaneText(1), "Recovered an unfinished recording: /data/rec/Take (recovered).mp4");
  const QLabel* sign = window->findChild<QLabel*>("paneIcon1");
  ASSERT_NE(sign, nullptr);
  EXPECT_TRUE(sign->isVisible());
  EXPECT_EQ(sign->toolTip(), window->PaneText(1));
}

// The words of a Linux desktop: log in, the desktop's sound settings, a
// paint program and a screenshot tool.
TEST_F(MainWindowTest, MenusAndOptionsSpeakOfThisDesktop) {
  auto window = Make();
  EXPECT_EQ(window->Command(ID_SNIPPING_TOOL)->text(), "Screenshot Tool");
  EXPECT_EQ(window->Command(ID_PAINT)->text(), "Paint Program");
  EXPECT_EQ(window->Command(ID_OPEN_LAST_FOLDER)->text(), "Open Folder of Last Recording");
  // Nothing to report: no warning sign in the status bar.
  EXPECT_FALSE(window->findChild<QLabel*>("paneIcon1")->isVisible());
  // Nothing recorded yet: the folder command says so.
  window->Command(ID_OPEN_LAST_FOLDER)->trigger();
  EXPECT_EQ(prompts_.LastText(), "No recording has been saved yet.");
  EXPECT_TRUE(launcher_.opened.empty());
}

TEST_F(MainWindowTest, ExitAsksFirst) {
  auto window = Make();
  QSignalSpy closed(window.get(), &CMainDlg::closedForGood);
  prompts_.answers = {false};
  window->Command(ID_FILE_EXIT)->trigger();
  EXPECT_EQ(prompts_.LastText(), "Are you sure you want to exit Orvex?");
  EXPECT_EQ(prompts_.shown.back().title, "Exit Confirmation");
  EXPECT_EQ(closed.count(), 0);
  prompts_.answers = {true};
  window->Command(ID_FILE_EXIT)->trigger();
  EXPECT_EQ(closed.count(), 1);
}

// Exiting while recording loses nothing, and the question says so.
TEST_F(MainWindowTest, ExitWhileRecordingSaysTheFileIsKept) {
  Store("FolderPath", dir_ / "rec");
  auto window = Make();
  window->OnStartStop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine_.Running(); }, 5000));
  prompts_.answers = {false};
  window->Command(ID_FILE_EXIT)->trigger();
  EXPECT_EQ(prompts_.LastText(),
            "A recording is running. It will be finished and kept.\n\nAre you sure you want to exit Orvex?");
  EXPECT_TRUE(window->IsRecording());
  window->controller().StopRecording();
  window->controller().WaitForWorkers(5000);
}

TEST_F(MainWindowTest, AboutShowsTheVersionAndWebOpensTheSite) {
  auto window = Make();
  QString title, version;
  QTimer::singleShot(200, [&] {
    QWidget* about = QApplication::activeModalWidget();
    ASSERT_NE(about, nullptr);
    title = about->windowTitle();
    version = about->findChild<QLabel*>("label1135")->text();
    QTest::mouseClick(about->findChild<QPushButton*>("webButton"), Qt::LeftButton);
    QTest::mouseClick(about->findChild<QPushButton*>("okButton"), Qt::LeftButton);
  });
  Click(window->ControlAs<QPushButton>(IDC_ABOUT));
  EXPECT_EQ(title, "About Orvex ");
  EXPECT_TRUE(version.startsWith("Ver "));
  ASSERT_EQ(launcher_.opened.size(), 1u);
  EXPECT_EQ(launcher_.opened[0].rfind("https://", 0), 0u);
  window->Command(ID_HELP_WEBSITE)->trigger();
  EXPECT_EQ(launcher_.opened.back(), launcher_.opened[0]);
}

// Here there is no tray to bring the window back from: the close box
// minimises it instead of hiding it into nowhere (with a tray it hides).
TEST_F(MainWindowTest, CloseBoxMinimisesWithoutATrayAndTheProgramOutlivesAMessageBox) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  Store("FolderPath", "/data");
  Store("LoggingEnabled", "TRUE");
  auto window = Make();
  window->close();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
  window->hide();
  const auto events = window->eventLog().ReadAllEvents();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const EventRecord& event) {
    return event.type == ApplicationExited && event.description == "Application exited" && event.details.empty();
  }));

  // With the window hidden, a message box that closes must not end the event loop.
  QTimer::singleShot(100, [] {
    auto* box = new QMessageBox(QMessageBox::Information, "Orvex", "Done");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    QTimer::singleShot(100, box, &QWidget::close);
  });
  QTimer::singleShot(800, [] { QApplication::exit(42); });
  EXPECT_EQ(QApplication::exec(), 42);

  Click(window->ControlAs<QPushButton>(IDC_CLOSE));
  EXPECT_TRUE(window->isHidden());
}

}  // namespace
