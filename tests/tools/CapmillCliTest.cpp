// The capmill command: option parsing, and real recordings through the binary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "MediaProbe.h"
#include "RecordOptions.h"
#include "RecordingEnvironment.h"
#include "src/stream/StreamUrl.h"

using namespace capmill::cli;
using namespace testsupport;
using capmill::MaskStreamUrl;

namespace {

// Returns the parser's result unchanged and copies its message out only when a caller asks for it;
// a refused set of arguments comes back as an empty optional, which the refusal cases below rely
// on.
std::optional<RecordOptions> Parse(std::vector<std::string> args, std::string* error = nullptr) {
  std::string message;
  auto options = ParseRecordOptions(args, message);
  if (error) *error = message;
  return options;
}

// One call carries every value-taking option at once; the second --stream has an upper-case scheme
// and is still kept, so the scheme is accepted in either case. The single-option calls after it
// check each default and each flag alone.
TEST(RecordOptions, ParsesEveryOption) {
  const auto options = Parse({"out.mp4", "--seconds", "2.5", "--fps", "30", "--crf", "23", "--size", "1280x720",
                              "--mic", "USB Mic", "--stream", "rtmp://a/live/x", "--stream", "RTMPS://b.example:443/live/y",
                              "-y", "--quiet"});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->output, "out.mp4");
  // EXPECT_DOUBLE_EQ because --seconds is read as a fraction, not a whole number.
  EXPECT_DOUBLE_EQ(options->seconds, 2.5);
  EXPECT_EQ(options->fps, 30);
  EXPECT_EQ(options->crf, 23);
  EXPECT_EQ(options->width, 1280);
  EXPECT_EQ(options->height, 720);
  EXPECT_EQ(options->mic, "USB Mic");
  EXPECT_EQ(options->streams.size(), 2u);
  EXPECT_TRUE(options->overwrite);
  EXPECT_TRUE(options->quiet);
  // Without -y or --overwrite an existing output is not replaced, which the test about existing
  // files further down depends on.
  EXPECT_FALSE(Parse({"a.mp4"})->overwrite);
  EXPECT_TRUE(Parse({"--help"})->help);
  EXPECT_TRUE(Parse({"--list-devices"})->listDevices);
  EXPECT_EQ(Parse({"a.mp4", "--screen", "portal"})->screen, "portal");
  EXPECT_EQ(Parse({"a.mp4"})->screen, "");
  EXPECT_EQ(Parse({"a.mp4"})->desktopAudio, "");
  // Given bare, --desktop-audio means mix.
  EXPECT_EQ(Parse({"a.mp4", "--desktop-audio"})->desktopAudio, "mix");
  // The mode after --desktop-audio is optional: a word such as a.mp4 that follows it is left as
  // the output, while only and track are taken as the mode.
  EXPECT_EQ(Parse({"--desktop-audio", "a.mp4"})->output, "a.mp4");  // not taken for a mode
  EXPECT_EQ(Parse({"a.mp4", "--desktop-audio", "only"})->desktopAudio, "only");
  EXPECT_EQ(Parse({"a.mp4", "--desktop-audio", "track"})->desktopAudio, "track");
  // Top Left is also the place named when a brand image cannot be drawn, in the bad-arguments test
  // below.
  EXPECT_EQ(Parse({"a.mp4"})->brandPlace, "Top Left");
  const auto camera = Parse({"a.mp4", "--camera", "Cam", "--camera-shape", "square", "--camera-size", "320",
                             "--camera-place", "Top Left"});
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->camera, "Cam");
  // The shape word is stored as a number: square becomes 1.
  EXPECT_EQ(camera->cameraShape, 1);
  EXPECT_EQ(camera->cameraSize, 320);
  EXPECT_EQ(camera->cameraPlace, "Top Left");
  EXPECT_EQ(Parse({"a.mp4", "--brand-image", "b.png", "--brand-place", "Center"})->brandImage, "b.png");
  EXPECT_EQ(Parse({"a.mp4", "--brand-image", "b.png", "--brand-place", "Center"})->brandPlace, "Center");
  // All three area options fold into one area string, kind:value, with the value kept as typed
  // (the window id stays in hex); with none of them the area is empty, which means the whole
  // screen in the other tests.
  EXPECT_EQ(Parse({"a.mp4", "--region", "10,20,640,360"})->area, "region:10,20,640,360");
  EXPECT_EQ(Parse({"a.mp4", "--monitor", "HDMI-1"})->area, "monitor:HDMI-1");
  EXPECT_EQ(Parse({"a.mp4", "--window", "0x1a00005"})->area, "window:0x1a00005");
  EXPECT_EQ(Parse({"a.mp4"})->area, "");
}

