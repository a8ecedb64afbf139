/*
 * Resolves a host name on a detached thread while the caller polls giveUp every 50 ms. The two
 * sides share a heap-held Lookup, so the thread can finish and write its answer after the caller
 * has gone. A lookup that is given up on is never joined or cancelled.
 */
#include "src/stream/HostResolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace capmill {
namespace {

// Shared by the waiter and the lookup thread, which may outlive the waiter.
struct Lookup {
  std::mutex lock;
  std::condition_variable done;
  // Guarded by lock. A thread wakeup alone does not signal completion: the caller waits on this
  // flag.
  bool finished = false;
  bool found = false;
};

}  // namespace

Resolution ResolveHost(const std::string& host, const std::function<bool()>& giveUp) {
  if (host.empty()) return Resolution::Found;
  auto lookup = std::make_shared<Lookup>();
  // The shared pointer and the host string are captured by copy, so the thread uses neither the
  // caller's stack nor its string.
  std::thread([lookup, host] {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const bool found = getaddrinfo(host.c_str(), nullptr, &hints, &addresses) == 0;
    if (addresses) freeaddrinfo(addresses);
    std::lock_guard<std::mutex> hold(lookup->lock);
    lookup->finished = true;
    lookup->found = found;
    lookup->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(lookup->lock);
  // For example, a lookup taking 120 ms times out twice and asks giveUp twice, then the third wait
  // returns true.
  while (!lookup->done.wait_for(hold, std::chrono::milliseconds(50), [&] { return lookup->finished; }))
    if (giveUp()) return Resolution::GaveUp;
  return lookup->found ? Resolution::Found : Resolution::NotFound;
}

}  // namespace capmill
