// How the camera is drawn into the picture.
#pragma once

#include <memory>

namespace capmill {

struct OverlayImage;

// The shape (0 circle, 1 square), the side of that shape in pixels and one
// of the nine placements; and the card drawn in the camera's place while it
// gives no pictures (the caller's image, scaled to the side; null: a plain
// dark card).
struct CameraLook {
  int shape = 0;
  int size = 200;
  int placement = 3;  // Bottom Right
  std::shared_ptr<const OverlayImage> card;
  bool operator==(const CameraLook& other) const {
    return shape == other.shape && size == other.size && placement == other.placement && card == other.card;
  }
};

}  // namespace capmill
