// The window over a settings store it cannot read: it starts on defaults,
// says so once, and loses nothing the user stored.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "MainWindowFixture.h"

using namespace testsupport;

namespace {

namespace fs = std::filesystem;

class SettingsStoreWindowTest : public MainWindowTest {
 protected:
  std::vector<EventRecord> ErrorsLogged(CMainDlg& window) {
    std::vector<EventRecord> errors;
    for (const EventRecord& event : window.eventLog().ReadAllEvents())
      if (event.type == Error) errors.push_back(event);
    return errors;
  }
  const std::string path_ = dir_ / "OrvexLite/registry.txt";
};

TEST_F(SettingsStoreWindowTest, ABrokenStoreIsKeptAsideAndTheUserIsToldOnce) {
  fs::create_directories(dir_ / "OrvexLite");
  std::mt19937 random(5);
  std::string noise(2048, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::ofstream(path_, std::ios::binary) << noise;
  auto window = Make();
  QApplication::processEvents();
  ASSERT_EQ(prompts_.shown.size(), 1u);
  const std::string prefix = "Settings could not be read: it is not a settings file \u2014 they are kept as " + path_ +
                             ".broken-";
  EXPECT_EQ(prompts_.LastText().rfind(prefix, 0), 0u) << prompts_.LastText();
  const std::string copy = prompts_.LastText().substr(prefix.size() - (path_.size() + 8));
  const std::string kept = copy.substr(0, copy.find(' '));
  EXPECT_EQ(ReadFile(kept), noise);
  const std::vector<EventRecord> errors = ErrorsLogged(*window);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].description, prompts_.LastText());
  // The window works on a new store; a second start has nothing to say.
  window.reset();
  prompts_.shown.clear();
  window = Make();
  QApplication::processEvents();
  EXPECT_TRUE(prompts_.shown.empty());
}

TEST_F(SettingsStoreWindowTest, AStoreThatCannotBeReadIsLeftAsItIs) {
  // Unreadable even for root: a folder where the file should be.
  fs::create_directories(path_ + "/kept-by-the-user");
  auto window = Make();
  QApplication::processEvents();
  EXPECT_EQ(prompts_.LastText(), "Settings could not be read: Is a directory \u2014 they are kept unchanged");
  ASSERT_EQ(ErrorsLogged(*window).size(), 1u);
  EXPECT_EQ(ErrorsLogged(*window)[0].details, path_);
  window.reset();  // saving the window's settings at exit changes nothing
  EXPECT_TRUE(fs::is_directory(path_ + "/kept-by-the-user"));
}

// A 20 MB store (years of recent files and events): the window opens at once.
TEST_F(SettingsStoreWindowTest, ALargeStoreOpensTheWindowQuickly) {
  Make().reset();  // a store that has seen the window holds its settings
  {
    std::ofstream file(path_, std::ios::app | std::ios::binary);
    file << "\n[SOFTWARE\\\\OrvexLite\\\\History]\n";
    for (int i = 0; file.tellp() < 20 * 1024 * 1024; ++i) file << "\"Entry" << i << "\"=\"" << std::string(200, 'h') << "\"\n";
  }
  const auto begun = std::chrono::steady_clock::now();
  auto window = Make();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
  EXPECT_TRUE(prompts_.shown.empty()) << prompts_.LastText();
}

}  // namespace
