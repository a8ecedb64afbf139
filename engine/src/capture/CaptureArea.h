// What part of the desktop a recording holds: all of it, one monitor, a
// rectangle or one window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ScreenAreas.h"

namespace capmill {

struct CaptureArea {
  enum class Kind { Desktop, Monitor, Region, Window } kind = Kind::Desktop;
  std::string monitor;  // a RandR name, or "primary"
  int x = 0, y = 0, width = 0, height = 0;
  uint32_t window = 0;
};

// "" or "desktop"; "monitor:NAME" ("monitor:primary"); "region:X,Y,W,H"
// (W and H at least 2); "window:ID" (decimal or 0x hexadecimal). Nothing for
// any other text.
std::optional<CaptureArea> ParseCaptureArea(const std::string& text);

// The area a setting's text names; the whole desktop for one that names none.
CaptureArea CaptureAreaFrom(const std::string& text);

// The rectangle to cut from a shared screen's pictures (Wayland), when one
// is set; a monitor or window set is left to the portal's picker, and said so.
std::optional<CaptureArea> RegionToCut(const std::string& text);
// The region moved and cut to lie within a picture of that size, its sides even.
CaptureArea FitRegion(CaptureArea region, int width, int height);

// The grabber's options for the area on a desktop with these monitors: its
// offset and size (made even, as the encoder needs), or its window. A
// monitor none has is refused with the reason in `error`.
std::optional<std::vector<std::pair<std::string, std::string>>> GrabberOptions(
    const CaptureArea& area, const std::vector<platform::Monitor>& monitors, std::string& error);

}  // namespace capmill
