// Why a recording's camera gave no pictures for a while (not found, a pipe
// nothing writes to, unplugged): its card was drawn in its place.
#pragma once

#include <mutex>
#include <string>

namespace capmill {

class CameraReport {
 public:
  // The camera failed for this reason while the recording ran; the first stays.
  void NoteFailure(const std::string& reason);
  // The first reason the camera failed, "" when it never did.
  std::string Failure() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::string firstFailure_;
};

}  // namespace capmill