TEST(RecordOptions, RefusesBadInputWithOneClearLine) {
  // Worked limit for --size: 8192x8192 is 512x512 = 262144 blocks of 16x16, over the 139264
  // allowed, while the suggested 8192x4320 is 512x270 = 138240 and fits. An odd side (641), a zero
  // side and a single number all get the plain WxH message; trailing junk such as 12abc is
  // refused, not cut off.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"a.mp4", "--size", "1280"}, "--size takes WxH"},
      {{"a.mp4", "--size", "641x480"}, "--size takes WxH"},
      {{"a.mp4", "--size", "0x0"}, "--size takes WxH"},
      {{"a.mp4", "--size", "8192x8192"},
       "--size 8192x8192 is larger than H.264 can encode (at most 139264 blocks of 16x16 pixels, e.g. 8192x4320)"},
      {{"a.mp4", "--fps", "0"}, "--fps takes a whole number from 1 to 120"},
      {{"a.mp4", "--fps", "12abc"}, "--fps takes"},
      {{"a.mp4", "--seconds", "-1"}, "--seconds takes a positive number"},
      {{"a.mp4", "--bogus"}, "unknown option '--bogus'"},
      {{"a.mp4", "--crf"}, "--crf needs a value"},
      {{}, "no output file given"},
      {{"a.mp4", "b.mp4"}, "unexpected argument 'b.mp4'"},
      {{"a.mp4", "--no-audio", "--stream", "rtmp://x/y"}, "--stream needs audio"},
      {{"a.mp4", "--no-audio", "--mic", "X"}, "exclude each other"},
      {{"a.mp4", "--stream", "notaurl"}, "--stream takes an rtmp:// or rtmps:// URL with a host, not 'notaurl'"},
      {{"a.mp4", "--stream", "keep.txt"}, "--stream takes an rtmp://"},
      {{"a.mp4", "--stream", "rtmp://"}, "--stream takes an rtmp://"},
      {{"a.mp4", "--stream", "rtmp:///live/x"}, "--stream takes an rtmp://"},
      {{"a.mp4", "--stream", "http://example.com/live"}, "--stream takes an rtmp://"},
      {{"a.mp4", "--screen", "wayland"}, "--screen takes portal or x11, not 'wayland'"},
      {{"a.mp4", "--desktop-audio", "--no-audio"}, "--desktop-audio and --no-audio exclude each other"},
      {{"a.mp4", "--desktop-audio", "only", "--mic", "X"}, "--desktop-audio only records no microphone"},
      {{"a.mp4", "--camera-shape", "oval"}, "--camera-shape takes circle or square, not 'oval'"},
      {{"a.mp4", "--camera-size", "1"}, "--camera-size takes a width in pixels from 2 to 8192, not '1'"},
      {{"a.mp4", "--region", "10,20,1"}, "--region takes X,Y,WIDTH,HEIGHT in pixels (sides at least 2), not '10,20,1'"},
      {{"a.mp4", "--region", "-5,0,100,100"}, "--region takes X,Y,WIDTH,HEIGHT"},
      {{"a.mp4", "--window", "notes"}, "--window takes an X11 window id (decimal or 0x...), not 'notes'"},
      {{"a.mp4", "--monitor", "A", "--region", "0,0,8,8"}, "--monitor, --region and --window each name the whole area"},
  };
  // Messages are matched with find, so a case may give just the start of its message and leave the
  // rest unchecked.
  for (const auto& [args, expected] : cases) {
    std::string error;
    EXPECT_FALSE(Parse(args, &error));
    EXPECT_NE(error.find(expected), std::string::npos) << error;
    // A refusal is one line: no message may hold a newline.
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

// SetUp is overridden with an empty body, so the suite's own set-up never runs; each test that
// records calls REQUIRE_RECORDING_ENVIRONMENT itself. gtest builds the fixture anew for every
// test, so each gets its own dir_.
class CapmillCli : public RecordingSuite<640, 480> {
 protected:
  void SetUp() override {}  // the argument tests need no helpers
  TempDir dir_;
};

// Each bad command must exit 2 and print exactly one line starting with capmill: — a missing
// output folder and an unknown subcommand are refused the same way as a bad option.
TEST_F(CapmillCli, BadArgumentsExitWithTwoAndOneLine) {
  for (const std::string& args : {std::string("record /tmp/x.mp4 --size big"), std::string("record /tmp/x.mp4 --what"),
                                  std::string("record /nonexistent-folder/x.mp4 --seconds 1"), std::string("frobnicate"),
                                  std::string("record /tmp/x.mp4 --stream notaurl")}) {
    std::string output;
    EXPECT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " " + args, &output), 2) << args;
    // Counting newlines catches a usage dump or a second message after the first.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_EQ(output.rfind("capmill: ", 0), 0u) << output;
  }
  // A brand image that cannot be drawn is refused before anything is recorded.
  std::string refused;
  // 2>&1 joins standard error into the captured text so the reason can be searched; the output
  // must not exist afterwards, since the image is checked before recording.
  EXPECT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " record " + std::string(dir_ / "b.mp4") +
                           " --brand-image " + std::string(dir_ / "none.png") + " 2>&1",
                       &refused),
            2);
  EXPECT_NE(refused.find("cannot draw '" + std::string(dir_ / "none.png") + "' at \"Top Left\""), std::string::npos)
      << refused;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b.mp4"));
  std::string help;
  // Help for each subcommand is a success, exit 0.
  EXPECT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " record --help", &help), 0);
  EXPECT_NE(help.find("usage: capmill record"), std::string::npos);
  EXPECT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " devices --help", &help), 0);
  EXPECT_NE(help.find("usage: capmill devices"), std::string::npos);
}

