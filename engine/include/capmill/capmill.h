// Capmill: the capture engine's exported interface.
//
// Every recording entry point blocks until the recording is over; call it on a
// worker thread and control it from other threads with the control exports.
// Texts are NUL-terminated UTF-8 and are read only during the call.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#if defined(CAPMILL_BUILDING)
#define CAPMILL_API __attribute__((visibility("default")))
#else
#define CAPMILL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Settings: frame rate, CRF and size apply to the next recording; audio delay
   and music volume apply at once. */
CAPMILL_API void qelsetFrameRate(int fps);
CAPMILL_API void qelSetCrf(int crf);
CAPMILL_API void qelSetVideoRes(int width, int height);
CAPMILL_API void qelSetAudioDelay(int milliseconds);
CAPMILL_API void qelSetMusicVolume(int percent);
/* Accepted for compatibility; stream failures are reported only in the log. */
CAPMILL_API void qelSetStreamingErrorCallback(void* callback);

/* Control: safe from any thread while a recording runs. */
CAPMILL_API void qelStopRecording(void);

/* Where the screen is recorded from: "portal" (the desktop portal and
   PipeWire, for Wayland sessions), "x11", or "" (the default: the portal in a
   Wayland session, else X11). Returns 0 for any other name. */
CAPMILL_API int qelSetScreenSource(const char* name);
/* An image (PNG with its transparency, JPEG, ...) the engine draws into every
   picture it records and streams, 10 pixels from the edges at the placement
   ("Top Left", "Top Right", "Bottom Left", "Bottom Right", "Top Center",
   "Bottom Center", "Middle Left", "Middle Right", "Center"; NULL: "Top
   Left"), from the next picture on, also while recording. NULL or "" takes it
   away. Returns 0, and keeps what was set, for an image that cannot be read
   or an unknown placement. */
CAPMILL_API int qelSetBrandOverlay(const char* imagePath, const char* placement);
/* A camera the engine reads and draws into every picture it records and
   streams, mirrored: a camera's name as qelGetAvailableCameras lists it, or
   "lavfi:GRAPH" for a generated source, or "file:PATH" for the pictures a
   camera sends (MJPEG...) from a file, looped; shape 0 a circle, 1 a square; the
   side in pixels (at most the picture's smaller side); a placement as for the
   brand image (NULL: "Bottom Right"). Set before a start or while recording;
   the camera is opened while a recording runs, and one that fails is drawn
   as a plain card and tried again. NULL or "" takes it away. Returns 0, and
   keeps what was set, for a name no camera has, a shape, size or placement
   it does not take. */
CAPMILL_API int qelSetCameraOverlay(const char* cameraName, int shape, int size, const char* placement);
/* The card drawn in the camera's place while it gives no pictures (not found,
   unplugged, ended): an image as for the brand, scaled to the camera's side
   and cut to its shape, from then on (a card in place is redrawn). NULL or ""
   draws the plain dark card. Returns 0, and keeps what was set, for an image
   that cannot be read. */
CAPMILL_API int qelSetCameraCard(const char* imagePath);
/* The part of the desktop the next recordings hold, read at each start:
   NULL, "" or "desktop" all of it (as before); "monitor:NAME" one monitor as
   RandR names it ("monitor:primary" the primary one); "region:X,Y,W,H" a
   rectangle in pixels of the desktop; "window:ID" one X11 window (its id,
   decimal or 0x...), whose closing ends the recording with "Recorded window
   closed". With no size set (qelSetVideoRes 0, 0) the video takes the
   area's size, made even. A monitor that is not there when the recording
   starts fails it, with the monitors there as its stop reason. Returns 0,
   and keeps what was set, for text of any other form. */
CAPMILL_API int qelSetCaptureArea(const char* area);
/* The X11 desktop's monitors, one line each: "NAME X Y WIDTH HEIGHT P" (P 1
   for the primary one, else 0), NAME without spaces as RandR gives it.
   Copies at most size - 1 bytes and a 0; returns the whole text's length. */
CAPMILL_API int qelGetMonitors(char* buffer, int size);
/* The desktop portal's restore token: passed before a start, it restores the
   screen chosen before without asking again; after a start, the new token
   (tokens serve once). Get returns its length, 0 when there is none. */
CAPMILL_API void qelSetScreenShareToken(const char* token);
CAPMILL_API int qelGetScreenShareToken(char* buffer, int size);
/* One picture of the screen as the next recording would take it, written to
   path as a binary PPM: for a person to choose a region on. Under Wayland
   the desktop portal is asked as at a start (the token set restores the
   choice; the new one is kept for the next start), and the shared screen is
   given whole and, where the portal can, without the pointer: a region set
   is not cut. On X11 the area set is taken, as a
   recording takes it. Returns 1; 0 while a recording runs
   or when no picture could be taken, with the reason ("Screen sharing was not
   allowed") copied into reason (size bytes, NUL-terminated, cut to fit; may
   be NULL). */
