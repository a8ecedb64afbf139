// A recording's stop, states and outcome, through the exported interface: a
// stop asked at any moment of the start ends the call promptly, the state
// callback tells "started" and "ended" once each, in that order, and what
// one recording left is none of the next one's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "ExportsFixture.h"
#include "MediaProbe.h"
#include "capmill/capmill.h"

using namespace testsupport;

namespace {

// What the callback was told, and on which thread.
struct StateLog {
  std::mutex lock;
  std::vector<int> states;
  std::vector<std::thread::id> threads;

  static void Note(int state, void* context) {
    auto* log = static_cast<StateLog*>(context);
    // The outcome may be read from here.
    qelGetRecordingStopReason(nullptr, 0);
    std::lock_guard<std::mutex> hold(log->lock);
    log->states.push_back(state);
    log->threads.push_back(std::this_thread::get_id());
  }
  std::vector<int> Told() {
    std::lock_guard<std::mutex> hold(lock);
    return states;
  }
};

class RecordingStateTest : public ExportsTest {
 protected:
  void SetUp() override {
    ExportsTest::SetUp();
    qelSetRecordingStateCallback(&StateLog::Note, &log_);
  }
  void TearDown() override { qelSetRecordingStateCallback(nullptr, nullptr); }

  StateLog log_;
};

// A stop from another thread at moments from just after the call to
// its first second: the call returns within 2 s of it every time, with a
// file that decodes when it wrote one, and says "ended" last, once.
TEST_F(RecordingStateTest, AStopAtAnyMomentOfTheStartEndsTheCallWithinTwoSeconds) {
  const std::string mic = RecordingEnvironment::MicInput();
  for (const double at : {0.02, 0.05, 0.1, 0.2, 0.3, 0.5, 1.0}) {
    const std::string path = dir_ / "early.mp4";
    std::filesystem::remove(path);
    const size_t before = log_.Told().size();
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      qelRecordScreenWithAudio(path.c_str(), mic.c_str());
      returned = true;
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(at));
    qelStopRecording();
    const bool prompt = WaitUntil([&] { return returned.load(); }, std::chrono::seconds(2));
    EXPECT_TRUE(prompt) << "stopped " << at << " s after the call: still recording 2 s later";
    // A lost stop: asked again until the recording ends, so the test fails
    // instead of hanging.
    while (!prompt && !WaitUntil([&] { return returned.load(); }, std::chrono::milliseconds(200))) qelStopRecording();
    worker.join();
    std::vector<int> told = log_.Told();
    told.erase(told.begin(), told.begin() + static_cast<long>(before));
    ASSERT_FALSE(told.empty()) << "stopped at " << at << " s";
    EXPECT_EQ(told.back(), QEL_RECORDING_ENDED) << "stopped at " << at << " s";
    EXPECT_LE(told.size(), 2u) << "stopped at " << at << " s";
    if (told.size() == 2) {
      EXPECT_EQ(told[0], QEL_RECORDING_STARTED) << "stopped at " << at << " s";
    }
    if (std::filesystem::exists(path)) {
      EXPECT_EQ(DecodeErrors(path), "") << "stopped at " << at << " s";
    }
  }
}

// A recording told "started" runs its clock (what the application and the
// command start their time from); one that cannot start is told "ended"
// alone; a call refused because one runs tells nothing; a stop asked
// between recordings leaves the next one alone.
TEST_F(RecordingStateTest, EachCallIsToldItsOwnStatesInOrder) {
  const std::string path = dir_ / "told.mp4", mic = RecordingEnvironment::MicInput();
  qelStopRecording();
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    qelRecordScreenWithAudio(path.c_str(), mic.c_str());
    returned = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return !log_.Told().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(log_.Told()[0], QEL_RECORDING_STARTED);
  EXPECT_NE(qelGetGlobalTimer(), nullptr);
  qelRecordScreen((dir_ / "refused.mp4").c_str());  // refused: one runs
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(returned) << "a stop asked before the call ended the recording";
  qelStopRecording();
  worker.join();
  EXPECT_EQ(log_.Told(), (std::vector<int>{QEL_RECORDING_STARTED, QEL_RECORDING_ENDED}));
  EXPECT_NE(log_.threads[0], std::this_thread::get_id());
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video());
  EXPECT_NEAR(file.Video()->DurationSeconds(), 2.0, 0.6);

  qelRecordScreen((dir_ / "missing/folder/x.mp4").c_str());
  EXPECT_EQ(log_.Told(), (std::vector<int>{QEL_RECORDING_STARTED, QEL_RECORDING_ENDED, QEL_RECORDING_ENDED}));
}

// Recordings one after the other in one process: what the first left (a
// failed stream, a camera that gave no picture, its cause) is none of the
// next one's, whether that one records or fails before it starts.
TEST_F(RecordingStateTest, TheNextRecordingShowsNoneOfTheLastOnesOutcome) {
  const std::string mic = RecordingEnvironment::MicInput(), missing = dir_ / "no-such-camera.mp4";
  ASSERT_EQ(qelSetCameraOverlay(("file:" + missing).c_str(), 0, 160, "Bottom Right"), 1);
  const std::string first = dir_ / "first.mp4";
  const char* urls[] = {"rtmp://127.0.0.1:9/live/nobody"};  // nothing listens on the discard port
  std::thread worker([&] { qelRecordAndStreamDesktop(first.c_str(), mic.c_str(), urls, 1); });
  ASSERT_TRUE(WaitUntil([&] { return !log_.Told().empty(); }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  qelStopRecording();
  worker.join();
  ASSERT_EQ(qelGetStreamResult(0, nullptr, nullptr, nullptr, 0), 0) << "the first recording's stream failed";
  ASSERT_GT(qelGetCameraProblem(nullptr, 0), 0) << "the first recording's camera gave no picture";
  ASSERT_EQ(qelSetCameraOverlay("", 0, 0, nullptr), 1);

  const auto expectNothingLeft = [](const char* which) {
    EXPECT_EQ(qelGetStreamResult(0, nullptr, nullptr, nullptr, 0), -1) << which;
    EXPECT_EQ(qelGetCameraProblem(nullptr, 0), 0) << which;
    EXPECT_EQ(qelGetSoundGaps(nullptr, nullptr, 0), 0) << which;
  };
  qelRecordScreen((dir_ / "missing/folder/x.mp4").c_str());  // fails before it records
  expectNothingLeft("after a start that failed");
  const std::string next = dir_ / "next.mp4";
  std::thread again([&] { qelRecordScreen(next.c_str()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  qelStopRecording();
  again.join();
  expectNothingLeft("after a recording");
  EXPECT_EQ(qelGetRecordingStopReason(nullptr, 0), 0);
  const ProbedFile file = ProbeFile(next);
  EXPECT_TRUE(file.ok && file.Video());
}

}  // namespace
