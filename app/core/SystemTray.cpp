/*
 * Runs the program's tray icon and its context menu. TrayMenuItems turns the recording state into
 * which items are enabled, shown and labelled. CSystemTray asks its state callback for that before
 * the menu opens and when the phase changes. Choices are reported through commandChosen with the
 * item's id, and requests to open the window through windowAsked. Balloons go to the tray, or to a
 * fallback for warnings and errors when no tray can show them.
 */
#include "core/SystemTray.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "platform/SessionType.h"

using orvex::TrayMenuState;

namespace orvex {

// With trayIdle set only Start is enabled and the other fields keep their defaults. Streaming
// while not paused gives Stop alone, with Pause hidden.
TrayMenuState TrayMenuItems(bool trayIdle, bool streamingActive, bool enginePaused) {
  TrayMenuState state;
  if (trayIdle) {
    state.startEnabled = true;
    return state;
  }
  state.stopEnabled = true;
  // A stream has no pause: the menu shows none.
  state.pausePresent = !streamingActive;
  state.pauseEnabled = !streamingActive;
  // Only the label changes; whether Pause is present still follows streamingActive.
  if (enginePaused) state.pauseText = "Resume\tCtrl+Alt+R";
  return state;
}

QIcon TrayIconFor(RecordingPhase phase) {
  QPixmap picture = QPixmap(":/orvex/orvex.png").scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  if (phase == RecordingPhase::Idle) return QIcon(picture);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  // A 28 px circle in the lower-right corner of the 64 px picture with a white ring: red while
  // recording, amber with two white bars while paused.
  const QRectF badge(34, 34, 28, 28);
  painter.setPen(QPen(Qt::white, 3));
  painter.setBrush(phase == RecordingPhase::Recording ? QColor(224, 32, 32) : QColor(245, 176, 65));
  painter.drawEllipse(badge);
  if (phase == RecordingPhase::Paused) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(41, 41, 5, 14));
    painter.drawRect(QRectF(50, 41, 5, 14));
  }
  return QIcon(picture);
}

}  // namespace orvex

namespace {

constexpr char kTooltip[] = "Double click to Launch OrvexLite Main Window";

// Error maps to Critical; None, or any value not listed, gives no icon.
QSystemTrayIcon::MessageIcon ToQt(orvex::Notifier::Icon icon) {
  switch (icon) {
    case orvex::Notifier::Icon::Information: return QSystemTrayIcon::Information;
    case orvex::Notifier::Icon::Warning: return QSystemTrayIcon::Warning;
    case orvex::Notifier::Icon::Error: return QSystemTrayIcon::Critical;
    case orvex::Notifier::Icon::None: break;
  }
  return QSystemTrayIcon::NoIcon;
}

}  // namespace

CSystemTray::CSystemTray(std::function<TrayMenuState()> state, QObject* parent)
    : QObject(parent), state_(std::move(state)), menu_(std::make_unique<QMenu>()) {
  // Each item's text is kept in fixedTexts_ so RefreshMenu can restore it, and its id goes to the
  // action's data and to commands_. The part after a tab is the key hint.
  auto item = [this](int id, const QString& text) {
    QAction* action = menu_->addAction(text);
    fixedTexts_[id] = text;
    action->setData(id);
    commands_[id] = action;
    connect(action, &QAction::triggered, this, [this, id] { emit commandChosen(id); });
    return action;
  };
  QAction* camera = item(ID_TRAY_SHOW_CAMERA, "Show Camera\tCtrl+Alt+C");
  QFont bold = camera->font();
  bold.setBold(true);  // the default item
  camera->setFont(bold);
  camera->setEnabled(false);  // the camera preview window is not built yet
  menu_->addSeparator();
  item(ID_TRAY_STOP, "Stop\tCtrl+Alt+S");
  item(ID_TRAY_PAUSE, "Pause\tCtrl+Alt+P");
  item(ID_TRAY_START, "Start\tCtrl+Alt+S");
  menu_->addSeparator();
  item(ID_TRAY_OPEN_FOLDER, kOpenLastFolderCaption);
  item(ID_TRAY_SETTINGS, "Settings");
  menu_->addSeparator();
  item(ID_TRAY_EXIT, "Exit");
  connect(menu_.get(), &QMenu::aboutToShow, this, &CSystemTray::RefreshMenu);

  icon_ = std::make_unique<QSystemTrayIcon>(QIcon(":/orvex/orvex.png"));
  icon_->setToolTip(kTooltip);
  icon_->setContextMenu(menu_.get());
  connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // In a Wayland session a single click also asks for the window.
    if (reason == QSystemTrayIcon::DoubleClick || (reason == QSystemTrayIcon::Trigger && orvex::InWaylandSession()))
      emit windowAsked();
    // A host that draws no menus (swaybar) asks the item to show its own;
    // where Qt has shown it already (an X11 tray), it stays as it is.
    if (reason == QSystemTrayIcon::Context && !menu_->isVisible()) menu_->popup(QCursor::pos());
  });
  // Qt docks the icon whenever a tray host appears, also one started later.
  icon_->show();
}

CSystemTray::~CSystemTray() = default;

QAction* CSystemTray::Command(int id) const {
  const auto found = commands_.find(id);
  return found == commands_.end() ? nullptr : found->second;
}

void CSystemTray::RefreshMenu() {
  const TrayMenuState state = state_();
  const auto label = [this](const std::string& text) {
    const QString whole = QString::fromStdString(text);
    // Without hints only the part before the tab is kept, so "Stop\tCtrl+Alt+S" becomes "Stop".
    return keyHints_ ? whole : whole.section('\t', 0, 0);
  };
  // Fixed texts are reset first, then Start, Stop and Pause are relabelled from the state, so
  // their state texts win.
  for (const auto& [id, text] : fixedTexts_) Command(id)->setText(label(text.toStdString()));
  QAction* start = Command(ID_TRAY_START);
  QAction* stop = Command(ID_TRAY_STOP);
  QAction* pause = Command(ID_TRAY_PAUSE);
  start->setEnabled(state.startEnabled);
  start->setText(label(state.startText));
  stop->setEnabled(state.stopEnabled);
  stop->setText(label(state.stopText));
  pause->setVisible(state.pausePresent);
  pause->setEnabled(state.pauseEnabled);
  pause->setText(label(state.pauseText));
}

void CSystemTray::ShowKeyHints(bool shown) {
  keyHints_ = shown;
  RefreshMenu();
}

void CSystemTray::ShowBalloon(const std::string& title, const std::string& text, Icon icon, int timeoutMs) {
  if (!icon_ || !QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) {
    // What matters must reach the user even without a tray.
    if (fallback_ && (icon == Icon::Warning || icon == Icon::Error)) fallback_(title, text, icon);
    return;
  }
  icon_->showMessage(QString::fromStdString(title), QString::fromStdString(text), ToQt(icon), timeoutMs);
}

// After this, ShowPhase does nothing and ShowBalloon goes to the fallback.
void CSystemTray::Remove() { icon_.reset(); }

void CSystemTray::ShowPhase(orvex::RecordingPhase phase, const std::string& tooltip) {
  if (!icon_) return;
  // The icon is redrawn only on a phase change; the tooltip and menu are refreshed on every call.
  if (phase != phase_) icon_->setIcon(orvex::TrayIconFor(phase));
  phase_ = phase;
  icon_->setToolTip(QString::fromStdString(tooltip));
  RefreshMenu();
}
