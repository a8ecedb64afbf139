/*
 * Converts capture areas to and from the text that the engine and the store use, parses the
 * engine's monitor list, and builds the entries of the Record choice with their pixel sizes.
 * AreaSize finds a monitor by name or by primary flag, takes the union of all monitors for the
 * desktop, and uses the area's own rectangle otherwise, then rounds each side down to an even
 * number. Labels take their size suffix from AreaSize. Entry lookup compares whole CaptureArea
 * values, so an entry matches only an area that is equal in every field.
 */
#include "core/CaptureAreas.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace orvex {
namespace {

// For a Monitor area this returns the monitor with the same name, or nullptr. For any other kind
// it returns the first monitor flagged primary, else the first in the list, else nullptr.
const ScreenMonitor* FindMonitor(const CaptureArea& area, const std::vector<ScreenMonitor>& monitors) {
  if (area.kind == CaptureArea::Kind::Monitor) {
    for (const ScreenMonitor& monitor : monitors)
      if (monitor.name == area.monitor) return &monitor;
    return nullptr;
  }
  // A desktop that names no primary monitor: its first one, as the engine
  // takes it.
  for (const ScreenMonitor& monitor : monitors)
    if (monitor.primary) return &monitor;
  return monitors.empty() ? nullptr : &monitors.front();
}

// Returns the smallest rectangle that holds every monitor. Example: 1920x1080 at 0,0 and 1280x1024
// at 1920,0 give 0,0 3200x1080. An empty list gives a zero-sized rectangle, which AreaSize then
// rejects.
Rect Bounds(const std::vector<ScreenMonitor>& monitors) {
  if (monitors.empty()) return {};
  int left = monitors[0].x, top = monitors[0].y, right = left, bottom = top;
  for (const ScreenMonitor& monitor : monitors) {
    left = std::min(left, monitor.x);
    top = std::min(top, monitor.y);
    right = std::max(right, monitor.x + monitor.width);
    bottom = std::max(bottom, monitor.y + monitor.height);
  }
  return {left, top, right - left, bottom - top};
}

// Empty when the size is unknown, so the label simply has no size suffix.
std::string SizeText(const std::optional<Size>& size) {
  return size ? " (" + std::to_string(size->width) + "x" + std::to_string(size->height) + ")" : "";
}

std::string Label(const CaptureArea& area, const std::vector<ScreenMonitor>& monitors) {
  const std::string size = SizeText(AreaSize(area, monitors));
  switch (area.kind) {
    case CaptureArea::Kind::Primary: return "Primary monitor" + size;
    case CaptureArea::Kind::Monitor: return "Monitor " + area.monitor + size;
    case CaptureArea::Kind::Desktop: return "Whole desktop" + size;
    case CaptureArea::Kind::Window: return "Window: " + (area.title.empty() ? "untitled" : area.title) + size;
    case CaptureArea::Kind::Region:
      return "Region at " + std::to_string(area.rect.x) + "," + std::to_string(area.rect.y) + size;
  }
  return "";
}

}  // namespace

std::vector<ScreenMonitor> ParseMonitors(const std::string& text) {
  std::vector<ScreenMonitor> monitors;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    ScreenMonitor monitor;
    int primary = 0;
    std::string rest;
    // A line counts only with exactly six fields and a positive width and height; a seventh field
    // makes the extra read succeed and drops the line. Example: "DP-1 0 0 1920 1080 1" is kept as
    // primary, and any flag other than 1 means not primary.
    if (fields >> monitor.name >> monitor.x >> monitor.y >> monitor.width >> monitor.height >> primary &&
        !(fields >> rest) && monitor.width > 0 && monitor.height > 0) {
      monitor.primary = primary == 1;
      monitors.push_back(monitor);
    }
  }
  return monitors;
}

std::string AreaText(const CaptureArea& area) {
  switch (area.kind) {
    case CaptureArea::Kind::Primary: return "monitor:primary";
    case CaptureArea::Kind::Monitor: return "monitor:" + area.monitor;
    case CaptureArea::Kind::Desktop: return "desktop";
    case CaptureArea::Kind::Window: return "window:" + std::to_string(area.window);
    case CaptureArea::Kind::Region:
      return "region:" + std::to_string(area.rect.x) + "," + std::to_string(area.rect.y) + "," +
             std::to_string(area.rect.width) + "," + std::to_string(area.rect.height);
  }
  return "";
}

