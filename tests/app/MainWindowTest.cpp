// The main window as a user meets it, without a display: what its controls
// show, what it stores, what it logs and what it opens.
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
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "MainWindowFixture.h"
#include "core/MainDialog.h"
#include "core/StreamingSettingsDialog.h"
#include "core/RecordingStatus.h"
#include "core/Settings.h"
#include "core/SystemTray.h"
#include "platform/RegistryStore.h"

using namespace orvex;
using testsupport::FakePrompts;
using testsupport::TempDir;

namespace {

using namespace testsupport;

// Every pair is stored before the window opens, checked on its control, then checked again in the
// store after the start-up save; only SelectedMicrophone comes back changed.
TEST_F(MainWindowTest, PreparedStoreShowsEachValueAndStartUpWritesItBack) {
  const std::vector<std::pair<std::string, std::string>> values = {
      {"FolderPath", "/data/Recordings"},   {"DefaultOutfilename", "Lecture"},
      {"RecordAudio", "FALSE"},             {"CreateNewFileForEachRecord", "TRUE"},
      {"MinimizeToTray", "TRUE"},           {"RecordInDateFolders", "TRUE"},
      {"DateFormat", "dd-MMM-yyyy"},        {"SelectedMicrophone", "headset"},
      {"IncludeCamera", "TRUE"},            {"CameraAreaShape", "1"},
      {"CameraSize", "320"},                {"SelectedCamera", "USB Camera"},
      {"CameraPlacement", "Bottom Center"}, {"ShowAdvancedOptions", "TRUE"},
      {"EnableVideoStreaming", "TRUE"},     {"EnableBkgMusic", "TRUE"},
      {"PlayBkgMusicToDefaultDevice", "TRUE"}, {"MusicVolume", "65"},
      {"MusicFilePath", "/music/theme.mp3"},   {"UseSeparateAudioVideoRecording", "FALSE"},
  };
  for (const auto& [name, value] : values) Store(name, value);
  auto window = Make();
  CMainDlg& w = *window;

  EXPECT_EQ(w.windowTitle(), "Orvex");
  EXPECT_EQ(Get<QLineEdit>(w, IDC_FOLDER_EDIT)->text(), "/data/Recordings");
  EXPECT_EQ(Get<QLineEdit>(w, IDC_FILE_NAME)->text(), "Lecture");
  EXPECT_FALSE(Get<QCheckBox>(w, IDC_RECORD_AUDIO)->isChecked());
  EXPECT_TRUE(Get<QCheckBox>(w, IDC_NEW_FILE)->isChecked());
  EXPECT_TRUE(Get<QCheckBox>(w, IDC_DATE_FOLDERS)->isChecked());
  EXPECT_EQ(Get<QComboBox>(w, IDC_DATE_FORMAT)->currentText(), "dd-MMM-yyyy");
  // The example follows the dd-MMM-yyyy pattern: day, short month name, year.
  EXPECT_EQ(Get<QLabel>(w, IDC_DATE_EXAMPLE)->text(), "Example: 12-May-2025");
  // Stored "headset" matches the list's "Headset" ignoring case.
  EXPECT_EQ(Get<QComboBox>(w, IDC_MICROPHONE)->currentText(), "Headset");  // other letter case
  // "USB Camera HD" comes first in the fixture's list and begins with "USB Camera", yet the exact
  // match is chosen.
  EXPECT_EQ(Get<QComboBox>(w, IDC_CAMERA)->currentText(), "USB Camera");   // equal beats the prefix
  EXPECT_TRUE(Get<QCheckBox>(w, IDC_INCLUDE_CAMERA)->isChecked());
  // CameraAreaShape "1" ticks the square button.
  EXPECT_TRUE(Get<QRadioButton>(w, IDC_SQUARE)->isChecked());
  EXPECT_EQ(Get<QLineEdit>(w, IDC_CAMERA_SIZE)->text(), "320");
  EXPECT_EQ(Get<QComboBox>(w, IDC_PLACEMENT)->currentText(), "Bottom Center");
  EXPECT_TRUE(Get<QCheckBox>(w, IDC_ADVANCED)->isChecked());
  EXPECT_TRUE(Get<QCheckBox>(w, IDC_STREAMING)->isChecked());
  EXPECT_TRUE(Get<QCheckBox>(w, IDC_MUSIC)->isChecked());
  EXPECT_TRUE(Get<QCheckBox>(w, IDC_PLAYBACK)->isChecked());
  EXPECT_EQ(Get<QSlider>(w, IDC_VOLUME)->value(), 65);
  // The volume text is the slider value followed by "%".
  EXPECT_EQ(Get<QLineEdit>(w, IDC_VOLUME_TEXT)->text(), "65%");
  EXPECT_EQ(Get<QLineEdit>(w, IDC_MUSIC_FILE)->text(), "/music/theme.mp3");
  // Hide rules: no audio hides the microphone, the date controls and advanced group show.
  for (int id : {IDC_MIC_LABEL, IDC_MICROPHONE, IDC_MIC_PROPERTIES}) EXPECT_FALSE(Shown(w, id)) << id;
  for (int id : {IDC_DATE_LABEL, IDC_DATE_FORMAT, IDC_DATE_EXAMPLE, IDC_ADVANCED_GROUP, IDC_MUSIC, IDC_SERVERS})
    EXPECT_TRUE(Shown(w, id)) << id;
  EXPECT_FALSE(Shown(w, IDC_BANNER));
  // Status bar at start.
  EXPECT_EQ(w.PaneText(0), "Ready");
  EXPECT_EQ(w.PaneText(1), "");
  // Dashes stand until enough samples exist; see StatusPaneShowsFedSystemFigures.
  EXPECT_EQ(w.PaneText(2), "CPU: App --% | Total --% | RAM: --%");
  EXPECT_EQ(w.PaneText(3), "Streaming: Disabled");

  // The start-up save wrote back what was loaded; the device names are the list's spelling.
  for (const auto& [name, value] : values) {
    // Written back in the list's spelling, not as stored.
    if (name == "SelectedMicrophone") EXPECT_EQ(Stored(name), "Headset");
    else EXPECT_EQ(Stored(name), value) << name;
  }
}

TEST_F(MainWindowTest, StartUpEmptiesTheMusicFileWhileAdvancedOptionsAreHidden) {
  Store("FolderPath", "/data");
  Store("EnableBkgMusic", "TRUE");
  Store("MusicFilePath", "/music/theme.mp3");
  Store("ShowAdvancedOptions", "FALSE");
  Store("RecordAudio", "TRUE");
  Store("RecordInDateFolders", "FALSE");
  auto window = Make();
  // With advanced options hidden, start-up empties the music file but keeps the music switch as it
  // was.
  EXPECT_EQ(Stored("MusicFilePath"), "");
  EXPECT_EQ(Stored("EnableBkgMusic"), "TRUE");
  // The banner shows whenever the advanced group is hidden.
  EXPECT_TRUE(Shown(*window, IDC_BANNER));
  EXPECT_FALSE(Shown(*window, IDC_ADVANCED_GROUP));
  EXPECT_FALSE(Shown(*window, IDC_MUSIC));
  EXPECT_TRUE(Shown(*window, IDC_MICROPHONE));
  EXPECT_FALSE(Shown(*window, IDC_DATE_FORMAT));
}

TEST_F(MainWindowTest, EmptyStoreStartsWithTheDocumentsFolderAndWritesBothGroups) {
  auto window = Make();
  // With nothing stored the folder defaults to Documents/OrvexLite under HOME, which SetUp pointed
  // at dir_, and start-up creates it.
  const std::string folder = dir_ / "Documents/OrvexLite";
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(window->ControlAs<QLineEdit>(IDC_FOLDER_EDIT)->text().toStdString(), folder);
  EXPECT_EQ(window->ControlAs<QLineEdit>(IDC_FILE_NAME)->text(), "UntitledRec");
  EXPECT_EQ(window->ControlAs<QComboBox>(IDC_MICROPHONE)->currentText(), "Studio Microphone");
  EXPECT_EQ(Stored("FolderPath"), folder);
  EXPECT_EQ(Stored("DefaultOutfilename"), "UntitledRec");
  EXPECT_EQ(Stored("SelectedMicrophone"), "Studio Microphone");
  EXPECT_EQ(Stored("SelectedCamera"), "USB Camera HD");
  EXPECT_EQ(Stored("CameraPlacement"), "Top Left");
  EXPECT_EQ(Stored("CameraSize"), "200");
  EXPECT_EQ(Stored("DateFormat"), "MM-dd-yyyy");
  EXPECT_EQ(Stored("ShowAdvancedOptions"), "FALSE");
  EXPECT_EQ(Stored("MusicVolume"), "30");
  EXPECT_EQ(Stored("EnableBkgMusic"), "FALSE");
  EXPECT_EQ(Stored("MusicFilePath"), "");
  // No ApplicationStarted: not even an attempt to log one.
  EXPECT_EQ(Debug().find("EventLog: Logging is disabled"), std::string::npos);
  // Each device list is logged as a count line followed by one line per name, in the engine's
  // order.
  EXPECT_NE(Debug().find("Found 2 microphones\nMicrophone: Studio Microphone\nMicrophone: Headset\n"),
            std::string::npos);
  EXPECT_NE(Debug().find("Found 2 cameras\nCamera: USB Camera HD\nCamera: USB Camera\n"), std::string::npos);
  EXPECT_EQ(engine_.freed(), 4);
}

TEST_F(MainWindowTest, ApplicationStartedIsLoggedWhenSettingsExist) {
  Store("FolderPath", "/data");
  Store("LoggingEnabled", "1");
  auto window = Make();
  const auto events = window->eventLog().ReadAllEvents();
  // Exactly one event: the start, with nothing logged before it.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, ApplicationStarted);
  EXPECT_EQ(events[0].description, "Application started");
  EXPECT_EQ(Stored("LoggingEnabled"), "TRUE");  // the switch is written back
}

TEST_F(MainWindowTest, MusicCheckBoxClearsPlaybackAndPlaybackStoresOnlyTheMusicGroup) {
  Store("FolderPath", "/data");
  Store("ShowAdvancedOptions", "TRUE");
  Store("EnableBkgMusic", "TRUE");
  Store("MusicFilePath", "/music/a.mp3");
  auto window = Make();
  CMainDlg& w = *window;
  auto* playback = Get<QCheckBox>(w, IDC_PLAYBACK);
  // A click on the playback box stores its new state at once.
  Click(playback);
  EXPECT_EQ(Stored("PlayBkgMusicToDefaultDevice"), "TRUE");

  // The playback box stores the music group alone: a changed file name stays unsaved.
  Get<QLineEdit>(w, IDC_FILE_NAME)->setText("Unsaved");
  Click(playback);
  EXPECT_EQ(Stored("PlayBkgMusicToDefaultDevice"), "FALSE");
  // The file name edit changed to "Unsaved", yet the store keeps its empty value, so the playback
  // box saved only the music group.
  EXPECT_EQ(Stored("DefaultOutfilename"), "");
  Click(playback);

  // Unticking music clears and disables playback, disables the sound and volume controls, empties
  // the file, and stores all three values.
  Click(Get<QCheckBox>(w, IDC_MUSIC));
  EXPECT_FALSE(playback->isChecked());
  EXPECT_FALSE(playback->isEnabled());
  EXPECT_FALSE(w.Control(IDC_SOUND_PANEL)->isEnabled());
  EXPECT_FALSE(w.Control(IDC_VOLUME)->isEnabled());
  EXPECT_EQ(Get<QLineEdit>(w, IDC_MUSIC_FILE)->text(), "");
  EXPECT_EQ(Stored("EnableBkgMusic"), "FALSE");
  EXPECT_EQ(Stored("PlayBkgMusicToDefaultDevice"), "FALSE");
  EXPECT_EQ(Stored("MusicFilePath"), "");

  // Ticking it again enables the music controls, and a picked file is stored.
  Click(Get<QCheckBox>(w, IDC_MUSIC));
  EXPECT_TRUE(playback->isEnabled());
  EXPECT_TRUE(w.Control(IDC_MUSIC_BUTTON)->isEnabled());
  prompts_.pickAnswers.push_back("/music/b.mp3");
  Click(Get<QPushButton>(w, IDC_MUSIC_BUTTON));
  ASSERT_EQ(prompts_.picks.size(), 1u);
  // The filter is '|'-separated name and pattern pairs, with the default extension mp3 after the
  // final separators.
  EXPECT_NE(prompts_.picks[0].find("Audio Files (*.mp3;*.wav;*.wma;*.m4a;*.aac)|"), std::string::npos);
  EXPECT_NE(prompts_.picks[0].find("|All Files (*.*)|*.*|||mp3"), std::string::npos);
  EXPECT_EQ(Get<QLineEdit>(w, IDC_MUSIC_FILE)->text(), "/music/b.mp3");
  EXPECT_EQ(Stored("MusicFilePath"), "/music/b.mp3");

  // The slider stores its position.
  Get<QSlider>(w, IDC_VOLUME)->setValue(70);
  EXPECT_EQ(Get<QLineEdit>(w, IDC_VOLUME_TEXT)->text(), "70%");
  EXPECT_EQ(Stored("MusicVolume"), "70");
}

TEST_F(MainWindowTest, AdvancedOptionsHideButKeepTheirValues) {
  Store("FolderPath", "/data");
  Store("ShowAdvancedOptions", "TRUE");
  Store("EnableVideoStreaming", "TRUE");
  auto window = Make();
  CMainDlg& w = *window;
  // Hiding the advanced group stores the switch but keeps the streaming value both on screen and
  // in the store.
  Click(Get<QCheckBox>(w, IDC_ADVANCED));
  EXPECT_FALSE(Shown(w, IDC_STREAMING));
  EXPECT_TRUE(Shown(w, IDC_BANNER));
  EXPECT_EQ(Stored("ShowAdvancedOptions"), "FALSE");
  EXPECT_EQ(Stored("EnableVideoStreaming"), "TRUE");
  prompts_.pickAnswers.push_back("/new/folder");
  Click(Get<QPushButton>(w, IDC_FOLDER_BUTTON));
  EXPECT_EQ(Get<QLineEdit>(w, IDC_FOLDER_EDIT)->text(), "/new/folder");
  // A picked folder only changes the edit; the store changes at the next save, which the second
  // click on the advanced box makes.
  EXPECT_EQ(Stored("FolderPath"), "/data");  // stored at the next save
  Click(Get<QCheckBox>(w, IDC_ADVANCED));
  EXPECT_TRUE(Shown(w, IDC_STREAMING));
  EXPECT_TRUE(Get<QCheckBox>(w, IDC_STREAMING)->isChecked());
  EXPECT_EQ(Stored("FolderPath"), "/new/folder");
}

TEST_F(MainWindowTest, DateFormatChangesTheExample) {
  Store("FolderPath", "/data");
  Store("RecordInDateFolders", "TRUE");
  // An unknown format falls back to the first entry, MM-dd-yyyy.
  Store("DateFormat", "nonsense");
  auto window = Make();
  auto* formats = window->ControlAs<QComboBox>(IDC_DATE_FORMAT);
  EXPECT_EQ(formats->currentText(), "MM-dd-yyyy");
  // Index 1 is MMM-dd-yyyy, so the example becomes May-12-2025.
  formats->setCurrentIndex(1);
  EXPECT_EQ(window->ControlAs<QLabel>(IDC_DATE_EXAMPLE)->text(), "Example: May-12-2025");
  // Unticking date folders hides the format controls and the example.
  Click(window->ControlAs<QCheckBox>(IDC_DATE_FOLDERS));
  EXPECT_FALSE(Shown(*window, IDC_DATE_EXAMPLE));
}

TEST_F(MainWindowTest, SoundToolFromPath) {
  Store("FolderPath", "/data");
  Store("RecordAudio", "TRUE");
  Store("ShowAdvancedOptions", "TRUE");
  Store("EnableBkgMusic", "TRUE");
  Store("MusicFilePath", "/music/theme.mp3");
  TempDir bin;
  const std::string savedPath = std::getenv("PATH");
  ::setenv("PATH", bin.path().c_str(), 1);
  orvex::QtDesktopLauncher real;
  auto window = Make(&real);
  Click(window->ControlAs<QPushButton>(IDC_MIC_PROPERTIES));
  ASSERT_EQ(prompts_.shown.size(), 1u);
  EXPECT_EQ(prompts_.shown[0].text,
            "Unable to open microphone properties. Please open the Sound settings of your desktop manually.");
  EXPECT_EQ(prompts_.shown[0].icon, UserPrompts::Icon::Warning);
  // A failed launch leaves the status pane untouched.
  EXPECT_EQ(window->PaneText(0), "Ready");
  // The playback device's button speaks of the output device, not the microphone.
  Click(window->ControlAs<QPushButton>(IDC_SOUND_PANEL));
  ASSERT_EQ(prompts_.shown.size(), 2u);
  EXPECT_EQ(prompts_.shown[1].text,
            "Unable to open the output device's properties. Please open the Sound settings of your desktop manually.");
  prompts_.shown.pop_back();

  const std::string marker = bin / "opened";
  {
    std::ofstream script(bin / "pavucontrol");
    // The script writes its arguments to marker, so the file's existence proves the tool was
    // started.
    script << "#!/bin/sh\necho \"$@\" > " << marker << "\n";
  }
  // owner_all makes the script executable; without it the launch would fail as before.
  std::filesystem::permissions(bin / "pavucontrol", std::filesystem::perms::owner_all);
  Click(window->ControlAs<QPushButton>(IDC_MIC_PROPERTIES));
  // Polled, since the script runs in its own process and can finish after the click returns.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(marker); }, std::chrono::seconds(5)));
  EXPECT_EQ(window->PaneText(0), "Microphone properties opened");
  // Success adds no prompt: the count is still one after the pop_back.
  EXPECT_EQ(prompts_.shown.size(), 1u);
  ::setenv("PATH", savedPath.c_str(), 1);

  // With no microphone in the list the user is told to pick one first.
  engine_.microphones.clear();
  // The window is rebuilt because the microphone list is read when a window is made.
  auto empty = Make();
  Click(empty->ControlAs<QPushButton>(IDC_MIC_PROPERTIES));
  EXPECT_EQ(prompts_.LastText(), "Please select a microphone first.");
}

TEST_F(MainWindowTest, ViewLogsFollowsTheLoggingSwitch) {
  Store("FolderPath", "/data");
  auto window = Make();
  QMenu* setup = window->setupMenu();
  // The menu rebuilds its items on aboutToShow, so each emit stands for the user opening it.
  emit setup->aboutToShow();
  EXPECT_FALSE(setup->actions().contains(window->Command(ID_VIEW_LOGS)));
  Store("LoggingEnabled", "TRUE");
  // Changing the store alone is not seen until the window reloads the switch.
  window->ReloadLoggingSwitch();
  emit setup->aboutToShow();
  const QList<QAction*> items = setup->actions();
  const qsizetype logs = items.indexOf(window->Command(ID_VIEW_LOGS));
  ASSERT_GE(logs, 2);
  EXPECT_TRUE(items[logs - 1]->isSeparator());
  // View Logs sits just after Default Settings, with a separator between them.
  EXPECT_EQ(items[logs - 2], window->Command(ID_DEFAULT_SETTINGS));
  EXPECT_TRUE(window->Command(ID_VIEW_LOGS)->isEnabled());
  emit setup->aboutToShow();  // once only
  const QList<QAction*> again = setup->actions();
  EXPECT_EQ(again.count(window->Command(ID_VIEW_LOGS)), 1);
  // Showing the menu again adds neither a second View Logs nor a second separator.
  EXPECT_EQ(std::count_if(again.begin(), again.end(), [](QAction* a) { return a->isSeparator(); }), 1);
}

TEST_F(MainWindowTest, SmallCameraSizeIsQuestionedWhenTheEditLosesFocus) {
  Store("FolderPath", "/data");
  Store("ShowAdvancedOptions", "TRUE");
  auto window = Make();
  CMainDlg& w = *window;
  Click(Get<QCheckBox>(w, IDC_INCLUDE_CAMERA));
  Click(Get<QRadioButton>(w, IDC_SQUARE));
  auto* size = Get<QLineEdit>(w, IDC_CAMERA_SIZE);
  size->setFocus();
  size->selectAll();
  // The edit accepts digits only: typing "8x0" over the selection leaves "80".
  QTest::keyClicks(size, "8x0");  // digits only
  EXPECT_EQ(size->text(), "80");
  prompts_.answers = {false};
  // Moving focus away from the edit triggers the size check; processEvents delivers the focus
  // change.
  Get<QComboBox>(w, IDC_PLACEMENT)->setFocus();
  QApplication::processEvents();
  ASSERT_FALSE(prompts_.shown.empty());
  EXPECT_EQ(prompts_.shown.back().title, "Small Camera Window Warning");
  EXPECT_NE(prompts_.LastText().find("Camera window size (80 pixels) is very small!"), std::string::npos);
  // Answering no to the warning resets the size to 150.
  EXPECT_EQ(size->text(), "150");
  // Index 8 is Center, as the stored CameraPlacement shows.
  Get<QComboBox>(w, IDC_PLACEMENT)->setCurrentIndex(8);
  w.SaveMainSettings();
  EXPECT_EQ(Stored("CameraSize"), "150");
  EXPECT_EQ(Stored("IncludeCamera"), "TRUE");
  EXPECT_EQ(Stored("CameraAreaShape"), "1");
  EXPECT_EQ(Stored("CameraPlacement"), "Center");
  const std::string debug = Debug();
  // The log keeps both the typed 80 and the reset to 150, in the order they happened.
  for (const char* line : {"Include camera: Yes\n", "Camera area shape: Square\n", "Camera size: 80\n",
                           "Camera size reset to 150 pixels (on focus loss)\n",
                           "Camera size validated on focus loss: 150\n", "Camera placement: Center\n"})
    EXPECT_NE(debug.find(line), std::string::npos) << line;
}

TEST_F(MainWindowTest, ServerListIsReadAgainAfterTheServersDialogOk) {
  Store("FolderPath", "/data");
  Store("ShowAdvancedOptions", "TRUE");
  auto window = Make();
  ASSERT_EQ(window->mainSettings().servers.size(), 0u);
  // Click blocks while the dialog runs modally, so the timer does the user's part inside it and OK
  // closes it.
  QTimer::singleShot(200, [] {
    auto* dialog = qobject_cast<CStreamingSettingsDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->nameEdit()->setText("Local");
    dialog->urlEdit()->setText("rtmp://127.0.0.1/live");
    dialog->keyEdit()->setText("k");
    dialog->enableBox()->setChecked(true);
    dialog->OnAdd();
    dialog->OnOk();
  });
  Click(window->ControlAs<QPushButton>(IDC_SERVERS));
  // The window reads the server list again after OK, so the added server is seen without a
  // restart.
  const auto& servers = window->mainSettings().servers;
  ASSERT_FALSE(servers.empty());
  EXPECT_EQ(servers.back().name, "Local");
  EXPECT_EQ(servers.back().key, "k");
}

TEST_F(MainWindowTest, StatusPaneShowsFedSystemFigures) {
  times_.samples = {{true, 100, 300, 100, 10, 10, 42}, {true, 250, 500, 200, 25, 25, 43}};
  auto window = Make();
  window->UpdateSystemStats();
  // The first call has no earlier sample, so CPU shows dashes while RAM shows the sample's 42.
  EXPECT_EQ(window->PaneText(2), "CPU: App --% , Total --% | RAM: 42%");
  window->UpdateSystemStats();
  // Only from the second sample on are CPU percentages shown, with RAM at 43.
  EXPECT_EQ(window->PaneText(2), "CPU: App 10% , Total 50% | RAM: 43%");
}

// Where no key can be taken (a Wayland session), the status says which
// command to bind instead, and no tray item names a key.
TEST_F(MainWindowTest, WithNoKeysInAWaylandSessionTheStatusSaysWhatToBind) {
  ::setenv("WAYLAND_DISPLAY", "wayland-orvex-test", 1);
  // WAYLAND_DISPLAY is set only while the window is built, so the key check is made at
  // construction.
  auto window = Make();
  ::unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(window->PaneText(1), kBindAKey);
  // The tray items carry no key name.
  EXPECT_EQ(window->tray()->Command(ID_TRAY_STOP)->text(), "Stop");
  EXPECT_EQ(window->tray()->Command(ID_TRAY_SHOW_CAMERA)->text(), "Show Camera");
}

TEST_F(MainWindowTest, CameraProperties) {
  Store("FolderPath", "/data");
  Store("ShowAdvancedOptions", "TRUE");
  auto window = Make();
  auto* button = window->ControlAs<QPushButton>(IDC_CAMERA_PROPERTIES);
  Click(button);
  // With no device mapped for the selected camera, the camera is reported as not found.
  EXPECT_EQ(prompts_.LastText(), "Unable to find the selected camera. Please ensure the camera is connected and try again.");

  cameras_.devices["USB Camera HD"] = "/dev/video7";
  cameras_.list.status = CameraControlList::Status::CannotOpen;
  Click(button);
  // Each status reached through the fake gives its own message.
  EXPECT_EQ(prompts_.LastText(), "Unable to access camera properties. This camera may not support DirectShow property pages.");
  cameras_.list.status = CameraControlList::Status::Failed;
  cameras_.list.errorCode = 5;
  Click(button);
  // The error code is shown as eight hex digits: 5 becomes 0x00000005.
  EXPECT_EQ(prompts_.LastText(), "Failed to open camera properties dialog. Error code: 0x00000005");
  cameras_.list.status = CameraControlList::Status::Ok;
  Click(button);
  // Ok with no controls is not an error: the prompt is informational and the status stays Ready.
  EXPECT_EQ(prompts_.LastText(), "This camera does not support property pages. Please use the camera settings of your desktop instead.");
  EXPECT_EQ(prompts_.shown.back().icon, UserPrompts::Icon::Information);
  EXPECT_EQ(window->PaneText(0), "Ready");

  CameraControl brightness;
  brightness.id = 0x00980900;
  brightness.name = "Brightness";
  brightness.minimum = 0;
  brightness.maximum = 255;
  brightness.value = 128;
  CameraControl autoFocus;
  autoFocus.id = 0x009a090c;
  autoFocus.name = "Focus, Automatic";
  autoFocus.kind = CameraControl::Kind::Boolean;
  cameras_.list.controls = {brightness, autoFocus};
  QString title;
  QTimer::singleShot(200, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    // The slider and the check box are the dialog's widgets for the two controls listed above.
    dialog->findChild<QSlider*>()->setValue(200);
    dialog->findChild<QCheckBox*>()->setChecked(true);
    dialog->close();
  });
  Click(button);
  EXPECT_EQ(title, "USB Camera HD");
  EXPECT_EQ(window->PaneText(0), "Camera properties dialog opened");
  // Each change is sent with its control's id; the boolean, once ticked, is sent as 1.
  EXPECT_EQ(cameras_.set, (std::vector<std::pair<uint32_t, int>>{{0x00980900, 200}, {0x009a090c, 1}}));
}

