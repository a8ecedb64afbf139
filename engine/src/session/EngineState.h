// The process-wide engine state shared by the exports, the recording
// operations and the capture threads.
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
#include "src/compose/OverlaySettings.h"
#include "src/session/Recording.h"

struct AVFormatContext;

namespace capmill {

class ResourceMonitor;
class OutputFile;
class ScreenSource;

// The audio delay a recording starts with. It is what makes up for the
// capture device's own buffering: the audio track is placed by the capture
// times the device reports, shifted by this much, so that at the default the
// sound and the picture of one moment meet, and a larger delay moves the
// picture later against the sound.
constexpr int kDefaultAudioDelayMs = 500;

// What the desktop's sound (the default output's monitor) does in a
// recording with a microphone: left out, mixed into the microphone's track,
// or kept on a track of its own beside it.
enum class DesktopAudio { Off = 0, Mixed = 1, Track = 2 };

struct EngineState {
    // Set by the exports, read at the start of a recording; under lock.
  std::string frameRateText = "10";
  std::string crfText = "30";
  int outputWidth = 640;
  int outputHeight = 480;

  std::atomic<int> audioDelayConfiguredMs{kDefaultAudioDelayMs};
  std::atomic<int> audioDelayCurrentMs{kDefaultAudioDelayMs};
  // Changed at any time; read for every block of music mixed or played.
  std::atomic<double> musicVolume{0.3};

  // Everything below is guarded by lock (EngineLock).
  std::mutex lock;
  DesktopAudio desktopAudio = DesktopAudio::Off;
  // The container the inputs of the current recording share: a non-owning
  // alias of sharedFile, which the inputs own.
  AVFormatContext* sharedOutput = nullptr;
  std::weak_ptr<OutputFile> sharedFile;
  // The part of the desktop recorded ("" all of it; see ParseCaptureArea).
  std::string captureArea;
  // What the engine draws into the picture; set at any time, with a lock of
  // its own. Each recording keeps it.
  const std::shared_ptr<OverlaySettings> overlays = std::make_shared<OverlaySettings>();
};

// The one engine state of the process.
EngineState& Engine();

// Begins every recording: resets the current clock (not running, no pause
// asked) and re-arms the configured audio delay.
void ResetRecordingTiming();

// The clock of the recording an export runs now (made fresh for each), else
// of engine work run without an export; an input keeps the one current when
// it is made.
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
// the recording's clock runs.
std::shared_ptr<Recording> BeginRecording(std::function<void()> started);
void EndRecording();
// Engine work without an export begins (each of its inputs says so): unless
// an export's recording is current, a stop asked before is let go, so that
// it does not end this work, and the inputs made together share one.
void RenewLooseStop();
// The recording's clock runs: tells whoever began it.
void TellRecordingStarted();
// Keeps line as the last recording's report unless it has one, and says it
// on standard error and the debug channel (unless told already: tell false);
// false when it had one. The reason is the current recording's stop's.
bool NoteStopReason(const std::string& line, bool tell = true);
// The report of the last recording's cause, or "".
std::string LastStopReason();
// A new recording begins: no cause yet.
void ClearStopReason();

}  // namespace capmill