// The parentheses keep 2>/dev/null inside a subshell, so standard error stays out even though the
// helper also reads it; the JSON must then be one line that starts with the microphones array.
TEST_F(CapmillCli, DevicesAreListedForPeopleAndForScripts) {
  REQUIRE_RECORDING_ENVIRONMENT();
  std::string json, listed;
  ASSERT_EQ(RunCommand("(" + std::string(CAPMILL_CLI_PATH) + " devices --json 2>/dev/null)", &json), 0);
  EXPECT_EQ(json.rfind("{\"microphones\": [", 0), 0u) << json;
  // The recording environment's virtual microphone must appear by name, and a default microphone
  // must be named.
  EXPECT_NE(json.find("\"Virtual Microphone\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"defaultMicrophone\": \""), std::string::npos) << json;
  EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1) << json;
  // The same devices in the human form: a heading line, then names indented by two spaces.
  ASSERT_EQ(RunCommand("(" + std::string(CAPMILL_CLI_PATH) + " record --list-devices 2>/dev/null)", &listed), 0);
  EXPECT_EQ(listed.rfind("Microphones:\n", 0), 0u) << listed;
  EXPECT_NE(listed.find("  Virtual Microphone\n"), std::string::npos) << listed;
}

TEST_F(CapmillCli, RecordsForTheGivenSeconds) {
  REQUIRE_RECORDING_ENVIRONMENT();
  const std::string path = dir_ / "five.mp4";
  std::string output;
  // Standard output alone (the helper adds standard error to what it reads).
  ASSERT_EQ(RunCommand("(" + std::string(CAPMILL_CLI_PATH) + " record " + path + " --seconds 5 2>/dev/null)", &output), 0)
      << output;
  // Standard output is the summary and nothing else.
  EXPECT_EQ(output.rfind(path + ": ", 0), 0u) << output;
  // Standard output holds exactly the one summary line, which starts with the path and ends with a
  // size in MB.
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  EXPECT_NE(output.find(" MB\n"), std::string::npos) << output;
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(DecodeErrors(path), "");
  ASSERT_NE(file.Video(), nullptr);
  ASSERT_NE(file.Audio(), nullptr);
  // The recording is timed by the clock, so 5 s asked gives 5 s of video within 0.4 s.
  EXPECT_NEAR(file.Video()->DurationSeconds(), 5.0, 0.4);
  // The sound runs with the picture, from its first frame to its last.
  EXPECT_NEAR(file.Audio()->StartSeconds() + file.Audio()->DurationSeconds(),
              file.Video()->StartSeconds() + file.Video()->DurationSeconds(), 0.4);
  // More than 80% of the sound must be the microphone's 440 Hz tone.
  EXPECT_GT(ToneShare(DecodeAudio(path), 440), 0.8);
}

