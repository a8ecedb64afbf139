// The parts of an X11 desktop a recording can be limited to: its monitors,
// as RandR names them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace capmill::platform {

struct Monitor {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
};

// The monitors of the X display (DISPLAY when ""), in the server's order;
// none when it cannot be reached or has no RandR.
std::vector<Monitor> X11Monitors(const std::string& display = "");
// The window's size on the X display (DISPLAY); none once it is gone.
struct WindowSize {
  int width = 0, height = 0;
  bool operator==(const WindowSize&) const = default;
};
// connection: an xcb connection to ask on; null opens one for the question.
std::optional<WindowSize> X11WindowSize(uint32_t window, xcb_connection_t* connection = nullptr);
inline bool X11WindowExists(uint32_t window) { return X11WindowSize(window).has_value(); }

}  // namespace capmill::platform
