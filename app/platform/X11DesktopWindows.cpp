/*
 * Lists the X11 desktop's viewable top-level windows, topmost first, over an XCB connection opened
 * for each call. Each child of the root is checked for being viewable and InputOutput, then
 * followed down through any window-manager frame to the window carrying WM_STATE. Its size and
 * root-relative origin are read next, and its title comes from _NET_WM_NAME, with WM_NAME as the
 * fallback. A failed connection yields an empty list.
 */
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/DesktopWindows.h"

namespace orvex {
namespace {

// XCB replies are malloc'd and belong to the caller; this wrapper frees them on every return path.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> Take(T* reply) {
  return Reply<T>(reply, &std::free);
}

xcb_atom_t Atom(xcb_connection_t* x, const char* name) {
  // With only_if_exists 0 the atom is created when absent. A failed reply gives XCB_ATOM_NONE.
  const auto reply = Take(xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(name), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string TextProperty(xcb_connection_t* x, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  const auto reply =
      Take(xcb_get_property_reply(x, xcb_get_property(x, 0, window, property, type, 0, 1024), nullptr));
  // Any other type or format gives "", which lets the caller fall back to another property.
  if (!reply || reply->type != type || reply->format != 8) return "";
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     xcb_get_property_value_length(reply.get()));
}

// The window a program made: the frame's descendant that carries WM_STATE
// (window managers set it on the windows they manage), else the frame.
xcb_window_t ClientOf(xcb_connection_t* x, xcb_window_t window, xcb_atom_t wmState, int depth = 0) {
  // Length 0 fetches only the type, which is enough to tell whether WM_STATE exists; a missing
  // property reports type NONE.
  const auto state =
      Take(xcb_get_property_reply(x, xcb_get_property(x, 0, window, wmState, XCB_ATOM_ANY, 0, 0), nullptr));
  if (state && state->type != XCB_ATOM_NONE) return window;
  // The window and at most three levels of its descendants are searched.
  if (depth == 3) return XCB_WINDOW_NONE;
  const auto tree = Take(xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr));
  if (!tree) return XCB_WINDOW_NONE;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  // Children are walked from the topmost, and the first match wins.
  for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i)
    if (const xcb_window_t client = ClientOf(x, children[i], wmState, depth + 1)) return client;
  return XCB_WINDOW_NONE;
}

}  // namespace

std::vector<DesktopWindow> ListDesktopWindows() {
  std::vector<DesktopWindow> windows;
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x)) {
    xcb_disconnect(x);
    return windows;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  const xcb_atom_t wmState = Atom(x, "WM_STATE"), netName = Atom(x, "_NET_WM_NAME"), utf8 = Atom(x, "UTF8_STRING");
  const auto tree = Take(xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr));
  // With no tree, the loop below starts at -1 and never runs.
  const xcb_window_t* children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
  // The tree lists the root's children bottom first.
  for (int i = tree ? xcb_query_tree_children_length(tree.get()) - 1 : -1; i >= 0; --i) {
    const auto attributes =
        Take(xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, children[i]), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
      continue;
    xcb_window_t client = ClientOf(x, children[i], wmState);
    // With no WM_STATE found, the root's child itself is listed.
    if (!client) client = children[i];
    const auto geometry = Take(xcb_get_geometry_reply(x, xcb_get_geometry(x, client), nullptr));
    // Geometry x and y are relative to the parent, so the origin is translated into root
    // coordinates.
    const auto at = Take(xcb_translate_coordinates_reply(x, xcb_translate_coordinates(x, client, root, 0, 0), nullptr));
    // Windows under 2 pixels in either direction, such as 1x1 helpers, are skipped.
    if (!geometry || !at || geometry->width < 2 || geometry->height < 2) continue;
    DesktopWindow window{client, TextProperty(x, client, netName, utf8), at->dst_x, at->dst_y, geometry->width,
                         geometry->height};
    // The older WM_NAME is read only when it is stored as STRING.
    if (window.title.empty()) window.title = TextProperty(x, client, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    windows.push_back(std::move(window));
  }
  xcb_disconnect(x);
  return windows;
}

}  // namespace orvex
