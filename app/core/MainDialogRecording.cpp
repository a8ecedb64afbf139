// The main window's side of recording: the Start/Stop command, what the
// controller reads from and shows in the window, the elapsed time and the
// pause when the window is activated.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "core/MainDialog.h"
#include "core/RecordingStatus.h"
#include "platform/SessionType.h"
#include "core/SystemTray.h"
#include "core/Product.h"
#include "core/RecordingEngine.h"
#include "platform/DebugChannel.h"
#include "platform/Notifier.h"
#include "platform/UserPrompts.h"

using namespace orvex;

namespace {

using Icon = UserPrompts::Icon;

constexpr char kStartCaption[] = "Start Recording";
constexpr char kStopCaption[] = "Stop Recording";
const QColor kStartFace(169, 202, 245);
const QColor kStopFace(242, 61, 61);
const QColor kPausedFace(245, 176, 65);  // amber: still recording, nothing taken
constexpr char kPausedTip[] = "Paused. Stop Recording finishes the file; Resume continues it.";
constexpr char kMessage102[] =
    "Video Streaming needs an Audio Source To the Selected.Please Check \"Record With Audio\" Option and then Select an "
    "Audio Source.\n\nIf you dont need audio when streaming the Video, please reduce the volume of the Microphone to "
    "zero from Control Panel and then Click \"Start Recording\".";
constexpr char kSmallCameraQuestion[] =
    "Warning: Camera window size (%d pixels) is very small!\n\nThis may make it difficult to see the camera feed "
    "clearly.\nRecommended minimum size: 150 pixels.\n\nDo you want to continue with this size?";
constexpr int kSmallCameraLimit = 100;
constexpr int kSmallCameraReplacement = 150;
constexpr int kExitWaitMs = 30000;
// A mouse press this soon after an activation makes it a click activation.
constexpr int kClickActivationMs = 150;
constexpr int kPauseBalloonMs = 10000;

}  // namespace

// Reads the controls into main_ first so every check below sees the current ticks. Any caption
// other than the start caption means a recording is running, so the click only stops it.
void CMainDlg::OnStartStop() {
  PullControls();
  // The button's own caption is the idle test here; PaintStartStopButton is what switches it
  // between kStartCaption and kStopCaption.
  if (ControlAs<QPushButton>(IDC_START_STOP)->text() != kStartCaption) {
    controller_->StopRecording();
    return;
  }
  // With an active schedule marked do-not-stream, the server-list check is skipped and only the
  // audio check remains. Without a schedule, streaming needs an enabled server and then some audio
  // source.
  const bool scheduledNoStream = doNotStreamScheduled_ && activeScheduleIndex_ != -1;
  if (scheduledNoStream) {
    if (main_.enableStreaming && !main_.recordAudio && !main_.recordDesktopAudio) {
      services_.prompts.Tell(kProgramName, kMessage102, Icon::Warning);
      return;
    }
  } else if (main_.enableStreaming) {
    // An empty server list counts as no server enabled, so it is refused like an all-unticked one.
    const bool anyEnabled =
        std::any_of(main_.servers.begin(), main_.servers.end(), [](const StreamingServer& s) { return s.enabled; });
    if (!anyEnabled) {
      services_.prompts.Tell("No Streaming Server Selected",
                             "Please select at least one server from the list before starting recording.",
                             Icon::Warning);
      return;
    }
    // A stream carries sound: the microphone's, the desktop's, or both.
    if (!main_.recordAudio && !main_.recordDesktopAudio) {
      services_.prompts.Tell(kProgramName, kMessage102, Icon::Warning);
      return;
    }
  }
  // The window goes to the tray before BeginRecording, so it is already hidden when recording
  // begins.
  if (settings_.ReadFlag("MinimizeToTray")) HideToTray();
  controller_->BeginRecording();
}

