/*
 * Wraps a libpulse threaded main loop and its context. Connect starts the loop's thread, then
 * connects under the loop's lock and waits for the context to become ready or fail. Complete waits
 * on an operation under that same lock. Close disconnects the stream and the context under the
 * lock, then stops and frees the loop.
 */
#include "platform/PulseConnection.h"

namespace capmill::platform {

bool Complete(pa_threaded_mainloop* loop, pa_operation* operation, const Answer<int>* success) {
  if (!operation) return false;
  const bool ended = WaitLocked(loop, [&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  // Cancelling an operation that is still running keeps its callback from firing later into an
  // answer whose owner has moved on.
  if (!ended) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  // A success answer that was never set counts as failure.
  return ended && (!success || success->Get().value_or(0));
}

bool PulseConnection::Connect(const char* name, std::chrono::steady_clock::duration limit) {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) return false;
  LoopLock hold(loop_);
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), name);
  // PA_CONTEXT_NOAUTOSPAWN makes a missing server fail the connection instead of starting one.
  return context_ && pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
         WaitLocked(
             loop_,
             [this] {
               const pa_context_state_t state = pa_context_get_state(context_);
               return !PA_CONTEXT_IS_GOOD(state) || state == PA_CONTEXT_READY;
             },
             limit) &&
         pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void PulseConnection::Close(pa_stream** stream) {
  if (!loop_) return;
  {
    LoopLock hold(loop_);
    if (stream && *stream) {
      pa_stream_disconnect(*stream);
      pa_stream_unref(*stream);
      *stream = nullptr;
    }
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }
  // The loop is stopped only after the lock is released, because stopping joins the loop's thread.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  // Clearing loop_ makes a second Close return at once.
  loop_ = nullptr;
}

}  // namespace capmill::platform