// What the computer plays (a 1000 Hz tone on the default output), alone
// without the microphone's 440 Hz, mixed beside it, or on a second track.
TEST_F(CapmillCli, RecordsWhatTheComputerPlays) {
  // The tone plays from the same sound server as the virtual microphone, so all three modes hear
  // the same source.
  REQUIRE_RECORDING_ENVIRONMENT();
  VirtualMicrophone& server = *RecordingEnvironment::Get().mic;
  // module-sine plays 1000 Hz into the sink spk; the returned module id is needed to unload it,
  // and an empty id means it did not load.
  const std::string module = server.LoadModule("module-sine sink=spk frequency=1000");
  ASSERT_FALSE(module.empty());
  // The loop has only EXPECT checks, so a failing mode still reaches the unload after it and the
  // tone does not leak into later tests.
  for (const std::string mode : {"only", "mix", "track"}) {
    const std::string path = dir_ / (mode + ".mp4");
    EXPECT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " record " + path + " --seconds 3 --desktop-audio " + mode +
                         " >/dev/null 2>&1"),
              0)
        << mode;
    const std::vector<float> sound = DecodeAudio(path);
    // In track mode the microphone stays on audio stream 0 and what the computer plays goes to
    // stream 1, each checked for its own tone.
    if (mode == "track") {
      EXPECT_GT(ToneShare(sound, 440), 0.8);
      EXPECT_GT(ToneShare(DecodeAudio(path, 1), 1000), 0.8);
      continue;
    }
    // only must be mostly 1000 Hz with under 5% of 440 Hz; mix needs more than 30% of each, since
    // the two tones share one track.
    EXPECT_GT(ToneShare(sound, 1000), mode == "only" ? 0.8 : 0.3) << mode;
    if (mode == "only") EXPECT_LT(ToneShare(sound, 440), 0.05);
    else EXPECT_GT(ToneShare(sound, 440), 0.3);
  }
  server.Pactl("unload-module " + module);
}

// A recording with no --seconds runs until interrupted; SIGINT must still leave a finished file
// that probes and decodes.
TEST_F(CapmillCli, InterruptFinishesAPlayableFile) {
  REQUIRE_RECORDING_ENVIRONMENT();
  const std::string path = dir_ / "interrupted.mp4";
  // Both output streams of the child go to log.txt, which is polled for the line that marks the
  // start of recording.
  ChildProcess recorder({CAPMILL_CLI_PATH, "record", path}, {}, dir_ / "log.txt");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir_ / "log.txt").find("capmill: recording\n") != std::string::npos; },
                        std::chrono::seconds(15)));
  // Waiting from that line makes the expected length about 2 s, checked within 0.4 s below.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ::kill(recorder.pid(), SIGINT);
  // Up to 10 s are allowed for the file to be finished before the test gives up.
  ASSERT_TRUE(WaitUntil([&] { return !recorder.Running(); }, std::chrono::seconds(10)));
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok) << ReadFile(dir_ / "log.txt");
  ASSERT_NE(file.Video(), nullptr);
  EXPECT_NEAR(file.Video()->DurationSeconds(), 2.0, 0.4);
  EXPECT_EQ(DecodeErrors(path), "");
}

}  // namespace

