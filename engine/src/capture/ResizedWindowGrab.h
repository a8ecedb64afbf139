// A recorded X11 window that changed size: the grabber takes a window's
// size once, when it opens, and fails every grab once the window is smaller
// (a larger one is cut). This grabs the window again at its new size and
// scales each picture to the size the recording started with.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <string>

namespace capmill {

class ResizedWindowGrab {
 public:
  // The window's pictures at width x height in `format`, from the display
  // at `url`, frameRate a second.
  ResizedWindowGrab(uint32_t window, const std::string& url, const std::string& frameRate, AVPixelFormat format,
                    int width, int height);
  ~ResizedWindowGrab();
  ResizedWindowGrab(const ResizedWindowGrab&) = delete;
  ResizedWindowGrab& operator=(const ResizedWindowGrab&) = delete;

  // Grabs at the window's size now; false when it cannot be opened (the
  // window went, or has no size). The window at its first size again needs
  // no scaling: the caller's own grabber serves.
  bool Open(int windowWidth, int windowHeight);
  bool IsOpen() const { return grabber_ != nullptr; }
  void Close();
  // The next picture, scaled, and its grab time in microseconds of the wall
  // clock (0 when unknown); a negative code as the grabber gave it.
  int Read(AVFrame*& picture, int64_t& grabbedWallUs);

 private:
  uint32_t window_;
  std::string url_, frameRate_;
  AVPixelFormat format_;
  int width_, height_;
  AVFormatContext* grabber_ = nullptr;
  SwsContext* scaler_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* scaled_ = nullptr;
  int grabWidth_ = 0, grabHeight_ = 0;
};

}  // namespace capmill
