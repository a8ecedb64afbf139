// Shows one of the application's windows on the current display and saves a
// picture of it, for reviewing windows without a person at the screen.
//   dialog-shot streaming-servers|event-log-viewer|schedule-recording|brand-settings|main-window OUT.png
//   dialog-shot camera-overlay|camera-card|camera-preview OUT.png   (a test-pattern camera; the card)
//   dialog-shot default-settings OUT.png   (auto-save on, OneDrive)
//   dialog-shot recent-files OUT.png       (three long paths)
//   dialog-shot toolbar|toolbar-paused OUT.png   (the recording controls idle, and during a pause)
//   dialog-shot main-window-recording|main-window-paused|main-window-stopped OUT.png
//                                          (a real recording of this display, 4 s in; paused; after Stop)
//   dialog-shot tray-menu OUT.png           (the tray's menu while recording; needs a tray host)
//   dialog-shot area-picker OUT.png         (a region being dragged over the main window)
#include <cstdlib>

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "features/AreaPickerDialog.h"
#include "platform/DesktopPicture.h"
#include "core/MainDialog.h"
#include "core/RealServices.h"
#include "core/SystemTray.h"
#include "core/StreamingSettingsDialog.h"
#include "features/BrandSettingsDialog.h"
#include "features/CameraOverlayDialog.h"
#include "features/CameraPreviewDialog.h"
#include "features/DefaultSettingsDialog.h"
#include "features/EventLogViewerDialog.h"
#include "features/RecentFilesSelectDialog.h"
#include "features/RecordingControlsToolbarDialog.h"
#include "platform/CameraFeed.h"
#include "features/ScheduleDialog.h"

