/*
 * Masks the stream key at the end of a URL and finds a URL's host name, both by searching
 * character positions in the string.
 */
#include "src/stream/StreamUrl.h"

namespace capmill {

std::string MaskStreamUrl(const std::string& url) {
  const size_t hostStart = url.find("://");
  const size_t pathStart = url.find('/', hostStart == std::string::npos ? 0 : hostStart + 3);
  const size_t keyStart = url.rfind('/');
  if (pathStart == std::string::npos || keyStart <= pathStart || keyStart + 1 == url.size()) return url;
  const std::string key = url.substr(keyStart + 1);
  constexpr size_t kShown = 2;
  // A key of seven or more characters keeps two at each end ("abcdefg" gives "ab…fg").
  const std::string masked = key.size() > 3 * kShown ? key.substr(0, kShown) + "\u2026" + key.substr(key.size() - kShown)
                                                     : "\u2026";
  return url.substr(0, keyStart + 1) + masked;
}

std::string UrlHost(const std::string& url) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return "";
  size_t start = schemeEnd + 3;
  const size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Any user info before the last '@' is dropped.
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority[0] == '[') {  // [v6 address]:port
    const size_t close = authority.find(']');
    return close == std::string::npos ? "" : authority.substr(1, close - 1);
  }
  // Without a port, find gives npos and the whole authority is returned.
  return authority.substr(0, authority.find(':'));
}

}  // namespace capmill
