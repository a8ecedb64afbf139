#include "platform/DesktopPicture.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

namespace orvex {

// Qt keeps a scaled screen at its own origin and sizes it in logical points.
QImage GrabDesktopPicture() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return {};
  const QRect covered = primary->virtualGeometry();
  const qreal ratio = primary->devicePixelRatio();
  QImage desktop((QSizeF(covered.size()) * ratio).toSize(), QImage::Format_RGB32);
  desktop.setDevicePixelRatio(ratio);
  desktop.fill(Qt::black);
  QPainter painter(&desktop);
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect at = screen->geometry();
    painter.drawPixmap(QRect(at.topLeft() - covered.topLeft(), at.size()), screen->grabWindow(0));
  }
  painter.end();
  desktop.setDevicePixelRatio(1.0);
  return desktop;
}

}  // namespace orvex
