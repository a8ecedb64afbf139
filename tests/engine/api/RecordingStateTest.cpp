// A recording's stop and its states, through the exported interface: a stop
// asked at any moment of the start ends the call promptly, and the state
// callback tells "started" and "ended" once each, in that order.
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

}  // namespace
