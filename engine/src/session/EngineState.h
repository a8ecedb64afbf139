// The recording that runs now: the one an export began, else the one of
// engine work run without an export (a stage driven on its own), and the
// export's that ended last, whose outcome is read after its end. Each stage
// holds the parts of its own recording; these are for those that begin,
// stop or read one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/base/RecordingClock.h"
#include "src/base/StopToken.h"
#include "src/session/Recording.h"

struct AVFormatContext;

namespace capmill {

class ResourceMonitor;
class OutputFile;
class ScreenSource;



// Begins every recording: resets the current clock (not running, no pause
// asked) and re-arms the configured audio delay.
void ResetRecordingTiming();

// The clock of the recording an export runs now (made fresh for each), else
// of engine work run without an export; an input keeps the one of the parts
// it is made with.
std::shared_ptr<RecordingClock> CurrentClock();

// Pause and resume of the current clock.
void PauseRecording();
void ResumeRecording();

// Whether the current recording is paused; whether its clock runs.
bool RecordingPaused();
bool RecordingClockActive();

// Milliseconds since the current clock started, completed pauses left out;
// nullopt while it does not run.
std::optional<int64_t> RecordingTimeMs();

// Asks the current recording to stop (its stages' hooks wake their waits).
void RequestStop();

// The recording an export runs now; between recordings, the one of engine
// work run without an export (a stage driven on its own).
std::shared_ptr<Recording> CurrentRecording();
// The recording whose outcome the exports tell: the one running, else the
// export's that ended last, else the current one.
std::shared_ptr<Recording> OutcomeRecording();
// The current recording's stop and clock.
std::shared_ptr<StopToken> CurrentStop();
// An export begins a recording: current until EndRecording, so a stop asked
// while its inputs open is kept, and the outcome of the one before is let go
// (also when this one fails before it records). started is told once, when
// the recording's clock runs. audioDelayMs: the configured delay it starts with.
std::shared_ptr<Recording> BeginRecording(int audioDelayMs, std::function<void()> started);
void EndRecording();
// Engine work without an export begins (each of its inputs says so): unless
// an export's recording is current, a stop asked before is let go, so that
// it does not end this work, and the inputs made together share one.
void RenewLooseStop();
// The parts new inputs are made with: the current recording's, after
// RenewLooseStop.
RecordingParts PartsForNewInputs();
// The recording's clock runs: tells whoever began it.
void TellRecordingStarted();
// The report of the last recording's cause, or "".
std::string LastStopReason();
// A new recording begins: no cause yet.
void ClearStopReason();

}  // namespace capmill
