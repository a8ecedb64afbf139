// The main window's control handlers and menu commands.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include "core/AboutDialog.h"
#include "core/CameraPropertiesDialog.h"
#include "core/ClickablePicture.h"
#include "core/MainDialog.h"
#include "features/DefaultSettingsDialog.h"
#include "core/Product.h"
#include "core/RecordingEngine.h"
#include "core/StreamingSettingsDialog.h"
#include "features/EventLogViewerDialog.h"
#include "platform/GlobalHotkeys.h"
#include "platform/CameraControls.h"
#include "platform/DebugChannel.h"
#include "platform/DesktopLauncher.h"
#include "platform/UserPrompts.h"

using namespace orvex;

namespace {

using Icon = UserPrompts::Icon;

// Description and pattern pairs separated by "|", ending in "||"; PickOpenFile gets it with "mp3"
// as the default extension.
constexpr char kMusicFilter[] =
    "Audio Files (*.mp3;*.wav;*.wma;*.m4a;*.aac)|*.mp3;*.wav;*.wma;*.m4a;*.aac|MP3 Files (*.mp3)|*.mp3|WAV Files "
    "(*.wav)|*.wav|WMA Files (*.wma)|*.wma|M4A Files (*.m4a)|*.m4a|AAC Files (*.aac)|*.aac|All Files (*.*)|*.*||";
constexpr char kMicrophonePanelFailed[] =
    "Unable to open microphone properties. Please open the Sound settings of your desktop manually.";
constexpr char kOutputPanelFailed[] =
    "Unable to open the output device's properties. Please open the Sound settings of your desktop manually.";
constexpr char kResetQuestion[] =
    "Are you sure you want to reset all settings to factory defaults?\n\nThis will delete all your current settings "
    "including:\n- Recording settings\n- Camera settings\n- Brand settings\n- Schedule settings\n- All other "
    "preferences\n\nThis action cannot be undone. The application will try to restart after resetting.";
// These encoder values are sent to the engine at once on a factory reset, since the deleted
// settings no longer hold any.
constexpr int kFactoryFrameRate = 10;
constexpr int kFactoryCrf = 30;
// The time between starting the new program and closing this window.
constexpr int kRestartDelayMs = 500;

}  // namespace

