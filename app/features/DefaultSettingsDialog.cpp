/*
 * Builds the Default Settings dialog, loads its values from the store, and writes them back on OK.
 * Each check box is tied by index to a stored value name in kBoxes, and the Box enum must keep the
 * same order. The autostart box, the logging box and the cloud folder browser act at once (the
 * browser may store a drive's root path); everything else is written by OnOK. The cloud controls
 * show only while auto-save is ticked, and picking another drive resets the folder.
 */
#include "features/DefaultSettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <filesystem>
#include <iterator>

#include "core/CloudDrive.h"
#include "core/Product.h"
#include "core/Settings.h"
#include "features/DefaultSettingsRules.h"
#include "platform/RegistryStore.h"
#include "platform/UserPrompts.h"

using namespace orvex;
using Icon = UserPrompts::Icon;

namespace {

// The boxes, in the dialog's order, with their values.
struct BoxRow {
  // Name of the stored value that the box reads and writes.
  const char* value;
  const char* caption;
};
// This order sets the dialog's order and the indices that Box names.
constexpr BoxRow kBoxes[] = {
    {"MinimizeToTray", "Minimize the app to system tray when recording starts"},
    {"AutomaticStart", "Start Orvex Automatically when I log in"},
    {"PauseRecordingWhenActivated", "Pause Recording When Main Screen Gets Activated"},
    {"LoggingEnabled", "Log All Orvex Events"},
    {"ShowRecordingControlsOnDesktop", "Show Recording Controls on Desktop"},
    {"UseSeparateAudioVideoRecording", "Create Separate Audio and Video Files of Recording"},
    {"DesktopAudioTrack", "Keep Desktop Sound on an Audio Track of Its Own"},
    {"DrawOverlaysIntoVideo", "Draw the camera and brand into the video"},
    {"AutoSaveToCloud", "Auto-save recordings to your cloud drive when finished"},
};
// Indices into kBoxes; a new box needs an entry in both, at the same position.
enum Box { kMinimize, kAutostart, kPause, kLogging, kToolbar, kSeparate, kDesktopTrack, kDrawOverlays, kAutoSave };
constexpr int kBoxCount = std::size(kBoxes);

// Fallbacks given to ReadNumber, and the values Reset To Defaults restores.
constexpr int kDefaultFps = 10, kDefaultCrf = 30;
constexpr char kPathMissing[] = "Selected path does not exist. Please select a valid folder.";

bool IsFolder(const std::string& path) {
  // Errors are ignored, so an unreadable path counts as no folder; an empty path is refused before
  // the filesystem is asked.
  std::error_code ignored;
  return !path.empty() && std::filesystem::is_directory(path, ignored);
}

}  // namespace

