/*
 * Shows the webcam in a frameless window that takes no focus and is masked to a circle or a
 * square, with a text card in its place while no pictures arrive. A CameraFeed built by the
 * injected factory reports through callbacks, and each callback posts its work to this object's
 * thread with a queued call. capturing_ becomes true only when the feed reports that it started:
 * paintEvent then draws the latest picture and RefreshContent hides the card. ReleaseCapture
 * undoes all of this. The window's side comes from DrawnCameraSize, applied to the stored size and
 * the primary screen.
 */
#include "features/CameraOverlayDialog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <strings.h>

#include "features/CameraPlacement.h"
#include "platform/CameraFeed.h"
#include "platform/DebugChannel.h"

using namespace orvex;

namespace {
const QColor kCardColour(20, 20, 20);

// 1920x1080 is used when there is no primary screen.
QSize PrimaryScreenSize() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().size() : QSize(1920, 1080);
}

void StyleCard(QLabel* card) {
  card->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  card->setWordWrap(true);  // a long name or the size line would run off the card
  card->setAutoFillBackground(true);
  QPalette palette = card->palette();
  palette.setColor(QPalette::Window, kCardColour);
  palette.setColor(QPalette::WindowText, Qt::white);
  card->setPalette(palette);
}

// The card's text for a camera drawn `s` pixels wide.
void FillCard(QLabel* card, const std::string& cameraName, int s, int shape, int placement) {
  QFont font("Arial");
  // The text scales with the camera: a 200-pixel camera gets 25-pixel type, and never less than 1
  // pixel.
  font.setPixelSize(std::max(1, s / 8));
  font.setWeight(QFont::Bold);
  card->setFont(font);
  card->setText(QString::fromStdString(CameraCardText(cameraName, s, shape, placement)));
  card->setGeometry(0, 0, s, s);
}
}  // namespace

QImage CCameraOverlayDlg::CardImage(const std::string& cameraName, int size, int shape, int placement) {
  // A temporary label, styled and filled like the window's card, is rendered to an image.
  QLabel card;
  StyleCard(&card);
  // The stored size becomes the drawn size first, so the image matches what the window would show.
  FillCard(&card, cameraName, DrawnCameraSize(size, PrimaryScreenSize()), shape, placement);
  return card.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

CCameraOverlayDlg::CCameraOverlayDlg(FeedFactory makeFeed)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      makeFeed_(std::move(makeFeed)) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setWindowTitle("Camera");
  // A Qt child of the window, so it is deleted with the window.
  card_ = new QLabel(this);
  StyleCard(card_);
  // Presses on the card move the window too.
  card_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Placed with the default placement and size until properties arrive.
  const QRect rect = CameraOverlayRect(placement_, drawnSize(), screenSize());
  setGeometry(rect);
  ApplyShape();
}

CCameraOverlayDlg::~CCameraOverlayDlg() {
  if (feed_) feed_->Stop();
}

QSize CCameraOverlayDlg::screenSize() const { return PrimaryScreenSize(); }

int CCameraOverlayDlg::drawnSize() const { return DrawnCameraSize(size_, screenSize()); }

bool CCameraOverlayDlg::feedRunning() const { return feed_ && feed_->running(); }

void CCameraOverlayDlg::ApplyShape() {
  const int s = drawnSize();
  // Shape 0 gives a circle and any other value a square, both s by s at the window's origin.
  setMask(QRegion(0, 0, s, s, shape_ == 0 ? QRegion::Ellipse : QRegion::Rectangle));
}

void CCameraOverlayDlg::MoveToPlacement() { setGeometry(CameraOverlayRect(placement_, drawnSize(), screenSize())); }

void CCameraOverlayDlg::SetCameraProperties(const std::string& cameraName, int size, int shape, int placement) {
  // Names are compared without regard to case, so a change of case alone keeps the capture
  // running.
  const bool nameChanged = strcasecmp(cameraName.c_str(), cameraName_.c_str()) != 0;
  if (nameChanged) StopCapture();
  cameraName_ = cameraName;
  size_ = size;
  shape_ = shape;
  placement_ = placement;
  ApplyShape();
  MoveToPlacement();
  // The card follows the new drawn size even while it is hidden.
  card_->setGeometry(0, 0, drawnSize(), drawnSize());
  // A restart happens only for a different camera on a shown window; otherwise the content is
  // refreshed, and a running feed is given the new picture size.
  if (nameChanged && shown_) {
    DebugOutput("Restarting video capture with new camera\n");
    RefreshContent();
    StartCapture();
  } else {
    RefreshContent();
  }
}

