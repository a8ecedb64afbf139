// Settings, pause, resume and the timing reset of the engine state.
#include <gtest/gtest.h>

#include <thread>

#include "LogCapture.h"
#include "capmill/capmill.h"
#include "src/api/EngineSettings.h"
#include "src/music/MusicVolume.h"
#include "src/session/EngineState.h"

using namespace capmill;
using testsupport::LogCapture;

namespace {

// Checks the engine's shared state through its C calls: settings stored as given, the clamped
// music volume, pause and resume on the current recording clock, and the timing reset. Every test
// starts and ends with ResetRecordingTiming, so no clock, pause or delay carries over from another
// test. Tests that read Clock() call Activate first, since Clock() reads through CurrentClock().
class EngineStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset runs first so that a test that never calls Activate sees qelGetGlobalTimer() as
    // null.
    ResetRecordingTiming();
    qelSetAudioDelay(500);
  }
  // The current recording's clock, as a recording's start makes it run.
  void Activate() { CurrentClock()->Start(NowTicks()); }
  static RecordingClock::Reading Clock() { return CurrentClock()->Read(); }
  void TearDown() override { ResetRecordingTiming(); }
};

TEST_F(EngineStateTest, SettingsAreStoredAsGivenWithoutValidation) {
  EXPECT_EQ(Settings().frameRateText, "10");
  EXPECT_EQ(Settings().crfText, "30");
  qelsetFrameRate(-5);
  EXPECT_EQ(Settings().frameRateText, "-5");
  qelSetCrf(0);
  EXPECT_EQ(Settings().crfText, "0");
  // Settings() outlives each test, and this test's first two checks expect 10 and 30, so both are
  // put back.
  qelsetFrameRate(10);
  qelSetCrf(30);
  qelSetVideoRes(1920, 1080);
  EXPECT_EQ(Settings().outputWidth, 1920);
  EXPECT_EQ(Settings().outputHeight, 1080);
  qelSetVideoRes(640, 480);
  qelSetStreamingErrorCallback(reinterpret_cast<void*>(&qelStopRecording));  // accepted and ignored
}

TEST_F(EngineStateTest, MusicVolumeIsClampedPercent) {
  auto volume = [] {
    std::lock_guard<std::mutex> hold(Settings().lock);
    return TheMusicVolume().Get();
  };
  EXPECT_DOUBLE_EQ(volume(), 0.3);
  // 150 clamps to 1.0 and -10 to 0.0; 30 gives back the starting 0.3.
  qelSetMusicVolume(150);
  EXPECT_DOUBLE_EQ(volume(), 1.0);
  qelSetMusicVolume(-10);
  EXPECT_DOUBLE_EQ(volume(), 0.0);
  qelSetMusicVolume(30);
  EXPECT_DOUBLE_EQ(volume(), 0.3);
}

TEST_F(EngineStateTest, PauseKeepsFirstStartAndResumeAddsWholeMilliseconds) {
  Activate();
  qelPauseRecording();
  ASSERT_TRUE(Clock().pauseStart);
  const int64_t firstPause = *Clock().pauseStart;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  qelPauseRecording();  // a second pause keeps the first start
  EXPECT_EQ(Clock().pauseStart, firstPause);
  EXPECT_TRUE(qelIsRecordingPaused());
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  qelResumeRecording();
  EXPECT_FALSE(qelIsRecordingPaused());
  EXPECT_FALSE(Clock().pauseStart);
  // Two 60 ms sleeps are counted from the first pause, so at least 120 ms; the 400 ms bound leaves
  // room for a busy machine.
  EXPECT_GE(Clock().pausedTotalMs, 120);
  EXPECT_LT(Clock().pausedTotalMs, 400);

  const int64_t total = Clock().pausedTotalMs;
  qelResumeRecording();  // resume without pause: total unchanged
  EXPECT_EQ(Clock().pausedTotalMs, total);
  EXPECT_FALSE(qelIsRecordingPaused());
}

TEST_F(EngineStateTest, ResetClearsClockPauseAndReArmsDelay) {
  Activate();
  qelPauseRecording();
  qelSetAudioDelay(250);
  // Set directly, so the reset is seen to bring back the 250 set through qelSetAudioDelay rather
  // than keep 999.
  CurrentRecording()->audioDelayMs = 999;  // as if changed mid-recording
  EXPECT_EQ(qelGetGlobalTimer(), CurrentClock().get());
  LogCapture logs;
  ResetRecordingTiming();
  EXPECT_EQ(qelGetGlobalTimer(), nullptr);
  EXPECT_FALSE(qelIsRecordingPaused());
  EXPECT_EQ(CurrentRecording()->audioDelayMs, 250);
  const std::string line =
      "Timing reset for new recording: Global timer cleared, audio delay reset to 250ms, paused state cleared\n";
  EXPECT_EQ(logs.Err(), line);
  EXPECT_EQ(logs.Debug(), line);
}

// No Activate here, so no clock exists.
TEST_F(EngineStateTest, PauseAndResumeWithoutClockOnlyMoveTheFlag) {
  EXPECT_EQ(qelGetGlobalTimer(), nullptr);
  qelPauseRecording();
  EXPECT_TRUE(qelIsRecordingPaused());
  qelResumeRecording();
  EXPECT_FALSE(qelIsRecordingPaused());
}

}  // namespace
