// The exported functions: thin wrappers that convert arguments, call into the
// engine and never let an exception cross the boundary.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "capmill/capmill.h"
#include "platform/Log.h"
#include "src/api/EngineSettings.h"
#include "src/capture/PortalScreenCast.h"
#include "src/capture/ScreenSource.h"
#include "src/capture/ScreenStill.h"
#include "platform/ScreenAreas.h"
#include "src/capture/CaptureArea.h"
#include "src/compose/CameraFeed.h"
#include "src/compose/PictureOverlay.h"
#include "src/api/ExportSupport.h"
#include "src/session/EngineState.h"
#include "src/stream/StreamResults.h"
#include "src/stream/StreamUrl.h"
#include "src/capture/SoundGaps.h"
#include "src/session/ExternalProcess.h"
#include "src/music/MusicPlayer.h"
#include "src/music/MusicVolume.h"
#include "src/session/PellamCapmill.h"
#include "platform/FileSystem.h"
#include "src/output/RecordingJournal.h"
#include "src/base/ResourceMonitor.h"

using namespace capmill;
using namespace capmill::exports;

namespace {

// The frame of a streaming entry point with music, whose operation runs on
// a thread of its own.
template <typename Operation>
void StreamWithMusic(const StreamFrameTexts& frame, const char* audioInput, const char* outputPath,
                     const char* streamUrl, const char* const* streamUrls, int urlCount, const char* musicPath,
                     int musicVolumePercent, Operation operation) {
  // The arguments become strings once, before the frame runs, so the logged parameter line and the
  // operation see the same values.
  const std::string mic = Text(audioInput), path = Text(outputPath), music = Text(musicPath);
  // A null list marks the single-URL entry points: those callers pass nullptr and 0, so `one` is
  // true and the line shows the masked single URL.
  const bool one = streamUrls == nullptr;
  // The single URL is masked before it is logged, and a list is reported only by its count, so no
  // URL text from a list enters this line.
  const std::string parameters =
      "[DEBUG] Parameters - Mic: " + mic + ", MP4: " + path +
      (one ? ", Stream: " + MaskStreamUrl(Text(streamUrl)) : ", Multiple Stream URL Count: " + std::to_string(urlCount)) +
      ", Music: " + music + ", Volume: " + std::to_string(musicVolumePercent) + "%";
  // The lambda captures these locals by reference, so it must not outlive this call.
  StreamFrame(frame, one, parameters, [&] {
    // The session is built inside the frame, from the settings as they stand when the frame runs
    // this lambda.
    PellamCapmill session = SessionFromSettings(path);
    operation(session, mic, music);
  });
}

}  // namespace

