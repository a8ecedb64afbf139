/*
 * Builds the status pane and tray tooltip texts from a recording's phase and its recorded
 * milliseconds, and the pane text for a saved file.
 */
#include "core/RecordingStatus.h"

#include <cstdio>

namespace orvex {
namespace {

constexpr char kIdleTooltip[] = "Double click to Launch OrvexLite Main Window";

// Whole seconds, truncated; hours appear only from an hour on, e.g. 3725000 ms gives "1:02:05" and
// 65000 gives "01:05".
std::string Clock(int64_t ms) {
  char text[32];
  const long long seconds = ms / 1000;
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%02lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

}  // namespace

std::string RecordingPaneText(RecordingPhase phase, int64_t recordedMs) {
  // Paused shows no time; otherwise minutes are not capped at 60, e.g. 3725000 ms gives "Recording
  // : 62 Min 5 Sec".
  if (phase == RecordingPhase::Paused) return "Paused";
  char text[64];
  std::snprintf(text, sizeof text, "Recording : %d Min %d Sec", static_cast<int>(recordedMs / 60000),
                static_cast<int>(recordedMs / 1000 % 60));
  return text;
}

std::string TrayTooltip(RecordingPhase phase, int64_t recordedMs) {
  switch (phase) {
    case RecordingPhase::Idle: return kIdleTooltip;
    case RecordingPhase::Recording: return "Orvex: recording, " + Clock(recordedMs) + " recorded";
    case RecordingPhase::Paused: return "Orvex: paused, " + Clock(recordedMs) + " recorded";
  }
  // Reached only for a phase value outside the three cases.
  return kIdleTooltip;
}

std::string SavedPaneText(const std::string& path) { return "Saved: " + path; }

}  // namespace orvex
