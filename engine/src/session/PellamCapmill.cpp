/*
 * Defines the session's recording entry points as rows of a RecordingOperation table and hands
 * each row to RunRecordingOperation, together with a RecordingRequest built from the call's
 * arguments. A row gives a name, a flag that is false only for the screen-only row, and how
 * streams are given: none, one URL or a list. Music rows also point to a MusicTexts family of log
 * lines, and some add a further flag and a warning text. Music entry points go through
 * MusicFileOperation or MusicStreamOperation, which add the music path and volume to the request.
 * Only the file variant falls back to a plain audio-video recording when set-up fails. Entry
 * points that take a stream list turn away a null list or a count below one before anything is
 * opened.
 */
#include "src/session/PellamCapmill.h"

#include "src/session/EngineState.h"
#include "src/session/RecordingOperation.h"

namespace capmill {

// Log lines for the file-only music recording, as printf formats filled in this order: the path
// (%s), the stream index (%d), the sample rate and channel count, no argument, the volume (%.2f),
// no argument. Unlike the other families it has external linkage.
const MusicTexts kFileMusicTexts{"Opening music file: %s\n", "Music file opened successfully, stream index: %d\n",
                                 "Music codec context opened, sample rate: %d, channels: %d\n",
                                 "ERROR: Music codec context is NULL!\n",
                                 "Calling VideoAudioWithMusicThreadDriver with volume %.2f\n",
                                 "VideoAudioWithMusicThreadDriver completed\n"};

namespace {

using Streams = RecordingOperation::Streams;

// The recording operations, one row each.
constexpr RecordingOperation kRecVideo{nullptr, false, Streams::None};
constexpr RecordingOperation kRecAudioVideo{nullptr, true, Streams::None};
// The streams field chooses which request field carries the targets: One reads the single URL, and
// List reads the URL array with its count.
constexpr RecordingOperation kRecAndStreamAudioVideo{"RecAndStreamAudioVideo", true, Streams::One};
constexpr RecordingOperation kRecAndStreamAudioVideoEx{"RecAndStreamAudioVideoEx", true, Streams::List};

// Each family keeps the same six slots in the same order as kFileMusicTexts, so the format
// arguments match from one family to the next.
constexpr MusicTexts kOneStreamMusic{"Opening music file for streaming: %s\n",
                                     "Music file opened successfully for streaming, stream index: %d\n",
                                     "Music codec context opened for streaming, sample rate: %d, channels: %d\n",
                                     "ERROR: Music codec context is NULL for streaming!\n",
                                     "Calling VideoAudioWithMusicThreadDriver for streaming with volume %.2f\n",
                                     "VideoAudioWithMusicThreadDriver completed\n"};
constexpr MusicTexts kMultiStreamMusic{"Opening music file for multi-stream: %s\n",
                                       "Music file opened successfully for multi-stream, stream index: %d\n",
                                       "Music codec context opened for multi-stream, sample rate: %d, channels: %d\n",
                                       "ERROR: Music codec context is NULL for multi-stream!\n",
                                       "Calling VideoAudioWithMusicThreadDriver for multi-stream with volume %.2f\n",
                                       "VideoAudioWithMusicThreadDriver completed\n"};
// The fifth field is true only here and in kRecAudioVideoWithMusicEx, the two file-only music
// rows.
constexpr RecordingOperation kRecAudioVideoWithMusic{"RecAudioVideoWithMusic", true, Streams::None, &kFileMusicTexts, true};
constexpr RecordingOperation kRecAndStreamAudioVideoWithMusic{"RecAndStreamAudioVideoWithMusic", true, Streams::One,
                                                              &kOneStreamMusic};
constexpr RecordingOperation kRecAndStreamAudioVideoExWithMusic{"RecAndStreamAudioVideoExWithMusic", true,
                                                                Streams::List, &kMultiStreamMusic};

// The same with the music also heard on the default output.
constexpr MusicTexts kFilePlaybackMusic{
    "Opening music file: %s\n", "Music file opened successfully, stream index: %d\n",
    "Music codec context opened, sample rate: %d, channels: %d\n", "ERROR: Music codec context is NULL!\n",
    "Calling VideoAudioWithMusicThreadDriverEx with volume %.2f (with playback device)\n",
    "VideoAudioWithMusicAndPlaybackThreadDriver completed\n"};
constexpr MusicTexts kOneStreamPlaybackMusic{
    "Opening music file for streaming with playback: %s\n",
    "Music file opened successfully for streaming with playback, stream index: %d\n",
    "Music codec context opened for streaming with playback, sample rate: %d, channels: %d\n",
    "ERROR: Music codec context is NULL for streaming with playback!\n",
    "Calling VideoAudioWithMusicAndPlaybackThreadDriver for streaming with volume %.2f (with playback device)\n",
    "VideoAudioWithMusicAndPlaybackThreadDriver completed for streaming\n"};
constexpr MusicTexts kMultiStreamPlaybackMusic{
    "Opening music file for multi-stream with playback: %s\n",
    "Music file opened successfully for multi-stream with playback, stream index: %d\n",
    "Music codec context opened for multi-stream with playback, sample rate: %d, channels: %d\n",
    "ERROR: Music codec context is NULL for multi-stream with playback!\n",
    "Calling VideoAudioWithMusicAndPlaybackThreadDriver for multi-stream with volume %.2f (with playback device)\n",
    "VideoAudioWithMusicAndPlaybackThreadDriver completed for multi-streaming\n"};
// The last field is the warning text for a playback device that cannot be initialized; only the
// three playback rows carry one.
constexpr RecordingOperation kRecAudioVideoWithMusicEx{
    "RecAudioVideoWithMusicEx", true, Streams::None, &kFilePlaybackMusic, true,
    "WARNING: Failed to initialize playback device, continuing without playback\n"};
constexpr RecordingOperation kRecAndStreamAudioVideoWithMusicAndPlayback{
    "RecAndStreamAudioVideoWithMusicAndPlayback", true, Streams::One, &kOneStreamPlaybackMusic, false,
    "WARNING: Failed to initialize playback device for streaming, continuing without playback\n"};
constexpr RecordingOperation kRecAndStreamAudioVideoExWithMusicAndPlayback{
    "RecAndStreamAudioVideoExWithMusicAndPlayback", true, Streams::List, &kMultiStreamPlaybackMusic, false,
    "WARNING: Failed to initialize playback device for multi-streaming, continuing without playback\n"};

}  // namespace

// An empty request has no audio input, so only the screen is recorded.
void PellamCapmill::RecVideo() { RunRecordingOperation(kRecVideo, *this, {}); }

void PellamCapmill::RecAudioVideo(const std::string& audioInput) {
  // The request keeps the address of the caller's string, which stays valid for the whole call
  // because the operation returns only when the recording is over.
  RunRecordingOperation(kRecAudioVideo, *this, {&audioInput});
}

void PellamCapmill::RecAndStreamAudioVideo(const std::string& audioInput, const std::string& streamUrl) {
  RunRecordingOperation(kRecAndStreamAudioVideo, *this, {&audioInput, &streamUrl});
}

void PellamCapmill::RecAndStreamAudioVideoEx(const std::string& audioInput, const char* const* streamUrls,
                                             int urlCount) {
  // For example, a urlCount of 0 logs "Invalid stream URL list or count" under this row and
  // records nothing, not even to the file.
  if (!streamUrls || urlCount < 1) {
    ReportOperationError(kRecAndStreamAudioVideoEx, "Invalid stream URL list or count");
    return;
  }
  // The single-URL slot is null because a List row reads only the array and its count.
  RunRecordingOperation(kRecAndStreamAudioVideoEx, *this, {&audioInput, nullptr, streamUrls, urlCount});
}

void PellamCapmill::MusicFileOperation(const RecordingOperation& operation, const std::string& audioInput,
                                       const std::string& musicPath, int volumePercent) {
  // Only the audio input is set, so the stream fields keep their defaults and nothing is streamed.
  RecordingRequest request{&audioInput};
  request.musicPath = &musicPath;
  request.musicVolumePercent = volumePercent;
  // The fallback is a second, complete recording through RecAudioVideo with the same audio input.
  // The outcome of the first attempt is read only here.
  const OperationResult result = RunRecordingOperation(operation, *this, request);
  // The user still gets a recording, without the music; unless a stop came
  // while the music was being opened: then nobody waits for one.
  if (result.setupFailed && !result.stopRequested) RecAudioVideo(audioInput);
}

void PellamCapmill::MusicStreamOperation(const RecordingOperation& operation, const std::string& audioInput,
                                         const std::string* streamUrl, const char* const* streamUrls, int urlCount,
                                         const std::string& musicPath, int volumePercent) {
  // Only List rows are checked. One rows pass a null list with a count of 0 and must not be turned
  // away by this test.
  if (operation.streams == Streams::List && (!streamUrls || urlCount < 1)) {
    ReportOperationError(operation, "Invalid stream URL list or count");
    return;
  }
  // Aggregate order: audio input, single URL, URL list, count. Exactly one of the two stream forms
  // is set, as the calling row requires.
  RecordingRequest request{&audioInput, streamUrl, streamUrls, urlCount};
  request.musicPath = &musicPath;
  request.musicVolumePercent = volumePercent;
  // The result is dropped, so a streaming recording with music has no fallback when its set-up
  // fails.
  RunRecordingOperation(operation, *this, request);
}

void PellamCapmill::RecAudioVideoWithMusic(const std::string& audioInput, const std::string& musicPath,
                                           int volumePercent) {
  // Differs from RecAudioVideoWithMusicEx only in its row: those texts without playback, and no
  // playback warning.
  MusicFileOperation(kRecAudioVideoWithMusic, audioInput, musicPath, volumePercent);
}

void PellamCapmill::RecAndStreamAudioVideoWithMusic(const std::string& audioInput, const std::string& streamUrl,
                                                    const std::string& musicPath, int volumePercent) {
  // A single target: the URL's address, with a null list and a count of 0.
  MusicStreamOperation(kRecAndStreamAudioVideoWithMusic, audioInput, &streamUrl, nullptr, 0, musicPath, volumePercent);
}

void PellamCapmill::RecAndStreamAudioVideoExWithMusic(const std::string& audioInput, const char* const* streamUrls,
                                                      int urlCount, const std::string& musicPath, int volumePercent) {
  // A list target: a null single URL, and the array with its count, which MusicStreamOperation
  // checks first.
  MusicStreamOperation(kRecAndStreamAudioVideoExWithMusic, audioInput, nullptr, streamUrls, urlCount, musicPath,
                       volumePercent);
}

void PellamCapmill::RecAudioVideoWithMusicEx(const std::string& audioInput, const std::string& musicPath,
                                             int volumePercent) {
  // Uses the playback row, which logs the playback-driver texts and warns, then goes on, when the
  // output device fails. Set-up failure still falls back to the plain recording.
  MusicFileOperation(kRecAudioVideoWithMusicEx, audioInput, musicPath, volumePercent);
}

void PellamCapmill::RecAndStreamAudioVideoWithMusicAndPlayback(const std::string& audioInput,
                                                               const std::string& streamUrl,
                                                               const std::string& musicPath, int volumePercent) {
  // Same shape as RecAndStreamAudioVideoWithMusic, with the row whose texts and warning cover
  // playback.
  MusicStreamOperation(kRecAndStreamAudioVideoWithMusicAndPlayback, audioInput, &streamUrl, nullptr, 0, musicPath,
                       volumePercent);
}

void PellamCapmill::RecAndStreamAudioVideoExWithMusicAndPlayback(const std::string& audioInput,
                                                                 const char* const* streamUrls, int urlCount,
                                                                 const std::string& musicPath, int volumePercent) {
  // Same shape as RecAndStreamAudioVideoExWithMusic; an empty or null list is turned away before
  // any device opens.
  MusicStreamOperation(kRecAndStreamAudioVideoExWithMusicAndPlayback, audioInput, nullptr, streamUrls, urlCount,
                       musicPath, volumePercent);
}

}  // namespace capmill
