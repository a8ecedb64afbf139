/*
 * Connects a PipeWire input stream to one node on a thread loop of its own, and passes the
 * stream's events on to the owner's callbacks. The constructor builds the loop, context, core,
 * registry and stream in that order; if any step fails, it calls Destroy and throws. A loss can be
 * reported from three places: a core error, the node's removal from the registry, or the stream
 * entering the error or unconnected state. All three go through Lost, which stays silent once
 * Destroy has begun. GiveBack and the setup take the same loop lock that PipeWire's own thread
 * runs under.
 */
#include "src/capture/PipeWireVideoStream.h"

#include <fcntl.h>
#include <spa/utils/result.h>

#include <vector>

#include "src/capture/MediaInput.h"

namespace capmill {
PipeWireVideoStream::PipeWireVideoStream(int remoteFd, uint32_t node, const spa_pod* formats, Events events)
    : node_(node), events_(std::move(events)) {
  pw_init(nullptr, nullptr);
  loop_ = pw_thread_loop_new("orvex-screen", nullptr);
  context_ = loop_ ? pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0) : nullptr;
  // The loop is already running from here on, so each call on its objects below is made while
  // holding the loop's lock.
  if (!loop_ || !context_ || pw_thread_loop_start(loop_) < 0) {
    Destroy();
    throw CaptureError("Screen sharing could not start PipeWire");
  }
  pw_thread_loop_lock(loop_);
  // A duplicate of the fd is passed in, so remoteFd stays the caller's to keep or close.
  core_ = pw_context_connect_fd(context_, fcntl(remoteFd, F_DUPFD_CLOEXEC, 3), nullptr, 0);
  if (!core_) {
    pw_thread_loop_unlock(loop_);
    Destroy();
    throw CaptureError("Screen sharing could not reach PipeWire");
  }
  // These tables are static and shared by every instance: the instance arrives as the data
  // pointer, and Of turns it back into an object.
  static const pw_core_events coreEvents = [] {
    pw_core_events table{};
    table.version = PW_VERSION_CORE_EVENTS;
    table.error = [](void* data, uint32_t id, int, int res, const char* message) {
      // Only an error on the core object itself means the connection is gone; errors about other
      // ids are ignored.
      if (id == PW_ID_CORE)
        Of(data).Lost(std::string("PipeWire: ") + message + " (" + spa_strerror(res) + ")");
    };
    return table;
  }();
  pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
  // The node's removal is how the end of a compositor or backend shows.
  registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  static const pw_registry_events registryEvents = [] {
    pw_registry_events table{};
    table.version = PW_VERSION_REGISTRY_EVENTS;
    table.global_remove = [](void* data, uint32_t id) {
      if (id == Of(data).node_) Of(data).Lost("the shared screen's stream was removed");
    };
    return table;
  }();
  pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);

  stream_ = pw_stream_new(core_, "Orvex screen",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                            PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  static const pw_stream_events streamEvents = [] {
    pw_stream_events table{};
    table.version = PW_VERSION_STREAM_EVENTS;
    table.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
      // Because the connect call below passes DONT_RECONNECT, an unconnected stream does not come
      // back, so it counts as lost like an error does.
      if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
        Of(data).Lost(error ? error : "the stream was disconnected");
    };
    table.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
      Of(data).events_.paramChanged(Of(data).stream_, id, param);
    };
    table.process = [](void* data) { Of(data).events_.process(Of(data).stream_); };
    table.add_buffer = [](void* data, pw_buffer* buffer) { Of(data).events_.bufferAdded(buffer); };
    table.remove_buffer = [](void* data, pw_buffer* buffer) { Of(data).events_.bufferRemoved(buffer); };
    return table;
  }();
  pw_stream_add_listener(stream_, &streamListener_, &streamEvents, this);

  const spa_pod* params[1] = {formats};
  const int connected = pw_stream_connect(
      stream_, PW_DIRECTION_INPUT, node_,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                   PW_STREAM_FLAG_DONT_RECONNECT),
      params, 1);
  // The lock is released before Destroy, because Destroy stops the loop.
  pw_thread_loop_unlock(loop_);
  if (connected < 0) {
    Destroy();
    throw CaptureError(std::string("Screen sharing could not connect: ") + spa_strerror(connected));
  }
}

PipeWireVideoStream::~PipeWireVideoStream() { Destroy(); }

void PipeWireVideoStream::GiveBack(const std::function<std::vector<pw_buffer*>()>& take) {
  pw_thread_loop_lock(loop_);
  for (pw_buffer* buffer : take()) pw_stream_queue_buffer(stream_, buffer);
  pw_thread_loop_unlock(loop_);
}

void PipeWireVideoStream::Lost(const std::string& why) const {
  // destroying_ is atomic because Lost runs on the loop's thread while Destroy sets the flag on
  // the owner's thread.
  if (!destroying_) events_.lost(why);
}

void PipeWireVideoStream::Destroy() {
  // The loop stops first: no event comes from it while the rest goes, and
  // the stream's own disconnection is no loss.
  destroying_ = true;
  // Objects are destroyed in the reverse order of creation, each before the object it was made
  // from.
  if (loop_) pw_thread_loop_stop(loop_);
  if (stream_) pw_stream_destroy(stream_);
  if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  if (core_) pw_core_disconnect(core_);
  if (context_) pw_context_destroy(context_);
  if (loop_) pw_thread_loop_destroy(loop_);
  stream_ = nullptr;
  registry_ = nullptr;
  core_ = nullptr;
  context_ = nullptr;
  loop_ = nullptr;
}

}  // namespace capmill