TEST_F(MainWindowTest, FactoryResetAnsweredNoChangesNothingAndYesRestarts) {
  Store("FolderPath", "/data");
  Store("MusicVolume", "55");
  store_.WriteValue(std::string(kRootKey) + "\\RecentFiles", "File0", "/data/a.mp4");
  auto window = Make();
  QSignalSpy closed(window.get(), &CMainDlg::closedForGood);
  const std::string before = testsupport::ReadFile(store_.filePath());
  prompts_.answers = {false};
  window->Command(ID_RESET)->trigger();
  // Answering no leaves the store file byte for byte as it was and starts nothing.
  EXPECT_EQ(testsupport::ReadFile(store_.filePath()), before);
  EXPECT_TRUE(launcher_.started.empty());
  EXPECT_EQ(prompts_.shown.back().title, "Reset to Factory Defaults");
  // The question defaults to No.
  EXPECT_TRUE(prompts_.noWasDefault.back());

  prompts_.answers = {true};
  window->Command(ID_RESET)->trigger();
  // Yes removes every value and subkey, RecentFiles included.
  EXPECT_FALSE(store_.EnumValue(kRootKey, 0));
  EXPECT_FALSE(store_.EnumSubkey(kRootKey, 0));
  ASSERT_EQ(launcher_.started.size(), 1u);
  EXPECT_EQ(launcher_.started[0].program, "/opt/orvex/OrvexLite");
  EXPECT_TRUE(launcher_.started[0].arguments.empty());  // offscreen: no window to place
  // Each engine setting is reset once.
  EXPECT_EQ(engine_.CountOf("qelsetFrameRate"), 1);
  EXPECT_EQ(engine_.CountOf("qelSetCrf"), 1);
  EXPECT_TRUE(closed.wait(3000));
  // The window closes after the reset, and closing writes nothing back to the emptied store.
  EXPECT_FALSE(store_.EnumValue(kRootKey, 0));  // closing saved nothing
}

}  // namespace

