// The desktop portal's ScreenCast session (org.freedesktop.portal.ScreenCast)
// that lends the PipeWire stream of one monitor: CreateSession,
// SelectSources, Start and OpenPipeWireRemote, through libportal on a GLib
// loop of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "src/base/StopToken.h"

namespace capmill {

class PortalScreenCast {
 public:
  // Asks for a monitor, restoring the choice behind restoreToken when one is
  // given (a token the portal refuses is dropped and the request made once
  // without it). Throws CaptureError with the reason the recording fails
  // with: "Screen sharing was not allowed", "Screen sharing was not
  // answered" after answerWithin, or what the portal said. pointer: whether
  // the pointer is drawn into the pictures (where the portal can). stop:
  // the recording's; once asked, the request is withdrawn ("Recording
  // stopped before the screen was shared").
  PortalScreenCast(const std::string& restoreToken, std::chrono::milliseconds answerWithin, bool pointer = true,
                   StopToken* stop = nullptr);
  ~PortalScreenCast();  // closes the session
  PortalScreenCast(const PortalScreenCast&) = delete;
  PortalScreenCast& operator=(const PortalScreenCast&) = delete;

  // The PipeWire connection and the node of the shared monitor.
  int pipeWireFd() const { return fd_; }
  uint32_t node() const { return node_; }
  // The token for the next start ("" when the portal gave none).
  const std::string& restoreToken() const { return newToken_; }
  // The person stopped sharing: the portal closed the session.
  bool closed() const { return closed_; }

  struct Loop;

 private:
  void Shutdown();
  std::unique_ptr<Loop> loop_;
  int fd_ = -1;
  uint32_t node_ = 0;
  std::string newToken_;
  std::atomic<bool> closed_{false};
};

// The token the next portal start passes, and the one the last start gave.
void SetScreenShareToken(const std::string& token);
std::string ScreenShareToken();

}  // namespace capmill
