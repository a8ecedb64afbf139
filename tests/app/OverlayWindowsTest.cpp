// The camera overlay, the camera preview and the brand overlay on a real X
// display, recorded by the real engine, in front of a plain green window that
// counts the clicks it receives. FFmpeg's virtual source is the webcam (left
// half red, right half blue); the logo is left half magenta, right half
// yellow. Driven with xdotool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPainter>
#include <QElapsedTimer>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "FakePrompts.h"
#include "FakeServices.h"
#include "Fixtures.h"
#include "MediaProbe.h"
#include "DisplayTestMain.h"
#include "RealWindowFixture.h"
#include "RecordingEnvironment.h"
#include "core/CapmillEngine.h"
#include "core/MainDialog.h"
#include "core/Settings.h"
#include "features/BrandOverlayDialog.h"
#include "features/CameraOverlayDialog.h"
#include "features/CameraPreviewDialog.h"
#include "platform/RegistryStore.h"

using namespace orvex;
using namespace testsupport;

namespace {

// All expected coordinates come from this 1280x720 desktop. A corner overlay sits 10 px in from
// both edges, so a 200 px camera at the bottom right starts at 1280-200-10 = 1070 and 720-200-10 =
// 510.
constexpr int kWidth = 1280, kHeight = 720;
const std::string kDebugLog = testsupport::ScratchLog("camera-windows");
// The 160 px wide red source padded to 320 px makes each colour exactly half the picture. A
// mirrored overlay therefore shows blue on its left and red on its right.
constexpr char kCamera[] = "lavfi:color=c=red:s=160x240:r=15,pad=320:240:0:0:blue";
constexpr char kYellowCamera[] = "lavfi:color=c=yellow:s=320x240:r=15";
// It is listed as a camera name but matches no source, so choosing it makes capture initialisation
// fail.
constexpr char kMissingCamera[] = "Missing Camera";
// Colours are 0xRRGGBB and are compared against decoded pixels with a tolerance, never exactly.
constexpr uint32_t kRed = 0xff0000, kBlue = 0x0000ff, kGreen = 0x00ff00, kYellow = 0xffff00, kCard = 0x141414;
constexpr uint32_t kMagenta = 0xff00ff, kWhite = 0xffffff;

// The desktop behind the overlays: plain green, counting the clicks it gets.
class Backdrop : public QWidget {
 public:
  // Read by the transparent-brand test to prove a click went through the overlay to the desktop.
  int clicks = 0;