// Builds the controller's start-time copy of the settings from main_, music_ and the stored flags
// after pulling the controls, so unsaved edits in the window are included.
RecordingSnapshot CMainDlg::TakeSnapshot() {
  PullControls();
  RecordingSnapshot snapshot;
  RecordingOptions& options = snapshot.options;
  options.recordAudio = main_.recordAudio;
  options.desktopAudio = main_.recordDesktopAudio;
  options.desktopAudioTrack = settings_.ReadFlag("DesktopAudioTrack");
  options.microphone = main_.microphone;
  // Only an empty microphone name gets the engine's default input device name; a named microphone
  // leaves defaultAudioInput untouched.
  if (options.microphone.empty()) options.defaultAudioInput = services_.engine.GetDefaultAudioDeviceNameAsString();
  options.streaming = main_.enableStreaming;
  options.servers = main_.servers;
  options.musicEnabled = music_.enabled;
  options.musicPath = music_.filePath;
  options.playback = music_.playToDefaultDevice;
  options.separate = music_.separateAudioVideo;
  options.volume = music_.volume;
  snapshot.path = PathOptions();
  // A schedule is active when activeScheduleIndex_ is anything but -1; scheduledNoStream needs
  // both that and doNotStreamScheduled_.
  snapshot.scheduled = activeScheduleIndex_ != -1;
  snapshot.scheduledNoStream = doNotStreamScheduled_ && snapshot.scheduled;
  // On Wayland only a Region kind sets captureArea; for any other kind it keeps its default value.
  if (InWaylandSession()) {
    // A region is cut from what is shared; the shared monitor or window is
    // recorded at the share's own pixel size (a screen's points are half its
    // pixels at scale 2, and a window has its own shape).
    if (captureArea_.kind == CaptureArea::Kind::Region) snapshot.captureArea = AreaText(captureArea_);
  } else {
    // The engine sizes the video to the area when it starts, as it then is
    // (a window's size, a monitor's mode).
    FillCaptureAreas();
    // The area text is taken after FillCaptureAreas has run, not from a value kept since the area
    // was chosen.
    snapshot.captureArea = AreaText(captureArea_);
  }
  return snapshot;
}

// If the date-format combo has no selection (index -1), kDateFormats[0] is used instead of the
// combo's text.
OutputPathOptions CMainDlg::PathOptions() const {
  OutputPathOptions path;
  path.folder = main_.folderPath;
  path.name = main_.defaultFileName;
  path.dateFolders = main_.dateFolders;
  const QComboBox* formats = ControlAs<QComboBox>(IDC_DATE_FORMAT);
  path.dateFormat = formats->currentIndex() >= 0 ? formats->currentText().toStdString() : kDateFormats[0];
  path.newFilePerRecording = main_.newFilePerRecording;
  return path;
}

// Nothing is asked without a camera; a nullopt result means the size needed no prompt and nothing
// is logged.
void CMainDlg::ConfirmCameraSize() {
  if (!main_.includeCamera) return;
  if (const auto kept = KeepCameraSizeIfConfirmed())
    DebugOutput(*kept ? "User confirmed small camera size\n" : "Camera size reset to 150 pixels\n");
}

// Sizes 1 to 100 prompt: 80 asks, while 0 or 101 return nullopt at once. A refusal sets 150 in
// both main_.cameraSize and the edit box so the two stay matched.
std::optional<bool> CMainDlg::KeepCameraSizeIfConfirmed() {
  if (main_.cameraSize < 1 || main_.cameraSize > kSmallCameraLimit) return std::nullopt;
  if (services_.prompts.Ask("Small Camera Window Warning", Printf(kSmallCameraQuestion, main_.cameraSize),
                            Icon::Warning, true))
    return true;
  main_.cameraSize = kSmallCameraReplacement;
  ControlAs<QLineEdit>(IDC_CAMERA_SIZE)->setText(QString::number(kSmallCameraReplacement));
  return false;
}

bool CMainDlg::PlaybackTicked() const { return ControlAs<QCheckBox>(IDC_PLAYBACK)->isChecked(); }
bool CMainDlg::StreamingTicked() const { return ControlAs<QCheckBox>(IDC_STREAMING)->isChecked(); }

void CMainDlg::PaintStartStopButton(bool recording) {
  auto* button = ControlAs<QPushButton>(IDC_START_STOP);
  button->setText(recording ? kStopCaption : kStartCaption);
  button->setStyleSheet(QString("background-color: %1;").arg((recording ? kStopFace : kStartFace).name()));
}

