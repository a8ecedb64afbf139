// The audio thread of the recordings with background music: the microphone
// thread with the music mixed into every block.
#include <algorithm>
#include <optional>

#include "platform/CaptureDevices.h"
#include "platform/Log.h"
#include "src/capture/SampleBuffer.h"
#include "src/capture/CaptureThreads.h"
#include "src/music/MusicPipeline.h"
#include "src/music/MusicSource.h"
#include "src/music/ReadyListMixer.h"
#include "src/music/MusicVolume.h"

namespace capmill {
namespace {

// Texts RunAudioCapture reports from the microphone-with-music thread. The two sets differ only in
// the frame and end-of-file wording.
const AudioThreadTexts kMixingTexts{nullptr,
                                    "microphone frame with music",
                                    "Microphone input reached end of file (with music)",
                                    "Audio mixing thread stopping, flushing remaining FIFO data...",
                                    false,
                                    "Audio mixing thread ending normally"};

const AudioThreadTexts kPlaybackMixingTexts{nullptr,
                                            "microphone frame with music and playback",
                                            "Microphone input reached end of file (with music and playback)",
                                            "Audio mixing thread stopping, flushing remaining FIFO data...",
                                            false,
                                            "Audio mixing thread ending normally"};

// The first missing piece of the music input, as the fallback reports it.
const char* MissingMusicPiece(const MediaInput* music) {
  // The checks run in this order, and only the first missing piece is reported.
  if (!music) return "ERROR: audioMusic is NULL, falling back to mic only";
  if (!music->ifmt_ctx) return "ERROR: audioMusic->ifmt_ctx is NULL, falling back to mic only";
  if (!music->av_cntx_in) return "ERROR: audioMusic->av_cntx_in is NULL, falling back to mic only";
  return nullptr;
}

void DescribeMusic(const MediaInput& music, const AVCodecContext* encoder) {
  const AVCodecContext* decoder = music.av_cntx_in;
  const auto name = [](int format) {
    const char* text = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
    return text ? text : "(null)";
  };
  // Logging only; nothing here changes the inputs.
  log::Debug(log::Format(512, "Music file opened: %s\n", music.ifmt_ctx->url ? music.ifmt_ctx->url : "(null)"));
  log::Debug(log::Format(512, "Music stream index: %d\n", music.streamIndex));
  log::Debug(log::Format(512, "Music sample rate: %d, channels: %d, format: %s\n", decoder->sample_rate,
                         decoder->ch_layout.nb_channels, name(decoder->sample_fmt)));
  log::Debug(log::Format(512, "Output sample rate: %d, channels: %d, format: %s\n", encoder->sample_rate,
                         encoder->ch_layout.nb_channels, name(encoder->sample_fmt)));
}

}  // namespace

// The music volume is set before any check, so it is in place even when this falls back to the
// plain microphone thread.
void MicCaptureThreadWithMusic(MediaInput& mic, MediaInput* music, double volume) {
  TheMusicVolume().Set(volume);
  log::DebugAndErr(log::Format(512, "MicCaptureThreadWithMusic: Starting with music volume %.2f\n", volume));
  if (const char* missing = MissingMusicPiece(music)) {
    log::DebugAndErrLine(missing);
    MicCaptureThread(mic);
    return;
  }
  DescribeMusic(*music, mic.encoderContext);
  std::optional<MusicSource> source;
  try {
    // A throwing MusicSource ends this input's audio through FinishOwnAudioFile with no microphone
    // capture. A source that builds but is not ok falls back to the microphone thread instead.
    source.emplace(*music, mic.encoderContext);
  } catch (...) {
    log::ErrLine("Audio mixing thread crashed, but continuing...");
    FinishOwnAudioFile(mic);
    return;
  }
  if (!source->ok()) {
    MicCaptureThread(mic);
    return;
  }
  log::DebugAndErrLine("=== Audio mixing thread starting (mic + music) ===");
  try {
    // Each captured block gets count samples of music mixed into it in place. The capture time is
    // not used on this path.
    RunAudioCapture(mic, kMixingTexts,
                    [&source](uint8_t** block, int count, int64_t) { source->MixInto(block, count); });
  } catch (...) {
    // On a throw the converted frame is freed before the input's own audio file is finished.
    av_frame_free(&mic.convertedFrame);
    log::ErrLine("Audio mixing thread crashed, but continuing...");
    FinishOwnAudioFile(mic);
  }
}

// Mixes the music through a MusicPipeline of threads, built from the music file's path, with a
// ReadyListMixer, instead of a single MusicSource.
void MicCaptureThreadWithMusicAndPlayback(MediaInput& mic, MediaInput* music, double volume) {
  TheMusicVolume().Set(volume);
  log::DebugAndErr(log::Format(
      512, "MicCaptureThreadWithMusicAndPlayback: Starting with music volume %.2f (refactored with separate threads)\n",
      volume));
  if (const char* missing = MissingMusicPiece(music)) {
    log::DebugAndErrLine(missing);
    MicCaptureThread(mic);
    return;
  }
  const char* url = music->ifmt_ctx->url;
  log::Debug(log::Format(512, "Music file opened: %s\n", url ? url : "(null)"));
  // The pipeline needs a path, so a null or empty URL falls back to the microphone thread.
  if (!url || !*url) {
    log::Debug("ERROR: Cannot get music file path, falling back to mic only\n");
    MicCaptureThread(mic);
    return;
  }
  log::Debug("Starting MusicFileReaderThread, MusicPlaybackThread, and MusicMixingThread...\n");
  std::optional<MusicPipeline> pipeline;
  try {
    // Unlike the single-source path, a failed pipeline still records the microphone alone.
    pipeline.emplace(url, mic, volume);
  } catch (...) {
    // The threads that did start are already stopped and joined.
    log::ErrLine("Audio mixing thread crashed, but continuing...");
    MicCaptureThread(mic);
    return;
  }
  // The pipeline's threads get 200 ms before capture begins.
  SleepMs(200);
  log::DebugAndErrLine("=== Audio mixing thread starting (mic + music with playback - refactored) ===");
  ReadyListMixer mixer(mic.encoderContext);
  // The desktop's sound carries the music already, as the default output
  // plays it: mixed in again it would be heard twice, twice as loud. The
  // music is still taken from the pipeline at its pace, into a scratch block.
  const bool heardOnDesktop = mic.desktopBeside || platform::IsDesktopSound(mic.deviceName);
  if (heardOnDesktop) log::Debug("The music is recorded as the desktop's sound plays it, not mixed in again\n");
  try {
    // The music due when each block was captured: a device that hands over
    // its sound in bursts still gets the music of each moment.
    RunAudioCapture(mic, kPlaybackMixingTexts,
                    [&mic, &mixer, heardOnDesktop](uint8_t** block, int count, int64_t capturedMs) {
                      // The mixing context is loaded again for every block. When there is none, it
                      // is not converting, or it is stopping, the block stays as captured.
                      MixingContext* mixing = mic.mixingContext.load();
                      if (!mixing || !mixing->converting || mixing->stop) return;
                      if (!heardOnDesktop) return mixer.MixInto(*mixing, block, count, capturedMs);
                      // The scratch block has the encoder's channels, sample format and the
                      // block's count. The mixer therefore uses up the same music it would have
                      // mixed, while the captured block stays untouched.
                      SampleBuffer scratch(mic.encoderContext->ch_layout.nb_channels, count,
                                           mic.encoderContext->sample_fmt);
                      mixer.MixInto(*mixing, scratch.data(), count, capturedMs);
                    });
  } catch (...) {
    av_frame_free(&mic.convertedFrame);
    log::ErrLine("Audio mixing thread crashed, but continuing...");
    FinishOwnAudioFile(mic);
  }
  // Reached after capture ends normally and also after a caught throw, so the pipeline's threads
  // are torn down either way.
  pipeline->TearDown();
}

}  // namespace capmill
