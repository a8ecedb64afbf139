/*
 * Turns a setting's text into a capture area, and the area into either a list of grabber options
 * or a rectangle to crop. Parsing refuses malformed text, CaptureAreaFrom falls back to the whole
 * desktop, RegionToCut keeps only regions, FitRegion clips a region to a picture, and
 * GrabberOptions turns a monitor into its rectangle.
 */
#include "src/capture/CaptureArea.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/Log.h"

namespace capmill {

std::optional<CaptureArea> ParseCaptureArea(const std::string& text) {
  CaptureArea area;
  if (text.empty() || text == "desktop") return area;
  const size_t colon = text.find(':');
  // No colon, or nothing after it, is refused: "monitor:" gives nothing.
  if (colon == std::string::npos || colon + 1 == text.size()) return std::nullopt;
  const std::string kind = text.substr(0, colon), value = text.substr(colon + 1);
  if (kind == "monitor") {
    area.kind = CaptureArea::Kind::Monitor;
    area.monitor = value;
    return area;
  }
  if (kind == "region") {
    char end = 0;
    // The trailing %c makes sscanf count 5 when anything follows the height, so
    // "region:0,0,640,480" passes and "region:0,0,640,480px" is refused.
    if (std::sscanf(value.c_str(), "%d,%d,%d,%d%c", &area.x, &area.y, &area.width, &area.height, &end) != 4 ||
        area.x < 0 || area.y < 0 || area.width < 2 || area.height < 2 ||
        static_cast<int64_t>(area.x) + area.width > INT32_MAX || static_cast<int64_t>(area.y) + area.height > INT32_MAX)
      return std::nullopt;  // its far edge would overflow every bounds check after
    area.kind = CaptureArea::Kind::Region;
    return area;
  }
  if (kind == "window") {
    char* end = nullptr;
    // Base 0 reads "0x400" as hexadecimal; the whole text must be consumed, zero and values past
    // 32 bits are refused, and so is a leading minus, which strtoull would otherwise wrap.
    const unsigned long long id = std::strtoull(value.c_str(), &end, 0);
    if (*end != '\0' || id == 0 || id > 0xffffffffULL || value[0] == '-') return std::nullopt;
    area.kind = CaptureArea::Kind::Window;
    area.window = static_cast<uint32_t>(id);
    return area;
  }
  return std::nullopt;
}

CaptureArea CaptureAreaFrom(const std::string& text) { return ParseCaptureArea(text).value_or(CaptureArea{}); }

std::optional<CaptureArea> RegionToCut(const std::string& text) {
  const CaptureArea area = CaptureAreaFrom(text);
  if (area.kind == CaptureArea::Kind::Region) return area;
  // Invalid text has already become the desktop here, so it passes without a message.
  if (area.kind != CaptureArea::Kind::Desktop)
    log::Debug("Screen area " + text + ": the desktop portal's picker chooses what is shared\n");
  return std::nullopt;
}

CaptureArea FitRegion(CaptureArea region, int width, int height) {
  region.x = std::clamp(region.x, 0, std::max(0, width - 2));
  region.y = std::clamp(region.y, 0, std::max(0, height - 2));
  // In a 1920-wide picture, x 1915 with width 100 keeps 5 columns, made even to 4; the result
  // never goes below 2.
  region.width = std::max(2, std::min(region.width, width - region.x) & ~1);
  region.height = std::max(2, std::min(region.height, height - region.y) & ~1);
  return region;
}

std::optional<std::vector<std::pair<std::string, std::string>>> GrabberOptions(
    const CaptureArea& area, const std::vector<platform::Monitor>& monitors, std::string& error) {
  std::vector<std::pair<std::string, std::string>> options;
  CaptureArea rectangle = area;
  switch (area.kind) {
    case CaptureArea::Kind::Desktop: return options;
    case CaptureArea::Kind::Window: options.emplace_back("window_id", std::to_string(area.window)); return options;
    case CaptureArea::Kind::Monitor: {
      const platform::Monitor* found = nullptr;
      // There is no break: the last monitor matching by name, or marked primary when "primary" is
      // asked for, is the one used.
      for (const platform::Monitor& monitor : monitors)
        if (monitor.name == area.monitor || (area.monitor == "primary" && monitor.primary)) found = &monitor;
      // A desktop that names no primary monitor: its first one.
      if (!found && area.monitor == "primary" && !monitors.empty()) found = &monitors.front();
      if (!found) {
        error = "no monitor named " + area.monitor + "; the monitors are:";
        for (const platform::Monitor& monitor : monitors) error += " " + monitor.name;
        if (monitors.empty()) error += " (none)";
        return std::nullopt;
      }
      rectangle.x = found->x;
      rectangle.y = found->y;
      rectangle.width = found->width;
      rectangle.height = found->height;
      break;
    }
    case CaptureArea::Kind::Region: break;
  }
  // Monitors and regions both end here; odd sizes are rounded down, so 1365x768 becomes 1364x768.
  options.emplace_back("grab_x", std::to_string(rectangle.x));
  options.emplace_back("grab_y", std::to_string(rectangle.y));
  options.emplace_back("video_size",
                       std::to_string(rectangle.width & ~1) + "x" + std::to_string(rectangle.height & ~1));
  return options;
}

}  // namespace capmill