 protected:
  // Any button counts, and the event is not passed on.
  void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

// Only the command's output is returned; its exit status is dropped, so callers judge success by
// the window state they wait for afterwards.
std::string Xdotool(const std::string& arguments) {
  std::string output;
  RunCommand("xdotool " + arguments, &output);
  return output;
}

// The base fixture supplies the engine, settings store, scratch directory and fake notifier used
// below. SetUp adds camera settings and the backdrop window.
class OverlayWindowsTest : public RealWindowTest {
 protected:
  void SetUp() override {
    RealWindowTest::SetUp();
    // A failed or skipped base setup leaves nothing to build on, so the rest is not run.
    if (HasFatalFailure() || IsSkipped()) return;
    // These settings are stored before any test calls Make, so the window reads them when it is
    // built. A test overrides one by storing it again before Make.
    Store("ShowAdvancedOptions", "TRUE");
    Store("IncludeCamera", "TRUE");
    Store("CameraSize", "200");
    Store("CameraPlacement", "Bottom Right");
    Store("SelectedCamera", kCamera);
    // A plain green desktop behind everything.
    backdrop_.setStyleSheet("background-color: #00ff00;");
    backdrop_.setGeometry(0, 0, kWidth, kHeight);
    backdrop_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop_));
    // The debug log is shared across the run, so each test reads only what was written after this
    // offset.
    debugStart_ = ReadFile(kDebugLog).size();
  }
  std::unique_ptr<CMainDlg> Make() {
    MainWindowServices services = Services();
    // Offers the split-colour camera, the all-yellow camera and the missing one. The preview test
    // expects exactly these three entries.
    services.cameraNames = [] { return std::vector<std::string>{kCamera, kYellowCamera, kMissingCamera}; };
    auto window = Show(services);
    // Puts the main window at a known spot; the drawn-in brand test checks the desktop just beside
    // it.
    window->move(20, 20);
    return window;
  }
  std::string Debug() const { return ReadFile(kDebugLog).substr(debugStart_); }
  // Starts as the button does and waits for the engine's clock and the camera's first picture.
  void StartRecording(CMainDlg& window, bool waitForCamera = true) {
    QTest::mouseClick(window.ControlAs<QPushButton>(IDC_START_STOP), Qt::LeftButton);
    // A non-null global timer is the sign that the engine's clock has started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine_.GetGlobalTimer() != nullptr; }, 10000));
    if (waitForCamera) {
      // The capture message follows only when this wait times out, so the log explains why the
      // camera never delivered a picture.
      ASSERT_TRUE(QTest::qWaitFor([&] { return window.cameraOverlay() && window.cameraOverlay()->capturing(); }, 10000))
          << Debug();
    }
  }
  // Stops and returns the finished file.
  std::string StopRecording(CMainDlg& window) {
    // The spy is attached before the click so a RecordingFinished emitted quickly is not missed.
    QSignalSpy finished(&window.controller(), &RecordingController::RecordingFinished);
    QTest::mouseClick(window.ControlAs<QPushButton>(IDC_START_STOP), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() >= 1; }, 15000));
    // The first argument of the first emission is the file path. If the signal never came, an
    // empty path makes the later decode fail visibly.
    return finished.count() ? finished[0][0].toString().toStdString() : "";
  }
  template <typename Answer>
  static void WhenModalShows(Answer answer) {
    // The timer is queued before the call that opens the dialog, so it fires about 100 ms later
    // from inside that dialog's event loop. An assertion failing inside the lambda returns only
    // from the lambda.
    QTimer::singleShot(100, answer);
  }
  static bool Colour(const RgbPicture& picture, int x, int y, uint32_t expected) {
    // A tolerance of 40 absorbs video compression and scaling changes to the colour.
    return CloseColour(picture.At(x, y), expected, 40);
  }

  // A 400x100 logo, left half magenta, right half yellow.
  std::string MakeLogo() {
    // RGB32 has no alpha channel, so the logo is fully opaque and any transparency in the
    // recording comes from the overlay itself.
    QImage logo(400, 100, QImage::Format_RGB32);
    logo.fill(QColor(255, 255, 0));
    // The left 200 px of the 400 px width are painted over the yellow fill, giving equal halves.
    QPainter(&logo).fillRect(0, 0, 200, 100, QColor(255, 0, 255));
    const std::string path = dir_ / "logo.png";
    EXPECT_TRUE(logo.save(QString::fromStdString(path)));
    return path;
  }
  // Brand on, logo only, 250x200 on a white background.
  void StoreBrand(int position, bool transparent) {
    // With the camera off, only the brand overlay appears, so recorded colours near the corner can
    // only come from it.
    Store("IncludeCamera", "FALSE");
    Store("EnableBrand", "TRUE");
    Store("BrandShowName", "FALSE");
    Store("BrandShowTitle", "FALSE");
    Store("BrandLogoPath", MakeLogo());
    // In these tests position 3 lands at the bottom right and position 0 at the top left.
    Store("BrandPosition", std::to_string(position));
    Store("BrandTransparent", transparent ? "TRUE" : "FALSE");
  }

  Backdrop backdrop_;
  size_t debugStart_ = 0;
};

