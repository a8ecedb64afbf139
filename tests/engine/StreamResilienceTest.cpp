// Streaming to real RTMP servers while one of them stalls: the file, the
// healthy streams and the engine's controls must not suffer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Fixtures.h"
#include "LogCapture.h"
#include "MediaProbe.h"
#include "RecordingEnvironment.h"
#include "capmill/capmill.h"
#include "src/StreamUrl.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

// One frame's step on a 90 kHz clock at 10 fps: 90000 / 10 = 9000 ticks. The file check below
// compares raw timestamp differences with it, so it takes the file's video time base to be
// 1/90000.
constexpr int64_t kFrameInterval90k = 9000;  // at 10 fps
// Under ThreadSanitizer everything runs several times slower: that run looks
// for races, and the timing limits are judged by the plain build.
#ifdef __SANITIZE_THREAD__
constexpr bool kTimingApplies = false;
#else
// Gates every timing limit in this file; the checks on content, decoding and durations run in
// every build.
constexpr bool kTimingApplies = true;
#endif

// Each test gets a 640x480 suite, is skipped when the RTMP tools are missing, and records at 10
// fps, so a frame step is kFrameInterval90k.
class StreamResilienceTest : public RecordingSuite<640, 480> {
 protected:
  void SetUp() override {
    RecordingSuite::SetUp();
    // Returns before touching the engine's settings when the base suite skipped or already failed.
    if (IsSkipped() || HasFatalFailure()) return;
    // MissingRtmpTools gives an empty string when everything is present, otherwise the reason
    // shown with the skip.
    if (const std::string why = MissingRtmpTools(); !why.empty()) GTEST_SKIP() << why;
    qelsetFrameRate(10);
    qelSetCrf(30);
    qelSetVideoRes(640, 480);
  }
  // Per-test folder; `dir_ / "name"` gives the output paths.
  TempDir dir_;
};

// Sorting first keeps frames stored out of presentation order from giving negative steps; fewer
// than two frames give 0. Example: 0, 9000, 18000, 45000 gives 27000.
int64_t LargestStep(const ProbedStream& stream) {
  const std::vector<int64_t> pts = stream.SortedPts();
  int64_t largest = 0;
  for (size_t i = 1; i < pts.size(); ++i) largest = std::max(largest, pts[i] - pts[i - 1]);
  return largest;
}

TEST_F(StreamResilienceTest, AFrozenServerCostsNeitherTheFileNorTheOtherStreamsNorTheControls) {
  RtmpServer healthyA, frozen, healthyB;
  ASSERT_TRUE(healthyA.ok() && frozen.ok() && healthyB.ok());
  const std::string urls[] = {healthyA.Url("a"), frozen.Url("f"), healthyB.Url("b")};
  // These pointers point into urls, which lives until after the join below, so they stay valid for
  // the whole recording call.
  const char* list[] = {urls[0].c_str(), urls[1].c_str(), urls[2].c_str()};
  const std::string path = dir_ / "stall.mp4";
  const std::string mic = RecordingEnvironment::MicInput();
  // Written on the worker and read here, hence atomic.
  std::atomic<bool> returned{false};
  std::thread recording([&] {
    qelRecordAndStreamDesktop(path.c_str(), mic.c_str(), list, 3);
    returned = true;
  });
  // A non-null global timer is taken as the sign the recording has started; only then does the 12
  // s schedule begin.
  ASSERT_TRUE(WaitUntil([] { return qelGetGlobalTimer() != nullptr; }, std::chrono::seconds(15)));

  // The controls are asked every 100 ms for 12 s; the second server freezes at 3 s.
  const auto start = Clock::now();
  // The longest single qelIsRecordingPaused call; the sleep between calls is not counted.
  std::chrono::microseconds slowest{0};
  bool frozenYet = false;
  while (Clock::now() - start < std::chrono::seconds(12)) {
    // Freezes once, so about 9 of the 12 s are polled with the second server stalled.
    if (!frozenYet && Clock::now() - start > std::chrono::seconds(3)) {
      frozen.Freeze();
      frozenYet = true;
    }
    const auto asked = Clock::now();
    (void)qelIsRecordingPaused();
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto stopAsked = Clock::now();
  qelStopRecording();
  recording.join();
  // Covers the stop request and the join, so it is the time until the recording call returned.
  const auto stopTook = Clock::now() - stopAsked;
  // Thawed only after the stop was timed, so the stall lasts the whole recording.
  frozen.Thaw();
  EXPECT_TRUE(returned);
  if (kTimingApplies) {
    EXPECT_LT(slowest, std::chrono::milliseconds(50));
    EXPECT_LT(stopTook, std::chrono::seconds(3));
  }

  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok);
  ASSERT_NE(file.Video(), nullptr);
  // Two lost frames in a row give a step of 27000, equal to the limit, and fail.
  if (kTimingApplies) EXPECT_LT(LargestStep(*file.Video()), 3 * kFrameInterval90k);
  EXPECT_GT(file.Video()->DurationSeconds(), 11.0);
  EXPECT_EQ(DecodeErrors(path), "");
  // Only the healthy servers are probed; their names match the keys given to Url.
  for (RtmpServer* server : {&healthyA, &healthyB}) {
    const std::string flv = server->RecordedFile(server == &healthyA ? "a" : "b");
    const ProbedFile stream = ProbeFile(flv);
    ASSERT_TRUE(stream.ok) << flv;
    ASSERT_NE(stream.Video(), nullptr);
    // Each healthy stream must be within 1 s of the file, so the stall did not cut them short.
    EXPECT_NEAR(stream.Video()->DurationSeconds(), file.Video()->DurationSeconds(), 1.0) << flv;
    EXPECT_EQ(DecodeErrors(flv), "") << flv;
  }
}

