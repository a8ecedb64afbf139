// Camera placement rules and the camera feed, with FFmpeg's virtual source
// standing in for a webcam: the picture arrives mirrored, in time, and a stop
// gives the device back at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <thread>

#include "Processes.h"
#include "features/CameraPlacement.h"
#include "platform/CameraFeed.h"
#include "QtPrinters.h"

using namespace orvex;
using namespace std::chrono;
using testsupport::ReadFile;
using testsupport::WaitUntil;

namespace {

// The feed writes its debug lines to this scratch log. Setting the variable while globals are
// initialised puts it in place before any feed exists, and SetUp checks that it worked.
const std::string kDebugLog = testsupport::ScratchLog("camera-feed");
const bool kDebugLogSet = ::setenv("ORVEX_DEBUG_LOG", kDebugLog.c_str(), 1) == 0;
// Left half red, right half blue.
constexpr char kCamera[] = "lavfi:color=c=red:s=160x240:r=15,pad=320:240:0:0:blue";

TEST(CameraPlacementTest, PlacementsKeepTenPixelsFromTheEdges) {
  const QSize screen(1920, 1080);
  // Placement 3 is the bottom right corner: 1920 - 200 - 10 = 1710 across and 1080 - 200 - 10 =
  // 870 down.
  EXPECT_EQ(CameraOverlayRect(3, 200, screen), QRect(1710, 870, 200, 200));
  // The centre with the odd size 201 gives (1920 - 201) / 2 = 859 and (1080 - 201) / 2 = 439, with
  // the halves truncated.
  EXPECT_EQ(CameraOverlayRect(8, 201, screen).topLeft(), QPoint(859, 439));
  EXPECT_EQ(CameraOverlayRect(0, 200, screen).topLeft(), QPoint(10, 10));
  EXPECT_EQ(CameraOverlayRect(4, 200, screen).topLeft(), QPoint(860, 10));
  EXPECT_EQ(CameraOverlayRect(7, 200, screen).topLeft(), QPoint(1710, 440));
  EXPECT_EQ(CameraOverlayRect(12, 200, screen).topLeft(), QPoint(10, 10));
  // Names match regardless of case; "Centre", which is not in the list, gives 0, and so does the
  // unknown placement 12 above.
  EXPECT_EQ(CameraPlacementValue("center"), 8);
  EXPECT_EQ(CameraPlacementValue("BOTTOM RIGHT"), 3);
  EXPECT_EQ(CameraPlacementValue("Centre"), 0);
  // The drawn size is held between 1 and the screen's height, 1080.
  EXPECT_EQ(DrawnCameraSize(0, screen), 1);
  EXPECT_EQ(DrawnCameraSize(50000, screen), 1080);
  EXPECT_EQ(DrawnCameraSize(200, screen), 200);
  EXPECT_EQ(CameraCardText("USB Camera", 200, 1, 3), "\U0001F4F9 LIVE\n\nUSB Camera\n\n200px \u2022 Square \u2022 Bottom Right");
}

// Each placement of the list, by its name, on a screen of odd size (the
// middles round toward zero).
TEST(CameraPlacementTest, EveryPlacementStandsWhereItsNameSays) {
  const QSize screen(1921, 1081);
  // On 1921x1081, right = 1711, bottom = 871, and the middles are (1921 - 200) / 2 = 860 and (1081
  // - 200) / 2 = 440.
  const int right = 1921 - 200 - 10, bottom = 1081 - 200 - 10, middleX = 860, middleY = 440;
  const std::vector<std::pair<std::string, QPoint>> table = {
      {"Top Left", {10, 10}},          {"Top Right", {right, 10}},        {"Bottom Left", {10, bottom}},
      {"Bottom Right", {right, bottom}}, {"Top Center", {middleX, 10}},   {"Bottom Center", {middleX, bottom}},
      {"Middle Left", {10, middleY}},  {"Middle Right", {right, middleY}}, {"Center", {middleX, middleY}}};
  // The table follows the placement values: entry i's name gives i, i gives back the same name,
  // and the rect stands where the table says.
  for (size_t i = 0; i < table.size(); ++i) {
    const auto& [name, where] = table[i];
    SCOPED_TRACE(name);
    const int value = CameraPlacementValue(name);
    EXPECT_EQ(value, static_cast<int>(i));
    EXPECT_STREQ(CameraPlacementName(value), name.c_str());
    EXPECT_EQ(CameraOverlayRect(value, 200, screen), QRect(where, QSize(200, 200)));
  }
}

TEST(CameraPlacementTest, PreviewLayoutCentresTheListRightOfItsLabel) {
  // With a label 50 wide, the label sits at 10,10 and the list starts 10 past it, at 70. The video
  // fills the rest below 40 with 10-pixel margins: 480 - 20 = 460 wide and 400 - 50 = 350 high.
  PreviewGeometry narrow = LayOutPreview(QSize(480, 400), 50);
  EXPECT_EQ(narrow.list.x(), 70);
  EXPECT_EQ(narrow.list.width(), 350);
  EXPECT_EQ(narrow.label, QRect(10, 10, 50, 14));
  EXPECT_EQ(narrow.video, QRect(10, 40, 460, 350));
  // On a wide window the list is 500 wide and centred: (1200 - 500) / 2 = 350.
  PreviewGeometry wide = LayOutPreview(QSize(1200, 800), 50);
  EXPECT_EQ(wide.list.x(), 350);
  EXPECT_EQ(wide.list.width(), 500);
  EXPECT_EQ(LayOutPreview(QSize(650, 400), 0).list.width(), 400);
  EXPECT_TRUE(LayOutPreview(QSize(0, 400), 50).video.isNull());
}

class CameraFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops if the log variable could not be set; without ffmpeg the feed tests are skipped.
    ASSERT_TRUE(kDebugLogSet);
    if (!testsupport::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    // The log is shared and only grows, so Debug returns just the lines written after this test
    // began.
    debugStart_ = ReadFile(kDebugLog).size();
  }
  std::string Debug() const { return ReadFile(kDebugLog).substr(debugStart_); }
  size_t debugStart_ = 0;
};

