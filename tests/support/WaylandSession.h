// A fresh headless Wayland session per case (sway, PipeWire, WirePlumber,
// the desktop portal with its wlroots backend), started by
// tools/in-wayland-session as its own unprivileged user, with the project's
// moving desktop shown through XWayland. Needs ORVEX_TOOLS_DIR,
// ORVEX_MOVING_DESKTOP and ORVEX_WAYLAND_BACKEND from the test's target.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Fixtures.h"
#include "MediaProbe.h"
#include "Processes.h"

namespace testsupport {

inline const std::string kWaylandBackend = ORVEX_WAYLAND_BACKEND;

// Why no session can be started here; "" when one can.
inline std::string WaylandSessionMissing() {
  for (const char* tool : {"sway", "pipewire", "wireplumber", "/usr/libexec/xdg-desktop-portal", "runuser"})
    if (!HaveProgram(tool) && !std::filesystem::exists(tool)) return std::string(tool) + " is not installed";
  // The fixture's own reason, when it could not build the backend here.
  const std::string unavailable = ReadFile(std::filesystem::path(kWaylandBackend).parent_path() / "unavailable");
  if (!unavailable.empty()) return unavailable.substr(0, unavailable.find('\n'));
  if (!std::filesystem::exists(kWaylandBackend)) return "the portal backend is not built (tools/wayland-fixture.sh)";
  return "";
}

// Runs the shell command in a fresh session, "moving" or "still" content;
// its output goes to `output`, the session's logs to `sessionLog`.
// environment: assignments for the session's set-up (WAYLAND_CHOOSER=...).
// In the command, @RUNTIME@ is the session's runtime folder. Its exit status.
inline int InWaylandSession(const std::string& content, const std::string& command, const std::string& sessionLog,
                            const std::string& output, const std::string& environment = "") {
  return RunCommand(environment + " " + ORVEX_TOOLS_DIR + "/in-wayland-session " + kWaylandBackend + " " +
                    ORVEX_MOVING_DESKTOP + " " + content + " " + sessionLog + " -- sh -c '" + command + "' >" + output +
                    " 2>&1");
}

// Share of the frames that differ from the one before, judged on the whole
// picture shrunk to 160x90 grey.
inline double ChangingShare(const std::string& path, const std::string& scratch) {
  constexpr size_t kPixels = 160 * 90;
  if (RunCommand("ffmpeg -nostdin -v error -i " + path + " -vf scale=160:90,format=gray -f rawvideo -y " + scratch) !=
      0)
    return 0;
  const std::string grey = ReadFile(scratch);
  const size_t frames = grey.size() / kPixels;
  if (frames < 2) return 0;
  size_t changed = 0;
  for (size_t i = 1; i < frames; ++i) {
    int differing = 0;
    for (size_t p = 0; p < kPixels; ++p)
      differing += std::abs(static_cast<int>(static_cast<uint8_t>(grey[i * kPixels + p])) -
                            static_cast<int>(static_cast<uint8_t>(grey[(i - 1) * kPixels + p]))) > 8;
    changed += differing > 20;
  }
  return static_cast<double>(changed) / static_cast<double>(frames - 1);
}

// The mean of all colour values of the picture at `seconds` into the file
// (0-255): near 0 for the black picture XWayland's root gives; -1 when the
// picture cannot be decoded.
inline double MeanBrightness(const std::string& path, double seconds) {
  const RgbPicture picture = DecodePicture(path, seconds);
  if (!picture.ok()) return -1;
  double sum = 0;
  for (uint8_t value : picture.rgb) sum += value;
  return sum / static_cast<double>(picture.rgb.size());
}

}  // namespace testsupport
