// The Default Settings dialog, answered through the prompts, and its rules;
// the start-with-the-session entry in the store.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "FakePrompts.h"
#include "Fixtures.h"
#include "core/CloudDrive.h"
#include "core/Settings.h"
#include "features/DefaultSettingsDialog.h"
#include "features/DefaultSettingsRules.h"
#include "platform/RegistryStore.h"

using namespace orvex;
using namespace testsupport;

namespace {

// Tests of the Default Settings dialog build a CDefaultSettingsDlg over three fixture members: a
// RegistryStore in a temporary HOME, a FakePrompts that scripts answers and records every message,
// and a RecordingHost that records the calls the dialog makes to its window. Each fixture test
// opens a fresh dialog and changes its controls. It then calls OnOK, reject or a button handler,
// and reads back the stored values and the host's counters. The plain tests check the pure rules:
// quality names against CRF values, frame-rate limits, drive indexes, paths relative to a cloud
// root, and the quoting of desktop Exec values.
struct RecordingHost : DefaultSettingsHost {
  // Keeps the last value, so a test can check that OK passed the separate audio/video box on to
  // the window.
  void SetSeparateFilesFlag(bool separate) override { separateFlag = separate; }
  void ReloadLoggingSwitch() override { ++reloads; }
  // Stores the numeric type and the description as one string and drops the details, so tests can
  // search the text with find.
  void LogEvent(EventType type, const std::string& description, const std::string&) override {
    events.push_back(std::to_string(type) + " " + description);
  }
  // Overwritten on every call, so each pass of the frame-rate loop compares against that pass's
  // OK.
  void ApplyEncoderDefaults(int fpsValue, int crfValue) override {
    fps = fpsValue;
    crf = crfValue;
  }
  void OpenEventLogViewer() override { ++viewerOpened; }
  bool separateFlag = false;
  // gtest builds a new fixture for each test, so these counters start at zero in every test.
  int reloads = 0, fps = 0, crf = 0, viewerOpened = 0;
  std::vector<std::string> events;
};

class DefaultSettingsTest : public ::testing::Test {
 protected:
  // HOME points at the temporary folder, so lookups under the home folder, such as the OneDrive
  // root, see only this test's tree.
  void SetUp() override { ::setenv("HOME", dir_.path().c_str(), 1); }
  std::unique_ptr<CDefaultSettingsDlg> Open(const std::string& program = "/opt/orvex/OrvexLite") {
    // A later Open sees what an earlier OK stored, because every dialog shares the fixture's
    // store.
    return std::make_unique<CDefaultSettingsDlg>(store_, prompts_, host_, program);
  }
  void Store(const std::string& name, const std::string& value) { store_.WriteValue(kRootKey, name, value); }
  // Returns an empty optional when the value is absent, so EXPECT_EQ against a string fails
  // instead of matching an empty string.
  std::optional<std::string> Stored(const std::string& name) { return store_.ReadValue(kRootKey, name); }

