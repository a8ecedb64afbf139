#include "src/session/EngineState.h"

#include <utility>

#include "platform/Log.h"
#include "src/base/RecordingEnd.h"

namespace capmill {

void ResetRecordingTiming() {
  const std::shared_ptr<Recording> recording = CurrentRecording();
  recording->clock.Reset();
  const int delayMs = recording->startAudioDelayMs.load();
  recording->audioDelayMs = delayMs;
  recording->soundGaps.Clear();
  recording->camera.Clear();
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

// The recording that runs now. Its own lock: taken once per request and per
// input, never per packet (a stage keeps the parts it uses).
struct StopSlot {
  std::mutex lock;
  std::shared_ptr<Recording> current = std::make_shared<Recording>();
  // The export's recording that ended last: its outcome is read after its end.
  std::shared_ptr<Recording> ended;
  bool exportRecording = false;
  std::function<void()> started;
};

StopSlot& Stops() {
  static StopSlot slot;
  return slot;
}

}  // namespace

std::shared_ptr<Recording> CurrentRecording() {
  std::lock_guard<std::mutex> hold(Stops().lock);
  return Stops().current;
}

std::shared_ptr<Recording> OutcomeRecording() {
  std::lock_guard<std::mutex> hold(Stops().lock);
  return !Stops().exportRecording && Stops().ended ? Stops().ended : Stops().current;
}

std::shared_ptr<StopToken> CurrentStop() { return Recording::Part(CurrentRecording(), &Recording::stop); }

std::shared_ptr<RecordingClock> CurrentClock() { return Recording::Part(CurrentRecording(), &Recording::clock); }

// A recording that starts with this audio delay.
static std::shared_ptr<Recording> NewRecording(int audioDelayMs) {
  auto recording = std::make_shared<Recording>();
  recording->startAudioDelayMs = audioDelayMs;
  recording->audioDelayMs = audioDelayMs;
  return recording;
}

std::shared_ptr<Recording> BeginRecording(int audioDelayMs, std::function<void()> started) {
  std::lock_guard<std::mutex> hold(Stops().lock);
  Stops().current = NewRecording(audioDelayMs);
  Stops().ended.reset();
  Stops().exportRecording = true;
  Stops().started = std::move(started);
  return Stops().current;
}

// Engine work run without an export after this one keeps its audio delay.
static std::shared_ptr<Recording> Following(const Recording& recording) {
  return NewRecording(recording.startAudioDelayMs.load());
}

void EndRecording() {
  std::lock_guard<std::mutex> hold(Stops().lock);
  Stops().ended = std::exchange(Stops().current, Following(*Stops().current));
  Stops().exportRecording = false;
  Stops().started = nullptr;
}

// Under the slot's lock.
static void RenewLooseStopLocked() {
  if (!Stops().exportRecording && Stops().current->stop.requested()) Stops().current = Following(*Stops().current);
}

void RenewLooseStop() {
  std::lock_guard<std::mutex> hold(Stops().lock);
  RenewLooseStopLocked();
}

RecordingParts PartsForNewInputs() {
  // One look at the slot: a recording begun between the renewal and the
  // parts would otherwise hand these inputs another recording's stop.
  std::lock_guard<std::mutex> hold(Stops().lock);
  RenewLooseStopLocked();
  return Recording::PartsOf(Stops().current);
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


std::string LastStopReason() {
  std::shared_ptr<Recording> current, ended;
  {
    std::lock_guard<std::mutex> hold(Stops().lock);
    current = Stops().current;
    ended = Stops().ended;
  }
  const std::string reason = current->stop.reason();
  return reason.empty() && ended ? ended->stop.reason() : reason;
}

void ClearStopReason() {
  std::lock_guard<std::mutex> hold(Stops().lock);
  Stops().current->stop.ClearReason();
  Stops().ended.reset();
}

}  // namespace capmill
