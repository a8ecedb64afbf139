// A stand-in for the capture engine: it remembers every call, and each
// recording entry point blocks like the real one until it is stopped. Like
// the real engine it forgets a stop that comes before its inputs are built.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/RecordingEngine.h"

namespace testsupport {

// Implements the engine interface by noting each call, in order, under mutex_; the qelRecord entry
// points then run Record, which blocks the calling thread until StopRecording unless endsOnItsOwn
// or failsToStart is set, so tests call them from a thread of their own.
class FakeEngine : public orvex::RecordingEngine {
 public:
  // One noted call: the engine's C name, such as qelSetCrf, and its arguments as text in parameter
  // order, with numbers and flags converted by std::to_string and Bool.
  struct Call {
    std::string name;
    std::vector<std::string> args;
  };

  // Settings for the fake's behaviour; set them before a recording starts.
  std::vector<std::string> microphones, cameras;
  std::string desktopAudioSource;
  std::string defaultAudio = "audio=Default Microphone";
  std::set<orvex::EntryPoint> unavailable;
  int startDelayMs = 0;         // time before the inputs are built (the clock is null)
  int finishDelayMs = 0;        // time to finish the file after a stop
  bool endsOnItsOwn = false;    // the recording ends at once, as after a failure
  bool failsToStart = false;    // ends before its clock ever runs (a share refused)
  // A stop that comes before the clock runs is lost, as one is that comes
  // before the engine has the call.
  bool forgetsEarlyStops = false;
  bool refusesAreas = false;    // qelSetCaptureArea fails (a window that has closed)
  std::string stopReason;       // what the engine says of a recording it ended
  std::vector<std::string> recovered;  // files the next start recovers, once
  std::vector<orvex::StreamOutcome> streamResults;  // how the servers of a list fared
  // When set, it wins over the token passed to SetScreenShareToken.
  std::string shareTokenGiven;  // the screen-share token a recording's portal gives
  std::string monitors;         // the desktop's monitors, as the engine lists them

  // Returns a copy taken under the lock, so callers can walk it while a recording thread still
  // adds calls.
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The recording calls only, without settings and control calls.
  std::vector<Call> Recordings() const {
    std::vector<Call> found;
    for (const Call& call : Calls())
      if (call.name.rfind("qelRecord", 0) == 0) found.push_back(call);
    return found;
  }
  int CountOf(const std::string& name) const {
    int count = 0;
    // Exact name match; each comparison adds 0 or 1.
    for (const Call& call : Calls()) count += call.name == name;
    return count;
  }
  // True from the start of Record until after its finish delay.
  bool Running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
  }

