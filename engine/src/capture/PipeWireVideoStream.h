// A PipeWire video stream of the node a screen-cast portal lent, on a thread
// loop of its own: connected when made, disconnected when destroyed. It is
// only the plumbing: what the pictures become is its owner's, told through
// the events, which come on PipeWire's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <pipewire/pipewire.h>

namespace capmill {

class PipeWireVideoStream {
 public:
  struct Events {
    // The stream, its core or its node went away (why, for the log).
    std::function<void(const std::string& why)> lost;
    // With the stream, for the calls they make on it.
    std::function<void(pw_stream*, uint32_t id, const spa_pod* param)> paramChanged;
    std::function<void(pw_stream*)> process;
    std::function<void(pw_buffer*)> bufferAdded;
    std::function<void(pw_buffer*)> bufferRemoved;
  };
  // remoteFd: the portal's PipeWire remote (duplicated here); node: the
  // stream's node; formats: the formats offered. Throws CaptureError when
  // it cannot connect (destroying what it made).
  PipeWireVideoStream(int remoteFd, uint32_t node, const spa_pod* formats, Events events);
  ~PipeWireVideoStream();
  PipeWireVideoStream(const PipeWireVideoStream&) = delete;
  PipeWireVideoStream& operator=(const PipeWireVideoStream&) = delete;

  // Queues buffers back from another thread, under the loop's lock;
  // take() gives them (called under the lock, so a buffer taken off a list
  // cannot be removed before it is queued).
  void GiveBack(const std::function<std::vector<pw_buffer*>()>& take);

 private:
  static PipeWireVideoStream& Of(void* data) { return *static_cast<PipeWireVideoStream*>(data); }
  void Lost(const std::string& why) const;
  void Destroy();

  const uint32_t node_;
  const Events events_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook coreListener_{}, registryListener_{}, streamListener_{};
  std::atomic<bool> destroying_{false};
};

}  // namespace capmill
