// The "Record:" choice as a person meets it, on a 2560x720 desktop split
// into monitors "left" (the primary, yellow) and "right" (blue, with a red
// window on it): the primary monitor by default, a region dragged with the
// mouse, a window clicked, each recorded by the real engine and judged by
// the file's size and colours.
// gtest and Qt first: Xlib defines macros (None, Bool, Status) their headers use.
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>

#include "DisplayTestMain.h"
#include "Processes.h"
#include "MediaProbe.h"
#include "RealWindowFixture.h"
#include "features/AreaPickerDialog.h"

#include <X11/Xlib.h>

using namespace orvex;
using namespace testsupport;

namespace {

constexpr uint32_t kYellow = 0xffff00, kBlue = 0x0000ff, kRed = 0xff0000;
const std::string kDebugLog = testsupport::ScratchLog("capture-area");

class CaptureAreaWindowTest : public RealWindowTest {
 protected:
  void SetUp() override {
    RealWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Store("RecordAudio", "FALSE");
    ASSERT_TRUE(RecordingEnvironment::Get().desktop->SplitIntoMonitors(
        {{"left", 0, 0, 1280, 720}, {"right", 1280, 0, 1280, 720}}));
    x_ = XOpenDisplay(nullptr);
    ASSERT_NE(x_, nullptr);
    Plain(0, 0, 1280, 720, kYellow);
    Plain(1280, 0, 1280, 720, kBlue);
    red_ = Plain(1500, 200, 200, 100, kRed);
  }
  void TearDown() override {
    if (x_) XCloseDisplay(x_);
  }
  ::Window Plain(int x, int y, int width, int height, uint32_t colour) {
    const ::Window window = XCreateSimpleWindow(x_, DefaultRootWindow(x_), x, y, width, height, 0, 0, colour);
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    XChangeWindowAttributes(x_, window, CWOverrideRedirect, &attributes);
    XMapWindow(x_, window);
    XSync(x_, False);
    return window;
  }
  // The main window below the region and the red window, on the right monitor.
  std::unique_ptr<CMainDlg> Make() {
    auto window = Show(Services());
    window->move(2000, 480);
    QTest::qWait(300);
    return window;
  }
  std::string RecordFromWindow(CMainDlg& window) {
    QSignalSpy finished(&window.controller(), &RecordingController::RecordingFinished);
    QTest::mouseClick(window.ControlAs<QPushButton>(IDC_START_STOP), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return engine_.GetGlobalTimer() != nullptr; }, 10000)) return "";
    QTest::qWait(1500);
    QTest::mouseClick(window.ControlAs<QPushButton>(IDC_START_STOP), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return finished.count() == 1; }, 15000)) return "";
    return finished[0][0].toString().toStdString();
  }
  // Chooses an entry of the list with a key, as a person can.
  static void Choose(CMainDlg& window, Qt::Key key) {
    auto* list = window.ControlAs<QComboBox>(IDC_CAPTURE_AREA);
    list->setFocus();
    QTest::keyClick(list, key);
  }
  static bool PickerShown(CMainDlg& window) {
    return QTest::qWaitFor([&] { return window.areaPicker() && window.areaPicker()->isVisible(); }, 5000);
  }
  static bool PickerGone(CMainDlg& window) {
    return QTest::qWaitFor([&] { return !window.areaPicker(); }, 5000);
  }
  static void Xdotool(const std::string& arguments) {
    ASSERT_EQ(RunCommand("xdotool " + arguments), 0) << arguments;
    QTest::qWait(200);
  }
  static void ExpectColours(const std::string& path, const std::vector<std::pair<int, int>>& points, uint32_t colour) {
    const RgbPicture picture = DecodePicture(path, 0.8);
    ASSERT_TRUE(picture.ok()) << path;
    for (const auto& [x, y] : points)
      EXPECT_TRUE(CloseColour(picture.At(x, y), colour, 40))
          << path << " at " << x << "," << y << ": " << std::hex << picture.At(x, y) << " not " << colour;
  }
  static std::pair<int, int> VideoSize(const std::string& path) {
    const ProbedFile file = ProbeFile(path);
    return file.ok && file.Video() ? std::pair{file.Video()->width, file.Video()->height} : std::pair{0, 0};
  }

  Display* x_ = nullptr;
  ::Window red_ = 0;
};

