// How a stage ends its recording for a cause the user did not choose (a full
// disk, a lost screen, a closed window): on the recording's own stop and
// clock, which every stage is handed, so no stage reaches up for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "src/base/RecordingClock.h"
#include "src/base/StopToken.h"

namespace capmill {

// Milliseconds on the clock now, pauses taken out; nullopt while it does not run.
std::optional<int64_t> ClockTimeMs(const RecordingClock& clock);

// Keeps line as the recording's reason unless it has one, and says it on
// standard error and the debug channel (unless told already: tell false);
// false when it had one.
bool NoteReason(StopToken& stop, const std::string& line, bool tell = true);

// The recording stops as at a stop request and its threads finish what they
// have. cause: "Disk full", "Low disk space", a system error text...; path:
// the file that keeps what was written. The first cause of a recording is the
// one reported, once: "<cause>: recording stopped after MM:SS; the file keeps
// what was written: <path>".
void EndRecordingFor(StopToken& stop, const RecordingClock& clock, const std::string& cause, const std::string& path);

}  // namespace capmill
