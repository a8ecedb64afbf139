// The current user's registry: a tree of keys holding string values in the
// order they were written, kept in a readable text file. Every operation
// re-reads the file under an advisory lock and every change is written to a
// temporary file and renamed, so two processes never lose each other's
// writes and a crash never leaves a half-written store.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

class RegistryStore {
 public:
  // The store file; the Run key's entry lives in autostartFolder.
  RegistryStore(std::string filePath, std::string autostartFolder);
  // $XDG_CONFIG_HOME/OrvexLite/registry.txt (default ~/.config) and
  // $XDG_CONFIG_HOME/autostart.
  static RegistryStore ForCurrentUser();

  // Key paths use backslashes ("SOFTWARE\\OrvexLite\\StreamingServers") and
  // are compared without regard to case. Writes create missing keys.
  bool CreateKey(const std::string& key);
  bool KeyExists(const std::string& key) const;
  std::optional<std::string> ReadValue(const std::string& key, const std::string& name) const;
  bool WriteValue(const std::string& key, const std::string& name, const std::string& value);
  bool DeleteValue(const std::string& key, const std::string& name);
  // One change of the store: the values of `key` whose names `remove` picks
  // are deleted, then `values` are written in order. One lock and one
  // rename, so no other reader ever sees half of it.
  bool RewriteValues(const std::string& key, const std::function<bool(const std::string& name)>& remove,
                     const std::vector<std::pair<std::string, std::string>>& values);
  // Deletes the key with its values and every key below it.
  bool DeleteKey(const std::string& key);
  // The index-th value (name, data) in written order, or nothing past the end.
  std::optional<std::pair<std::string, std::string>> EnumValue(const std::string& key, size_t index) const;
  // The index-th direct subkey's name, or nothing past the end.
  std::optional<std::string> EnumSubkey(const std::string& key, size_t index) const;

  const std::string& filePath() const { return filePath_; }

  // Whether the store could be read. A store that cannot be opened is never
  // written (reads give nothing, so the program runs on defaults); one that
  // is not a store is moved aside to "<file>.broken-YYYYMMDD-HHMMSS" before
  // the first write.
  struct Health {
    enum class State { Fine, Unreadable, Replaced } state = State::Fine;
    std::string reason;    // the system's words, for Unreadable
    std::string keptCopy;  // where the unreadable contents went, for Replaced
  };
  // Looks at the store now and moves a broken one aside at once.
  Health Examine();
  // The store keeps stream keys: a folder or file that others may read (made
  // by an earlier version, or by hand) is narrowed to its owner, with one
  // debug line each. True when anything changed.
  bool NarrowToOwner();

 private:
  struct Key {
    std::string path;  // as first written
    std::vector<std::pair<std::string, std::string>> values;
  };
  using Tree = std::vector<Key>;

  struct Loaded {
    Health::State state = Health::State::Fine;  // Replaced here: not a store, not yet moved
    std::string reason;
    std::shared_ptr<const Tree> tree;
  };
  // Parses the store's text into tree; false when it is not a store (no
  // header, a line that is neither a key nor a value, a NUL byte).
  static bool Parse(const std::string& text, Tree& tree);
  template <typename Change>
  bool Modify(Change change);
  // The tree (empty when it cannot be read); re-parsed only when the file
  // changed since the last read. Call under the file lock.
  Loaded LoadLocked() const;
  // Under the file lock: the tree as LoadLocked reads it.
  std::shared_ptr<const Tree> Load() const;
  // Whether RewriteValues(key, remove, values) would leave the store as it is.
  bool HoldsAlready(const std::string& key, const std::function<bool(const std::string&)>& remove,
                    const std::vector<std::pair<std::string, std::string>>& values) const;
  // Moves a file that is not a store aside; its new path, or "".
  std::string MoveBrokenAsideLocked() const;
  bool IsRunKey(const std::string& key) const;
  std::string AutostartFile() const;

  std::string filePath_;
  std::string autostartFolder_;
  // The last parsed contents and which file they came from; guarded by cacheLock_.
  struct Cached {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    Loaded loaded;
  };
  mutable std::shared_ptr<std::mutex> cacheLock_ = std::make_shared<std::mutex>();
  mutable std::shared_ptr<Cached> cache_;
};

// A program path as an autostart entry's Exec= value, quoted and escaped by
// the desktop entry rules (a path with a blank must still start), and back.
std::string DesktopExecValue(const std::string& programPath);
std::string ProgramPathOfExecValue(const std::string& value);

// The start-with-the-session key; its "OrvexLite" value is an autostart entry.
extern const char kRunKey[];

}  // namespace orvex