std::optional<CaptureArea> AreaFromStore(const std::string& text) {
  CaptureArea area;
  // A default CaptureArea is Kind::Primary, so it is returned as it is.
  if (text == "monitor:primary") return area;
  if (text == "desktop") {
    area.kind = CaptureArea::Kind::Desktop;
    return area;
  }
  // Needs a non-empty name after the 8-character prefix and no space, because monitor names come
  // from a single whitespace-delimited field.
  if (text.rfind("monitor:", 0) == 0 && text.size() > 8 && text.find(' ') == std::string::npos) {
    area.kind = CaptureArea::Kind::Monitor;
    area.monitor = text.substr(8);
    return area;
  }
  if (text.rfind("region:", 0) == 0) {
    Rect& rect = area.rect;
    char end = 0;
    // The trailing %c makes sscanf return 5 when anything follows the fourth number, so only text
    // with exactly four conversions passes. Example: "region:0,0,640,480" is accepted, while
    // "region:0,0,640,480px" or a width below 2 is rejected.
    if (std::sscanf(text.c_str() + 7, "%d,%d,%d,%d%c", &rect.x, &rect.y, &rect.width, &rect.height, &end) != 4 ||
        rect.x < 0 || rect.y < 0 || rect.width < 2 || rect.height < 2)
      return std::nullopt;
    area.kind = CaptureArea::Kind::Region;
    return area;
  }
  // Window text and any other form give nothing.
  return std::nullopt;
}

std::optional<Size> AreaSize(const CaptureArea& area, const std::vector<ScreenMonitor>& monitors) {
  Rect rect = area.rect;
  if (area.kind == CaptureArea::Kind::Primary || area.kind == CaptureArea::Kind::Monitor) {
    const ScreenMonitor* monitor = FindMonitor(area, monitors);
    if (!monitor) return std::nullopt;
    rect = {monitor->x, monitor->y, monitor->width, monitor->height};
  } else if (area.kind == CaptureArea::Kind::Desktop) {
    rect = Bounds(monitors);
  }
  if (rect.width < 2 || rect.height < 2) return std::nullopt;
  // Clears the lowest bit of each side to make it even. Example: 1367x769 becomes 1366x768.
  return Size{rect.width & ~1, rect.height & ~1};
}

std::vector<AreaEntry> AreaEntries(const std::vector<ScreenMonitor>& monitors, const CaptureArea& current) {
  std::vector<AreaEntry> entries;
  auto add = [&](const CaptureArea& area) { entries.push_back({Label(area, monitors), area}); };
  // The primary monitor entry always comes first.
  add(CaptureArea{});
  // One monitor is the whole desktop and the primary one: the choice says so once.
  if (monitors.size() > 1) {
    for (const ScreenMonitor& monitor : monitors) {
      CaptureArea one;
      one.kind = CaptureArea::Kind::Monitor;
      one.monitor = monitor.name;
      add(one);
    }
    CaptureArea desktop;
    desktop.kind = CaptureArea::Kind::Desktop;
    add(desktop);
  }
  // A monitor that is gone, a window or a region stays shown while chosen.
  if (!EntryOf(entries, current)) add(current);
  entries.push_back({"A window\u2026", {}, AreaEntry::Pick::Window});
  entries.push_back({"A region\u2026", {}, AreaEntry::Pick::Region});
  return entries;
}

std::vector<AreaEntry> SharedScreenEntries(const CaptureArea& current) {
  // The sharing entry holds a default Primary area. A Region current adds its own labelled entry,
  // and its size still shows because a region uses its own rectangle.
  std::vector<AreaEntry> entries{{kChosenWhenSharing, CaptureArea{}}};
  if (current.kind == CaptureArea::Kind::Region) entries.push_back({Label(current, {}), current});
  entries.push_back({"A region\u2026", {}, AreaEntry::Pick::Region});
  return entries;
}

// Returns the index of the first non-pick entry whose area equals the given one in every field,
// including a window's title and rectangle.
std::optional<size_t> EntryOf(const std::vector<AreaEntry>& entries, const CaptureArea& area) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].pick == AreaEntry::Pick::None && entries[i].area == area) return i;
  return std::nullopt;
}

}  // namespace orvex
