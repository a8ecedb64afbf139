// Where the design's capture devices live on this platform: "gdigrab" on
// "desktop" and "dshow" on "audio=NAME".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/SoundCaptureStream.h"

struct AVFormatContext;

namespace capmill::platform {

struct DeviceInput {
  std::string format;  // the library's input format name
  std::string url;     // the input to open with it
  std::vector<std::pair<std::string, std::string>> options;  // device options of this platform
};

// Maps a design device onto this platform's device. Unknown format names map
// to themselves, so the lookup fails with the design's message.
DeviceInput MapCaptureDevice(const std::string& formatName, const std::string& inputName);

// The name the sound server shows for the stream that reads the device at
// url: "desktop sound" or "microphone".
std::string CaptureStreamName(const std::string& url);

// Whether the sound source of that name is still there. Asks the server:
// not for every packet.
bool AudioSourcePresent(const std::string& sourceName);

// The desktop's sound: what the computer plays, heard on the monitor of the
// default output. The audio input "audio=" + kDesktopSound records it. The
// name is the engine's own word, never passed to the server: the server is
// asked which monitor that is, each time the device opens, so a recording
// follows a change of the default output by opening it again.
constexpr char kDesktopSound[] = ":desktop sound:";
bool IsDesktopSound(const std::string& url);
// The sound device a user's name means: the desktop's sound, the default
// microphone (no name) or the source so named.
SoundDevice SoundDeviceFor(const std::string& name);
// How much sound the server gathers before handing it over, in bytes.
int SoundFragmentBytes(const SoundDevice& device);
// The default output's and the default source's names; "" when the server
// cannot be asked or has none.
std::string DefaultOutputName();
std::string DefaultSourceName();

// Whether the screen a grabber reads from is gone for good (its display
// server ended); asked only once reading has failed.
bool ScreenSourceGone(const AVFormatContext* device);

}  // namespace capmill::platform
