// Why the last recording's camera gave no pictures for a while (not found,
// a pipe nothing writes to, unplugged): its card was drawn in its place.
#pragma once

#include <string>

namespace capmill {

void ResetCameraReport();
// The camera failed for this reason while a recording ran; the first stays.
void NoteCameraFailure(const std::string& reason);
// The first reason the camera failed in the last recording, "" when it never did.
std::string CameraFailure();

}  // namespace capmill
