/*
 * Wraps the engine's C listing calls for the command-line tool: device and monitor lists are
 * copied into standard containers before the engine's buffers are released, and JsonText and
 * ReportRecovered format text for output.
 */
#include "EngineLists.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "capmill/capmill.h"

namespace capmill::cli {

std::string JsonText(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      quoted += escaped;
      continue;
    }
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += static_cast<char>(c);
  }
  return quoted + "\"";
}

void ReportRecovered(const char* original, const char* recovered, long packets, void*) {
  std::fprintf(stderr, "capmill: recovered an unfinished recording: %s -> %s (%ld packets)\n", original, recovered,
               packets);
}

std::vector<std::string> DeviceNames(bool cameras) {
  constexpr int kSlots = 20;
  char* names[kSlots] = {};
  const int count = cameras ? qelGetAvailableCameras(names, kSlots) : qelGetAvailableMicrophones(names, kSlots);
  // A negative count yields an empty list; the names are copied into strings before the engine's
  // list is freed.
  std::vector<std::string> found(names, names + std::max(count, 0));
  if (count > 0) qelFreeDeviceList(names, count);
  return found;
}

std::vector<MonitorLine> Monitors() {
  // The first call's result sizes the buffer, plus one byte for the terminator; the fields are
  // then read six at a time, and parsing stops at the first line that does not fit.
  std::vector<char> text(static_cast<size_t>(qelGetMonitors(nullptr, 0)) + 1);
  qelGetMonitors(text.data(), static_cast<int>(text.size()));
  std::vector<MonitorLine> monitors;
  std::istringstream lines(text.data());
  for (MonitorLine m; lines >> m.name >> m.x >> m.y >> m.width >> m.height >> m.primary;) monitors.push_back(m);
  return monitors;
}

}  // namespace capmill::cli