CAPMILL_API int qelSaveScreenPicture(const char* path, char* reason, int size);
/* What the computer plays (the monitor of the default output, followed when
   the default output changes). As the audio input of any entry point it is
   the recording's only sound; beside a microphone, the desktop audio mode
   read at each start says what becomes of it: 0 left out (the default),
   1 mixed into the microphone's track (the file, the separate audio file and
   the streams alike), 2 an AAC track of its own named "Desktop" after the
   microphone's in the file, while the streams, which carry one audio track,
   get the two mixed (a recording into separate files mixes it, and says so).
   Returns 0 for a mode it does not take. */
/* The engine's own name for the desktop's sound: never passed to the sound
   server, which is asked for the default output's monitor by name. */
#define QEL_DESKTOP_AUDIO_INPUT "audio=:desktop sound:"
CAPMILL_API int qelSetDesktopAudio(int mode);
CAPMILL_API void qelPauseRecording(void);
CAPMILL_API void qelResumeRecording(void);
CAPMILL_API bool qelIsRecordingPaused(void);
/* Opaque handle to the running recording's clock, or NULL between recordings. */
CAPMILL_API void* qelGetGlobalTimer(void);
/* What a recording entry point's recording tells its state callback. */
#define QEL_RECORDING_STARTED 1 /* its clock runs: the first picture and sound are being taken */
#define QEL_RECORDING_ENDED 2   /* over, its file under its final name; the outcome exports answer */
typedef void (*qelRecordingStateCallback)(int state, void* context);
/* Registers the one callback told each recording's states (NULL: none), replacing the one
   before. Each recording entry point call that is not refused tells QEL_RECORDING_ENDED once
   as its last act, after QEL_RECORDING_STARTED when its clock ran (a recording that failed
   to start tells ENDED alone). It is called on an engine thread while the entry point
   runs: it may read the outcome exports, but must not start, stop, pause or resume a
   recording, nor wait for the thread that called the entry point. A stop asked from the
   moment the entry point is called, before any device has opened, ends that recording. */
CAPMILL_API void qelSetRecordingStateCallback(qelRecordingStateCallback callback, void* context);
/* Why the engine itself ended the last recording early (a full disk, a file system
   that refused more, the screen lost), as one line; copied into buffer (size bytes,
   NUL-terminated, cut to fit). Returns the line's full length: 0 when the last
   recording ended as asked. */
CAPMILL_API int qelGetRecordingStopReason(char* buffer, int size);
/* A stream URL as every line the engine prints or logs shows it: its last path part
   (the stream key) cut to its first and last two characters ("rtmp://host/app/ab…yz");
   a key of six characters or fewer shows nothing of itself. Copied into buffer as
   qelGetRecordingStopReason copies; returns its full length (0 for NULL). */
CAPMILL_API int qelMaskStreamUrl(const char* url, char* buffer, int size);
/* How stream target `index` (its place in the URL list) of the last recording that
   streamed to a list fared: the seconds of recording it carried (its gaps left out) go to *sentSeconds;
   when it ended failed, the reason goes to reason (size bytes, NUL-terminated, cut to
   fit) and the time on the recording's timeline to *failedAtSeconds. Any pointer may
   be NULL. Returns 1 when it streamed to the end, 0 when it failed, -1 past the end. */
CAPMILL_API int qelGetStreamResult(int index, double* sentSeconds, double* failedAtSeconds, char* reason, int size);
/* What stream target `index` of the last recording that streamed to a list missed: the
   number of times it connected again after losing its server goes to *reconnects, and the
   stretches of the recording's timeline it did not carry (its beginning when it joined late
   or never, a gap while it was away, its end when it failed for good), in seconds, to
   gapStarts[i] and gapEnds[i] for i below maxGaps. Joining at the first key frame after
   the start is no gap. Any pointer may be NULL. Returns the number of stretches (it may
   exceed maxGaps), -1 past the end. */
CAPMILL_API int qelGetStreamGaps(int index, int* reconnects, double* gapStarts, double* gapEnds, int maxGaps);
/* The stretches of the last recording's sound track that hold silence in place of sound its
   source did not deliver for a second or more (a microphone removed, its sound server gone),
   in seconds on the recording's timeline, to starts[i] and ends[i] for i below max. Either
   pointer may be NULL. Returns how many there are (it may exceed max). */
