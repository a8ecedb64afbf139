// The settings store never destroys what it cannot read: an unreadable store
// is left alone, a broken one is kept aside, and a large one reads fast.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "Processes.h"
#include "platform/RegistryStore.h"

using orvex::RegistryStore;
using testsupport::TempDir;

namespace {

namespace fs = std::filesystem;
using testsupport::RunAsUnprivilegedUser;

std::string Bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class RegistryStoreSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unprivileged user may lock and rename in the folder, but not read the store.
    fs::create_directories(folder_);
    fs::permissions(dir_.path(), fs::perms::all);
    fs::permissions(folder_, fs::perms::all);
  }
  void Put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  TempDir dir_;
  const std::string folder_ = dir_ / "OrvexLite";
  const std::string path_ = folder_ + "/registry.txt";
};

TEST_F(RegistryStoreSafety, AStoreThatCannotBeReadIsNeverWritten) {
  const std::string original = "OrvexLite registry 1\n\n[SOFTWARE\\OrvexLite\\StreamingServers]\n\"Key\"=\"live_secret\"\n";
  Put(original);
  ::chmod(path_.c_str(), 0);
  const int result = RunAsUnprivilegedUser([&] {
    RegistryStore store(path_, dir_ / "autostart");
    const RegistryStore::Health health = store.Examine();
    if (health.state != RegistryStore::Health::State::Unreadable || health.reason != "Permission denied") return 1;
    if (store.ReadValue("SOFTWARE\\OrvexLite\\StreamingServers", "Key")) return 2;
    if (store.WriteValue("SOFTWARE\\OrvexLite", "Folder", "/tmp")) return 3;  // refused: defaults for this run
    if (store.DeleteKey("SOFTWARE\\OrvexLite")) return 4;
    return 0;
  });
  EXPECT_EQ(result, 0);
  ::chmod(path_.c_str(), 0600);
  EXPECT_EQ(Bytes(path_), original);
}

TEST_F(RegistryStoreSafety, ABrokenStoreIsKeptAsideBeforeANewOneIsWritten) {
  std::mt19937 random(11);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::vector<std::string> copies;
  for (int round = 0; round < 2; ++round) {
    Put(noise + std::to_string(round));
    RegistryStore store(path_, dir_ / "autostart");
    const RegistryStore::Health health = store.Examine();
    EXPECT_EQ(health.state, RegistryStore::Health::State::Replaced);
    EXPECT_EQ(health.reason, "it is not a settings file");
    ASSERT_EQ(health.keptCopy.rfind(path_ + ".broken-", 0), 0u) << health.keptCopy;
    EXPECT_EQ(Bytes(health.keptCopy), noise + std::to_string(round));
    copies.push_back(health.keptCopy);
    ASSERT_TRUE(store.WriteValue("SOFTWARE\\OrvexLite", "Folder", "/videos"));
    EXPECT_EQ(store.ReadValue("SOFTWARE\\OrvexLite", "Folder"), "/videos");
  }
  // Two in the same second never replace each other.
  EXPECT_NE(copies[0], copies[1]);
  EXPECT_EQ(Bytes(copies[0]), noise + "0");

  // A write that meets a broken store (no start looked first) keeps it aside too.
  Put(noise);
  RegistryStore store(path_, dir_ / "autostart");
  ASSERT_TRUE(store.WriteValue("SOFTWARE\\OrvexLite", "Folder", "/x"));
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(folder_))
    if (entry.path().filename().string().find(".broken-") != std::string::npos && Bytes(entry.path()) == noise) ++kept;
  EXPECT_EQ(kept, 1);
}

// A 20 MB store (a long event history, say): reading it value by value does
// not parse it again each time, yet another process's change is seen.
TEST_F(RegistryStoreSafety, ALargeStoreIsParsedOncePerChange) {
  {
    std::ofstream file(path_, std::ios::binary);
    file << "OrvexLite registry 1\n\n[SOFTWARE\\\\OrvexLite\\\\History]\n";
    for (int i = 0; file.tellp() < 20 * 1024 * 1024; ++i)
      file << "\"Entry" << i << "\"=\"" << std::string(200, 'a' + i % 26) << "\"\n";
    file << "\n[SOFTWARE\\\\OrvexLite]\n\"Folder\"=\"/videos\"\n";
  }
  RegistryStore store(path_, dir_ / "autostart");
  const auto begun = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(store.ReadValue("SOFTWARE\\OrvexLite", "Folder"), "/videos");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));

  RegistryStore other(path_, dir_ / "autostart");
  ASSERT_TRUE(other.WriteValue("SOFTWARE\\OrvexLite", "Folder", "/elsewhere"));
  EXPECT_EQ(store.ReadValue("SOFTWARE\\OrvexLite", "Folder"), "/elsewhere");
}

}  // namespace
