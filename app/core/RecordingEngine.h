// The capture engine as the application sees it: one method per exported
// function it calls. CapmillEngine calls libcapmill.so; tests put a fake in
// its place to see which call the options led to.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orvex {

// The audio input that is what the computer plays (the engine's
// QEL_DESKTOP_AUDIO_INPUT).
constexpr char kDesktopAudioInput[] = "audio=:desktop sound:";

// The recording entry points, in the order of the engine's tables.
enum class EntryPoint {
  RecordScreen,
  RecordScreenWithAudio,
  RecordScreenWithAudioSeparate,
  RecordScreenWithAudioAndMusic,
  RecordScreenWithAudioAndMusicSeparate,
  RecordScreenWithAudioAndMusicWithDefaultDevPlayback,
  RecordScreenWithAudioAndMusicWithDefaultDevPlaybackSeparate,
  RecordAndStreamDesktopOne,
  RecordAndStreamDesktopOneSeparate,
  RecordAndStreamDesktopOneWithMusic,
  RecordAndStreamDesktopOneWithMusicSeparate,
  RecordAndStreamDesktopOneWithMusicAndPlayback,
  RecordAndStreamDesktopOneWithMusicAndPlaybackSeparate,
  RecordAndStreamDesktop,
  RecordAndStreamDesktopSeparate,
  RecordAndStreamDesktopWithMusic,
  RecordAndStreamDesktopWithMusicSeparate,
  RecordAndStreamDesktopWithMusicAndPlayback,
  RecordAndStreamDesktopWithMusicAndPlaybackSeparate,
};
constexpr int kEntryPointCount = 19;
// "qelRecordScreen", ...
const char* EntryPointName(EntryPoint entry);

// How one server of a recording that streamed to a list fared.
struct StreamOutcome {
  bool ok = true;             // streamed to the end
  double sentSeconds = 0;     // of recording it carried
  double failedAtSeconds = 0; // on the recording's timeline, when not ok
  std::string reason;         // why it failed, when not ok
};

class RecordingEngine {
 public:
  virtual ~RecordingEngine() = default;

  // Whether this engine exports the entry point.
  virtual bool IsAvailable(EntryPoint entry) const = 0;

  // Settings and control; safe from any thread.
  virtual void SetFrameRate(int fps) = 0;
  virtual void SetCrf(int crf) = 0;
  virtual void SetVideoRes(int width, int height) = 0;
  virtual void SetMusicVolume(int percent) = 0;
  virtual void StopRecording() = 0;
  virtual void StopFFmpegProcess() = 0;
  virtual void PauseRecording() = 0;
  virtual void ResumeRecording() = 0;
  virtual bool IsRecordingPaused() = 0;
  // Non-null while a recording's inputs are built and its clock runs.
  virtual void* GetGlobalTimer() = 0;
  // Told kRecordingStarted when a recording call's clock runs and
  // kRecordingEnded when the call is over (its file finished), on an engine
  // thread: hand it on, never call the engine from it. Null: none.
  static constexpr int kRecordingStarted = 1, kRecordingEnded = 2;
  virtual void SetStateListener(std::function<void(int state)> told) = 0;
  virtual void SetSystemMonitoringEnabled(bool enabled) = 0;
  virtual void SetDynamicLimitsEnabled(bool enabled) = 0;

  // Devices: entries are the engine's; give them back with FreeDeviceList.
  virtual int GetAvailableMicrophones(char* names[], int maxNames) = 0;
  virtual int GetAvailableCameras(char* names[], int maxNames) = 0;
  virtual void FreeDeviceList(char* names[], int count) = 0;
  // "audio=" followed by the default microphone's name.
  virtual std::string GetDefaultAudioDeviceNameAsString() = 0;
  // What "Record desktop sound" records now: "DESCRIPTION (NAME)" of the
  // default output's monitor; "" when there is no output.
  virtual std::string GetDesktopAudioSource() = 0;