CDefaultSettingsDlg::CDefaultSettingsDlg(RegistryStore& store, UserPrompts& prompts, DefaultSettingsHost& host,
                                         std::string programPath, QWidget* parent)
    : QDialog(parent), store_(store), prompts_(prompts), host_(host), programPath_(std::move(programPath)) {
  setWindowTitle("Default Settings");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  fps_ = new QLineEdit(this);
  // The validator lets only digits in; LimitFps turns the text into a frame rate at OK.
  fps_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), fps_));  // digits only
  fps_->setMaximumWidth(80);
  form->addRow("FPS:", fps_);
  quality_ = new QComboBox(this);
  form->addRow("Video Quality:", quality_);
  layout->addLayout(form);
  for (int i = 0; i < kBoxCount; ++i) {
    boxes_[i] = new QCheckBox(kBoxes[i].caption, this);
    layout->addWidget(boxes_[i]);
  }
  auto* cloud = new QFormLayout;
  // Indented 24 pixels so the cloud rows sit under the auto-save box.
  cloud->setContentsMargins(24, 0, 0, 0);
  driveLabel_ = new QLabel("Cloud Drive:", this);
  drive_ = new QComboBox(this);
  cloud->addRow(driveLabel_, drive_);
  folderLabel_ = new QLabel("Folder:", this);
  auto* folderRow = new QHBoxLayout;
  folder_ = new QLineEdit(this);
  // Read-only: the folder changes only through the browse button or a change of drive.
  folder_->setReadOnly(true);
  folder_->setMinimumWidth(260);
  browse_ = new QPushButton("...", this);
  browse_->setFixedWidth(32);
  folderRow->addWidget(folder_);
  folderRow->addWidget(browse_);
  cloud->addRow(folderLabel_, folderRow);
  layout->addLayout(cloud);
  auto* buttons = new QHBoxLayout;
  viewLogs_ = new QPushButton("View Logs", this);
  reset_ = new QPushButton("Reset To Defaults", this);
  auto* ok = new QPushButton("OK", this);
  auto* cancel = new QPushButton("Cancel", this);
  ok->setDefault(true);
  buttons->addWidget(viewLogs_);
  buttons->addWidget(reset_);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  // Opening.
  const Settings settings(store_);
  // The list is filled before the stored CRF chooses an index in it.
  for (const char* name : kQualityNames) quality_->addItem(name);
  // FPS is read within 1 to 120 and CRF within 10 to 30.
  const int fps = settings.ReadNumber("DefaultFPS", 1, 120, kDefaultFps);
  const int crf = settings.ReadNumber("DefaultCRF", 10, 30, kDefaultCrf);
  fps_->setText(QString::number(fps));
  quality_->setCurrentIndex(QualityIndexForCrf(crf));
  for (int i = 0; i < kBoxCount; ++i) boxes_[i]->setChecked(settings.ReadFlag(kBoxes[i].value));
  const auto logging = settings.ReadText("LoggingEnabled");
  // Logging is read again as text and ticked only for "TRUE" or "1", overriding its flag reading
  // above.
  boxes_[kLogging]->setChecked(logging && (*logging == "TRUE" || *logging == "1"));
  for (const char* type : kCloudDriveTypes) drive_->addItem(type);
  const CloudSettings stored = LoadCloudSettings(settings);
  drive_->setCurrentIndex(CloudDriveIndex(stored.driveType));
  // Records which drive's folder is shown; OnDriveChanged resets the folder only when the index
  // differs from it.
  driveShown_ = drive_->currentIndex();
  // An empty stored folder shows kDefaultCloudFolder.
  folder_->setText(QString::fromStdString(stored.folderPath.empty() ? kDefaultCloudFolder : stored.folderPath));
  ShowCloudControls();
  SetAutostart(store_, boxes_[kAutostart]->isChecked(), programPath_);  // silent, as at OK

  // Connected after loading, so filling the controls triggers no handler.
  connect(boxes_[kAutostart], &QCheckBox::clicked, this, &CDefaultSettingsDlg::OnAutostartClicked);
  connect(boxes_[kLogging], &QCheckBox::clicked, this, &CDefaultSettingsDlg::OnLoggingClicked);
  connect(boxes_[kAutoSave], &QCheckBox::clicked, this, &CDefaultSettingsDlg::ShowCloudControls);
  connect(drive_, &QComboBox::currentIndexChanged, this, &CDefaultSettingsDlg::OnDriveChanged);
  connect(browse_, &QPushButton::clicked, this, &CDefaultSettingsDlg::OnChooseCloudFolder);
  connect(reset_, &QPushButton::clicked, this, &CDefaultSettingsDlg::OnResetToDefaults);
  connect(viewLogs_, &QPushButton::clicked, this, [this] { host_.OpenEventLogViewer(); });
  connect(ok, &QPushButton::clicked, this, &CDefaultSettingsDlg::OnOK);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QCheckBox* CDefaultSettingsDlg::box(const char* valueName) const {
  for (int i = 0; i < kBoxCount; ++i)
    if (std::string(kBoxes[i].value) == valueName) return boxes_[i];
  return nullptr;
}

void CDefaultSettingsDlg::ShowCloudControls() {
  const bool shown = boxes_[kAutoSave]->isChecked();
  // Hidden and disabled together, so no cloud control can be used while auto-save is off.
  for (QWidget* control : std::initializer_list<QWidget*>{driveLabel_, drive_, folderLabel_, folder_, browse_}) {
    control->setVisible(shown);
    control->setEnabled(shown);
  }
}

// A folder belongs to its drive: one kept across a drive change would be
// nested under the new drive's root, or tested as a path of its own.
void CDefaultSettingsDlg::OnDriveChanged() {
  // Choosing the drive that is already shown keeps the folder.
  if (drive_->currentIndex() == driveShown_) return;
  driveShown_ = drive_->currentIndex();
  // Other starts with an empty folder, where a whole path must be picked; named drives start at
  // kDefaultCloudFolder.
  folder_->setText(drive_->currentText() == kOtherCloudDrive ? "" : kDefaultCloudFolder);
}

void CDefaultSettingsDlg::OnAutostartClicked(bool ticked) {
  const bool present = AutostartPresent(store_);
  // Nothing to do when the store already matches the box.
  if (ticked == present) return;
  if (SetAutostart(store_, ticked, programPath_)) return;
  // On failure the box goes back to what the store holds, and then the error is shown.
  boxes_[kAutostart]->setChecked(AutostartPresent(store_));
  prompts_.Tell("Error",
                ticked ? "Failed to add Orvex to the programs started when you log in. Please try again."
                       : "Failed to remove Orvex from the programs started when you log in. Please try again.",
                Icon::Error);
}

void CDefaultSettingsDlg::OnLoggingClicked(bool ticked) {
  // Written and reloaded at once rather than at OK, so the change holds even if the dialog is
  // cancelled.
  Settings(store_).WriteFlag("LoggingEnabled", ticked);
  host_.ReloadLoggingSwitch();
  // The event is logged only when logging is switched on, after the switch has been reloaded.
  if (ticked) host_.LogEvent(SettingsChanged, "Event logging enabled", "");
}

