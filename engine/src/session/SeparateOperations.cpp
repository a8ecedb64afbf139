// The recording operations that write the video and the audio into files of
// their own and combine them into the requested file at the end.
#include "platform/Log.h"
#include "src/output/CombineFiles.h"
#include "src/session/PellamCapmill.h"
#include "src/session/RecordingOperation.h"
#include "src/output/SeparatePaths.h"

namespace capmill {
namespace {

using Streams = RecordingOperation::Streams;

// Each start text takes four %s arguments. SeparateOperation always passes the stream URL as the
// fourth, and formats without "stream=" simply ignore it. combineReports is true for the file
// operations and the music-free stream ones.
constexpr SeparateTexts kFileStart{"Experimental separate recording: video=%s, audio=%s, final=%s\n", true};
constexpr SeparateTexts kFileMusicStart{
    "Experimental separate recording with music: video=%s, audio=%s, final=%s\n", true};
constexpr SeparateTexts kFilePlaybackStart{
    "Experimental separate recording with music and playback: video=%s, audio=%s, final=%s\n", true};
constexpr SeparateTexts kOneStreamStart{
    "Experimental separate recording with streaming: video=%s, audio=%s, final=%s, stream=%s\n", true};
constexpr SeparateTexts kStreamListStart{
    "Experimental separate recording with multiple streaming: video=%s, audio=%s, final=%s\n", true};
constexpr SeparateTexts kOneStreamMusicStart{
    "Experimental separate recording with music and streaming: video=%s, audio=%s, final=%s, stream=%s\n", false};
constexpr SeparateTexts kStreamListMusicStart{
    "Experimental separate recording with music and multiple streaming: video=%s, audio=%s, final=%s\n", false};
constexpr SeparateTexts kOneStreamPlaybackStart{
    "Experimental separate recording with music, playback and streaming: video=%s, audio=%s, final=%s, stream=%s\n",
    false};
constexpr SeparateTexts kStreamListPlaybackStart{
    "Experimental separate recording with music, playback and multiple streaming: video=%s, audio=%s, final=%s\n",
    false};

// The file operations report the music as the ordinary file operations do
// (but name the playback driver); the streaming ones open it without a word.
constexpr MusicTexts kFilePlaybackMusic{"Opening music file: %s\n",
                                        "Music file opened successfully, stream index: %d\n",
                                        "Music codec context opened, sample rate: %d, channels: %d\n",
                                        "ERROR: Music codec context is NULL!\n",
                                        "Calling VideoAudioWithMusicAndPlaybackThreadDriver with volume %.2f\n",
                                        "VideoAudioWithMusicAndPlaybackThreadDriver completed\n"};
// Every text is null, so RunDriver prints neither the driver-call line nor the completion line for
// the music-and-stream operations.
constexpr MusicTexts kQuietMusic{};

// Setting this on a row turns on both the playback device and the playback driver in
// RecordingOperation.cpp.
constexpr const char kPlaybackWarning[] =
    "WARNING: Failed to initialize playback device, continuing without playback\n";

// Fields are set by position: name, withAudio, streams, music, reportOnStandardOutput,
// playbackWarning, separate. Only the three file rows and the single-stream row without music
// report on standard output.
constexpr RecordingOperation kRecAudioVideoSeparate{"RecAudioVideoSeparate", true, Streams::None, nullptr, true,
                                                    nullptr, &kFileStart};
constexpr RecordingOperation kRecAudioVideoWithMusicSeparate{
    "RecAudioVideoWithMusicSeparate", true, Streams::None, &kFileMusicTexts, true, nullptr, &kFileMusicStart};
constexpr RecordingOperation kRecAudioVideoWithMusicAndPlaybackSeparate{
    "RecAudioVideoWithMusicAndPlaybackSeparate", true, Streams::None, &kFilePlaybackMusic, true, kPlaybackWarning,
    &kFilePlaybackStart};
constexpr RecordingOperation kRecAndStreamAudioVideoSeparate{
    "RecAndStreamAudioVideoSeparate", true, Streams::One, nullptr, true, nullptr, &kOneStreamStart};
constexpr RecordingOperation kRecAndStreamAudioVideoExSeparate{
    "RecAndStreamAudioVideoExSeparate", true, Streams::List, nullptr, false, nullptr, &kStreamListStart};
constexpr RecordingOperation kRecAndStreamAudioVideoWithMusicSeparate{
    "RecAndStreamAudioVideoWithMusicSeparate", true, Streams::One, &kQuietMusic, false, nullptr,
    &kOneStreamMusicStart};
constexpr RecordingOperation kRecAndStreamAudioVideoExWithMusicSeparate{
    "RecAndStreamAudioVideoExWithMusicSeparate", true, Streams::List, &kQuietMusic, false, nullptr,
    &kStreamListMusicStart};
constexpr RecordingOperation kRecAndStreamAudioVideoWithMusicAndPlaybackSeparate{
    "RecAndStreamAudioVideoWithMusicAndPlaybackSeparate", true, Streams::One, &kQuietMusic, false, kPlaybackWarning,
    &kOneStreamPlaybackStart};
constexpr RecordingOperation kRecAndStreamAudioVideoExWithMusicAndPlaybackSeparate{
    "RecAndStreamAudioVideoExWithMusicAndPlaybackSeparate", true, Streams::List, &kQuietMusic, false,
    kPlaybackWarning, &kStreamListPlaybackStart};

void DebugAndOut(const std::string& text) {
  log::Debug(text);
  log::Out(text);
}

// Sets the first four fields by position and leaves separatePaths null for SeparateOperation to
// fill. The request only points at the caller's strings, so it is valid just for the call.
RecordingRequest MusicRequestOf(const std::string& audioInput, const std::string* streamUrl,
                                const char* const* streamUrls, int urlCount, const std::string& musicPath,
                                int volumePercent) {
  RecordingRequest request{&audioInput, streamUrl, streamUrls, urlCount};
  request.musicPath = &musicPath;
  request.musicVolumePercent = volumePercent;
  return request;
}

}  // namespace

// Validates, announces the paths, records, then either combines the two files or hands over to a
// fallback operation.
void PellamCapmill::SeparateOperation(const RecordingOperation& operation, const RecordingRequest& request,
                                      const std::function<void()>& ordinary, const std::function<void()>& withoutMusic) {
  // Checked before anything opens, so a list count of 0 reports and returns with no recording and
  // no fallback.
  if (operation.streams == Streams::List && (!request.streamUrls || request.urlCount < 1)) {
    ReportOperationError(operation, "Invalid stream URL list or count");
    return;
  }
  // Every row in this file sets separate, so the dereference holds for these callers.
  const SeparateTexts& texts = *operation.separate;
  const SeparatePaths paths = GenerateSeparatePaths(outputPath);
  // An empty string fills the fourth %s when there is no single stream URL.
  const char* url = request.streamUrl ? request.streamUrl->c_str() : "";
  DebugAndOut(log::Format(4096, texts.start, paths.video.c_str(), paths.audio.c_str(), outputPath.c_str(), url));

  // The copy points at the local paths, which outlive the RunRecordingOperation call below.
  RecordingRequest separate = request;
  separate.separatePaths = &paths;
  const OperationResult result = RunRecordingOperation(operation, *this, separate);
  // Whatever took the place of this recording records into the same paths:
  // it starts only once everything of this one is released. Nobody waits
  // for it when a stop came during the set-up.
  if (result.musicMissing || result.setupFailed) {
    if (!result.stopRequested) (result.musicMissing ? withoutMusic : ordinary)();
    return;
  }
  // Reached only after the threads have ended and the inputs are released, so both separate files
  // are complete.
  if (texts.combineReports) log::Debug("Recording stopped, combining files...\n");
  // The combined file goes to outputPath. The two separate files stay where they are in either
  // outcome.
  if (CombineSeparateFiles(paths.video.c_str(), paths.audio.c_str(), outputPath.c_str())) {
    // The success line always goes to the debug channel. The final-output line is added only when
    // combineReports is set.
    log::Debug(log::Format(4096, "Files combined successfully. Separate files kept in AudioAndVideo folder: %s, %s\n",
                           paths.video.c_str(), paths.audio.c_str()));
    if (texts.combineReports) log::Debug(log::Format(4096, "Final combined output: %s\n", outputPath.c_str()));
    return;
  }
  const std::string failure =
      log::Format(4096, "ERROR: Failed to combine files. Separate files remain in AudioAndVideo folder: %s, %s\n",
                  paths.video.c_str(), paths.audio.c_str());
  // The failure reaches standard output only for operations with combineReports.
  log::Debug(failure);
  if (texts.combineReports) log::Out(failure);
}

// Gives only the set-up fallback, the single-file recording. The lambda captures by reference,
// which holds because SeparateOperation calls it before returning.
void PellamCapmill::RecAudioVideoSeparate(const std::string& audioInput) {
  SeparateOperation(kRecAudioVideoSeparate, {&audioInput}, [&] { RecAudioVideo(audioInput); });
}

// Music cannot open: records separately without music. Set-up fails: records one file with music.
void PellamCapmill::RecAudioVideoWithMusicSeparate(const std::string& audioInput, const std::string& musicPath,
                                                   int volumePercent) {
  SeparateOperation(
      kRecAudioVideoWithMusicSeparate, MusicRequestOf(audioInput, nullptr, nullptr, 0, musicPath, volumePercent),
      [&] { RecAudioVideoWithMusic(audioInput, musicPath, volumePercent); },
      [&] { RecAudioVideoSeparate(audioInput); });
}

// The set-up fallback is RecAudioVideoWithMusicEx, while the no-music fallback matches the plain
// music operation's.
void PellamCapmill::RecAudioVideoWithMusicAndPlaybackSeparate(const std::string& audioInput,
                                                              const std::string& musicPath, int volumePercent) {
  SeparateOperation(kRecAudioVideoWithMusicAndPlaybackSeparate,
                    MusicRequestOf(audioInput, nullptr, nullptr, 0, musicPath, volumePercent),
                    [&] { RecAudioVideoWithMusicEx(audioInput, musicPath, volumePercent); },
                    [&] { RecAudioVideoSeparate(audioInput); });
}

// The set-up fallback records and streams to the same URL into a single file.
void PellamCapmill::RecAndStreamAudioVideoSeparate(const std::string& audioInput, const std::string& streamUrl) {
  SeparateOperation(kRecAndStreamAudioVideoSeparate, {&audioInput, &streamUrl},
                    [&] { RecAndStreamAudioVideo(audioInput, streamUrl); });
}

// The URL list and count are checked in SeparateOperation before any input opens.
void PellamCapmill::RecAndStreamAudioVideoExSeparate(const std::string& audioInput, const char* const* streamUrls,
                                                     int urlCount) {
  SeparateOperation(kRecAndStreamAudioVideoExSeparate, {&audioInput, nullptr, streamUrls, urlCount},
                    [&] { RecAndStreamAudioVideoEx(audioInput, streamUrls, urlCount); });
}

// The no-music fallback keeps the stream URL and goes through SeparateOperation again, so the
// paths are generated anew from outputPath.
void PellamCapmill::RecAndStreamAudioVideoWithMusicSeparate(const std::string& audioInput,
                                                            const std::string& streamUrl,
                                                            const std::string& musicPath, int volumePercent) {
  SeparateOperation(
      kRecAndStreamAudioVideoWithMusicSeparate,
      MusicRequestOf(audioInput, &streamUrl, nullptr, 0, musicPath, volumePercent),
      [&] { RecAndStreamAudioVideoWithMusic(audioInput, streamUrl, musicPath, volumePercent); },
      [&] { RecAndStreamAudioVideoSeparate(audioInput, streamUrl); });
}

// Both fallbacks pass the same URL list and count, so they stream to the same servers.
void PellamCapmill::RecAndStreamAudioVideoExWithMusicSeparate(const std::string& audioInput,
                                                              const char* const* streamUrls, int urlCount,
                                                              const std::string& musicPath, int volumePercent) {
  SeparateOperation(
      kRecAndStreamAudioVideoExWithMusicSeparate,
      MusicRequestOf(audioInput, nullptr, streamUrls, urlCount, musicPath, volumePercent),
      [&] { RecAndStreamAudioVideoExWithMusic(audioInput, streamUrls, urlCount, musicPath, volumePercent); },
      [&] { RecAndStreamAudioVideoExSeparate(audioInput, streamUrls, urlCount); });
}

// The no-music fallback drops playback as well, since the separate streaming row has no
// playbackWarning.
void PellamCapmill::RecAndStreamAudioVideoWithMusicAndPlaybackSeparate(const std::string& audioInput,
                                                                       const std::string& streamUrl,
                                                                       const std::string& musicPath,
                                                                       int volumePercent) {
  SeparateOperation(
      kRecAndStreamAudioVideoWithMusicAndPlaybackSeparate,
      MusicRequestOf(audioInput, &streamUrl, nullptr, 0, musicPath, volumePercent),
      [&] { RecAndStreamAudioVideoWithMusicAndPlayback(audioInput, streamUrl, musicPath, volumePercent); },
      [&] { RecAndStreamAudioVideoSeparate(audioInput, streamUrl); });
}

// Same fallback pattern as the single-URL version, but with the list and count passed on.
void PellamCapmill::RecAndStreamAudioVideoExWithMusicAndPlaybackSeparate(const std::string& audioInput,
                                                                         const char* const* streamUrls, int urlCount,
                                                                         const std::string& musicPath,
                                                                         int volumePercent) {
  SeparateOperation(
      kRecAndStreamAudioVideoExWithMusicAndPlaybackSeparate,
      MusicRequestOf(audioInput, nullptr, streamUrls, urlCount, musicPath, volumePercent),
      [&] {
        RecAndStreamAudioVideoExWithMusicAndPlayback(audioInput, streamUrls, urlCount, musicPath, volumePercent);
      },
      [&] { RecAndStreamAudioVideoExSeparate(audioInput, streamUrls, urlCount); });
}

}  // namespace capmill
