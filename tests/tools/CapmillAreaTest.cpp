// Part of the desktop: a rectangle, a window or a monitor, recorded by the
// capmill command on a 2560x720 virtual desktop with two plain windows on
// it (red 400x300 at 1500,200; green 300x200 at 100,100).
// gtest first: Xlib defines macros (None, Bool, Status) its headers use.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "Fixtures.h"
#include "MediaProbe.h"
#include "Processes.h"

#include <X11/Xlib.h>

using namespace testsupport;

namespace {

constexpr uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kYellow = 0xffff00, kBlue = 0x0000ff;

class CapmillArea : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = MissingDesktopTools(); !why.empty()) GTEST_SKIP() << why;
    desktop_ = std::make_unique<VirtualDesktop>(2560, 720, false);
    ASSERT_TRUE(desktop_->ok());
    // Waited for: the display answered xdpyinfo a moment ago, yet a first
    // connection was refused now and then beside another test's X server
    // that was ending.
    ASSERT_TRUE(WaitUntil([&] { return (x_ = XOpenDisplay(desktop_->display().c_str())) != nullptr; },
                          std::chrono::seconds(5)))
        << desktop_->display();
    red_ = Window(1500, 200, 400, 300, kRed);
    green_ = Window(100, 100, 300, 200, kGreen);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  void TearDown() override {
    if (x_) XCloseDisplay(x_);
  }
  ::Window Window(int x, int y, int width, int height, uint32_t colour) {
    const ::Window window = XCreateSimpleWindow(x_, DefaultRootWindow(x_), x, y, width, height, 0, 0, colour);
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;  // placed where asked, no window manager needed
    XChangeWindowAttributes(x_, window, CWOverrideRedirect, &attributes);
    XMapWindow(x_, window);
    XFlush(x_);
    return window;
  }
  // capmill's exit status for a recording of the area, its words in `said`.
  int Record(const std::string& name, const std::string& area, std::string& said, double seconds = 2) {
    return RunCommand(std::string(CAPMILL_CLI_PATH) + " record " + (dir_ / name) + " --no-audio --seconds " +
                          std::to_string(seconds) + " " + area + " 2>&1",
                      &said);
  }

  std::unique_ptr<VirtualDesktop> desktop_;
  Display* x_ = nullptr;
  ::Window red_ = 0, green_ = 0;
  TempDir dir_;
};

}  // namespace

// A rectangle across the red window's corner, an odd size made even; and
// the green window alone, at its own size.
TEST_F(CapmillArea, ARegionAndAWindowAreRecordedAtTheirOwnSize) {
  std::string said;
  ASSERT_EQ(Record("region.mp4", "--region 1401,101,641,361", said), 0) << said;
  const ProbedFile region = ProbeFile(dir_ / "region.mp4");
  ASSERT_TRUE(region.ok && region.Video()) << said;
  EXPECT_EQ(region.Video()->width, 640);
  EXPECT_EQ(region.Video()->height, 360);
  const RgbPicture cut = DecodePicture(dir_ / "region.mp4", 1.0);
  ASSERT_TRUE(cut.ok());
  EXPECT_TRUE(CloseColour(cut.At(300, 250), kRed, 40)) << std::hex << cut.At(300, 250);  // (1701, 351)
  EXPECT_FALSE(CloseColour(cut.At(20, 20), kRed, 80)) << std::hex << cut.At(20, 20);     // (1421, 121): beside it

  ASSERT_EQ(Record("window.mp4", "--window " + std::to_string(green_), said), 0) << said;
  const ProbedFile window = ProbeFile(dir_ / "window.mp4");
  ASSERT_TRUE(window.ok && window.Video()) << said;
  EXPECT_EQ(window.Video()->width, 300);
  EXPECT_EQ(window.Video()->height, 200);
  const RgbPicture shown = DecodePicture(dir_ / "window.mp4", 1.0);
  ASSERT_TRUE(shown.ok());
  for (const auto& [x, y] : {std::pair{5, 5}, {150, 100}, {294, 194}})
    EXPECT_TRUE(CloseColour(shown.At(x, y), kGreen, 40)) << x << "," << y << ": " << std::hex << shown.At(x, y);
}