void CCameraOverlayDlg::RefreshContent() {
  const int s = drawnSize();
  // While pictures arrive, the feed is asked for the new size and the card is hidden so that
  // paintEvent shows them.
  if (capturing_) {
    if (feed_) feed_->SetPictureSize(QSize(s, s));
    card_->hide();
    update();
    return;
  }
  FillCard(card_, cameraName_, s, shape_, placement_);
  card_->show();
}

void CCameraOverlayDlg::StartCapture() {
  // Returns early if the feed is already running or no camera is named; an existing feed object is
  // reused, not built again.
  if (feedRunning() || cameraName_.empty()) return;
  if (!feed_) feed_ = makeFeed_();
  const int s = drawnSize();
  feed_->SetPictureSize(QSize(s, s));
  CameraFeed::Callbacks callbacks;
  // The queued lambda checks the state again when it runs, since the feed may be gone or stopped
  // by then.
  callbacks.pictureReady = [this] {
    QMetaObject::invokeMethod(this, [this] {
      if (!feed_) return;
      // A null picture keeps the last one.
      if (QImage newest = feed_->TakePicture(); !newest.isNull()) picture_ = std::move(newest);
      update();
    }, Qt::QueuedConnection);
  };
  callbacks.started = [this] {
    QMetaObject::invokeMethod(this, [this] {
      // A start report that arrives after a stop is ignored.
      if (!feedRunning()) return;
      capturing_ = true;
      RefreshContent();
    }, Qt::QueuedConnection);
  };
  callbacks.failed = [this] {
    // The card stays; the device is given back.
    QMetaObject::invokeMethod(this, [this] { ReleaseCapture(); }, Qt::QueuedConnection);
  };
  // capturing_ stays false until the started callback, so the card shows in the meantime.
  feed_->Start(cameraName_, std::move(callbacks));
}

void CCameraOverlayDlg::ReleaseCapture() {
  if (!feedRunning()) return;
  feed_->Stop();
  capturing_ = false;
  // The last picture is dropped, so no old image from this camera is drawn after a later start.
  picture_ = QImage();
  DebugOutput("Video capture cleaned up\n");
  // Shows the card again, since capturing_ is now false.
  RefreshContent();
}

void CCameraOverlayDlg::StopCapture() {
  // Differs from ReleaseCapture only by its log line.
  if (!feedRunning()) return;
  DebugOutput("Video capture stopped\n");
  ReleaseCapture();
}

void CCameraOverlayDlg::ShowOverlay() {
  show();
  raise();
  // Showing does not start the capture.
  shown_ = true;
}

void CCameraOverlayDlg::HideOverlay() {
  // Only a shown window stops its capture and hides.
  if (!shown_) return;
  StopCapture();
  hide();
  shown_ = false;
  drag_.Release();
  DebugOutput("Camera overlay hidden\n");
}

void CCameraOverlayDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int s = drawnSize();
  // The picture is drawn only while capturing, so a leftover picture never shows after a release.
  if (capturing_ && !picture_.isNull()) {
    painter.drawImage(QRect(0, 0, s, s), picture_);
    return;
  }
  // Without pictures the window is black with a 2-pixel white square outline.
  painter.fillRect(rect(), Qt::black);
  painter.setPen(QPen(Qt::white, 2));
  painter.drawRect(QRect(0, 0, s, s));
}

void CCameraOverlayDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    HideOverlay();
    return;
  }
  if (event->button() == Qt::LeftButton) drag_.Press(event->globalPosition().toPoint());
}

void CCameraOverlayDlg::mouseMoveEvent(QMouseEvent* event) { drag_.Move(*this, event->globalPosition().toPoint()); }

void CCameraOverlayDlg::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) drag_.Release();
}

void CCameraOverlayDlg::closeEvent(QCloseEvent* event) {
  // Closing hides: the object lives as long as the main window.
  event->ignore();
  // Hiding also stops the capture and frees the camera.
  HideOverlay();
}
