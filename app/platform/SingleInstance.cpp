/*
 * Keeps one running instance per user. An exclusive, non-blocking flock on a lock file decides
 * which process is first, and only that holder then serves a local socket that later starts talk
 * to in one-line requests. Acquire must succeed before Listen, which otherwise returns false. A
 * second process calls AskFirstToShow or PassCommand, which succeed only when the expected answer
 * line comes back. The lock path and the socket path both derive from folder_.
 */
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace orvex {

const char kSingleInstanceName[] = "OrvexLite_SingleInstance_Mutex";

namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kShownAnswer[] = "shown\n";
constexpr char kCommandRequest[] = "command ";
constexpr char kDoneAnswer[] = "done\n";

}  // namespace

SingleInstance::SingleInstance(std::string folder) : folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() { Release(); }

std::string SingleInstance::RuntimeFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
}

std::string SingleInstance::LockPath() const { return folder_ + "/" + kSingleInstanceName + ".lock"; }
// A full path: a bare name would land in the temporary folder all users share.
std::string SingleInstance::SocketPath() const { return folder_ + "/" + kSingleInstanceName; }

bool SingleInstance::Acquire() {
  // A second open and flock in this same process would be refused by its own lock, so the held
  // descriptor is reused.
  if (lockFd_ >= 0) return true;
  // Without the folder, open would fail and the process would go on unlocked as the first
  // instance.
  QDir().mkpath(QString::fromStdString(folder_));
  const int fd = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;  // no lock can be made: go on as the first instance
  // LOCK_NB fails at once while another process holds the lock. The lock ends with its holder's
  // descriptor, so a crashed instance leaves no lock behind.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  lockFd_ = fd;
  return true;
}

bool SingleInstance::Listen(std::function<void()> onShow, std::function<void(const std::string&)> onCommand) {
  if (lockFd_ < 0) return false;
  // Only the lock holder may remove a socket left by a crashed instance.
  QLocalServer::removeServer(QString::fromStdString(SocketPath()));
  server_ = std::make_unique<QLocalServer>();
  // Only the same user may connect.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this, onShow, onCommand] {
    // One newConnection signal can stand for several clients, so all pending ones are drained.
    while (QLocalSocket* client = server_->nextPendingConnection()) {
      QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      QObject::connect(client, &QLocalSocket::readyRead, client, [client, onShow, onCommand] {
        // A request may arrive in pieces; readyRead fires again when more bytes come.
        if (!client->canReadLine()) return;
        // At most 256 bytes are read, so a longer line lacks its newline and matches no request.
        const std::string request = client->readLine(256).toStdString();
        const std::string prefix = kCommandRequest;
        if (request == kShowRequest) {
          onShow();
          client->write(kShownAnswer);
        } else if (onCommand && request.rfind(prefix, 0) == 0 && request.back() == '\n') {
          // For "command foo\n" (12 bytes) this takes 3 bytes from offset 8, giving "foo".
          onCommand(request.substr(prefix.size(), request.size() - prefix.size() - 1));
          client->write(kDoneAnswer);
        }
        // An unknown request gets no answer before the close, so the asker's Ask returns false.
        client->flush();
        client->disconnectFromServer();
      });
    }
  });
  return server_->listen(QString::fromStdString(SocketPath()));
}

void SingleInstance::Release() {
  if (server_) {
    // The server is closed before the lock is dropped, so no socket of this process is listening
    // once another can take the lock.
    server_->close();
    server_.reset();
  }
  if (lockFd_ >= 0) {
    ::close(lockFd_);  // closing drops the flock
    lockFd_ = -1;
  }
}

bool SingleInstance::AskFirstToShow(int timeoutMs) const { return Ask(kShowRequest, kShownAnswer, timeoutMs); }

bool SingleInstance::PassCommand(const std::string& name, int timeoutMs) const {
  return Ask(kCommandRequest + name + "\n", kDoneAnswer, timeoutMs);
}

bool SingleInstance::Ask(const std::string& request, const std::string& answer, int timeoutMs) const {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(SocketPath()));
  // Each wait gets the whole timeoutMs, so with 1000 one Ask can take several seconds in all.
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(request.data(), static_cast<qint64>(request.size()));
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  while (!socket.canReadLine())
    if (!socket.waitForReadyRead(timeoutMs)) return false;
  // The newline is part of the comparison.
  return socket.readLine().toStdString() == answer;
}

}  // namespace orvex
