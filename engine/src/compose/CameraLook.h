// How the camera is drawn into the picture.
#pragma once

namespace capmill {

// The shape (0 circle, 1 square), the side of that shape in pixels and one
// of the nine placements.
struct CameraLook {
  int shape = 0;
  int size = 200;
  int placement = 3;  // Bottom Right
  bool operator==(const CameraLook& other) const {
    return shape == other.shape && size == other.size && placement == other.placement;
  }
};

}  // namespace capmill
