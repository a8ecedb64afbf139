/*
 * Keeps the overlays for screen pictures current and draws them. Refresh rereads the settings only
 * when their generation moves, places the brand image anew, and keeps, retunes or reopens the
 * camera feed. It then takes the camera's newest picture whenever its number changes. DrawOn
 * paints what Refresh left, placed for the width and height of the last Refresh call.
 */
#include "src/compose/ScreenOverlays.h"

#include "platform/Log.h"

namespace capmill {

bool ScreenOverlays::Refresh(int width, int height) {
  bool changed = false;
  // With null settings this whole step is skipped, so brand and camera stay empty and nothing is
  // drawn.
  if (settings_ && settings_->generation() != generation_) {
    const OverlaySettings::Values set = settings_->Read(generation_);
    const std::shared_ptr<const OverlayImage>& image = set.brandImage;
    const int placement = set.brandPlacement;
    const std::string& cameraName = set.cameraName;
    const CameraLook& look = set.cameraLook;
    // The brand is placed again from the image on every settings change; no image, or none of it
    // inside the picture, leaves it null.
    brand_ = image ? PictureOverlay::Place(*image, placement, width, height) : nullptr;
    if (brand_)
      log::Debug(log::Format(160, "Brand image %dx%d drawn at %d,%d\n", image->width, image->height, brand_->x(),
                             brand_->y()));
    // The same camera name keeps the open feed and only changes its look. Any other name drops the
    // feed and its picture and resets cameraNumber_ to 0, so the new feed's first picture counts
    // as a change. An empty name opens nothing.
    if (camera_ && camera_->name() == cameraName) {
      camera_->SetLook(look);
    } else {
      camera_.reset();
      cameraPicture_.reset();
      cameraNumber_ = 0;
      if (!cameraName.empty()) camera_ = std::make_unique<CameraFeed>(cameraName, look, width, height, report_);
    }
    changed = true;
  }
  if (camera_) {
    uint64_t number = 0;
    std::shared_ptr<const PictureOverlay> picture = camera_->Newest(number);
    // A number equal to the last one taken means no new camera picture, and the held one stays.
    if (number != cameraNumber_) {
      cameraNumber_ = number;
      cameraPicture_ = std::move(picture);
      changed = true;
    }
  }
  return changed;
}

void ScreenOverlays::DrawOn(AVFrame* picture) const {
  // The camera goes first so that the brand lies on top wherever the two overlap.
  if (cameraPicture_) cameraPicture_->DrawOn(picture);
  if (brand_) brand_->DrawOn(picture);
}

}  // namespace capmill
