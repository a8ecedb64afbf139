// A picture of the X11 desktop as it shows now, for picking a part of it on
// a layer that covers it. (Under Wayland no program may read the screen:
// the picture comes from the screen the portal shares, through the engine.)
#pragma once

#include <QImage>

namespace orvex {

// The whole desktop's bounding box in physical pixels, each screen at its
// place; black where no screen is.
QImage GrabDesktopPicture();

}  // namespace orvex
