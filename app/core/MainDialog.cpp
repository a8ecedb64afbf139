/*
 * Runs the main window that drives recording. The constructor checks the store, starts the event
 * log and the RecordingController, and builds the controls; OnInitDialog then fills the device
 * lists, loads the saved settings into them, recovers cut-off recordings and starts the stats
 * timer. Settings move from the controls to main_ and music_ through PullControls, and back
 * through PushFields; SaveMainSettings writes them to the store. Closing the window only hides it
 * to the tray, unless CloseForGood has set closingForGood_. The destructor tears down in a set
 * order: cloud copies, then the monitor, then the controller, then the hotkeys.
 */
#include "core/MainDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include "core/Product.h"
#include "core/RecordingEngine.h"
#include "core/SystemTray.h"
#include "features/BrandOverlayDialog.h"
#include "features/CameraOverlayDialog.h"
#include "platform/GlobalHotkeys.h"
#include "features/CustomColorButton.h"
#include "platform/DebugChannel.h"
#include "platform/KnownFolders.h"
#include "platform/RegistryStore.h"
#include "platform/SessionType.h"
#include "features/AreaPickerDialog.h"
#include "platform/DesktopLauncher.h"
#include "platform/UserPrompts.h"
#include "platform/SystemTimes.h"

using namespace orvex;