// Checks that the overlay does not steal keyboard focus, and that a mirrored circle is recorded
// with the desktop showing in the square's corners.
TEST_F(OverlayWindowsTest, TheOverlayIsRecordedMirroredInItsCircleWithoutTakingTheFocus) {
  auto window = Make();
  Xdotool("windowfocus --sync " + std::to_string(window->winId()));
  // Gives the window manager time to settle focus before it is sampled.
  QTest::qWait(200);
  const std::string focusBefore = Xdotool("getwindowfocus");
  StartRecording(*window);
  CCameraOverlayDlg* overlay = window->cameraOverlay();
  // Bottom Right with size 200 gives (1070, 510), the 10 px margin from each edge.
  EXPECT_EQ(overlay->geometry(), QRect(1070, 510, 200, 200));
  EXPECT_EQ(Xdotool("getwindowfocus"), focusBefore);
  std::string properties;
  RunCommand("xprop -id " + std::to_string(overlay->winId()), &properties);
  // The window is kept above others, and its WM hints refuse input focus. This matches the
  // unchanged focus checked above.
  EXPECT_NE(properties.find("_NET_WM_STATE_ABOVE"), std::string::npos) << properties;
  EXPECT_NE(properties.find("Client accepts input or input focus: False"), std::string::npos) << properties;
  // Recording runs past 2 s so the frame decoded below exists.
  QTest::qWait(2500);
  const std::string path = StopRecording(*window);
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_FALSE(overlay->feedRunning());

  // The frame at 2.0 s is sampled.
  const RgbPicture picture = DecodePicture(path, 2.0);
  ASSERT_TRUE(picture.ok()) << path;
  // The overlay spans x 1070 to 1270. x=1120 in its left half is blue and x=1220 in its right half
  // is red, which is the reverse of the source, so the picture is mirrored.
  EXPECT_TRUE(Colour(picture, 1120, 610, kBlue)) << std::hex << picture.At(1120, 610);
  EXPECT_TRUE(Colour(picture, 1220, 610, kRed)) << std::hex << picture.At(1220, 610);
  // (1075, 515) lies in the square's corner outside the circle, so the green desktop shows there.
  EXPECT_TRUE(Colour(picture, 1075, 515, kGreen)) << std::hex << picture.At(1075, 515);
  const std::string debug = Debug();
  // Each line only has to appear somewhere after the test began; their order is not checked.
  for (const char* line : {"Video capture initialized successfully\n",
                           "Video capture started successfully\n", "Camera overlay shown\n", "Video capture stopped\n",
                           "Video capture cleaned up\n", "Camera overlay hidden\n"})
    EXPECT_NE(debug.find(line), std::string::npos) << line;
}

// Shape 1 is the square: its corner pixel (1075, 515) is camera blue rather than the green seen
// through a circle.
TEST_F(OverlayWindowsTest, SquareAndCentreAndACameraThatIsNotThere) {
  Store("CameraAreaShape", "1");
  auto window = Make();
  StartRecording(*window);
  QTest::qWait(1500);
  // Centred during the recording: the overlay moves to its new place.
  window->ControlAs<QComboBox>(IDC_PLACEMENT)->setCurrentText("Center");
  QTest::qWait(1500);
  window->ControlAs<QComboBox>(IDC_CAMERA)->setCurrentText(kMissingCamera);
  QTest::qWait(1500);
  std::string path = StopRecording(*window);
  // At 1 s the overlay is still at the bottom right; at 2.5 s it is centred. At 4 s the missing
  // camera shows the dark card instead of a picture.
  RgbPicture square = DecodePicture(path, 1.0);
  ASSERT_TRUE(square.ok());
  EXPECT_TRUE(Colour(square, 1075, 515, kBlue)) << std::hex << square.At(1075, 515);
  RgbPicture centred = DecodePicture(path, 2.5);
  EXPECT_TRUE(Colour(centred, 542, 262, kBlue)) << std::hex << centred.At(542, 262);
  EXPECT_TRUE(Colour(centred, 735, 455, kRed)) << std::hex << centred.At(735, 455);
  RgbPicture card = DecodePicture(path, 4.0);
  EXPECT_TRUE(Colour(card, 545, 455, kCard)) << std::hex << card.At(545, 455);
  const std::string debug = Debug();
  // The failure lines are searched for only after the restart, and must follow each other, so an
  // earlier successful start of the first camera cannot satisfy the check.
  const size_t restart = debug.find("Restarting video capture with new camera\n");
  ASSERT_NE(restart, std::string::npos) << debug;
  EXPECT_NE(debug.find("Failed to find video capture device\nVideo capture initialization failed\n", restart),
            std::string::npos)
      << debug;
}