// Wires every control to its handler. The camera handlers store the new value in main_ at once,
// but they touch the overlay only while recording.
void CMainDlg::ConnectHandlers() {
  connect(ControlAs<QPushButton>(IDC_FOLDER_BUTTON), &QPushButton::clicked, this, &CMainDlg::OnChooseFolder);
  connect(ControlAs<QCheckBox>(IDC_RECORD_AUDIO), &QCheckBox::toggled, this, &CMainDlg::ShowMicrophoneControls);
  connect(ControlAs<QComboBox>(IDC_MICROPHONE), &QComboBox::currentIndexChanged, this, [this](int index) {
    // When the list is cleared the signal carries index -1, which gives an empty name.
    main_.microphone = ControlAs<QComboBox>(IDC_MICROPHONE)->itemText(index).toStdString();
    DebugOutput(Printf("Selected microphone: %s\n", main_.microphone.c_str()));
  });
  connect(ControlAs<QPushButton>(IDC_MIC_PROPERTIES), &QPushButton::clicked, this, &CMainDlg::OnMicrophoneProperties);
  connect(ControlAs<QPushButton>(IDC_SOUND_PANEL), &QPushButton::clicked, this, &CMainDlg::OnSoundPanel);
  // clicked comes only from the user, not from setChecked, so pushing fields into the box does not
  // show or hide the overlay.
  connect(ControlAs<QCheckBox>(IDC_INCLUDE_CAMERA), &QCheckBox::clicked, this, [this](bool checked) {
    main_.includeCamera = checked;
    if (IsRecording()) checked ? ShowCameraOverlay() : HideCameraOverlay();
    DebugOutput(Printf("Include camera: %s\n", checked ? "Yes" : "No"));
  });
  connect(ControlAs<QRadioButton>(IDC_CIRCLE), &QRadioButton::clicked, this, [this] {
    // Shape 0 is the circle and 1 is the square; the same numbers go to the engine and the overlay
    // window.
    main_.cameraShape = 0;
    if (IsRecording()) UpdateCameraOverlay();
    DebugOutput("Camera area shape: Circle\n");
  });
  connect(ControlAs<QRadioButton>(IDC_SQUARE), &QRadioButton::clicked, this, [this] {
    main_.cameraShape = 1;
    if (IsRecording()) UpdateCameraOverlay();
    DebugOutput("Camera area shape: Square\n");
  });
  auto* size = ControlAs<QLineEdit>(IDC_CAMERA_SIZE);
  // textEdited comes only from typing, not from setText. The validator allows an empty text, which
  // LeadingNumber has to turn into a size.
  connect(size, &QLineEdit::textEdited, this, [this](const QString& text) {
    main_.cameraSize = LeadingNumber(text.toStdString());
    if (IsRecording()) UpdateCameraOverlay();
    DebugOutput(Printf("Camera size: %d\n", main_.cameraSize));
  });
  // The event filter sees this edit losing focus, which is when the size is checked as a whole.
  size->installEventFilter(this);
  connect(ControlAs<QComboBox>(IDC_CAMERA), &QComboBox::currentIndexChanged, this, [this](int index) {
    main_.camera = ControlAs<QComboBox>(IDC_CAMERA)->itemText(index).toStdString();
    if (IsRecording()) UpdateCameraOverlay();
    DebugOutput(Printf("Selected camera: %s\n", main_.camera.c_str()));
  });
  connect(ControlAs<QComboBox>(IDC_PLACEMENT), &QComboBox::currentIndexChanged, this, [this](int index) {
    main_.cameraPlacement = ControlAs<QComboBox>(IDC_PLACEMENT)->itemText(index).toStdString();
    if (IsRecording()) UpdateCameraOverlay();
    DebugOutput(Printf("Camera placement: %s\n", main_.cameraPlacement.c_str()));
  });
  connect(ControlAs<QPushButton>(IDC_CAMERA_PROPERTIES), &QPushButton::clicked, this, &CMainDlg::OnCameraProperties);
  connect(ControlAs<QCheckBox>(IDC_DATE_FOLDERS), &QCheckBox::toggled, this, &CMainDlg::UpdateDateControls);
  connect(ControlAs<QComboBox>(IDC_DATE_FORMAT), &QComboBox::currentIndexChanged, this, &CMainDlg::UpdateDateExample);
  connect(ControlAs<QCheckBox>(IDC_ADVANCED), &QCheckBox::clicked, this, &CMainDlg::OnAdvancedOptions);
  connect(ControlAs<QCheckBox>(IDC_STREAMING), &QCheckBox::clicked, this, &CMainDlg::OnEnableStreaming);
  // Kept at once, as the streaming choice is.
  connect(ControlAs<QCheckBox>(IDC_RECORD_DESKTOP_AUDIO), &QCheckBox::clicked, this, &CMainDlg::SaveMainSettings);
  // activated comes even when the user picks the entry already shown, so a "pick" entry can be
  // chosen again; the setCurrentIndex in FillCaptureAreas does not emit it, so refilling the list
  // starts nothing.
  connect(ControlAs<QComboBox>(IDC_CAPTURE_AREA), &QComboBox::activated, this, &CMainDlg::OnCaptureAreaChosen);
  connect(ControlAs<QPushButton>(IDC_SERVERS), &QPushButton::clicked, this, &CMainDlg::OnStreamingServers);
  connect(ControlAs<QCheckBox>(IDC_MUSIC), &QCheckBox::clicked, this, &CMainDlg::OnEnableMusic);
  connect(ControlAs<QPushButton>(IDC_MUSIC_BUTTON), &QPushButton::clicked, this, &CMainDlg::OnChooseMusic);
  connect(ControlAs<QCheckBox>(IDC_PLAYBACK), &QCheckBox::clicked, this, &CMainDlg::OnPlayback);
  connect(ControlAs<QSlider>(IDC_VOLUME), &QSlider::valueChanged, this, &CMainDlg::OnVolumeMoved);
  connect(ControlAs<QPushButton>(IDC_START_STOP), &QPushButton::clicked, this, &CMainDlg::OnStartStop);
  connect(chooseAgainButton_, &QPushButton::clicked, this, [this] {
    // This drops the screen share kept from before; the message goes to pane 1, the reports pane.
    controller_->ForgetScreenShare();
    SetPaneText(1, "The desktop asks again which screen to share at the next start");
  });
  connect(pauseButton_, &QPushButton::clicked, this, [this] {
    DebugOutput("Pause/Resume button clicked\n");
    // A click while not recording only logs the click.
    if (IsRecording()) controller_->TogglePause();
  });
  connect(ControlAs<QPushButton>(IDC_ABOUT), &QPushButton::clicked, this, &CMainDlg::OnAbout);
  // Close only hides the window; leaving the program goes through File > Exit.
  connect(ControlAs<QPushButton>(IDC_CLOSE), &QPushButton::clicked, this, &QWidget::hide);
  for (int id : {IDC_SIDE_PICTURE, IDC_BANNER})
    connect(ControlAs<CClickablePicture>(id), &CClickablePicture::clicked, this, &CMainDlg::OnVisitWebsite);
  // Mouse presses anywhere in the window tell a click activation from another.
  qApp->installEventFilter(this);
}