namespace {

// A recovery balloon stays up for 10 seconds.
constexpr int kRecoveredBalloonMs = 10000;


// Room for 20 device names is offered to the engine for each list.
constexpr int kDeviceListRoom = 20;
// The CPU and RAM pane is refreshed every 2 seconds.
constexpr int kStatsPeriodMs = 2000;
constexpr int kDefaultCameraSize = 200;
constexpr char kDefaultFileName[] = "UntitledRec";

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

CMainDlg::CMainDlg(MainWindowServices services, QWidget* parent)
    : QMainWindow(parent),
      services_(std::move(services)),
      settings_(services_.store),
      eventLog_(services_.store),
      sleepPrevention_(KeepAwakeOf(services_)) {
  // The window hides to the tray: closing a message box while it is hidden
  // must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  // Before anything writes to the store: a broken one is moved aside now, so
  // that the message can name the copy.
  const RegistryStore::Health storeHealth = services_.store.Examine();
  // Started before ReportStoreHealth, which appends to this log.
  eventLog_.Initialize();
  ReportStoreHealth(storeHealth);
  // Balloons go to the tray icon, which exists once OnInitDialog has run.
  controller_ = std::make_unique<RecordingController>(static_cast<RecordingHost&>(*this), services_.engine, services_.store,
                                                      balloons_);
  // The controls must exist before OnInitDialog reaches them through ControlAs. ConnectHandlers
  // runs after it, so the handlers it connects find the controls already filled.
  BuildControls();
  BuildMenus();
  BuildStatusBar();
  OnInitDialog();
  ConnectHandlers();
}

CMainDlg::~CMainDlg() {
  // Cloud copies give up their waits and end before anything they use goes.
  cloudStop_ = true;
  // Blocks until the cloud copies, told to stop just before, have ended.
  WaitForCloudCopies();
  // The monitor asks the controller whether a recording runs: it goes first.
  monitor_.reset();
  delete preview_.data();
  overlay_.reset();
  brand_.reset();
  toolbar_.reset();
  // Released before the controller goes.
  sleepPrevention_.Release();
  controller_.reset();
  // Checked first, because hotkeys_ is created only in OnInitDialog.
  if (hotkeys_) hotkeys_->Unregister();
}

void CMainDlg::OnInitDialog() {
  // When the launcher cannot open the file, tells the person how to choose a player instead of
  // failing silently.
  openFile = [this](const std::string& path) {
    if (!services_.launcher.Open(path))
      services_.prompts.Tell(kProgramName, "No program is set to play this video: " + path +
                                               "\nChoose one for video files in the settings of your desktop.",
                             UserPrompts::Icon::Information);
  };
  setWindowTitle(kProductName);
  setWindowIcon(QIcon(":/orvex/orvex.png"));
  ControlAs<QLineEdit>(IDC_FILE_NAME)->setText(kDefaultFileName);
  PaintStartStopButton(false);

  // The tray builds its menu through this callback from the controller's state and the paused
  // flag. controller_ therefore exists before the tray does.
  tray_ = std::make_unique<CSystemTray>([this] {
    return TrayMenuItems(controller_->trayIdle(), controller_->streamingActive(), services_.engine.IsRecordingPaused());
  });
  tray_->SetFallback([this](const std::string& title, const std::string& text, Notifier::Icon icon) {
    ShowNotice(title, text, icon);
  });
  connect(tray_.get(), &CSystemTray::commandChosen, this, &CMainDlg::OnTrayCommand);
  connect(tray_.get(), &CSystemTray::windowAsked, this, &CMainDlg::ShowFromOtherInstance);
  hotkeys_ = MakeGlobalHotkeys();
  // The second callback refreshes the hint pane and the tray key hints whenever the registered
  // keys change.
  hotkeys_->Register([this](GlobalHotkeys::Key key) { OnHotkey(static_cast<int>(key)); },
                     [this] { ShowHotkeysState(); });

  // Each list selects its first device here; LoadStartupSettings later switches to the stored one.
  // The lists must be filled before that lookup runs.
  FillDeviceList(ControlAs<QComboBox>(IDC_MICROPHONE), false, main_.microphone);
  // Which output's sound "Record desktop sound" takes, as the sound server says now.
  const std::string desktopSource = services_.engine.GetDesktopAudioSource();
  ControlAs<QCheckBox>(IDC_RECORD_DESKTOP_AUDIO)->setToolTip(
      desktopSource.empty() ? QString("No output to record: the sound server has none")
                            : "Records what the computer plays: " + Q(desktopSource));
  FillDeviceList(ControlAs<QComboBox>(IDC_CAMERA), true, main_.camera);
  LoadCaptureArea();

  auto* placement = ControlAs<QComboBox>(IDC_PLACEMENT);
  for (const char* name : kCameraPlacements) placement->addItem(name);
  placement->setCurrentIndex(0);
  DebugOutput("Camera placement list populated\n");
  main_.includeCamera = 0;
  main_.cameraShape = 0;
  main_.cameraSize = kDefaultCameraSize;
  // These defaults hold only on a first run; LoadStartupSettings replaces them when stored
  // settings load.
  main_.cameraPlacement = kCameraPlacements[0];
  ControlAs<QRadioButton>(IDC_CIRCLE)->setChecked(true);
  ControlAs<QLineEdit>(IDC_CAMERA_SIZE)->setText(QString::number(kDefaultCameraSize));
  DebugOutput("Camera controls initialized with default values\n");

  auto* dateFormats = ControlAs<QComboBox>(IDC_DATE_FORMAT);
  for (const char* format : kDateFormats) dateFormats->addItem(format);

  // Runs after the device, placement and date-format lists are filled, because it looks up the
  // stored text in them.
  LoadStartupSettings();
  LoadSchedules();
  UpdateDateControls();

  ControlAs<CCustomColorButton>(IDC_CLOSE)->SetColors(QColor(0, 73, 141), QColor(0, 0, 128), QColor(10, 124, 235),
                                                     Qt::white, QColor(100, 180, 255));
  ControlAs<CCustomColorButton>(IDC_ABOUT)->SetColors(QColor(0, 128, 0), QColor(0, 150, 0), QColor(0, 100, 0),
                                                     Qt::white, QColor(0, 100, 0));
  for (int id : {IDC_CLOSE, IDC_ABOUT}) ControlAs<CCustomColorButton>(id)->SetButtonFont(font());

  OnAdvancedOptions();

  // The slider covers 0 to 100 percent with a tick every 10, matching the volume text.
  auto* slider = ControlAs<QSlider>(IDC_VOLUME);
  slider->setRange(0, 100);
  slider->setTickInterval(10);
  slider->setTickPosition(QSlider::TicksBelow);
  slider->setValue(music_.volume);
  ControlAs<QLineEdit>(IDC_VOLUME_TEXT)->setText(Q(Printf("%d%%", music_.volume)));

  // Panes: 0 is the status, 1 is messages, 2 is the system stats, and 3 is streaming.
  SetPaneText(0, "Ready");
  SetPaneText(1, "");
  SetPaneText(2, "CPU: App --% | Total --% | RAM: --%");
  SetPaneText(3, "Streaming: Disabled");
  // Needs both hotkeys_ and tray_, which exist from this point on.
  ShowHotkeysState();

  // Recordings a crash or a power loss cut off are finished before anything
  // else can record.
  for (const std::string& path : services_.engine.RecoverUnfinishedRecordings()) {
    LogEvent(Info, "Recovered an unfinished recording", path);
    SetStatusPane(1, "Recovered an unfinished recording: " + path);
    notifier().ShowBalloon(kProductName, "Recovered an unfinished recording: " + path, Notifier::Icon::Warning,
                           kRecoveredBalloonMs);
  }

  // Parented to the window, so the timer goes with it.
  statsTimer_ = new QTimer(this);
  statsTimer_->setInterval(kStatsPeriodMs);
  connect(statsTimer_, &QTimer::timeout, this, &CMainDlg::OnTimer1);
  statsTimer_->start();

  if (settings_.ReadFlag("ShowRecordingControlsOnDesktop")) MakeToolbar();
  HandleCommandLine();
  // The microphone controls show only while recording audio is ticked.
  ShowMicrophoneControls(ControlAs<QCheckBox>(IDC_RECORD_AUDIO)->isChecked());
  StartWithWindowsCheck();
}

std::vector<std::string> CMainDlg::DeviceNames(bool cameras) const {
  // Camera names come from services_.cameraNames when it is set, and then extraCamera is not
  // added.
  if (cameras && services_.cameraNames) return services_.cameraNames();
  char* names[kDeviceListRoom] = {};
  const int count = cameras ? services_.engine.GetAvailableCameras(names, kDeviceListRoom)
                            : services_.engine.GetAvailableMicrophones(names, kDeviceListRoom);
  // Copies each name into a std::string before the library frees it. A negative count gives an
  // empty list and nothing is freed.
  std::vector<std::string> found(names, names + std::max(count, 0));
  if (count > 0) services_.engine.FreeDeviceList(names, count);
  if (cameras && !services_.extraCamera.empty()) found.push_back(services_.extraCamera);
  return found;
}

// Selects the first name and writes it into selected; an empty list clears selected.
void CMainDlg::FillDeviceList(QComboBox* list, bool cameras, std::string& selected) {
  const std::vector<std::string> names = DeviceNames(cameras);
  DebugOutput(Printf(cameras ? "Found %d cameras\n" : "Found %d microphones\n", static_cast<int>(names.size())));
  for (const std::string& name : names) {
    list->addItem(QString::fromStdString(name));
    DebugOutput(std::string(cameras ? "Camera: " : "Microphone: ") + name + "\n");
  }
  if (list->count() > 0) {
    list->setCurrentIndex(0);
    selected = list->itemText(0).toStdString();
  } else {
    selected.clear();
  }
}

void CMainDlg::LoadStartupSettings() {
  MainSettings stored = main_;
  // On failure only the loader's servers are kept, and the folder becomes the first-run folder
  // under Documents.
  if (!orvex::LoadMainSettings(settings_, stored)) {
    // A first run, or the first start after a factory reset.
    main_.servers = stored.servers;
    main_.folderPath = FirstRunFolder(DocumentsFolder());
    ControlAs<QLineEdit>(IDC_FOLDER_EDIT)->setText(Q(main_.folderPath));
    return;
  }
  main_ = stored;
  ControlAs<QLineEdit>(IDC_FOLDER_EDIT)->setText(Q(main_.folderPath));
  ControlAs<QLineEdit>(IDC_FILE_NAME)->setText(Q(main_.defaultFileName));
  ControlAs<QCheckBox>(IDC_RECORD_AUDIO)->setChecked(main_.recordAudio);
  ControlAs<QCheckBox>(IDC_RECORD_DESKTOP_AUDIO)->setChecked(main_.recordDesktopAudio);
  ControlAs<QCheckBox>(IDC_NEW_FILE)->setChecked(main_.newFilePerRecording);
  ControlAs<QCheckBox>(IDC_DATE_FOLDERS)->setChecked(main_.dateFolders);
  auto* dateFormats = ControlAs<QComboBox>(IDC_DATE_FORMAT);
  // A stored format missing from the list falls back to the first one, and main_.dateFormat is
  // rewritten to the text actually selected.
  const int format = dateFormats->findText(Q(main_.dateFormat.empty() ? kDateFormats[0] : main_.dateFormat));
  dateFormats->setCurrentIndex(format >= 0 ? format : 0);
  main_.dateFormat = dateFormats->currentText().toStdString();
  UpdateDateExample();

  SelectStoredDevice(ControlAs<QComboBox>(IDC_MICROPHONE), main_.microphone);
  SelectStoredDevice(ControlAs<QComboBox>(IDC_CAMERA), main_.camera);
  auto* placement = ControlAs<QComboBox>(IDC_PLACEMENT);
  const int place = placement->findText(Q(main_.cameraPlacement));
  placement->setCurrentIndex(place >= 0 ? place : 0);
  main_.cameraPlacement = placement->currentText().toStdString();

  music_ = orvex::LoadMusicSettings(settings_);
  defaults_ = orvex::LoadRecordingDefaults(settings_);
  cloud_ = orvex::LoadCloudSettings(settings_);
  // Date folders are on when either the main setting or the separate RecordInDateFolders flag is
  // set.
  dateFolderFlag_ = main_.dateFolders || settings_.ReadFlag("RecordInDateFolders");
  startWithWindows_ = settings_.ReadFlag("AutomaticStart");
  ReloadLoggingSwitch();
  // Logged after ReloadLoggingSwitch, so it obeys the stored switch.
  LogEvent(ApplicationStarted, "Application started", "");

  PushFields();
  UpdateMusicControls(false);
  if (music_.filePath.empty()) ControlAs<QLineEdit>(IDC_MUSIC_FILE)->clear();
}

// When a stored name matches, the field takes the list's exact text. When none matches, the stored
// name is kept for a later run.
void CMainDlg::SelectStoredDevice(QComboBox* list, std::string& field) {
  std::vector<std::string> entries;
  for (int i = 0; i < list->count(); ++i) entries.push_back(list->itemText(i).toStdString());
  const int entry = FindDeviceEntry(entries, field);
  if (entry < 0) return;  // the first entry stays selected; the stored name is kept
  list->setCurrentIndex(entry);
  field = entries[entry];
}

void CMainDlg::PullControls() {
  main_.folderPath = ControlAs<QLineEdit>(IDC_FOLDER_EDIT)->text().toStdString();
  main_.defaultFileName = ControlAs<QLineEdit>(IDC_FILE_NAME)->text().toStdString();
  main_.recordAudio = ControlAs<QCheckBox>(IDC_RECORD_AUDIO)->isChecked();
  main_.recordDesktopAudio = ControlAs<QCheckBox>(IDC_RECORD_DESKTOP_AUDIO)->isChecked();
  main_.newFilePerRecording = ControlAs<QCheckBox>(IDC_NEW_FILE)->isChecked();
  main_.dateFolders = ControlAs<QCheckBox>(IDC_DATE_FOLDERS)->isChecked();
  main_.includeCamera = ControlAs<QCheckBox>(IDC_INCLUDE_CAMERA)->isChecked();
  // Shape 1 is square and 0 is circle; PushFields maps the values back the same way.
  main_.cameraShape = ControlAs<QRadioButton>(IDC_SQUARE)->isChecked() ? 1 : 0;
  // The size is read with LeadingNumber from the start of the field's text.
  main_.cameraSize = LeadingNumber(ControlAs<QLineEdit>(IDC_CAMERA_SIZE)->text().toStdString());
  main_.showAdvanced = ControlAs<QCheckBox>(IDC_ADVANCED)->isChecked();
  main_.enableStreaming = ControlAs<QCheckBox>(IDC_STREAMING)->isChecked();
  music_.enabled = ControlAs<QCheckBox>(IDC_MUSIC)->isChecked();
  music_.playToDefaultDevice = ControlAs<QCheckBox>(IDC_PLAYBACK)->isChecked();
  music_.filePath = ControlAs<QLineEdit>(IDC_MUSIC_FILE)->text().toStdString();
  // The volume field follows the slider's own handler, not the pull.
}

void CMainDlg::PushFields() {
  ControlAs<QLineEdit>(IDC_FOLDER_EDIT)->setText(Q(main_.folderPath));
  ControlAs<QLineEdit>(IDC_FILE_NAME)->setText(Q(main_.defaultFileName));
  ControlAs<QCheckBox>(IDC_RECORD_AUDIO)->setChecked(main_.recordAudio);
  ControlAs<QCheckBox>(IDC_RECORD_DESKTOP_AUDIO)->setChecked(main_.recordDesktopAudio);
  ControlAs<QCheckBox>(IDC_NEW_FILE)->setChecked(main_.newFilePerRecording);
  ControlAs<QCheckBox>(IDC_DATE_FOLDERS)->setChecked(main_.dateFolders);
  // Without a camera there is nothing to include: a ticked box would record
  // a black circle naming a camera that does not exist.
  auto* includeCamera = ControlAs<QCheckBox>(IDC_INCLUDE_CAMERA);
  const bool haveCamera = ControlAs<QComboBox>(IDC_CAMERA)->count() > 0;
  // Also clears main_.includeCamera, so the next save stores it unticked.
  if (!haveCamera) main_.includeCamera = false;
  includeCamera->setChecked(main_.includeCamera);
  includeCamera->setEnabled(haveCamera);
  includeCamera->setToolTip(haveCamera ? QString() : QString(kNoCamera));
  ControlAs<QRadioButton>(main_.cameraShape == 1 ? IDC_SQUARE : IDC_CIRCLE)->setChecked(true);
  ControlAs<QLineEdit>(IDC_CAMERA_SIZE)->setText(QString::number(main_.cameraSize));
  ControlAs<QCheckBox>(IDC_ADVANCED)->setChecked(main_.showAdvanced);
  ControlAs<QCheckBox>(IDC_STREAMING)->setChecked(main_.enableStreaming);
  ControlAs<QCheckBox>(IDC_MUSIC)->setChecked(music_.enabled);
  ControlAs<QCheckBox>(IDC_PLAYBACK)->setChecked(music_.playToDefaultDevice);
  ControlAs<QLineEdit>(IDC_MUSIC_FILE)->setText(Q(music_.filePath));
  ControlAs<QSlider>(IDC_VOLUME)->setValue(music_.volume);
}

void CMainDlg::SaveMainSettings() {
  PullControls();
  MainSettings fresh = main_;
  const QComboBox* dateFormats = ControlAs<QComboBox>(IDC_DATE_FORMAT);
  // Falls back to the first format when nothing is selected.
  fresh.dateFormat = dateFormats->currentIndex() >= 0 ? dateFormats->currentText().toStdString() : kDateFormats[0];
  orvex::SaveMainSettings(settings_, fresh, music_);
}

void CMainDlg::UpdateMusicControls(bool keepMusicText) {
  // MusicControls decides every enabled state and text from the music, advanced and recording
  // state.
  const MusicControlState state =
      MusicControls(music_.enabled, main_.showAdvanced, IsRecording(), music_.filePath, music_.volume, keepMusicText);
  Control(IDC_MUSIC_FILE)->setEnabled(state.fileEnabled);
  Control(IDC_MUSIC_BUTTON)->setEnabled(state.fileEnabled);
  Control(IDC_VOLUME)->setEnabled(state.volumeEnabled);
  Control(IDC_VOLUME_TEXT)->setEnabled(state.volumeEnabled);
  Control(IDC_PLAYBACK)->setEnabled(state.playbackEnabled);
  Control(IDC_SOUND_PANEL)->setEnabled(state.playbackEnabled);
  if (state.clearPlayback) {
    music_.playToDefaultDevice = false;
    // Rewrites every control from main_ and music_, not only the playback box.
    PushFields();
  }
  if (state.fileText) ControlAs<QLineEdit>(IDC_MUSIC_FILE)->setText(Q(*state.fileText));
  ControlAs<QLineEdit>(IDC_VOLUME_TEXT)->setText(Q(state.volumeText));
}

void CMainDlg::UpdateSystemStats() { SetPaneText(2, Q(statsMeter_.Update(services_.systemTimes.Read()))); }

void CMainDlg::ReloadLoggingSwitch() {
  // Only "TRUE" or "1" enables logging and any other stored text disables it; an absent value
  // keeps the current switch. The result is then saved back.
  if (const auto value = settings_.ReadText("LoggingEnabled")) eventLog_.enabled = *value == "TRUE" || *value == "1";
  eventLog_.SaveLoggingEnabled();
}

void CMainDlg::LogEvent(EventType type, const std::string& description, const std::string& details) {
  if (!eventLog_.enabled) {
    DebugOutput("EventLog: Logging is disabled, event not logged\n");
    return;
  }
  eventLog_.LogEvent(type, description, details);
}

void CMainDlg::ReportStoreHealth(const RegistryStore::Health& health) {
  if (health.state == RegistryStore::Health::State::Fine) return;
  // An unreadable store is left untouched, while a broken one names the copy it was moved to.
  const std::string text =
      health.state == RegistryStore::Health::State::Unreadable
          ? "Settings could not be read: " + health.reason + " \u2014 they are kept unchanged"
          : "Settings could not be read: " + health.reason + " \u2014 they are kept as " + health.keptCopy +
                " and new settings were started";
  // Logged whatever the logging switch says: the switch is among the
  // settings that could not be read.
  eventLog_.Append(EventType::Error, text, services_.store.filePath());
  // Once the window is up: a message box from the constructor would come
  // before the window it belongs to.
  QTimer::singleShot(0, this, [this, text] { services_.prompts.Tell(kProductName, text, UserPrompts::Icon::Warning); });
}

// Also answers false while the constructor runs, before controller_ exists.
bool CMainDlg::IsRecording() const { return controller_ && controller_->IsRecording(); }

void CMainDlg::ShowAdvancedControls(bool shown) {
  static const int kAdvanced[] = {IDC_INCLUDE_CAMERA, IDC_CIRCLE, IDC_SQUARE, IDC_CAMERA_SIZE, IDC_CAMERA_LABEL,
                                  IDC_CAMERA, IDC_PLACEMENT_LABEL, IDC_PLACEMENT, IDC_SIZE_LABEL, IDC_PX_LABEL,
                                  IDC_STREAMING, IDC_SERVERS, IDC_CAMERA_PROPERTIES, IDC_MUSIC, IDC_MUSIC_FILE,
                                  IDC_MUSIC_BUTTON, IDC_VOLUME_LABEL, IDC_VOLUME, IDC_VOLUME_TEXT, IDC_PLAYBACK,
                                  IDC_SOUND_PANEL, IDC_ADVANCED_GROUP};
  for (int id : kAdvanced) Control(id)->setVisible(shown);
  // The banner takes the place of the advanced controls when they are hidden.
  Control(IDC_BANNER)->setVisible(!shown);
}

void CMainDlg::ShowMicrophoneControls(bool shown) {
  for (int id : {IDC_MIC_LABEL, IDC_MICROPHONE, IDC_MIC_PROPERTIES}) Control(id)->setVisible(shown);
}

void CMainDlg::UpdateDateControls() {
  const bool shown = ControlAs<QCheckBox>(IDC_DATE_FOLDERS)->isChecked();
  for (int id : {IDC_DATE_LABEL, IDC_DATE_FORMAT, IDC_DATE_EXAMPLE}) Control(id)->setVisible(shown);
  // The example is refreshed only while it is shown.
  if (shown) UpdateDateExample();
}

void CMainDlg::UpdateDateExample() {
  const QComboBox* formats = ControlAs<QComboBox>(IDC_DATE_FORMAT);
  // Falls back to the first format when nothing is selected.
  const std::string format = formats->currentIndex() >= 0 ? formats->currentText().toStdString() : kDateFormats[0];
  ControlAs<QLabel>(IDC_DATE_EXAMPLE)->setText(Q(DateExample(format)));
}

void CMainDlg::ShowHotkeysState() {
  const bool none = hotkeys_->registered().empty();
  // The tray shows key hints only when at least one hotkey is registered.
  tray_->ShowKeyHints(!none);
  // A Wayland desktop gives no program its keys unless its portal binds
  // them: until then the person binds a command instead.
  if (none && InWaylandSession()) {
    SetPaneText(1, kBindAKey);
    DebugOutput(kBindAKey + std::string("\n"));
  } else if (PaneText(1) == kBindAKey) {
    SetPaneText(1, "");
  }
}

void CMainDlg::HideToTray() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    hide();
    return;
  }
  // Started hidden at login, the program may come up before the panel that
  // holds its icon: it stays out of sight a moment for the tray to appear.
  if (!isVisible() && trayWaits_ < kTrayWaits) {
    // Only the first deferred call starts the wait chain; later calls during the wait just count.
    if (trayWaits_++ == 0) WaitForTray();
    return;
  }
  // Without a tray to come back from (GNOME without extensions), the window
  // is the control: minimised, never hidden into nowhere.
  showMinimized();
}

void CMainDlg::WaitForTray() {
  // Stops once the window is shown. Otherwise it retries every kTrayWaitStepMs until a tray
  // appears or kTrayWaits is reached. Setting trayWaits_ to the limit makes HideToTray either hide
  // or minimise instead of waiting again.
  QTimer::singleShot(kTrayWaitStepMs, this, [this] {
    if (isVisible()) return;
    if (QSystemTrayIcon::isSystemTrayAvailable() || ++trayWaits_ >= kTrayWaits) {
      trayWaits_ = kTrayWaits;
      HideToTray();
    } else {
      WaitForTray();
    }
  });
}

void CMainDlg::closeEvent(QCloseEvent* event) {
  // Set only by CloseForGood; the accepted close then emits closedForGood.
  if (closingForGood_) {
    event->accept();
    emit closedForGood();
    return;
  }
  // The close box only hides the window: the program stays in the tray.
  event->ignore();
  HideToTray();
  LogEvent(ApplicationExited, "Application exited", "");
}

void CMainDlg::CloseForGood() {
  // Set before close() so that closeEvent accepts instead of hiding.
  closingForGood_ = true;
  close();
}
