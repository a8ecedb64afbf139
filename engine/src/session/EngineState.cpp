#include "src/session/EngineState.h"

#include <chrono>
#include <utility>

#include "platform/Log.h"
#include "src/capture/ScreenSource.h"
#include "src/capture/SoundGaps.h"
#include "src/compose/CameraReport.h"
#include "src/stream/StreamResults.h"

namespace capmill {

int64_t NowTicks() {
  using namespace std::chrono;
  return duration_cast<duration<int64_t, std::ratio<1, 10000000>>>(steady_clock::now().time_since_epoch())
      .count();
}

EngineState& Engine() {
  static EngineState state;
  return state;
}

void ResetRecordingTiming() {
  EngineState& engine = Engine();
  int delayMs;
  {
    std::lock_guard<std::mutex> hold(engine.lock);
    engine.activeClock = nullptr;
    delayMs = engine.audioDelayConfiguredMs.load();
    engine.audioDelayCurrentMs = delayMs;
    engine.paused = false;
    engine.resumedAtUs = 0;
  }
  ResetSoundGaps();
  ResetCameraReport();
  const std::string line = log::Format(
      256, "Timing reset for new recording: Global timer cleared, audio delay reset to %dms, paused state cleared\n",
      delayMs);
  log::Write(log::Sink::StdErr, line);
  log::Debug(line);
}

void PauseRecording() {
  EngineState& engine = Engine();
  std::lock_guard<std::mutex> hold(engine.lock);
  engine.paused = true;
  if (engine.activeClock && !engine.activeClock->isPaused) {
    engine.activeClock->pauseStart = NowTicks();
    engine.activeClock->isPaused = true;
  }
}

void ResumeRecording() {
  EngineState& engine = Engine();
  std::lock_guard<std::mutex> hold(engine.lock);
  if (engine.paused) engine.resumedAtUs = NowUs();
  engine.paused = false;
  if (engine.activeClock && engine.activeClock->isPaused) {
    engine.activeClock->isPaused = false;
    engine.activeClock->pausedTotalMs += (NowTicks() - engine.activeClock->pauseStart) / kTicksPerMs;
  }
}

bool RecordingPaused() {
  std::lock_guard<std::mutex> hold(Engine().lock);
  return Engine().paused;
}

bool RecordingClockActive() {
  std::lock_guard<std::mutex> hold(Engine().lock);
  return Engine().activeClock != nullptr;
}

std::optional<int64_t> RecordingTimeMs() {
  std::lock_guard<std::mutex> hold(Engine().lock);
  const RecordingClock* clock = Engine().activeClock;
  if (!clock) return std::nullopt;
  return (NowTicks() - clock->start) / kTicksPerMs - clock->pausedTotalMs;
}

void StopRecordingFor(const std::string& cause, const std::string& path) {
  const int64_t ms = RecordingTimeMs().value_or(0);
  const std::string line =
      log::Format(4096, "%s: recording stopped after %02lld:%02lld; the file keeps what was written: %s",
                  cause.c_str(), static_cast<long long>(ms / 60000), static_cast<long long>(ms / 1000 % 60),
                  path.c_str());
  if (!NoteStopReason(line)) return;
  RequestStop();
}

namespace {

// The stop of what runs now. Its own lock: taken once per request and per
// input, never per packet (a stage keeps its token).
struct StopSlot {
  std::mutex lock;
  std::shared_ptr<StopToken> token = std::make_shared<StopToken>();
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

std::shared_ptr<StopToken> BeginRecordingStop(std::function<void()> started) {
  std::lock_guard<std::mutex> hold(Stops().lock);
  Stops().token = std::make_shared<StopToken>();
  Stops().exportRecording = true;
  Stops().started = std::move(started);
  return Stops().token;
}

void EndRecordingStop() {
  std::lock_guard<std::mutex> hold(Stops().lock);
  Stops().token = std::make_shared<StopToken>();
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

void RequestStop() {
  CurrentStop()->Request(RecordingTimeMs().value_or(-1));
  std::lock_guard<std::mutex> hold(Engine().lock);
  if (Engine().screenSource) Engine().screenSource->Interrupt();
}

bool NoteStopReason(const std::string& line, bool tell) {
  {
    std::lock_guard<std::mutex> hold(Engine().lock);
    if (!Engine().stopReason.empty()) return false;
    Engine().stopReason = line;
  }
  if (!tell) return true;
  log::ErrLine(line);
  log::Debug(line + "\n");
  return true;
}

std::string LastStopReason() {
  std::lock_guard<std::mutex> hold(Engine().lock);
  return Engine().stopReason;
}

void BeginRecordingOutcome() {
  ClearStopReason();
  ResetSoundGaps();
  ResetCameraReport();
  ResetStreamResults(nullptr, 0);
}

void ClearStopReason() {
  std::lock_guard<std::mutex> hold(Engine().lock);
  Engine().stopReason.clear();
}

}  // namespace capmill