  bool IsAvailable(orvex::EntryPoint entry) const override { return !unavailable.count(entry); }
  void SetFrameRate(int fps) override { Note("qelsetFrameRate", {std::to_string(fps)}); }
  void SetCrf(int crf) override { Note("qelSetCrf", {std::to_string(crf)}); }
  void SetVideoRes(int width, int height) override {
    Note("qelSetVideoRes", {std::to_string(width), std::to_string(height)});
  }
  void SetMusicVolume(int percent) override { Note("qelSetMusicVolume", {std::to_string(percent)}); }
  // Noted first, then stop_ is set and the waiting Record woken; Record clears stop_ when it
  // begins, so a stop sent before any recording call has no effect.
  void StopRecording() override {
    Note("qelStopRecording", {});
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }
  void StopFFmpegProcess() override { Note("qelStopFFmpegProcess", {}); }
  // Only flips a flag read back by IsRecordingPaused; Record does not look at it.
  void PauseRecording() override {
    Note("qelPauseRecording", {});
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = true;
  }
  void ResumeRecording() override {
    Note("qelResumeRecording", {});
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
  }
  bool IsRecordingPaused() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return paused_;
  }
  // Non-null only while clock_ is set, from after the start delay through the finish delay; tests
  // poll it to learn that a recording is under way.
  void* GetGlobalTimer() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_ ? this : nullptr;
  }
  // The listener has its own mutex, and Tell holds only that one, so a listener may call methods
  // that lock mutex_ without deadlock.
  void SetStateListener(std::function<void(int state)> told) override {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    listener_ = std::move(told);
  }
  void SetSystemMonitoringEnabled(bool enabled) override { Note("qelSetSystemMonitoringEnabled", {Bool(enabled)}); }
  void SetDynamicLimitsEnabled(bool enabled) override { Note("qelSetDynamicLimitsEnabled", {Bool(enabled)}); }
  int GetAvailableMicrophones(char* names[], int maxNames) override { return Fill(microphones, names, maxNames); }
  std::string GetDesktopAudioSource() override { return desktopAudioSource; }
  int GetAvailableCameras(char* names[], int maxNames) override { return Fill(cameras, names, maxNames); }
  // Frees each string Fill allocated and nulls its slot; freed_ totals the strings freed so tests
  // can compare it with what they were given.
  void FreeDeviceList(char* names[], int count) override {
    for (int i = 0; i < count; ++i) {
      std::free(names[i]);
      names[i] = nullptr;
    }
    freed_ += count;
  }
  std::string GetDefaultAudioDeviceNameAsString() override { return defaultAudio; }
  std::string GetRecordingStopReason() override { return stopReason; }
  void SetDesktopAudio(int mode) override { Note("qelSetDesktopAudio", {std::to_string(mode)}); }
  bool SetCameraOverlay(const std::string& camera, int shape, int size, const std::string& placement) override {
    Note("qelSetCameraOverlay", {camera, std::to_string(shape), std::to_string(size), placement});
    return true;
  }
  bool SetBrandOverlay(const std::string& imagePath, const std::string& placement) override {
    Note("qelSetBrandOverlay", {imagePath, placement});
    return true;
  }
  bool SetCameraCard(const std::string& imagePath) override {
    Note("qelSetCameraCard", {imagePath});
    return true;
  }
  void SetScreenShareToken(const std::string& token) override {
    Note("qelSetScreenShareToken", {token});
    std::lock_guard<std::mutex> lock(mutex_);
    shareToken_ = token;
  }
  std::string GetScreenShareToken() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return shareTokenGiven.empty() ? shareToken_ : shareTokenGiven;
  }
  bool SetCaptureArea(const std::string& area) override {
    Note("qelSetCaptureArea", {area});
    return !refusesAreas;
  }
  std::string GetMonitors() override { return monitors; }
  // Always notes the call and fails with a fixed reason.
  bool SaveScreenPicture(const std::string& path, std::string& reason) override {
    Note("qelSaveScreenPicture", {path});
    reason = "No screen here";
    return false;
  }
  std::vector<orvex::StreamOutcome> GetStreamResults() override { return streamResults; }
  // std::exchange hands out the list and leaves it empty, so only the first call after setting it
  // sees the files.
  std::vector<std::string> RecoverUnfinishedRecordings() override { return std::exchange(recovered, {}); }
  int freed() const { return freed_; }

  void RecordScreen(const char* out) override { Record("qelRecordScreen", {out}); }
  void RecordScreenWithAudio(const char* out, const char* audio) override {
    Record("qelRecordScreenWithAudio", {out, audio});
  }
  void RecordScreenWithAudioSeparate(const char* out, const char* audio) override {
    Record("qelRecordScreenWithAudioSeparate", {out, audio});
  }
  void RecordScreenWithAudioAndMusic(const char* out, const char* audio, const char* music, int volume) override {
    Record("qelRecordScreenWithAudioAndMusic", {out, audio, music, std::to_string(volume)});
  }
  void RecordScreenWithAudioAndMusicSeparate(const char* out, const char* audio, const char* music,
                                             int volume) override {
    Record("qelRecordScreenWithAudioAndMusicSeparate", {out, audio, music, std::to_string(volume)});
  }
  void RecordScreenWithAudioAndMusicWithDefaultDevPlayback(const char* out, const char* audio, const char* music,
                                                           int volume) override {
    Record("qelRecordScreenWithAudioAndMusicWithDefaultDevPlayback", {out, audio, music, std::to_string(volume)});
  }
  void RecordScreenWithAudioAndMusicWithDefaultDevPlaybackSeparate(const char* out, const char* audio,
                                                                   const char* music, int volume) override {
    Record("qelRecordScreenWithAudioAndMusicWithDefaultDevPlaybackSeparate",
           {out, audio, music, std::to_string(volume)});
  }
  void RecordAndStreamDesktopOne(const char* audio, const char* out, const char* url) override {
    Record("qelRecordAndStreamDesktopOne", {audio, out, url});
  }
  void RecordAndStreamDesktopOneSeparate(const char* audio, const char* out, const char* url) override {
    Record("qelRecordAndStreamDesktopOneSeparate", {audio, out, url});
  }
  void RecordAndStreamDesktopOneWithMusic(const char* audio, const char* out, const char* url, const char* music,
                                          int volume) override {
    Record("qelRecordAndStreamDesktopOneWithMusic", {audio, out, url, music, std::to_string(volume)});
  }
  void RecordAndStreamDesktopOneWithMusicSeparate(const char* audio, const char* out, const char* url,
                                                  const char* music, int volume) override {
    Record("qelRecordAndStreamDesktopOneWithMusicSeparate", {audio, out, url, music, std::to_string(volume)});
  }
  void RecordAndStreamDesktopOneWithMusicAndPlayback(const char* audio, const char* out, const char* url,
                                                     const char* music, int volume) override {
    Record("qelRecordAndStreamDesktopOneWithMusicAndPlayback", {audio, out, url, music, std::to_string(volume)});
  }
  void RecordAndStreamDesktopOneWithMusicAndPlaybackSeparate(const char* audio, const char* out, const char* url,
                                                             const char* music, int volume) override {
    Record("qelRecordAndStreamDesktopOneWithMusicAndPlaybackSeparate",
           {audio, out, url, music, std::to_string(volume)});
  }
  void RecordAndStreamDesktop(const char* out, const char* audio, const char* urls[], int count) override {
    Record("qelRecordAndStreamDesktop", List({out, audio}, urls, count));
  }
  void RecordAndStreamDesktopSeparate(const char* out, const char* audio, const char* urls[], int count) override {
    Record("qelRecordAndStreamDesktopSeparate", List({out, audio}, urls, count));
  }
  void RecordAndStreamDesktopWithMusic(const char* out, const char* audio, const char* urls[], int count,
                                       const char* music, int volume) override {
    Record("qelRecordAndStreamDesktopWithMusic", List({out, audio}, urls, count, music, volume));
  }
  void RecordAndStreamDesktopWithMusicSeparate(const char* out, const char* audio, const char* urls[], int count,
                                               const char* music, int volume) override {
    Record("qelRecordAndStreamDesktopWithMusicSeparate", List({out, audio}, urls, count, music, volume));
  }
  void RecordAndStreamDesktopWithMusicAndPlayback(const char* out, const char* audio, const char* urls[], int count,
                                                  const char* music, int volume) override {
    Record("qelRecordAndStreamDesktopWithMusicAndPlayback", List({out, audio}, urls, count, music, volume));
  }
  void RecordAndStreamDesktopWithMusicAndPlaybackSeparate(const char* out, const char* audio, const char* urls[],
                                                          int count, const char* music, int volume) override {
    Record("qelRecordAndStreamDesktopWithMusicAndPlaybackSeparate",
           List({out, audio}, urls, count, music, volume));
  }

 private:
  static std::string Bool(bool value) { return value ? "true" : "false"; }
  // Arguments of a list entry point: the URLs, then the count, then music.
  static std::vector<std::string> List(std::vector<std::string> head, const char* urls[], int count,
                                       const char* music = nullptr, int volume = 0) {
    // For out o.mp4, audio mic and urls {u1, u2} this gives o.mp4, mic, u1, u2, 2; with music
    // m.mp3 at volume 40, m.mp3 and 40 follow. Without music nothing is appended, so the count is
    // last.
    for (int i = 0; i < count; ++i) head.push_back(urls[i]);
    head.push_back(std::to_string(count));
    if (music) {
      head.push_back(music);
      head.push_back(std::to_string(volume));
    }
    return head;
  }
  // With names null it only reports how many entries there are. Otherwise it fills at most
  // maxNames slots, each a zeroed 256-byte block from calloc holding up to 255 characters, so the
  // copy always ends in a zero byte and longer names are cut; the caller frees them with
  // FreeDeviceList.
  static int Fill(const std::vector<std::string>& list, char* names[], int maxNames) {
    if (!names) return static_cast<int>(list.size());
    int count = 0;
    for (; count < maxNames && count < static_cast<int>(list.size()); ++count) {
      names[count] = static_cast<char*>(std::calloc(256, 1));
      std::strncpy(names[count], list[count].c_str(), 255);
    }
    return count;
  }
  // Takes mutex_ itself, which is not recursive, so callers must not hold it; Record and the
  // control methods call it before locking.
  void Note(const std::string& name, std::vector<std::string> args) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({name, std::move(args)});
  }
  void Record(const std::string& name, std::vector<std::string> args) {
    // Record runs in stages under mutex_, dropping the lock around every sleep, every Note and
    // every Tell so the controls and the listener stay usable while it blocks.
    std::unique_lock<std::mutex> lock(mutex_);
    // As the engine: a stop counts from the call on, never one from before.
    stop_ = false;
    running_ = true;
    lock.unlock();
    Note(name, std::move(args));
    // During the start delay clock_ is still false, so GetGlobalTimer returns null, and a stop
    // sent now is kept unless forgetsEarlyStops clears it below.
    std::this_thread::sleep_for(std::chrono::milliseconds(startDelayMs));
    lock.lock();
    // With failsToStart the clock never runs; the start notice is skipped, but the end notice
    // below is still sent.
    clock_ = !failsToStart;
    if (forgetsEarlyStops) stop_ = false;
    lock.unlock();
    if (!failsToStart) Tell(kRecordingStarted);
    lock.lock();
    // The predicate form returns at once when stop_ is already set, so a stop kept from the start
    // delay ends the recording without waiting.
    if (!endsOnItsOwn && !failsToStart) wake_.wait(lock, [this] { return stop_; });
    lock.unlock();
    // The finish delay runs with clock_ and running_ still true, so GetGlobalTimer and Running
    // still report a recording while it lasts.
    std::this_thread::sleep_for(std::chrono::milliseconds(finishDelayMs));
    lock.lock();
    clock_ = false;
    running_ = false;
    // Clearing stop_ here keeps a stop sent during the finish delay from ending the next recording
    // early; Record clears it on entry as well.
    stop_ = false;
    lock.unlock();
    // kRecordingEnded is told on every path, after the state is reset, so a listener that asks
    // Running sees false.
    Tell(kRecordingEnded);
  }
  void Tell(int state) {
    // Called without mutex_ held; a listener set while one runs waits for it to return.
    std::lock_guard<std::mutex> lock(listenerMutex_);
    if (listener_) listener_(state);
  }

  mutable std::mutex mutex_;
  std::mutex listenerMutex_;
  std::function<void(int)> listener_;
  std::condition_variable wake_;
  std::vector<Call> calls_;
  // All four flags are guarded by mutex_ and are written by Record and the control methods from
  // different threads.
  bool stop_ = false, clock_ = false, paused_ = false, running_ = false;
  int freed_ = 0;
  std::string shareToken_;
};

}  // namespace testsupport