  TempDir dir_;
  // Declared after dir_, so the temporary folder exists before these paths are built from it.
  RegistryStore store_{dir_ / "OrvexLite/registry.txt", dir_ / "autostart"};
  FakePrompts prompts_;
  RecordingHost host_;
};

// CRF 10 reads as Very Large and 11 as Large, 18 as Medium and 26 as Very Small. An unknown
// quality name falls back to CRF 20. Frame rates are held to 1..120, even for empty or overflowing
// text. Drive names match regardless of case, and an unknown name gives index 0.
TEST(DefaultSettingsRules, QualityAndFrameRate) {
  EXPECT_EQ(kQualityNames[QualityIndexForCrf(18)], std::string("Medium"));
  EXPECT_EQ(kQualityNames[QualityIndexForCrf(10)], std::string("Very Large"));
  EXPECT_EQ(kQualityNames[QualityIndexForCrf(11)], std::string("Large"));
  EXPECT_EQ(kQualityNames[QualityIndexForCrf(26)], std::string("Very Small"));
  EXPECT_EQ(CrfForQuality("Small"), 25);
  EXPECT_EQ(CrfForQuality("nothing"), 20);
  EXPECT_EQ(LimitFps("0"), 1);
  EXPECT_EQ(LimitFps(""), 1);
  EXPECT_EQ(LimitFps("500"), 120);
  EXPECT_EQ(LimitFps("99999999999999999999999999"), 120);
  EXPECT_EQ(LimitFps("30"), 30);
  EXPECT_EQ(CloudDriveIndex("onedrive"), 1);
  EXPECT_EQ(CloudDriveIndex("Oth"), 2);
  EXPECT_EQ(CloudDriveIndex("Dropbox"), 0);
}

// Only paths strictly below the root give a result. A case difference in the root is accepted and
// trailing slashes are dropped. A sibling that shares the prefix, and the root itself, both give
// an empty string.
TEST(CloudRelativePath, InsideTheRootOnly) {
  EXPECT_EQ(CloudRelativePath("/home/u/ONEDRIVE/A/B", "/home/u/OneDrive"), "A/B");
  EXPECT_EQ(CloudRelativePath("/home/u/OneDrive/A/", "/home/u/OneDrive/"), "A");
  EXPECT_EQ(CloudRelativePath("/home/u/OneDrive2/A", "/home/u/OneDrive"), "");
  EXPECT_EQ(CloudRelativePath("/home/u/OneDrive", "/home/u/OneDrive"), "");
  EXPECT_EQ(CloudRelativePath("/elsewhere/A", "/home/u/OneDrive"), "");
}

TEST_F(DefaultSettingsTest, FrameRateAndQualityAreLimitedAndSaved) {
  for (const auto& [typed, saved] : std::vector<std::pair<std::string, std::string>>{
           {"0", "1"}, {"500", "120"}, {"99999999999", "120"}}) {
    auto dialog = Open();
    // OK clamps the typed text: 0 saves 1, while 500 and an eleven-digit number both save 120. The
    // window receives the same number.
    dialog->fpsEdit()->setText(QString::fromStdString(typed));
    dialog->OnOK();
    EXPECT_EQ(Stored("DefaultFPS"), saved) << typed;
    EXPECT_EQ(host_.fps, std::stoi(saved));
  }
  // A stored 18 shows as Medium, but OK writes 20, so opening and confirming changes the value.
  Store("DefaultCRF", "18");
  auto medium = Open();
  EXPECT_EQ(medium->qualityList()->currentText(), "Medium");
  medium->OnOK();
  EXPECT_EQ(Stored("DefaultCRF"), "20");
  EXPECT_EQ(host_.crf, 20);
  // A CRF of 7, below the Very Large value of 10, still shows as Very Small.
  Store("DefaultCRF", "7");
  EXPECT_EQ(Open()->qualityList()->currentText(), "Very Small");
}

TEST_F(DefaultSettingsTest, OkWritesTheBoxesAndTellsTheWindow) {
  auto dialog = Open();
  dialog->box("ShowRecordingControlsOnDesktop")->setChecked(true);
  dialog->box("UseSeparateAudioVideoRecording")->setChecked(true);
  dialog->box("MinimizeToTray")->setChecked(true);
  dialog->box("DesktopAudioTrack")->setChecked(true);
  // Ticked boxes are stored as TRUE, and an unticked box is written as FALSE rather than left
  // absent.
  dialog->OnOK();
  EXPECT_EQ(Stored("DesktopAudioTrack"), "TRUE");
  EXPECT_EQ(Stored("ShowRecordingControlsOnDesktop"), "TRUE");
  EXPECT_EQ(Stored("UseSeparateAudioVideoRecording"), "TRUE");
  EXPECT_EQ(Stored("MinimizeToTray"), "TRUE");
  EXPECT_EQ(Stored("PauseRecordingWhenActivated"), "FALSE");
  EXPECT_TRUE(host_.separateFlag);
  EXPECT_EQ(host_.reloads, 1);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  // Reset clears everything but writes nothing before OK.
  auto reset = Open();
  // Reset shows 10 fps, Very Small and cleared boxes, while the store still holds the earlier
  // TRUE.
  reset->OnResetToDefaults();
  EXPECT_EQ(reset->fpsEdit()->text(), "10");
  EXPECT_EQ(reset->qualityList()->currentText(), "Very Small");
  EXPECT_FALSE(reset->box("ShowRecordingControlsOnDesktop")->isChecked());
  EXPECT_EQ(Stored("ShowRecordingControlsOnDesktop"), "TRUE");
}

TEST_F(DefaultSettingsTest, LoggingActsAtOnceAndCancelKeepsIt) {
  // A stored 1 ticks the logging box, just as TRUE does.
  Store("LoggingEnabled", "1");
  auto dialog = Open();
  ASSERT_TRUE(dialog->box("LoggingEnabled")->isChecked());
  // The logging box writes and reloads at once, so the later cancel keeps FALSE; turning logging
  // off records no event.
  dialog->box("LoggingEnabled")->click();
  dialog->reject();
  EXPECT_EQ(Stored("LoggingEnabled"), "FALSE");
  EXPECT_EQ(host_.reloads, 1);
  EXPECT_TRUE(host_.events.empty());
  auto again = Open();
  again->box("LoggingEnabled")->click();
  EXPECT_EQ(Stored("LoggingEnabled"), "TRUE");
  ASSERT_EQ(host_.events.size(), 1u);
  EXPECT_NE(host_.events[0].find("Event logging enabled"), std::string::npos);
  // Each click of View Logs calls the host's OpenEventLogViewer.
  again->viewLogsButton()->click();
  EXPECT_EQ(host_.viewerOpened, 1);
}

TEST_F(DefaultSettingsTest, CloudControlsFollowTheBoxAndOkKeepsTheStoredDriveWhenOff) {
  Store("CloudDriveType", "OneDrive");
  Store("CloudFolderPath", "Team/Videos");
  auto dialog = Open();
  // With cloud saving off, the drive list is hidden but still filled from the stored drive and
  // folder.
  EXPECT_TRUE(dialog->driveList()->isHidden());
  EXPECT_EQ(dialog->driveList()->currentText(), "OneDrive");
  EXPECT_EQ(dialog->folderEdit()->text(), "Team/Videos");
  dialog->driveList()->setCurrentIndex(0);
  // Changing the drive while cloud saving is off leaves the stored drive and folder unchanged on
  // OK.
  dialog->OnOK();
  EXPECT_EQ(Stored("CloudDriveType"), "OneDrive");
  EXPECT_EQ(Stored("CloudFolderPath"), "Team/Videos");
  EXPECT_EQ(Stored("AutoSaveToCloud"), "FALSE");

  auto on = Open();
  on->box("AutoSaveToCloud")->click();
  EXPECT_FALSE(on->driveList()->isHidden());
  // A drive change starts the folder anew for that drive.
  on->driveList()->setCurrentIndex(2);
  EXPECT_EQ(on->folderEdit()->text(), "");
  // OK with an empty folder shows the message, leaves the dialog open and stores nothing.
  on->OnOK();
  EXPECT_EQ(prompts_.LastText(), "Selected path does not exist. Please select a valid folder.");
  EXPECT_NE(on->result(), QDialog::Accepted);
  EXPECT_EQ(Stored("CloudDriveType"), "OneDrive");
  // Index 0, Google Drive, fills in Orvex/Recordings, and OK then stores it with the drive's name.
  on->driveList()->setCurrentIndex(0);
  EXPECT_EQ(on->folderEdit()->text(), "Orvex/Recordings");
  on->OnOK();
  EXPECT_EQ(Stored("CloudDriveType"), "Google Drive");
  EXPECT_EQ(Stored("CloudFolderPath"), "Orvex/Recordings");
}

TEST_F(DefaultSettingsTest, TheFolderButtonKeepsFoldersInsideTheDrive) {
  const std::filesystem::path home = dir_.path();
  std::filesystem::create_directories(home / "OneDrive/A/B");
  std::filesystem::create_directories(home / "OneDrive2/A");
  Store("AutoSaveToCloud", "TRUE");
  Store("CloudDriveType", "OneDrive");
  auto dialog = Open();
  // The answer spells the root in upper case, and the match still gives the part below the root.
  prompts_.pickAnswers = {(home / "ONEDRIVE/A/B").string()};
  dialog->OnChooseCloudFolder();
  EXPECT_EQ(dialog->folderEdit()->text(), "A/B");
  EXPECT_EQ(prompts_.picks.back(), "folder:Select a folder within your cloud drive:");
  prompts_.pickAnswers = {(home / "OneDrive2/A").string()};
  // A folder in the sibling OneDrive2 is refused, and the earlier folder stays.
  dialog->OnChooseCloudFolder();
  EXPECT_EQ(prompts_.LastText(), "Selected folder is not within the cloud drive root.");
  EXPECT_EQ(dialog->folderEdit()->text(), "A/B");

  // No root: Yes, then the root and a folder inside it.
  std::filesystem::create_directories(home / "elsewhere/Drive/Sub");
  dialog->driveList()->setCurrentIndex(0);  // Google Drive, not in the home folder
  // Scripted answers: Yes to the browse question, then the root pick and the folder pick, in that
  // order.
  prompts_.answers = {true};
  prompts_.pickAnswers = {(home / "elsewhere/Drive").string(), (home / "elsewhere/Drive/Sub").string()};
  dialog->OnChooseCloudFolder();
  EXPECT_EQ(prompts_.shown.back().text,
            "Could not find Google Drive folder. Would you like to browse and select the Google Drive root folder?");
  EXPECT_EQ(Stored("CloudDriveRootPath_Google Drive"), (home / "elsewhere/Drive").string());
  EXPECT_EQ(dialog->folderEdit()->text(), "Sub");
}

TEST_F(DefaultSettingsTest, TheStartWithTheSessionEntryFollowsItsBox) {
  Store("AutomaticStart", "TRUE");
  // A path with a space, so the desktop entry has to quote it.
  const std::string program = dir_ / "my apps/OrvexLite";
  auto dialog = Open(program);
  // Opening alone brings the missing entry back.
  const std::string entry = ReadFile(dir_ / "autostart/OrvexLite.desktop");
  EXPECT_NE(entry.find("Exec=\"" + program + "\"\n"), std::string::npos) << entry;
  EXPECT_EQ(store_.ReadValue(kRunKey, "OrvexLite"), program);
  EXPECT_EQ(dialog->box("AutomaticStart")->text(), "Start Orvex Automatically when I log in");
  // Unticking deletes the desktop entry file.
  dialog->box("AutomaticStart")->click();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "autostart/OrvexLite.desktop"));

  // A folder that cannot be made: the message, and the box cleared again.
  std::filesystem::remove_all(dir_ / "autostart");
  // A plain file where the autostart folder goes makes creating that folder fail.
  std::ofstream(dir_ / "autostart") << "a file in the folder's place";
  dialog->box("AutomaticStart")->click();
  EXPECT_FALSE(dialog->box("AutomaticStart")->isChecked());
  EXPECT_EQ(prompts_.LastText(), "Failed to add Orvex to the programs started when you log in. Please try again.");
  EXPECT_EQ(prompts_.shown.back().title, "Error");
}

TEST(DesktopExecValue, QuotesWhatTheRulesReserveAndReadsItBack) {
  // Plain paths stay bare and a space brings double quotes. Inside the quotes, $ gets two
  // backslashes and % is doubled. ProgramPathOfExecValue undoes each form.
  EXPECT_EQ(DesktopExecValue("/usr/bin/OrvexLite"), "/usr/bin/OrvexLite");
  EXPECT_EQ(DesktopExecValue("/opt/my apps/OrvexLite"), "\"/opt/my apps/OrvexLite\"");
  EXPECT_EQ(DesktopExecValue("/opt/a$b/100%"), "\"/opt/a\\\\$b/100%%\"");
  for (const std::string path : {"/usr/bin/OrvexLite", "/opt/my apps/OrvexLite", "/opt/a$b/100%", "/x/\"q\"/y\\z"})
    EXPECT_EQ(ProgramPathOfExecValue(DesktopExecValue(path)), path);
}

}  // namespace