TEST_F(StreamResilienceTest, AServerThatComesBackGetsTheStreamAgain) {
  RtmpServer server;
  ASSERT_TRUE(server.ok());
  // Collects the engine's debug log, searched both while waiting for the reconnection and
  // afterwards.
  LogCapture logs;
  const std::string url = server.Url("back");
  const std::string path = dir_ / "reconnect.mp4";
  const std::string mic = RecordingEnvironment::MicInput();
  const char* list[] = {url.c_str()};
  std::thread recording([&] { qelRecordAndStreamDesktop(path.c_str(), mic.c_str(), list, 1); });
  ASSERT_TRUE(WaitUntil([] { return qelGetGlobalTimer() != nullptr; }, std::chrono::seconds(15)));
  const auto start = Clock::now();
  // Server up for 3 s, down for 4 s, then started again.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  server.Stop();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(WaitUntil([&] { return logs.Debug().find(": reconnected\n") != std::string::npos; }, std::chrono::seconds(20)));
  // Seconds from the timer's appearance to the reconnect message; the stream's length and the
  // gap's end are predicted from it.
  const double reconnectedAt = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  qelStopRecording();
  recording.join();

  const std::string debug = logs.Debug();
  // The log names the stream only by its masked URL, so the expected text is built with the same
  // masking.
  EXPECT_NE(debug.find("Stream " + capmill::MaskStreamUrl(url) + ": connection lost, reconnecting in 2.0 s\n"), std::string::npos);
  EXPECT_NE(debug.find("Stream " + capmill::MaskStreamUrl(url) + ": reconnect attempt 1\n"), std::string::npos);
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(DecodeErrors(path), "");  // the file never noticed
  const ProbedFile stream = ProbeFile(server.RecordedFile("back"));
  ASSERT_TRUE(stream.ok);
  ASSERT_NE(stream.Video(), nullptr);
  EXPECT_EQ(DecodeErrors(server.RecordedFile("back")), "");
  // The second publication runs from the reconnect to the end of the recording.
  EXPECT_NEAR(stream.Video()->DurationSeconds(), file.Video()->DurationSeconds() - reconnectedAt, 1.0);

  // The report tells the stretch the server missed and the reconnection,
  // and does not count the missed stretch as sent.
  double sent = 0, starts[4] = {}, ends[4] = {};
  int reconnects = 0;
  // 1 means this stream did not end failed; sent receives the seconds counted as delivered.
  EXPECT_EQ(qelGetStreamResult(0, &sent, nullptr, nullptr, 0), 1);
  // Returns the number of gaps, fills at most 4 start/end pairs and the reconnect count.
  ASSERT_EQ(qelGetStreamGaps(0, &reconnects, starts, ends, 4), 1);
  EXPECT_EQ(reconnects, 1);
  const double mediaOffset = 0.5;  // the picture's timeline starts at the audio delay
  EXPECT_NEAR(starts[0], 3 + mediaOffset, 1.0);
  // Example: a reconnect 9.2 s in lets the gap end between 9.2 and 10.7 s.
  EXPECT_GE(ends[0], reconnectedAt + mediaOffset - 0.5);
  EXPECT_LE(ends[0], reconnectedAt + mediaOffset + 1.5);
  // Example: a 17 s file with a gap from 3.5 to 9.7 s gives sent near 10.8 s.
  EXPECT_NEAR(sent, file.Video()->DurationSeconds() - (ends[0] - starts[0]), 0.5);
}

}  // namespace
