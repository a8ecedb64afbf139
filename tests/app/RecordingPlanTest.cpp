// Which engine call the options lead to, and the output file's name.
#include <gtest/gtest.h>

#include <QDir>
#include <QTimeZone>
#include <algorithm>
#include <filesystem>

#include "FakeEngine.h"
#include "Processes.h"
#include "core/OutputPath.h"
#include "core/RecordingPlan.h"

using namespace orvex;
using testsupport::RunAsUnprivilegedUser;
using testsupport::TempDir;

namespace {

// Shared starting options: sound on with a named microphone, a fallback input text, a music file
// and volume 40. Each test switches on only the options it checks, and the expected strings below
// reuse these values, such as "audio=Studio Mic", "/m/song.mp3" and "40".
RecordingOptions Base() {
  RecordingOptions options;
  options.outputPath = "/rec/out.mp4";
  options.recordAudio = true;
  options.microphone = "Studio Mic";
  options.defaultAudioInput = "audio=Default Mic";
  options.musicPath = "/m/song.mp3";
  options.volume = 40;
  return options;
}

// Runs the plan against the fake engine and returns the call it received.
testsupport::FakeEngine::Call MadeCall(const EngineCall& call) {
  // A fresh fake engine per call, so the recordings it reports come only from this plan.
  testsupport::FakeEngine engine;
  engine.endsOnItsOwn = true;
  Invoke(engine, call);
  // Exactly one recording call is expected, because one plan maps to one engine entry point.
  const auto calls = engine.Recordings();
  EXPECT_EQ(calls.size(), 1u);
  // Falls back to an empty Call when nothing was recorded, so the caller's comparisons fail
  // instead of reading past an empty vector.
  return calls.empty() ? testsupport::FakeEngine::Call{} : calls[0];
}

// Each debug line carries its own "\n", so joining them gives one multi-line text to compare
// against a literal or to search with find().
std::string Lines(const EngineCall& call) {
  std::string all;
  for (const std::string& line : call.debugLines) all += line;
  return all;
}

TEST(RecordingPlan, FileOnlyTable) {
  struct Row {
    bool music, separate, playback;
    const char* entry;
    const char* lines;
  };
  // Six combinations of music, separate files and playback device. The microphone line always
  // comes first and each row lists only what follows it. With music off, playback changes nothing:
  // the separate row still picks the plain Separate entry point, and the last row adds no line at
  // all.
  const Row rows[] = {
      {true, true, true, "qelRecordScreenWithAudioAndMusicWithDefaultDevPlaybackSeparate",
       "Recording with background music: /m/song.mp3 (Volume: 40%)\n"
       "EXPERIMENTAL: Using separate video/audio recording with music and playback device (Volume: 40%)\n"},
      {true, true, false, "qelRecordScreenWithAudioAndMusicSeparate",
       "Recording with background music: /m/song.mp3 (Volume: 40%)\n"
       "EXPERIMENTAL: Using separate video/audio recording with music (Volume: 40%)\n"},
      {true, false, true, "qelRecordScreenWithAudioAndMusicWithDefaultDevPlayback",
       "Recording with background music: /m/song.mp3 (Volume: 40%)\n"
       "Using recording with background music and playback device (Volume: 40%)\n"},
      {true, false, false, "qelRecordScreenWithAudioAndMusic",
       "Recording with background music: /m/song.mp3 (Volume: 40%)\n"},
      {false, true, true, "qelRecordScreenWithAudioSeparate",
       "EXPERIMENTAL: Using separate video/audio recording with timestamp sync\n"},
      {false, false, true, "qelRecordScreenWithAudio", ""},
  };
  for (const Row& row : rows) {
    RecordingOptions options = Base();
    options.musicEnabled = row.music;
    options.separate = row.separate;
    options.playback = row.playback;
    // PlanRecording only decides the call. The entry point and debug lines are checked before
    // anything runs, and MadeCall then shows what the engine receives.
    const EngineCall call = PlanRecording(options);
    SCOPED_TRACE(row.entry);
    // EntryPointName gives the engine function's name, the same text the fake engine records as
    // the call's name.
    EXPECT_STREQ(EntryPointName(call.entry), row.entry);
    EXPECT_EQ(Lines(call), std::string("Recording with microphone: audio=Studio Mic\n") + row.lines);
    const auto made = MadeCall(call);
    EXPECT_EQ(made.name, row.entry);
    // With music the arguments run output path, input, music path, then the volume as text.
    // Without it only the output path and the input are passed.
    if (row.music) EXPECT_EQ(made.args, (std::vector<std::string>{"/rec/out.mp4", "audio=Studio Mic", "/m/song.mp3", "40"}));
    else EXPECT_EQ(made.args, (std::vector<std::string>{"/rec/out.mp4", "audio=Studio Mic"}));
  }
  // Music counts only with a file.
  RecordingOptions noFile = Base();
  // The flag is on but the path is empty, so the plan falls back to the entry point without music.
  noFile.musicEnabled = true;
  noFile.musicPath.clear();
  EXPECT_EQ(PlanRecording(noFile).entry, EntryPoint::RecordScreenWithAudio);
}

TEST(RecordingPlan, AudioOffRecordsTheScreenAloneEvenWithMusic) {
  // With sound off, music and playback are ignored. RecordScreen gets only the output path and the
  // plan writes no debug line.
  RecordingOptions options = Base();
  options.recordAudio = false;
  options.musicEnabled = true;
  options.playback = true;
  const EngineCall call = PlanRecording(options);
  EXPECT_EQ(call.entry, EntryPoint::RecordScreen);
  EXPECT_TRUE(call.debugLines.empty());
  EXPECT_EQ(MadeCall(call).args, std::vector<std::string>{"/rec/out.mp4"});
}

TEST(RecordingPlan, NoMicrophoneUsesTheEnginesDefaultText) {
  RecordingOptions options = Base();
  // An empty microphone name passes the fallback text unchanged. AudioInputFor puts "audio="
  // before a named device and ignores the fallback.
  options.microphone.clear();
  EXPECT_EQ(MadeCall(PlanRecording(options)).args, (std::vector<std::string>{"/rec/out.mp4", "audio=Default Mic"}));
  EXPECT_EQ(AudioInputFor("Headset", "audio=x"), "audio=Headset");
}

// Base options with streaming on and the given server list. Each server is name, URL, key and an
// enabled flag.
RecordingOptions Streaming(std::vector<StreamingServer> servers) {
  RecordingOptions options = Base();
  options.streaming = true;
  options.servers = std::move(servers);
  return options;
}

TEST(RecordingPlan, StreamingTable) {
  const StreamingServer a{"A", "rtmp://a/live", "k1", 1}, b{"B", "rtmp://b/live", "k2", 1};
  struct Row {
    int servers;
    bool music, separate, playback;
    const char* entry;
    const char* last;
  };
  const Row rows[] = {
      {1, true, true, true, "qelRecordAndStreamDesktopOneWithMusicAndPlaybackSeparate",
       "Using single URL streaming function with music, playback device and separate files\n"},
      {1, true, true, false, "qelRecordAndStreamDesktopOneWithMusicSeparate",
       "Using single URL streaming function with music and separate files\n"},
      {1, true, false, true, "qelRecordAndStreamDesktopOneWithMusicAndPlayback",
       "Using single URL streaming function with music and playback device\n"},
      {1, true, false, false, "qelRecordAndStreamDesktopOneWithMusic", "Using single URL streaming function with music\n"},
      {2, true, true, true, "qelRecordAndStreamDesktopWithMusicAndPlaybackSeparate",
       "Using multiple URL streaming function with music, playback device and separate files\n"},
      {2, true, true, false, "qelRecordAndStreamDesktopWithMusicSeparate",
       "Using multiple URL streaming function with music and separate files\n"},
      {2, true, false, true, "qelRecordAndStreamDesktopWithMusicAndPlayback",
       "Using multiple URL streaming function with music and playback device\n"},
      {2, true, false, false, "qelRecordAndStreamDesktopWithMusic", "Using multiple URL streaming function with music\n"},
      {0, true, true, true, "qelRecordAndStreamDesktopOneWithMusicAndPlaybackSeparate",
       "No streaming servers enabled, using test streaming function with music, playback device and separate files\n"},
      {0, true, true, false, "qelRecordAndStreamDesktopOneWithMusicSeparate",
       "No streaming servers enabled, using test streaming function with music and separate files\n"},
      {0, true, false, true, "qelRecordAndStreamDesktopOneWithMusicAndPlayback",
       "No streaming servers enabled, using test streaming function with music and playback device\n"},
      {0, true, false, false, "qelRecordAndStreamDesktopOneWithMusic",
       "No streaming servers enabled, using test streaming function with music\n"},
      {1, false, true, false, "qelRecordAndStreamDesktopOneSeparate", "Using single URL streaming function\n"},
      {1, false, false, true, "qelRecordAndStreamDesktopOne", "Using single URL streaming function\n"},
      {2, false, true, false, "qelRecordAndStreamDesktopSeparate", "Using multiple URL streaming function\n"},
      {2, false, false, false, "qelRecordAndStreamDesktop", "Using multiple URL streaming function\n"},
      {0, false, true, false, "qelRecordAndStreamDesktopOneSeparate",
       "No streaming servers enabled, using test streaming function\n"},
      {0, false, false, false, "qelRecordAndStreamDesktopOne", "No streaming servers enabled, using test streaming function\n"},
  };
  for (const Row& row : rows) {
    std::vector<StreamingServer> servers;
    // Builds the list of zero, one or two servers from the row's count.
    if (row.servers >= 1) servers.push_back(a);
    if (row.servers >= 2) servers.push_back(b);
    RecordingOptions options = Streaming(servers);
    options.musicEnabled = row.music;
    options.separate = row.separate;
    options.playback = row.playback;
    const EngineCall call = PlanRecording(options);
    SCOPED_TRACE(row.entry);
    EXPECT_STREQ(EntryPointName(call.entry), row.entry);
    ASSERT_FALSE(call.debugLines.empty());
    EXPECT_EQ(call.debugLines.back(), row.last);
    EXPECT_EQ(call.debugLines[0], "Recording with microphone: audio=Studio Mic\n");
    EXPECT_EQ(call.debugLines[1], "SelectedServercount: " + std::to_string(row.servers) + "\n");
    EXPECT_EQ(call.usesTestUrl, row.servers == 0);
    const std::string lines = Lines(call);
    // The separate-files line appears exactly when the row asks for separate files.
    EXPECT_EQ(lines.find("EXPERIMENTAL: Using separate video/audio files with streaming\n") != std::string::npos, row.separate);
    if (row.music) {
      // The music line's wording depends only on playback.
      EXPECT_NE(lines.find(row.playback ? "Using streaming with background music and playback device\n"
                                        : "Using streaming with background music\n"),
                std::string::npos);
    }

    const auto made = MadeCall(call);
    EXPECT_EQ(made.name, row.entry);
    const std::vector<std::string> music = row.music ? std::vector<std::string>{"/m/song.mp3", "40"} : std::vector<std::string>{};
    std::vector<std::string> expected;
    if (row.servers == 2) expected = {"/rec/out.mp4", "audio=Studio Mic", "rtmp://a/live/k1", "rtmp://b/live/k2", "2"};
    else expected = {"audio=Studio Mic", "/rec/out.mp4", row.servers ? "rtmp://a/live/k1" : kTestStreamUrl};
    expected.insert(expected.end(), music.begin(), music.end());
    EXPECT_EQ(made.args, expected);
  }
}

TEST(RecordingPlan, EnabledServersInOrderWithTheirKeys) {
  // B's flag is 0 and C's key is empty.
  const EngineCall call = PlanRecording(Streaming(
      {{"A", "rtmp://a.example/live", "k1", 1}, {"B", "rtmp://b.example/live", "kb", 0}, {"C", "rtmp://c.example/app", "", 1}}));
  EXPECT_EQ(call.entry, EntryPoint::RecordAndStreamDesktop);
  // B is left out and the others keep their order. Each URL is the server URL, "/" and the key, so
  // an empty key still ends in "/".
  EXPECT_EQ(call.urls, (std::vector<std::string>{"rtmp://a.example/live/k1", "rtmp://c.example/app/"}));
  // Two enabled servers pick the multiple-URL entry point, and the third debug line says so.
  EXPECT_EQ(call.debugLines[2], "DEBUG: Will use multiple URL streaming function\n");
}

TEST(RecordingPlan, TwentyUrlsAtMostEachWhole) {
  std::vector<StreamingServer> servers;
  // 25 enabled servers, five more than the plan keeps.
  for (int i = 0; i < 25; ++i) servers.push_back({"S" + std::to_string(i), "rtmp://s" + std::to_string(i) + "/live", "key", 1});
  servers[0].key = std::string(150, 'k');  // a long key is common
  const EngineCall call = PlanRecording(Streaming(servers));
  // Only the first 20 in list order are kept. Each dropped one is named on its own debug line.
  ASSERT_EQ(call.urls.size(), 20u);
  EXPECT_EQ(call.urls[0], "rtmp://s0/live/" + std::string(150, 'k'));
  EXPECT_EQ(call.urls[19], "rtmp://s19/live/key");
  const std::string lines = Lines(call);
  EXPECT_NE(lines.find("SelectedServercount: 20\n"), std::string::npos);
  for (int i = 20; i < 25; ++i)
    EXPECT_NE(lines.find("more than 20 are enabled: S" + std::to_string(i) + "\n"), std::string::npos) << i;
  const auto made = MadeCall(call);
  // Output path, input, 20 URLs and the count "20" make 23 arguments.
  EXPECT_EQ(made.args.size(), 2u + 20u + 1u);
  // args[2] is the first URL, passed whole: 15 characters of prefix plus the 150-character key.
  EXPECT_EQ(made.args[2].size(), std::string("rtmp://s0/live/").size() + 150);
  EXPECT_EQ(made.args.back(), "20");
}

TEST(RecordingPlan, StreamingWithoutAudioPassesAnEmptyInput) {
  RecordingOptions options = Streaming({{"A", "rtmp://a/live", "k", 1}});
  options.recordAudio = false;
  const auto made = MadeCall(PlanRecording(options));
  // With sound off the input slot, first in the single-URL layout, is passed as an empty string
  // rather than dropped, so the later positions do not shift.
  EXPECT_EQ(made.args[0], "");
}

// What the computer plays: mixed beside the microphone through every entry
// point that records sound (the engine's mode is set before each call), or
// alone through them in the microphone's place; a recording without it
// leaves the mode off, so an earlier recording's choice does not linger.
TEST(RecordingPlan, DesktopSoundIsMixedBesideTheMicrophoneOrRecordedAlone) {
  // Runs a plan on a fresh engine and returns the first argument of the first qelSetDesktopAudio
  // call together with the single recording call. If either is missing it returns an empty string
  // or an empty Call, so the expectations fail without crashing.
  const auto modeThenCall = [](const RecordingOptions& options) {
    testsupport::FakeEngine engine;
    engine.endsOnItsOwn = true;
    Invoke(engine, PlanRecording(options));
    const auto calls = engine.Calls();
    const auto mode = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.name == "qelSetDesktopAudio"; });
    EXPECT_NE(mode, calls.end());
    const auto recordings = engine.Recordings();
    EXPECT_EQ(recordings.size(), 1u);
    return std::make_pair(mode == calls.end() ? std::string() : mode->args[0],
                          recordings.empty() ? testsupport::FakeEngine::Call{} : recordings[0]);
  };
  RecordingOptions mixed = Base();
  mixed.desktopAudio = true;
  auto [mode, made] = modeThenCall(mixed);
  // Desktop sound beside the microphone is mode "1", and the microphone stays the input.
  EXPECT_EQ(mode, "1");
  EXPECT_EQ(made.name, "qelRecordScreenWithAudio");
  EXPECT_EQ(made.args[1], "audio=Studio Mic");
  mixed.musicEnabled = true;
  std::tie(mode, made) = modeThenCall(mixed);
  EXPECT_EQ(mode, "1");
  EXPECT_EQ(made.name, "qelRecordScreenWithAudioAndMusic");
  // A track of its own is asked for only beside a microphone.
  mixed.desktopAudioTrack = true;
  std::tie(mode, made) = modeThenCall(mixed);
  // A separate track beside the microphone raises the mode to "2" and leaves the entry point
  // unchanged.
  EXPECT_EQ(mode, "2");
  EXPECT_EQ(made.name, "qelRecordScreenWithAudioAndMusic");

  RecordingOptions alone = Base();
  alone.recordAudio = false;
  alone.desktopAudio = true;
  alone.desktopAudioTrack = true;
  std::tie(mode, made) = modeThenCall(alone);
  // Without a microphone the track request is dropped (mode "0"). The desktop input then takes the
  // microphone's slot in RecordScreenWithAudio rather than falling back to RecordScreen.
  EXPECT_EQ(mode, "0");
  EXPECT_EQ(made.name, "qelRecordScreenWithAudio");
  EXPECT_EQ(made.args[1], kDesktopAudioInput);
  // A stream carries the desktop's sound when it is the only one.
  RecordingOptions streamed = Streaming({{"A", "rtmp://a/live", "k", 1}});
  streamed.recordAudio = false;
  streamed.desktopAudio = true;
  std::tie(mode, made) = modeThenCall(streamed);
  // args[0] is the input slot in the single-URL streaming layout.
  EXPECT_EQ(made.args[0], kDesktopAudioInput);

  // Each engine here is new, so this checks that the mode call is made with "0" even when desktop
  // sound is off.
  std::tie(mode, made) = modeThenCall(Base());
  EXPECT_EQ(mode, "0");
}

