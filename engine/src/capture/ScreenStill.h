// One picture of the screen as the next recording would share it, whole,
// for a person to choose a part of it on: under Wayland what the desktop
// portal shares (restoring the share token set, and keeping the new one),
// on X11 the area set.
#pragma once

#include <string>

#include "src/capture/MediaInput.h"

namespace capmill {

// Writes it to `path` as a binary PPM; its screen input is made with the
// parts given (a stop asked on them ends the wait for the share). Throws
// CaptureError, with the reason a recording would give (a refused share,
// no picture).
void SaveScreenStill(const std::string& path, const std::string& captureArea, const RecordingParts& parts);

}  // namespace capmill