namespace {

// Matroska and QuickTime record like MP4; AVI is refused before anything is
// written.
// Each SIGUSR1 saves the last five seconds beside the recording, under a
// name of its own; the recording goes on whole.
TEST_F(CapmillCli, AReplayIsSavedAtEachSignal) {
  // replay keeps the last seconds in memory and writes them on SIGUSR1, as its help must say.
  REQUIRE_RECORDING_ENVIRONMENT();
  std::string output;
  EXPECT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " replay --help", &output), 0);
  EXPECT_NE(output.find("SIGUSR1"), std::string::npos) << output;
  // Three refusals, each exit 2 and one line: no folder for the replays, --keep 4 (while 5 is
  // accepted below), and no --record.
  for (const std::string& bad : {std::string(" --keep 10 --record x.mp4"), " " + dir_.path() + " --keep 4 --record x.mp4",
                                " " + dir_.path() + " --keep 10"}) {
    EXPECT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " replay" + bad, &output), 2) << bad;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  }
  const std::string replays = dir_ / "replays", path = dir_ / "rec.mp4";
  // --keep 5 sets the replay length; --record with --seconds 14 makes the full recording run
  // beside it.
  ChildProcess recorder({CAPMILL_CLI_PATH, "replay", replays, "--keep", "5", "--record", path, "--seconds", "14"}, {},
                        dir_ / "log.txt");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir_ / "log.txt").find("capmill: recording\n") != std::string::npos; },
                        std::chrono::seconds(15)));
  // 8 s in, more than the 5 kept seconds have passed, so the first replay can be full.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  ASSERT_EQ(::kill(recorder.pid(), SIGUSR1), 0);
  // The second signal comes 1.5 s later, and its file must still get a name of its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_EQ(::kill(recorder.pid(), SIGUSR1), 0);
  ASSERT_EQ(recorder.WaitForExit(std::chrono::seconds(30)), 0) << ReadFile(dir_ / "log.txt");
  const std::string log = ReadFile(dir_ / "log.txt");
  std::vector<std::string> saved;
  // 14 is the length of "replay saved: "; each name runs from there to the next " (", and
  // searching from at + 1 finds the next such line.
  for (size_t at = log.find("replay saved: "); at != std::string::npos; at = log.find("replay saved: ", at + 1))
    saved.push_back(log.substr(at + 14, log.find(" (", at) - at - 14));
  ASSERT_EQ(saved.size(), 2u) << log;
  EXPECT_NE(saved[0], saved[1]);
  for (const std::string& replay : saved) {
    // Replays go into the folder given, under names beginning with Replay.
    EXPECT_EQ(replay.rfind(replays + "/Replay ", 0), 0u) << replay;
    const ProbedFile file = ProbeFile(replay);
    ASSERT_TRUE(file.ok && file.Video() && file.Audio()) << replay;
    // Each replay is about 5 s (4.5 to 6.5) and starts near 0, so its times are rebased rather
    // than taken from the recording.
    EXPECT_GT(file.Video()->DurationSeconds(), 4.5);
    EXPECT_LT(file.Video()->DurationSeconds(), 6.5);
    EXPECT_NEAR(file.Video()->StartSeconds(), 0, 0.1);
    EXPECT_EQ(DecodeErrors(replay), "");
    EXPECT_GT(ToneShare(DecodeAudio(replay), 440), 0.8);
  }
  const ProbedFile recording = ProbeFile(path);
  ASSERT_TRUE(recording.ok && recording.Video());
  // The signals must not cut the main recording: it still runs its full 14 s.
  EXPECT_NEAR(recording.Video()->DurationSeconds(), 14, 0.5);
  EXPECT_EQ(DecodeErrors(path), "");
}

TEST_F(CapmillCli, ContainersRecordOrAreRefused) {
  REQUIRE_RECORDING_ENVIRONMENT();
  for (const char* name : {"four.mkv", "four.mov"}) {
    SCOPED_TRACE(name);
    const std::string path = dir_ / name;
    // Matroska and QuickTime must give a file of about 4 s with two streams, video and the
    // microphone's audio.
    ASSERT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " record " + path + " --seconds 4 2>/dev/null"), 0);
    const ProbedFile file = ProbeFile(path);
    ASSERT_TRUE(file.ok);
    EXPECT_GE(file.durationSeconds, 3.5);
    EXPECT_LE(file.durationSeconds, 4.8);
    EXPECT_EQ(file.streams.size(), 2u);
    EXPECT_EQ(DecodeErrors(path), "");
  }
  const std::string avi = dir_ / "four.avi";
  std::string output;
  // AVI fails with exit 1, not 2: the refusal comes from the engine, and no file is left.
  EXPECT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " record " + avi + " --seconds 2", &output), 1);
  EXPECT_NE(output.find("AVI files cannot hold a recording timed by the clock"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(avi));
  // The engine's reason and the command's own line stand on lines of their own,
  // and no container the engine refuses is recommended.
  EXPECT_NE(output.find("Please use .mp4, .mov or .mkv.\ncapmill: recording failed"), std::string::npos) << output;
  const std::string unknown = dir_ / "four.xyz";
  // An unknown extension also fails with exit 1, the engine's line and the command's line each on
  // its own line.
  EXPECT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " record " + unknown + " --seconds 2", &output), 1);
  EXPECT_NE(output.find("No matching format found for file: " + unknown +
                        ". Please try with correct file extension (e.g., .mp4, .mov, .mkv).\ncapmill: recording failed"),
            std::string::npos)
      << output;
}

