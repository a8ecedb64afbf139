// The capmill command never loses what it recorded: killed as a crash would
// end it, out of disk space, refused a write, its display or sound gone.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "MediaProbe.h"
#include "RecordingEnvironment.h"

using namespace testsupport;

namespace {

class KeepsTheRecording : public RecordingSuite<640, 480> {
 protected:
  TempDir dir_;
};

// Starts `capmill record` with extra arguments; returns once it records.
ChildProcess StartRecording(const std::vector<std::string>& args, const std::string& log) {
  std::vector<std::string> argv = {CAPMILL_CLI_PATH, "record"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess recorder(argv, {}, log);
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(log).find("capmill: recording\n") != std::string::npos; },
                        std::chrono::seconds(15)));
  return recorder;
}

// Whether the process holds SIGINT blocked (its SigBlk mask).
bool BlocksSigint(pid_t pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("SigBlk:\t");
  return at != std::string::npos && (std::stoull(status.substr(at + 8, 16), nullptr, 16) >> (SIGINT - 1) & 1) != 0;
}

// capmill record with `extra` arguments, given SIGINT at each moment after
// it takes its signals: it ends within `limit` seconds, with a whole file
// (exit 0) or a reason (exit 1).
void StopAtEachMoment(const TempDir& dir, const std::vector<std::string>& extra, const std::vector<double>& moments,
                      double limit) {
  for (const double at : moments) {
    const std::string path = dir / "early.mp4", log = dir / "early.txt";
    std::filesystem::remove(path);
    std::vector<std::string> argv = {CAPMILL_CLI_PATH, "record", path, "--seconds", "30"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ChildProcess recorder(argv, {}, log);
    // Timed from the moment the program takes its signals (its first act),
    // not from the fork: before, loading its libraries, a SIGINT ends any
    // program that does not ignore it.
    ASSERT_TRUE(WaitUntil([&] { return BlocksSigint(recorder.pid()); }, std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::duration<double>(at));
    ASSERT_EQ(::kill(recorder.pid(), SIGINT), 0);
    const auto asked = std::chrono::steady_clock::now();
    const std::optional<int> status = recorder.WaitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value()) << "stopped at " << at << " s: still recording after 10 s\n" << ReadFile(log);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_LT(took, limit) << "stopped at " << at << " s\n" << ReadFile(log);
    const std::string said = ReadFile(log);
    if (*status == 0) {
      const ProbedFile file = ProbeFile(path);
      EXPECT_TRUE(file.ok && file.Video()) << "stopped at " << at << " s\n" << said;
      EXPECT_EQ(DecodeErrors(path), "") << "stopped at " << at << " s";
    } else {
      EXPECT_EQ(*status, 1) << "stopped at " << at << " s\n" << said;
      EXPECT_NE(said.find("capmill: recording failed: "), std::string::npos)
          << "stopped at " << at << " s\n" << said;
    }
    std::printf("stopped at %.2f s: exit %d after %.2f s\n", at, *status, took);
  }
}

size_t PacketCount(const ProbedFile& file) {
  size_t packets = 0;
  for (const ProbedStream& stream : file.streams) packets += stream.pts.size();
  return packets;
}

// A stop is never lost, whenever it comes: SIGINT at moments from before
// the engine has the call to after its first second, twice each. Every run
// ends within 2 s of the signal, either finished (a file that decodes) or
// failed with its reason, never recording on to its 30 s.
TEST_F(KeepsTheRecording, AStopAtAnyMomentOfTheStartEndsTheRecordingWithinTwoSeconds) {
  StopAtEachMoment(dir_, {}, {0.02, 0.05, 0.1, 0.2, 0.3, 0.5, 1.0, 0.02, 0.05, 0.1, 0.2, 0.3, 0.5, 1.0}, 2.0);
}

// With stream targets the same stop also ends their connections, whether
// they are made yet or not: within 3 s (their flush has 2 s of it).
TEST_F(KeepsTheRecording, AStopAtAnyMomentOfTheStartWithStreamsEndsItWithinThreeSeconds) {
  RtmpServer first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  StopAtEachMoment(dir_, {"--stream", first.Url("first"), "--stream", second.Url("second")},
                   {0.02, 0.05, 0.1, 0.2, 0.3, 0.5, 1.0}, 3.0);
}

// Killed as a crash would end it, 8 s into a 30 fps recording: the file at
// the path keeps every finished fragment (fragments end at least every half
// second, so no more than that and the one in flight is lost), and the next
// start of capmill rewrites it into a finished file, once.
TEST_F(KeepsTheRecording, AKilledRecordingKeepsWhatItHadAndIsRecovered) {
  const std::string path = dir_ / "killed.mp4", state = "XDG_STATE_HOME=" + (dir_ / "state");
  ChildProcess recorder({CAPMILL_CLI_PATH, "record", path, "--fps", "30", "--seconds", "30"}, {state},
                        dir_ / "log.txt");
  // The line comes within 20 ms of the clock's start, and is seen within 20 ms.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir_ / "log.txt").find("capmill: recording\n") != std::string::npos; },
                        std::chrono::seconds(15)));
  const auto recording = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(8));
  recorder.Kill();
  const double killedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - recording).count();
  ASSERT_TRUE(WaitUntil([&] { return !recorder.Running(); }, std::chrono::seconds(5)));
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok) << ReadFile(dir_ / "log.txt");
  ASSERT_NE(file.Video(), nullptr);
  ASSERT_NE(file.Audio(), nullptr);
  // Judged against the kill: what is lost is the fragment in flight (up to
  // 0.6 s, below) and the frames the encoder still held (about 0.1 s); seen
  // here: 0.25-0.62 s. The file's time runs half a second ahead of the
  // clock (the sound's start delay).
  const double videoKept = file.Video()->StartSeconds() + file.Video()->DurationSeconds() - 0.5;
  const double audioKept = file.Audio()->StartSeconds() + file.Audio()->DurationSeconds() - 0.5;
  EXPECT_GE(videoKept, killedAt - 0.8) << "killed " << killedAt << " s in";
  EXPECT_GE(audioKept, killedAt - 0.8) << "killed " << killedAt << " s in";
  EXPECT_LT(videoKept, killedAt + 0.1) << "killed " << killedAt << " s in";
  std::printf("killed %.3f s in: %.3f s of picture and %.3f s of sound kept\n", killedAt, videoKept, audioKept);
  // And by the file's make: a fragment closes at the first picture after
  // half a second (seen: up to 0.61 s between its first and last picture),
  // so a kill costs no more than that and what the encoder held.
  const std::vector<int64_t> fragments = TopLevelBoxes(path, "moof");
  ASSERT_GT(fragments.size(), 10u);
  const ProbedStream& video = *file.Video();
  std::map<size_t, std::pair<int64_t, int64_t>> spans;  // fragment: first and last picture time
  for (size_t i = 0; i < video.pts.size(); ++i) {
    const size_t fragment = std::upper_bound(fragments.begin(), fragments.end(), video.positions[i]) - fragments.begin();
    auto [at, added] = spans.try_emplace(fragment, video.pts[i], video.pts[i]);
    at->second = {std::min(at->second.first, video.pts[i]), std::max(at->second.second, video.pts[i])};
  }
  const double timeBase = static_cast<double>(video.timeBaseNum) / video.timeBaseDen;
  for (const auto& [fragment, span] : spans)
    EXPECT_LE((span.second - span.first) * timeBase, 0.7) << "fragment " << fragment;
  EXPECT_EQ(DecodeErrors(path), "");

  const std::string recovered = dir_ / "killed (recovered).mp4";
  std::string said;
  // A command refused for its arguments touches nothing: one line, no recovery.
  ASSERT_EQ(RunCommand(state + " " + CAPMILL_CLI_PATH + " record " + (dir_ / "x.mp4") + " --size big 2>&1", &said), 2);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_FALSE(std::filesystem::exists(recovered)) << said;
  ASSERT_EQ(RunCommand(state + " " + CAPMILL_CLI_PATH + " devices", &said), 0);
  EXPECT_NE(said.find("capmill: recovered an unfinished recording: " + path + " -> " + recovered + " (" +
                      std::to_string(PacketCount(file)) + " packets)\n"),
            std::string::npos)
      << said;
  const ProbedFile finished = ProbeFile(recovered);
  ASSERT_TRUE(finished.ok && finished.Video() && finished.Audio());
  EXPECT_EQ(finished.Video()->pts.size(), file.Video()->pts.size());
  EXPECT_EQ(finished.Audio()->pts.size(), file.Audio()->pts.size());
  EXPECT_NEAR(finished.Video()->DurationSeconds(), file.Video()->DurationSeconds(), 0.01);
  EXPECT_EQ(DecodeErrors(recovered), "");
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_EQ(RunCommand(state + " " + CAPMILL_CLI_PATH + " devices", &said), 0);
  EXPECT_EQ(said.find("recovered"), std::string::npos) << said;
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "state/OrvexLite/journal"));
}

