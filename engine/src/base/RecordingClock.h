// A recording's timeline: when it began and the pauses taken out.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace capmill {

// Current time in 100-ns ticks. A monotonic clock, so a change of the system
// time during a recording cannot make timestamps jump.
int64_t NowTicks();
constexpr int64_t kTicksPerMs = 10000;
// The same clock in microseconds: the one every screen source's capture
// times are given on.
inline int64_t NowUs() { return NowTicks() / 10; }

// One per recording, shared by its inputs. It has a lock of its own, held
// for a few loads and stores: every picture and sound block reads it, and no
// lock of the engine's is taken for that.
class RecordingClock {
 public:
  struct Reading {
    bool running = false;        // started, and the recording's threads run
    int64_t start = 0;           // ticks
    int64_t pausedTotalMs = 0;   // the pauses of the running clock so far
    bool paused = false;         // a pause is asked (also before the start)
    std::optional<int64_t> pauseStart;  // ticks, while the running clock is paused
    // NowUs() of the last resume from a pause, 0 before any: a picture
    // captured earlier belongs to the pause.
    int64_t resumedAtUs = 0;
    // Milliseconds on the timeline at `ticks`, pauses taken out.
    double Ms(int64_t ticks) const {
      return static_cast<double>(ticks - start) / kTicksPerMs - static_cast<double>(pausedTotalMs);
    }
  };

  // Runs from `ticks`; a pause asked before it stays asked.
  void Start(int64_t ticks);
  // The recording's threads have ended.
  void End();
  // Back to a clock that never ran, with no pause asked.
  void Reset();
  // A second pause keeps the first one's start; a resume without a pause
  // changes nothing.
  void Pause();
  void Resume();
  Reading Read() const;

 private:
  mutable std::mutex lock_;
  Reading state_;
};

}  // namespace capmill