TEST_F(OverlayWindowsTest, ACameraChangeRestartsTheCaptureAndASizeChangeKeepsIt) {
  auto window = Make();
  StartRecording(*window);
  CCameraOverlayDlg* overlay = window->cameraOverlay();
  // The size edit is locked while recording; the overlay takes a new size all the same.
  overlay->SetCameraProperties(kCamera, 240, 0, 3);
  EXPECT_EQ(overlay->geometry(), QRect(kWidth - 250, kHeight - 250, 240, 240));
  EXPECT_TRUE(overlay->capturing());
  // Only a size change has happened so far, and it must not stop the running capture.
  EXPECT_EQ(Debug().find("Video capture stopped\n"), std::string::npos);
  window->ControlAs<QComboBox>(IDC_CAMERA)->setCurrentText(kYellowCamera);
  // Changing the camera restarts capture, so capturing() turns false and then true again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->capturing(); }, 5000));
  QTest::qWait(1500);
  const std::string path = StopRecording(*window);
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok);
  // Half a second before the end the yellow camera is showing. (kWidth-130, kHeight-130) = (1150,
  // 590) is the centre of the 240 px overlay.
  const RgbPicture last = DecodePicture(path, file.Video()->DurationSeconds() - 0.5);
  EXPECT_TRUE(Colour(last, kWidth - 130, kHeight - 130, kYellow)) << std::hex << last.At(kWidth - 130, kHeight - 130);
  // The three lines must be consecutive: the old capture is fully torn down before the new camera
  // starts.
  EXPECT_NE(Debug().find("Video capture stopped\nVideo capture cleaned up\nRestarting video capture with new camera\n"),
            std::string::npos)
      << Debug();
}

TEST_F(OverlayWindowsTest, DraggedWithTheMouseBackWithAShapeChangeHiddenWithARightClick) {
  auto window = Make();
  StartRecording(*window);
  CCameraOverlayDlg* overlay = window->cameraOverlay();
  const QPoint start = overlay->geometry().center();
  // Press, an intermediate move, then release at the target, each with a pause. The application
  // sees a real drag rather than a jump.
  Xdotool(QString("mousemove --sync %1 %2 mousedown 1").arg(start.x()).arg(start.y()).toStdString());
  QTest::qWait(100);
  Xdotool(QString("mousemove --sync %1 %2").arg(start.x() - 60).arg(start.y() - 30).toStdString());
  QTest::qWait(100);
  Xdotool(QString("mousemove --sync %1 %2 mouseup 1").arg(start.x() - 300).arg(start.y() - 200).toStdString());
  // The window follows the pointer's total offset of (-300, -200), moving from (1070, 510) to
  // (770, 310).
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->pos() == QPoint(1070 - 300, 510 - 200); }, 2000))
      << overlay->pos().x() << "," << overlay->pos().y();
  QTest::mouseClick(window->ControlAs<QRadioButton>(IDC_SQUARE), Qt::LeftButton, {}, QPoint(8, 8));
  // Changing the shape puts the overlay back at its placement position, discarding the drag.
  EXPECT_EQ(overlay->pos(), QPoint(1070, 510));
  const QPoint centre = overlay->geometry().center();
  // A right click on the overlay hides it and stops its feed while the recording keeps running.
  Xdotool(QString("mousemove --sync %1 %2 click 3").arg(centre.x()).arg(centre.y()).toStdString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay->isVisible(); }, 2000));
  EXPECT_FALSE(overlay->feedRunning());
  StopRecording(*window);
}