// A small file system of its own (tmpfs), for running out of space; empty
// when this process may not mount one.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(int megabytes) {
    mounted_ = RunCommand("mount -t tmpfs -o size=" + std::to_string(megabytes) + "m tmpfs " + dir_.path() +
                          " 2>/dev/null") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) RunCommand("umount -l " + dir_.path());
  }
  bool mounted() const { return mounted_; }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  // Writes a file of zeros until it has `megabytes` or the space runs out.
  void Fill(const std::string& name, int megabytes) {
    RunCommand("dd if=/dev/zero of=" + (dir_ / name) + " bs=1M count=" + std::to_string(megabytes) +
               " 2>/dev/null");
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// The disk fills up 3 s in: the recording stops within 2 s with the line
// that says why, exits non-zero, and its file decodes to its end.
TEST_F(KeepsTheRecording, AFullDiskStopsTheRecordingAndKeepsTheFile) {
  REQUIRE_RECORDING_ENVIRONMENT();
  SmallFileSystem disk(160);
  if (!disk.mounted()) GTEST_SKIP() << "this process may not mount a file system";
  const std::string path = disk / "full.mp4", log = dir_ / "full.txt";
  ChildProcess recorder = StartRecording({path, "--seconds", "30"}, log);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  disk.Fill("filler", 200);
  const auto filled = std::chrono::steady_clock::now();
  const std::optional<int> exit = recorder.WaitForExit(std::chrono::seconds(10));
  ASSERT_TRUE(exit.has_value()) << "the recording ran on";
  EXPECT_LT(std::chrono::steady_clock::now() - filled, std::chrono::milliseconds(3500));
  EXPECT_EQ(*exit, 1);
  const std::string said = ReadFile(log);
  const bool full = said.find("Disk full: recording stopped after 00:0") != std::string::npos;
  const bool low = said.find("Low disk space: recording stopped after 00:0") != std::string::npos;
  EXPECT_TRUE(full || low) << said;
  EXPECT_NE(said.find("the file keeps what was written: " + path), std::string::npos);
  EXPECT_EQ(said.find("Error in writing audio frame"), std::string::npos);
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok);
  ASSERT_NE(file.Video(), nullptr);
  EXPECT_GT(file.Video()->DurationSeconds(), 2.0);
  EXPECT_EQ(DecodeErrors(path), "");
}

