/*
 * Keeps a registry-like tree as a text file: a header line, then "[key path]" lines, each followed
 * by "name"="value" lines with backslash escapes. Reads take a shared flock on a side ".lock" file
 * and go through LoadLocked, which reuses the last parsed tree while the file's device, inode,
 * size and modification time are unchanged. Changes go through Modify under an exclusive lock:
 * load, refuse an unreadable store, move a non-store aside, apply the change, then fsync a private
 * temporary file, rename it over the store and seed the cache. The Run key lives outside the file,
 * as an autostart desktop entry.
 */
#include "platform/RegistryStore.h"

#include "platform/DebugChannel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvex {

// IsRunKey matches this without regard to case, and such keys are redirected to the autostart
// entry instead of the store file.
const char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

namespace {

namespace fs = std::filesystem;

// The first non-empty line of the store must equal this exactly, or Parse rejects the whole text.
constexpr const char kHeader[] = "OrvexLite registry 1";

// Each byte goes through unsigned char, so bytes above 127 never reach std::tolower as negative
// values; every case-free comparison of paths and names uses this.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool SameKey(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// Whether key lies below parent (at any depth).
bool Below(const std::string& key, const std::string& parent) {
  // At least one character must follow the separator: with parent "A\\B", "a\\b\\C" is below it (5
  // > 4, the prefix matches ignoring case, and index 3 is a backslash), while "A\\B" itself and
  // "A\\BC" are not.
  return key.size() > parent.size() + 1 && SameKey(key.substr(0, parent.size()), parent) && key[parent.size()] == '\\';
}

// Escapes backslash, quote, line ends and ']' so that a name or value can't end its quoted field
// or a key line early; Unescape turns each of these back.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case ']': out += "\\]"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the very end is kept as itself.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    // Only n and r are translated; any other escaped character, such as a quote or ']', stands for
    // itself.
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

// Position of the closing quote of a quoted field starting after `from`.
size_t ClosingQuote(const std::string& line, size_t from) {
  for (size_t i = from; i < line.size(); ++i) {
    // A backslash skips the character after it, so an escaped quote never closes the field: for
    // the text quote, a, backslash, quote, b, quote starting at 1, index 3 is skipped and 5 is
    // returned.
    if (line[i] == '\\') ++i;
    else if (line[i] == '"') return i;
  }
  return std::string::npos;
}

// Holds an advisory lock on the store's lock file for its lifetime.
// The store holds stream keys: its own folder is the owner's alone, whatever
// the umask. The folders above it are the user's and keep their modes.
void MakePrivateFolder(const fs::path& folder) {
  std::error_code ignored;
  // An existing folder keeps whatever mode it has; only a folder made here gets 0700.
  if (fs::is_directory(folder, ignored)) return;
  fs::create_directories(folder.parent_path(), ignored);
  // mkdir applies the umask to 0700, so chmod sets the exact mode afterwards; the parents come
  // from create_directories with the usual modes, and errors there are ignored.
  if (::mkdir(folder.c_str(), 0700) == 0) ::chmod(folder.c_str(), 0700);
}

// Opens (creating) a file only its owner may read or write.
int OpenPrivateFile(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, 0600);
  // fchmod also narrows a file that already existed with wider modes, because O_CREAT's mode only
  // applies to a new file.
  if (fd >= 0) ::fchmod(fd, 0600);
  return fd;
}

