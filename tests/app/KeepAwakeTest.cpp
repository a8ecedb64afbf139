// The keep-awake hold against a private D-Bus daemon with a stand-in for
// logind's inhibitor call, and against a bus address where nothing listens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "Processes.h"
#include "features/SleepPrevention.h"
#include "platform/KeepAwake.h"

using namespace orvex;
using namespace testsupport;

namespace {

// Created once for the whole test program and shared by every test, so each test reads only what
// was appended after SetUp recorded the log's size in debugStart_.
const std::string kDebugLog = testsupport::ScratchLog("keep-awake");
// Runs during static initialisation, before any test builds a LogindKeepAwake, so the debug
// channel already points at kDebugLog; SetUp fails every test if setenv did not succeed.
const bool kDebugLogSet = ::setenv("ORVEX_DEBUG_LOG", kDebugLog.c_str(), 1) == 0;

// Matched with find against Debug(), newline included, so only the whole message counts.
constexpr char kEnabled[] = "System sleep prevention enabled for scheduled recordings\n";
constexpr char kEnabledWithoutAway[] = "System sleep prevention enabled (without away mode) for scheduled recordings\n";
constexpr char kDisabled[] = "System sleep prevention disabled - no future scheduled recordings\n";

// Lines of the stand-in's log.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  // Reads the whole file on each call, because the helper process may still be appending and
  // callers poll through WaitUntil.
  std::istringstream text(ReadFile(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

int Count(const std::vector<std::string>& lines, const std::string& prefix) {
  int count = 0;
  // rfind(prefix, 0) == 0 is a starts-with test and the bool adds 0 or 1; for {"ready", "inhibit 1
  // idle OrvexLite block"} and prefix "inhibit " the count is 1.
  for (const std::string& line : lines) count += line.rfind(prefix, 0) == 0;
  return count;
}

class KeepAwakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kDebugLogSet);
    if (!HaveProgram("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed (tools/install-deps.sh)";
    // The socket lives in the per-test TempDir and the system bus address is set before any bus
    // runs, so a test that never calls StartBus leaves the keep-awake code facing an address where
    // nothing listens.
    address_ = "unix:path=" + (dir_ / "system_bus_socket");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    debugStart_ = ReadFile(kDebugLog).size();
  }
  // The bus and logind's stand-in, refusing `refuse` when given.
  void StartBus(const std::string& refuse = "") {
    // --nofork keeps the daemon as this ChildProcess, and --address puts it on the socket the
    // system bus address names.
    daemon_ = ChildProcess({"dbus-daemon", "--session", "--nofork", "--address=" + address_}, {},
                           dir_ / "daemon.log");
    // The socket must exist before the helper starts, since the helper is handed address_ to
    // connect to.
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dir_ / "system_bus_socket"); },
                          std::chrono::seconds(10)));
    std::vector<std::string> argv{ORVEX_LOGIN1_STANDIN, address_, standinLog()};
    // Passed only when given, so by default the helper grants every request.
    if (!refuse.empty()) argv.insert(argv.end(), {"--refuse", refuse});
    standin_ = ChildProcess(argv);
    // Waiting for the single "ready" line keeps later Update calls from racing the helper's start;
    // every expected log begins with it.
    ASSERT_TRUE(WaitUntil([&] { return Count(Lines(standinLog()), "ready") == 1; }, std::chrono::seconds(10)))
        << ReadFile(standinLog());
  }
  std::string standinLog() const { return dir_ / "standin.log"; }
  std::vector<std::string> Standin() const { return Lines(standinLog()); }
  std::string Debug() const { return ReadFile(kDebugLog).substr(debugStart_); }
  // Polls for up to five seconds because another process records the close, which can land after
  // Update or Release returns.
  bool Closed(int inhibitor) const {
    return WaitUntil([&] { return Count(Standin(), "closed " + std::to_string(inhibitor)) == 1; },
                     std::chrono::seconds(5));
  }

  TempDir dir_;
  std::string address_;
  ChildProcess daemon_, standin_;
  size_t debugStart_ = 0;
};

