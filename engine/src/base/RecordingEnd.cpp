/*
 * Ends a recording for a cause the engine finds: the clock's pause-free time goes into a message,
 * the message becomes the stop token's reason, and only the call whose reason is kept requests the
 * stop.
 */
#include "src/base/RecordingEnd.h"

#include "platform/Log.h"

namespace capmill {

std::optional<int64_t> ClockTimeMs(const RecordingClock& clock) {
  const RecordingClock::Reading reading = clock.Read();
  if (!reading.running) return std::nullopt;
  return (NowTicks() - reading.start) / kTicksPerMs - reading.pausedTotalMs;
}

bool NoteReason(StopToken& stop, const std::string& line, bool tell) {
  if (!stop.NoteReason(line)) return false;
  if (!tell) return true;
  log::ErrLine(line);
  log::Debug(line + "\n");
  return true;
}

void EndRecordingFor(StopToken& stop, const RecordingClock& clock, const std::string& cause, const std::string& path) {
  const std::optional<int64_t> now = ClockTimeMs(clock);
  // With no running clock the message prints 00:00 but the request carries -1; 125000 ms prints
  // 02:05, and minutes run past 59.
  const int64_t ms = now.value_or(0);
  const std::string line =
      log::Format(4096, "%s: recording stopped after %02lld:%02lld; the file keeps what was written: %s",
                  cause.c_str(), static_cast<long long>(ms / 60000), static_cast<long long>(ms / 1000 % 60),
                  path.c_str());
  if (!NoteReason(stop, line)) return;
  stop.Request(now.value_or(-1));
}

}  // namespace capmill