class FileLock {
 public:
  // The folder and the ".lock" file are made first, so a lock can be taken even before the store
  // exists. flock without LOCK_NB waits until the lock is granted. If the lock file can't be
  // opened, held() is false.
  FileLock(const std::string& storePath, bool exclusive) {
    MakePrivateFolder(fs::path(storePath).parent_path());
    fd_ = OpenPrivateFile(storePath + ".lock", O_RDWR);
    if (fd_ >= 0) ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Local date and time for the names of kept copies.
std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  // Year, month and day, then hour, minute and second, so kept copies sort by when they were made.
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace

RegistryStore::RegistryStore(std::string filePath, std::string autostartFolder)
    : filePath_(std::move(filePath)), autostartFolder_(std::move(autostartFolder)) {}

RegistryStore RegistryStore::ForCurrentUser() {
  std::string config;
  // An empty XDG_CONFIG_HOME counts as unset; when HOME is also unset, the store goes under
  // /tmp/.config.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) config = xdg;
  else config = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/.config";
  return RegistryStore(config + "/OrvexLite/registry.txt", config + "/autostart");
}

bool RegistryStore::Parse(const std::string& text, Tree& tree) {
  // A NUL byte anywhere makes the text a non-store at once.
  if (text.find('\0') != std::string::npos) return false;
  std::istringstream lines(text);
  std::string line;
  bool header = false;
  while (std::getline(lines, line)) {
    // CRLF line ends parse the same as LF, and blank lines are allowed anywhere, even before the
    // header.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!header) {
      if (line != kHeader) return false;
      header = true;
      continue;
    }
    // Any line bracketed at both ends is a key, even "[]" with an empty path. A repeated path
    // becomes a second entry and is not merged.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      tree.push_back({Unescape(line.substr(1, line.size() - 2)), {}});
      continue;
    }
    // A value line before any key, or a line that doesn't start with a quote, makes the whole text
    // a non-store.
    if (tree.empty() || line[0] != '"') return false;
    const size_t nameEnd = ClosingQuote(line, 1);
    // The name's closing quote must be followed directly by '=' and a quote, so the value starts
    // three characters later. For "a"="b", nameEnd is 2 and the value runs from 5 to the quote at
    // 6. Anything after the value's closing quote is ignored.
    if (nameEnd == std::string::npos || line.compare(nameEnd + 1, 2, "=\"") != 0) return false;
    const size_t valueEnd = ClosingQuote(line, nameEnd + 3);
    if (valueEnd == std::string::npos) return false;
    tree.back().values.emplace_back(Unescape(line.substr(1, nameEnd - 1)),
                                   Unescape(line.substr(nameEnd + 3, valueEnd - nameEnd - 3)));
  }
  return true;
}

