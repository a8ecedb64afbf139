/*
 * Runs a full-screen picker that turns a drag, or a click on a listed window, into a capture area
 * in physical pixels. Start shows a frozen picture of the desktop. paintEvent draws it dimmed,
 * shows the lit rectangle at full brightness, and adds a caption with its size in physical pixels.
 * The mouse handlers work in the layer's logical coordinates and convert through the ToLayer and
 * ToPhysical pair, which scale each point by the screen it lies on. Every outcome goes through
 * Finish, which drops the grabs, hides the layer and emits picked or cancelled.
 */
#include "features/AreaPickerDialog.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/SessionType.h"

namespace {

// Laid over the whole picture; an alpha of 150 out of 255 darkens the desktop but leaves it
// visible.
const QColor kDim(0, 0, 0, 150);
const QColor kEdge(61, 174, 233);

// The rectangle between a press and a release: a drag of 640 pixels picks
// 640 pixels.
QRect Span(QPoint from, QPoint to) {
  // The minimum on each axis gives the top-left corner whatever the drag's direction: a drag from
  // (700,500) up and left to (60,20) gives (60,20) sized 640x480.
  return QRect(QPoint(std::min(from.x(), to.x()), std::min(from.y(), to.y())),
               QSize(std::abs(to.x() - from.x()), std::abs(to.y() - from.y())));
}

}  // namespace

// oneScreen_ is fixed here from the session type, and it chooses every later coordinate rule and
// whether input is grabbed.
CAreaPickerDlg::CAreaPickerDlg(bool pickWindow, std::vector<orvex::DesktopWindow> windows)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint),
      pickWindow_(pickWindow),
      windows_(std::move(windows)),
      oneScreen_(orvex::InWaylandSession()) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(pickWindow ? "Pick a window to record" : "Drag over the part to record");
  setCursor(Qt::CrossCursor);
  setMouseTracking(true);
  const QScreen* primary = QGuiApplication::primaryScreen();
  // covered_ spans all monitors in logical pixels; without a primary screen the layer covers
  // 640x480 at the origin.
  covered_ = primary ? primary->virtualGeometry() : QRect(0, 0, 640, 480);
}

void CAreaPickerDlg::Start(const QImage& desktop) {
  // What is picked is what was seen, and the dimming needs no compositor.
  desktop_ = desktop;
  // Under Wayland the layer goes full screen wherever the compositor shows it, and no grabs are
  // taken; Finish releases grabs only when oneScreen_ is false, which matches this.
  if (oneScreen_) {
    showFullScreen();
    activateWindow();
    return;
  }
  setGeometry(covered_);
  show();
  raise();
  activateWindow();
  // The grabs keep every key and click on the layer until Finish releases them.
  grabKeyboard();
  grabMouse();
}

// Qt places each scaled screen at its own origin in the desktop's pixels and
// divides only the distances within it: a point is converted by the screen
// it lies on.
QPoint CAreaPickerDlg::ToLayer(QPoint physical) const {
  // One factor for the whole layer: a 3840-pixel picture on a 1920-wide layer gives 2, so physical
  // (1000,400) becomes (500,200).
  if (oneScreen_) return physical / OneScreenScale();
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QPoint origin = screen->geometry().topLeft();
    const qreal ratio = screen->devicePixelRatio();
    // A screen spans its logical size times its ratio from its logical origin. For a 1280x720
    // screen at (1920,0) with ratio 1.5, physical (2520,300) becomes (1920+600/1.5, 300/1.5) =
    // (2320,200), which is then shifted by covered_'s origin.
    if (QRect(origin, screen->geometry().size() * ratio).contains(physical))
      return origin + (physical - origin) / ratio - covered_.topLeft();
  }
  // A point on no screen is only shifted, not scaled.
  return physical - covered_.topLeft();
}

QPoint CAreaPickerDlg::ToPhysical(QPoint layer) const {
  if (oneScreen_) return layer * OneScreenScale();
  const QPoint desktop = layer + covered_.topLeft();
  // screenAt takes logical desktop coordinates, so the layer point is moved into the desktop
  // first. If no screen is found the primary screen is used, and if there is none the point is
  // returned unscaled.
  const QScreen* screen = QGuiApplication::screenAt(desktop);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return desktop;
  const QPoint origin = screen->geometry().topLeft();
  return origin + (desktop - origin) * screen->devicePixelRatio();
}

QRect CAreaPickerDlg::ToLayer(const orvex::Rect& physical) const {
  // The exclusive corner is converted and then stepped back one pixel, because
  // QRect(QPoint,QPoint) includes both corners: a 100x50 window at ratio 1 stays 100x50.
  return QRect(ToLayer(QPoint(physical.x, physical.y)),
               ToLayer(QPoint(physical.x + physical.width, physical.y + physical.height)) - QPoint(1, 1));
}

orvex::Rect CAreaPickerDlg::ToPhysical(const QRect& layer) const {
  const QPoint from = ToPhysical(layer.topLeft());
  // The exclusive corner (top-left plus size) is converted rather than bottomRight(), so the sizes
  // come out as differences: 640 logical pixels at ratio 2 give 1280.
  const QPoint to = ToPhysical(layer.topLeft() + QPoint(layer.width(), layer.height()));
  return {from.x(), from.y(), to.x() - from.x(), to.y() - from.y()};
}

