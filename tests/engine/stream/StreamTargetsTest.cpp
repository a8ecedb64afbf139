// Stream targets against a real nginx RTMP server on loopback.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "MediaProbe.h"
#include "RecordingEnvironment.h"
#include "TimedRecording.h"
#include "capmill/capmill.h"
#include "src/api/EngineSettings.h"
#include "src/stream/ParameterSets.h"
#include "src/session/PellamCapmill.h"
#include "src/stream/StreamTargets.h"
#include "src/stream/StreamUrl.h"

using namespace capmill;
using namespace testsupport;

namespace {

// Each test gets a fresh RTMP server and temporary directory; server_ is built with the fixture,
// before SetUp runs, so SetUp only checks that it came up.
class StreamTargetsTest : public RecordingSuite<640, 480> {
 protected:
  void SetUp() override {
    RecordingSuite::SetUp();
    // GTEST_SKIP or a fatal failure in the base SetUp only leaves that function, so this one must
    // stop by itself before it looks for the RTMP tools.
    if (IsSkipped() || HasFatalFailure()) return;
    if (const std::string why = MissingRtmpTools(); !why.empty()) GTEST_SKIP() << why;
    // A fatal failure here keeps the test body from running against a server that is not there.
    ASSERT_TRUE(server_.ok()) << "nginx did not start";
  }
  RtmpServer server_;
  TempDir dir_;
};

// A stream a viewer can play: H.264 with its configuration, AAC, no decode errors.
void ExpectPlayableStream(const std::string& flv) {
  const ProbedFile probed = ProbeFile(flv);
  // An ASSERT in this void helper returns from the helper only; the calling test goes on with its
  // next check.
  ASSERT_TRUE(probed.ok) << flv;
  ASSERT_NE(probed.Video(), nullptr);
  ASSERT_NE(probed.Audio(), nullptr);
  EXPECT_EQ(probed.Video()->codec, "h264");
  EXPECT_EQ(probed.Audio()->codec, "aac");
  EXPECT_GT(probed.Video()->extradataSize, 8) << "no decoder configuration in the stream's video track";
  int frames = 0;
  // DecodeErrors also reports through the pointer how many frames it decoded, and the stream must
  // hold more than 15.
  EXPECT_EQ(DecodeErrors(flv, &frames), "");
  EXPECT_GT(frames, 15);
}

TEST_F(StreamTargetsTest, ListSkipsEmptyUrlAndFeedsBothTargets) {
  LogCapture logs;
  const std::string path = dir_ / "list.mp4";
  const std::string first = server_.Url("first"), second = server_.Url("second");
  // The empty entry is skipped, but the others keep their places: the second server is reported as
  // URL 2, and the total as 2.
  const char* urls[] = {first.c_str(), "", second.c_str()};
  PellamCapmill session = SessionFromSettings(path);
  const std::string mic = RecordingEnvironment::MicInput();
  // logs.Out() is shown only when the recording fails to start; the checks below read the error
  // log instead.
  ASSERT_TRUE(RecordFor([&] { session.RecAndStreamAudioVideoEx(mic, urls, 3); }, 3.0).started) << logs.Out();

  const std::string err = logs.Err();
  // Each target is named by its masked URL, so the expected lines mask it the same way.
  EXPECT_NE(err.find("Successfully set up streaming to URL 0: " + MaskStreamUrl(first) + "\n"), std::string::npos);
  EXPECT_NE(err.find("Warning: Skipping empty stream URL at index 1\n"), std::string::npos);
  EXPECT_NE(err.find("Successfully set up streaming to URL 2: " + MaskStreamUrl(second) + "\n"), std::string::npos);
  EXPECT_NE(err.find("Successfully set up 2 streaming URL(s)\n"), std::string::npos);
  // No target failed a write during the run.
  EXPECT_EQ(err.find("Error writing"), std::string::npos) << err;

  ExpectPlayableStream(server_.RecordedFile("first"));
  ExpectPlayableStream(server_.RecordedFile("second"));
  EXPECT_EQ(DecodeErrors(path), "");
  // The file keeps its parameter sets in-band, as it always did.
  EXPECT_EQ(ProbeFile(path).Video()->codec, "h264");
}

TEST_F(StreamTargetsTest, RefusedOnlyUrlLeavesTheFileRecording) {
  LogCapture logs;
  const std::string path = dir_ / "refused.mp4";
  // FreeLoopbackPort gives a loopback port with nothing listening, so the connection is refused.
  const std::string refused = "rtmp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/live/x";
  const char* urls[] = {refused.c_str()};
  PellamCapmill session = SessionFromSettings(path);
  const std::string mic = RecordingEnvironment::MicInput();
  ASSERT_TRUE(RecordFor([&] { session.RecAndStreamAudioVideoEx(mic, urls, 1); }, 2.0).started);

  const std::string err = logs.Err();
  // Only the prefix is matched: the system's reason follows the last colon.
  const size_t error = err.find("Error setting up stream 0 (" + MaskStreamUrl(refused) + "): Unable to open stream output (" +
                                MaskStreamUrl(refused) + "): ");
  const size_t warning = err.find("Warning: No valid streaming URLs were set up. Recording will continue to file only.\n");
  ASSERT_NE(error, std::string::npos) << err;
  ASSERT_NE(warning, std::string::npos) << err;
  // The failed stream is reported before the fallback to file only.
  EXPECT_LT(error, warning);
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok);
  // The file still got pictures: more than 10 video timestamps.
  EXPECT_GT(file.Video()->pts.size(), 10u);
  EXPECT_EQ(DecodeErrors(path), "");
}