extern "C" {

// Stored as decimal text under the settings lock with no range check, so 30 becomes "30" and zero
// or negative values are kept as given.
CAPMILL_API void qelsetFrameRate(int fps) {
  std::lock_guard<std::mutex> hold(Settings().lock);
  Settings().frameRateText = std::to_string(fps);
}
// Same form as the frame rate: the number is kept as text, unchecked.
CAPMILL_API void qelSetCrf(int crf) {
  std::lock_guard<std::mutex> hold(Settings().lock);
  Settings().crfText = std::to_string(crf);
}
// Both dimensions change in one lock hold, so a reader holding the lock never sees the new width
// beside the old height.
CAPMILL_API void qelSetVideoRes(int width, int height) {
  std::lock_guard<std::mutex> hold(Settings().lock);
  Settings().outputWidth = width;
  Settings().outputHeight = height;
}
// Writes the engine setting and both delay fields of the current recording object, so the one
// CurrentRecording returns now takes the value too.
CAPMILL_API void qelSetAudioDelay(int milliseconds) {
  Settings().audioDelayMs = milliseconds;
  const std::shared_ptr<Recording> recording = CurrentRecording();
  recording->startAudioDelayMs = milliseconds;
  recording->audioDelayMs = milliseconds;
}
// Percent becomes a fraction here, so 50 gives 0.5; no clamping is done in this function.
CAPMILL_API void qelSetMusicVolume(int percent) {
  TheMusicVolume().Set(percent / 100.0);
}
CAPMILL_API void qelSetStreamingErrorCallback(void*) {}

CAPMILL_API void qelStopRecording(void) { RequestStop(); }
// Callback and context are replaced together under the listener's lock, so a reader holding that
// lock always gets a matching pair.
CAPMILL_API void qelSetRecordingStateCallback(qelRecordingStateCallback callback, void* context) {
  std::lock_guard<std::mutex> hold(stateListener.lock);
  stateListener.callback = callback;
  stateListener.context = context;
}
CAPMILL_API void qelPauseRecording(void) { PauseRecording(); }
CAPMILL_API void qelResumeRecording(void) { ResumeRecording(); }
CAPMILL_API bool qelIsRecordingPaused(void) { return RecordingPaused(); }
CAPMILL_API void* qelGetGlobalTimer(void) {
  // Non-null while the current recording's clock runs, and the same for all of it.
  const std::shared_ptr<RecordingClock> clock = CurrentClock();
  return clock->Read().running ? clock.get() : nullptr;
}
// A null name is passed on as an empty string, and any exception becomes 0.
CAPMILL_API int qelSetScreenSource(const char* name) {
  try {
    return SetScreenSourceSetting(name ? name : "") ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// Values outside the Off..Track range, for example -1, return 0 without touching the settings.
CAPMILL_API int qelSetDesktopAudio(int mode) {
  if (mode < static_cast<int>(DesktopAudio::Off) || mode > static_cast<int>(DesktopAudio::Track)) return 0;
  std::lock_guard<std::mutex> hold(Settings().lock);
  Settings().desktopAudio = static_cast<DesktopAudio>(mode);
  return 1;
}

// A null or empty path clears the brand image: a null image and placement 0 are stored, and 1 is
// returned.
CAPMILL_API int qelSetBrandOverlay(const char* imagePath, const char* placement) {
  try {
    std::shared_ptr<const OverlayImage> image;
    int place = 0;
    if (imagePath && *imagePath) {
      // A null placement defaults to "Top Left"; a negative result means the text names no
      // placement.
      place = OverlayPlacementValue(placement ? placement : "Top Left");
      // The placement message is the default reason. It stays when the placement is unknown and no
      // load is tried, and a failed load can replace it through the error argument.
      std::string error = "cannot be placed at \"" + std::string(placement ? placement : "") + "\"";
      if (place >= 0) image = LoadOverlayImage(imagePath, error);
      if (!image) {
        log::Debug("Brand image " + std::string(imagePath) + " " + error + "\n");
        return 0;
      }
    }
    // Image and placement change in one Change call, so they switch together.
    Settings().overlays->Change([&](OverlaySettings::Values& set) {
      set.brandImage = std::move(image);
      set.brandPlacement = place;
    });
    return 1;
  } catch (...) {
    return 0;
  }
}

// A null or empty camera name skips every check and stores an empty name while keeping the
// previous look.
CAPMILL_API int qelSetCameraOverlay(const char* cameraName, int shape, int size, const char* placement) {
  try {
    const std::string name = cameraName ? cameraName : "";
    // A null placement defaults to "Bottom Right"; the card starts null and is filled from the
    // current settings inside Change.
    CameraLook look{shape, size, OverlayPlacementValue(placement ? placement : "Bottom Right"), nullptr};
    if (!name.empty()) {
      std::string why;
      // The checks run in order and only the first failing one is logged. For example, shape 2
      // gives "has no shape 2", and shape 0 with size 1 gives "cannot be drawn 1 pixels wide".
      if (shape != 0 && shape != 1) why = "has no shape " + std::to_string(shape);
      else if (size < 2) why = "cannot be drawn " + std::to_string(size) + " pixels wide";
      else if (look.placement < 0) why = "cannot be placed at \"" + std::string(placement) + "\"";
      else if (!FindCameraNode(name)) why = "is not a camera here";
      if (!why.empty()) {
        log::Debug("Camera " + name + " " + why + "\n");
        return 0;
      }
    }
    Settings().overlays->Change([&](OverlaySettings::Values& set) {
      set.cameraName = name;
      // Copying the current card keeps a card set through qelSetCameraCard when the camera's look
      // changes.
      look.card = set.cameraLook.card;
      // The look is replaced only for a named camera, so clearing the camera keeps the last look.
      if (!name.empty()) set.cameraLook = look;
    });
    return 1;
  } catch (...) {
    return 0;
  }
}

// A null or empty path clears the card; a failed load returns 0 and changes nothing.
CAPMILL_API int qelSetCameraCard(const char* imagePath) {
  try {
    std::shared_ptr<const OverlayImage> card;
    if (imagePath && *imagePath) {
      std::string error;
      card = LoadOverlayImage(imagePath, error);
      if (!card) {
        log::Debug("Camera card " + std::string(imagePath) + " " + error + "\n");
        return 0;
      }
    }
    // Only the card is replaced; shape, size and placement keep their values.
    Settings().overlays->Change([&](OverlaySettings::Values& set) { set.cameraLook.card = std::move(card); });
    return 1;
  } catch (...) {
    return 0;
  }
}

// A null area is parsed as an empty string, and text the parser refuses returns 0.
CAPMILL_API int qelSetCaptureArea(const char* area) {
  try {
    const std::string text = area ? area : "";
    const std::optional<CaptureArea> parsed = ParseCaptureArea(text);
    if (!parsed) {
      log::Debug("Screen area " + text + " is not one the engine takes\n");
      return 0;
    }
    // A window that is not there would leave the grabber on the whole
    // desktop: everything on the screen shared instead of one window.
    if (parsed->kind == CaptureArea::Kind::Window && !platform::X11WindowExists(parsed->window)) {
      log::Debug("Screen area " + text + ": the X server has no such window\n");
      return 0;
    }
    // The original text is stored, not the parsed form.
    std::lock_guard<std::mutex> hold(Settings().lock);
    Settings().captureArea = text;
    return 1;
  } catch (...) {
    return 0;
  }
}

CAPMILL_API int qelGetMonitors(char* buffer, int size) {
  try {
    std::string text;
    // Each monitor is one line of name, x, y, width, height and 1 or 0 for primary, for example
    // "name 0 0 1920 1080 1".
    for (const platform::Monitor& monitor : platform::X11Monitors())
      text += log::Format(512, "%s %d %d %d %d %d\n", monitor.name.c_str(), monitor.x, monitor.y, monitor.width,
                          monitor.height, monitor.primary ? 1 : 0);
    CopyCut(text, buffer, size);
    // Returns the whole text's length, not what fit, so the caller can compare it with size and
    // retry with a bigger buffer.
    return static_cast<int>(text.size());
  } catch (...) {
    return 0;
  }
}

CAPMILL_API void qelSetScreenShareToken(const char* token) {
  try {
    // A null token is stored as an empty string, and any failure is swallowed because this export
    // returns nothing.
    SetScreenShareToken(token ? token : "");
  } catch (...) {
  }
}

CAPMILL_API int qelGetScreenShareToken(char* buffer, int size) {
  try {
    const std::string token = ScreenShareToken();
    CopyCut(token, buffer, size);
    // Returns the token's full length, as qelGetMonitors does.
    return static_cast<int>(token.size());
  } catch (...) {
    return 0;
  }
}

CAPMILL_API int qelSaveScreenPicture(const char* path, char* reason, int size) {
  try {
    // Opening a screen input resets the running recording's shared state.
    if (RecordingClockActive()) {
      CopyCut("A recording is running", reason, size);
      return 0;
    }
    // The area is copied under the lock and the lock is released before the capture, so the
    // settings lock is not held while the screen is grabbed.
    std::string area;
    {
      std::lock_guard<std::mutex> hold(Settings().lock);
      area = Settings().captureArea;
    }
    SaveScreenStill(path ? path : "", area, PartsForNewInputs());
    // On success the reason buffer is emptied, so no text from an earlier call remains.
    CopyCut("", reason, size);
    return 1;
  } catch (const std::exception& failed) {
    // Only a std::exception's message reaches the caller; any other throw returns 0 and leaves
    // reason as it was.
    CopyCut(failed.what(), reason, size);
    return 0;
  } catch (...) {
    return 0;
  }
}

CAPMILL_API int qelGetRecordingStopReason(char* buffer, int size) {
  try {
    const std::string reason = LastStopReason();
    CopyCut(reason, buffer, size);
    return static_cast<int>(reason.size());
  } catch (...) {
    return 0;
  }
}

CAPMILL_API int qelMaskStreamUrl(const char* url, char* buffer, int size) {
  try {
    // A null URL gives empty text; on an exception the buffer is emptied as well.
    const std::string masked = url ? MaskStreamUrl(url) : std::string();
    CopyCut(masked, buffer, size);
    return static_cast<int>(masked.size());
  } catch (...) {
    CopyCut("", buffer, size);
    return 0;
  }
}

CAPMILL_API int qelCheckOutputPath(const char* outputPath, char* reason, int size) {
  try {
    // A null path is reported with its own message; 1 is returned only when the problem text is
    // empty.
    const std::string problem = outputPath ? platform::RecordingPathProblem(outputPath) : "No such file or directory";
    CopyCut(problem, reason, size);
    return problem.empty() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

CAPMILL_API int qelGetStreamResult(int index, double* sentSeconds, double* failedAtSeconds, char* reason, int size) {
  try {
    StreamResult result;
    // -1 means no result at that index or an exception, 0 a failed stream and 1 a stream that did
    // not fail.
    if (!OutcomeRecording()->streams.Get(index, result)) return -1;
    if (sentSeconds) *sentSeconds = result.SentSeconds();
    // A stream that did not fail reports 0 here, and null out pointers are skipped.
    if (failedAtSeconds) *failedAtSeconds = result.failed ? result.failedAtSeconds : 0;
    CopyCut(result.failed ? result.reason : "", reason, size);
    return result.failed ? 0 : 1;
  } catch (...) {
    return -1;
  }
}

CAPMILL_API int qelGetStreamGaps(int index, int* reconnects, double* gapStarts, double* gapEnds, int maxGaps) {
  try {
    StreamResult result;
    if (!OutcomeRecording()->streams.Get(index, result)) return -1;
    if (reconnects) *reconnects = result.reconnects;
    // At most maxGaps entries are written, and milliseconds become seconds, so 2500 gives 2.5. The
    // return is the total count, so a larger value means some gaps were left out.
    for (int i = 0; i < maxGaps && i < static_cast<int>(result.gaps.size()); ++i) {
      if (gapStarts) gapStarts[i] = result.gaps[i].fromMs / 1000.0;
      if (gapEnds) gapEnds[i] = result.gaps[i].toMs / 1000.0;
    }
    return static_cast<int>(result.gaps.size());
  } catch (...) {
    return -1;
  }
}

CAPMILL_API int qelGetSoundGaps(double* starts, double* ends, int max) {
  try {
    // Same copying rule as the stream gaps, but an exception returns 0 here, not -1.
    const std::vector<SoundGap> gaps = OutcomeRecording()->soundGaps.Told();
    for (int i = 0; i < max && i < static_cast<int>(gaps.size()); ++i) {
      if (starts) starts[i] = gaps[i].fromSeconds;
      if (ends) ends[i] = gaps[i].toSeconds;
    }
    return static_cast<int>(gaps.size());
  } catch (...) {
    return 0;
  }
}

CAPMILL_API void qelRecordScreen(const char* outputPath) {
  // The slot lives until this function returns, so it covers the whole recording; when it tests
  // false the call returns at once.
  RecordingSlot slot("qelRecordScreen");
  if (!slot) return;
  Guarded([&] {
    // Path conversion and session creation happen inside Guarded, so their exceptions stay inside
    // too.
    const std::string path = Text(outputPath);
    SessionFromSettings(path).RecVideo();
  });
}

// Same as qelRecordScreen, with the audio input passed to the session.
CAPMILL_API void qelRecordScreenWithAudio(const char* outputPath, const char* audioInput) {
  RecordingSlot slot("qelRecordScreenWithAudio");
  if (!slot) return;
  Guarded([&] {
    const std::string path = Text(outputPath);
    SessionFromSettings(path).RecAudioVideo(Text(audioInput));
  });
}

CAPMILL_API void qelRecordAndStreamDesktopOne(const char* audioInput, const char* outputPath, const char* streamUrl) {
  RecordingSlot slot("qelRecordAndStreamDesktopOne");
  if (!slot) return;
  Guarded([&] {
    const std::string mic = Text(audioInput), path = Text(outputPath), url = Text(streamUrl);
    OutAndDebug("[DEBUG] qelRecordAndStreamDesktopOne: Starting single URL streaming...");
    // The parameter line goes to standard output only.
    log::OutLine("[DEBUG] Parameters - Mic: " + mic + ", MP4: " + path + ", Stream: " + MaskStreamUrl(url));
    OutAndDebug("[DEBUG] Starting file recording with PellamCapmill...");
    PellamCapmill session = SessionFromSettings(path);
    // The session and its arguments are captured by reference, so the completion line is written
    // only after OnOwnThread returns.
    OnOwnThread([&] { session.RecAndStreamAudioVideo(mic, url); });
    OutAndDebug("[DEBUG] qelRecordAndStreamDesktopOne: Recording and streaming completed");
  });
}

CAPMILL_API void qelRecordAndStreamDesktop(const char* outputPath, const char* audioInput, const char* streamUrls[],
                                           int urlCount) {
  RecordingSlot slot("qelRecordAndStreamDesktop");
  if (!slot) return;
  Guarded([&] {
    const std::string mic = Text(audioInput), path = Text(outputPath);
    OutAndDebug("[DEBUG] qelRecordAndStreamDesktop: Starting Multiple URL streaming...");
    // For a list, only the count is printed; the list pointer and count go to the session
    // unchanged.
    log::OutLine("[DEBUG] Parameters - Mic: " + mic + ", MP4: " + path +
                 ", Multiple Stream URL Count: " + std::to_string(urlCount));
    OutAndDebug("[DEBUG] Starting file recording with PellamCapmill...");
    PellamCapmill session = SessionFromSettings(path);
    OnOwnThread([&] { session.RecAndStreamAudioVideoEx(mic, streamUrls, urlCount); });
    OutAndDebug("[DEBUG] qelRecordAndStreamDesktop: Recording and streaming to Multiple URL EndPoint completed");
  });
}

// Music is mixed on the caller's thread; the volume is passed through without a check here.
CAPMILL_API void qelRecordScreenWithAudioAndMusic(const char* outputPath, const char* audioInput,
                                                  const char* musicPath, int musicVolumePercent) {
  RecordingSlot slot("qelRecordScreenWithAudioAndMusic");
  if (!slot) return;
  Guarded([&] {
    const std::string path = Text(outputPath);
    SessionFromSettings(path).RecAudioVideoWithMusic(Text(audioInput), Text(musicPath), musicVolumePercent);
  });
}

CAPMILL_API void qelRecordScreenWithAudioAndMusicWithDefaultDevPlayback(const char* outputPath,
                                                                        const char* audioInput,
                                                                        const char* musicPath,
                                                                        int musicVolumePercent) {
  RecordingSlot slot("qelRecordScreenWithAudioAndMusicWithDefaultDevPlayback");
  if (!slot) return;
  Guarded([&] {
    const std::string path = Text(outputPath);
    SessionFromSettings(path).RecAudioVideoWithMusicEx(Text(audioInput), Text(musicPath), musicVolumePercent);
  });
}

CAPMILL_API void qelRecordAndStreamDesktopOneWithMusic(const char* audioInput, const char* outputPath,
                                                       const char* streamUrl, const char* musicPath,
                                                       int musicVolumePercent) {
  // A null list and count 0 select the single-URL form; the URL is converted again inside the
  // operation.
  StreamWithMusic({"qelRecordAndStreamDesktopOneWithMusic", " with background music"}, audioInput, outputPath,
                  streamUrl, nullptr, 0, musicPath, musicVolumePercent,
                  [&](PellamCapmill& session, const std::string& mic, const std::string& music) {
                    session.RecAndStreamAudioVideoWithMusic(mic, Text(streamUrl), music, musicVolumePercent);
                  });
}

CAPMILL_API void qelRecordAndStreamDesktopWithMusic(const char* outputPath, const char* audioInput,
                                                    const char* streamUrls[], int urlCount, const char* musicPath,
                                                    int musicVolumePercent) {
  // A null single URL with the list selects the multiple-URL parameter line.
  StreamWithMusic({"qelRecordAndStreamDesktopWithMusic", " with background music"}, audioInput, outputPath,
                  nullptr, streamUrls, urlCount, musicPath, musicVolumePercent,
                  [&](PellamCapmill& session, const std::string& mic, const std::string& music) {
                    session.RecAndStreamAudioVideoExWithMusic(mic, streamUrls, urlCount, music, musicVolumePercent);
                  });
}

CAPMILL_API void qelRecordAndStreamDesktopOneWithMusicAndPlayback(const char* audioInput, const char* outputPath,
                                                                  const char* streamUrl, const char* musicPath,
                                                                  int musicVolumePercent) {
  StreamWithMusic({"qelRecordAndStreamDesktopOneWithMusicAndPlayback", " with background music and playback device"},
                  audioInput, outputPath, streamUrl, nullptr, 0, musicPath, musicVolumePercent,
                  [&](PellamCapmill& session, const std::string& mic, const std::string& music) {
                    session.RecAndStreamAudioVideoWithMusicAndPlayback(mic, Text(streamUrl), music,
                                                                       musicVolumePercent);
                  });
}

CAPMILL_API void qelRecordAndStreamDesktopWithMusicAndPlayback(const char* outputPath, const char* audioInput,
                                                               const char* streamUrls[], int urlCount,
                                                               const char* musicPath, int musicVolumePercent) {
  StreamWithMusic({"qelRecordAndStreamDesktopWithMusicAndPlayback", " with background music and playback device"},
                  audioInput, outputPath, nullptr, streamUrls, urlCount, musicPath, musicVolumePercent,
                  [&](PellamCapmill& session, const std::string& mic, const std::string& music) {
                    session.RecAndStreamAudioVideoExWithMusicAndPlayback(mic, streamUrls, urlCount, music,
                                                                         musicVolumePercent);
                  });
}

CAPMILL_API void qelPlayMusicToDefaultDevice(const char* musicPath, int volumePercent,
                                             qelKeepRunningCallback keepRunning, void* context) {
  // CurrentClock is passed as a function, not a clock, so the player can look up the current clock
  // while it plays; no recording slot is taken.
  Guarded([&] { PlayMusicToDefaultDevice(musicPath, volumePercent, keepRunning, context, CurrentClock); });
}

CAPMILL_API void qelStopFFmpegProcess(void) {
  // Runs without a recording slot, so it can be called while a recording holds one.
  Guarded([] { StopExternalProcess(); });
}

CAPMILL_API int qelRecoverUnfinishedRecordings(qelRecoveredCallback report, void* context) {
  try {
    return RecoverUnfinishedRecordings([&](const RecoveredRecording& recording) {
      // A null report callback still lets recovery run; only the per-file reports are skipped.
      if (report) report(recording.original.c_str(), recording.recovered.c_str(), recording.packets, context);
    });
  } catch (...) {
    return 0;
  }
}

// These forward straight to the shared resource monitor, with no lock or exception guard of their
// own.
CAPMILL_API void qelSetSystemMonitoringEnabled(bool enabled) { Monitor().SetMonitoringEnabled(enabled); }
CAPMILL_API void qelSetDynamicLimitsEnabled(bool enabled) { Monitor().SetDynamicLimitsEnabled(enabled); }
CAPMILL_API void qelSetMaxMemoryUsage(uint64_t bytes) { Monitor().SetMaxMemory(bytes); }
CAPMILL_API void qelSetMaxCpuUsage(double percent) { Monitor().SetMaxCpu(percent); }
CAPMILL_API bool qelCheckSystemResources(void) { return Monitor().Check(); }
CAPMILL_API bool qelCheckMemoryUsage(void) { return Monitor().MemoryWithinLimit(); }
CAPMILL_API int qelGetAdaptiveQualityLevel(void) { return Monitor().Level(); }
CAPMILL_API double qelGetSystemCpuUsagePercent(void) { return Monitor().CpuPercent(); }
CAPMILL_API double qelGetSystemMemoryUsagePercent(void) { return Monitor().MemoryPercent(); }

}  // extern "C"
