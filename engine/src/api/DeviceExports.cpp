// The exported device lists: microphones, cameras, the default microphone
// and the source the desktop's sound records; and how the camera fared.
#include <cstdlib>
#include <cstring>

#include "capmill/capmill.h"
#include "platform/CaptureDevices.h"
#include "platform/DeviceLists.h"
#include "src/api/ExportSupport.h"
#include "src/compose/CameraReport.h"
#include "src/capture/DeviceEnumeration.h"

using namespace capmill;
using namespace capmill::exports;

extern "C" {

// Any exception yields 0 names rather than crossing the C boundary.
CAPMILL_API int qelGetAvailableMicrophones(char* names[], int maxNames) {
  try {
    return FillDeviceList(MicrophoneNames(platform::QueryAudioSources()), names, maxNames);
  } catch (...) {
    return 0;
  }
}

CAPMILL_API int qelGetAvailableCameras(char* names[], int maxNames) {
  try {
    return FillDeviceList(CameraNames(platform::QueryCameras()), names, maxNames);
  } catch (...) {
    return 0;
  }
}

CAPMILL_API void qelFreeDeviceList(char* names[], int count) { FreeDeviceList(names, count); }

CAPMILL_API char* qelGetDefaultAudioDeviceName(void) {
  try {
    const std::string text = DefaultAudioDeviceText(platform::QueryAudioSources());
    // The copy is made with malloc, so it is released with free; null when the allocation fails or
    // anything throws.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
  } catch (...) {
    return nullptr;
  }
}

CAPMILL_API int qelGetDesktopAudioSource(char* buffer, int size) {
  try {
    const platform::ResolvedSource source =
        platform::ResolveSoundDevice(platform::SoundDeviceFor(platform::kDesktopSound));
    // Text is "description (name)"; no source gives an empty string, not " ()".
    const std::string text = source.name.empty() ? "" : source.description + " (" + source.name + ")";
    CopyCut(text, buffer, size);
    // Returns the whole text's length even when the buffer cut it, so a result of size or more
    // means the text was cut.
    return static_cast<int>(text.size());
  } catch (...) {
    return 0;
  }
}

CAPMILL_API int qelGetCameraProblem(char* buffer, int size) {
  try {
    const std::string problem = OutcomeRecording()->camera.Failure();
    CopyCut(problem, buffer, size);
    // Same length rule as above: a result of size or more means the caller's buffer cut the text.
    return static_cast<int>(problem.size());
  } catch (...) {
    return 0;
  }
}

}  // extern "C"

CAPMILL_API std::string qelGetDefaultAudioDeviceNameAsString() {
  try {
    return DefaultAudioDeviceText(platform::QueryAudioSources());
  } catch (...) {
    // The C++ variant returns "audio=" on any exception instead of throwing.
    return "audio=";
  }
}
