/*
 * Picks and opens the recording's screen source. A process-wide setting and an optional
 * replacement maker live in function-local statics, both guarded by `choiceLock`.
 * `OpenScreenSource` copies both under the lock. It then either calls the maker or lets
 * `ChooseScreenSource` pick the portal or X11 from the setting and the environment. Finally it
 * writes the output size, from the request or from the opened source. The setters take the same
 * lock, so a change made while a source opens only affects later opens.
 */
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Log.h"
#include "src/capture/MediaInput.h"
#include "src/capture/ScreenSource.h"

namespace capmill {
namespace {

std::mutex choiceLock;
ScreenSourceMaker& Maker() {
  static ScreenSourceMaker maker;
  return maker;
}
std::string& Setting() {
  static std::string setting;
  return setting;
}

bool Known(const std::string& name) { return name == "portal" || name == "x11"; }

}  // namespace

ScreenSourceChoice ChooseScreenSource(const std::string& asked, const char* environmentAsk, const char* waylandDisplay,
                                      const char* sessionType) {
  // The engine's setting outranks the environment: "portal" gives the portal with "asked for",
  // while an empty or unknown setting falls through to the environment checks.
  if (Known(asked)) return {asked == "portal", "asked for"};
  if (environmentAsk && Known(environmentAsk))
    return {std::strcmp(environmentAsk, "portal") == 0, std::string("ORVEX_SCREEN_SOURCE=") + environmentAsk};
  // An empty WAYLAND_DISPLAY counts as unset, so only XDG_SESSION_TYPE can then make it a Wayland
  // session.
  if (waylandDisplay && *waylandDisplay) return {true, "a Wayland session: WAYLAND_DISPLAY is set"};
  if (sessionType && std::strcmp(sessionType, "wayland") == 0) return {true, "a Wayland session: XDG_SESSION_TYPE=wayland"};
  return {false, "not a Wayland session"};
}

bool SetScreenSourceSetting(const std::string& name) {
  if (!name.empty() && !Known(name)) return false;
  std::lock_guard<std::mutex> hold(choiceLock);
  Setting() = name;
  return true;
}

std::unique_ptr<ScreenSource> OpenScreenSource(MediaInput& input) {
  ScreenSourceMaker maker;
  std::string setting;
  {
    std::lock_guard<std::mutex> hold(choiceLock);
    // Copies are taken so the maker, which may open devices and throw, runs outside the lock.
    maker = Maker();
    setting = Setting();
  }
  std::unique_ptr<ScreenSource> source;
  if (maker) {
    source = maker(input);
  } else {
    const ScreenSourceChoice choice = ChooseScreenSource(setting, std::getenv("ORVEX_SCREEN_SOURCE"),
                                                         std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
    log::Debug(std::string("Screen source: ") + (choice.portal ? "the desktop portal" : "X11") + " (" + choice.why +
               ")\n");
    // In a Wayland session a failed portal fails the recording: the X11
    // grabber would record XWayland's black root window.
    source = choice.portal ? OpenPipeWireScreenSource(input) : OpenX11ScreenSource(input);
  }
  if (!source) throw CaptureError("Unable to find input :gdigrab");
  // The size asked for, else the source's own.
  const bool asked = input.requestedWidth != 0 && input.requestedHeight != 0;
  // Both requested sides must be nonzero to be used: a request of 1920x0 takes the source's width
  // and height.
  input.outputParameters->width = asked ? input.requestedWidth : source->Width();
  input.outputParameters->height = asked ? input.requestedHeight : source->Height();
  return source;
}

void SetScreenSourceMaker(ScreenSourceMaker maker) {
  std::lock_guard<std::mutex> hold(choiceLock);
  Maker() = std::move(maker);
}

}  // namespace capmill
