// What a stream URL may show and where it points.
#pragma once

#include <string>

namespace capmill {

// The URL with its last path part (the stream key) cut to its first and last
// two characters, "rtmp://host/app/ab…yz"; a key of six characters or fewer
// shows nothing of itself. Everything printed or logged about a stream uses it.
std::string MaskStreamUrl(const std::string& url);

// The host name of a network URL ("rtmp://name:1935/app" gives "name"), or
// empty when the URL names no host.
std::string UrlHost(const std::string& url);

}  // namespace capmill