CAPMILL_API int qelGetSoundGaps(double* starts, double* ends, int max);
/* Why the last recording's camera gave no pictures for a while, its card drawn in
   their place (not found, unplugged, a pipe nothing writes to), as one line: the
   first such reason, copied into buffer as qelGetRecordingStopReason copies. Returns
   its full length: 0 when the camera gave pictures throughout, or none was set. */
CAPMILL_API int qelGetCameraProblem(char* buffer, int size);
/* Whether a recording can be written at outputPath: 1 when it can; 0 when it cannot
   (the path is a folder, a name is too long, the folder is missing or not writable),
   with the reason ("Is a directory") copied into reason (size bytes, NUL-terminated,
   cut to fit; may be NULL). Writes nothing. */
CAPMILL_API int qelCheckOutputPath(const char* outputPath, char* reason, int size);

/* The replay buffer: while on, each recording keeps its last `seconds` (5-600) of
   picture and sound in memory, from a key frame, within maxMegabytes (0: 512; past it,
   fewer seconds). On from the next recording that starts. Returns 1, or 0 for a value
   out of range. */
CAPMILL_API int qelStartReplayBuffer(int seconds, int maxMegabytes);
/* Off from the next recording that starts. */
CAPMILL_API void qelStopReplayBuffer(void);
/* Seconds of picture the running recording's buffer holds now (0: none runs). */
CAPMILL_API double qelGetReplayBufferSeconds(void);
/* Writes what the running recording's buffer holds now to outputPath as MP4 (the
   recording's tracks, timestamps from zero), under a hidden name until it is whole;
   returns when written: 1, or 0 with the reason readable by qelGetReplaySaveProblem.
   The recording and its buffer go on meanwhile; may be called from any thread. */
CAPMILL_API int qelSaveReplayBuffer(const char* outputPath);
/* Why the last qelSaveReplayBuffer wrote nothing, copied as qelGetRecordingStopReason
   copies; returns its full length (0 after a save that was written). */
CAPMILL_API int qelGetReplaySaveProblem(char* buffer, int size);

/* Recording entry points. audioInput is "audio=" followed by a microphone name. */
CAPMILL_API void qelRecordScreen(const char* outputPath);
CAPMILL_API void qelRecordScreenWithAudio(const char* outputPath, const char* audioInput);
CAPMILL_API void qelRecordAndStreamDesktopOne(const char* audioInput, const char* outputPath,
                                              const char* streamUrl);
CAPMILL_API void qelRecordAndStreamDesktop(const char* outputPath, const char* audioInput,
                                           const char* streamUrls[], int urlCount);

/* The same with a music file mixed into the microphone track at musicVolumePercent
   (0-100; the music restarts whenever it ends). */
CAPMILL_API void qelRecordScreenWithAudioAndMusic(const char* outputPath, const char* audioInput,
                                                  const char* musicPath, int musicVolumePercent);
CAPMILL_API void qelRecordAndStreamDesktopOneWithMusic(const char* audioInput, const char* outputPath,
                                                       const char* streamUrl, const char* musicPath,
                                                       int musicVolumePercent);
CAPMILL_API void qelRecordAndStreamDesktopWithMusic(const char* outputPath, const char* audioInput,
                                                    const char* streamUrls[], int urlCount, const char* musicPath,
                                                    int musicVolumePercent);

/* The same with the music also played on the default audio output, so the person
   recording hears it; the recording gets the music as heard. */
CAPMILL_API void qelRecordScreenWithAudioAndMusicWithDefaultDevPlayback(const char* outputPath,
                                                                        const char* audioInput,
                                                                        const char* musicPath,
                                                                        int musicVolumePercent);
CAPMILL_API void qelRecordAndStreamDesktopOneWithMusicAndPlayback(const char* audioInput, const char* outputPath,
                                                                  const char* streamUrl, const char* musicPath,
                                                                  int musicVolumePercent);
CAPMILL_API void qelRecordAndStreamDesktopWithMusicAndPlayback(const char* outputPath, const char* audioInput,
                                                               const char* streamUrls[], int urlCount,
                                                               const char* musicPath, int musicVolumePercent);

/* The same into two files of their own, <stem>_video.mp4 and <stem>_audio.m4a in the
   folder "AudioAndVideo" beside outputPath, kept after the recording and combined into
   outputPath when it ends. */
CAPMILL_API void qelRecordScreenWithAudioSeparate(const char* outputPath, const char* audioInput);
CAPMILL_API void qelRecordScreenWithAudioAndMusicSeparate(const char* outputPath, const char* audioInput,
                                                          const char* musicPath, int musicVolumePercent);