TEST_F(CameraFeedTest, PicturesArriveMirroredAtTheSourcesRate) {
  FfmpegCameraFeed feed;
  feed.SetPictureSize(QSize(200, 200));
  // The callbacks are written for a thread other than the test's: the counters are atomic and the
  // last picture is guarded by a lock.
  std::atomic<int> pictures{0};
  std::atomic<bool> started{false};
  QImage last;
  std::mutex lastLock;
  CameraFeed::Callbacks callbacks;
  callbacks.started = [&] { started = true; };
  callbacks.pictureReady = [&] {
    // Taken at once, so every picture announces itself.
    QImage picture = feed.TakePicture();
    std::lock_guard<std::mutex> guard(lastLock);
    if (!picture.isNull()) last = picture;
    ++pictures;
  };
  feed.Start(kCamera, callbacks);
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }, seconds(10))) << Debug();
  // Counting starts only once started has fired, so opening the source does not count against the
  // rate.
  const int before = pictures;
  std::this_thread::sleep_for(seconds(2));
  const int inTwoSeconds = pictures - before;
  EXPECT_GE(inTwoSeconds, 24);  // 15 per second, paced by their timestamps
  EXPECT_LE(inTwoSeconds, 36);
  {
    std::lock_guard<std::mutex> guard(lastLock);
    ASSERT_EQ(last.size(), QSize(200, 200));
    // The source is red on its left half and blue on its right. Mirrored and scaled to 200x200, x
    // 40 is blue and x 160 is red.
    EXPECT_EQ(QColor(last.pixel(40, 100)), QColor(Qt::blue)) << "mirrored: blue on the left";
    EXPECT_EQ(QColor(last.pixel(160, 100)), QColor(Qt::red));
  }
  const auto stopping = steady_clock::now();
  // Stop must return within half a second and leave the feed not running.
  feed.Stop();
  EXPECT_LT(steady_clock::now() - stopping, milliseconds(500));
  EXPECT_FALSE(feed.running());
  const std::string debug = Debug();
  EXPECT_NE(debug.find("Video capture initialized successfully\n"), std::string::npos);
  EXPECT_NE(debug.find("Video capture started successfully\n"), std::string::npos);
  // The initialized line must come before the started line.
  EXPECT_LT(debug.find("initialized successfully"), debug.find("started successfully"));
}

TEST_F(CameraFeedTest, ACameraThatIsNotThereFailsWithItsLines) {
  // PreviewLogWords switches the failure lines to the camera preview wording checked below.
  FfmpegCameraFeed feed(PreviewLogWords());
  std::atomic<bool> failed{false};
  CameraFeed::Callbacks callbacks;
  callbacks.failed = [&] { failed = true; };
  feed.Start("No Such Camera 9000", callbacks);
  ASSERT_TRUE(WaitUntil([&] { return failed.load(); }, seconds(5)));
  feed.Stop();
  EXPECT_NE(Debug().find("Failed to find video capture device for camera preview\n"
                         "Camera preview video capture initialization failed\n"),
            std::string::npos)
      << Debug();

  FfmpegCameraFeed broken;
  // The callbacks are shared with the first feed, so failed is cleared before the second start.
  failed = false;
  // An unknown lavfi filter fails with the default wording rather than the preview wording.
  broken.Start("lavfi:nosuchfilter=x=1", callbacks);
  ASSERT_TRUE(WaitUntil([&] { return failed.load(); }, seconds(5)));
  broken.Stop();
  EXPECT_NE(Debug().find("Failed to add video capture filter\nVideo capture initialization failed\n"), std::string::npos);
}

TEST_F(CameraFeedTest, StopEndsABlockedReadAndTheFeedStartsAgain) {
  // A source that gives one picture every 20 s: the thread waits inside it.
  FfmpegCameraFeed feed;
  std::atomic<bool> started{false};
  CameraFeed::Callbacks callbacks;
  callbacks.started = [&] { started = true; };
  // r=0.05 is one picture every 20 s, so once started, the reading thread blocks waiting for the
  // next picture.
  feed.Start("lavfi:color=c=green:s=64x64:r=0.05", callbacks);
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }, seconds(10)));
  // Gives the thread time to be inside the blocked read before Stop.
  std::this_thread::sleep_for(milliseconds(300));
  auto stopping = steady_clock::now();
  feed.Stop();
  EXPECT_LT(steady_clock::now() - stopping, milliseconds(500));
  // Cleared so that the wait sees the second start, which shows the same feed starts again after
  // Stop.
  started = false;
  feed.Start(kCamera, callbacks);
  EXPECT_TRUE(WaitUntil([&] { return started.load(); }, seconds(10)));
}

}  // namespace