// The recorded window grows, then shrinks, while it is recorded: the video
// keeps the size it had at the start, with the grown window scaled into it
// (its red corner shows), and goes on to the end.
TEST_F(CapmillArea, AResizedWindowKeepsItsSizeAtTheStart) {
  std::thread resizer([&] {
    Display* other = XOpenDisplay(desktop_->display().c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    XResizeWindow(other, green_, 500, 350);
    XMapWindow(other, XCreateSimpleWindow(other, green_, 450, 300, 50, 50, 0, 0, kRed));
    XFlush(other);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    XResizeWindow(other, green_, 150, 100);
    XFlush(other);
    XCloseDisplay(other);
  });
  std::string said;
  const int status = Record("resized.mp4", "--window " + std::to_string(green_), said, 5);
  resizer.join();
  ASSERT_EQ(status, 0) << said;
  const ProbedFile file = ProbeFile(dir_ / "resized.mp4");
  ASSERT_TRUE(file.ok && file.Video()) << said;
  EXPECT_EQ(file.Video()->width, 300);
  EXPECT_EQ(file.Video()->height, 200);
  EXPECT_NEAR(file.Video()->DurationSeconds(), 5, 0.6) << said;
  EXPECT_EQ(DecodeErrors(dir_ / "resized.mp4"), "");
  for (const double at : {0.5, 2.2, 4.2}) {
    const RgbPicture picture = DecodePicture(dir_ / "resized.mp4", at);
    ASSERT_TRUE(picture.ok()) << at;
    EXPECT_TRUE(CloseColour(picture.At(20, 20), kGreen, 40)) << at << " s: " << std::hex << picture.At(20, 20);
    EXPECT_EQ(CloseColour(picture.At(292, 192), kRed, 60), at == 2.2)
        << at << " s: " << std::hex << picture.At(292, 192);
  }
}

// The recorded window is hidden 3 s in for 3 s, shown again, then moved
// half off the screen 9 s in: 12 s of pictures at an even pace, exit 0; the
// window's colour while it is shown, the last picture while it is hidden,
// and black where it lies off the screen.
TEST_F(CapmillArea, AHiddenOrHalfOffScreenWindowIsRecordedWithoutLoss) {
  std::thread mover([&] {
    Display* other = XOpenDisplay(desktop_->display().c_str());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    XUnmapWindow(other, red_);
    XFlush(other);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    XMapWindow(other, red_);
    XFlush(other);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    XMoveWindow(other, red_, 2560 - 200, 200);  // its right half beyond the screen's edge
    XFlush(other);
    XCloseDisplay(other);
  });
  std::string said;
  const int status = RunCommand(std::string(CAPMILL_CLI_PATH) + " record " + (dir_ / "hidden.mp4") +
                                    " --no-audio --fps 10 --seconds 12 --window " + std::to_string(red_) + " 2>&1",
                                &said);
  mover.join();
  EXPECT_EQ(status, 0) << said;
  const ProbedFile file = ProbeFile(dir_ / "hidden.mp4");
  ASSERT_TRUE(file.ok && file.Video()) << said;
  const ProbedStream& video = *file.Video();
  EXPECT_EQ(video.width, 400);
  EXPECT_EQ(video.height, 300);
  // Twelve seconds at ten a second, every one of them there.
  EXPECT_NEAR(video.DurationSeconds(), 12, 0.15) << said;
  EXPECT_NEAR(static_cast<double>(video.pts.size()), std::lround(video.DurationSeconds() * 10) + 1, 1) << said;
  const std::vector<int64_t> pts = video.SortedPts();
  const double tick = static_cast<double>(video.timeBaseNum) / video.timeBaseDen;
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_LE((pts[i] - pts[i - 1]) * tick, 0.2 + 1e-6) << "after frame " << i;
  EXPECT_EQ(DecodeErrors(dir_ / "hidden.mp4"), "");
  for (const double at : {1.5, 4.5, 7.5, 10.5}) {
    const RgbPicture picture = DecodePicture(dir_ / "hidden.mp4", at);
    ASSERT_TRUE(picture.ok()) << at;
    EXPECT_TRUE(CloseColour(picture.At(50, 150), kRed, 40)) << at << " s: " << std::hex << picture.At(50, 150);
    EXPECT_EQ(CloseColour(picture.At(350, 150), kRed, 40), at < 9) << at << " s: " << std::hex << picture.At(350, 150);
  }
  const RgbPicture offScreen = DecodePicture(dir_ / "hidden.mp4", 10.5);
  EXPECT_TRUE(CloseColour(offScreen.At(350, 150), 0x000000, 30)) << std::hex << offScreen.At(350, 150);
}

// The recorded window closes 2 s in: the recording ends with its reason,
// exit 1, and a file that plays to that moment.
TEST_F(CapmillArea, AWindowThatClosesEndsTheRecordingAndKeepsTheFile) {
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Display* other = XOpenDisplay(desktop_->display().c_str());
    XDestroyWindow(other, red_);
    XCloseDisplay(other);
  });
  std::string said;
  const int status = Record("closed.mp4", "--window " + std::to_string(red_), said, 10);
  closer.join();
  EXPECT_EQ(status, 1) << said;
  EXPECT_NE(said.find("Recorded window closed: recording stopped after 00:0"), std::string::npos) << said;
  const ProbedFile file = ProbeFile(dir_ / "closed.mp4");
  ASSERT_TRUE(file.ok && file.Video()) << said;
  EXPECT_EQ(DecodeErrors(dir_ / "closed.mp4"), "");
  EXPECT_GE(file.Video()->DurationSeconds(), 1.5);
  EXPECT_LE(file.Video()->DurationSeconds(), 6.0);
}