TEST_F(CaptureAreaWindowTest, ThePrimaryMonitorARegionDraggedAndAWindowClicked) {
  auto window = Make();
  auto* list = window->ControlAs<QComboBox>(IDC_CAPTURE_AREA);
  QStringList shown;
  for (int i = 0; i < list->count(); ++i) shown << list->itemText(i);
  EXPECT_EQ(shown, QStringList({"Primary monitor (1280x720)", "Monitor left (1280x720)", "Monitor right (1280x720)",
                                "Whole desktop (2560x720)", "A window\u2026", "A region\u2026"}));
  EXPECT_EQ(list->currentText(), "Primary monitor (1280x720)");

  // New users record the primary monitor alone, at its size.
  const std::string primary = RecordFromWindow(*window);
  EXPECT_EQ(VideoSize(primary), std::pair(1280, 720));
  ExpectColours(primary, {{4, 4}, {640, 360}, {1274, 714}}, kYellow);

  // A region: dragged from (1400,100) to (2040,460) over the right monitor;
  // Escape first leaves the choice as it was.
  Choose(*window, Qt::Key_End);
  ASSERT_TRUE(PickerShown(*window));
  Xdotool("key Escape");
  ASSERT_TRUE(PickerGone(*window));
  EXPECT_EQ(list->currentText(), "Primary monitor (1280x720)");
  Choose(*window, Qt::Key_End);
  ASSERT_TRUE(PickerShown(*window));
  Xdotool("mousemove 1400 100 mousedown 1");
  Xdotool("mousemove 1700 300");
  Xdotool("mousemove 2040 460 mouseup 1");
  ASSERT_TRUE(PickerGone(*window));
  EXPECT_EQ(list->currentText(), "Region at 1400,100 (640x360)");
  EXPECT_EQ(Settings(store_).ReadText(kCaptureAreaKey).value_or(""), "region:1400,100,640,360");
  const std::string region = RecordFromWindow(*window);
  EXPECT_EQ(VideoSize(region), std::pair(640, 360));
  ExpectColours(region, {{105, 105}, {295, 195}}, kRed);  // the red window, 100 pixels in
  ExpectColours(region, {{10, 10}, {630, 350}, {400, 50}}, kBlue);

  // A window: the one clicked, at its own size. It is the entry after the
  // region in use.
  Choose(*window, Qt::Key_Down);
  ASSERT_TRUE(PickerShown(*window));
  Xdotool("mousemove 1600 250 click 1");
  ASSERT_TRUE(PickerGone(*window));
  EXPECT_EQ(window->captureArea().kind, CaptureArea::Kind::Window);
  EXPECT_EQ(window->captureArea().window, red_);
  const std::string picked = RecordFromWindow(*window);
  EXPECT_EQ(VideoSize(picked), std::pair(200, 100));
  ExpectColours(picked, {{5, 5}, {60, 70}, {194, 94}}, kRed);  // the pointer, drawn in, rests at 100,50

  // A window, whose id the next session does not share, is not kept
  // across a restart; a region is.
  window.reset();
  window = Make();
  EXPECT_EQ(window->ControlAs<QComboBox>(IDC_CAPTURE_AREA)->currentText(), "Primary monitor (1280x720)");
  window.reset();
  Store(kCaptureAreaKey, "region:1400,100,640,360");
  window = Make();
  EXPECT_EQ(window->ControlAs<QComboBox>(IDC_CAPTURE_AREA)->currentText(), "Region at 1400,100 (640x360)");
}

// On a desktop scaled 2x, Qt's pixels are two of the screen's: a region
// dragged over the screen's pixels 1400,100 to 2040,460 is recorded as
// exactly that. Run in a process of its own, started with the scale.
TEST_F(CaptureAreaWindowTest, OnAScaledDesktopARegionIsTheScreensPixelsDragged) {
  if (!std::getenv("ORVEX_SCALED_DESKTOP")) {
    ChildProcess scaled({"/proc/self/exe", "--gtest_filter=*OnAScaledDesktop*"},
                        {"QT_SCALE_FACTOR=2", "ORVEX_SCALED_DESKTOP=1"}, dir_ / "scaled.log");
    EXPECT_EQ(scaled.WaitForExit(std::chrono::seconds(120)), 0) << ReadFile(dir_ / "scaled.log");
    return;
  }
  auto window = Show(Services());
  ASSERT_EQ(window->devicePixelRatio(), 2);
  Choose(*window, Qt::Key_End);
  ASSERT_TRUE(PickerShown(*window));
  Xdotool("mousemove 1400 100 mousedown 1");
  Xdotool("mousemove 2040 460 mouseup 1");
  ASSERT_TRUE(PickerGone(*window));
  EXPECT_EQ(Settings(store_).ReadText(kCaptureAreaKey).value_or(""), "region:1400,100,640,360");
  EXPECT_EQ(window->ControlAs<QComboBox>(IDC_CAPTURE_AREA)->currentText(), "Region at 1400,100 (640x360)");
}

}  // namespace

int main(int argc, char** argv) { return RunOnVirtualDesktop(argc, argv, 2560, 720, kDebugLog); }
