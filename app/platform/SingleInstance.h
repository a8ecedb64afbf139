// One OrvexLite per user: a lock file held for the life of the process,
// and a local socket on which a second start asks the first to show itself.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace orvex {

extern const char kSingleInstanceName[];  // "OrvexLite_SingleInstance_Mutex"

class SingleInstance {
 public:
  // folder: where the lock and the socket live (the runtime folder by default).
  explicit SingleInstance(std::string folder = RuntimeFolder());
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock; false when another instance holds it.
  bool Acquire();
  // Answers requests once the main window exists: a second start's "show"
  // by onShow, a command it passes (by its name) by onCommand.
  bool Listen(std::function<void()> onShow, std::function<void(const std::string&)> onCommand = {});
  // Gives up the lock and the socket, before a new instance is started.
  void Release();
  bool held() const { return lockFd_ >= 0; }

  // A second instance: asks the first to show its window. False when no
  // instance answered within timeoutMs.
  bool AskFirstToShow(int timeoutMs) const;
  // A second instance: passes a command's name to the first. False when no
  // instance answered within timeoutMs.
  bool PassCommand(const std::string& name, int timeoutMs) const;

  std::string LockPath() const;
  std::string SocketPath() const;
  static std::string RuntimeFolder();

 private:
  // Sends one request line and waits for its answer line.
  bool Ask(const std::string& request, const std::string& answer, int timeoutMs) const;

  std::string folder_;
  int lockFd_ = -1;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace orvex
