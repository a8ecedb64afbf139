// What kind of graphical session the application runs in.
#pragma once

#include <cstdlib>
#include <cstring>

namespace orvex {

// A Wayland session: there no program may place a window at a corner of the
// screen or keep it above the others, and screen capture goes through the
// desktop portal.
inline bool InWaylandSession() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (display && *display) || (type && std::strcmp(type, "wayland") == 0);
}

}  // namespace orvex
