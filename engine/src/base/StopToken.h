// A recording's stop: asked for once, from any thread, and never taken back
// while the recording lasts. It is made before any input opens, so a stop
// asked while a device, the portal or a server is still being opened is
// kept, and every wait of the recording watches it: loops read the flag,
// and waits and blocking calls are woken by hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace capmill {

class StopToken {
 public:
  // atMs: the recording's time of the request (-1 before its clock runs).
  // Only the first request counts; the hooks run on the caller's thread.
  void Request(int64_t atMs = -1);
  bool requested() const { return requested_.load(std::memory_order_acquire); }
  int64_t requestedAtMs() const { return atMs_.load(); }

  // Runs `hook` when the stop is asked (at once when it was asked already)
  // for as long as the registration lives. A hook must be quick and take no
  // lock its registration's owner holds while the registration ends.
  class Hook {
   public:
    Hook() = default;
    Hook(Hook&& other) noexcept : token_(other.token_), id_(other.id_) { other.token_ = nullptr; }
    Hook& operator=(Hook&&) = delete;
    ~Hook();

   private:
    friend class StopToken;
    Hook(StopToken* token, int id) : token_(token), id_(id) {}
    StopToken* token_ = nullptr;
    int id_ = 0;
  };
  [[nodiscard]] Hook OnStop(std::function<void()> hook);

  // Why the engine itself ends the recording (a full disk, a lost or refused
  // share): the first reason given is the one kept; true when this was it.
  // It travels with the recording's stop, so it is read as that recording's.
  bool NoteReason(const std::string& reason);
  std::string reason() const;
  // Before a recording: no reason yet (one left from work run without an export).
  void ClearReason();

 private:
  std::atomic<bool> requested_{false};
  std::atomic<int64_t> atMs_{-1};
  std::mutex lock_;  // hooks run under it: a registration ends only between runs
  std::map<int, std::function<void()>> hooks_;
  int nextId_ = 0;
  mutable std::mutex reasonLock_;  // not lock_: a hook may give a reason
  std::string reason_;
};

}  // namespace capmill