TEST_F(OverlayWindowsTest, ThePreviewTakesTheCameraFromTheOverlayAndGivesItBack) {
  auto window = Make();
  StartRecording(*window);
  QElapsedTimer recorded;  // about the recording's own time: its clock has just started
  recorded.start();
  window->OnShowCamera();
  window->OnTrayCommand(32782);  // "Show Camera" from the tray: the same window
  // Exactly one visible preview proves the tray command reused the window opened just before it.
  int previews = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    previews += qobject_cast<CCameraPreviewDlg*>(widget) && widget->isVisible();
  EXPECT_EQ(previews, 1);
  CCameraPreviewDlg* preview = window->cameraPreview();
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview->capturing(); }, 10000)) << Debug();
  const std::string debug = Debug();
  // The overlay's capture is cleaned up before the preview's capture starts, so the camera is
  // handed over rather than shared.
  EXPECT_LT(debug.find("Video capture cleaned up\n"), debug.find("Camera preview video capture started successfully\n"));
  EXPECT_FALSE(window->cameraOverlay()->isVisible());
  // "Include Camera" ticked again while the preview holds the camera: no overlay, no "LIVE" card.
  auto* include = window->ControlAs<QCheckBox>(IDC_INCLUDE_CAMERA);
  // Two clicks untick and tick the box again; the overlay must stay hidden because the preview
  // still holds the camera.
  for (int click = 0; click < 2; ++click) QTest::mouseClick(include, Qt::LeftButton, {}, QPoint(8, include->height() / 2));
  EXPECT_TRUE(include->isChecked());
  EXPECT_FALSE(window->cameraOverlay()->isVisible());
  EXPECT_FALSE(window->cameraOverlay()->feedRunning());

  // Full screen by its key: the recording shows the camera over the whole screen.
  Xdotool("windowfocus --sync " + std::to_string(preview->winId()));
  Xdotool("key alt+f");
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview->fullScreen(); }, 3000));
  EXPECT_EQ(preview->geometry(), QRect(0, 0, kWidth, kHeight));
  // The frame decoded later is taken 0.75 s after full screen was reached, which leaves time for
  // the window change to show in the recording.
  const double fullScreenAt = recorded.elapsed() / 1000.0 + 0.75;
  QTest::qWait(1500);
  Xdotool("windowfocus --sync " + std::to_string(preview->winId()));
  // Alt+P pauses the recording, and the preview's menu then offers Resume.
  Xdotool("key alt+p");
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine_.IsRecordingPaused(); }, 3000)) << Debug();
  EXPECT_TRUE(preview->MenuEntries().contains("Resume\tAlt+R"));
  // The second Escape below closes the preview, so the first one must only leave full screen.
  Xdotool("key alt+R");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !engine_.IsRecordingPaused(); }, 3000));
  Xdotool("key Escape");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !preview->fullScreen(); }, 3000));
  EXPECT_TRUE(preview->isVisible());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
  QTest::qWait(200);
  // After the geometry change the preview is focused again so the next Escape reaches it.
  Xdotool("windowfocus --sync " + std::to_string(preview->winId()));
  Xdotool("key Escape");
  // Closing the preview clears the window's pointer to it and gives the camera back to the
  // overlay.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->cameraPreview() == nullptr; }, 3000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Debug().find("Camera preview dialog pointer cleared\n") != std::string::npos; }, 3000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->cameraOverlay()->capturing(); }, 10000));
  EXPECT_TRUE(window->cameraOverlay()->isVisible());
  const std::string path = StopRecording(*window);

  const RgbPicture full = DecodePicture(path, fullScreenAt);
  ASSERT_TRUE(full.ok()) << path << " " << ProbeFile(path).durationSeconds;
  // In full screen the camera fills 1280 px and is still mirrored: blue at x=200 on the left, red
  // at x=1080 on the right.
  EXPECT_TRUE(Colour(full, 200, 400, kBlue)) << std::hex << full.At(200, 400);
  EXPECT_TRUE(Colour(full, 1080, 400, kRed)) << std::hex << full.At(1080, 400);
}

TEST_F(OverlayWindowsTest, WithoutARecordingThePreviewOffersNoPause) {
  Store("IncludeCamera", "FALSE");
  auto window = Make();
  window->OnShowCamera();
  CCameraPreviewDlg* preview = window->cameraPreview();
  ASSERT_NE(preview, nullptr);
  // The title is the same whether or not a recording runs; only the menu differs.
  EXPECT_EQ(preview->windowTitle().toStdString(),
            "Camera Preview | Press Alt+F for Full Screen | Press Alt+P for Pause | Press Alt+R for Resume | Press "
            "Alt+X for Exit | Press Esc to Exit Full Screen");
  EXPECT_EQ(preview->cameraList()->count(), 3);
  // The preview selects the stored camera.
  EXPECT_EQ(preview->cameraList()->currentText().toStdString(), kCamera);
  Xdotool("windowfocus --sync " + std::to_string(preview->winId()));
  Xdotool("key alt+p");
  QTest::qWait(300);
  // Without a recording, Alt+P does nothing, and the menu holds neither Pause nor Resume.
  EXPECT_EQ(Debug().find("Recording paused from camera preview dialog"), std::string::npos);
  EXPECT_EQ(preview->MenuEntries(), (QStringList{"Full Screen\tAlt+F", "Exit\tAlt+X"}));
  Xdotool("key alt+x");
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->cameraPreview() == nullptr; }, 3000));
}

