// The "Record:" choice's logic, without a display: what the list offers for
// the monitors there are, the sizes it shows and the store's text.
#include <gtest/gtest.h>

#include "core/CaptureAreas.h"

using namespace orvex;

namespace {

std::vector<std::string> Labels(const std::vector<AreaEntry>& entries) {
  std::vector<std::string> labels;
  for (const AreaEntry& entry : entries) labels.push_back(entry.label);
  return labels;
}

const std::vector<ScreenMonitor> kTwo = ParseMonitors("DP-1 1920 0 1280 1024 0\nHDMI-1 0 0 1919 1080 1\n");

}  // namespace

// Lines of another form are left out; a primary monitor on the right, an
// odd width made even.
TEST(CaptureAreas, TheListOffersEachMonitorTheDesktopAndTheirSizes) {
  EXPECT_EQ(ParseMonitors("screen 0 0 640 480 0\nbroken 1 2\nspaced name 0 0 10 10 0\nzero 0 0 0 480 0\n").size(), 1u);
  ASSERT_EQ(kTwo.size(), 2u);
  EXPECT_EQ(Labels(AreaEntries(kTwo, {})),
            (std::vector<std::string>{"Primary monitor (1918x1080)", "Monitor DP-1 (1280x1024)",
                                      "Monitor HDMI-1 (1918x1080)", "Whole desktop (3200x1080)", "A window\u2026",
                                      "A region\u2026"}));
  // One monitor is the whole desktop: said once. A desktop naming no
  // primary monitor records its first one.
  EXPECT_EQ(Labels(AreaEntries(ParseMonitors("screen 0 0 640 480 0"), {})),
            (std::vector<std::string>{"Primary monitor (640x480)", "A window\u2026", "A region\u2026"}));
}

// A chosen region or window, and a monitor unplugged since it was chosen,
// stay in the list while chosen; a gone monitor has no size to show.
TEST(CaptureAreas, TheChosenAreaStaysShown) {
  CaptureArea region{CaptureArea::Kind::Region, "", {1400, 100, 641, 361}, 0, ""};
  const std::vector<AreaEntry> entries = AreaEntries(kTwo, region);
  ASSERT_EQ(EntryOf(entries, region), 4u);
  EXPECT_EQ(entries[4].label, "Region at 1400,100 (640x360)");
  CaptureArea window{CaptureArea::Kind::Window, "", {10, 10, 400, 300}, 0x600003, "Terminal"};
  EXPECT_EQ(AreaEntries(kTwo, window)[4].label, "Window: Terminal (400x300)");
  CaptureArea gone{CaptureArea::Kind::Monitor, "VGA-1", {}, 0, ""};
  EXPECT_EQ(AreaEntries(kTwo, gone)[4].label, "Monitor VGA-1");
  EXPECT_FALSE(AreaSize(gone, kTwo));
  EXPECT_EQ(AreaEntries(kTwo, gone)[5].pick, AreaEntry::Pick::Window);
}

// Under Wayland the desktop's dialog picks the screen or window: the list
// offers that, the region chosen on it, and "A region…"; a monitor or the
// whole desktop chosen under X11 means the desktop's choice there.
TEST(CaptureAreas, UnderWaylandTheSharedScreenOrARegionOfItIsOffered) {
  const std::vector<AreaEntry> plain = SharedScreenEntries(CaptureArea{});
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].label, "Chosen when the recording starts");
  EXPECT_EQ(EntryOf(plain, CaptureArea{}), 0u);
  EXPECT_EQ(plain[1].pick, AreaEntry::Pick::Region);
  CaptureArea region{CaptureArea::Kind::Region, "", {100, 300, 120, 121}, 0, ""};
  const std::vector<AreaEntry> chosen = SharedScreenEntries(region);
  ASSERT_EQ(chosen.size(), 3u);
  EXPECT_EQ(EntryOf(chosen, region), 1u);
  EXPECT_EQ(chosen[1].label, "Region at 100,300 (120x120)");
  CaptureArea monitor{CaptureArea::Kind::Monitor, "DP-1", {}, 0, ""};
  EXPECT_EQ(SharedScreenEntries(monitor).size(), 2u);
  EXPECT_FALSE(EntryOf(SharedScreenEntries(monitor), monitor));
}

// The store keeps the engine's words; a window's id does not outlive the
// session it was picked in, and text of another form is the default.
TEST(CaptureAreas, TheStoreKeepsTheEnginesWords) {
  for (const std::string text : {"monitor:primary", "monitor:DP-1", "desktop", "region:1400,100,640,360"}) {
    const auto area = AreaFromStore(text);
    ASSERT_TRUE(area) << text;
    EXPECT_EQ(AreaText(*area), text);
  }
  EXPECT_EQ(AreaText(CaptureArea{CaptureArea::Kind::Window, "", {}, 0x600003, "x"}), "window:6291459");
  for (const std::string text : {"window:6291459", "region:1,2,3", "region:-1,0,10,10", "region:0,0,1,10",
                                 "monitor:", "monitor:a b", "", "primary"})
    EXPECT_FALSE(AreaFromStore(text)) << text;
}
