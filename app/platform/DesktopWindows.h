// The desktop's windows, for picking one to record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

struct DesktopWindow {
  uint32_t id = 0;  // the program's own window, inside any frame the window manager adds
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;  // on the desktop, in physical pixels
};

// The X11 desktop's top-level windows that show, topmost first; none
// elsewhere.
std::vector<DesktopWindow> ListDesktopWindows();

}  // namespace orvex
