// What the screen thread draws into its pictures: the engine's overlays as
// they are now, placed for the encoder's size.
#pragma once

#include <cstdint>
#include <memory>

#include "src/compose/CameraFeed.h"
#include "src/compose/PictureOverlay.h"

namespace capmill {

class ScreenOverlays {
 public:
  // Takes the overlays set since the last call, placed for pictures of the
  // size, and the camera's newest picture; true when anything changed (a
  // picture drawn before no longer shows them).
  bool Refresh(int width, int height);
  // Draws them into a picture of that size: the camera, then the brand.
  void DrawOn(AVFrame* picture) const;

 private:
  uint64_t generation_ = 0;
  std::unique_ptr<PictureOverlay> brand_;
  // Open while a camera is set; reopened only when its name changes.
  std::unique_ptr<CameraFeed> camera_;
  std::shared_ptr<const PictureOverlay> cameraPicture_;
  uint64_t cameraNumber_ = 0;
};

}  // namespace capmill
