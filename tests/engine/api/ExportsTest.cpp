// The exported interface of libcapmill.so, called exactly as the application
// calls it: recordings on a worker thread, control from another.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <fstream>
#include <sstream>

#include "ExportsFixture.h"
#include "StdStreamCapture.h"
#include "MediaProbe.h"
#include "RecordingEnvironment.h"
#include "TimedRecording.h"
#include "capmill/capmill.h"

using namespace testsupport;

namespace {

// How the engine shows a URL whose key has six characters or fewer.
std::string KeyHidden(const std::string& url) { return url.substr(0, url.rfind('/') + 1) + "\u2026"; }



// An ASSERT here returns only from this helper and the caller goes on. Besides the exact track
// layout, the 440 Hz share requires the suite's microphone input to carry that tone.
void ExpectCleanRecording(const std::string& path, double seconds) {
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok) << path;
  ASSERT_EQ(file.streams.size(), 2u);
  EXPECT_EQ(file.streams[0].codec, "h264");
  EXPECT_EQ(file.streams[1].codec, "aac");
  // Only the video track's duration is held to the asked length, within 0.5 s.
  EXPECT_NEAR(file.streams[0].DurationSeconds(), seconds, 0.5);
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_GT(ToneShare(DecodeAudio(path), 440), 0.8);
}

TEST_F(ExportsTest, RecordScreenWithAudioStopsFromAnotherThread) {
  const std::string path = dir_ / "rec.mp4";
  const std::string mic = RecordingEnvironment::MicInput();
  // RecordFor runs the call on a worker and stops it after the given seconds; the stop must end
  // the call within 2 s.
  const TimedRecording run = RecordFor([&] { qelRecordScreenWithAudio(path.c_str(), mic.c_str()); }, 3.0);
  ASSERT_TRUE(run.started);
  EXPECT_LT(run.stopToReturnSeconds, 2.0);
  ExpectCleanRecording(path, 3.0);
  // Once the call returns, no global timer and no paused state remain for the next recording.
  EXPECT_EQ(qelGetGlobalTimer(), nullptr);
  EXPECT_FALSE(qelIsRecordingPaused());
}

TEST_F(ExportsTest, RecordScreenOnlyWritesOneVideoTrack) {
  const std::string path = dir_ / "screen.mp4";
  // Screen only: the file must hold one h264 track and nothing else.
  ASSERT_TRUE(RecordFor([&] { qelRecordScreen(path.c_str()); }, 1.5).started);
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok);
  ASSERT_EQ(file.streams.size(), 1u);
  EXPECT_EQ(file.streams[0].codec, "h264");
  EXPECT_EQ(DecodeErrors(path), "");
}

TEST_F(ExportsTest, UnknownMicrophoneIsReportedAndTheCallReturns) {
  const std::string path = dir_ / "nomic.mp4";
  StdStreamCapture captured;
  // Run on the test thread because it is expected to return without recording; the message goes to
  // standard output, not standard error.
  qelRecordScreenWithAudio(path.c_str(), "audio=Nobody's Microphone");
  const std::string out = captured.Out();
  EXPECT_NE(out.find("Error :Unable to find media format :audio=Nobody's Microphone"), std::string::npos) << out;
  EXPECT_EQ(ProbeFile(path).ok, false);  // no header was written
}