CAPMILL_API void qelRecordScreenWithAudioAndMusicWithDefaultDevPlaybackSeparate(const char* outputPath,
                                                                                const char* audioInput,
                                                                                const char* musicPath,
                                                                                int musicVolumePercent);
CAPMILL_API void qelRecordAndStreamDesktopOneSeparate(const char* audioInput, const char* outputPath,
                                                      const char* streamUrl);
CAPMILL_API void qelRecordAndStreamDesktopSeparate(const char* outputPath, const char* audioInput,
                                                   const char* streamUrls[], int urlCount);
CAPMILL_API void qelRecordAndStreamDesktopOneWithMusicSeparate(const char* audioInput, const char* outputPath,
                                                               const char* streamUrl, const char* musicPath,
                                                               int musicVolumePercent);
CAPMILL_API void qelRecordAndStreamDesktopWithMusicSeparate(const char* outputPath, const char* audioInput,
                                                            const char* streamUrls[], int urlCount,
                                                            const char* musicPath, int musicVolumePercent);
CAPMILL_API void qelRecordAndStreamDesktopOneWithMusicAndPlaybackSeparate(const char* audioInput,
                                                                          const char* outputPath,
                                                                          const char* streamUrl,
                                                                          const char* musicPath,
                                                                          int musicVolumePercent);
CAPMILL_API void qelRecordAndStreamDesktopWithMusicAndPlaybackSeparate(const char* outputPath,
                                                                       const char* audioInput,
                                                                       const char* streamUrls[], int urlCount,
                                                                       const char* musicPath,
                                                                       int musicVolumePercent);

/* Copies the first video track of videoPath and the first audio track of audioPath,
   without re-encoding, into an MP4 at outputPath (whatever its extension). Returns 1
   when the file is complete, else 0 and outputPath is left as it was. */
CAPMILL_API int qelCombineSeparateFiles(const char* videoPath, const char* audioPath, const char* outputPath);

/* Plays a music file, looping, on the default audio output until keepRunning(context)
   returns false; starts when a recording has started (waiting at most 10 s) and pauses
   with it. volumePercent scales the samples: above 100 amplifies, clipped. */
typedef bool (*qelKeepRunningCallback)(void* context);
CAPMILL_API void qelPlayMusicToDefaultDevice(const char* musicPath, int volumePercent,
                                             qelKeepRunningCallback keepRunning, void* context);

/* Stops the external FFmpeg process registered with the engine, if any. */
CAPMILL_API void qelStopFFmpegProcess(void);

/* Recovers the recordings a crash or a power loss cut off (their process ended before
   finishing them): each is rewritten, without re-encoding, into "<name> (recovered).<ext>"
   beside it; once the new file is checked to hold every packet the original is removed.
   report (may be NULL) is called for each; returns how many were recovered. Call it when
   the program starts. */
typedef void (*qelRecoveredCallback)(const char* original, const char* recovered, long packets, void* context);
CAPMILL_API int qelRecoverUnfinishedRecordings(qelRecoveredCallback report, void* context);

/* Resource monitoring and adaptive quality. */
CAPMILL_API void qelSetSystemMonitoringEnabled(bool enabled);
CAPMILL_API void qelSetDynamicLimitsEnabled(bool enabled);
CAPMILL_API void qelSetMaxMemoryUsage(uint64_t bytes);
CAPMILL_API void qelSetMaxCpuUsage(double percent);
CAPMILL_API bool qelCheckSystemResources(void);
CAPMILL_API bool qelCheckMemoryUsage(void);
CAPMILL_API int qelGetAdaptiveQualityLevel(void);
CAPMILL_API double qelGetSystemCpuUsagePercent(void);
CAPMILL_API double qelGetSystemMemoryUsagePercent(void);

/* Capture devices. Entries are 256-byte buffers owned by the engine's allocator:
   give them back with qelFreeDeviceList. */
CAPMILL_API int qelGetAvailableMicrophones(char* names[], int maxNames);
CAPMILL_API int qelGetAvailableCameras(char* names[], int maxNames);
CAPMILL_API void qelFreeDeviceList(char* names[], int count);
/* Newly allocated with malloc; the caller frees it with free(). */
CAPMILL_API char* qelGetDefaultAudioDeviceName(void);
/* What "Record desktop sound" records now: the default output's monitor, as
   "DESCRIPTION (NAME)" ("" when the sound server has no output). Copies at
   most size - 1 bytes and a 0; returns the whole text's length. */
CAPMILL_API int qelGetDesktopAudioSource(char* buffer, int size);

#ifdef __cplusplus
}

#include <string>
/* "audio=" followed by the default microphone's name ("audio=" alone when none). */
CAPMILL_API std::string qelGetDefaultAudioDeviceNameAsString();
#endif