namespace {

// The status bar at 640 pixels wide, as a narrow window shows it: the four
// panes side by side without overlapping, the recorded time whole, a saved
// file's name whole (its folder shortened instead) under an information
// sign, and the whole text on hover; at 1400 pixels nothing is cut.
TEST_F(MainWindowTest, TheStatusBarFitsANarrowWindowAndNeverCutsAFileName) {
  auto window = Make();
  window->show();
  const std::string path = "/home/ada/Videos/Orvex/Client presentations/2026/December/UntitledRec (6).mp4";
  // Resizes, lets layout settle, then sets the texts so they are fitted to the new width.
  const auto fit = [&](int width) {
    window->resize(width, window->height());
    QTest::qWait(50);
    window->SetPaneText(0, "Recording : 10 Min 45 Sec");
    window->SetPaneText(1, QString::fromStdString(SavedPaneText(path)));
    QTest::qWait(50);
  };
  fit(640);
  QWidget* bar = window->statusBar();
  int right = 0;
  for (int pane = 0; pane < 4; ++pane) {
    auto* label = window->findChild<QLabel*>(QString("pane%1").arg(pane));
    ASSERT_NE(label, nullptr);
    const QRect box = label->parentWidget()->geometry();
    // Each pane starts at or after the previous pane's right edge and ends inside the bar.
    EXPECT_GE(box.left(), right) << "pane " << pane << " runs over the one before";
    EXPECT_LE(box.right(), bar->width()) << "pane " << pane << " runs off the bar";
    right = box.right();
  }
  auto* time = window->findChild<QLabel*>("pane0");
  auto* report = window->findChild<QLabel*>("pane1");
  EXPECT_EQ(time->text(), "Recording : 10 Min 45 Sec");
  EXPECT_TRUE(report->text().startsWith("Saved: ")) << report->text().toStdString();
  EXPECT_TRUE(report->text().endsWith("/UntitledRec (6).mp4")) << report->text().toStdString();
  // At 640 pixels the text is shortened by its folder while keeping "Saved: " and the whole file
  // name; the tooltip keeps the full text.
  EXPECT_NE(report->text().toStdString(), SavedPaneText(path));
  EXPECT_EQ(report->toolTip().toStdString(), SavedPaneText(path));
  const QImage sign = window->findChild<QLabel*>("paneIcon1")->pixmap().toImage();
  // Icons are compared as images of the style's standard information sign at 14 pixels.
  EXPECT_EQ(sign, window->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(14, 14).toImage());

  fit(1400);
  // At 1400 pixels the path is shown from its start through to the file name.
  EXPECT_TRUE(report->text().startsWith("Saved: /home/ada/")) << report->text().toStdString();
  EXPECT_TRUE(report->text().endsWith("/December/UntitledRec (6).mp4")) << report->text().toStdString();
  // This text swaps the information sign for the warning sign.
  window->SetPaneText(1, "Disk full: recording stopped");
  EXPECT_EQ(window->findChild<QLabel*>("paneIcon1")->pixmap().toImage(),
            window->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(14, 14).toImage());
}

}  // namespace