namespace {

constexpr char kTestCamera[] = "lavfi:testsrc2=size=640x480:rate=15";

// No recording runs while the picture is taken.
struct IdleHost : orvex::PreviewHost {
  bool IsRecording() const override { return false; }
  bool RecordingPaused() const override { return false; }
  void PostPauseCommand() override {}
  void RaiseBrandOverlay(const char*) override {}
};

struct NoWindow : orvex::DefaultSettingsHost {
  void SetSeparateFilesFlag(bool) override {}
  void ReloadLoggingSwitch() override {}
  void LogEvent(orvex::EventType, const std::string&, const std::string&) override {}
  void ApplyEncoderDefaults(int, int) override {}
  void OpenEventLogViewer() override {}
};

struct IdleToolbarHost : orvex::ToolbarHost {
  void OnToolbarStartStop() override {}
  void OnToolbarPauseResume() override {}
  void OnToolbarSettings() override {}
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: dialog-shot streaming-servers|event-log-viewer|schedule-recording|brand-settings|main-window|"
                 "camera-overlay|camera-card|camera-preview|default-settings|recent-files|toolbar|toolbar-paused|"
                 "main-window-recording|main-window-paused|main-window-stopped|tray-menu|area-picker OUT.png\n");
    return 2;
  }
  const QString which = argv[1], out = argv[2];
  orvex::RealServices services;
  IdleHost host;
  IdleToolbarHost toolbarHost;
  NoWindow noWindow;
  const auto feed = [] { return std::make_unique<orvex::FfmpegCameraFeed>(); };
  int delayMs = 2500;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<CAreaPickerDlg> picker;
  if (which == "streaming-servers") {
    window = std::make_unique<CStreamingSettingsDlg>(services.store, services.prompts);
  } else if (which == "event-log-viewer") {
    window = std::make_unique<CEventLogViewerDlg>(services.store, services.prompts);
  } else if (which == "brand-settings") {
    window = std::make_unique<CBrandSettingsDlg>(services.store, services.prompts);
  } else if (which == "schedule-recording") {
    window = std::make_unique<CScheduleRecordingDlg>(services.store, services.prompts);
  } else if (which == "main-window") {
    window = std::make_unique<CMainDlg>(services.ForWindow(argv[0]));
  } else if (which.startsWith("main-window-") || which == "tray-menu") {
    // A real recording of this display: started, then paused or stopped as named.
    auto main = std::make_unique<CMainDlg>(services.ForWindow(argv[0]));
    CMainDlg* recorder = main.get();
    QTimer::singleShot(500, [recorder] { recorder->OnStartStop(); });
    if (which == "main-window-paused") QTimer::singleShot(3000, [recorder] { recorder->controller().TogglePause(); });
    if (which == "main-window-stopped") QTimer::singleShot(3000, [recorder] { recorder->OnStartStop(); });
    if (which == "tray-menu")
      QTimer::singleShot(3500, [recorder] {
        QMenu* menu = recorder->tray()->menu();
        menu->popup(recorder->tray()->icon()->geometry().bottomLeft());
      });
    window = std::move(main);
    delayMs = 5000;
  } else if (which == "area-picker") {
    // The main window under the layer, and a region being dragged over it.
    window = std::make_unique<CMainDlg>(services.ForWindow(argv[0]));
    QTimer::singleShot(1000, [&picker] {
      picker = std::make_unique<CAreaPickerDlg>(false, std::vector<orvex::DesktopWindow>{});
      picker->Start(orvex::GrabDesktopPicture());
      const auto send = [&picker](QEvent::Type type, QPoint at) {
        QMouseEvent event(type, at, picker->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(picker.get(), &event);
      };
      send(QEvent::MouseButtonPress, QPoint(180, 90));
      QMouseEvent move(QEvent::MouseMove, QPoint(820, 450), picker->mapToGlobal(QPoint(820, 450)), Qt::NoButton,
                       Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(picker.get(), &move);
    });
  } else if (which == "camera-overlay" || which == "camera-card") {
    // The card: a camera that is not there.
    auto overlay = std::make_unique<CCameraOverlayDlg>(feed);
    overlay->SetCameraProperties(which == "camera-card" ? "USB Camera HD" : kTestCamera, 240, 1, 8);
    overlay->StartCapture();
    overlay->ShowOverlay();
    window = std::move(overlay);
  } else if (which == "camera-preview") {
    auto preview = std::make_unique<CCameraPreviewDlg>(
        host, std::vector<std::string>{kTestCamera, "USB Camera HD"}, kTestCamera, feed);
    preview->setAttribute(Qt::WA_DeleteOnClose, false);  // owned here
    window = std::move(preview);
  } else if (which == "recent-files") {
    const std::string folder = "/home/ada/Videos/Orvex/Client presentations/2026/December/Quarterly review rehearsal/";
    window = std::make_unique<CRecentFilesSelectDlg>(
        std::vector<std::string>{folder + "Weekly demo_9-12-2026-16-42-7-311.mp4",
                                 folder + "Weekly demo_2-12-2026-16-40-51-902 with the long introduction and the "
                                          "questions from the audience at the end.mp4",
                                 folder + "Weekly demo_25-11-2026-9-3-12-45.mp4"},
        [](const std::string&) {});
  } else if (which == "default-settings") {
    window = std::make_unique<CDefaultSettingsDlg>(services.store, services.prompts, noWindow, argv[0]);
  } else if (which == "toolbar" || which == "toolbar-paused") {
    const bool paused = which == "toolbar-paused";
    auto toolbar = std::make_unique<CRecordingControlsToolbarDlg>(toolbarHost, paused, paused);
    toolbar->ShowToolbar();
    window = std::move(toolbar);
  } else {
    std::fprintf(stderr, "dialog-shot: unknown window '%s'\n", argv[1]);
    return 2;
  }
  // ORVEX_SHOT_WIDTH: the window as narrow (or wide) as a person made it.
  if (const char* width = std::getenv("ORVEX_SHOT_WIDTH"); width && std::atoi(width) > 0)
    window->resize(std::atoi(width), window->height());
  window->show();
  // Long enough for the status bar's first CPU figures.
  QTimer::singleShot(delayMs, [&] {
    // The camera windows as the screen shows them: the overlay's shape clips it.
    const bool onScreen = which.startsWith("camera-") || which.startsWith("toolbar") || which == "tray-menu" ||
                          which == "area-picker";
    QRect area = window->frameGeometry();
    if (picker) area = picker->geometry();
    if (which == "tray-menu") {
      auto* main = static_cast<CMainDlg*>(window.get());
      area = main->tray()->menu()->geometry().united(main->tray()->icon()->geometry()).adjusted(-8, -8, 8, 8);
    }
    const bool saved = (onScreen ? QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                                                area.height())
                                 : window->grab())
                           .save(out);
    // A recording still running is stopped and its file finished first.
    if (auto* main = dynamic_cast<CMainDlg*>(window.get()); main && main->IsRecording()) {
      main->controller().StopRecording();
      main->controller().WaitForWorkers(10000);
    }
    application.exit(saved ? 0 : 1);
  });
  return application.exec();
}
