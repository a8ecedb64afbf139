/*
 * Shows the brand card (a name, a title and an optional logo on a background colour) in a
 * frameless window placed by a position code, and renders the same card as images. Apply is the
 * entry point: it stores the values, places the window, loads the logo, lays out the labels from
 * the logo's size and the measured text widths, then rebuilds the mask. Paint serves both
 * paintEvent and Picture, so the window, its mask and the card image all come from one drawing.
 * With transparency on, pixels exactly matching the background colour are cut out.
 */
#include "features/BrandOverlayDialog.h"

#include <QBitmap>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "platform/DebugChannel.h"

using namespace orvex;

namespace {

// Arial, or the system's sans-serif font where it is missing.
QFont BrandFont(int pixels, bool bold) {
  // Asked for by family with a sans-serif hint, so the font matcher falls back to a sans font. The
  // size is in pixels, not points, so widths do not vary with the screen's DPI.
  QFont font("Arial");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  return font;
}

int TextWidthOf(const std::string& text, int pixels, bool bold) {
  // Given to LayOutBrand as its measurer, so the layout measures with the same font the painter
  // draws with.
  return QFontMetrics(BrandFont(pixels, bold)).horizontalAdvance(QString::fromStdString(text));
}

QSize ScreenSize() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen, placement is computed against 1920x1080.
  return screen ? screen->geometry().size() : QSize(1920, 1080);
}

}  // namespace

CBrandOverlayDlg::CBrandOverlayDlg()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_OpaquePaintEvent);  // the picture fills every pixel
  setFocusPolicy(Qt::NoFocus);
  setWindowTitle("Brand");
}

void CBrandOverlayDlg::Apply(const BrandValues& values) {
  values_ = values;
  const QSize screen = ScreenSize();
  // The rectangle comes from the position code, the requested size and the primary screen's size.
  const QRect rect = BrandWindowRect(values.position, QSize(values.width, values.height), screen);
  DebugOutput(Printf("Brand Overlay Position: Screen=%dx%d, Size=%dx%d, Pos=%d, Rect=(%d,%d,%d,%d)\n", screen.width(),
                     screen.height(), values.width, values.height, values.position, rect.left(), rect.top(),
                     rect.left() + rect.width(), rect.top() + rect.height()));
  setGeometry(rect);
  // Loaded before the layout, because the logo's size decides where the labels go; a logo that is
  // not loaded passes an empty size.
  LoadLogo();
  layout_ = LayOutBrand(values_, rect.size(), logo_.size(), TextWidthOf);
  // Built after the layout, because the mask is cut from the finished picture.
  ApplyMask();
  update();
}

void CBrandOverlayDlg::LoadLogo() {
  // Cleared first, so a logo that is switched off or fails to load never leaves the previous one
  // drawn.
  logo_ = QImage();
  if (values_.logoPath.empty() || !values_.showLogo) {
    DebugOutput(Printf("LoadLogoImage: Skipping - Path empty=%d, ShowLogo=%d\n", values_.logoPath.empty() ? 1 : 0,
                       values_.showLogo ? 1 : 0));
    return;
  }
  QImageReader reader(QString::fromStdString(values_.logoPath));
  QImage image = reader.read();
  if (image.isNull()) {
    // logo_ stays null on failure, so Paint draws only the texts.
    DebugOutput(Printf("Failed to load logo image: Path=%s, HRESULT=0x%08X\n", values_.logoPath.c_str(),
                       static_cast<unsigned>(reader.error())));
    return;
  }
  // Kept with its alpha channel when it has one, to be blended when drawn.
  logo_ = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  DebugOutput(Printf("Successfully loaded logo image: Path=%s, Size=%dx%d\n", values_.logoPath.c_str(), logo_.width(),
                     logo_.height()));
}