// Installed on the size edit and on the whole application, so this sees every event in the
// program; it never swallows one, because it always returns the base class's answer.
bool CMainDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Control(IDC_CAMERA_SIZE) && event->type() == QEvent::FocusOut) OnCameraSizeFocusLost();
  // Only presses on widgets inside this window are timed; presses in other windows, such as
  // dialogs, leave lastMousePressMs_ unchanged.
  if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this)
    lastMousePressMs_ = SteadyMs();
  return QMainWindow::eventFilter(watched, event);
}

void CMainDlg::OnChooseFolder() {
  auto* folder = ControlAs<QLineEdit>(IDC_FOLDER_EDIT);
  // A cancelled picker returns nothing, and the folder shown stays as it was.
  if (const auto chosen = services_.prompts.PickFolder("Select the output folder", folder->text().toStdString()))
    folder->setText(QString::fromStdString(*chosen));
}

void CMainDlg::OnMicrophoneProperties() {
  if (ControlAs<QComboBox>(IDC_MICROPHONE)->currentText().isEmpty()) {
    services_.prompts.Tell(kProgramName, "Please select a microphone first.", Icon::Information);
    return;
  }
  // The status says the tool opened only when one really did.
  if (!OpenSoundControlPanel(services_.launcher))
    services_.prompts.Tell(kProgramName, kMicrophonePanelFailed, Icon::Warning);
  else SetPaneText(0, "Microphone properties opened");
}

void CMainDlg::OnSoundPanel() {
  if (!OpenSoundControlPanel(services_.launcher)) services_.prompts.Tell(kProgramName, kOutputPanelFailed, Icon::Warning);
}

void CMainDlg::OnCameraSizeFocusLost() {
  const int size = LeadingNumber(ControlAs<QLineEdit>(IDC_CAMERA_SIZE)->text().toStdString());
  // The typed size is stored before any question, so a "no" from KeepCameraSizeIfConfirmed can
  // replace it.
  main_.cameraSize = size;
  // The size is only questioned while the camera is included; otherwise kept is empty and only the
  // last line is logged. Judging by the messages, true means the user kept a small size and false
  // means it was reset.
  const auto kept = ControlAs<QCheckBox>(IDC_INCLUDE_CAMERA)->isChecked() ? KeepCameraSizeIfConfirmed() : std::nullopt;
  if (kept)
    DebugOutput(*kept ? "User confirmed small camera size (on focus loss)\n"
                      : "Camera size reset to 150 pixels (on focus loss)\n");
  DebugOutput(Printf("Camera size validated on focus loss: %d\n", main_.cameraSize));
}

