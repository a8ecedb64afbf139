// Images the engine draws into every picture it encodes (the brand card), so
// that they are in the recording whatever covers them on the desktop, and on
// desktops where no window can be kept at a corner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace capmill {

// A decoded image, straight (not premultiplied) R,G,B,A bytes.
struct OverlayImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// Reads the first picture of an image file (PNG with its alpha, JPEG, ...).
// Null, with the reason in `error`, when it cannot.
std::shared_ptr<const OverlayImage> LoadOverlayImage(const std::string& path, std::string& error);

// The nine places of the camera's and the brand's placement lists ("Top
// Left" ... "Center"), compared without regard to case; -1 for any other.
int OverlayPlacementValue(const std::string& name);

// An image ready to be blended into planar YUV 4:2:0 pictures of one size:
// converted once, placed 10 pixels from the edges at its placement, and cut
// to the picture where it is larger.
class PictureOverlay {
 public:
  // Null when the image cannot be converted or nothing of it is inside.
  static std::unique_ptr<PictureOverlay> Place(const OverlayImage& image, int placement, int pictureWidth,
                                               int pictureHeight);
  // The same from a picture in YUVA 4:2:0 (its alpha in the fourth plane).
  static std::unique_ptr<PictureOverlay> FromYuva(const AVFrame* yuva, int placement, int pictureWidth,
                                                  int pictureHeight);
  // Blends the image into the picture (YUV 4:2:0 of the size placed for).
  void DrawOn(AVFrame* picture) const;

  int x() const { return x_; }
  int y() const { return y_; }

 private:
  PictureOverlay() = default;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  // Y and its alpha at full size, U, V and their alpha at half.
  std::vector<uint8_t> luma_, alpha_, u_, v_, chromaAlpha_;
};

}  // namespace capmill
