/*
 * Starts, watches and stops helper processes for tests, and gives them shell commands, temporary
 * folders, free ports, scratch logs and /proc counts. A ChildProcess forks when constructed and
 * execs in a process group of its own, with output sent to a log. Running reaps the child with
 * WNOHANG and records its exit code; WaitForExit and Stop poll it through WaitUntil's 20 ms loop.
 * Stop sends SIGTERM to the group and the process, then SIGKILL after 3 seconds. A moved-from
 * ChildProcess holds -1, so its destructor does nothing.
 */
#include "Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace testsupport {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& logPath) {
  // fork returns 0 in the child and the child's id in the parent; when it fails, pid_ is -1 and
  // every method treats the object as holding no process.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);  // its own group, so helpers it starts stop with it
    // A test that aborts (a sanitizer's report) runs no destructors: the
    // helper ends with it instead of lingering.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // O_APPEND lets several helpers share one log without writing over each other.
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    // Standard input comes from /dev/null, so a helper that reads input gets end of file instead
    // of the test's terminal.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    // putenv changes only the child's copy of the environment; the strings outlive it because this
    // branch never returns: it either execs or exits.
    for (const std::string& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
    // execvp needs a null-terminated array and looks args[0] up on the PATH; if the exec fails,
    // the child exits with 127, which WaitForExit then reports.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() { Stop(); }

// The source is left with pid -1, so its destructor's Stop returns at once and only one object
// ever owns the process.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), exitCode_(other.exitCode_) {
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Assigning over a ChildProcess that still runs ends that process first.
    Stop();
    pid_ = other.pid_;
    exitCode_ = other.exitCode_;
    other.pid_ = -1;
  }
  return *this;
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // waitpid returns the id only once the child has ended (0 while it runs); setting pid_ to -1
  // after the reap makes later calls return false without waiting again. A child ended by SIGTERM
  // gives exitCode_ -1.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  return true;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  // exitCode_ is set by the reap inside Running; on time-out nothing is returned and the child
  // keeps running.
  if (!WaitUntil([this] { return !Running(); }, timeout)) return std::nullopt;
  return exitCode_;
}

void ChildProcess::Kill() {
  // The blocking waitpid reaps the killed child so it does not linger as a zombie; exitCode_ is
  // left as it was.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// The negative id signals the whole group made by setpgid in the child; the direct signal still
// reaches the process when that group does not exist.
void ChildProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  ::kill(pid_, SIGTERM);
  // Running sets pid_ to -1 when it reaps, so a pid_ still above 0 below means the process
  // outlived the 3 seconds.
  const bool ended = WaitUntil([this] { return !Running(); }, std::chrono::milliseconds(3000));
  if (!ended && pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

bool HaveProgram(const std::string& name) {
  // An absolute path is checked for execute permission directly; any other name goes to the
  // shell's command -v, which exits 0 only when the name resolves.
  if (!name.empty() && name[0] == '/') return ::access(name.c_str(), X_OK) == 0;
  return RunCommand("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 20 ms; the final check after the deadline means a timeout of 0 still tests the
  // condition once.
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

int RunAsUnprivilegedUser(const std::function<int()>& body) {
  constexpr uid_t kNobody = 65534;
  const pid_t child = ::fork();
  if (child == 0) {
    // setgid comes before setuid because once the user is dropped the process may no longer change
    // its group. Exit code 100 marks a failed drop, and 101 below marks a child that did not exit
    // normally; a body returning either cannot be told apart from those.
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

int RunCommand(const std::string& command, std::string* output) {
  // Appending 2>&1 merges the command's errors into the captured text; pclose returns the wait
  // status that WIFEXITED decodes. -1 means the pipe could not be opened or the command did not
  // exit normally.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  std::string text;
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
  const int status = ::pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TempRoot() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return dir && *dir ? dir : "/tmp";
}

TempDir::TempDir() {
  std::string pattern = TempRoot() + "/orvex-test-XXXXXX";
  // mkdtemp replaces the six X's in place and creates the folder; if it fails, path_ falls back to
  // the shared root.
  const char* made = ::mkdtemp(pattern.data());
  path_ = made ? made : TempRoot();
  ::chmod(path_.c_str(), 0777);  // helpers that drop privileges write here too
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The comparison keeps the destructor from deleting the shared root after a failed mkdtemp; the
  // error_code overload reports failures instead of throwing.
  if (path_ != TempRoot()) std::filesystem::remove_all(path_, ignored);
}

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to pick a free port, which getsockname then reads back. The result is 0
  // if the bind or the lookup fails, and the port is free again once the socket closes.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

std::string ScratchLog(const std::string& name) {
  static std::mutex lock;
  // Both statics are shared by every call and guarded by the mutex. The exit handler is registered
  // only on the first call, when the list is still empty, and unlinks every path handed out.
  static std::vector<std::string> made;
  const std::string path = TempRoot() + "/orvex-" + name + "-test-" + std::to_string(::getpid()) + ".log";
  std::lock_guard<std::mutex> hold(lock);
  if (made.empty()) std::atexit([] {
      for (const std::string& log : made) ::unlink(log.c_str());
    });
  made.push_back(path);
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

namespace {

// Entries of a /proc folder, leaving out "." and ".." (and, for the
// descriptors, the one reading the folder).
int EntryCount(const char* folder) {
  int count = 0;
  if (DIR* entries = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(entries)) count += entry->d_name[0] != '.';
    ::closedir(entries);
  }
  return count;
}

}  // namespace

int ThreadCount() { return EntryCount("/proc/self/task"); }

// Subtracts the descriptor that opendir holds while the folder is being read.
int OpenDescriptorCount() { return EntryCount("/proc/self/fd") - 1; }

}  // namespace testsupport
