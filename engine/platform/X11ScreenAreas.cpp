/*
 * Asks the X server, over xcb, for the RandR monitors of a display and for the size of one window.
 * Each function opens a connection of its own unless X11WindowSize is handed one, and disconnects
 * only what it opened; every reply is released with free.
 */
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "platform/ScreenAreas.h"

namespace capmill::platform {

std::vector<Monitor> X11Monitors(const std::string& display) {
  std::vector<Monitor> monitors;
  const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
  int screenNumber = 0;
  // xcb_connect returns a connection object even when it fails, so that object is disconnected on
  // the error path too.
  xcb_connection_t* connection = xcb_connect(name, &screenNumber);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return monitors;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Walks the roots to the screen the display name chose; with fewer screens than that, rem
  // reaches 0 and the list stays empty.
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (screens.rem) {
    // The 1 asks RandR for active monitors only.
    const auto reply = std::unique_ptr<xcb_randr_get_monitors_reply_t, decltype(&std::free)>(
        xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, screens.data->root, 1), nullptr),
        &std::free);
    for (auto it = reply ? xcb_randr_get_monitors_monitors_iterator(reply.get()) : xcb_randr_monitor_info_iterator_t{};
         reply && it.rem; xcb_randr_monitor_info_next(&it)) {
      // A failed atom-name reply leaves the name empty but still keeps the monitor.
      Monitor monitor{"", it.data->x, it.data->y, it.data->width, it.data->height, it.data->primary != 0};
      const auto atom = std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&std::free)>(
          xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, it.data->name), nullptr), &std::free);
      if (atom) monitor.name.assign(xcb_get_atom_name_name(atom.get()), xcb_get_atom_name_name_length(atom.get()));
      monitors.push_back(std::move(monitor));
    }
  }
  xcb_disconnect(connection);
  return monitors;
}

std::optional<WindowSize> X11WindowSize(uint32_t window, xcb_connection_t* asked) {
  xcb_connection_t* connection = asked ? asked : xcb_connect(nullptr, nullptr);
  std::optional<WindowSize> size;
  if (!xcb_connection_has_error(connection)) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), &error);
    // A window that is gone comes back as an error with no geometry, so no size; both replies are
    // freed either way.
    if (geometry && !error) size = WindowSize{geometry->width, geometry->height};
    std::free(geometry);
    std::free(error);
  }
  if (!asked) xcb_disconnect(connection);
  return size;
}

}  // namespace capmill::platform
