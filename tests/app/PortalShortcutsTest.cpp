// The four keys through a desktop portal's global shortcuts, on a private
// session bus with a stand-in for the portal (Debian 12's own portal has no
// global shortcuts; KDE's and newer GNOME's have).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>
#include <filesystem>

#include "Fixtures.h"
#include "Processes.h"
#include "platform/GlobalHotkeys.h"

using namespace orvex;
using namespace testsupport;

namespace {

const std::string kDebugLog = testsupport::ScratchLog("portal-shortcuts");
const bool kDebugLogSet = ::setenv("ORVEX_DEBUG_LOG", kDebugLog.c_str(), 1) == 0;

using Key = GlobalHotkeys::Key;

// One bus for the whole run: Qt keeps its session-bus connection.
class PortalShortcutsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveProgram("dbus-daemon")) return;
    address_ = "unix:path=" + (bus_->path() + "/session_bus_socket");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    daemon_ = ChildProcess({"dbus-daemon", "--session", "--nofork", "--address=" + address_}, {}, *bus_ / "daemon.log");
    WaitUntil([] { return std::filesystem::exists(*bus_ / "session_bus_socket"); }, std::chrono::seconds(10));
  }
  static void TearDownTestSuite() { daemon_.Stop(); }
  void SetUp() override {
    ASSERT_TRUE(kDebugLogSet);
    if (!HaveProgram("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed (tools/install-deps.sh)";
  }
  void TearDown() override { standin_.Stop(); }
  // The portal stand-in, binding what it is asked (or refusing to).
  void StartPortal(bool refuse = false) {
    std::vector<std::string> argv{ORVEX_SHORTCUTS_STANDIN, address_, Log()};
    if (refuse) argv.push_back("--refuse");
    standin_ = ChildProcess(argv);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Log()).find("ready") != std::string::npos; }, std::chrono::seconds(10)))
        << ReadFile(Log());
  }
  std::string Log() const { return dir_ / "standin.log"; }
  // The desktop says the person pressed the shortcut.
  static void Press(const QString& id) {
    QDBusMessage press = QDBusMessage::createMethodCall(
        "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.orvex.TestFixture", "Press");
    press << id;
    QDBusConnection::sessionBus().call(press);
  }

  static inline std::unique_ptr<TempDir> bus_ = std::make_unique<TempDir>();
  static inline std::string address_;
  static inline ChildProcess daemon_;
  TempDir dir_;
  ChildProcess standin_;
};

}  // namespace

// The portal binds all four with their keys as the preferred triggers; a
// press of one the desktop reports calls the program once, with its key.
TEST_F(PortalShortcutsTest, BoundByThePortalAndPressedThroughIt) {
  StartPortal();
  std::vector<Key> pressed;
  int changes = 0;
  auto hotkeys = MakePortalGlobalHotkeys();
  hotkeys->Register([&](Key key) { pressed.push_back(key); }, [&] { ++changes; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 1; }, 5000)) << ReadFile(Log()) << ReadFile(kDebugLog);
  EXPECT_EQ(hotkeys->registered(), (std::set<Key>{Key::S, Key::P, Key::R, Key::C}));
  for (const char* bound : {"bind StartStopRecording CTRL+ALT+s", "bind PauseRecording CTRL+ALT+p",
                            "bind ResumeRecording CTRL+ALT+r", "bind ShowCamera CTRL+ALT+c"})
    EXPECT_NE(ReadFile(Log()).find(bound), std::string::npos) << bound << "\n" << ReadFile(Log());
  Press("PauseRecording");
  Press("StartStopRecording");
  Press("SomethingElse");
  EXPECT_TRUE(QTest::qWaitFor([&] { return pressed.size() >= 2; }, 5000));
  QTest::qWait(200);
  EXPECT_EQ(pressed, (std::vector<Key>{Key::P, Key::S}));
  hotkeys->Unregister();
  EXPECT_TRUE(hotkeys->registered().empty());
  EXPECT_EQ(changes, 2);
}

// The person dismisses the portal's dialog, or the desktop has no global
// shortcuts: no key is held, and the program says so on its debug channel.
TEST_F(PortalShortcutsTest, RefusedOrMissingTheProgramHoldsNoKey) {
  StartPortal(true);
  int changes = 0;
  auto refused = MakePortalGlobalHotkeys();
  refused->Register([](Key) {}, [&] { ++changes; });
  EXPECT_TRUE(QTest::qWaitFor(
      [] { return ReadFile(kDebugLog).find("the person did not bind them") != std::string::npos; }, 5000))
      << ReadFile(kDebugLog);
  EXPECT_TRUE(refused->registered().empty());
  standin_.Stop();
  auto missing = MakePortalGlobalHotkeys();
  missing->Register([](Key) {}, [&] { ++changes; });
  EXPECT_TRUE(QTest::qWaitFor(
      [] { return ReadFile(kDebugLog).find("the desktop portal has none") != std::string::npos; }, 5000))
      << ReadFile(kDebugLog);
  EXPECT_TRUE(missing->registered().empty());
  EXPECT_EQ(changes, 0);
}
