// The real engine: libcapmill.so's exported functions.
#pragma once

#include "core/RecordingEngine.h"

namespace orvex {

// Implements RecordingEngine by forwarding to the libcapmill exports. It declares no data members;
// the only state behind it is the file-level state listener in its source file.
class CapmillEngine : public RecordingEngine {
 public:
  bool IsAvailable(EntryPoint entry) const override;
  void SetFrameRate(int fps) override;
  void SetCrf(int crf) override;
  void SetVideoRes(int width, int height) override;
  void SetMusicVolume(int percent) override;
  void StopRecording() override;
  void StopFFmpegProcess() override;
  void PauseRecording() override;
  void ResumeRecording() override;
  bool IsRecordingPaused() override;
  void* GetGlobalTimer() override;
  // An empty function unregisters the library callback. The listener must not call
  // SetStateListener from within itself, because both take the same lock.
  void SetStateListener(std::function<void(int state)> told) override;
  void SetSystemMonitoringEnabled(bool enabled) override;
  void SetDynamicLimitsEnabled(bool enabled) override;
  // names receives up to maxNames strings owned by the library. After copying them, pass the
  // returned count to FreeDeviceList.
  int GetAvailableMicrophones(char* names[], int maxNames) override;
  std::string GetDesktopAudioSource() override;
  int GetAvailableCameras(char* names[], int maxNames) override;
  // count must be the value that the matching Get call returned.
  void FreeDeviceList(char* names[], int count) override;
  std::string GetDefaultAudioDeviceNameAsString() override;
  // GetRecordingStopReason, GetScreenShareToken and GetMonitors return an empty string when the
  // library reports a length of zero or less.
  std::string GetRecordingStopReason() override;
  void SetScreenShareToken(const std::string& token) override;
  void SetDesktopAudio(int mode) override;
  // The overlay, card and capture-area setters return true only when the library returns exactly
  // 1.
  bool SetCameraOverlay(const std::string& camera, int shape, int size, const std::string& placement) override;
  bool SetBrandOverlay(const std::string& imagePath, const std::string& placement) override;
  bool SetCameraCard(const std::string& imagePath) override;
  std::string GetScreenShareToken() override;
  bool SetCaptureArea(const std::string& area) override;
  std::string GetMonitors() override;
  // reason is always overwritten with the library's text, whether or not the picture was saved.
  bool SaveScreenPicture(const std::string& path, std::string& reason) override;
  // Holds one entry per stream index, in index order, up to the first index for which the library
  // returns a negative result.
  std::vector<StreamOutcome> GetStreamResults() override;
  // Holds the paths of recordings the library reported as recovered during this call.
  std::vector<std::string> RecoverUnfinishedRecordings() override;

  // The Record methods return nothing, so the call itself reports no failure to the caller.
  void RecordScreen(const char* outputPath) override;
  void RecordScreenWithAudio(const char* outputPath, const char* audioInput) override;
  void RecordScreenWithAudioSeparate(const char* outputPath, const char* audioInput) override;
  void RecordScreenWithAudioAndMusic(const char* outputPath, const char* audioInput, const char* musicPath,
                                     int volume) override;
  void RecordScreenWithAudioAndMusicSeparate(const char* outputPath, const char* audioInput, const char* musicPath,
                                             int volume) override;
  void RecordScreenWithAudioAndMusicWithDefaultDevPlayback(const char* outputPath, const char* audioInput,
                                                           const char* musicPath, int volume) override;
  void RecordScreenWithAudioAndMusicWithDefaultDevPlaybackSeparate(const char* outputPath, const char* audioInput,
                                                                   const char* musicPath, int volume) override;
  // The DesktopOne variants take audioInput first and outputPath second, the reverse of the other
  // Record methods.
  void RecordAndStreamDesktopOne(const char* audioInput, const char* outputPath, const char* url) override;
  void RecordAndStreamDesktopOneSeparate(const char* audioInput, const char* outputPath, const char* url) override;
  void RecordAndStreamDesktopOneWithMusic(const char* audioInput, const char* outputPath, const char* url,
                                          const char* musicPath, int volume) override;
  void RecordAndStreamDesktopOneWithMusicSeparate(const char* audioInput, const char* outputPath, const char* url,
                                                  const char* musicPath, int volume) override;
  void RecordAndStreamDesktopOneWithMusicAndPlayback(const char* audioInput, const char* outputPath, const char* url,
                                                     const char* musicPath, int volume) override;
  void RecordAndStreamDesktopOneWithMusicAndPlaybackSeparate(const char* audioInput, const char* outputPath,
                                                             const char* url, const char* musicPath,
                                                             int volume) override;
  // urls holds count stream addresses.
  void RecordAndStreamDesktop(const char* outputPath, const char* audioInput, const char* urls[],
                              int count) override;
  void RecordAndStreamDesktopSeparate(const char* outputPath, const char* audioInput, const char* urls[],
                                      int count) override;
  void RecordAndStreamDesktopWithMusic(const char* outputPath, const char* audioInput, const char* urls[], int count,
                                       const char* musicPath, int volume) override;
  void RecordAndStreamDesktopWithMusicSeparate(const char* outputPath, const char* audioInput, const char* urls[],
                                               int count, const char* musicPath, int volume) override;
  void RecordAndStreamDesktopWithMusicAndPlayback(const char* outputPath, const char* audioInput, const char* urls[],
                                                  int count, const char* musicPath, int volume) override;
  void RecordAndStreamDesktopWithMusicAndPlaybackSeparate(const char* outputPath, const char* audioInput,
                                                          const char* urls[], int count, const char* musicPath,
                                                          int volume) override;
};

}  // namespace orvex
