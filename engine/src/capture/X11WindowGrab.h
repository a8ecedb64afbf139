// A recorded X11 window as the screen shows it. The grabber's own window
// mode fails every grab while the window is hidden, partly off the screen
// or larger than it, and a recording lost its picture for good after a few
// seconds of that. Grabbed here from the screen instead: the part of the
// window on the screen at its place, black where it is off the screen, the
// last picture again while it is hidden or minimised, and a window of
// another size than the recording's scaled to it.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <xcb/xcb.h>

#include <cstdint>
#include <string>

namespace capmill {

class X11WindowGrab {
 public:
  // Pictures of width x height (the window's size when the recording began),
  // frameRate a second, in 32-bit BGR0 as the screen's pixels are.
  X11WindowGrab(uint32_t window, const std::string& frameRate, int width, int height);
  ~X11WindowGrab();
  X11WindowGrab(const X11WindowGrab&) = delete;
  X11WindowGrab& operator=(const X11WindowGrab&) = delete;

  // False when the display cannot be reached or its pixels are not 32-bit:
  // the grabber's own window mode serves then.
  bool ok() const { return connection_ != nullptr; }
  // Waits for the next picture's time and grabs it, with its grab time in
  // microseconds of the wall clock; AVERROR(EIO) once the window is gone
  // (the source then says so).
  int Read(AVFrame*& picture, int64_t& grabbedWallUs);

 private:
  struct Placement {
    bool gone = false, shown = false;
    int x = 0, y = 0, width = 0, height = 0;
  };
  Placement Place();
  // Copies what of the window lies on the screen into canvas_, black elsewhere.
  bool GrabShown(const Placement& place);
  // canvas_ scaled, or as it is at the recording's size, into picture_.
  void Deliver();
  void Wait();

  uint32_t window_;
  int width_, height_;
  int64_t frameUs_ = 0, nextUs_ = 0;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  int screenWidth_ = 0, screenHeight_ = 0;
  AVFrame* canvas_ = nullptr;   // the window at its size now
  AVFrame* picture_ = nullptr;  // what Read hands out
  SwsContext* scaler_ = nullptr;
};

}  // namespace capmill
