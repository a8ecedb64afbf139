#include "src/compose/ScreenOverlays.h"

#include "platform/Log.h"
#include "src/session/EngineState.h"

namespace capmill {

bool ScreenOverlays::Refresh(int width, int height) {
  bool changed = false;
  if (Engine().overlayGeneration.load() != generation_) {
    std::shared_ptr<const OverlayImage> image;
    int placement = 0;
    std::string cameraName;
    CameraLook look;
    {
      std::lock_guard<std::mutex> hold(Engine().lock);
      generation_ = Engine().overlayGeneration.load();
      image = Engine().brandImage;
      placement = Engine().brandPlacement;
      cameraName = Engine().cameraName;
      look = Engine().cameraLook;
    }
    brand_ = image ? PictureOverlay::Place(*image, placement, width, height) : nullptr;
    if (brand_)
      log::Debug(log::Format(160, "Brand image %dx%d drawn at %d,%d\n", image->width, image->height, brand_->x(),
                             brand_->y()));
    if (camera_ && camera_->name() == cameraName) {
      camera_->SetLook(look);
    } else {
      camera_.reset();
      cameraPicture_.reset();
      cameraNumber_ = 0;
      if (!cameraName.empty()) camera_ = std::make_unique<CameraFeed>(cameraName, look, width, height);
    }
    changed = true;
  }
  if (camera_) {
    uint64_t number = 0;
    std::shared_ptr<const PictureOverlay> picture = camera_->Newest(number);
    if (number != cameraNumber_) {
      cameraNumber_ = number;
      cameraPicture_ = std::move(picture);
      changed = true;
    }
  }
  return changed;
}

void ScreenOverlays::DrawOn(AVFrame* picture) const {
  if (cameraPicture_) cameraPicture_->DrawOn(picture);
  if (brand_) brand_->DrawOn(picture);
}

}  // namespace capmill
