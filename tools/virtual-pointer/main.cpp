// Puts a pointer on a headless wlroots desktop, which has none of its own,
// so that a recording can show the cursor: a virtual pointer (the
// compositor's zwlr_virtual_pointer_manager_v1) on a desktop WIDTH x HEIGHT,
// moved to each X,Y in turn and held there for its SECONDS; the pointer goes
// away with the program. A step may also press or release the left button
// there (press, release), click it (click) or click the right one (right),
// so tests can drag and open menus as a person does.
//
//   virtual-pointer WIDTH HEIGHT X,Y,SECONDS[,press|release|click|right]...
//
// Debian ships no description of that protocol, so its two interfaces are
// written out here; only the requests used are sent.
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

extern const wl_interface kPointerInterface;

const wl_interface* kCreateTypes[] = {&wl_seat_interface, &kPointerInterface};
const wl_interface* kNoTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};

// Requests in the protocol's order: their opcodes are their places.
const wl_message kManagerRequests[] = {
    {"create_virtual_pointer", "?on", kCreateTypes},
    {"destroy", "", kNoTypes},
};
const wl_interface kManagerInterface = {"zwlr_virtual_pointer_manager_v1", 1, 2, kManagerRequests, 0, nullptr};

const wl_message kPointerRequests[] = {
    {"motion", "uff", kNoTypes},   {"motion_absolute", "uuuuu", kNoTypes},
    {"button", "uuu", kNoTypes},   {"axis", "uuf", kNoTypes},
    {"frame", "", kNoTypes},       {"axis_source", "u", kNoTypes},
    {"axis_stop", "uu", kNoTypes}, {"axis_discrete", "uufi", kNoTypes},
    {"destroy", "", kNoTypes},
};
const wl_interface kPointerInterface = {"zwlr_virtual_pointer_v1", 1, 9, kPointerRequests, 0, nullptr};
constexpr uint32_t kMotionAbsolute = 1, kButton = 2, kFrame = 4;
// The kernel's codes for the buttons (linux/input-event-codes.h).
constexpr uint32_t kLeftButton = 0x110, kRightButton = 0x111;

uint32_t Milliseconds() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void Button(wl_display* display, wl_proxy* pointer, uint32_t button, bool pressed) {
  wl_proxy_marshal(pointer, kButton, Milliseconds(), button, pressed ? 1u : 0u);
  wl_proxy_marshal(pointer, kFrame);
  wl_display_roundtrip(display);
}

struct Globals {
  wl_seat* seat = nullptr;
  wl_proxy* manager = nullptr;
};

void Announced(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat)
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (std::strcmp(interface, kManagerInterface.name) == 0)
    globals->manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &kManagerInterface, 1));
}
void Removed(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {Announced, Removed};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: virtual-pointer WIDTH HEIGHT X,Y,SECONDS...\n");
    return 2;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "virtual-pointer: no Wayland display\n");
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip(display);
  if (!globals.manager || !globals.seat) {
    std::fprintf(stderr, "virtual-pointer: the compositor offers no virtual pointer\n");
    return 1;
  }
  wl_proxy* pointer = wl_proxy_marshal_constructor(globals.manager, 0, &kPointerInterface, globals.seat, nullptr);
  // An absolute place is a fraction of an extent: the desktop's size.
  const auto width = static_cast<uint32_t>(std::atoi(argv[1])), height = static_cast<uint32_t>(std::atoi(argv[2]));
  for (int i = 3; i < argc; ++i) {
    unsigned x = 0, y = 0;
    double seconds = 0;
    char action[16] = "";
    const int read = std::sscanf(argv[i], "%u,%u,%lf,%15s", &x, &y, &seconds, action);
    const std::string act = action;
    if (read < 3 || (read == 4 && act != "press" && act != "release" && act != "click" && act != "right")) {
      std::fprintf(stderr, "virtual-pointer: not X,Y,SECONDS[,press|release|click|right]: %s\n", argv[i]);
      return 2;
    }
    wl_proxy_marshal(pointer, kMotionAbsolute, Milliseconds(), x, y, width, height);
    wl_proxy_marshal(pointer, kFrame);
    wl_display_roundtrip(display);
    if (act == "press" || act == "click") Button(display, pointer, kLeftButton, true);
    if (act == "release" || act == "click") Button(display, pointer, kLeftButton, false);
    if (act == "right") {
      Button(display, pointer, kRightButton, true);
      Button(display, pointer, kRightButton, false);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  wl_display_disconnect(display);
  return 0;
}
