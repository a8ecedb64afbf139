// A connection to the sound server on a threaded main loop of its own, and
// the small tools every stream on it needs: the loop's lock, waits with a
// deadline, and answers handed from the loop's thread. PipeWire's pulse
// server speaks the same protocol.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace capmill::platform {

constexpr auto kPulseServerDeadline = std::chrono::seconds(3);

// The threaded main loop with its lock held for the life of the guard.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// Waits, with the loop's lock held, until done() or the deadline. The loop's
// own wait has no time-out, so the lock is let go in short steps.
template <typename Done>
bool WaitLocked(pa_threaded_mainloop* loop, Done done,
                std::chrono::steady_clock::duration limit = kPulseServerDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pa_threaded_mainloop_unlock(loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pa_threaded_mainloop_lock(loop);
  }
  return true;
}

// What a callback on the loop's thread hands back to the caller waiting for
// it. It has a lock of its own: the loop's lock lives inside libpulse, where
// the thread checker cannot see it order the two threads. It lives as long
// as the stream, made before the loop's thread starts, so that thread never
// meets memory the caller used for something else.
template <typename T>
class Answer {
 public:
  void Reset() {
    std::lock_guard<std::mutex> hold(mutex_);
    value_.reset();
  }
  void Set(T value) {
    std::lock_guard<std::mutex> hold(mutex_);
    value_ = std::move(value);
  }
  std::optional<T> Get() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

// Runs an operation to its end (or the deadline), with the loop's lock held;
// whether it succeeded.
bool Complete(pa_threaded_mainloop* loop, pa_operation* operation, const Answer<int>* success = nullptr);

// The loop and the context on it. Connect once; Close (or the destructor)
// ends the context, then the loop's thread.
class PulseConnection {
 public:
  PulseConnection() = default;
  ~PulseConnection() { Close(); }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Starts the loop and connects as `name`; false when no server answered
  // ready within the limit. Called without the loop's lock.
  bool Connect(const char* name, std::chrono::steady_clock::duration limit = kPulseServerDeadline);
  // With the loop's lock held: whether the connection still stands.
  bool Good() const { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }
  // Ends `stream` (when given, under the loop's lock), the context and the loop.
  void Close(pa_stream** stream = nullptr);

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

 private:
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace capmill::platform
