// Looks a stream server's host name up where a stop can walk away from it:
// the resolver blocks inside the C library, deaf to FFmpeg's interrupt.
#pragma once

#include <functional>
#include <string>

namespace capmill {

enum class Resolution { Found, NotFound, GaveUp };

// Resolves host on a thread of its own and waits for it until it answers or
// giveUp() turns true (asked every 50 ms). A lookup given up on finishes
// alone; nothing waits for it. An empty host is Found.
Resolution ResolveHost(const std::string& host, const std::function<bool()>& giveUp);

}  // namespace capmill