// A microphone name that is not there is refused before anything records,
// with the way to the names that are.
TEST_F(CapmillCli, AnUnknownMicrophoneIsRefusedByName) {
  // An unknown microphone is refused with exit 2 before anything is written.
  REQUIRE_RECORDING_ENVIRONMENT();
  const std::string path = dir_ / "nomic.mp4";
  std::string output;
  EXPECT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " record " + path + " --seconds 2 --mic 'No Such Mic' 2>&1",
                       &output),
            2);
  // The whole output is compared, so nothing else may be printed beside this one line.
  EXPECT_EQ(output, "capmill: no microphone is named 'No Such Mic'; 'capmill devices' lists them\n");
  EXPECT_FALSE(std::filesystem::exists(path));
  // The same for a camera, with the cameras there are.
  EXPECT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " record " + path + " --seconds 2 --camera 'No Such Cam' 2>&1",
                       &output),
            2);
  // For a camera the message goes on to list the cameras there are.
  EXPECT_EQ(output.rfind("capmill: no camera named No Such Cam; the cameras are:", 0), 0u) << output;
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A size the computer cannot encode at the rate asked gives a file of a few
// frames: the summary says how few, and the exit code is 1.
TEST_F(CapmillCli, TooFewFramesAreAFailure) {
  // 8192x4320 is 138240 blocks and passes the size check, but at 30 fps far too few frames are
  // made, so the summary reports it and the exit code is 1.
  REQUIRE_RECORDING_ENVIRONMENT();
  const std::string path = dir_ / "huge.mp4";
  std::string output;
  EXPECT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " record " + path +
                           " --seconds 2 --fps 30 --size 8192x4320 --quiet 2>/dev/null",
                       &output),
            1)
      << output;
  const size_t line = output.find("frames: only ");
  ASSERT_NE(line, std::string::npos) << output;
  // The rest of the line is searched from where the frames line starts, so both halves belong to
  // one line.
  EXPECT_NE(output.find(" recorded; the computer could not keep up at this size and rate\n", line), std::string::npos);
  // Even with few frames the file must decode without errors.
  EXPECT_EQ(DecodeErrors(path), "");
}

// A recording that fails before its first frame (its one stream server is
// not there): no file is left, and an earlier file at the path survives.
// An existing file is the user's: kept unless --overwrite is given, and kept
// when a start with --overwrite fails.
TEST_F(CapmillCli, AnExistingFileIsKeptUnlessReplacedByARecording) {
  REQUIRE_RECORDING_ENVIRONMENT();
  const std::string earlier = dir_ / "earlier.mp4", keep = dir_ / "keep.txt";
  { std::ofstream(earlier) << "an earlier recording"; }
  { std::ofstream(keep) << "not a server"; }
  std::string output;
  // The existing file is reported before the unknown microphone: without --overwrite it is the
  // first refusal, exit 2.
  EXPECT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " record " + earlier + " --seconds 2 --mic 'no such mic' 2>&1",
                       &output),
            2);
  EXPECT_NE(output.find("exists; add --overwrite (-y) to replace it"), std::string::npos) << output;
  // Standard error alone: the reason is there (a microphone that is not
  // there is found before anything records).
  EXPECT_EQ(RunCommand("(" + std::string(CAPMILL_CLI_PATH) + " record " + earlier +
                           " --seconds 2 --overwrite --mic 'no such mic' 2>&1 >/dev/null)",
                       &output),
            2);
  // The redirections run in order: 2>&1 points standard error at the captured pipe, then
  // >/dev/null moves standard output alone, so only standard error is read here.
  EXPECT_NE(output.find("no microphone is named 'no such mic'"), std::string::npos) << output;
  // The failed start with --overwrite must leave the earlier file's contents as they were.
  EXPECT_EQ(ReadFile(earlier), "an earlier recording");
  // Both values fail the URL check with exit 2; keep.txt names an existing file that must not be
  // touched.
  for (const std::string stream : {"notaurl", keep.c_str()}) {
    EXPECT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " record " + (dir_ / "new.mp4") + " --seconds 2 --stream " +
                         stream + " >/dev/null 2>&1"),
              2);
  }
  EXPECT_EQ(ReadFile(keep), "not a server");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "new.mp4"));
  // No hidden file (a name starting with a dot) may be left in the folder by these failed starts.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

