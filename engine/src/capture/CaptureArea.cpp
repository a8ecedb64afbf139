#include "src/capture/CaptureArea.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "src/session/EngineState.h"

namespace capmill {

std::optional<CaptureArea> ParseCaptureArea(const std::string& spec) {
  CaptureArea area;
  if (spec.empty() || spec == "desktop") return area;
  const size_t colon = spec.find(':');
  if (colon == std::string::npos || colon + 1 == spec.size()) return std::nullopt;
  const std::string kind = spec.substr(0, colon), value = spec.substr(colon + 1);
  if (kind == "monitor") {
    area.kind = CaptureArea::Kind::Monitor;
    area.monitor = value;
    return area;
  }
  if (kind == "region") {
    char end = 0;
    if (std::sscanf(value.c_str(), "%d,%d,%d,%d%c", &area.x, &area.y, &area.width, &area.height, &end) != 4 ||
        area.x < 0 || area.y < 0 || area.width < 2 || area.height < 2)
      return std::nullopt;
    area.kind = CaptureArea::Kind::Region;
    return area;
  }
  if (kind == "window") {
    char* end = nullptr;
    const unsigned long long id = std::strtoull(value.c_str(), &end, 0);
    if (*end != '\0' || id == 0 || id > 0xffffffffULL || value[0] == '-') return std::nullopt;
    area.kind = CaptureArea::Kind::Window;
    area.window = static_cast<uint32_t>(id);
    return area;
  }
  return std::nullopt;
}

CaptureArea CaptureAreaSetting(std::string* spec) {
  std::string text;
  {
    std::lock_guard<std::mutex> hold(Engine().lock);
    text = Engine().captureArea;
  }
  if (spec) *spec = text;
  return ParseCaptureArea(text).value_or(CaptureArea{});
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
  options.emplace_back("grab_x", std::to_string(rectangle.x));
  options.emplace_back("grab_y", std::to_string(rectangle.y));
  options.emplace_back("video_size",
                       std::to_string(rectangle.width & ~1) + "x" + std::to_string(rectangle.height & ~1));
  return options;
}

}  // namespace capmill