TEST_F(OverlayWindowsTest, TheBrandIsRecordedAtItsCornerAndMovesWithItsSettings) {
  // The brand is 250x200 at the bottom right: (1280-250-10, 720-200-10) = (1020, 510).
  StoreBrand(3, false);
  auto window = Make();
  const std::string focusBefore = Xdotool("getwindowfocus");
  // There is no camera to wait for here.
  StartRecording(*window, false);
  QElapsedTimer recorded;
  recorded.start();
  ASSERT_NE(window->brandOverlay(), nullptr);
  EXPECT_TRUE(window->brandOverlay()->isVisible());
  EXPECT_EQ(window->brandOverlay()->geometry(), QRect(1020, 510, 250, 200));
  EXPECT_EQ(Xdotool("getwindowfocus"), focusBefore);
  QTest::qWait(2500);
  // Brand Settings closed with OK while recording: the overlay follows.
  Store("BrandPosition", "0");
  window->ShowBrandOverlay();
  // A one-second margin after the move keeps the decoded frame clear of the switch.
  const double topLeftAt = recorded.elapsed() / 1000.0 + 1.0;
  EXPECT_EQ(window->brandOverlay()->pos(), QPoint(10, 10));
  QTest::qWait(2000);
  const std::string path = StopRecording(*window);
  EXPECT_FALSE(window->brandOverlay()->isVisible());

  const RgbPicture corner = DecodePicture(path, 2.0);
  ASSERT_TRUE(corner.ok());
  // The samples sit at offsets (68, 99) and (182, 99) inside the overlay. These fall in the logo's
  // magenta and yellow halves. Offset (10, 20) is above the logo's area and shows the white
  // background.
  EXPECT_TRUE(Colour(corner, 1088, 609, kMagenta)) << std::hex << corner.At(1088, 609);
  EXPECT_TRUE(Colour(corner, 1202, 609, kYellow)) << std::hex << corner.At(1202, 609);
  EXPECT_TRUE(Colour(corner, 1030, 530, kWhite)) << std::hex << corner.At(1030, 530);
  const RgbPicture topLeft = DecodePicture(path, topLeftAt);
  EXPECT_TRUE(Colour(topLeft, 10 + 68, 10 + 99, kMagenta)) << std::hex << topLeft.At(78, 109);
  EXPECT_TRUE(Colour(topLeft, 10 + 182, 10 + 99, kYellow)) << std::hex << topLeft.At(192, 109);
  EXPECT_TRUE(Colour(topLeft, 10 + 10, 10 + 20, kWhite)) << std::hex << topLeft.At(20, 30);
  EXPECT_NE(Debug().find("Brand overlay shown\n"), std::string::npos);
  // The 400x100 logo is drawn inside the card's logo area. The exact rectangles logged pin down
  // that layout.
  EXPECT_NE(Debug().find("Drawing logo: Path=" + dir_ / "logo.png" +
                         ", ImageSize=400x100, LogoRect=(10,71,240,128), DrawRect=(11,71,239,128)\n"),
            std::string::npos)
      << Debug();
}

TEST_F(OverlayWindowsTest, ATransparentBrandLetsTheDesktopAndItsClicksThrough) {
  StoreBrand(3, true);
  auto window = Make();
  StartRecording(*window, false);
  QTest::qWait(2500);
  const int clicksBefore = backdrop_.clicks;
  // (1030, 530) is offset (10, 20) in the transparent brand, where there is no logo. The click
  // reaches the backdrop, and the recording shows green there.
  Xdotool("mousemove --sync 1030 530 click 1");
  EXPECT_TRUE(QTest::qWaitFor([&] { return backdrop_.clicks == clicksBefore + 1; }, 2000));
  const std::string path = StopRecording(*window);
  const RgbPicture picture = DecodePicture(path, 2.0);
  ASSERT_TRUE(picture.ok());
  EXPECT_TRUE(Colour(picture, 1030, 530, kGreen)) << std::hex << picture.At(1030, 530);
  EXPECT_TRUE(Colour(picture, 1088, 609, kMagenta)) << std::hex << picture.At(1088, 609);
  EXPECT_TRUE(Colour(picture, 1202, 609, kYellow)) << std::hex << picture.At(1202, 609);
}