// A server that cannot be reached costs the stream, never the file: the
// summary names it and the exit code is 3.
TEST_F(CapmillCli, AnUnreachableServerCostsOnlyItsStream) {
  REQUIRE_RECORDING_ENVIRONMENT();
  // FreeLoopbackPort gives a port with nothing listening, so the connection fails at once.
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/live/secretkey42";
  const std::string path = dir_ / "alone.mp4";
  std::string output;
  EXPECT_EQ(RunCommand("(" + std::string(CAPMILL_CLI_PATH) + " record " + path + " --seconds 2 --quiet --stream " +
                           url + " 2>&1)",
                       &output),
            3);
  // The key is shown by its ends only, everywhere.
  EXPECT_EQ(output.find("secretkey42"), std::string::npos) << output;
  // MaskStreamUrl is the same masking the command uses, so the line is matched as the command
  // prints it.
  EXPECT_NE(output.find("stream " + MaskStreamUrl(url) + ": failed at 00:00 (sent 0.0 s): Unable to open stream output"),
            std::string::npos)
      << output;
  // The missing range starts at 00:00, as the stream never sent anything; the dash is U+2013.
  EXPECT_NE(output.find("; missing 00:00\u2013"), std::string::npos) << output;
  EXPECT_EQ(DecodeErrors(path), "");
}

// Beside a healthy server: the file and the healthy stream are whole. A
// server that stalls for 10 s is reported once, not once per packet.
TEST_F(CapmillCli, AHealthyServerStreamsBesideAFailedOneAndAStallIsReportedOnce) {
  REQUIRE_RECORDING_ENVIRONMENT();
  // RTMP servers need tools of their own; without them the test is skipped rather than failed.
  if (const std::string why = MissingRtmpTools(); !why.empty()) GTEST_SKIP() << why;
  RtmpServer healthy, stalling;
  ASSERT_TRUE(healthy.ok());
  ASSERT_TRUE(stalling.ok());
  // none points at a free port, so one of the two streams fails while the other should stay whole.
  const std::string none = "rtmp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/live/none";
  const std::string path = dir_ / "both.mp4", log = dir_ / "stderr.txt";
  std::string output;
  const int exitCode = RunCommand("(" + std::string(CAPMILL_CLI_PATH) + " record " + path + " --seconds 3 --stream " +
                                      none + " --stream " + healthy.Url("ok") + " 2>" + log + ")",
                                  &output);
  // Exactly three lines on standard output, two of them the stream lines checked below.
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 3) << output;
  EXPECT_EQ(exitCode, 3) << output << ReadFile(log);
  EXPECT_NE(output.find("stream " + MaskStreamUrl(none) + ": failed at"), std::string::npos) << output;
  EXPECT_NE(output.find("stream " + MaskStreamUrl(healthy.Url("ok")) + ": sent "), std::string::npos) << output;
  EXPECT_EQ(DecodeErrors(path), "");
  // The healthy server's own copy of what it received must decode cleanly.
  EXPECT_EQ(DecodeErrors(healthy.RecordedFile("ok")), "");

  // Stalled from 2 s to 12 s of a 15 s recording.
  const std::string stalledPath = dir_ / "stalled.mp4", stallLog = dir_ / "stall.txt";
  // The child runs 15 s, long enough to cover the stall and several seconds after it.
  ChildProcess recorder({CAPMILL_CLI_PATH, "record", stalledPath, "--seconds", "15", "--stream", stalling.Url("s")}, {},
                        stallLog);
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(stallLog).find("capmill: recording\n") != std::string::npos; },
                        std::chrono::seconds(15)));
  // Frozen from about 2 s to 12 s of the recording.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stalling.Freeze();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  stalling.Thaw();
  // Up to 20 s are allowed, since the recording has about 3 s left after the thaw plus time to
  // finish.
  ASSERT_TRUE(WaitUntil([&] { return !recorder.Running(); }, std::chrono::seconds(20)));
  // Lines about the stalled server, besides its set-up and its summary.
  const std::string lines = ReadFile(stallLog);
  // Counts lines naming the stalled URL, leaving out its set-up line and its summary line (the one
  // starting with stream and the URL); fewer than 5 means the stall is not reported per packet.
  int aboutTheStream = 0;
  for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = lines.substr(at, end - at);
    const std::string shown = MaskStreamUrl(stalling.Url("s"));
    if (line.find(shown) != std::string::npos && line.find("Successfully set up") == std::string::npos &&
        line.rfind("stream " + shown + ": ", 0) != 0)
      ++aboutTheStream;
  }
  EXPECT_LT(aboutTheStream, 5) << lines;
  EXPECT_EQ(DecodeErrors(stalledPath), "");
}

}  // namespace

