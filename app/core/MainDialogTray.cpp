// The window's tray icon, global hotkeys, command line, start with the
// session, and the restart into a new instance.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cerrno>

#include "core/MainDialog.h"
#include "core/Product.h"
#include "core/RecordingEngine.h"
#include "core/RemoteCommand.h"
#include "core/SystemTray.h"
#include "platform/DebugChannel.h"
#include "platform/DesktopLauncher.h"
#include "platform/GlobalHotkeys.h"
#include "platform/RegistryStore.h"
#include "platform/SingleInstance.h"
#include "platform/UserPrompts.h"

using namespace orvex;

namespace {

// Matching is by substring, so an argument holding kMinimizeParameter also holds kStartParameter;
// HandleCommandLine tests the minimize form first.
constexpr char kMinimizeParameter[] = "StartRecordingMinimize";
constexpr char kStartParameter[] = "StartRecording";
// Nothing is running when the program starts: a toggle starts a recording.
constexpr char kToggleParameter[] = "ToggleRecording";
// Delay shared by the command-line auto-start and the start-with-session balloon.
constexpr int kStartTimerMs = 500;
constexpr int kBalloonMs = 10000;

}  // namespace

// Uses services_.notifier when one is set, else the tray icon, which must then exist.
Notifier& CMainDlg::notifier() { return services_.notifier ? *services_.notifier : static_cast<Notifier&>(*tray_); }

// showNormal first lifts a minimized window, raise and activateWindow bring it forward, and alert
// flags it if activation is refused.
void CMainDlg::ShowFromOtherInstance() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  QApplication::alert(this);
}

// The background flag is set on the controller before BeginRecording.
void CMainDlg::StartFromBackground() {
  controller_->startedFromBackground = true;
  if (settings_.ReadFlag("MinimizeToTray")) HideToTray();
  controller_->BeginRecording();
}

void CMainDlg::OnTrayCommand(int id) {
  switch (id) {
    case ID_TRAY_START: return StartFromBackground();  // without the button's checks
    case ID_TRAY_STOP: return controller_->StopRecording();
    case ID_TRAY_PAUSE: return controller_->TogglePause();
    case ID_TRAY_SETTINGS: return ShowFromOtherInstance();
    case ID_TRAY_EXIT: return OnExit();
    case ID_TRAY_SHOW_CAMERA: return OnShowCamera();
    case ID_TRAY_OPEN_FOLDER: return OnOpenLastRecordingFolder();
    default: return;
  }
}

// S toggles and shows a balloon only when stopping. P only pauses and does nothing if already
// paused, while R only resumes.
void CMainDlg::OnHotkey(int key) {
  switch (static_cast<GlobalHotkeys::Key>(key)) {
    case GlobalHotkeys::Key::S:
      if (!IsRecording()) return StartFromBackground();
      controller_->StopRecording();
      notifier().ShowBalloon(kProductName, "Recording stopped using keyboard shortcut (Ctrl+Alt+S)",
                             Notifier::Icon::Information, kBalloonMs);
      return;
    case GlobalHotkeys::Key::P:
      if (!IsRecording() || controller_->paused()) return;
      controller_->TogglePause();
      notifier().ShowBalloon(kProductName, "Recording paused using keyboard shortcut (Ctrl+Alt+P)",
                             Notifier::Icon::Information, kBalloonMs);
      return;
    case GlobalHotkeys::Key::R:
      if (IsRecording() && controller_->paused()) controller_->TogglePause();
      return;
    case GlobalHotkeys::Key::C:
      return OnShowCamera();
  }
}

