// The notification-area icon: its menu of recording commands, the
// double-click that shows the main window, and balloons.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/RecordingStatus.h"
#include "platform/Notifier.h"

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;

// Tray menu command ids.
enum TrayCommandId : int {
  ID_TRAY_STOP = 32775, ID_TRAY_START = 32776, ID_TRAY_SETTINGS = 32777, ID_TRAY_EXIT = 32778,
  ID_TRAY_PAUSE = 32779, ID_TRAY_SHOW_CAMERA = 32782, ID_TRAY_OPEN_FOLDER = 32793,
};

// The caption of the command in the File and tray menus.
inline constexpr char kOpenLastFolderCaption[] = "Open Folder of Last Recording";

namespace orvex {

// The menu's item states at the moment it opens.
struct TrayMenuState {
  bool startEnabled = false;
  bool stopEnabled = false;
  bool pausePresent = true;
  bool pauseEnabled = false;
  std::string startText = "Start\tCtrl+Alt+S";
  std::string stopText = "Stop\tCtrl+Alt+S";
  std::string pauseText = "Pause\tCtrl+Alt+P";
};
// From the idle flag, the streaming flag and the engine's own pause state.
TrayMenuState TrayMenuItems(bool trayIdle, bool streamingActive, bool enginePaused);

}  // namespace orvex

class CSystemTray : public QObject, public orvex::Notifier {
  Q_OBJECT

 public:
  // state is asked each time the menu opens.
  CSystemTray(std::function<orvex::TrayMenuState()> state, QObject* parent = nullptr);
  ~CSystemTray() override;
  Q_DISABLE_COPY_MOVE(CSystemTray)

  // Without a tray host to show it, a warning or an error goes to the
  // fallback (a message in a window of its own); other balloons are dropped.
  void ShowBalloon(const std::string& title, const std::string& text, Icon icon, int timeoutMs) override;
  void SetFallback(std::function<void(const std::string& title, const std::string& text, Icon icon)> fallback) {
    fallback_ = std::move(fallback);
  }
  // Takes the icon out of the tray, as before a restart.
  void Remove();
  // The icon (idle, with a red dot while recording, with pause bars while
  // paused) and its tooltip.
  void ShowPhase(orvex::RecordingPhase phase, const std::string& tooltip);
  QMenu* menu() const { return menu_.get(); }
  QAction* Command(int id) const;
  QSystemTrayIcon* icon() const { return icon_.get(); }
  // The items' texts and states now. Also done as the menu opens; a host
  // that draws the menu itself may not say when it does.
  void RefreshMenu();
  // Whether the items name their keys ("Stop\tCtrl+Alt+S"): not where no key
  // could be taken, whose hints would promise keys that do nothing.
  void ShowKeyHints(bool shown);

 signals:
  void commandChosen(int id);
  // The icon was double-clicked; under Wayland, clicked (its hosts send no
  // double clicks).
  void windowAsked();

 private:
  std::function<orvex::TrayMenuState()> state_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::map<int, QAction*> commands_;
  std::map<int, QString> fixedTexts_;  // the items whose text never changes
  bool keyHints_ = true;
  orvex::RecordingPhase phase_ = orvex::RecordingPhase::Idle;
  std::function<void(const std::string&, const std::string&, Icon)> fallback_;
};

namespace orvex {
// The tray artwork for a phase: the program's icon, marked in its lower right
// corner while recording (a red dot) or paused (two bars on amber).
QIcon TrayIconFor(RecordingPhase phase);
}  // namespace orvex
