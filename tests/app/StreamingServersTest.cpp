// The server list: its stored form and the dialog's rules, answered by the test.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTreeWidget>

#include "FakePrompts.h"
#include "Processes.h"
#include "core/StreamingServers.h"
#include "core/StreamingSettingsDialog.h"
#include "platform/RegistryStore.h"
#include "capmill/capmill.h"

using namespace orvex;
using testsupport::FakePrompts;
using testsupport::TempDir;

namespace {

// Each test gets a fresh store in its own temporary folder and fake prompts that record what was
// shown and give scripted answers.
class StreamingServersTest : public ::testing::Test {
 protected:
  TempDir dir_;
  RegistryStore store_{dir_ / "registry.txt", dir_ / "autostart"};
  FakePrompts prompts_;
};

TEST(MaskStreamUrl, ShowsOnlyTheEndsOfTheKey) {
  // A ten-character key keeps its first two and last two characters around an ellipsis, while a
  // five-character key such as "short" is replaced by the ellipsis alone.
  EXPECT_EQ(MaskStreamUrl("rtmp://a.example/live/abcdefghyz"), "rtmp://a.example/live/ab\u2026yz");
  EXPECT_EQ(MaskStreamUrl("rtmps://a.example:443/app/sub/live_1234567"), "rtmps://a.example:443/app/sub/li\u202667");
  EXPECT_EQ(MaskStreamUrl("rtmp://a.example/live/short"), "rtmp://a.example/live/\u2026");
  EXPECT_EQ(MaskStreamUrl("rtmp://a.example/live"), "rtmp://a.example/live");  // no key to hide
  EXPECT_EQ(MaskStreamUrl("rtmp://a.example/live/"), "rtmp://a.example/live/");
  // The engine's export, as C callers use it: cut to the buffer, the full length returned.
  char cut[8] = "xxxxxxx";
  EXPECT_EQ(qelMaskStreamUrl("rtmp://a.example/live/abcdefghyz", cut, sizeof cut), 29);
  EXPECT_STREQ(cut, "rtmp://");
  // A null URL gives 0 and leaves an empty string in the buffer.
  EXPECT_EQ(qelMaskStreamUrl(nullptr, cut, sizeof cut), 0);
  EXPECT_STREQ(cut, "");
}

TEST_F(StreamingServersTest, EntriesRoundTripInStoredForm) {
  const std::vector<StreamingServer> servers = {{"Main", "rtmp://a/live", "", 1}, {"Backup", "rtmp://b/app", "k2", 0}};
  WriteStreamingServers(store_, servers);
  // Stored form is name|url|key|enabled, one value per index; an empty key leaves "||".
  EXPECT_EQ(store_.ReadValue(kStreamingServersKey, "Server0"), "Main|rtmp://a/live||1");
  EXPECT_EQ(store_.ReadValue(kStreamingServersKey, "Server1"), "Backup|rtmp://b/app|k2|0");
  EXPECT_EQ(ReadStreamingServers(store_), servers);

  StreamingServer parsed;
  EXPECT_FALSE(ParseServerEntry("|rtmp://x||1", parsed));  // no name
  EXPECT_FALSE(ParseServerEntry("Name", parsed));          // no URL
  EXPECT_TRUE(ParseServerEntry("Name|rtmp://x", parsed));
  EXPECT_EQ(parsed.enabled, 0);
  EXPECT_TRUE(ParseServerEntry("Na|me|rtmp://x||1", parsed));  // a stored "|" shifts the fields
  EXPECT_EQ(parsed.rtmpUrl, "me");
  EXPECT_EQ(parsed.enabled, 0);
}

TEST_F(StreamingServersTest, LongEntriesAreReadWhole) {
  const std::string longKey(2000, 'k');
  // The long key sits between other entries, to show it neither gets cut nor spoils the entry read
  // after it.
  WriteStreamingServers(store_, {{"A", "rtmp://a", "", 1}, {"B", "rtmp://b", "", 0}, {"C", "rtmp://c", "", 1},
                                 {"D", "rtmp://d", longKey, 1}, {"E", "rtmp://e", "", 1}});
  const auto servers = ReadStreamingServers(store_);
  ASSERT_EQ(servers.size(), 5u);
  EXPECT_EQ(servers[3].key, longKey);
  EXPECT_EQ(servers[4].name, "E");
}

TEST_F(StreamingServersTest, DialogShowsTheDefaultUntilOkStoresIt) {
  {
    CStreamingSettingsDlg dialog(store_, prompts_);
    // An empty store shows one YouTube entry, unchecked; rejecting the dialog does not even create
    // the key.
    ASSERT_EQ(dialog.list()->topLevelItemCount(), 1);
    EXPECT_EQ(dialog.servers()[0].name, "YouTube");
    EXPECT_NE(dialog.servers()[0].rtmpUrl.find("/live2"), std::string::npos);
    EXPECT_EQ(dialog.list()->topLevelItem(0)->checkState(0), Qt::Unchecked);
    dialog.reject();  // Close: nothing stored
  }
  EXPECT_FALSE(store_.KeyExists(kStreamingServersKey));
}

TEST_F(StreamingServersTest, AddModifyRemoveFollowTheirRules) {
  CStreamingSettingsDlg dialog(store_, prompts_);
  dialog.nameEdit()->setText("Studio");
  // Only a name is given, so Add refuses with a warning.
  dialog.OnAdd();
  EXPECT_EQ(prompts_.LastText(), "Please fill in Server Name and RTMP URL");
  EXPECT_EQ(prompts_.shown.back().title, "OrvexLite");
  EXPECT_EQ(prompts_.shown.back().icon, UserPrompts::Icon::Warning);

  dialog.urlEdit()->setText("rtmp://127.0.0.1/live");
  // A "|" in a field would shift the stored fields, as the parse test shows, so it is refused and
  // the list keeps one entry.
  dialog.keyEdit()->setText("se|cret");
  dialog.OnAdd();
  EXPECT_EQ(prompts_.LastText(), "The Key field must not contain \"|\".");
  EXPECT_EQ(dialog.servers().size(), 1u);

  dialog.keyEdit()->setText("secret");
  dialog.enableBox()->setChecked(true);
  dialog.OnAdd();
  ASSERT_EQ(dialog.servers().size(), 2u);
  EXPECT_EQ(dialog.servers()[1], (StreamingServer{"Studio", "rtmp://127.0.0.1/live", "secret", 1}));
  EXPECT_EQ(dialog.list()->topLevelItem(1)->checkState(0), Qt::Checked);
  // A successful Add clears the fields and leaves no row selected, so Modify and Remove then have
  // nothing to work on.
  EXPECT_TRUE(dialog.nameEdit()->text().isEmpty());
  EXPECT_EQ(dialog.selected(), -1);

  dialog.OnModify();
  EXPECT_EQ(prompts_.LastText(), "Please select a server to modify");
  dialog.OnRemove();
  EXPECT_EQ(prompts_.LastText(), "Please select a server to remove");

  dialog.list()->setCurrentItem(dialog.list()->topLevelItem(0));
  // Selecting a row loads its values into the fields.
  EXPECT_EQ(dialog.nameEdit()->text(), "YouTube");
  dialog.nameEdit()->setText("Tube|2");
  dialog.OnModify();
  EXPECT_EQ(prompts_.LastText(), "The Server field must not contain \"|\".");
  dialog.nameEdit()->setText("Tube");
  dialog.keyEdit()->setText("abc");
  dialog.OnModify();
  EXPECT_EQ(dialog.servers()[0].name, "Tube");
  EXPECT_EQ(dialog.servers()[0].key, "abc");

  // A row's check box is the entry's enabled flag.
  dialog.list()->topLevelItem(0)->setCheckState(0, Qt::Checked);
  EXPECT_EQ(dialog.servers()[0].enabled, 1);

  dialog.list()->setCurrentItem(dialog.list()->topLevelItem(1));
  // The scripted "no" to the question leaves the list as it was; the row is selected again before
  // the confirming answer.
  prompts_.answers = {false};
  dialog.OnRemove();
  EXPECT_EQ(prompts_.LastText(), "Are you sure you want to remove this server?");
  EXPECT_TRUE(prompts_.shown.back().question);
  EXPECT_EQ(dialog.servers().size(), 2u);
  dialog.list()->setCurrentItem(dialog.list()->topLevelItem(1));
  prompts_.answers = {true};
  dialog.OnRemove();
  ASSERT_EQ(dialog.servers().size(), 1u);

  dialog.OnOk();
  // Only OK writes the list: the edited default with its YouTube URL goes to Server0, and the
  // removed row leaves no Server1.
  EXPECT_EQ(store_.ReadValue(kStreamingServersKey, "Server0"), "Tube|rtmp://a.rtmp.youtube.com/live2|abc|1");
  EXPECT_FALSE(store_.ReadValue(kStreamingServersKey, "Server1"));
}

// A stream key is shown as a password, in the field and in the list, until
// the user ticks Show; what is stored is the key itself.
TEST_F(StreamingServersTest, KeysAreHiddenUntilShown) {
  store_.WriteValue(kStreamingServersKey, "Server0", "Main|rtmp://live.example.net/app|main-key-123|1");
  CStreamingSettingsDlg dialog(store_, prompts_);
  // The list shows eight bullets whatever the key's length; this key has twelve characters.
  EXPECT_EQ(dialog.list()->topLevelItem(0)->text(2), QString(8, QChar(0x2022)));
  dialog.list()->setCurrentItem(dialog.list()->topLevelItem(0));
  EXPECT_EQ(dialog.keyEdit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.keyEdit()->text(), "main-key-123");
  EXPECT_NE(dialog.keyEdit()->displayText(), "main-key-123");
  // Each click on Show flips both the field and the list column.
  dialog.showKeyBox()->click();
  EXPECT_EQ(dialog.keyEdit()->displayText(), "main-key-123");
  EXPECT_EQ(dialog.list()->topLevelItem(0)->text(2), "main-key-123");
  dialog.showKeyBox()->click();
  EXPECT_EQ(dialog.list()->topLevelItem(0)->text(2), QString(8, QChar(0x2022)));
  EXPECT_EQ(dialog.keyEdit()->text(), "main-key-123");  // the selection and its fields stay
  dialog.OnOk();
  EXPECT_EQ(store_.ReadValue(kStreamingServersKey, "Server0"), "Main|rtmp://live.example.net/app|main-key-123|1");
}

TEST_F(StreamingServersTest, RemovingTheLastEntryStoresAnEmptyList) {
  WriteStreamingServers(store_, {{"Only", "rtmp://only/live", "", 1}});
  {
    CStreamingSettingsDlg dialog(store_, prompts_);
    dialog.list()->setCurrentItem(dialog.list()->topLevelItem(0));
    prompts_.answers = {true};
    dialog.OnRemove();
    dialog.OnOk();
  }
  EXPECT_TRUE(ReadStreamingServers(store_).empty());
  // An empty stored list opens as the disabled YouTube default again.
  CStreamingSettingsDlg reopened(store_, prompts_);
  ASSERT_EQ(reopened.servers().size(), 1u);
  EXPECT_EQ(reopened.servers()[0].name, "YouTube");
  EXPECT_EQ(reopened.servers()[0].enabled, 0);
}

}  // namespace
