/*
 * Adapts the RecordingEngine interface to the libcapmill exports. Nearly every method passes its
 * arguments unchanged to the qel function of the same name. The few that return text, lists or
 * outcomes turn the library's buffers and callbacks into std::string and std::vector. The only
 * state the file keeps is the state listener and its mutex, which SetStateListener and the
 * plain-function trampoline the library calls both use. Text getters ask once with a null buffer
 * for the length and then read into a buffer one byte longer; stream results are read by index
 * until the library returns a negative result.
 */
#include "core/CapmillEngine.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "capmill/capmill.h"
#include "platform/DebugChannel.h"

namespace orvex {

namespace {

// Indexed by the EntryPoint value, so the order must follow the enum. The array bound rejects too
// many names at compile time, but too few leave null pointers at the end of the table.
constexpr const char* kEntryPointNames[kEntryPointCount] = {
    "qelRecordScreen",
    "qelRecordScreenWithAudio",
    "qelRecordScreenWithAudioSeparate",
    "qelRecordScreenWithAudioAndMusic",
    "qelRecordScreenWithAudioAndMusicSeparate",
    "qelRecordScreenWithAudioAndMusicWithDefaultDevPlayback",
    "qelRecordScreenWithAudioAndMusicWithDefaultDevPlaybackSeparate",
    "qelRecordAndStreamDesktopOne",
    "qelRecordAndStreamDesktopOneSeparate",
    "qelRecordAndStreamDesktopOneWithMusic",
    "qelRecordAndStreamDesktopOneWithMusicSeparate",
    "qelRecordAndStreamDesktopOneWithMusicAndPlayback",
    "qelRecordAndStreamDesktopOneWithMusicAndPlaybackSeparate",
    "qelRecordAndStreamDesktop",
    "qelRecordAndStreamDesktopSeparate",
    "qelRecordAndStreamDesktopWithMusic",
    "qelRecordAndStreamDesktopWithMusicSeparate",
    "qelRecordAndStreamDesktopWithMusicAndPlayback",
    "qelRecordAndStreamDesktopWithMusicAndPlaybackSeparate",
};

}  // namespace

// Looks the name up by the enum's integer value with no range check, so entry must lie in
// 0..kEntryPointCount-1.
const char* EntryPointName(EntryPoint entry) { return kEntryPointNames[static_cast<int>(entry)]; }

// Every entry point of the table is exported.
bool CapmillEngine::IsAvailable(EntryPoint) const { return true; }

// These setters and controls add no checks of their own: the fps, crf, resolution and volume
// ranges are whatever the library accepts.
void CapmillEngine::SetFrameRate(int fps) { qelsetFrameRate(fps); }
void CapmillEngine::SetCrf(int crf) { qelSetCrf(crf); }
void CapmillEngine::SetVideoRes(int width, int height) { qelSetVideoRes(width, height); }
void CapmillEngine::SetMusicVolume(int percent) { qelSetMusicVolume(percent); }
void CapmillEngine::StopRecording() { qelStopRecording(); }
void CapmillEngine::StopFFmpegProcess() { qelStopFFmpegProcess(); }
void CapmillEngine::PauseRecording() { qelPauseRecording(); }
void CapmillEngine::ResumeRecording() { qelResumeRecording(); }
bool CapmillEngine::IsRecordingPaused() { return qelIsRecordingPaused(); }
// The pointer comes back as the library returns it; its type and lifetime are the library's.
void* CapmillEngine::GetGlobalTimer() { return qelGetGlobalTimer(); }

namespace {

// The engine takes a plain function: the listener lives here. Its lock is
// held while it is told, so a listener cleared is never told afterwards.
std::mutex listenerLock;
// Empty when no listener is set. Only SetStateListener writes it and only TellListener calls it,
// each under listenerLock.
std::function<void(int)> listener;

// Has the plain-function shape the library's state callback takes. The context argument is ignored
// because the one listener lives at file level and is registered with a null context.
void TellListener(int state, void*) {
  std::lock_guard<std::mutex> hold(listenerLock);
  if (listener) listener(state);
}

}  // namespace

// Swaps the listener and registers TellListener, under the same lock, only when the new function
// is non-empty; otherwise it registers nullptr, so passing an empty function unregisters. Because
// TellListener takes this non-recursive std::mutex too, a listener must not call SetStateListener
// from within itself.
void CapmillEngine::SetStateListener(std::function<void(int state)> told) {
  std::lock_guard<std::mutex> hold(listenerLock);
  listener = std::move(told);
  qelSetRecordingStateCallback(listener ? &TellListener : nullptr, nullptr);
}
void CapmillEngine::SetSystemMonitoringEnabled(bool enabled) { qelSetSystemMonitoringEnabled(enabled); }
void CapmillEngine::SetDynamicLimitsEnabled(bool enabled) { qelSetDynamicLimitsEnabled(enabled); }
std::string CapmillEngine::GetDesktopAudioSource() {
  // The first call, with no buffer, gives the length; one more byte holds the terminator. Example:
  // a reported length of 12 makes a 13-byte string.
  std::string text(static_cast<size_t>(qelGetDesktopAudioSource(nullptr, 0)) + 1, '\0');
  const size_t length = static_cast<size_t>(qelGetDesktopAudioSource(text.data(), static_cast<int>(text.size())));
  // Cuts to the length the second call reports, capped at the buffer size minus the terminator, so
  // the string never claims more than the buffer held. Example: 12 leaves 12 characters, and 20
  // would still leave 12.
  text.resize(std::min(length, text.size() - 1));
  return text;
}

// The library fills names with up to maxNames strings it owns and returns how many; they are
// released with FreeDeviceList and that count.
int CapmillEngine::GetAvailableMicrophones(char* names[], int maxNames) {
  return qelGetAvailableMicrophones(names, maxNames);
}
int CapmillEngine::GetAvailableCameras(char* names[], int maxNames) { return qelGetAvailableCameras(names, maxNames); }
void CapmillEngine::FreeDeviceList(char* names[], int count) { qelFreeDeviceList(names, count); }
std::string CapmillEngine::GetDefaultAudioDeviceNameAsString() { return qelGetDefaultAudioDeviceNameAsString(); }
namespace {

// A text an export hands out as (buffer, size) -> length: asked once for
// its length, then read whole.
std::string ReadEngineText(int (*read)(char*, int)) {
  // A first call with no buffer returns the length; zero or a negative value gives an empty string
  // without a second read.
  const int length = read(nullptr, 0);
  if (length <= 0) return "";
  // One byte past the length leaves room for the terminator the library writes. Example: length 5
  // makes a 6-byte buffer, which is read with size 6 and then cut back to 5 characters.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  read(text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  return text;
}

}  // namespace

std::string CapmillEngine::GetRecordingStopReason() { return ReadEngineText(qelGetRecordingStopReason); }
void CapmillEngine::SetScreenShareToken(const std::string& token) { qelSetScreenShareToken(token.c_str()); }
// Fails the build if the app's desktop-audio input constant and the library header's constant ever
// differ, so both sides always pass the same input text.
static_assert(std::string_view(kDesktopAudioInput) == QEL_DESKTOP_AUDIO_INPUT);
void CapmillEngine::SetDesktopAudio(int mode) { qelSetDesktopAudio(mode); }
bool CapmillEngine::SetCameraOverlay(const std::string& camera, int shape, int size, const std::string& placement) {
  // Only a return of exactly 1 counts as success; any other value, including other non-zero ones,
  // gives false. The brand, card and capture-area setters below follow the same rule.
  return qelSetCameraOverlay(camera.c_str(), shape, size, placement.c_str()) == 1;
}
bool CapmillEngine::SetBrandOverlay(const std::string& imagePath, const std::string& placement) {
  return qelSetBrandOverlay(imagePath.c_str(), placement.c_str()) == 1;
}
bool CapmillEngine::SetCameraCard(const std::string& imagePath) { return qelSetCameraCard(imagePath.c_str()) == 1; }
std::string CapmillEngine::GetScreenShareToken() { return ReadEngineText(qelGetScreenShareToken); }
bool CapmillEngine::SetCaptureArea(const std::string& area) { return qelSetCaptureArea(area.c_str()) == 1; }
std::string CapmillEngine::GetMonitors() { return ReadEngineText(qelGetMonitors); }
// reason is overwritten on every call, whether or not the picture was saved, with the text the
// library put in the 512-byte buffer. It is empty when the library writes nothing, because the
// buffer starts as an empty string.
bool CapmillEngine::SaveScreenPicture(const std::string& path, std::string& reason) {
  char said[512] = "";
  const bool saved = qelSaveScreenPicture(path.c_str(), said, sizeof said) == 1;
  reason = said;
  return saved;
}
// Reads one outcome per stream index, starting at 0, until the library returns a negative result.
// A result of 1 marks a stream that succeeded, and any other non-negative value marks one that
// failed. Example: results 1, 0, -1 give two outcomes, the first ok and the second not.
std::vector<StreamOutcome> CapmillEngine::GetStreamResults() {
  std::vector<StreamOutcome> outcomes;
  for (int index = 0;; ++index) {
    StreamOutcome outcome;
    // Zeroed for each index, so one stream's reason never carries over to the next.
    char reason[512] = {};
    const int result = qelGetStreamResult(index, &outcome.sentSeconds, &outcome.failedAtSeconds, reason, sizeof reason);
    if (result < 0) return outcomes;
    outcome.ok = result == 1;
    outcome.reason = reason;
    outcomes.push_back(outcome);
  }
}
// The captureless lambda converts to the plain function pointer the library takes, and the vector
// is passed as its context. Only the path argument is kept. The list holds the paths the library
// reports before the call returns.
std::vector<std::string> CapmillEngine::RecoverUnfinishedRecordings() {
  std::vector<std::string> recovered;
  qelRecoverUnfinishedRecordings(
      [](const char*, const char* path, long, void* list) {
        static_cast<std::vector<std::string>*>(list)->push_back(path);
      },
      &recovered);
  return recovered;
}

// The Record methods forward unchanged. The DesktopOne variants take audioInput before outputPath,
// while the others take outputPath first; because both are const char*, swapping them still
// compiles.
void CapmillEngine::RecordScreen(const char* outputPath) { qelRecordScreen(outputPath); }
void CapmillEngine::RecordScreenWithAudio(const char* outputPath, const char* audioInput) {
  qelRecordScreenWithAudio(outputPath, audioInput);
}
void CapmillEngine::RecordAndStreamDesktopOne(const char* audioInput, const char* outputPath, const char* url) {
  qelRecordAndStreamDesktopOne(audioInput, outputPath, url);
}
// urls points to count stream addresses, where the DesktopOne variants take a single url.
void CapmillEngine::RecordAndStreamDesktop(const char* outputPath, const char* audioInput, const char* urls[],
                                           int count) {
  qelRecordAndStreamDesktop(outputPath, audioInput, urls, count);
}

void CapmillEngine::RecordScreenWithAudioAndMusic(const char* outputPath, const char* audioInput, const char* musicPath,
                                                  int volume) {
  qelRecordScreenWithAudioAndMusic(outputPath, audioInput, musicPath, volume);
}
void CapmillEngine::RecordAndStreamDesktopOneWithMusic(const char* audioInput, const char* outputPath,
                                                       const char* url, const char* musicPath, int volume) {
  qelRecordAndStreamDesktopOneWithMusic(audioInput, outputPath, url, musicPath, volume);
}
void CapmillEngine::RecordAndStreamDesktopWithMusic(const char* outputPath, const char* audioInput, const char* urls[],
                                                    int count, const char* musicPath, int volume) {
  qelRecordAndStreamDesktopWithMusic(outputPath, audioInput, urls, count, musicPath, volume);
}
void CapmillEngine::RecordScreenWithAudioAndMusicWithDefaultDevPlayback(const char* outputPath,
                                                                        const char* audioInput,
                                                                        const char* musicPath, int volume) {
  qelRecordScreenWithAudioAndMusicWithDefaultDevPlayback(outputPath, audioInput, musicPath, volume);
}
void CapmillEngine::RecordAndStreamDesktopOneWithMusicAndPlayback(const char* audioInput, const char* outputPath,
                                                                  const char* url, const char* musicPath,
                                                                  int volume) {
  qelRecordAndStreamDesktopOneWithMusicAndPlayback(audioInput, outputPath, url, musicPath, volume);
}
void CapmillEngine::RecordAndStreamDesktopWithMusicAndPlayback(const char* outputPath, const char* audioInput,
                                                               const char* urls[], int count, const char* musicPath,
                                                               int volume) {
  qelRecordAndStreamDesktopWithMusicAndPlayback(outputPath, audioInput, urls, count, musicPath, volume);
}


// Each Separate method takes the same arguments as its plain counterpart and calls the library's
// Separate export.
void CapmillEngine::RecordScreenWithAudioSeparate(const char* outputPath, const char* audioInput) {
  qelRecordScreenWithAudioSeparate(outputPath, audioInput);
}
void CapmillEngine::RecordScreenWithAudioAndMusicSeparate(const char* outputPath, const char* audioInput,
                                                          const char* musicPath, int volume) {
  qelRecordScreenWithAudioAndMusicSeparate(outputPath, audioInput, musicPath, volume);
}
void CapmillEngine::RecordScreenWithAudioAndMusicWithDefaultDevPlaybackSeparate(const char* outputPath,
                                                                                const char* audioInput,
                                                                                const char* musicPath, int volume) {
  qelRecordScreenWithAudioAndMusicWithDefaultDevPlaybackSeparate(outputPath, audioInput, musicPath, volume);
}
void CapmillEngine::RecordAndStreamDesktopOneSeparate(const char* audioInput, const char* outputPath, const char* url) {
  qelRecordAndStreamDesktopOneSeparate(audioInput, outputPath, url);
}
void CapmillEngine::RecordAndStreamDesktopOneWithMusicSeparate(const char* audioInput, const char* outputPath,
                                                               const char* url, const char* musicPath, int volume) {
  qelRecordAndStreamDesktopOneWithMusicSeparate(audioInput, outputPath, url, musicPath, volume);
}
void CapmillEngine::RecordAndStreamDesktopOneWithMusicAndPlaybackSeparate(const char* audioInput,
                                                                          const char* outputPath, const char* url,
                                                                          const char* musicPath, int volume) {
  qelRecordAndStreamDesktopOneWithMusicAndPlaybackSeparate(audioInput, outputPath, url, musicPath, volume);
}
void CapmillEngine::RecordAndStreamDesktopSeparate(const char* outputPath, const char* audioInput, const char* urls[],
                                                   int count) {
  qelRecordAndStreamDesktopSeparate(outputPath, audioInput, urls, count);
}
void CapmillEngine::RecordAndStreamDesktopWithMusicSeparate(const char* outputPath, const char* audioInput,
                                                            const char* urls[], int count, const char* musicPath,
                                                            int volume) {
  qelRecordAndStreamDesktopWithMusicSeparate(outputPath, audioInput, urls, count, musicPath, volume);
}
void CapmillEngine::RecordAndStreamDesktopWithMusicAndPlaybackSeparate(const char* outputPath, const char* audioInput,
                                                                       const char* urls[], int count,
                                                                       const char* musicPath, int volume) {
  qelRecordAndStreamDesktopWithMusicAndPlaybackSeparate(outputPath, audioInput, urls, count, musicPath, volume);
}

}  // namespace orvex