  // Why the engine itself ended the last recording (a full disk, the screen
  // lost), as one line; "" when it ended as asked.
  virtual std::string GetRecordingStopReason() = 0;
  // Each server of the last recording that streamed to a list, in the
  // list's order.
  virtual std::vector<StreamOutcome> GetStreamResults() = 0;
  // The desktop portal's token for the screen shared last time, passed
  // before a start so the person is not asked again; after a recording, the
  // token the portal gave for the next one ("" when none).
  virtual void SetScreenShareToken(const std::string& token) = 0;
  // What the computer plays, read at each start: 0 left out, 1 mixed into
  // the microphone's track. As an audio input, kDesktopAudioInput records
  // it alone.
  virtual void SetDesktopAudio(int mode) = 0;
  // What the engine draws into the picture, set before a start or while
  // recording: the camera ("" none; shape 0 circle, 1 square; side in
  // pixels; a placement's name) and an image ("" none) at a placement.
  // False when refused (no such camera, an image it cannot read).
  virtual bool SetCameraOverlay(const std::string& camera, int shape, int size, const std::string& placement) = 0;
  virtual bool SetBrandOverlay(const std::string& imagePath, const std::string& placement) = 0;
  // The card drawn where the camera gives no pictures ("": the plain one).
  virtual bool SetCameraCard(const std::string& imagePath) = 0;
  virtual std::string GetScreenShareToken() = 0;
  // The part of the desktop the next recordings hold, in the engine's words
  // ("" all of it); false when refused.
  virtual bool SetCaptureArea(const std::string& area) = 0;
  // The X11 desktop's monitors, a line "NAME X Y W H P" each.
  virtual std::string GetMonitors() = 0;
  // One picture of the screen the next recording shares, whole, as a PPM
  // file; false with the reason when there is none. Under Wayland it asks
  // the desktop's portal, as a start does, and may wait for the person.
  virtual bool SaveScreenPicture(const std::string& path, std::string& reason) = 0;

  // Rewrites the recordings a crash left unfinished into finished files;
  // returns the finished files' paths.
  virtual std::vector<std::string> RecoverUnfinishedRecordings() = 0;

  // Recording entry points: each blocks until the recording is over.
  virtual void RecordScreen(const char* outputPath) = 0;
  virtual void RecordScreenWithAudio(const char* outputPath, const char* audioInput) = 0;
  virtual void RecordScreenWithAudioSeparate(const char* outputPath, const char* audioInput) = 0;
  virtual void RecordScreenWithAudioAndMusic(const char* outputPath, const char* audioInput, const char* musicPath,
                                             int volume) = 0;
  virtual void RecordScreenWithAudioAndMusicSeparate(const char* outputPath, const char* audioInput,
                                                     const char* musicPath, int volume) = 0;
  virtual void RecordScreenWithAudioAndMusicWithDefaultDevPlayback(const char* outputPath, const char* audioInput,
                                                                   const char* musicPath, int volume) = 0;
  virtual void RecordScreenWithAudioAndMusicWithDefaultDevPlaybackSeparate(const char* outputPath,
                                                                           const char* audioInput,
                                                                           const char* musicPath, int volume) = 0;
  virtual void RecordAndStreamDesktopOne(const char* audioInput, const char* outputPath, const char* url) = 0;
  virtual void RecordAndStreamDesktopOneSeparate(const char* audioInput, const char* outputPath, const char* url) = 0;
  virtual void RecordAndStreamDesktopOneWithMusic(const char* audioInput, const char* outputPath, const char* url,
                                                  const char* musicPath, int volume) = 0;
  virtual void RecordAndStreamDesktopOneWithMusicSeparate(const char* audioInput, const char* outputPath,
                                                          const char* url, const char* musicPath, int volume) = 0;
  virtual void RecordAndStreamDesktopOneWithMusicAndPlayback(const char* audioInput, const char* outputPath,
                                                             const char* url, const char* musicPath, int volume) = 0;
  virtual void RecordAndStreamDesktopOneWithMusicAndPlaybackSeparate(const char* audioInput, const char* outputPath,
                                                                     const char* url, const char* musicPath,
                                                                     int volume) = 0;
  virtual void RecordAndStreamDesktop(const char* outputPath, const char* audioInput, const char* urls[],
                                      int count) = 0;
  virtual void RecordAndStreamDesktopSeparate(const char* outputPath, const char* audioInput, const char* urls[],
                                              int count) = 0;
  virtual void RecordAndStreamDesktopWithMusic(const char* outputPath, const char* audioInput, const char* urls[],
                                               int count, const char* musicPath, int volume) = 0;
  virtual void RecordAndStreamDesktopWithMusicSeparate(const char* outputPath, const char* audioInput,
                                                       const char* urls[], int count, const char* musicPath,
                                                       int volume) = 0;
  virtual void RecordAndStreamDesktopWithMusicAndPlayback(const char* outputPath, const char* audioInput,
                                                          const char* urls[], int count, const char* musicPath,
                                                          int volume) = 0;
  virtual void RecordAndStreamDesktopWithMusicAndPlaybackSeparate(const char* outputPath, const char* audioInput,
                                                                  const char* urls[], int count,
                                                                  const char* musicPath, int volume) = 0;
};

}  // namespace orvex
