// The camera the engine draws into the recorded picture, from generated
// sources on a still virtual desktop: mirrored in its shape at its place,
// changed and moved while recording, and a card where a camera ended.
#include <gtest/gtest.h>

#include <thread>

#include "Fixtures.h"
#include "MediaProbe.h"
#include "Processes.h"
#include "TimedRecording.h"
#include "capmill/capmill.h"

using namespace testsupport;

namespace {

// Blue on its left half, red on its right: mirrored, red is on the left.
const char kHalves[] = "lavfi:color=red:size=320x240:rate=15,drawbox=x=0:y=0:w=160:h=240:color=blue:t=fill";
// Green for one second, then the source ends.
const char kEndsSoon[] = "lavfi:color=green:size=320x240:rate=15:duration=1";

class CameraOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = MissingDesktopTools(); !why.empty()) GTEST_SKIP() << why;
    desktop_ = std::make_unique<VirtualDesktop>(640, 480, false);
    ASSERT_TRUE(desktop_->ok());
    qelsetFrameRate(15);
    qelSetVideoRes(640, 480);
  }
  void TearDown() override { qelSetCameraOverlay(nullptr, 0, 0, nullptr); }

  TempDir dir_;
  std::unique_ptr<VirtualDesktop> desktop_;
};

struct Expected {
  int x, y;
  uint32_t colour;
  int tolerance = 40;  // near colours (the desktop, the dark card) take 12
};

// The colours at their places in the picture at `seconds` into the file.
void ExpectColoursAt(const std::string& path, double seconds, const char* what, std::vector<Expected> expected) {
  SCOPED_TRACE(std::string(what) + ", " + std::to_string(seconds) + " s in");
  const RgbPicture picture = DecodePicture(path, seconds);
  ASSERT_TRUE(picture.ok());
  for (const Expected& point : expected)
    EXPECT_TRUE(CloseColour(picture.At(point.x, point.y), point.colour, point.tolerance))
        << point.x << "," << point.y << ": " << std::hex << picture.At(point.x, point.y) << " for " << point.colour;
}

}  // namespace

// A 120 px circle at Bottom Right, mirrored; 2 s in, a camera that ends after
// a second takes its place as a 100 px square at Top Left, and is drawn as
// the plain card once it has ended. Names, shapes, sizes and places the
// engine cannot take are refused and change nothing.
TEST_F(CameraOverlayTest, TheCameraIsDrawnMirroredInItsShapeAndFollowsChanges) {
  EXPECT_EQ(qelSetCameraOverlay("No Such Camera", 0, 200, "Center"), 0);
  ASSERT_EQ(qelSetCameraOverlay(kHalves, 0, 120, "Bottom Right"), 1);
  EXPECT_EQ(qelSetCameraOverlay(kEndsSoon, 2, 100, "Top Left"), 0);
  EXPECT_EQ(qelSetCameraOverlay(kEndsSoon, 1, 1, "Top Left"), 0);
  EXPECT_EQ(qelSetCameraOverlay(kEndsSoon, 1, 100, "Somewhere"), 0);
  const std::string path = dir_ / "camera.mp4";
  ASSERT_TRUE(RecordFor([&] { qelRecordScreen(path.c_str()); }, 5.5,
                        [&] {
                          std::this_thread::sleep_for(std::chrono::seconds(2));
                          EXPECT_EQ(qelSetCameraOverlay(kEndsSoon, 1, 100, "top left"), 1);
                        })
                  .started);

  // The circle: 120 px from (510, 350), centred on (570, 410).
  const uint32_t desktop = DecodePicture(path, 1.5).At(320, 240);
  ExpectColoursAt(path, 1.5, "circle at bottom right",
                  {{540, 410, 0xff0000},
                   {600, 410, 0x0000ff},
                   // Inside the square, outside the circle: the desktop.
                   {514, 354, desktop, 12},
                   {20, 20, desktop, 12}});
  ExpectColoursAt(path, 2.6, "square at top left", {{12, 12, 0x008000}, {60, 60, 0x008000}, {570, 410, desktop, 12}});
  ExpectColoursAt(path, 5.0, "the card of the camera that ended", {{60, 60, 0x141414, 12}, {12, 12, 0x141414, 12}});
}

// A moving camera (FFmpeg's test pattern, for 2 s) is drawn moving; once it
// has ended the caller's card (yellow on its left, magenta on its right)
// stands in for it: scaled into its circle, not mirrored, with the desktop
// outside the circle; taken away, the plain dark card is drawn.
TEST_F(CameraOverlayTest, AMovingCameraThenTheCallersCardWhenItEnds) {
  const std::string card = dir_ / "card.png";
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i "
                       "color=yellow:size=60x60,drawbox=x=30:y=0:w=30:h=60:color=magenta:t=fill -frames:v 1 " +
                       card),
            0);
  EXPECT_EQ(qelSetCameraCard((dir_ / "missing.png").c_str()), 0);
  ASSERT_EQ(qelSetCameraCard(card.c_str()), 1);
  ASSERT_EQ(qelSetCameraOverlay("lavfi:testsrc2=size=320x240:rate=15:duration=2", 0, 100, "Top Left"), 1);
  const std::string path = dir_ / "card.mp4";
  ASSERT_TRUE(RecordFor([&] { qelRecordScreen(path.c_str()); }, 5,
                        [&] {
                          std::this_thread::sleep_for(std::chrono::milliseconds(3500));
                          EXPECT_EQ(qelSetCameraCard(""), 1);
                        })
                  .started);
  // The circle: 100 px from (10, 10), centred on (60, 60).
  const RgbPicture early = DecodePicture(path, 0.6), later = DecodePicture(path, 1.4);
  ASSERT_TRUE(early.ok() && later.ok());
  int moved = 0;
  for (int y = 30; y < 90; ++y)
    for (int x = 30; x < 90; ++x) moved += !CloseColour(early.At(x, y), later.At(x, y), 30);
  EXPECT_GT(moved, 60 * 60 / 10) << "the pattern stood still";
  const uint32_t desktop = DecodePicture(path, 2.8).At(320, 240);
  ExpectColoursAt(path, 2.8, "the caller's card", {{35, 60, 0xffff00}, {85, 60, 0xff00ff}, {13, 13, desktop, 12}});
  ExpectColoursAt(path, 4.5, "the plain card again", {{35, 60, 0x141414, 12}, {85, 60, 0x141414, 12}});
}

// A camera's own pictures from a file (MJPEG, a second long) are decoded as a
// camera's are and looped: three seconds in, the halves are still drawn,
// mirrored, where a generated source that ended would show the card.
TEST_F(CameraOverlayTest, ACamerasPicturesFromAFileAreDrawnAndLooped) {
  const std::string file = dir_ / "camera.mkv";
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i " + std::string(kHalves).substr(6) +
                       " -t 1 -c:v mjpeg -q:v 3 " + file),
            0);
  ASSERT_EQ(qelSetCameraOverlay(("file:" + file).c_str(), 0, 100, "Top Left"), 1);
  const std::string path = dir_ / "file-camera.mp4";
  ASSERT_TRUE(RecordFor([&] { qelRecordScreen(path.c_str()); }, 3.5).started);
  ExpectColoursAt(path, 0.8, "the file's pictures", {{35, 60, 0xff0000}, {85, 60, 0x0000ff}});
  ExpectColoursAt(path, 3.0, "looped", {{35, 60, 0xff0000}, {85, 60, 0x0000ff}});
}