RegistryStore::Loaded RegistryStore::LoadLocked() const {
  const int fd = ::open(filePath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing store is Fine and empty, so a first run reads defaults and the first write creates
    // it. Any other open error is Unreadable, with the system's message.
    if (errno == ENOENT) return {Health::State::Fine, "", std::make_shared<const Tree>()};
    return {Health::State::Unreadable, std::strerror(errno), std::make_shared<const Tree>()};
  }
  struct stat info {};
  ::fstat(fd, &info);
  std::lock_guard<std::mutex> hold(*cacheLock_);
  // The file is identified by device and inode as well as size and nanosecond modification time,
  // so a rename over it or any rewrite makes the cache miss.
  if (cache_ && cache_->device == info.st_dev && cache_->inode == info.st_ino && cache_->size == info.st_size &&
      cache_->modified.tv_sec == info.st_mtim.tv_sec && cache_->modified.tv_nsec == info.st_mtim.tv_nsec) {
    ::close(fd);
    return cache_->loaded;
  }
  std::string text;
  // Reads as many bytes as fstat reported, retries interrupted reads and stops at end of file; the
  // text is then cut to what was actually read.
  text.resize(static_cast<size_t>(std::max<off_t>(0, info.st_size)));
  size_t done = 0;
  bool readOk = true;
  while (done < text.size()) {
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readOk = false;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const int readError = errno;
  ::close(fd);
  if (!readOk) return {Health::State::Unreadable, std::strerror(readError), std::make_shared<const Tree>()};
  text.resize(done);
  Loaded loaded;
  auto tree = std::make_shared<Tree>();
  // Text that is not a store gives an empty tree marked Replaced. The file is left where it is for
  // Examine or Modify to move aside. This result is cached too, so the same file isn't parsed
  // again.
  if (!Parse(text, *tree)) {
    tree->clear();
    loaded.state = Health::State::Replaced;
    loaded.reason = "it is not a settings file";
  }
  loaded.tree = std::move(tree);
  cache_ = std::make_shared<Cached>(Cached{info.st_dev, info.st_ino, info.st_size, info.st_mtim, loaded});
  return loaded;
}

// The tree is shared and const, so a caller can go on iterating it after the cache mutex is
// released, even if another read replaces cache_.
std::shared_ptr<const RegistryStore::Tree> RegistryStore::Load() const { return LoadLocked().tree; }

std::string RegistryStore::MoveBrokenAsideLocked() const {
  const std::string base = filePath_ + ".broken-" + TimeStamp();
  // Copies never replace each other, even within one second.
  for (int n = 1; n < 100; ++n) {
    const std::string copy = n == 1 ? base : base + "-" + std::to_string(n);
    // link fails with EEXIST when the name is taken, so the tries run base, base-2, up to base-99.
    // The store's own name is unlinked only after the copy exists. Any other error, or 99 taken
    // names, gives "".
    if (::link(filePath_.c_str(), copy.c_str()) == 0) {
      ::unlink(filePath_.c_str());
      return copy;
    }
    if (errno != EEXIST) return "";
  }
  return "";
}

RegistryStore::Health RegistryStore::Examine() {
  // Takes the exclusive lock because it may move the file. A broken store that can't be moved
  // aside is reported as Unreadable, which Modify never writes.
  FileLock lock(filePath_, true);
  const Loaded loaded = LoadLocked();
  Health health{loaded.state, loaded.reason, ""};
  if (loaded.state == Health::State::Replaced) {
    health.keptCopy = MoveBrokenAsideLocked();
    if (health.keptCopy.empty()) health.state = Health::State::Unreadable;
  }
  return health;
}

template <typename Change>
bool RegistryStore::Modify(Change change) {
  // The exclusive lock spans load, change and rename, so changes from two processes are applied
  // one after the other, each against the latest file.
  FileLock lock(filePath_, true);
  if (!lock.held()) return false;
  const Loaded loaded = LoadLocked();
  // What cannot be read is never written over: the user's values and keys
  // may all be in it.
  if (loaded.state == Health::State::Unreadable) return false;
  // A non-store is kept as a .broken copy first, and the change then starts from the empty tree
  // LoadLocked gave for it.
  if (loaded.state == Health::State::Replaced && MoveBrokenAsideLocked().empty()) return false;
  Tree tree = *loaded.tree;
  // A change that returns false means there is nothing to write; the file is not touched, and
  // false is returned.
  if (!change(tree)) return false;
  std::ostringstream text;
  text << kHeader << "\n";
  // Keys are written in tree order with a blank line before each, and values in their stored
  // order, which is the order EnumValue indexes.
  for (const Key& key : tree) {
    text << "\n[" << Escape(key.path) << "]\n";
    for (const auto& [name, value] : key.values) text << '"' << Escape(name) << "\"=\"" << Escape(value) << "\"\n";
  }
  // The process id keeps temporaries of different processes apart, and within one process the
  // exclusive lock lets only one writer use this name at a time.
  const std::string temporary = filePath_ + ".tmp." + std::to_string(::getpid());
  struct stat info {};
  {
    const int fd = OpenPrivateFile(temporary, O_WRONLY | O_TRUNC);
    const std::string contents = text.str();
    bool written = fd >= 0;
    for (size_t done = 0; written && done < contents.size();) {
      const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A write that returns 0 counts as a failure and ends the loop.
      written = n > 0;
      if (written) done += static_cast<size_t>(n);
    }
    // Durable before it replaces the old contents.
    if (written) written = ::fsync(fd) == 0;
    // The temporary's identity is recorded for the cache; rename keeps the inode, so the next
    // LoadLocked matches it without parsing.
    if (written) written = ::fstat(fd, &info) == 0;
    if (fd >= 0 && ::close(fd) != 0) written = false;
    if (!written) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  // Readers see either the old file or the whole new one, never a partly written store.
  if (std::rename(temporary.c_str(), filePath_.c_str()) != 0) return false;
  // The next read need not parse what was just written.
  std::lock_guard<std::mutex> hold(*cacheLock_);
  cache_ = std::make_shared<Cached>(Cached{info.st_dev, info.st_ino, info.st_size, info.st_mtim,
                                           Loaded{Health::State::Fine, "", std::make_shared<const Tree>(std::move(tree))}});
  return true;
}

// Three layers: '%' is doubled for field codes; then, if any reserved character appears, the
// argument is double-quoted with a backslash before ", `, $ and \; then backslashes and line ends
// are escaped for the entry file. For example, a path with a blank is quoted, and one backslash in
// a path ends up as four.
std::string DesktopExecValue(const std::string& programPath) {
  // Field codes start with "%"; a literal one is doubled.
  std::string argument;
  for (char c : programPath) argument += c == '%' ? std::string("%%") : std::string(1, c);
  if (argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos) {
    std::string quoted = "\"";
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    argument = quoted + "\"";
  }
  // The value is a string of the entry file: backslashes and line ends escaped.
  std::string value;
  for (char c : argument) {
    if (c == '\\') value += "\\\\";
    else if (c == '\n') value += "\\n";
    else value += c;
  }
  return value;
}

// Undoes DesktopExecValue layer by layer: first the entry-file escapes (also \t, \s and \r), then
// the surrounding quotes and their backslashes, then the doubled '%'. Quotes are stripped only
// when both ends are quotes.
std::string ProgramPathOfExecValue(const std::string& value) {
  std::string argument;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      argument += value[i];
      continue;
    }
    const char next = value[++i];
    argument += next == 'n' ? '\n' : next == 't' ? '\t' : next == 's' ? ' ' : next == 'r' ? '\r' : next;
  }
  std::string path;
  const bool quoted = argument.size() >= 2 && argument.front() == '"' && argument.back() == '"';
  const std::string inner = quoted ? argument.substr(1, argument.size() - 2) : argument;
  for (size_t i = 0; i < inner.size(); ++i) {
    // For "%%" the first '%' is appended, and the second is skipped by the extra increment.
    if (quoted && inner[i] == '\\' && i + 1 < inner.size()) path += inner[++i];
    else if (inner[i] == '%' && i + 1 < inner.size() && inner[i + 1] == '%') path += inner[i++];
    else path += inner[i];
  }
  return path;
}