TEST(RecordingPlan, OptionCaptionsNameWhatIsMissing) {
  // Each entry point maps to the caption of an option, and three pairs are checked here.
  EXPECT_EQ(OptionCaption(EntryPoint::RecordScreenWithAudioAndMusic), "Enable Background Music");
  EXPECT_EQ(OptionCaption(EntryPoint::RecordAndStreamDesktopOneWithMusicAndPlayback),
            "Play Bkg Music to the Default Playback Device");
  EXPECT_EQ(OptionCaption(EntryPoint::RecordAndStreamDesktopSeparate), "Create Separate Audio and Video Files of Recording");
}

QDateTime At(int year, int month, int day, int hour, int minute, int second, int ms) {
  // A QDateTime built from a date and a time alone is in local time.
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms));
}

TEST(OutputPath, TheFourExamplesAndTheDateFolder) {
  testsupport::TempDir dir;
  const QDateTime now = At(2025, 3, 7, 14, 5, 9, 123);
  // The fields are folder, base name, date folders, date format and one new file per recording.
  OutputPathOptions options{dir.path(), "UntitledRec", false, "MM-dd-yyyy", false};
  EXPECT_EQ(ComposeOutputPath(options, now), dir / "UntitledRec.mp4");
  options.newFilePerRecording = true;
  // The timestamp suffix is day-month-year-hour-minute-second-millisecond without padding,
  // whatever the date format. For 7 March 2025 14:05:09.123 that gives "_7-3-2025-14-5-9-123".
  EXPECT_EQ(ComposeOutputPath(options, now), dir / "UntitledRec_7-3-2025-14-5-9-123.mp4");
  options.dateFolders = true;
  options.dateFormat = "dd-MMM-yyyy";
  // Only the folder name follows the date format, so dd-MMM-yyyy gives "07-Mar-2025" and the file
  // name is unchanged.
  EXPECT_EQ(ComposeOutputPath(options, now), dir / "07-Mar-2025/UntitledRec_7-3-2025-14-5-9-123.mp4");
  // Composing the path also creates the date folder on disk.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "07-Mar-2025"));
  options.newFilePerRecording = false;
  options.dateFormat = "MM-dd-yyyy";
  EXPECT_EQ(ComposeOutputPath(options, now), dir / "03-07-2025/UntitledRec.mp4");
  EXPECT_EQ(DateFolderName("MMM-dd-yyyy", QDate(2025, 12, 1)), "Dec-01-2025");
  EXPECT_EQ(DateFolderName("dd-MM-yyyy", QDate(2025, 12, 1)), "01-12-2025");
  // Lower-case "mm" is not an accepted pattern, so the MM-dd-yyyy fallback applies: 1 December
  // gives "12-01-2025".
  EXPECT_EQ(DateFolderName("dd-mm-yyyy", QDate(2025, 12, 1)), "12-01-2025");  // unknown: "MM-dd-yyyy"
}

