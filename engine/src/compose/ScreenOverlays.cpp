#include "src/compose/ScreenOverlays.h"

#include "platform/Log.h"
#include "src/session/EngineState.h"

namespace capmill {

bool ScreenOverlays::Refresh(int width, int height) {
  if (Engine().brandGeneration.load() == generation_) return false;
  std::shared_ptr<const OverlayImage> image;
  int placement = 0;
  {
    std::lock_guard<std::mutex> hold(Engine().lock);
    generation_ = Engine().brandGeneration.load();
    image = Engine().brandImage;
    placement = Engine().brandPlacement;
  }
  brand_ = image ? PictureOverlay::Place(*image, placement, width, height) : nullptr;
  if (brand_)
    log::Debug(
        log::Format(160, "Brand image %dx%d drawn at %d,%d\n", image->width, image->height, brand_->x(), brand_->y()));
  return true;
}

void ScreenOverlays::DrawOn(AVFrame* picture) const {
  if (brand_) brand_->DrawOn(picture);
}

}  // namespace capmill