const orvex::DesktopWindow* CAreaPickerDlg::WindowAt(QPoint layerPoint) const {
  // windows_ is topmost first, so the first hit is the window that is visible under the pointer.
  for (const orvex::DesktopWindow& window : windows_)
    if (ToLayer({window.x, window.y, window.width, window.height}).contains(layerPoint)) return &window;
  return nullptr;
}

// Under Wayland a region is cut from the shared screen's pictures, whose
// pixels the picture shown has, whatever the screen's scale.
qreal CAreaPickerDlg::OneScreenScale() const {
  // Matches the shown picture's width against the layer's width, so regions are in the shared
  // picture's pixels. Before a picture arrives, or while the width is 0, the screen's device pixel
  // ratio is used.
  if (!desktop_.isNull() && width() > 0) return static_cast<qreal>(desktop_.width()) / width();
  return screen()->devicePixelRatio();
}

void CAreaPickerDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(rect(), desktop_);
  painter.fillRect(rect(), kDim);
  const QRect lit = pickWindow_ ? (lit_ ? ToLayer({lit_->x, lit_->y, lit_->width, lit_->height}) : QRect()) : dragged_;
  QString caption = pickWindow_ ? "Click the window to record; Escape cancels"
                                : "Drag over the part to record; Escape cancels";
  if (!lit.isEmpty()) {
    // Drawing the picture again, clipped to the lit rectangle, removes the dimming there only.
    painter.setClipRect(lit);
    painter.drawImage(rect(), desktop_);
    painter.setClipping(false);
    painter.setPen(QPen(kEdge, 2));
    painter.drawRect(lit.adjusted(0, 0, -1, -1));
    // The caption gives the physical size, which the recording will have, not the layer's size.
    const orvex::Rect size = ToPhysical(lit);
    caption = QString("%1 x %2").arg(size.width).arg(size.height);
    if (lit_) caption.prepend(QString::fromStdString(lit_->title) + "   ");
  }
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPointSize(font.pointSize() + 4);
  painter.setFont(font);
  // The caption's box is padded 12 by 6 pixels, centred across the layer and moved 24 pixels down
  // from the top.
  const QRect label = painter.boundingRect(rect(), Qt::AlignTop | Qt::AlignHCenter, caption).adjusted(-12, -6, 12, 6);
  const QRect placed = label.translated(0, 24);
  painter.fillRect(placed, QColor(0, 0, 0, 180));
  painter.drawText(placed, Qt::AlignCenter, caption);
}

void CAreaPickerDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) return Finish(std::nullopt);
  if (event->button() != Qt::LeftButton) return;
  pressedAt_ = event->position().toPoint();
  // A new press drops any earlier rectangle.
  dragged_ = QRect();
}

void CAreaPickerDlg::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (pickWindow_) {
    const orvex::DesktopWindow* under = WindowAt(at);
    // Repaints only when the window under the pointer changes, not on every move.
    if (under != lit_) {
      lit_ = under;
      update();
    }
    return;
  }
  if (!pressedAt_) return;
  dragged_ = Span(*pressedAt_, at);
  update();
}

void CAreaPickerDlg::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressedAt_) return;
  const QPoint at = event->position().toPoint();
  const QPoint from = *pressedAt_;
  // Cleared before any return, so the next press starts afresh even when this release picks
  // nothing.
  pressedAt_.reset();
  orvex::CaptureArea area;
  if (pickWindow_) {
    const orvex::DesktopWindow* window = WindowAt(at);
    // A click on no listed window keeps the picker open.
    if (!window) return;
    area.kind = orvex::CaptureArea::Kind::Window;
    area.window = window->id;
    area.title = window->title;
    area.rect = {window->x, window->y, window->width, window->height};
    return Finish(area);
  }
  dragged_ = Span(from, at);
  // The check is made in physical pixels: a 1-pixel logical drag at ratio 2 is 2 pixels wide and
  // passes.
  const orvex::Rect region = ToPhysical(dragged_);
  // A click without a drag picks nothing: the person may try again.
  if (region.width < 2 || region.height < 2) {
    dragged_ = QRect();
    update();
    return;
  }
  area.kind = orvex::CaptureArea::Kind::Region;
  area.rect = region;
  Finish(area);
}

void CAreaPickerDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) return Finish(std::nullopt);
  QWidget::keyPressEvent(event);
}

void CAreaPickerDlg::Finish(std::optional<orvex::CaptureArea> area) {
  // Only the first of a release, Escape or right click counts, so picked or cancelled is emitted
  // at most once for this dialog.
  if (finished_) return;
  finished_ = true;
  if (!oneScreen_) {
    releaseKeyboard();
    releaseMouse();
  }
  hide();
  // The layer is hidden before the signal, so the handlers run with it already off the screen.
  if (area) emit picked(*area);
  else emit cancelled();
}