TEST_F(ExportsTest, StreamOneUrlToTheServer) {
  if (const std::string why = MissingRtmpTools(); !why.empty()) GTEST_SKIP() << why;
  RtmpServer server;
  ASSERT_TRUE(server.ok());
  const std::string path = dir_ / "one.mp4", url = server.Url("one");
  const std::string mic = RecordingEnvironment::MicInput();
  StdStreamCapture captured;
  // RecordFor's third argument runs during the recording: a pause from 0.8 s to 2.3 s, inside the
  // 3 s run.
  const TimedRecording run = RecordFor([&] { qelRecordAndStreamDesktopOne(mic.c_str(), path.c_str(), url.c_str()); },
                                       3.0, [] {
                                         // Pause and resume while streaming: no gap in either output.
                                         std::this_thread::sleep_for(std::chrono::milliseconds(800));
                                         qelPauseRecording();
                                         std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                                         qelResumeRecording();
                                       });
  const std::string out = captured.Out();
  ASSERT_TRUE(run.started) << out;
  // The whole start sequence must appear in this order on standard output, with the stream URL
  // shown with its key hidden, as KeyHidden builds it.
  EXPECT_NE(out.find("[DEBUG] qelRecordAndStreamDesktopOne: Starting single URL streaming...\n[DEBUG] Parameters - Mic: " +
                     mic + ", MP4: " + path + ", Stream: " + KeyHidden(url) +
                     "\n[DEBUG] Starting file recording with PellamCapmill...\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[DEBUG] qelRecordAndStreamDesktopOne: Recording and streaming completed\n"), std::string::npos);

  // The same checks run on the local file and on what the server recorded.
  for (const std::string& output : {path, server.RecordedFile("one")}) {
    SCOPED_TRACE(output);
    const ProbedFile file = ProbeFile(output);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(DecodeErrors(output), "");
    const std::vector<int64_t> pts = file.Video()->SortedPts();
    // Seconds per timestamp tick, from the track's own time base.
    const double unit = static_cast<double>(file.Video()->timeBaseNum) / file.Video()->timeBaseDen;
    // Frame timing is judged in the plain build: under ThreadSanitizer the
    // grabber, the encoder and the stream's sender run several times slower.
#ifndef __SANITIZE_THREAD__
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_LT((pts[i] - pts[i - 1]) * unit, 0.3) << "gap at frame " << i;
#endif
  }
  // 3 s recorded minus the 1.5 s pause leaves about 1.5 s in both outputs, and the two must match
  // within 0.5 s.
  const double fileSeconds = ProbeFile(path).Video()->DurationSeconds();
  const double streamSeconds = ProbeFile(server.RecordedFile("one")).Video()->DurationSeconds();
  EXPECT_NEAR(fileSeconds, streamSeconds, 0.5);
  EXPECT_NEAR(fileSeconds, 1.5, 0.5);  // 3 s less the 1.5 s pause
}