TEST_F(OverlayWindowsTest, TheBrandTiedToThePreviewWaitsForItAndIsDraggedAndHidden) {
  StoreBrand(3, false);
  Store("BrandShowOnlyWhenPreviewDialog", "TRUE");
  auto window = Make();
  StartRecording(*window, false);
  // A brand tied to the preview is not shown while no preview is open; it may not even exist.
  EXPECT_TRUE(window->brandOverlay() == nullptr || !window->brandOverlay()->isVisible());
  Store("BrandShowOnlyWhenPreviewDialog", "FALSE");
  window->ShowBrandOverlay();
  CBrandOverlayDlg* brand = window->brandOverlay();
  ASSERT_TRUE(brand && brand->isVisible());
  // (1145, 610) is inside the brand at (1020, 510). The drag of (-300, -200) takes it to (720,
  // 310).
  Xdotool("mousemove --sync 1145 610 mousedown 1");
  QTest::qWait(100);
  Xdotool("mousemove --sync 1100 580");
  QTest::qWait(100);
  Xdotool("mousemove --sync 845 410 mouseup 1");
  EXPECT_TRUE(QTest::qWaitFor([&] { return brand->pos() == QPoint(1020 - 300, 510 - 200); }, 2000))
      << brand->pos().x() << "," << brand->pos().y();
  Xdotool("click 3");  // the pointer is on it already: a synced move to where it is would wait
  EXPECT_TRUE(QTest::qWaitFor([&] { return !brand->isVisible(); }, 2000));
  EXPECT_NE(Debug().find("Brand overlay hidden\n"), std::string::npos);
  StopRecording(*window);
  // Brand Settings OK while not recording hides it.
  window->ShowBrandOverlay();
  // Not recording, ShowBrandOverlay still shows it. Accepting Brand Settings then hides it.
  ASSERT_TRUE(brand->isVisible());
  WhenModalShows([] {
    auto* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    QMetaObject::invokeMethod(dialog, "accept");
  });
  window->OnBrandSettings();
  EXPECT_FALSE(brand->isVisible());
}

TEST_F(OverlayWindowsTest, InFullScreenThePreviewShowsItsBrandAboveThePicture) {
  StoreBrand(0, false);
  Store("IncludeCamera", "TRUE");
  Store("BrandShowOnlyWhenPreviewDialog", "TRUE");
  auto window = Make();
  StartRecording(*window);
  QElapsedTimer recorded;
  recorded.start();
  EXPECT_TRUE(window->brandOverlay() == nullptr || !window->brandOverlay()->isVisible());
  window->OnShowCamera();
  CCameraPreviewDlg* preview = window->cameraPreview();
  ASSERT_NE(preview, nullptr);
  // Opening the preview is what makes the preview-tied brand appear.
  ASSERT_TRUE(window->brandOverlay() && window->brandOverlay()->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview->capturing(); }, 10000));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
  Xdotool("windowfocus --sync " + std::to_string(preview->winId()));
  Xdotool("key alt+f");
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview->fullScreen(); }, 3000));
  const double fullScreenAt = recorded.elapsed() / 1000.0 + 0.75;
  QTest::qWait(1500);
  EXPECT_NE(Debug().find("Brand overlay brought to top in full screen mode\n"), std::string::npos);
  // Closing the preview hides the brand tied to it again.
  preview->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window->brandOverlay()->isVisible(); }, 3000));
  const std::string path = StopRecording(*window);
  const RgbPicture picture = DecodePicture(path, fullScreenAt);
  ASSERT_TRUE(picture.ok());
  EXPECT_TRUE(Colour(picture, 10 + 68, 10 + 99, kMagenta)) << std::hex << picture.At(78, 109);
  EXPECT_TRUE(Colour(picture, 10 + 182, 10 + 99, kYellow)) << std::hex << picture.At(192, 109);
  // The full-screen camera behind the logo is still mirrored: blue at x=400 and red at x=1000.
  EXPECT_TRUE(Colour(picture, 400, 400, kBlue)) << std::hex << picture.At(400, 400);
  EXPECT_TRUE(Colour(picture, 1000, 400, kRed)) << std::hex << picture.At(1000, 400);
}