TEST_F(StreamTargetsTest, EmptySingleUrlEndsTheRecordingBeforeItStarts) {
  LogCapture logs;
  const std::string path = dir_ / "single.mp4";
  PellamCapmill session = SessionFromSettings(path);
  // With an empty URL the call returns by itself, so no stop and no thread of its own are needed.
  session.RecAndStreamAudioVideo(RecordingEnvironment::MicInput(), "");
  EXPECT_EQ(logs.Err(), "Error in RecAndStreamAudioVideo: Stream context URL is not set\n");
  // After the set-up lines (the screen source, the timing), the error and nothing else.
  const std::string debug = logs.Debug();
  // Everything logged after the end of the line that starts with "Inputs ready in" must be the
  // error line alone.
  const size_t ready = debug.find("Inputs ready in ");
  ASSERT_NE(ready, std::string::npos) << debug;
  EXPECT_EQ(debug.substr(debug.find('\n', ready) + 1), "Error in RecAndStreamAudioVideo: Stream context URL is not set\n");
}

// The one target of a one-URL recording is its purpose: when it cannot
// connect, the recording ends on its own, found without holding the start
// back (a refused connection is known before the first picture).
TEST_F(StreamTargetsTest, RefusedSingleUrlEndsTheRecordingItDidNotDelay) {
  LogCapture logs;
  const std::string path = dir_ / "single-refused.mp4";
  const std::string refused = "rtmp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/live/x";
  PellamCapmill session = SessionFromSettings(path);
  // A refused connection is known at once, so the whole call must return well inside 5 s.
  const auto start = std::chrono::steady_clock::now();
  session.RecAndStreamAudioVideo(RecordingEnvironment::MicInput(), refused);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(logs.Err().find("Error in RecAndStreamAudioVideo: Unable to open stream output (" + MaskStreamUrl(refused) +
                            "): Connection refused\n"),
            std::string::npos)
      << logs.Err();
  char reason[512] = {};
  // The stop reason keeps the system's error text for the caller.
  EXPECT_GT(qelGetRecordingStopReason(reason, sizeof reason), 0);
  EXPECT_NE(std::string(reason).find("Connection refused"), std::string::npos) << reason;
}

TEST(ParameterSets, AreTakenFromAnAnnexBKeyFrame) {
  const uint8_t packet[] = {0, 0, 0, 1, 0x09, 0xf0,                    // access unit delimiter
                            0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0xab,  // SPS
                            0, 0, 1, 0x68, 0xce, 0x38, 0x80,           // PPS (3-byte start code)
                            0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};       // IDR slice
  const std::string sets = ExtractParameterSets(packet, sizeof(packet));
  // Only the two parameter sets come out, each behind a four-byte start code even where the packet
  // used three; the delimiter and the slice are left out, 9 + 8 = 17 bytes.
  const std::string expected("\0\0\0\1\x67\x42\x00\x1e\xab\0\0\0\1\x68\xce\x38\x80", 17);
  EXPECT_EQ(sets, expected);
  // A packet holding a slice only yields nothing.
  const uint8_t slice[] = {0, 0, 0, 1, 0x41, 0x9a, 0x00};
  EXPECT_EQ(ExtractParameterSets(slice, sizeof(slice)), "");
}

}  // namespace
