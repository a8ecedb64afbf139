// Picking a part of the desktop to record: a layer over every monitor that
// shows the desktop as it was, dimmed. Dragging a rectangle picks a region;
// in window mode the window under the pointer is lit and a click picks it.
// Escape, or the right button, cancels. Areas are in physical pixels.
// Under Wayland no program may cover every monitor or know where its window
// lies: the layer fills the one screen the desktop shows it on, and a region
// is in that screen's pixels, as it is cut from the screen that is shared.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <optional>
#include <vector>

#include "core/CaptureAreas.h"
#include "platform/DesktopWindows.h"

class CAreaPickerDlg : public QWidget {
  Q_OBJECT

 public:
  // windows: the desktop's windows topmost first, for window mode; empty
  // for a region.
  CAreaPickerDlg(bool pickWindow, std::vector<orvex::DesktopWindow> windows);
  // Covers the desktop, showing `desktop` (as GrabDesktopPicture gives it;
  // under Wayland the shared screen's picture), and takes the keyboard; ends
  // with picked or cancelled.
  void Start(const QImage& desktop);

 signals:
  void picked(const orvex::CaptureArea& area);
  void cancelled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Between the layer's pixels and the desktop's physical ones.
  QPoint ToLayer(QPoint physical) const;
  QPoint ToPhysical(QPoint layer) const;
  QRect ToLayer(const orvex::Rect& physical) const;
  orvex::Rect ToPhysical(const QRect& layer) const;
  const orvex::DesktopWindow* WindowAt(QPoint layerPoint) const;
  qreal OneScreenScale() const;
  void Finish(std::optional<orvex::CaptureArea> area);

  bool pickWindow_;
  std::vector<orvex::DesktopWindow> windows_;
  QImage desktop_;  // physical pixels
  QRect covered_;   // the desktop, in logical pixels
  bool oneScreen_;  // Wayland: the layer fills one screen; regions are the shared screen's
  std::optional<QPoint> pressedAt_;
  QRect dragged_;
  const orvex::DesktopWindow* lit_ = nullptr;
  bool finished_ = false;
};
