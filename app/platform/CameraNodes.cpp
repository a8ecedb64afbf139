#include "platform/CameraNodes.h"

// The engine's own scan of the capture nodes, built into the application too.
#include "platform/DeviceLists.h"

namespace orvex {

std::optional<std::string> FindCameraNode(const std::string& name) { return capmill::platform::FindCameraNode(name); }

}  // namespace orvex