bool RegistryStore::NarrowToOwner() {
  const fs::path folder = fs::path(filePath_).parent_path();
  bool narrowed = false;
  // Only an existing path that grants any group or other permission bit is changed, so an already
  // private store is left alone and gives false.
  const auto narrow = [&](const fs::path& path, mode_t wanted) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0 && ::chmod(path.c_str(), wanted) == 0)
      narrowed = true;
  };
  narrow(folder, 0700);
  narrow(filePath_, 0600);
  narrow(filePath_ + ".lock", 0600);
  if (narrowed) DebugOutput("Settings store was readable by other users; narrowed to its owner: " + folder.string() + "\n");
  return narrowed;
}

bool RegistryStore::IsRunKey(const std::string& key) const { return SameKey(key, kRunKey); }

std::string RegistryStore::AutostartFile() const { return autostartFolder_ + "/OrvexLite.desktop"; }

bool RegistryStore::CreateKey(const std::string& key) {
  // The Run key has no entry in the file and always exists.
  if (IsRunKey(key)) return true;
  // Modify gives false both when the key is already there and when the write fails, so KeyExists
  // then decides the result. A key with children but no entry of its own also counts.
  return Modify([&](Tree& tree) {
    for (const Key& k : tree)
      if (SameKey(k.path, key)) return false;  // nothing to write
    tree.push_back({key, {}});
    return true;
  }) || KeyExists(key);
}

bool RegistryStore::KeyExists(const std::string& key) const {
  if (IsRunKey(key)) return true;
  FileLock lock(filePath_, false);
  // A key exists if it was written itself or if any key lies below it, so "A" exists when only
  // "A\\B" was written.
  for (const Key& k : *Load())
    if (SameKey(k.path, key) || Below(k.path, key)) return true;
  return false;
}

std::optional<std::string> RegistryStore::ReadValue(const std::string& key, const std::string& name) const {
  if (IsRunKey(key)) {
    if (name != "OrvexLite") return std::nullopt;
    // Takes the first Exec= line of the autostart entry and decodes it into a program path; a
    // missing file or line gives nothing.
    std::ifstream desktop(AutostartFile());
    std::string line;
    while (std::getline(desktop, line))
      if (line.rfind("Exec=", 0) == 0) return ProgramPathOfExecValue(line.substr(5));
    return std::nullopt;
  }
  FileLock lock(filePath_, false);
  for (const Key& k : *Load()) {
    if (!SameKey(k.path, key)) continue;
    for (const auto& [valueName, value] : k.values)
      if (SameKey(valueName, name)) return value;
  }
  return std::nullopt;
}

bool RegistryStore::WriteValue(const std::string& key, const std::string& name, const std::string& value) {
  if (IsRunKey(key)) {
    if (name != "OrvexLite") return false;
    std::error_code ignored;
    fs::create_directories(autostartFolder_, ignored);
    // The whole entry is rewritten each time, and only the stream's state after the writes decides
    // the result.
    std::ofstream desktop(AutostartFile(), std::ios::trunc);
    desktop << "[Desktop Entry]\nType=Application\nName=OrvexLite\nExec=" << DesktopExecValue(value)
            << "\nX-GNOME-Autostart-enabled=true\n";
    return static_cast<bool>(desktop);
  }
  // A remover that matches nothing makes this a plain set-or-add of one value.
  return RewriteValues(key, [](const std::string&) { return false; }, {{name, value}});
}