void CMainDlg::OnAdvancedOptions() {
  // PullControls copies the Advanced box into main_.showAdvanced before the group is shown or
  // hidden by it.
  PullControls();
  ShowAdvancedControls(main_.showAdvanced);
  UpdateMusicControls(true);
  SaveMainSettings();
}

void CMainDlg::OnEnableStreaming() {
  PullControls();
  SaveMainSettings();
}

void CMainDlg::OnEnableMusic() {
  PullControls();
  UpdateMusicControls(false);
  SaveMainSettings();
}

void CMainDlg::OnChooseMusic() {
  const auto chosen = services_.prompts.PickOpenFile(kMusicFilter, "mp3");
  if (!chosen) return;
  // The other controls are pulled before the path is set, because PushFields writes every field
  // back into its control and would otherwise undo unsaved edits.
  PullControls();
  music_.filePath = *chosen;
  PushFields();
  SaveMainSettings();
}

void CMainDlg::OnPlayback() {
  PullControls();
  // Only the music settings are saved here, not the main ones.
  SaveMusicSettings(settings_, music_);
}

void CMainDlg::OnVolumeMoved(int position) {
  // For example, PushFields setting the slider to the stored 80 emits 80, which equals
  // music_.volume, so nothing is saved and the engine is not told.
  if (position == music_.volume) return;  // pushed from the fields, not moved
  music_.volume = position;
  ControlAs<QLineEdit>(IDC_VOLUME_TEXT)->setText(QString::fromStdString(Printf("%d%%", position)));
  SaveMainSettings();
  // The engine's volume changes live only while recording with music enabled; otherwise the new
  // value is just saved.
  if (music_.enabled && IsRecording()) services_.engine.SetMusicVolume(position);
}

void CMainDlg::OnStreamingServers() {
  CStreamingSettingsDlg dialog(services_.store, services_.prompts, this);
  // Servers are read again only when the dialog is accepted; a cancelled dialog leaves
  // main_.servers unchanged.
  if (dialog.exec() == QDialog::Accepted) main_.servers = ReadStreamingServers(services_.store);
}

void CMainDlg::OnCameraProperties() {
  const QString camera = ControlAs<QComboBox>(IDC_CAMERA)->currentText();
  if (camera.isEmpty()) {
    services_.prompts.Tell(kProgramName, "Please select a camera first.", Icon::Information);
    return;
  }
  // The camera is looked up by its shown name, so a device unplugged since the list was filled is
  // caught here.
  const auto device = services_.cameras.FindCamera(camera.toStdString());
  if (!device) {
    services_.prompts.Tell(kProgramName,
                           "Unable to find the selected camera. Please ensure the camera is connected and try again.",
                           Icon::Warning);
    return;
  }
  const CameraControlList list = services_.cameras.ReadControls(*device);
  if (list.status == CameraControlList::Status::CannotOpen) {
    services_.prompts.Tell(kProgramName,
                           "Unable to access camera properties. This camera may not support DirectShow property pages.",
                           Icon::Warning);
  } else if (list.status == CameraControlList::Status::Failed) {
    // The code is shown as eight hex digits, for example 0x80070005.
    services_.prompts.Tell(kProgramName, Printf("Failed to open camera properties dialog. Error code: 0x%08X", list.errorCode),
                           Icon::Warning);
  } else if (list.controls.empty()) {
    services_.prompts.Tell(kProgramName,
                           "This camera does not support property pages. Please use the camera settings of your desktop instead.",
                           Icon::Information);
  } else {
    SetPaneText(0, "Camera properties dialog opened");
    CCameraPropertiesDlg dialog(camera, services_.cameras, *device, list.controls, this);
    dialog.exec();
  }
}

