// Standalone music playback on the default output.
#pragma once

#include <functional>
#include <memory>

#include "src/base/RecordingClock.h"

namespace capmill {

// Plays the music file, looping, on a stream of its own until keepRunning
// returns false; waits for a recording to start (at most 10 s: its clock,
// as currentClock tells, runs) and pauses with that recording.
// volumePercent scales the samples (above 100 amplifies, clipped).
void PlayMusicToDefaultDevice(const char* path, int volumePercent, bool (*keepRunning)(void*), void* context,
                              const std::function<std::shared_ptr<RecordingClock>()>& currentClock);

}  // namespace capmill
