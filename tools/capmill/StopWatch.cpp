#include "StopWatch.h"

#include <chrono>
#include <optional>

#include "capmill/capmill.h"

// SIGINT and SIGTERM: a recording's stop.
const sigset_t& StopSignals() {
  static const sigset_t signals = [] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
  }();
  return signals;
}

const sigset_t& ReplaySignals() {
  static const sigset_t signals = [] {
    sigset_t set = StopSignals();
    sigaddset(&set, SIGUSR1);
    return set;
  }();
  return signals;
}

// Set by the engine's state callback when the recording's clock runs.
void NoteStarted(int state, void* started) {
  if (state == QEL_RECORDING_STARTED) static_cast<std::atomic<bool>*>(started)->store(true);
}

// Stops the recording after the time limit, counted from the moment the
// capture clock runs, or at SIGINT/SIGTERM, whichever comes first. The signals
// are blocked in every thread and taken here. A signal that comes before the
// engine has taken the call stops the recording again once it starts.
void WatchForStop(std::FILE* messages, double seconds, const std::atomic<bool>& started,
                  const std::atomic<bool>& finished, const std::function<void()>& save, bool saveAtStop) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  bool stopping = false;
  while (!finished) {
    if (!deadline && started) {
      deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
      if (stopping) {
        qelStopRecording();
      } else {
        std::fprintf(messages, "capmill: recording\n");
        std::fflush(messages);
      }
    }
    timespec slice{0, 20 * 1000 * 1000};
    const int signal = sigtimedwait(save ? &ReplaySignals() : &StopSignals(), nullptr, &slice);
    if (signal == SIGUSR1 && !stopping) save();
    if ((signal == SIGINT || signal == SIGTERM) && !stopping) {
      std::fprintf(messages, "capmill: stopping, finishing the file...\n");
      std::fflush(messages);
    }
    if (signal == SIGINT || signal == SIGTERM || (!stopping && seconds > 0 && deadline && Clock::now() >= *deadline)) {
      if (!stopping && saveAtStop && save && started) save();
      stopping = true;
      qelStopRecording();
    }
  }
}