// Runs each time the Setup menu is about to open. View Logs is removed while the event log is off;
// when it is put back, it goes after the separator that follows Default Settings, and a separator
// is made there if there is none.
void CMainDlg::PrepareSetupMenu() {
  QAction* logs = Command(ID_VIEW_LOGS);
  const bool present = setupMenu_->actions().contains(logs);
  if (!eventLog_.enabled) {
    if (present) setupMenu_->removeAction(logs);
  } else if (!present) {
    const QList<QAction*> items = setupMenu_->actions();
    // If Default Settings is not in the menu, indexOf gives -1, so the separator is looked for at
    // the top of the menu.
    const qsizetype defaults = items.indexOf(Command(ID_DEFAULT_SETTINGS));
    QAction* next = defaults + 1 < items.size() ? items[defaults + 1] : nullptr;
    if (!next || !next->isSeparator()) {
      QAction* separator = new QAction(setupMenu_);
      separator->setSeparator(true);
      // With next null, insertAction appends at the end; otherwise the separator goes in front of
      // next.
      setupMenu_->insertAction(next, separator);
      next = separator;
    }
    const qsizetype at = setupMenu_->actions().indexOf(next);
    // For example, with Defaults, a separator and Reset, after is Reset and View Logs lands
    // between the separator and Reset; with no item after the separator it is appended.
    QAction* after = at + 1 < setupMenu_->actions().size() ? setupMenu_->actions()[at + 1] : nullptr;
    setupMenu_->insertAction(after, logs);
  }
  logs->setEnabled(eventLog_.enabled);
}

void CMainDlg::OnViewLogs() {
  CEventLogViewerDlg viewer(services_.store, services_.prompts, this);
  viewer.exec();
}

void CMainDlg::OnDefaultSettings() {
  CDefaultSettingsDlg dialog(services_.store, services_.prompts, static_cast<DefaultSettingsHost&>(*this),
                             services_.programPath, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // The defaults are reloaded only after an accepted dialog, then the toolbar is updated to match
  // them.
  defaults_ = LoadRecordingDefaults(settings_);
  UpdateToolbarAfterSettings();
}

void CMainDlg::ApplyEncoderDefaults(int fps, int crf) {
  // Frame rate and CRF go straight to the engine; nothing is saved here.
  services_.engine.SetFrameRate(fps);
  services_.engine.SetCrf(crf);
}

void CMainDlg::OnVisitWebsite() { services_.launcher.Open(kProductWebSite); }

void CMainDlg::OnAbout() {
  CAboutDlg about(QString::fromStdString(AboutVersionLine(ProgramFileVersion())), [this] { OnVisitWebsite(); }, this);
  about.exec();
}

void CMainDlg::OnExit() {
  std::string question = Printf("Are you sure you want to exit %s?", kProductName);
  // Nothing is lost by exiting while recording; the user should know so.
  if (IsRecording()) question = "A recording is running. It will be finished and kept.\n\n" + question;
  if (!services_.prompts.Ask("Exit Confirmation", question, Icon::Question, true)) return;
  // Hotkeys are unregistered before the stop, so none can start or pause anything while the file
  // is being finished.
  if (hotkeys_) hotkeys_->Unregister();
  StopAndWaitForFile();
  // Runs only after StopAndWaitForFile has returned, so the recording is finished before the
  // window closes for good.
  CloseForGood();
}

void CMainDlg::OnResetToFactoryDefaults() {
  if (!services_.prompts.Ask("Reset to Factory Defaults", kResetQuestion, Icon::Warning, true)) return;
  // Stopped first: nothing the stop writes may survive the reset.
  StopAndWaitForFile();
  // Settings are deleted only after the stop, and the engine's encoder values are set before the
  // new program starts.
  DeleteAllSettings(services_.store);
  services_.engine.SetFrameRate(kFactoryFrameRate);
  services_.engine.SetCrf(kFactoryCrf);
  ReleaseForNewInstance();
  // The new window comes back where this one is, not wherever it falls.
  services_.launcher.StartProgram(services_.programPath,
                                  PlaceWindowArguments(x(), y(), QGuiApplication::platformName().toStdString()));
  // This window closes only after the delay; the new program has been started by then.
  QTimer::singleShot(kRestartDelayMs, this, &CMainDlg::CloseForGood);
}
