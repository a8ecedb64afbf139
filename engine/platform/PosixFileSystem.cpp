/*
 * POSIX answers to what a recording asks of the file system: free space, truncation, which write
 * errors are final, whether a target path can be written, a per-user state folder, whether a
 * process is running, and flushing data through a separate descriptor. The functions share no
 * state, and none needs another to have run first.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/FileSystem.h"

namespace capmill::platform {

std::optional<uint64_t> FreeBytesAt(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // f_bavail counts the blocks left to unprivileged users in units of f_frsize: for example, 1000
  // blocks of 4096 bytes give 4096000 bytes.
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

bool TruncateFile(const std::string& path, int64_t length) { return ::truncate(path.c_str(), length) == 0; }

bool PersistentWriteFailure(int negativeErrno) {
  // The errno is turned positive before matching; any code not listed, such as EINTR or EAGAIN, is
  // not taken as final.
  switch (-negativeErrno) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EIO:
    case EFBIG:
    case ENODEV:
    case ENXIO:
    case ESTALE:
    case EBADF:
      return true;
    default:
      return false;
  }
}

std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::string base;
  // XDG_STATE_HOME counts only when it is an absolute path; a relative or empty value falls back
  // to HOME.
  if (state && *state == '/') base = state;
  else if (home && *home) base = std::string(home) + "/.local/state";
  else return "";
  // Each level in turn: the parents may not exist yet.
  for (size_t slash = base.find('/', 1); slash != std::string::npos; slash = base.find('/', slash + 1))
    ::mkdir(base.substr(0, slash).c_str(), 0700);
  ::mkdir(base.c_str(), 0700);
  const std::string folder = base + "/OrvexLite";
  ::mkdir(folder.c_str(), 0700);
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? folder : "";
}

// Signal 0 only checks the target; EPERM means the process exists under another user. Zero and
// negative ids would address process groups, so they count as not running.
bool ProcessRunning(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

long OwnProcessId() { return static_cast<long>(::getpid()); }

// O_CLOEXEC keeps the descriptor out of any child process this one starts.
int OpenForSync(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

void SyncData(int descriptor) {
  if (descriptor >= 0) ::fdatasync(descriptor);
}

void CloseSync(int descriptor) {
  if (descriptor >= 0) ::close(descriptor);
}

std::string RecordingPathProblem(const std::string& path) {
  const size_t slash = path.rfind('/');
  // For example, "clip.mkv" gives folder "." and name "clip.mkv", "/clip.mkv" gives "/", and "a/"
  // gives folder "a" with an empty name, which is reported as a directory.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int problem = 0;
  struct stat info {};
  // pathconf returns -1 when it cannot tell, such as for a missing folder; the check then uses
  // NAME_MAX.
  const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (name.empty()) problem = EISDIR;
  else if (path.size() >= PATH_MAX || name.size() > static_cast<size_t>(nameMax > 0 ? nameMax : NAME_MAX))
    problem = ENAMETOOLONG;
  else if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) problem = EISDIR;
  else if (::stat(folder.c_str(), &info) != 0) problem = errno;
  else if (!S_ISDIR(info.st_mode)) problem = ENOTDIR;
  else if (::access(folder.c_str(), W_OK | X_OK) != 0) problem = errno;
  return problem == 0 ? "" : std::strerror(problem);
}

}  // namespace capmill::platform
