// Microphone and camera lists against a real PulseAudio server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>
#include <filesystem>
#include <tuple>

#include "Fixtures.h"
#include "LogCapture.h"
#include "MediaProbe.h"
#include "TimedRecording.h"
#include "capmill/capmill.h"

using namespace testsupport;

namespace {

std::vector<std::string> Microphones() {
  char* names[20] = {};
  const int count = qelGetAvailableMicrophones(names, 20);
  std::vector<std::string> list(names, names + std::max(count, 0));
  qelFreeDeviceList(names, count);
  return list;
}

// Needs both the audio and the desktop helper tools, and skips with the reason otherwise. The
// virtual server must expose two sources, "mic" and "mic2", and the assertion on the second
// description stops the test if it does not.
TEST(DeviceEnumeration, ListsSourcesWithoutMonitorsAndRecordsTheDefault) {
  if (const std::string why = MissingAudioTools(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = MissingDesktopTools(); !why.empty()) GTEST_SKIP() << why;
  VirtualDesktop desktop(640, 480, false);
  VirtualMicrophone server(true);
  ASSERT_TRUE(desktop.ok());
  ASSERT_TRUE(server.ok());
  // The library lists descriptions, not source names, so the expected list is built from the
  // server's descriptions.
  const std::string first = server.Description("mic"), second = server.Description("mic2");
  ASSERT_FALSE(second.empty());

  LogCapture logs;
  const std::vector<std::string> list = Microphones();
  EXPECT_EQ(list, (std::vector<std::string>{first, second}));  // no "Monitor of ..." sources
  // A null array still returns the full count, and a maximum of 0 does not cut it, so a caller can
  // learn the size first.
  EXPECT_EQ(qelGetAvailableMicrophones(nullptr, 0), 2);
  // Each expected log line includes its trailing newline, so a line that only begins with the same
  // text does not match.
  EXPECT_NE(logs.Debug().find("GetAvailableMicrophones: Starting enumeration...\n"), std::string::npos);
  EXPECT_NE(logs.Debug().find("Found microphone: " + first + "\n"), std::string::npos);
  EXPECT_NE(logs.Debug().find("Total microphones found: 2\n"), std::string::npos);
  EXPECT_NE(logs.Debug().find("GetAvailableMicrophones: Returning 2 devices\n"), std::string::npos);

  // The default text names the server's default source, and records from it.
  for (const auto& [source, description, tone] :
       std::vector<std::tuple<std::string, std::string, double>>{{"mic", first, 440}, {"mic2", second, 880}}) {
    // The default source is switched on each round, so the default name must follow the server
    // rather than the first listed source. Round one expects "audio=" plus the first description
    // and a 440 Hz tone, and round two the second description and 880 Hz.
    server.Pactl("set-default-source " + source);
    const std::string text = qelGetDefaultAudioDeviceNameAsString();
    EXPECT_EQ(text, "audio=" + description);
    // This variant returns a heap string that the caller releases with std::free.
    char* copy = qelGetDefaultAudioDeviceName();
    EXPECT_EQ(std::string(copy), text);
    std::free(copy);

    TempDir dir;
    const std::string path = dir / "default.mp4";
    // The sine source hands over its sound in blocks of two seconds.
    ASSERT_TRUE(RecordFor([&] { qelRecordScreenWithAudio(path.c_str(), text.c_str()); }, 3).started);
    // After three seconds of recording, more than half of the decoded sound must be the tone of
    // the chosen source.
    EXPECT_GT(ToneShare(DecodeAudio(path), tone), 0.5) << description;
  }
}

// PULSE_SERVER points at a socket path that does not exist, so no server is reachable. Enumeration
// then yields three fixed placeholder names and an empty default "audio=". The EXPECT checks do
// not end the test early, so the variable is always unset for the tests that follow.
TEST(DeviceEnumeration, UnreachableServerGivesThePlaceholders) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
  LogCapture logs;
  EXPECT_EQ(Microphones(),
            (std::vector<std::string>{"Microphone (Realtek Audio)", "USB Microphone", "Headset Microphone"}));
  EXPECT_EQ(qelGetAvailableMicrophones(nullptr, 20), 3);
  EXPECT_EQ(qelGetDefaultAudioDeviceNameAsString(), "audio=");
  EXPECT_NE(logs.Debug().find("Failed to enumerate microphones, HRESULT: 0x80004005\npEnum is null: true\n"),
            std::string::npos);
  ::unsetenv("PULSE_SERVER");
}

// Returns an empty string when the file cannot be opened or is empty.
std::string ReadFirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

TEST(DeviceEnumeration, CamerasAreVideoCaptureNodesOrNone) {
  char* names[20] = {};
  const int count = qelGetAvailableCameras(names, 20);
  ASSERT_GE(count, 0);
  std::vector<std::string> cardNames;  // what the kernel calls each video node
  // Every /dev entry whose name starts with "video" counts. An rfind at position 0 is a prefix
  // test, and the node's name comes from sysfs.
  for (const auto& entry : std::filesystem::directory_iterator("/dev"))
    if (entry.path().filename().string().rfind("video", 0) == 0)
      cardNames.push_back(ReadFirstLine("/sys/class/video4linux/" + entry.path().filename().string() + "/name"));
  if (cardNames.empty()) {
    EXPECT_EQ(count, 0);  // none offered that is not there
  } else {
    // Only nodes that capture are listed, each under its card's name.
    EXPECT_LE(count, static_cast<int>(cardNames.size()));
    for (int i = 0; i < count; ++i)
      EXPECT_NE(std::find(cardNames.begin(), cardNames.end(), names[i]), cardNames.end()) << names[i];
  }
  // Freed with the count the call returned.
  qelFreeDeviceList(names, count);
}

}  // namespace
