/*
 * Keeps the first failure reason under a lock, shared by the camera thread and its readers, until
 * Clear empties it.
 */
#include "src/compose/CameraReport.h"

namespace capmill {

void CameraReport::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  firstFailure_.clear();
}

void CameraReport::NoteFailure(const std::string& reason) {
  std::lock_guard<std::mutex> hold(lock_);
  if (firstFailure_.empty()) firstFailure_ = reason;
}

std::string CameraReport::Failure() const {
  std::lock_guard<std::mutex> hold(lock_);
  return firstFailure_;
}

}  // namespace capmill
