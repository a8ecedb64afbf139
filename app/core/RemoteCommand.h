// Commands a second start of the program passes to the running one
// ("OrvexLite StopRecording"), so a person can bind any key to them in their
// desktop's own shortcut settings, where no global key can be grabbed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvex {

enum class RemoteCommand { Start, Stop, Pause, Resume, Toggle };

// The command among the arguments: "StartRecording" (or
// "StartRecordingMinimize"), "StopRecording", "PauseRecording",
// "ResumeRecording" or "ToggleRecording", matched whole.
std::optional<RemoteCommand> RemoteCommandIn(const std::vector<std::string>& arguments);
std::optional<RemoteCommand> RemoteCommandNamed(const std::string& name);
const char* RemoteCommandName(RemoteCommand command);
// Whether the command means anything with no recording running (a start).
bool StartsARecording(RemoteCommand command);

}  // namespace orvex
