// What capmill asks the engine to list (microphones, cameras, monitors) and
// how it shows them.
#pragma once

#include <string>
#include <vector>

namespace capmill::cli {

// Microphones, or cameras, as the engine names them.
std::vector<std::string> DeviceNames(bool cameras);

struct MonitorLine {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0, primary = 0;
};
// The desktop's monitors, as the engine reads them.
std::vector<MonitorLine> Monitors();

// The text as a JSON string, quotes included.
std::string JsonText(const std::string& text);

// The engine's word on a recording an earlier run left unfinished.
void ReportRecovered(const char* original, const char* recovered, long packets, void*);

}  // namespace capmill::cli