TEST(OutputPath, OneFolderLevelOnlyIsCreated) {
  testsupport::TempDir dir;
  OutputPathOptions options{dir / "missing/parent", "Rec", true, "MM-dd-yyyy", false};
  // The path is still returned with its date folder even though the parents do not exist.
  EXPECT_EQ(ComposeOutputPath(options, At(2025, 1, 2, 0, 0, 0, 0)), dir / "missing/parent/01-02-2025/Rec.mp4");
  // Nothing is made when the parent is missing, so "missing" is never created.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(OutputPath, NonAsciiDotsAndLongPaths) {
  const QDateTime now = At(2025, 3, 7, 14, 5, 9, 123);
  EXPECT_EQ(ComposeOutputPath({"/home/zoë/Vidéos/録画", "Démo", false, "", false}, now),
            "/home/zoë/Vidéos/録画/Démo.mp4");
  // The folder is normalised lexically: "./" is dropped, "a/.." cancels out and a trailing slash
  // does not double. So "/rec/./a/../b/" becomes "/rec/b/x.mp4".
  EXPECT_EQ(ComposeOutputPath({"/rec/./a/../b/", "x", false, "", false}, now), "/rec/b/x.mp4");
  const std::string longFolder = "/rec/" + std::string(300, 'f');
  // A 300-character folder component is kept whole, with no cut at any length.
  const std::string path = ComposeOutputPath({longFolder, "name", false, "", false}, now);
  EXPECT_EQ(path, longFolder + "/name.mp4");
  EXPECT_GT(path.size(), 300u);
}

}  // namespace

namespace {

// A folder the user may not write to (as an unprivileged user: root passes
// every mode) gives the system's reason; a missing one is made.
TEST(OutputPath, TheOutputFolderIsMadeOrItsReasonGiven) {
  TempDir dir;
  // The temporary folder is opened to everyone so the unprivileged child can create "open" inside
  // it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::create_directory(dir / "closed");
  // "closed" can be read and entered but not written, so nothing can be made inside it.
  std::filesystem::permissions(dir / "closed", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                   std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  // PrepareOutputFolder returns an empty text on success and the system's error text otherwise.
  // Each failing step returns its own code from 1 to 4, so a failure shows which step broke.
  EXPECT_EQ(RunAsUnprivilegedUser([&] {
              if (PrepareOutputFolder(dir / "closed") != "Permission denied") return 1;
              if (PrepareOutputFolder(dir / "closed/inner") != "Permission denied") return 2;
              // Unlike ComposeOutputPath, this makes every missing level, here "open", "a" and
              // "b".
              if (!PrepareOutputFolder(dir / "open/a/b").empty()) return 3;
              return std::filesystem::is_directory(dir / "open/a/b") ? 0 : 4;
            }),
            0);
}

}  // namespace
