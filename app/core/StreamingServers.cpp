/*
 * Stores the streaming server list as one "name|url|key|flag" text value per entry under its own
 * registry subkey, named Server0, Server1 and so on. ReadStreamingServers parses each value with
 * ParseServerEntry, and WriteStreamingServers formats entries back with FormatServerEntry.
 * ServerEntryProblem keeps user text from breaking that format.
 */
#include "core/StreamingServers.h"

#include <algorithm>

#include "platform/RegistryStore.h"
#include "capmill/capmill.h"

namespace orvex {

const char kStreamingServersKey[] = "SOFTWARE\\OrvexLite\\StreamingServers";

StreamingServer DefaultStreamingServer() { return {"YouTube", "rtmp://a.rtmp.youtube.com/live2", "", 0}; }

std::string FormatServerEntry(const StreamingServer& server) {
  return server.name + "|" + server.rtmpUrl + "|" + server.key + "|" + (server.enabled ? "1" : "0");
}

bool ParseServerEntry(const std::string& text, StreamingServer& server) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t bar = text.find('|'); bar != std::string::npos; bar = text.find('|', start)) {
    fields.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  fields.push_back(text.substr(start));
  // Missing fields are padded with empty strings and any past the fourth are dropped: "A|B" parses
  // with an empty key and disabled. The flag is set only by exactly "1".
  fields.resize(std::max<size_t>(fields.size(), 4));
  server = {fields[0], fields[1], fields[2], fields[3] == "1" ? 1 : 0};
  return !server.name.empty() && !server.rtmpUrl.empty();
}

std::vector<StreamingServer> ReadStreamingServers(const RegistryStore& store) {
  std::vector<StreamingServer> servers;
  // Entries that fail to parse are skipped without ending the loop.
  for (size_t index = 0;; ++index) {
    const auto value = store.EnumValue(kStreamingServersKey, index);
    if (!value) break;
    StreamingServer server;
    if (ParseServerEntry(value->second, server)) servers.push_back(server);
  }
  return servers;
}

void WriteStreamingServers(RegistryStore& store, const std::vector<StreamingServer>& servers) {
  // Deleting first drops values left over from a longer earlier list, which the numbered rewrite
  // would not overwrite.
  store.DeleteKey(kStreamingServersKey);
  store.CreateKey(kStreamingServersKey);
  for (size_t i = 0; i < servers.size(); ++i)
    store.WriteValue(kStreamingServersKey, "Server" + std::to_string(i), FormatServerEntry(servers[i]));
}

std::string MaskStreamUrl(const std::string& url) {
  // The first call's result, made with no buffer, sizes the string; the second call is given one
  // byte more, for the string's terminating null.
  std::string masked(static_cast<size_t>(qelMaskStreamUrl(url.c_str(), nullptr, 0)), '\0');
  qelMaskStreamUrl(url.c_str(), masked.data(), static_cast<int>(masked.size()) + 1);
  return masked;
}

std::string ServerEntryProblem(const StreamingServer& server) {
  const std::pair<const std::string*, const char*> fields[] = {
      {&server.name, "Server"}, {&server.rtmpUrl, "RTMP URL"}, {&server.key, "Key"}};
  // Fields are checked in on-screen order and the first offender is reported. The enabled flag
  // needs no check because it is always written as 0 or 1.
  for (const auto& [text, label] : fields)
    if (text->find('|') != std::string::npos) return std::string("The ") + label + " field must not contain \"|\".";
  return "";
}

}  // namespace orvex
