// The exported entry points that record into separate video and audio files
// and combine them, and the combining itself.
#include "capmill/capmill.h"
#include "src/api/EngineSettings.h"
#include "src/output/CombineFiles.h"
#include "src/api/ExportSupport.h"
#include "src/session/PellamCapmill.h"

using namespace capmill;
using namespace capmill::exports;

namespace {

// A file entry point: no report lines, the operation on the caller's thread.
template <typename Operation>
void FileRecording(const char* exportName, const char* outputPath, Operation operation) {
  // The slot is held until the function returns; when it tests false nothing is recorded and
  // nothing is logged.
  RecordingSlot slot(exportName);
  if (!slot) return;
  Guarded([&] {
    const std::string path = Text(outputPath);
    // The session is built from the settings at this moment, inside Guarded, so a failure while
    // building it is caught as well.
    PellamCapmill session = SessionFromSettings(path);
    operation(session);
  });
}

// A streaming entry point: its start and completion lines around the
// operation, which runs on the caller's thread.
template <typename Operation>
void StreamRecording(const StreamFrameTexts& frame, bool oneUrl, const char* outputPath, Operation operation) {
  // The path is converted before the frame, and the empty text passed to StreamFrame means no
  // parameter line.
  const std::string path = Text(outputPath);
  StreamFrame(frame, oneUrl, "", [&] {
    // The lambda captures path and operation by reference, so it must not outlive this call.
    PellamCapmill session = SessionFromSettings(path);
    operation(session);
  });
}

}  // namespace

extern "C" {

CAPMILL_API void qelRecordScreenWithAudioSeparate(const char* outputPath, const char* audioInput) {
  // Only the audio input differs from the plain file form; the session writes video and audio to
  // separate files.
  FileRecording("qelRecordScreenWithAudioSeparate", outputPath,
                [&](PellamCapmill& session) { session.RecAudioVideoSeparate(Text(audioInput)); });
}

CAPMILL_API void qelRecordScreenWithAudioAndMusicSeparate(const char* outputPath, const char* audioInput,
                                                          const char* musicPath, int musicVolumePercent) {
  // The music volume is passed through without a check here.
  FileRecording("qelRecordScreenWithAudioAndMusicSeparate", outputPath, [&](PellamCapmill& session) {
    session.RecAudioVideoWithMusicSeparate(Text(audioInput), Text(musicPath), musicVolumePercent);
  });
}

CAPMILL_API void qelRecordScreenWithAudioAndMusicWithDefaultDevPlaybackSeparate(const char* outputPath,
                                                                                const char* audioInput,
                                                                                const char* musicPath,
                                                                                int musicVolumePercent) {
  // This form also plays the music to the default device, per the session method it calls.
  FileRecording("qelRecordScreenWithAudioAndMusicWithDefaultDevPlaybackSeparate", outputPath,
                [&](PellamCapmill& session) {
                  session.RecAudioVideoWithMusicAndPlaybackSeparate(Text(audioInput), Text(musicPath),
                                                                    musicVolumePercent);
                });
}

CAPMILL_API void qelRecordAndStreamDesktopOneSeparate(const char* audioInput, const char* outputPath,
                                                      const char* streamUrl) {
  // True selects the single-URL form of the frame's texts.
  StreamRecording({"qelRecordAndStreamDesktopOneSeparate", " with separate files"}, true, outputPath,
                  [&](PellamCapmill& session) {
                    session.RecAndStreamAudioVideoSeparate(Text(audioInput), Text(streamUrl));
                  });
}

CAPMILL_API void qelRecordAndStreamDesktopSeparate(const char* outputPath, const char* audioInput,
                                                   const char* streamUrls[], int urlCount) {
  // False selects the multiple-URL form; the list pointer and count reach the session unchanged.
  StreamRecording({"qelRecordAndStreamDesktopSeparate", " with separate files"}, false, outputPath,
                  [&](PellamCapmill& session) {
                    session.RecAndStreamAudioVideoExSeparate(Text(audioInput), streamUrls, urlCount);
                  });
}

CAPMILL_API void qelRecordAndStreamDesktopOneWithMusicSeparate(const char* audioInput, const char* outputPath,
                                                               const char* streamUrl, const char* musicPath,
                                                               int musicVolumePercent) {
  // The URL and music path are converted inside the operation, when the frame runs it.
  StreamRecording({"qelRecordAndStreamDesktopOneWithMusicSeparate", " with background music and separate files"},
                  true, outputPath, [&](PellamCapmill& session) {
                    session.RecAndStreamAudioVideoWithMusicSeparate(Text(audioInput), Text(streamUrl),
                                                                    Text(musicPath), musicVolumePercent);
                  });
}

CAPMILL_API void qelRecordAndStreamDesktopWithMusicSeparate(const char* outputPath, const char* audioInput,
                                                            const char* streamUrls[], int urlCount,
                                                            const char* musicPath, int musicVolumePercent) {
  // Same as the single-URL music form, but with the list and count.
  StreamRecording({"qelRecordAndStreamDesktopWithMusicSeparate", " with background music and separate files"},
                  false, outputPath, [&](PellamCapmill& session) {
                    session.RecAndStreamAudioVideoExWithMusicSeparate(Text(audioInput), streamUrls, urlCount,
                                                                      Text(musicPath), musicVolumePercent);
                  });
}

CAPMILL_API void qelRecordAndStreamDesktopOneWithMusicAndPlaybackSeparate(const char* audioInput,
                                                                          const char* outputPath,
                                                                          const char* streamUrl,
                                                                          const char* musicPath,
                                                                          int musicVolumePercent) {
  // Single URL, with music, playback device and separate files.
  StreamRecording({"qelRecordAndStreamDesktopOneWithMusicAndPlaybackSeparate",
                   " with background music, playback device and separate files"},
                  true, outputPath, [&](PellamCapmill& session) {
                    session.RecAndStreamAudioVideoWithMusicAndPlaybackSeparate(Text(audioInput), Text(streamUrl),
                                                                               Text(musicPath), musicVolumePercent);
                  });
}

CAPMILL_API void qelRecordAndStreamDesktopWithMusicAndPlaybackSeparate(const char* outputPath,
                                                                       const char* audioInput,
                                                                       const char* streamUrls[], int urlCount,
                                                                       const char* musicPath,
                                                                       int musicVolumePercent) {
  // Multiple URLs, with music, playback device and separate files.
  StreamRecording({"qelRecordAndStreamDesktopWithMusicAndPlaybackSeparate",
                   " with background music, playback device and separate files"},
                  false, outputPath, [&](PellamCapmill& session) {
                    session.RecAndStreamAudioVideoExWithMusicAndPlaybackSeparate(
                        Text(audioInput), streamUrls, urlCount, Text(musicPath), musicVolumePercent);
                  });
}

CAPMILL_API int qelCombineSeparateFiles(const char* videoPath, const char* audioPath, const char* outputPath) {
  try {
    // Any exception from combining becomes 0.
    return CombineSeparateFiles(videoPath, audioPath, outputPath);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
