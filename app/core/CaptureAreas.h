// What a recording holds of the desktop, as the "Record:" choice offers it:
// the primary monitor, one monitor by name, the whole desktop, a window or a
// region. The choice is kept in the store in the engine's own words
// ("monitor:primary", "region:X,Y,W,H", ...), in physical pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

inline constexpr char kCaptureAreaKey[] = "CaptureArea";

struct ScreenMonitor {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
};

// The engine's monitor lines ("NAME X Y W H P"); lines of another form are
// left out.
std::vector<ScreenMonitor> ParseMonitors(const std::string& text);

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct CaptureArea {
  enum class Kind { Primary, Monitor, Desktop, Window, Region };
  Kind kind = Kind::Primary;
  std::string monitor;  // Monitor
  Rect rect;            // Region; Window: where it was when picked
  uint32_t window = 0;  // Window
  std::string title;    // Window
  bool operator==(const CaptureArea&) const = default;
};

// The text the engine takes and the store keeps.
std::string AreaText(const CaptureArea& area);
// The stored text back; nothing for text of another form, and for a window,
// whose id does not outlive the desktop session it was picked in.
std::optional<CaptureArea> AreaFromStore(const std::string& text);

// The area's size in pixels, made even as the encoder needs; nothing when
// the monitors do not hold it (a monitor unplugged since).
struct Size {
  int width = 0, height = 0;
};
std::optional<Size> AreaSize(const CaptureArea& area, const std::vector<ScreenMonitor>& monitors);

// One line of the choice: an area, or the start of picking one.
struct AreaEntry {
  enum class Pick { None, Window, Region };
  std::string label;
  CaptureArea area;
  Pick pick = Pick::None;
};
// "Primary monitor", each monitor by name, "Whole desktop", the current
// window or region when one is chosen, then "A window…" and "A region…";
// each area with its size.
std::vector<AreaEntry> AreaEntries(const std::vector<ScreenMonitor>& monitors, const CaptureArea& current);
// Under Wayland the desktop's own dialog picks the monitor or window when a
// recording starts: the choice is that, or a region of what it shares (the
// chosen one, then "A region…"). Any other stored area means the former.
inline constexpr char kChosenWhenSharing[] = "Chosen when the recording starts";
std::vector<AreaEntry> SharedScreenEntries(const CaptureArea& current);
// The entry that shows the area (its index), or nothing.
std::optional<size_t> EntryOf(const std::vector<AreaEntry>& entries, const CaptureArea& area);

}  // namespace orvex
