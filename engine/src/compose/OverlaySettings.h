// What the engine draws into the picture: the brand image at its placement
// and the camera as it looks. Set at any time by the exports; a recording's
// screen thread keeps the settings it was made with and takes their values
// when the generation moves (read without the lock for every picture).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "src/compose/CameraLook.h"
#include "src/compose/PictureOverlay.h"

namespace capmill {

class OverlaySettings {
 public:
  struct Values {
    std::shared_ptr<const OverlayImage> brandImage;  // null: none
    int brandPlacement = 0;
    std::string cameraName;  // "": none
    CameraLook cameraLook;
  };
  // Changes the values under the lock and moves the generation.
  void Change(const std::function<void(Values&)>& change);
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  // The values and the generation they belong to.
  Values Read(uint64_t& generation) const;

 private:
  mutable std::mutex lock_;
  Values values_;
  std::atomic<uint64_t> generation_{0};
};

}  // namespace capmill
