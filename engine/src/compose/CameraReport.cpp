#include "src/compose/CameraReport.h"

#include <mutex>

namespace capmill {
namespace {

std::mutex reportLock;
std::string firstFailure;

}  // namespace

void ResetCameraReport() {
  std::lock_guard<std::mutex> hold(reportLock);
  firstFailure.clear();
}

void NoteCameraFailure(const std::string& reason) {
  std::lock_guard<std::mutex> hold(reportLock);
  if (firstFailure.empty()) firstFailure = reason;
}

std::string CameraFailure() {
  std::lock_guard<std::mutex> hold(reportLock);
  return firstFailure;
}

}  // namespace capmill
