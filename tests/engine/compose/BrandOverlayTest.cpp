// The brand image the engine draws into the recorded picture, judged on a
// still virtual desktop: its colours at their places, the desktop through
// its transparent part, and a change of place while recording.
#include <gtest/gtest.h>

#include <thread>

#include "Fixtures.h"
#include "MediaProbe.h"
#include "Processes.h"
#include "TimedRecording.h"
#include "capmill/capmill.h"

using namespace testsupport;

namespace {

// 96x32: red, blue, then a transparent third.
constexpr int kImageWidth = 96, kImageHeight = 32;

class BrandOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = MissingDesktopTools(); !why.empty()) GTEST_SKIP() << why;
    desktop_ = std::make_unique<VirtualDesktop>(640, 480, false);
    ASSERT_TRUE(desktop_->ok());
    image_ = dir_ / "brand.png";
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i color=red:s=32x32 -f lavfi -i color=blue:s=32x32 "
                         "-f lavfi -i color=black@0:s=32x32 -filter_complex "
                         "\"[0]format=rgba[a];[1]format=rgba[b];[2]format=rgba[c];[a][b][c]hstack=3\" "
                         "-frames:v 1 -y " +
                         image_),
              0);
    qelsetFrameRate(10);
    qelSetVideoRes(640, 480);
  }
  void TearDown() override { qelSetBrandOverlay(nullptr, nullptr); }

  // Whether the image's three thirds are at (x, y) in the picture: red, blue,
  // and the desktop's own colour (that of a far corner).
  static void ExpectImageAt(const RgbPicture& picture, int x, int y) {
    const uint32_t desktop = picture.At(picture.width - 5, 5);
    EXPECT_TRUE(CloseColour(picture.At(x + 16, y + 16), 0xff0000, 40)) << std::hex << picture.At(x + 16, y + 16);
    EXPECT_TRUE(CloseColour(picture.At(x + 48, y + 16), 0x0000ff, 40)) << std::hex << picture.At(x + 48, y + 16);
    EXPECT_TRUE(CloseColour(picture.At(x + 80, y + 16), desktop, 12)) << std::hex << picture.At(x + 80, y + 16);
  }

  TempDir dir_;
  std::unique_ptr<VirtualDesktop> desktop_;
  std::string image_;
};

}  // namespace

// Bottom Right, 10 pixels from the edges; 2 s in it moves to Top Left and
// the next second shows it there alone. An image that cannot be read, or an
// unknown place, is refused and changes nothing.
TEST_F(BrandOverlayTest, TheImageIsDrawnAtItsPlaceAndMovesWhileRecording) {
  ASSERT_EQ(qelSetBrandOverlay(image_.c_str(), "Bottom Right"), 1);
  EXPECT_EQ(qelSetBrandOverlay((dir_ / "missing.png").c_str(), "Top Left"), 0);
  EXPECT_EQ(qelSetBrandOverlay(image_.c_str(), "Somewhere"), 0);
  const std::string path = dir_ / "brand.mp4";
  ASSERT_TRUE(RecordFor([&] { qelRecordScreen(path.c_str()); }, 4,
                        [&] {
                          std::this_thread::sleep_for(std::chrono::seconds(2));
                          EXPECT_EQ(qelSetBrandOverlay(image_.c_str(), "top left"), 1);
                        })
                  .started);
  const int right = 640 - kImageWidth - 10, bottom = 480 - kImageHeight - 10;
  const RgbPicture before = DecodePicture(path, 1.0);
  ASSERT_TRUE(before.ok());
  {
    SCOPED_TRACE("bottom right, 1 s in");
    ExpectImageAt(before, right, bottom);
    EXPECT_FALSE(CloseColour(before.At(10 + 16, 10 + 16), 0xff0000, 40));
  }
  const RgbPicture after = DecodePicture(path, 3.2);
  ASSERT_TRUE(after.ok());
  {
    SCOPED_TRACE("top left, 3.2 s in");
    ExpectImageAt(after, 10, 10);
    EXPECT_FALSE(CloseColour(after.At(right + 16, bottom + 16), 0xff0000, 40));
  }
}