// The desktop split into monitors "left" (the primary) and "right", each
// 1280x720 and covered by a window of its own colour: they are listed with
// their geometry, a name or "primary" records that monitor alone, and a
// name the desktop lacks is refused with the list before anything is
// recorded.
TEST_F(CapmillArea, MonitorsAreListedAndChosenByName) {
  ASSERT_TRUE(desktop_->SplitIntoMonitors({{"left", 0, 0, 1280, 720}, {"right", 1280, 0, 1280, 720}}));
  Window(0, 0, 1280, 720, kYellow);
  Window(1280, 0, 1280, 720, kBlue);
  std::string json;
  ASSERT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " devices --json 2>/dev/null", &json), 0);
  EXPECT_NE(json.find("\"monitors\": [{\"name\": \"left\", \"x\": 0, \"y\": 0, \"width\": 1280, \"height\": 720, "
                      "\"primary\": true}, {\"name\": \"right\", \"x\": 1280, \"y\": 0, \"width\": 1280, "
                      "\"height\": 720, \"primary\": false}]"),
            std::string::npos)
      << json;
  std::string said;
  for (const auto& [area, colour] : {std::pair{std::string("right"), kBlue}, {std::string("primary"), kYellow}}) {
    const std::string name = area + ".mp4";
    ASSERT_EQ(Record(name, "--monitor " + area, said, 1), 0) << said;
    const ProbedFile file = ProbeFile(dir_ / name);
    ASSERT_TRUE(file.ok && file.Video()) << said;
    EXPECT_EQ(file.Video()->width, 1280) << area;
    EXPECT_EQ(file.Video()->height, 720) << area;
    const RgbPicture picture = DecodePicture(dir_ / name, 0.5);
    ASSERT_TRUE(picture.ok());
    for (const auto& [x, y] : {std::pair{4, 4}, {640, 360}, {1275, 715}})
      EXPECT_TRUE(CloseColour(picture.At(x, y), colour, 40)) << area << " " << x << "," << y << ": " << std::hex
                                                             << picture.At(x, y);
  }
  EXPECT_EQ(Record("middle.mp4", "--monitor middle", said, 1), 2);
  EXPECT_NE(said.find("capmill: no monitor named middle; the monitors are:\n  left"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "middle.mp4"));
}

// Areas the engine cannot record are refused before anything starts, with
// exit 2 and nothing written: window ids that name no window (never the
// whole desktop in their place), a region off the screen or one whose far
// edge overflows; a bad value's control characters are shown escaped.
TEST_F(CapmillArea, AnAreaThatCannotBeRecordedIsRefusedAtOnce) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"--window 1abc", "no window with id 1abc"},
      {"--window 4294967296", "no window with id 4294967296"},
      {"--window 99999999999999999999", "no window with id 99999999999999999999"},
      {"--window 0x7ffffff0", "no window with id 0x7ffffff0"},
      {"--region 2500,0,100,100", "--region 2500,0,100,100 lies outside the screen (2560x720)"},
      {"--region 2147483647,0,100,100", "lies outside the screen"},
  };
  for (const auto& [area, words] : refused) {
    std::string said;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Record("refused.mp4", area, said), 2) << area << "\n" << said;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 0.5) << area;
    EXPECT_NE(said.find(words), std::string::npos) << area << "\n" << said;
    EXPECT_EQ(said.find("Starting recording"), std::string::npos) << area << "\n" << said;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "refused.mp4")) << area;
  }
  std::string said;
  EXPECT_EQ(RunCommand(std::string(CAPMILL_CLI_PATH) + " record " + (dir_ / "x.mp4") + " --fps $(printf '1\\033[31m') 2>&1",
                       &said),
            2);
  EXPECT_NE(said.find("not '1\\x1b[31m'"), std::string::npos) << said;
  EXPECT_EQ(said.find('\033'), std::string::npos) << "an escape sequence reached the terminal";
}
