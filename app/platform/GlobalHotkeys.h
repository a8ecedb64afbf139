// System-wide Ctrl+Alt hotkeys, whichever window has the focus.
#pragma once

#include <functional>
#include <memory>
#include <set>

namespace orvex {

class GlobalHotkeys {
 public:
  enum class Key { S, P, R, C };  // Ctrl+Alt+S, P, R and C
  virtual ~GlobalHotkeys() = default;
  // Grabs the four keys; a key another program holds is left out. Each
  // press calls onPress once, however long the key is held. Where the keys
  // are granted later (a desktop portal asks the person), onChanged is
  // called when registered() has changed.
  virtual void Register(std::function<void(Key)> onPress, std::function<void()> onChanged = {}) = 0;
  // Gives the keys back (also done at destruction).
  virtual void Unregister() = 0;
  // The keys this program holds now.
  virtual std::set<Key> registered() const = 0;
};

// X11 key grabs on the root window; elsewhere (Wayland) the desktop
// portal's global shortcuts, where it offers them; else nothing.
std::unique_ptr<GlobalHotkeys> MakeGlobalHotkeys();
// The desktop portal's global shortcuts (org.freedesktop.portal.GlobalShortcuts)
// on the session bus; registers nothing where the portal has none.
std::unique_ptr<GlobalHotkeys> MakePortalGlobalHotkeys();

}  // namespace orvex
