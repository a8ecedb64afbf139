#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include "platform/CaptureDevices.h"
#include "platform/DeviceLists.h"

namespace capmill::platform {
namespace {

// Without a fragment size the server hands over sound in blocks of up to two
// seconds; about 23 ms of 16-bit stereo keeps capture latency low.
constexpr int kSourceFragmentBytes = 4096;
// A monitor's reported latency leaves out the sound that waits in the server
// for the fragment to fill: a small fragment keeps what it leaves out small.
// (Measured on a null sink: beeps 20-38 ms late with 4096 bytes, within
// 7 ms with 1024.)
constexpr int kMonitorFragmentBytes = 1024;
// The grabber's stream is fully described by its header; probing it for the
// default five seconds (or 42 MB of frames) only delays the recording's start.
constexpr const char kGrabberAnalyzeUs[] = "200000";
}  // namespace

DeviceInput MapCaptureDevice(const std::string& formatName, const std::string& inputName) {
  if (formatName == "gdigrab") {
    const char* display = std::getenv("DISPLAY");
    return {"x11grab", display && *display ? display : ":0", {{"analyzeduration", kGrabberAnalyzeUs}}};
  }
  return {formatName, inputName, {}};
}

bool IsDesktopSound(const std::string& url) { return url == kDesktopSound; }

std::string CaptureStreamName(const std::string& url) { return IsDesktopSound(url) ? "desktop sound" : "microphone"; }

SoundDevice SoundDeviceFor(const std::string& name) {
  if (IsDesktopSound(name)) return {SoundDevice::Kind::DesktopSound, ""};
  if (name.empty()) return {SoundDevice::Kind::DefaultSource, ""};
  return {SoundDevice::Kind::Named, name};
}

int SoundFragmentBytes(const SoundDevice& device) {
  const bool monitor = device.kind == SoundDevice::Kind::DesktopSound ||
                       (device.name.size() > 8 && device.name.rfind(".monitor") == device.name.size() - 8);
  return monitor ? kMonitorFragmentBytes : kSourceFragmentBytes;
}

std::string DefaultOutputName() {
  const AudioSourceList list = QueryAudioSources();
  return list.reachable ? list.defaultSinkName : std::string();
}

std::string DefaultSourceName() {
  const AudioSourceList list = QueryAudioSources();
  return list.reachable ? list.defaultSourceName : std::string();
}

bool AudioSourcePresent(const std::string& sourceName) {
  const AudioSourceList list = QueryAudioSources();
  if (!list.reachable) return false;
  if (sourceName.empty()) return true;
  for (const AudioSource& source : list.sources)
    if (source.name == sourceName) return true;
  // Monitors are not in the microphones' list: a monitor named outright is
  // there while its output is.
  return sourceName.size() > 8 && sourceName.rfind(".monitor") == sourceName.size() - 8;
}

bool ScreenSourceGone(const AVFormatContext* device) {
  if (!device || !device->iformat || std::strcmp(device->iformat->name, "x11grab") != 0 || !device->url) return false;
  xcb_connection_t* connection = xcb_connect(device->url, nullptr);
  const bool gone = xcb_connection_has_error(connection) != 0;
  xcb_disconnect(connection);
  return gone;
}

}  // namespace capmill::platform