// A camera drawn by the engine that stops giving pictures (this one ends
// after a second) is drawn as the window's card: white text on the dark
// card in its circle, not the engine's plain one.
TEST_F(OverlayWindowsTest, ACameraThatStopsIsDrawnAsTheWindowsCard) {
  Store("DrawOverlaysIntoVideo", "TRUE");
  // This source ends after one second, so it stops giving pictures while the recording continues.
  Store("SelectedCamera", "lavfi:color=c=red:s=320x240:r=15:duration=1");
  auto window = Make();
  StartRecording(*window, false);
  QTest::qWait(3000);
  const std::string path = StopRecording(*window);

  const RgbPicture picture = DecodePicture(path, 2.5);
  ASSERT_TRUE(picture.ok()) << path;
  // The circle's square: 200 px from (1070, 510).
  int card = 0, text = 0, red = 0;
  // Scans the 200x200 square of the bottom-right circle, counting card, near-white text and red
  // pixels.
  for (int y = 510; y < 710; ++y)
    for (int x = 1070; x < 1270; ++x) {
      card += Colour(picture, x, y, kCard);
      text += CloseColour(picture.At(x, y), kWhite, 60);
      red += Colour(picture, x, y, kRed);
    }
  // More than a third of the 40000 pixels must be card colour. Red must be entirely absent, so no
  // stale camera frame remains.
  EXPECT_GT(card, 200 * 200 / 3);
  EXPECT_GT(text, 100);
  EXPECT_EQ(red, 0);
  // (1072, 512) is in the square's corner outside the circle.
  EXPECT_TRUE(Colour(picture, 1072, 512, kGreen)) << "outside the circle: " << std::hex << picture.At(1072, 512);
}

// With "Draw the camera and brand into the video" the engine draws both and
// no overlay window is mapped: the camera mirrored in its circle, the
// transparent brand card's logo with the desktop around it. The preview,
// open at the start, gives the camera up to the recording and says so.
TEST_F(OverlayWindowsTest, DrawnIntoTheVideoByTheEngineWithNoWindowMapped) {
  StoreBrand(0, true);
  Store("IncludeCamera", "TRUE");
  Store("DrawOverlaysIntoVideo", "TRUE");
  auto window = Make();
  window->OnShowCamera();
  // The preview must be open before the recording starts so that giving up the camera can be
  // observed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->cameraPreview() && window->cameraPreview()->isVisible(); }, 5000));
  StartRecording(*window, false);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window->cameraPreview(); }, 5000));
  // Exactly one notification is expected; it tells the user the preview comes back when the
  // recording stops.
  ASSERT_EQ(notifier_.balloons.size(), 1u);
  EXPECT_EQ(notifier_.balloons[0].text,
            "The camera is drawn into the recording: its preview opens again when the recording stops");
  QTest::qWait(2500);
  EXPECT_TRUE(!window->cameraOverlay() || !window->cameraOverlay()->isVisible());
  EXPECT_TRUE(!window->brandOverlay() || !window->brandOverlay()->isVisible());
  // An empty result means no visible window is named exactly Brand or Camera.
  EXPECT_EQ(Xdotool("search --onlyvisible --name '^(Brand|Camera)$'"), "");
  const std::string path = StopRecording(*window);

  const RgbPicture picture = DecodePicture(path, 2.0);
  ASSERT_TRUE(picture.ok()) << path;
  EXPECT_TRUE(Colour(picture, 1120, 610, kBlue)) << std::hex << picture.At(1120, 610);
  EXPECT_TRUE(Colour(picture, 1220, 610, kRed)) << std::hex << picture.At(1220, 610);
  EXPECT_TRUE(Colour(picture, 1075, 515, kGreen)) << std::hex << picture.At(1075, 515);
  EXPECT_TRUE(Colour(picture, 10 + 68, 10 + 99, kMagenta)) << std::hex << picture.At(78, 109);
  EXPECT_TRUE(Colour(picture, 10 + 182, 10 + 99, kYellow)) << std::hex << picture.At(192, 109);
  // Beside the main window (at 20,20), the card shows the desktop.
  EXPECT_TRUE(Colour(picture, 14, 14, kGreen)) << std::hex << picture.At(14, 14);
  const std::string debug = Debug();
  EXPECT_NE(debug.find("Camera drawn into the video\n"), std::string::npos) << debug;
  EXPECT_NE(debug.find("Brand drawn into the video\n"), std::string::npos) << debug;
  // The overlay window is never shown, confirming the engine drew the camera itself.
  EXPECT_EQ(debug.find("Camera overlay shown\n"), std::string::npos) << debug;
}

}  // namespace

// The virtual desktop is created at the size every expected coordinate depends on, and the run is
// given the debug log the tests read.
int main(int argc, char** argv) { return RunOnVirtualDesktop(argc, argv, kWidth, kHeight, kDebugLog); }