void CBrandOverlayDlg::Paint(QPainter& painter, bool report) const {
  const QColor background = BrandColour(values_.backgroundColour);
  // Every pixel is filled first, which WA_OpaquePaintEvent relies on.
  painter.fillRect(QRect(QPoint(0, 0), size()), background);
  painter.setPen(BrandColour(values_.textColour));
  // An empty label rectangle from the layout means that text is not drawn.
  if (!layout_.nameLabel.isEmpty()) {
    painter.setFont(BrandFont(layout_.nameFontPixels, true));
    painter.drawText(layout_.nameLabel, Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(values_.name));
  }
  if (!layout_.titleLabel.isEmpty()) {
    painter.setFont(BrandFont(layout_.titleFontPixels, false));
    painter.drawText(layout_.titleLabel, Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(values_.title));
  }
  if (logo_.isNull()) return;
  // LogoDrawRect fits the image into the layout's logo box; an empty result skips drawing.
  const QRect draw = LogoDrawRect(layout_.logo, logo_.size());
  if (draw.isEmpty()) {
    // report is true only from paintEvent, so painting for Picture and the mask logs nothing.
    if (report)
      DebugOutput(Printf("Logo not drawn: LogoRect empty=%d, ImageSize=%dx%d\n", layout_.logo.isEmpty() ? 1 : 0,
                         logo_.width(), logo_.height()));
    return;
  }
  // Smooth filtering for when the logo is drawn at a size other than its own.
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(draw, logo_);
  if (report)
    DebugOutput(Printf("Drawing logo: Path=%s, ImageSize=%dx%d, LogoRect=(%d,%d,%d,%d), DrawRect=(%d,%d,%d,%d)\n",
                       values_.logoPath.c_str(), logo_.width(), logo_.height(), layout_.logo.left(),
                       layout_.logo.top(), layout_.logo.left() + layout_.logo.width(),
                       layout_.logo.top() + layout_.logo.height(), draw.left(), draw.top(),
                       draw.left() + draw.width(), draw.top() + draw.height()));
}

QImage CBrandOverlayDlg::Picture() const {
  // RGB32 has no alpha channel, and Paint fills every pixel, so every pixel of the image is set.
  QImage picture(size(), QImage::Format_RGB32);
  QPainter painter(&picture);
  Paint(painter, false);
  return picture;
}

QImage CBrandOverlayDlg::CardImage() const {
  // Converted to ARGB32 so that pixels can be made transparent; without transparency the card is
  // returned opaque.
  QImage card = Picture().convertToFormat(QImage::Format_ARGB32);
  if (!values_.transparent) return card;
  // The same colour key as the window's mask.
  const QRgb key = BrandColour(values_.backgroundColour).rgb();
  // Whole QRgb values are compared. After the conversion alpha is 255, as it is in the key from
  // rgb(), so only exact background pixels match; a blended antialiased edge stays.
  for (int y = 0; y < card.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(card.scanLine(y));
    for (int x = 0; x < card.width(); ++x)
      if (row[x] == key) row[x] = qRgba(0, 0, 0, 0);
  }
  return card;
}

void CBrandOverlayDlg::ApplyMask() {
  if (!values_.transparent) {
    clearMask();
    return;
  }
  // The colour key: exactly the background colour is cut out, shape and input alike.
  const QImage picture = Picture();
  const QRgb key = BrandColour(values_.backgroundColour).rgb();
  setMask(QBitmap::fromImage(picture.createMaskFromColor(key, Qt::MaskInColor)));
}

void CBrandOverlayDlg::ShowOverlay() {
  // Shown and raised without activation, through the window flags and WA_ShowWithoutActivating.
  show();
  raise();
}

void CBrandOverlayDlg::HideOverlay() {
  // On an already hidden overlay this does nothing, not even log.
  if (!isVisible()) return;
  hide();
  // A drag in progress is dropped, so the next press starts a new one.
  drag_.Release();
  DebugOutput("Brand overlay hidden\n");
}

void CBrandOverlayDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Paint(painter, true);
}

void CBrandOverlayDlg::mousePressEvent(QMouseEvent* event) {
  // The right button hides the overlay; the left one starts a drag.
  if (event->button() == Qt::RightButton) return HideOverlay();
  if (event->button() == Qt::LeftButton) drag_.Press(event->globalPosition().toPoint());
}

// Global positions are used, so the reference does not shift as the window moves under the
// pointer.
void CBrandOverlayDlg::mouseMoveEvent(QMouseEvent* event) { drag_.Move(*this, event->globalPosition().toPoint()); }

void CBrandOverlayDlg::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) drag_.Release();
}
