// The main window's microphone list from the real engine and a real
// PulseAudio server.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>

#include "FakePrompts.h"
#include "FakeServices.h"
#include "Fixtures.h"
#include "core/CapmillEngine.h"
#include "core/MainDialog.h"
#include "core/Settings.h"
#include "platform/RegistryStore.h"

using namespace orvex;

namespace {

TEST(MainWindowDevices, ListsTheServersSourcesAndPicksTheStoredOne) {
  // Skips with the reason MissingAudioTools returns when that string is not empty.
  if (const std::string why = testsupport::MissingAudioTools(); !why.empty()) GTEST_SKIP() << why;
  testsupport::TempDir dir;
  // Points configuration, data and home at the temp dir so the store and anything the window
  // writes stay inside it.
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"}) ::setenv(name, dir.path().c_str(), 1);
  testsupport::VirtualMicrophone mic(true);
  ASSERT_TRUE(mic.ok());
  // A third source whose name begins the first one's.
  ASSERT_FALSE(mic.Pactl("load-module module-remap-source master=tone.monitor source_name=mic3 "
                         "source_properties=device.description=Virtual")
                   .empty());
  // Descriptions as the server reports them; mic3 was given "Virtual", which the next line checks.
  const std::vector<std::string> expected = {mic.Description("mic"), mic.Description("mic2"), mic.Description("mic3")};
  ASSERT_EQ(expected[2], "Virtual");

  RegistryStore store(dir / "OrvexLite/registry.txt", dir / "autostart");
  testsupport::FakePrompts prompts;
  testsupport::FakeLauncher launcher;
  testsupport::FakeSystemTimes times;
  testsupport::FakeCameras cameras;
  testsupport::FakeNotifier notifier;
  CapmillEngine engine;
  // Each call builds a new window on the same store and real engine, so a later window sees what
  // an earlier one stored.
  auto open = [&] {
    return std::make_unique<CMainDlg>(
        MainWindowServices{store, prompts, launcher, engine, times, cameras, &notifier, nullptr, "/opt/orvex/OrvexLite"});
  };
  auto entries = [](CMainDlg& window) {
    auto* list = window.ControlAs<QComboBox>(IDC_MICROPHONE);
    std::vector<std::string> names;
    for (int i = 0; i < list->count(); ++i) names.push_back(list->itemText(i).toStdString());
    return names;
  };

  auto first = open();
  EXPECT_EQ(entries(*first), expected);  // the engine's order, no monitors
  // The desktop's sound names the default output's monitor it records.
  const std::string tip = first->ControlAs<QCheckBox>(IDC_RECORD_DESKTOP_AUDIO)->toolTip().toStdString();
  EXPECT_NE(tip.find("Records what the computer plays: "), std::string::npos) << tip;
  EXPECT_NE(tip.find("(spk.monitor)"), std::string::npos) << tip;
  // The window is destroyed before the store is rewritten, so the next window reads the new value
  // at start-up.
  first.reset();

  store.WriteValue(kRootKey, "SelectedMicrophone", "VIRTUAL");  // other letter case, and a prefix of the first
  auto second = open();
  // The case-insensitive equal match wins over the first entry, whose name VIRTUAL only begins.
  EXPECT_EQ(second->ControlAs<QComboBox>(IDC_MICROPHONE)->currentText().toStdString(), "Virtual");
  // Start-up rewrites the stored name in the list's spelling.
  EXPECT_EQ(store.ReadValue(kRootKey, "SelectedMicrophone"), "Virtual");
  second.reset();

  store.WriteValue(kRootKey, "SelectedMicrophone", expected[1]);
  auto third = open();
  // A stored name equal to an entry selects that entry, here the second.
  EXPECT_EQ(third->ControlAs<QComboBox>(IDC_MICROPHONE)->currentIndex(), 1);
}

}  // namespace
