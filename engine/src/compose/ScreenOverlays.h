// What the screen thread draws into its pictures: the recording's overlays as
// they are set now, placed for the encoder's size.
#pragma once

#include <cstdint>
#include <memory>

#include "src/compose/CameraFeed.h"
#include "src/compose/CameraReport.h"
#include "src/compose/OverlaySettings.h"
#include "src/compose/PictureOverlay.h"

namespace capmill {

class ScreenOverlays {
 public:
  // settings: null, nothing drawn. The camera's failures go to report.
  ScreenOverlays(std::shared_ptr<const OverlaySettings> settings, std::shared_ptr<CameraReport> report)
      : settings_(std::move(settings)), report_(std::move(report)) {}
  // Takes the overlays set since the last call, placed for pictures of the
  // size, and the camera's newest picture; true when anything changed (a
  // picture drawn before no longer shows them).
  bool Refresh(int width, int height);
  // Draws them into a picture of that size: the camera, then the brand.
  void DrawOn(AVFrame* picture) const;

 private:
  const std::shared_ptr<const OverlaySettings> settings_;
  const std::shared_ptr<CameraReport> report_;
  uint64_t generation_ = 0;
  std::unique_ptr<PictureOverlay> brand_;
  // Open while a camera is set; reopened only when its name changes.
  std::unique_ptr<CameraFeed> camera_;
  std::shared_ptr<const PictureOverlay> cameraPicture_;
  uint64_t cameraNumber_ = 0;
};

}  // namespace capmill
