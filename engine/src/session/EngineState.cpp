#include "src/session/EngineState.h"

#include <utility>

#include "platform/Log.h"
#include "src/base/RecordingEnd.h"
#include "src/capture/SoundGaps.h"
#include "src/compose/CameraReport.h"
#include "src/stream/StreamResults.h"

namespace capmill {

EngineState& Engine() {
  static EngineState state;
  return state;
}

void ResetRecordingTiming() {
  EngineState& engine = Engine();
  CurrentClock()->Reset();
  const int delayMs = engine.audioDelayConfiguredMs.load();
  engine.audioDelayCurrentMs = delayMs;
  ResetSoundGaps();
  ResetCameraReport();
  const std::string line = log::Format(
      256, "Timing reset for new recording: Global timer cleared, audio delay reset to %dms, paused state cleared\n",
      delayMs);
  log::Write(log::Sink::StdErr, line);
  log::Debug(line);
}

void PauseRecording() { CurrentClock()->Pause(); }

void ResumeRecording() { CurrentClock()->Resume(); }

bool RecordingPaused() { return CurrentClock()->Read().paused; }

bool RecordingClockActive() { return CurrentClock()->Read().running; }

std::optional<int64_t> RecordingTimeMs() { return ClockTimeMs(*CurrentClock()); }

namespace {

// The stop of what runs now. Its own lock: taken once per request and per
// input, never per packet (a stage keeps its token).
struct StopSlot {
  std::mutex lock;
  std::shared_ptr<StopToken> token = std::make_shared<StopToken>();
  std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
  // The stop of the export's recording that ended last: its reason is read
  // after its end.
  std::shared_ptr<StopToken> ended;
  bool exportRecording = false;
  std::function<void()> started;
};

StopSlot& Stops() {
  static StopSlot slot;
  return slot;
}

}  // namespace

std::shared_ptr<StopToken> CurrentStop() {
  std::lock_guard<std::mutex> hold(Stops().lock);
  return Stops().token;
}

std::shared_ptr<RecordingClock> CurrentClock() {
  std::lock_guard<std::mutex> hold(Stops().lock);
  return Stops().clock;
}

std::shared_ptr<StopToken> BeginRecordingStop(std::function<void()> started) {
  std::lock_guard<std::mutex> hold(Stops().lock);
  Stops().token = std::make_shared<StopToken>();
  Stops().clock = std::make_shared<RecordingClock>();
  Stops().ended.reset();
  Stops().exportRecording = true;
  Stops().started = std::move(started);
  return Stops().token;
}

void EndRecordingStop() {
  std::lock_guard<std::mutex> hold(Stops().lock);
  Stops().ended = std::exchange(Stops().token, std::make_shared<StopToken>());
  Stops().exportRecording = false;
  Stops().started = nullptr;
}

void RenewLooseStop() {
  std::lock_guard<std::mutex> hold(Stops().lock);
  if (!Stops().exportRecording && Stops().token->requested()) Stops().token = std::make_shared<StopToken>();
}

void TellRecordingStarted() {
  std::function<void()> started;
  {
    std::lock_guard<std::mutex> hold(Stops().lock);
    started = std::exchange(Stops().started, nullptr);
  }
  if (started) started();
}

void RequestStop() { CurrentStop()->Request(RecordingTimeMs().value_or(-1)); }

bool NoteStopReason(const std::string& line, bool tell) { return NoteReason(*CurrentStop(), line, tell); }

std::string LastStopReason() {
  std::shared_ptr<StopToken> current, ended;
  {
    std::lock_guard<std::mutex> hold(Stops().lock);
    current = Stops().token;
    ended = Stops().ended;
  }
  const std::string reason = current->reason();
  return reason.empty() && ended ? ended->reason() : reason;
}

void BeginRecordingOutcome() {
  ClearStopReason();
  ResetSoundGaps();
  ResetCameraReport();
  ResetStreamResults(nullptr, 0);
}

void ClearStopReason() {
  std::lock_guard<std::mutex> hold(Stops().lock);
  Stops().token->ClearReason();
  Stops().ended.reset();
}

}  // namespace capmill