// Clears the paused tooltip and resets the pause button to "Pause". The button shows only while
// recording in a Wayland session, and the camera size box is locked for the whole recording.
void CMainDlg::ShowRecordingState(bool recording) {
  PaintStartStopButton(recording);
  ControlAs<QPushButton>(IDC_START_STOP)->setToolTip(QString());
  const RecordingPhase phase = recording ? RecordingPhase::Recording : RecordingPhase::Idle;
  if (tray_) tray_->ShowPhase(phase, TrayTooltip(phase, 0));
  Control(IDC_CAMERA_SIZE)->setEnabled(!recording);
  pauseButton_->setText("Pause");
  pauseButton_->setVisible(recording && InWaylandSession());
  DebugOutput(recording ? "Camera size edit box disabled during recording\n"
                        : "Camera size edit box re-enabled after recording stopped\n");
  UpdateMusicControls(true);
}

// The caption stays "Stop Recording"; only the colour and tooltip mark the pause. The time is
// refreshed at once so the pane shows the paused state before the next timer tick.
void CMainDlg::ShowPauseState(bool paused) {
  auto* button = ControlAs<QPushButton>(IDC_START_STOP);
  button->setStyleSheet(QString("background-color: %1;").arg((paused ? kPausedFace : kStopFace).name()));
  button->setToolTip(paused ? kPausedTip : "");
  pauseButton_->setText(paused ? "Resume" : "Pause");
  ShowRecordedTime();
}

// Idle whenever the controller is not recording, whatever its paused flag says.
RecordingPhase CMainDlg::Phase() const {
  if (!controller_->IsRecording()) return RecordingPhase::Idle;
  return controller_->paused() ? RecordingPhase::Paused : RecordingPhase::Recording;
}

// While recording at 0 ms, pane 0 keeps its earlier text; a paused state is always written, even
// at 0 ms. The tray is updated in every non-idle case.
void CMainDlg::ShowRecordedTime() {
  const RecordingPhase phase = Phase();
  if (phase == RecordingPhase::Idle) return;
  const qint64 recordedMs = controller_->ElapsedMs();
  // "Recording..." stays until the engine's clock runs.
  if (recordedMs > 0 || phase == RecordingPhase::Paused)
    SetPaneText(0, QString::fromStdString(RecordingPaneText(phase, recordedMs)));
  if (tray_) tray_->ShowPhase(phase, TrayTooltip(phase, recordedMs));
}

void CMainDlg::OnTimer1() {
  UpdateSystemStats();
  ShowRecordedTime();
}

// The base handler runs first; only a change that leaves the window active goes on.
void CMainDlg::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
  // The press of a click that activates the window may come just before or
  // just after the activation: decide a moment later.
  activationMs_ = SteadyMs();
  // With this as context, the delayed call is dropped if the window is destroyed first.
  QTimer::singleShot(kClickActivationMs, this, &CMainDlg::DecidePauseOnActivation);
}

// A press within 150 ms on either side counts as a click. With activation at 1000 ms, a press at
// 1120 gives 120 and counts, while a press at 800 gives 200 and does not. PauseOnActivation then
// decides from the default setting and the window and recording state.
void CMainDlg::DecidePauseOnActivation() {
  const bool byClick = std::abs(lastMousePressMs_ - activationMs_) <= kClickActivationMs;
  if (!PauseOnActivation(defaults_.pauseWhenActivated, byClick, isMinimized(), IsRecording(),
                         controller_->paused()))
    return;
  controller_->TogglePause();
  notifier().ShowBalloon(kProductName,
                                 "Recording has been paused because the main window was activated.This Option is "
                                 "Enabled from Default Settings.",
                                 Notifier::Icon::Information, kPauseBalloonMs);
  DebugOutput("Recording paused due to main window activation\n");
}

// Stops a running recording, then returns at once if no worker is alive. Otherwise it shows a wait
// cursor for up to 30 s while WaitForWorkers runs, and restores the cursor afterwards.
void CMainDlg::StopAndWaitForFile() {
  if (IsRecording()) controller_->StopRecording();
  if (!controller_->AnyWorkerAlive()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  controller_->WaitForWorkers(kExitWaitMs);
  QApplication::restoreOverrideCursor();
}