// Less than 100 MB free from the start: the recording stops at once, with
// a file that decodes.
TEST_F(KeepsTheRecording, LowDiskSpaceStopsTheRecordingWhileTheFileCanBeFinished) {
  REQUIRE_RECORDING_ENVIRONMENT();
  SmallFileSystem disk(30);
  if (!disk.mounted()) GTEST_SKIP() << "this process may not mount a file system";
  disk.Fill("filler", 26);
  const std::string path = disk / "low.mp4";
  std::string output;
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " record " + path + " --seconds 30 2>&1", &output), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
  EXPECT_NE(output.find("Low disk space: recording stopped after 00:0"), std::string::npos) << output;
  EXPECT_EQ(DecodeErrors(path), "");
}

// Any other write the system refuses for good (here: a file size limit):
// the system's own words, and the file cut back to its last whole fragment.
TEST_F(KeepsTheRecording, ARefusedWriteStopsTheRecordingAndKeepsTheFile) {
  REQUIRE_RECORDING_ENVIRONMENT();
  if (!HaveProgram("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  const std::string path = dir_ / "limited.mp4";
  std::string output;
  EXPECT_EQ(RunCommand("prlimit --fsize=600000 " + std::string(CAPMILL_CLI_PATH) + " record " + path +
                       " --fps 30 --seconds 60 2>&1", &output),
            1);
  EXPECT_NE(output.find("File too large: recording stopped after 00:"), std::string::npos) << output;
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok);
  ASSERT_NE(file.Video(), nullptr);
  EXPECT_GT(file.Video()->DurationSeconds(), 1.0);
  EXPECT_LE(std::filesystem::file_size(path), 600000u);
  EXPECT_EQ(DecodeErrors(path), "");
}

// Each finished fragment is taken to the disk as the recording goes, not
// only when the file closes: a power loss costs at most the fragment in flight.
TEST_F(KeepsTheRecording, FragmentsReachTheDiskAsTheRecordingGoes) {
  REQUIRE_RECORDING_ENVIRONMENT();
  if (!HaveProgram("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string path = dir_ / "synced.mp4", trace = dir_ / "trace.txt";
  ASSERT_EQ(RunCommand("strace -f -e trace=fdatasync -o " + trace + " " + CAPMILL_CLI_PATH + " record " + path +
                       " --seconds 4 >/dev/null"),
            0);
  const std::string calls = ReadFile(trace);
  size_t synced = 0;
  for (size_t at = calls.find("fdatasync("); at != std::string::npos; at = calls.find("fdatasync(", at + 1)) {
    const size_t result = calls.find_first_not_of(' ', calls.find(')', at) + 1);
    synced += result != std::string::npos && calls.compare(result, 3, "= 0") == 0;
  }
  EXPECT_GE(synced, 6u) << calls;  // two fragments a second, and the end
  EXPECT_EQ(DecodeErrors(path), "");
}

// Sources that go away during a recording; the last case removes the
// suite's microphone.
class LostSources : public RecordingSuite<640, 480> {
 protected:
  TempDir dir_;
};

// The display server ends 3 s in: the whole recording ends at once, both
// tracks together, and the line says why. A stream target nothing listens
// at fails beside it: the engine's own stop outweighs the failed stream, so
// the exit code is 1, not 3.
TEST_F(LostSources, AnEndedDisplayEndsTheWholeRecording) {
  VirtualDesktop display(640, 480, false);  // the recorder's own, and this test's to end
  ASSERT_TRUE(display.ok());
  const std::string path = dir_ / "display.mp4", log = dir_ / "display.txt";
  const std::string refusing = "rtmp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/live/nobody";
  ChildProcess recorder = StartRecording({path, "--seconds", "30", "--stream", refusing}, log);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  display.KillServer();
  const auto ended = std::chrono::steady_clock::now();
  const std::optional<int> exit = recorder.WaitForExit(std::chrono::seconds(10));
  ASSERT_TRUE(exit.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(3));
  EXPECT_EQ(*exit, 1);
  EXPECT_NE(ReadFile(log).find("Screen capture lost: recording stopped after 00:0"), std::string::npos)
      << ReadFile(log);
  EXPECT_NE(ReadFile(log).find("stream rtmp://127.0.0.1:"), std::string::npos) << "the failed stream is not reported";
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video() && file.Audio());
  const double videoEnd = file.Video()->StartSeconds() + file.Video()->DurationSeconds();
  const double audioEnd = file.Audio()->StartSeconds() + file.Audio()->DurationSeconds();
  EXPECT_NEAR(videoEnd, audioEnd, 0.5);
  EXPECT_GT(file.Video()->DurationSeconds(), 2.0);
  EXPECT_EQ(DecodeErrors(path), "");
}

// Level of the sound from..to seconds of the track, in dB.
double LevelDb(const std::vector<float>& sound, double trackStart, double from, double to) {
  const auto first = static_cast<size_t>(std::max(0.0, (from - trackStart) * 44100));
  const auto last = std::min(sound.size(), static_cast<size_t>(std::max(0.0, (to - trackStart) * 44100)));
  double energy = 0;
  for (size_t i = first; i < last; ++i) energy += static_cast<double>(sound[i]) * sound[i];
  return last > first ? 10 * std::log10(energy / (last - first) + 1e-12) : -120;
}

// The sound server dies 5 s into a 20 s recording and is back at 10 s: a
// warning, silence in its place, the tone again after it, a track as long as
// the picture, and the summary names the silent stretch; exit code 3.
TEST_F(LostSources, ASoundServerThatDiesAndComesBackCostsOnlyItsStretch) {
  REQUIRE_RECORDING_ENVIRONMENT();
  VirtualMicrophone& mic = *RecordingEnvironment::Get().mic;
  const std::string path = dir_ / "server.mp4", log = dir_ / "server.txt";
  ChildProcess recorder = StartRecording({path, "--seconds", "20", "--mic", mic.Description()}, log);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  mic.KillServer();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  ASSERT_TRUE(mic.RestartServer()) << mic.ServerLog();
  const std::optional<int> exit = recorder.WaitForExit(std::chrono::seconds(30));
  ASSERT_TRUE(exit.has_value());
  const std::string said = ReadFile(log);
  EXPECT_EQ(*exit, 3) << said;
  EXPECT_NE(said.find("Warning: the microphone \"Virtual Microphone\" is gone"), std::string::npos) << said;
  EXPECT_EQ(said.find("Stopping recording"), std::string::npos) << said;
  const size_t report = said.find("sound: missing 00:0");
  ASSERT_NE(report, std::string::npos) << said;
  const size_t dash = said.find("\u2013", report);
  ASSERT_NE(dash, std::string::npos) << said;
  const int from = std::stoi(said.substr(dash - 2, 2)), to = std::stoi(said.substr(dash + 6, 2));
  EXPECT_GE(from, 4);
  EXPECT_LE(from, 6);
  EXPECT_GE(to, 10);
  EXPECT_LE(to, 15);

  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video() && file.Audio()) << said;
  EXPECT_NEAR(file.Video()->DurationSeconds(), 20.0, 0.7);
  const double videoEnd = file.Video()->StartSeconds() + file.Video()->DurationSeconds();
  const double audioEnd = file.Audio()->StartSeconds() + file.Audio()->DurationSeconds();
  EXPECT_NEAR(audioEnd, videoEnd, 0.5);
  const std::vector<float> sound = DecodeAudio(path);
  const double start = file.Audio()->StartSeconds();
  EXPECT_GT(LevelDb(sound, start, 1, 4.5), -20) << "the tone before";
  EXPECT_LT(LevelDb(sound, start, 7, 9.5), -60) << "silence while the server was gone";
  EXPECT_GT(LevelDb(sound, start, 15.5, 19.5), -20) << "the tone after";
  EXPECT_EQ(DecodeErrors(path), "");
}

// The microphone's source is removed 3 s in: one warning naming it, the
// recording runs to its stop, and the rest is silence, reported as missing
// (the server may not move the stream to another source).
TEST_F(LostSources, ARemovedMicrophoneIsReportedOnceAndTheRecordingGoesOn) {
  REQUIRE_RECORDING_ENVIRONMENT();
  const std::string path = dir_ / "mic.mp4", log = dir_ / "mic.txt";
  ChildProcess recorder = StartRecording({path, "--seconds", "8"}, log);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  RecordingEnvironment::Get().mic->Pactl("unload-module module-remap-source");
  const std::optional<int> exit = recorder.WaitForExit(std::chrono::seconds(15));
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, 3);
  const std::string said = ReadFile(log);
  EXPECT_NE(said.find("sound: missing 00:0"), std::string::npos) << said;
  const std::string warning = "Warning: the microphone \"Virtual Microphone\"";
  const size_t first = said.find(warning);
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find(warning, first + 1), std::string::npos) << said;
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video() && file.Audio());
  EXPECT_NEAR(file.Video()->DurationSeconds(), 8.0, 0.5);
  EXPECT_EQ(DecodeErrors(path), "");
}

}  // namespace