void CDefaultSettingsDlg::OnChooseCloudFolder() {
  // Index -1 means that no drive is selected.
  if (drive_->currentIndex() < 0) {
    prompts_.Tell(kProgramName, "Please select a cloud drive first.", Icon::Warning);
    return;
  }
  const std::string type = drive_->currentText().toStdString();
  // Other takes any existing folder as a whole path; named drives take a path relative to the
  // drive's root.
  if (type == kOtherCloudDrive) {
    const auto chosen = prompts_.PickFolder("Select a folder for auto-save:", "");
    if (!chosen) return;
    if (!IsFolder(*chosen)) {
      prompts_.Tell(kProgramName, kPathMissing, Icon::Error);
      return;
    }
    folder_->setText(QString::fromStdString(*chosen));
    return;
  }
  Settings settings(store_);
  // An empty root means the drive's folder was not found.
  std::string root = GetCloudDrivePath(settings, type);
  if (root.empty()) {
    if (!prompts_.Ask(kProgramName,
                      "Could not find " + type + " folder. Would you like to browse and select the " + type +
                          " root folder?",
                      Icon::Question, false))
      return;
    const auto chosen = prompts_.PickFolder("Select the root folder for " + type + ":", QDir::homePath().toStdString());
    if (!chosen) return;
    if (!IsFolder(*chosen)) {
      prompts_.Tell(kProgramName, kPathMissing, Icon::Error);
      return;
    }
    // A root chosen by hand is stored under a name of its own for each drive type.
    settings.WriteText("CloudDriveRootPath_" + type, *chosen);
    root = *chosen;
  }
  const auto chosen = prompts_.PickFolder("Select a folder within your cloud drive:", root);
  if (!chosen) return;
  // Empty for a folder outside the root, which is refused.
  const std::string relative = CloudRelativePath(*chosen, root);
  if (relative.empty()) {
    prompts_.Tell(kProgramName, "Selected folder is not within the cloud drive root.", Icon::Warning);
    return;
  }
  folder_->setText(QString::fromStdString(relative));
}

void CDefaultSettingsDlg::OnResetToDefaults() {
  fps_->setText(QString::number(kDefaultFps));
  quality_->setCurrentIndex(QualityIndexForCrf(kDefaultCrf));
  // Every box is cleared, autostart and logging included, but the store and autostart change only
  // at OK; the drive and folder stay as they are.
  for (QCheckBox* box : boxes_) box->setChecked(false);
  ShowCloudControls();
}

void CDefaultSettingsDlg::OnOK() {
  const bool autoSave = boxes_[kAutoSave]->isChecked();
  // With no drive selected, the first drive type is assumed.
  const std::string type = drive_->currentIndex() >= 0 ? drive_->currentText().toStdString() : kCloudDriveTypes[0];
  std::string folder = folder_->text().toStdString();
  // An "Other" folder is a whole path of its own: it must be there.
  if (autoSave && type == kOtherCloudDrive && (!std::filesystem::path(folder).is_absolute() || !IsFolder(folder))) {
    prompts_.Tell(kProgramName, kPathMissing, Icon::Error);
    return;
  }
  // CrfForQuality maps the chosen quality name back to a CRF.
  const int fps = LimitFps(fps_->text().toStdString());
  const int crf = CrfForQuality(quality_->currentText().toStdString());
  Settings settings(store_);
  settings.WriteNumber("DefaultFPS", fps);
  settings.WriteNumber("DefaultCRF", crf);
  settings.WriteFlag("MinimizeToTray", boxes_[kMinimize]->isChecked());
  settings.WriteFlag("AutoSaveToCloud", autoSave);
  // Drive and folder are written only while auto-save is on, so turning it off keeps the last ones
  // stored.
  if (autoSave) {
    settings.WriteText("CloudDriveType", type);
    // An empty folder is stored as kDefaultCloudFolder.
    settings.WriteText("CloudFolderPath", folder.empty() ? kDefaultCloudFolder : folder);
  }
  // MinimizeToTray and AutoSaveToCloud were written above; these are the remaining boxes.
  for (Box box : {kAutostart, kLogging, kToolbar, kPause, kSeparate, kDesktopTrack, kDrawOverlays})
    settings.WriteFlag(kBoxes[box].value, boxes_[box]->isChecked());
  host_.SetSeparateFilesFlag(boxes_[kSeparate]->isChecked());
  // Applied again to match the box, with no message on failure, unlike OnAutostartClicked.
  SetAutostart(store_, boxes_[kAutostart]->isChecked(), programPath_);
  // The host gets the new defaults before accept closes the dialog.
  host_.ApplyEncoderDefaults(fps, crf);
  host_.ReloadLoggingSwitch();
  accept();
}
