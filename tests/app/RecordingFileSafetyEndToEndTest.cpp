// Nothing the user records is lost, as the real window and engine show it:
// sound from the first picture, any folder name, a folder that is missing
// or unusable, a server that refuses.
#include "RecordingEndToEndFixture.h"

using namespace orvex;
using namespace testsupport;

namespace {

// Five recordings in a row at 30 fps, into a folder and a name with "_temp"
// in them: each has the microphone's sound from its first picture on, and
// none replaces another.
TEST_F(RecordingEndToEndTest, EveryRecordingHasItsSoundFromTheFirstFrame) {
  Store("DefaultFPS", "30");
  Store("FolderPath", dir_ / "my_templates");
  Store("DefaultOutfilename", "take_temp");
  auto window = Make();
  std::set<std::string> paths;
  for (int run = 0; run < 5; ++run) {
    const std::string path = RecordFromWindow(*window, 4000);
    ASSERT_FALSE(path.empty()) << "run " << run;
    paths.insert(path);
    const ProbedFile file = ProbeFile(path);
    ASSERT_TRUE(file.ok && file.Video() && file.Audio()) << path;
    EXPECT_EQ(file.Audio()->codec, "aac");
    const std::vector<float> sound = DecodeAudio(path);
    EXPECT_GT(ToneShare(sound, 440), 0.8) << path;
    const double soundStarts = file.Audio()->StartSeconds() + FirstSoundSeconds(sound);
    EXPECT_LE(soundStarts - file.Video()->SortedPts().front() / 90000.0, 0.040) << path;
  }
  EXPECT_EQ(paths.size(), 5u);
  EXPECT_EQ(paths.count(dir_ / "my_templates/take_temp (5).mp4"), 1u);
}

// Three servers, one refusing: the healthy two stream whole, and the window
// names the refused one without its key.
TEST_F(RecordingEndToEndTest, ARefusingServerIsNamedAndTheOthersStream) {
  if (const std::string why = MissingRtmpTools(); !why.empty()) GTEST_SKIP() << why;
  RtmpServer server;
  ASSERT_TRUE(server.ok());
  Store("EnableVideoStreaming", "TRUE");
  Store("LoggingEnabled", "TRUE");
  const std::string base = "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live";
  WriteStreamingServers(store_, {{"One", base, "first", 1},
                                 {"Closed", "rtmp://127.0.0.1:1/live", "refused_key", 1},
                                 {"Two", base, "second", 1}});
  auto window = Make();
  const std::string path = RecordFromWindow(*window, 3000);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(window->PaneText(3), "Streaming: 2 of 3 Server(s)");
  const std::string masked = "rtmp://127.0.0.1:1/live/re\u2026ey";
  // Told while it recorded; the end adds only where the file went.
  ASSERT_GE(notifier_.balloons.size(), 2u);
  EXPECT_EQ(notifier_.balloons.back().text, "Recording saved: Take.mp4");
  const std::string balloon = notifier_.balloons[notifier_.balloons.size() - 2].text;
  EXPECT_EQ(balloon.rfind("Stream to " + masked + " failed at 00:00: ", 0), 0u) << balloon;
  EXPECT_NE(balloon.find("Connection refused"), std::string::npos) << balloon;
  EXPECT_EQ(balloon.find("refused_key"), std::string::npos) << balloon;
  EXPECT_TRUE(Logged(*window, Warning, masked));
  for (const char* key : {"first", "second"}) {
    const std::string flv = server.RecordedFile(key);
    const ProbedFile stream = ProbeFile(flv);
    ASSERT_TRUE(stream.ok && stream.Video()) << key;
    EXPECT_GT(stream.Video()->DurationSeconds(), 1.5) << key;
    EXPECT_EQ(DecodeErrors(flv), "") << key;
  }
}

// A missing folder is made and recorded into; one that cannot be made stops
// the start with the reason and leaves the window ready.
TEST_F(RecordingEndToEndTest, AMissingFolderIsMadeAndAnUnusableOneSaysWhy) {
  Store("FolderPath", dir_ / "no/such/folder");
  {
    auto window = Make();
    EXPECT_EQ(RecordFromWindow(*window, 1500), dir_ / "no/such/folder/Take.mp4");
    const ProbedFile file = ProbeFile(dir_ / "no/such/folder/Take.mp4");
    ASSERT_TRUE(file.ok && file.Video());
  }
  std::ofstream(dir_ / "plain-file") << "x";
  Store("FolderPath", dir_ / "plain-file/folder");
  auto window = Make();
  ClickStartStop(*window);
  EXPECT_EQ(window->PaneText(1).toStdString(), "Cannot write to " + (dir_ / "plain-file/folder") + ": Not a directory");
  EXPECT_EQ(window->PaneText(0), "Ready");
  EXPECT_FALSE(window->IsRecording());
  EXPECT_TRUE(Logged(*window, Error, dir_ / "plain-file/folder/Take.mp4"));
  ASSERT_FALSE(notifier_.balloons.empty());
}

}  // namespace

int main(int argc, char** argv) { return RunOnVirtualDesktop(argc, argv, kWidth, kHeight, kDebugLog); }