// Unknown names are ignored. Each command checks the current state, so a repeated Start while
// recording, or Resume while running, does nothing.
void CMainDlg::OnRemoteCommand(const std::string& name) {
  const std::optional<RemoteCommand> command = RemoteCommandNamed(name);
  if (!command) return;
  DebugOutput("Command from another start: " + name + "\n");
  const bool recording = IsRecording();
  switch (*command) {
    case RemoteCommand::Start:
      if (!recording) StartFromBackground();
      return;
    case RemoteCommand::Stop:
      if (recording) controller_->StopRecording();
      return;
    case RemoteCommand::Pause:
      if (recording && !controller_->paused()) controller_->TogglePause();
      return;
    case RemoteCommand::Resume:
      if (recording && controller_->paused()) controller_->TogglePause();
      return;
    case RemoteCommand::Toggle:
      return recording ? controller_->StopRecording() : StartFromBackground();
  }
}

// The parameters are looked for in the arguments only: a folder named
// "StartRecording..." in the program's path must not start anything.
static bool ArgumentsHold(const std::vector<std::string>& arguments, const char* parameter) {
  // Any argument containing the parameter counts, for example a longer word that begins with it.
  for (const std::string& argument : arguments)
    if (argument.find(parameter) != std::string::npos) return true;
  return false;
}

// The saved position is applied before anything else. Minimize hides the window and marks
// startHidden_, Start or Toggle only schedule the start, and with none of these no timer is set.
void CMainDlg::HandleCommandLine() {
  // A relaunch (Reset) brings the window back where the old one was.
  if (const auto position = WindowPositionArgument(services_.arguments)) move(position->first, position->second);
  if (ArgumentsHold(services_.arguments, kMinimizeParameter)) {
    DebugOutput("OnInitDialog: Found StartRecordingMinimize parameter, will minimize and auto-start recording after initialization\n");
    startHidden_ = true;
    hide();
  } else if (ArgumentsHold(services_.arguments, kStartParameter) ||
             ArgumentsHold(services_.arguments, kToggleParameter)) {
    DebugOutput("OnInitDialog: Found StartRecording parameter, will auto-start recording after initialization\n");
  } else {
    return;
  }
  QTimer::singleShot(kStartTimerMs, this, &CMainDlg::OnAutoStartTimer);
}

// Reads the arguments again to choose between going to the tray and staying visible.
void CMainDlg::OnAutoStartTimer() {
  if (ArgumentsHold(services_.arguments, kMinimizeParameter)) {
    DebugOutput("OnTimer: Auto-starting recording from StartRecordingMinimize parameter (minimized)\n");
    HideToTray();
  } else {
    DebugOutput("OnTimer: Auto-starting recording from StartRecording parameter\n");
  }
  controller_->BeginRecording();  // no checks, no MinimizeToTray
}

// Acts only when startWithWindows_ is set and the run key holds a value for the program. The
// balloon and the hide to tray come after the same delay as the auto-start.
void CMainDlg::StartWithWindowsCheck() {
  if (!startWithWindows_ || !services_.store.ReadValue(kRunKey, kProgramName)) return;
  QTimer::singleShot(kStartTimerMs, this, [this] {
    notifier().ShowBalloon(kProductName, "Orvex has started and is running in the system tray.",
                           Notifier::Icon::Information, kBalloonMs);
    HideToTray();
  });
}

// Gives up the hotkeys, the tray icon and the single-instance hold, each only if present.
void CMainDlg::ReleaseForNewInstance() {
  if (hotkeys_) hotkeys_->Unregister();
  if (tray_) tray_->Remove();
  if (services_.instance) services_.instance->Release();
}

// An Error icon maps to Critical and every other icon to Warning. WA_DeleteOnClose frees the box
// when it is closed.
void CMainDlg::ShowNotice(const std::string& title, const std::string& text, Notifier::Icon icon) {
  // Non-modal: a recording that runs on, or a window that is hidden, is not held up by it.
  auto* notice = new QMessageBox(icon == Notifier::Icon::Error ? QMessageBox::Critical : QMessageBox::Warning,
                                 QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok, this);
  notice->setObjectName("noticeBox");
  notice->setAttribute(Qt::WA_DeleteOnClose);
  notice->setWindowModality(Qt::NonModal);
  notice->show();
}
