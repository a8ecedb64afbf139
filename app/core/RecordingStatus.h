// What the window and the tray say about the running recording.
#pragma once

#include <cstdint>
#include <string>

namespace orvex {

enum class RecordingPhase { Idle, Recording, Paused };

// Status pane 0: "Recording : 1 Min 5 Sec" while recording (the recorded
// time, pauses left out), "Paused" while paused.
std::string RecordingPaneText(RecordingPhase phase, int64_t recordedMs);

// The tray icon's tooltip: how to open the window when idle; the state and
// the recorded time otherwise ("Orvex: recording, 01:05 recorded").
std::string TrayTooltip(RecordingPhase phase, int64_t recordedMs);

// Status pane 1 after a stop: "Saved: PATH".
std::string SavedPaneText(const std::string& path);

}  // namespace orvex