TEST_F(KeepAwakeTest, NoBusRefusesBothRequestsAndHoldsNothing) {
  LogindKeepAwake platform;
  SleepPrevention hold(platform);
  const auto before = std::chrono::steady_clock::now();
  hold.Update([] { return true; });
  // An unreachable bus must make Update give up within three seconds rather than block the caller.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  EXPECT_FALSE(hold.prevented());
  EXPECT_EQ(Debug().find("System sleep prevention enabled"), std::string::npos);
  hold.Update([] { return false; });
  // Disabled is logged only after something was held, and here nothing was.
  EXPECT_EQ(Debug().find(kDisabled), std::string::npos);  // nothing was held
}

TEST_F(KeepAwakeTest, AFutureEntryTakesOneInhibitorUntilNoneIsLeft) {
  StartBus();
  LogindKeepAwake platform;
  SleepPrevention hold(platform);
  hold.Update([] { return true; });
  hold.Update([] { return true; });  // held already: no second request
  EXPECT_TRUE(hold.prevented());
  // The helper numbers inhibitors from 1; a single inhibit line proves the second Update reused
  // the held one.
  EXPECT_EQ(Standin(), (std::vector<std::string>{"ready", "inhibit 1 sleep:idle OrvexLite block"}));
  EXPECT_NE(Debug().find(kEnabled), std::string::npos);
  hold.Update([] { return false; });
  EXPECT_FALSE(hold.prevented());
  EXPECT_TRUE(Closed(1)) << ReadFile(standinLog());
  EXPECT_NE(Debug().find(kDisabled), std::string::npos);
}

TEST_F(KeepAwakeTest, ARefusedAwayModeFallsBackToIdle) {
  // Refusing sleep:idle makes the hold ask again with idle alone: the log shows the refusal before
  // inhibitor 1, and the debug log the without-away-mode message.
  StartBus("sleep:idle");
  LogindKeepAwake platform;
  SleepPrevention hold(platform);
  hold.Update([] { return true; });
  EXPECT_TRUE(hold.prevented());
  EXPECT_EQ(Standin(), (std::vector<std::string>{"ready", "refused sleep:idle", "inhibit 1 idle OrvexLite block"}));
  EXPECT_NE(Debug().find(kEnabledWithoutAway), std::string::npos);
  // Release gives the inhibitor back without a callback.
  hold.Release();
  EXPECT_TRUE(Closed(1));
}

TEST_F(KeepAwakeTest, ABusThatAppearsAfterARefusalIsUsedAtTheNextCall) {
  LogindKeepAwake platform;
  SleepPrevention hold(platform);
  hold.Update([] { return true; });
  ASSERT_FALSE(hold.prevented());
  StartBus();
  // The earlier failure is not remembered; this call reaches the new bus and takes inhibitor 1.
  hold.Update([] { return true; });
  EXPECT_TRUE(hold.prevented());
  EXPECT_EQ(Count(Standin(), "inhibit 1 sleep:idle"), 1);
}

TEST_F(KeepAwakeTest, TwoThreadsTogglingTheEntryNeverHoldTwoInhibitors) {
  StartBus();
  LogindKeepAwake platform;
  SleepPrevention hold(platform);
  std::atomic<bool> entryEnabled{true};
  auto updater = [&](bool toggles) {
    for (int i = 0; i < 40; ++i) {
      if (toggles) entryEnabled = !entryEnabled;
      hold.Update([&] { return entryEnabled.load(); });
    }
  };
  // monitor keeps passing the flag as it stands while window flips it before each call, so the two
  // threads interleave takes and releases on one SleepPrevention.
  std::thread monitor(updater, false), window(updater, true);
  monitor.join();
  window.join();
  // Ending with the entry on means one inhibitor must be held and every earlier one closed.
  entryEnabled = true;
  hold.Update([] { return true; });
  ASSERT_TRUE(hold.prevented());
  std::vector<std::string> lines = Standin();
  const int taken = Count(lines, "inhibit ");
  ASSERT_GE(taken, 1);
  // Every inhibitor but the last one was given back.
  EXPECT_TRUE(WaitUntil([&] { return Count(Standin(), "closed ") == taken - 1; }, std::chrono::seconds(5)))
      << ReadFile(standinLog());
  hold.Update([] { return false; });
  // After the final Update with no entry, closes equal takes.
  EXPECT_TRUE(WaitUntil([&] { return Count(Standin(), "closed ") == taken; }, std::chrono::seconds(5)));
}

}  // namespace
