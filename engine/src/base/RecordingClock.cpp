/*
 * Holds one recording's timeline behind its own mutex. Start stamps the start tick and clears the
 * earlier pause totals but keeps any asked pause. Pause and Resume move time into the paused
 * total. Read returns a copy of the whole state taken in one lock hold.
 */
#include "src/base/RecordingClock.h"

#include <chrono>

namespace capmill {

int64_t NowTicks() {
  using namespace std::chrono;
  // A 1/10,000,000 ratio gives 100-ns ticks, so 1 ms is 10,000 ticks.
  return duration_cast<duration<int64_t, std::ratio<1, 10000000>>>(steady_clock::now().time_since_epoch())
      .count();
}

void RecordingClock::Start(int64_t ticks) {
  std::lock_guard<std::mutex> hold(lock_);
  state_.running = true;
  state_.start = ticks;
  state_.pausedTotalMs = 0;
  state_.pauseStart.reset();
}

void RecordingClock::End() {
  std::lock_guard<std::mutex> hold(lock_);
  state_.running = false;
}

void RecordingClock::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  state_ = Reading{};
}

void RecordingClock::Pause() {
  const int64_t now = NowTicks();
  std::lock_guard<std::mutex> hold(lock_);
  state_.paused = true;
  if (state_.running && !state_.pauseStart) state_.pauseStart = now;
}

void RecordingClock::Resume() {
  const int64_t now = NowTicks();
  std::lock_guard<std::mutex> hold(lock_);
  // Only a real pause records a resume time, stored in microseconds as ticks / 10.
  if (state_.paused) state_.resumedAtUs = now / 10;
  state_.paused = false;
  if (state_.running && state_.pauseStart) {
    // 2.5 s paused is 25,000,000 ticks, which adds 2500 ms; the division drops partial
    // milliseconds.
    state_.pausedTotalMs += (now - *state_.pauseStart) / kTicksPerMs;
    state_.pauseStart.reset();
  }
}

RecordingClock::Reading RecordingClock::Read() const {
  std::lock_guard<std::mutex> hold(lock_);
  return state_;
}

}  // namespace capmill
