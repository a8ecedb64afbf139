// What capmill records is never lost: sound from the first frame, any folder
// name, and paths that could never hold the file refused before recording.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "AvSyncAnalysis.h"
#include "MediaProbe.h"
#include "RecordingEnvironment.h"

using namespace testsupport;

namespace {

class CapmillFileSafety : public RecordingSuite<640, 480> {
 protected:
  std::string Capmill(const std::string& args) const {
    return "(" + std::string(CAPMILL_CLI_PATH) + " record " + args + " --mic '" +
           RecordingEnvironment::Get().mic->Description() + "' 2>&1)";
  }
  TempDir dir_;
};

// Where the first 10 ms window louder than -40 dB starts, in seconds on the
// track's timeline (-1 when there is none).
double FirstLoudWindowSeconds(const std::vector<float>& sound, double trackStart) {
  constexpr size_t kWindow = 441;
  const double threshold = std::pow(10.0, -40.0 / 20);
  for (size_t start = 0; start + kWindow <= sound.size(); start += kWindow) {
    double energy = 0;
    for (size_t i = start; i < start + kWindow; ++i) energy += static_cast<double>(sound[i]) * sound[i];
    if (std::sqrt(energy / kWindow) > threshold) return trackStart + static_cast<double>(start) / 44100;
  }
  return -1;
}

// The microphone delivers from its first sample: the sound of the moment the
// recording began meets the first picture, every time. The audio track begins
// at the picture's start (0.5 s), so sound cannot lie earlier than that.
TEST_F(CapmillFileSafety, SoundStartsWithTheFirstFrameAndStaysInStep) {
  for (int run = 0; run < 5; ++run) {
    const std::string path = dir_ / ("start" + std::to_string(run) + ".mp4");
    std::string said;
    ASSERT_EQ(RunCommand(Capmill(path + " --seconds 4 --fps 30"), &said), 0) << said;
    const ProbedFile file = ProbeFile(path);
    ASSERT_TRUE(file.ok && file.Video() && file.Audio()) << said;
    const double firstFrame = file.Video()->SortedPts().front() / 90000.0;
    const double firstSound = FirstLoudWindowSeconds(DecodeAudio(path), file.Audio()->StartSeconds());
    EXPECT_LE(firstSound - firstFrame, 0.040) << "run " << run << ": first frame " << firstFrame;
    EXPECT_GE(firstSound, 0.5 - 0.040) << "run " << run;
  }
  // An event a second after the call lies where it was made: the sound is
  // not merely shifted to the start. The tool runs for two seconds first, so
  // that its own playback stream has settled when it beeps.
  const std::string path = dir_ / "event.mp4";
  ChildProcess events({ORVEX_FLASH_BEEP, "--sink", "tone", "--every", "3", "--count", "1"},
                      {"DISPLAY=" + RecordingEnvironment::Get().desktop->display()}, dir_ / "flash-beep.log");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::string said;
  ASSERT_EQ(RunCommand(Capmill(path + " --seconds 3 --fps 30"), &said), 0) << said;
  const avsync::Analysis analysis = avsync::Analyze(path);
  ASSERT_EQ(analysis.error, "");
  ASSERT_FALSE(analysis.events.empty()) << analysis.flashes.size() << " flashes, " << analysis.beeps.size() << " beeps";
  for (const avsync::Event& event : analysis.events)
    EXPECT_LE(std::abs(event.OffsetMs()), 33.3) << "event at " << event.flashSeconds << " s";
}

// "_temp" in a folder or file name is the user's word, not a marker: the
// file has its sound.
TEST_F(CapmillFileSafety, AnyFolderNameRecordsSound) {
  std::filesystem::create_directory(dir_ / "my_templates");
  const std::string path = dir_ / "my_templates/take_temp.mp4";
  std::string said;
  ASSERT_EQ(RunCommand(Capmill(path + " --seconds 2"), &said), 0) << said;
  EXPECT_EQ(said.find("Error in writing audio frame"), std::string::npos) << said;
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Audio()) << said;
  EXPECT_EQ(file.Audio()->codec, "aac");
  EXPECT_GT(ToneShare(DecodeAudio(path), 440), 0.8);
}

// A folder in the file's place, or a name the file system refuses, is found
// at once: exit 2 with the reason, and nothing written, hidden or not.
TEST_F(CapmillFileSafety, PathsThatCannotHoldTheFileAreRefusedAtOnce) {
  std::filesystem::create_directory(dir_ / "out");
  std::filesystem::create_directory(dir_ / "out/d.mp4");
  const std::string longName = dir_ / ("out/" + std::string(300, 'x') + ".mp4");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir_ / "out/d.mp4", "Is a directory"},
      {longName, "File name too long"},
  };
  for (const auto& [path, reason] : cases) {
    std::string said;
    EXPECT_EQ(RunCommand(Capmill(path + " -y --seconds 30"), &said), 2) << said;
    EXPECT_EQ(said, "capmill: cannot record to '" + path + "': " + reason + "\n");
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "out")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"d.mp4"});
}

}  // namespace