bool RegistryStore::RewriteValues(const std::string& key, const std::function<bool(const std::string&)>& remove,
                                  const std::vector<std::pair<std::string, std::string>>& values) {
  if (IsRunKey(key)) return false;
  // The window saves every setting at each start and stop: a store of
  // megabytes is not rewritten for values it already holds.
  if (HoldsAlready(key, remove, values)) return true;
  return Modify([&](Tree& tree) {
    auto k = std::find_if(tree.begin(), tree.end(), [&](const Key& each) { return SameKey(each.path, key); });
    if (k == tree.end()) {
      tree.push_back({key, {}});
      k = tree.end() - 1;
    }
    // Removal runs before the writes, so a name that is both removed and given in values ends up
    // with the new value, placed last.
    std::erase_if(k->values, [&](const auto& value) { return remove(value.first); });
    for (const auto& [name, value] : values) {
      // Names match without regard to case. An existing value keeps its place and its first
      // spelling, and a new one goes last.
      auto same = std::find_if(k->values.begin(), k->values.end(), [&](const auto& v) { return SameKey(v.first, name); });
      if (same != k->values.end()) same->second = value;
      else k->values.emplace_back(name, value);
    }
    return true;
  });
}

bool RegistryStore::HoldsAlready(const std::string& key, const std::function<bool(const std::string&)>& remove,
                                 const std::vector<std::pair<std::string, std::string>>& values) const {
  FileLock lock(filePath_, false);
  const Loaded loaded = LoadLocked();
  if (loaded.state != Health::State::Fine) return false;  // the write decides what becomes of it
  const auto k = std::find_if(loaded.tree->begin(), loaded.tree->end(), [&](const Key& each) { return SameKey(each.path, key); });
  // A missing key is never held already, so even an empty values list creates the key.
  if (k == loaded.tree->end()) return false;
  if (std::any_of(k->values.begin(), k->values.end(), [&](const auto& value) { return remove(value.first); }))
    return false;
  return std::all_of(values.begin(), values.end(), [&](const auto& wanted) {
    const auto same = std::find_if(k->values.begin(), k->values.end(),
                                   [&](const auto& v) { return SameKey(v.first, wanted.first); });
    return same != k->values.end() && same->second == wanted.second;
  });
}

bool RegistryStore::DeleteValue(const std::string& key, const std::string& name) {
  // Deleting the Run value removes the autostart file. It fails when the name differs or the file
  // is absent.
  if (IsRunKey(key)) return name == "OrvexLite" && std::remove(AutostartFile().c_str()) == 0;
  return Modify([&](Tree& tree) {
    for (Key& k : tree) {
      if (!SameKey(k.path, key)) continue;
      const auto before = k.values.size();
      k.values.erase(std::remove_if(k.values.begin(), k.values.end(),
                                    [&](const auto& value) { return SameKey(value.first, name); }),
                     k.values.end());
      // Only the first key with this path is searched. False when nothing was removed, so the file
      // is left as it is.
      return k.values.size() != before;
    }
    return false;
  });
}

bool RegistryStore::DeleteKey(const std::string& key) {
  if (IsRunKey(key)) return false;
  return Modify([&](Tree& tree) {
    const auto before = tree.size();
    // Removes every entry with this path and all keys below it; false when none matched, leaving
    // the file untouched.
    tree.erase(std::remove_if(tree.begin(), tree.end(),
                              [&](const Key& k) { return SameKey(k.path, key) || Below(k.path, key); }),
               tree.end());
    return tree.size() != before;
  });
}

std::optional<std::pair<std::string, std::string>> RegistryStore::EnumValue(const std::string& key, size_t index) const {
  if (IsRunKey(key)) {
    // The Run key holds at most its one value, at index 0.
    if (index != 0) return std::nullopt;
    if (auto value = ReadValue(key, "OrvexLite")) return std::make_pair(std::string("OrvexLite"), *value);
    return std::nullopt;
  }
  FileLock lock(filePath_, false);
  for (const Key& k : *Load())
    if (SameKey(k.path, key)) return index < k.values.size() ? std::optional(k.values[index]) : std::nullopt;
  return std::nullopt;
}

std::optional<std::string> RegistryStore::EnumSubkey(const std::string& key, size_t index) const {
  FileLock lock(filePath_, false);
  std::vector<std::string> children;
  for (const Key& k : *Load()) {
    if (!Below(k.path, key)) continue;
    // Keeps only the first path segment after the key, so "K\\A\\B" and "K\\a" give the child
    // once, in the spelling met first in tree order.
    std::string child = k.path.substr(key.size() + 1);
    child = child.substr(0, child.find('\\'));
    if (std::none_of(children.begin(), children.end(), [&](const std::string& c) { return SameKey(c, child); }))
      children.push_back(child);
  }
  return index < children.size() ? std::optional(children[index]) : std::nullopt;
}

}  // namespace orvex