TEST_F(ExportsTest, StreamToAListWithARefusedAndAnEmptyUrl) {
  if (const std::string why = MissingRtmpTools(); !why.empty()) GTEST_SKIP() << why;
  RtmpServer server;
  ASSERT_TRUE(server.ok());
  const std::string path = dir_ / "list.mp4", good = server.Url("good");
  // A port nothing listens on, so the first URL's connection is refused rather than left hanging.
  const std::string refused = "rtmp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/live/nope";
  // Refused at index 0, empty at 1, good at 2: the indexes in the messages below come from these
  // positions.
  const char* urls[] = {refused.c_str(), "", good.c_str()};
  const std::string mic = RecordingEnvironment::MicInput();
  StdStreamCapture captured;
  ASSERT_TRUE(RecordFor([&] { qelRecordAndStreamDesktop(path.c_str(), mic.c_str(), urls, 3); }, 3.0).started);
  const std::string err = captured.Err();
  // The match stops at ": ", so whatever reason the engine appends after it is not compared.
  EXPECT_NE(err.find("Error setting up stream 0 (" + KeyHidden(refused) + "): Unable to open stream output (" +
                     KeyHidden(refused) + "): "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Warning: Skipping empty stream URL at index 1\n"), std::string::npos);
  EXPECT_NE(err.find("Successfully set up streaming to URL 2: " + KeyHidden(good) + "\n"), std::string::npos);
  // Only the good URL counts: the refused one failed and the empty one was skipped.
  EXPECT_NE(err.find("Successfully set up 1 streaming URL(s)\n"), std::string::npos);
  ExpectCleanRecording(path, 3.0);
  EXPECT_EQ(DecodeErrors(server.RecordedFile("good")), "");
  // The published video carries more than 8 bytes of codec extradata.
  EXPECT_GT(ProbeFile(server.RecordedFile("good")).Video()->extradataSize, 8);
}

TEST_F(ExportsTest, EmptyUrlListIsRefusedWithoutAFile) {
  const std::string path = dir_ / "never.mp4";
  StdStreamCapture captured;
  // A null list with count 0 is refused on standard error before any file is created.
  qelRecordAndStreamDesktop(path.c_str(), RecordingEnvironment::MicInput().c_str(), nullptr, 0);
  EXPECT_NE(captured.Err().find("Invalid stream URL list or count"), std::string::npos);
  EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(ExportsTest, SecondRecordingWhileOneRunsIsRefused) {
  const std::string first = dir_ / "first.mp4", second = dir_ / "second.mp4";
  // The second call, made while the first records, must return at once with the refusal and leave
  // no file.
  const TimedRecording run = RecordFor([&] { qelRecordScreen(first.c_str()); }, 2.0, [&] {
    StdStreamCapture captured;
    qelRecordScreen(second.c_str());  // returns at once
    EXPECT_NE(captured.Err().find("qelRecordScreen: a recording is already running; call refused"), std::string::npos);
  });
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(std::ifstream(second).good());
  EXPECT_EQ(DecodeErrors(first), "");
  // More than 12 frames from 2 s at 10 fps: the refused call did not disturb the running
  // recording.
  EXPECT_GT(ProbeFile(first).Video()->pts.size(), 12u);
}

// A picture of the screen to choose a region on: the whole desktop, at its
// own size whatever the video's; refused while a recording runs (opening the
// screen again would reset the running one), and said why when it cannot be
// written.
TEST_F(ExportsTest, AScreenPictureIsTheWholeDesktopAndWaitsForNoRecording) {
  // Video set to 320x240, yet the picture below must still be the 640x480 desktop.
  qelSetVideoRes(320, 240);
  const std::string picture = dir_ / "screen.ppm";
  // Filled beforehand so the test sees a success clear it to an empty string.
  char reason[256] = "unchanged";
  ASSERT_EQ(qelSaveScreenPicture(picture.c_str(), reason, sizeof reason), 1) << reason;
  EXPECT_STREQ(reason, "");
  std::ifstream file(picture, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, top = 0;
  // Reads the PPM header: magic, width, height and maximum sample value.
  file >> magic >> width >> height >> top;
  EXPECT_EQ(magic, "P6");
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(top, 255);
  // Consumes the single whitespace after 255, so the rest is pixel data: 640 * 480 * 3 = 921600
  // bytes.
  file.get();
  const std::string pixels((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(pixels.size(), 640u * 480 * 3);

  // A folder that does not exist makes the call return 0 with a reason saying why.
  EXPECT_EQ(qelSaveScreenPicture((dir_ / "no/such/folder.ppm").c_str(), reason, sizeof reason), 0);
  EXPECT_NE(std::string(reason).find("Unable to write"), std::string::npos) << reason;

  const std::string path = dir_ / "rec.mp4";
  const TimedRecording run = RecordFor([&] { qelRecordScreen(path.c_str()); }, 2.0, [&] {
    // Refused while the recording runs, with this exact reason, and no file is written.
    EXPECT_EQ(qelSaveScreenPicture((dir_ / "during.ppm").c_str(), reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "A recording is running");
  });
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(std::ifstream(dir_ / "during.ppm").good());
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_GT(ProbeFile(path).Video()->pts.size(), 12u);
}

// A replay buffer of five seconds beside a recording: a save eight seconds in
// writes the last five to six (from a key frame), both tracks from zero and
// in step, while the recording goes on whole; a save that cannot be written
// says why, and without a running recording there is nothing to save.
TEST_F(ExportsTest, AReplaySavedWhileRecordingHoldsItsLastSeconds) {
  const std::string mic = RecordingEnvironment::MicInput();
  const std::string path = dir_ / "rec.mp4", replay = dir_ / "replay.mp4";
  const std::string unwritable = dir_ / "missing/replay.mp4";
  // 4 and 601 are refused and 5 accepted; only these three lengths are checked.
  EXPECT_EQ(qelStartReplayBuffer(4, 0), 0);
  EXPECT_EQ(qelStartReplayBuffer(601, 0), 0);
  ASSERT_EQ(qelStartReplayBuffer(5, 0), 1);
  // No recording yet, so nothing to save, and the problem text is not empty.
  EXPECT_EQ(qelSaveReplayBuffer(replay.c_str()), 0);
  char reason[200] = "";
  EXPECT_GT(qelGetReplaySaveProblem(reason, sizeof reason), 0);
  int saved = -1, refused = -1;
  double held = 0;
  std::string why;
  // Ten seconds of recording; at 8 s the held length is read, one save goes to a writable path and
  // one to a missing folder.
  ASSERT_TRUE(RecordFor([&] { qelRecordScreenWithAudio(path.c_str(), mic.c_str()); }, 10.0, [&] {
                std::this_thread::sleep_for(std::chrono::seconds(8));
                held = qelGetReplayBufferSeconds();
                saved = qelSaveReplayBuffer(replay.c_str());
                refused = qelSaveReplayBuffer(unwritable.c_str());
                // The first call, with no buffer, gives the reason's length; one more byte leaves
                // room for the terminator.
                why.resize(static_cast<size_t>(qelGetReplaySaveProblem(nullptr, 0)) + 1);
                qelGetReplaySaveProblem(why.data(), static_cast<int>(why.size()));
              }).started);
  // Stopped after the recording ended, so the later zero length and refused save follow from both
  // being over.
  qelStopReplayBuffer();
  // After 8 s with a 5 s buffer, between 5 and 6.5 s are held, the surplus coming from starting on
  // a key frame.
  EXPECT_GE(held, 5);
  EXPECT_LT(held, 6.5);
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(refused, 0);
  EXPECT_NE(why.find_first_not_of('\0'), std::string::npos) << "a refused save says why";
  EXPECT_EQ(qelGetReplayBufferSeconds(), 0);
  EXPECT_EQ(qelSaveReplayBuffer(replay.c_str()), 0) << "the recording is over";

  const ProbedFile file = ProbeFile(replay);
  ASSERT_TRUE(file.ok && file.Video() && file.Audio());
  EXPECT_EQ(file.streams[0].type, "video");
  // The replay's first video packet is a key frame, so it decodes from its first frame.
  EXPECT_TRUE(file.Video()->key.front());
  // Both tracks are shifted to start at zero, audio allowed 0.15 s.
  EXPECT_NEAR(file.Video()->StartSeconds(), 0, 0.1);
  EXPECT_NEAR(file.Audio()->StartSeconds(), 0, 0.15);
  EXPECT_GT(file.Video()->DurationSeconds(), 4.5);
  EXPECT_LT(file.Video()->DurationSeconds(), 6.5);
  EXPECT_NEAR(file.Audio()->DurationSeconds(), file.Video()->DurationSeconds(), 0.6);
  EXPECT_EQ(DecodeErrors(replay), "");
  EXPECT_GT(ToneShare(DecodeAudio(replay), 440), 0.8);
  // The two saves did not cost the recording anything: it still holds its full 10 s cleanly.
  ExpectCleanRecording(path, 10);
}

TEST(ExportedSymbols, OnlyTheQelFunctionsAreExported) {
  std::string listing;
  // Lists the library's defined dynamic symbols; CAPMILL_SO_PATH names the built library.
  ASSERT_EQ(RunCommand(std::string("nm -D --defined-only ") + CAPMILL_SO_PATH, &listing), 0);
  std::set<std::string> names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // The name is the last space-separated field; a line without a space gives npos + 1 = 0, so
    // the whole line.
    const std::string name = line.substr(line.rfind(' ') + 1);
    if (!name.empty()) names.insert(name);
  }
  const std::set<std::string> expected = {
      "qelsetFrameRate", "qelSetCrf", "qelSetVideoRes", "qelSetAudioDelay", "qelSetMusicVolume",
      "qelSetStreamingErrorCallback", "qelStopRecording", "qelSetScreenSource", "qelSetScreenShareToken", "qelGetScreenShareToken", "qelSetDesktopAudio", "qelSetBrandOverlay", "qelSetCameraOverlay", "qelSetCameraCard", "qelSetCaptureArea", "qelGetMonitors", "qelSaveScreenPicture", "qelPauseRecording", "qelResumeRecording",
      "qelIsRecordingPaused", "qelGetGlobalTimer", "qelGetRecordingStopReason", "qelMaskStreamUrl", "qelGetStreamResult", "qelGetStreamGaps", "qelGetSoundGaps", "qelRecordScreen", "qelRecordScreenWithAudio",
      "qelRecordAndStreamDesktopOne", "qelRecordAndStreamDesktop", "qelRecordScreenWithAudioAndMusic",
      "qelRecordAndStreamDesktopOneWithMusic", "qelRecordAndStreamDesktopWithMusic",
      "qelRecordScreenWithAudioAndMusicWithDefaultDevPlayback", "qelRecordAndStreamDesktopOneWithMusicAndPlayback",
      "qelRecordAndStreamDesktopWithMusicAndPlayback", "qelPlayMusicToDefaultDevice", "qelStopFFmpegProcess",
      "qelRecordScreenWithAudioSeparate", "qelRecordScreenWithAudioAndMusicSeparate",
      "qelRecordScreenWithAudioAndMusicWithDefaultDevPlaybackSeparate", "qelRecordAndStreamDesktopOneSeparate",
      "qelRecordAndStreamDesktopSeparate", "qelRecordAndStreamDesktopOneWithMusicSeparate",
      "qelRecordAndStreamDesktopWithMusicSeparate", "qelRecordAndStreamDesktopOneWithMusicAndPlaybackSeparate",
      "qelRecordAndStreamDesktopWithMusicAndPlaybackSeparate", "qelCombineSeparateFiles", "qelRecoverUnfinishedRecordings",
      "qelSetSystemMonitoringEnabled",
      "qelSetDynamicLimitsEnabled", "qelSetMaxMemoryUsage", "qelSetMaxCpuUsage", "qelCheckSystemResources",
      "qelCheckMemoryUsage", "qelCheckOutputPath", "qelGetAdaptiveQualityLevel", "qelGetSystemCpuUsagePercent",
      "qelGetSystemMemoryUsagePercent", "qelGetAvailableMicrophones", "qelGetAvailableCameras", "qelFreeDeviceList",
      "qelGetDefaultAudioDeviceName", "qelGetDesktopAudioSource", "qelGetCameraProblem", "qelSetRecordingStateCallback",
      "qelStartReplayBuffer", "qelStopReplayBuffer", "qelGetReplayBufferSeconds", "qelSaveReplayBuffer",
      "qelGetReplaySaveProblem", "_Z36qelGetDefaultAudioDeviceNameAsStringB5cxx11v"};
  // Exact set comparison: any extra export or any missing one fails.
  EXPECT_EQ(names, expected);
}

}  // namespace

// A recording holds what happened from the moment it was asked for: stopped
// 2 s after the call, it holds nearly 2 s of pictures (what a slow start
// costs shows as well in 2 s as in more). (Timing is judged in
// the plain build only: sanitizers slow the start several times over.)
TEST_F(ExportsTest, RecordingStartsWhenAsked) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Under ASan or TSan the start is several times slower, so only the plain build measures it.
  GTEST_SKIP() << "start timing is measured in the plain build";
#endif
  const std::string mic = RecordingEnvironment::MicInput();
  // Five runs with audio and one without, each to its own file.
  for (int run = 0; run < 6; ++run) {
    const bool withAudio = run < 5;
    const std::string path = dir_ / ("start" + std::to_string(run) + ".mp4");
    std::thread worker([&] {
      if (withAudio) qelRecordScreenWithAudio(path.c_str(), mic.c_str());
      else qelRecordScreen(path.c_str());
    });
    // Stopped 2 s after the call, the time window the frame count below is judged against.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    qelStopRecording();
    worker.join();
    const ProbedFile file = ProbeFile(path);
    ASSERT_TRUE(file.ok) << path;
    ASSERT_NE(file.Video(), nullptr);
    // 20 frames at 10 fps; the grabber's first comes one interval in.
    EXPECT_GE(file.Video()->pts.size(), withAudio ? 16u : 17u) << (withAudio ? "with" : "without") << " audio";
  }
}