namespace {

// Files the user names never hold the command: a pipe as the brand image is
// refused at once; a pipe as the camera's file that nothing writes to
// leaves the recording running without it, and Ctrl+C still ends it within
// 2 s with the file whole, failed for the camera's reason.
TEST_F(CapmillCli, APipeNamedAsAnImageOrACameraNeverHoldsTheCommand) {
  REQUIRE_RECORDING_ENVIRONMENT();
  const std::string brand = dir_ / "brand.fifo", camera = dir_ / "camera.fifo", path = dir_ / "camera.mp4";
  // Opening a FIFO to read waits for a writer, so a command that opened one would hang; 0600 keeps
  // both pipes to the test's user.
  ASSERT_EQ(::mkfifo(brand.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(camera.c_str(), 0600), 0);
  std::string said;
  const auto started = std::chrono::steady_clock::now();
  // timeout 10 bounds the test should the command wait; it must instead refuse at once, exit 2,
  // within 2 s.
  EXPECT_EQ(RunCommand("timeout 10 " + std::string(CAPMILL_CLI_PATH) + " record " + (dir_ / "brand.mp4") +
                           " --seconds 2 --brand-image " + brand + " 2>&1",
                       &said),
            2);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 2.0);
  EXPECT_NE(said.find("capmill: not a regular file: " + brand), std::string::npos) << said;

  // XDG_STATE_HOME points into the test folder, so whatever the command keeps there stays with
  // this test.
  ChildProcess recorder({CAPMILL_CLI_PATH, "record", path, "--seconds", "30", "--camera", "file:" + camera},
                        {"XDG_STATE_HOME=" + (dir_ / "state")}, dir_ / "log.txt");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir_ / "log.txt").find("capmill: recording\n") != std::string::npos; },
                        std::chrono::seconds(15)));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Ctrl+C is sent 2 s after recording starts; nothing has ever written to the camera pipe.
  ASSERT_EQ(::kill(recorder.pid(), SIGINT), 0);
  const auto asked = std::chrono::steady_clock::now();
  // An empty result means the child was still running after 10 s, i.e. the signal was ignored.
  const std::optional<int> status = recorder.WaitForExit(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value()) << "SIGINT ignored";
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 2.0);
  // Exit 1 because the camera gave no picture, and the log must say so with the pipe's path.
  EXPECT_EQ(*status, 1);
  EXPECT_NE(ReadFile(dir_ / "log.txt").find("camera file:" + camera + ": gave no picture (a pipe nothing writes to)\n"),
            std::string::npos)
      << ReadFile(dir_ / "log.txt");
  EXPECT_EQ(DecodeErrors(path), "") << ReadFile(dir_ / "log.txt");
}

}  // namespace
