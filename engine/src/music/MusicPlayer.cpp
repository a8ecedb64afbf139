// Music played on the default output for as long as the caller wants, on its
// own stream, starting with the recording and pausing with it.
#include "src/music/MusicPlayer.h"

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "platform/Log.h"
#include "platform/PlaybackStream.h"
#include "src/capture/CaptureThreads.h"

namespace capmill {
namespace {

constexpr int kBufferMs = 1000;
constexpr int kWaitSteps = 1000;  // of 10 ms

// Turns a failed opening into its log line. A success yields an empty string.
std::string FailureReport(const platform::PlaybackOpening& opening) {
  using platform::PlaybackFailure;
  switch (opening.failure) {
    case PlaybackFailure::Server: return "Error: Cannot create device enumerator\n";
    case PlaybackFailure::DefaultOutput: return "Error: Cannot get default audio endpoint\n";
    case PlaybackFailure::Rate: return "Error: Cannot get mix format\n";
    case PlaybackFailure::Stream:
      return log::Format(128, "Error: Cannot initialize audio client (HR=0x%08X)\n", opening.code);
    case PlaybackFailure::BufferSize: return "Error: Cannot get buffer size\n";
    case PlaybackFailure::Start: return "Error: Cannot start audio client\n";
    case PlaybackFailure::None: break;
  }
  return "";
}

// Everything one call holds; released in reverse on every path.
class MusicOutput {
 public:
  // The keep-running callback receives the given context pointer unchanged on every check.
  MusicOutput(bool (*keepRunning)(void*), void* context, float volume)
      : keepRunning_(keepRunning), context_(context), volume_(volume) {}
  ~MusicOutput() {
    // The stream is stopped before it and the decoding state are freed. The library frees accept
    // null, so a partly opened output unwinds the same way.
    if (stream_) stream_->Stop();
    stream_.reset();
    swr_free(&resampler_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&demuxer_);
  }

  bool Open(const char* path) {
    log::Debug(log::Format(1024, "Attempting to open music file: %s\n", path));
    if (avformat_open_input(&demuxer_, path, nullptr, nullptr) < 0)
      return Fail(log::Format(1024, "Error: Cannot open music file: %s\n", path));
    log::Debug("Music file opened successfully\n");
    if (avformat_find_stream_info(demuxer_, nullptr) < 0) return Fail("Error: Cannot find stream info\n");
    // The loop condition stops at the first audio stream, so later ones are ignored.
    for (unsigned i = 0; i < demuxer_->nb_streams && streamIndex_ < 0; ++i)
      if (demuxer_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) streamIndex_ = static_cast<int>(i);
    if (streamIndex_ < 0) return Fail("Error: No audio stream found\n");
    const AVCodecParameters* parameters = demuxer_->streams[streamIndex_]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) return Fail("Error: Codec not found\n");
    if (!(decoder_ = avcodec_alloc_context3(codec))) return Fail("Error: Cannot allocate codec context\n");
    if (avcodec_parameters_to_context(decoder_, parameters) < 0) return Fail("Error: Cannot copy codec parameters\n");
    if (avcodec_open2(decoder_, codec, nullptr) < 0) return Fail("Error: Cannot open codec\n");

    // Asks the default output for a 1000 ms buffer. On failure, the reason selects the log line.
    platform::PlaybackOpening opening = platform::OpenDefaultPlayback(kBufferMs);
    if (!opening.stream) return Fail(FailureReport(opening));
    stream_ = std::move(opening.stream);
    // The server's write requests stand in for the render event.
    log::Debug("Event handle set successfully\n");

    AVChannelLayout stereo, input;
    av_channel_layout_default(&stereo, 2);
    av_channel_layout_default(&input, decoder_->ch_layout.nb_channels);
    // The output is fixed to stereo signed 16-bit at the stream's rate. Convert and Fill rely on
    // two values per frame.
    if (swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_S16, stream_->rate(), &input, decoder_->sample_fmt,
                            decoder_->sample_rate, 0, nullptr) < 0 ||
        !resampler_)
      return Fail("Error: Cannot allocate resampler\n");
    if (swr_init(resampler_) < 0) return Fail("Error: Cannot initialize resampler\n");
    if (!(frame_ = av_frame_alloc()) || !(packet_ = av_packet_alloc())) return Fail("Error: Cannot allocate frame/packet\n");
    log::Debug("Music output initialized successfully - ready to play\n");
    return true;
  }

  void Play(const std::function<std::shared_ptr<RecordingClock>()>& currentClock) {
    // The recording it waits for may not have begun yet: its clock is asked
    // for until it runs, then kept, and its pauses read without a lock.
    std::shared_ptr<RecordingClock> clock = currentClock();
    // Up to 1000 checks 10 ms apart. The clock is fetched again each time because a different
    // recording's clock may take its place.
    bool running = clock->Read().running;
    for (int i = 0; i < kWaitSteps && !running && KeepRunning(); ++i) {
      SleepMs(10);
      clock = currentClock();
      running = clock->Read().running;
    }
    if (!running) log::Debug("Warning: Recording timer not set, starting music anyway\n");
    log::Debug("Music playback started, synchronized with recording\n");
    // The lambda sees the last clock fetched above.
    const auto paused = [&clock] { return clock->Read().paused; };
    while (KeepRunning()) {
      if (paused()) {
        // The stream is stopped for the whole pause. It is started again only if the caller still
        // wants to play.
        stream_->Stop();
        while (paused() && KeepRunning()) SleepMs(10);
        if (KeepRunning()) stream_->Start();
        continue;
      }
      const std::optional<uint32_t> queued = stream_->QueuedFrames();
      // When the stream cannot report its queued frames, playback ends.
      if (!queued) break;
      // Room is the unqueued part of the buffer. It is 0 when the queue reports as much as or more
      // than the buffer.
      const uint32_t room = stream_->bufferFrames() > *queued ? stream_->bufferFrames() - *queued : 0;
      if (room == 0) {
        if (!KeepRunning()) break;
        stream_->WaitForWriteRequest(10);
        continue;
      }
      // Fill fails only when a write to the stream fails.
      if (!Fill(room)) break;
    }
  }

 private:
  bool Fail(const std::string& line) {
    log::Debug(line);
    return false;
  }
  bool KeepRunning() { return keepRunning_(context_); }

  // Writes up to `room` frames: first what the last pass could not take,
  // then every frame the music decodes to, so no sound is skipped.
  bool Fill(uint32_t room) {
    uint32_t filled = 0;
    while (filled < room) {
      if (pending_.empty()) {
        if (!KeepRunning() || !DecodeNext()) break;
        continue;
      }
      // Writes at most the room left and the whole frames pending. For example, room 480 with 1000
      // values pending writes 480 frames and keeps 40 values for the next pass.
      const uint32_t frames = std::min<uint32_t>(room - filled, static_cast<uint32_t>(pending_.size() / 2));
      const int taken = stream_->Write(pending_.data(), frames);
      if (taken < 0) return false;
      // A stream that takes nothing ends this pass without an error; the main loop tries again.
      if (taken == 0) break;
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(taken) * 2);
      filled += static_cast<uint32_t>(taken);
    }
    return true;
  }

  // Decodes the next frame into pending_, at the volume; the music starts
  // again at its end. False when nothing more can be read now.
  bool DecodeNext() {
    for (;;) {
      const int received = avcodec_receive_frame(decoder_, frame_);
      // A decoded frame is converted and appended to pending_ at once, then released for the next
      // receive.
      if (received >= 0) {
        decodedSinceRewind_ = true;
        Convert();
        av_frame_unref(frame_);
        return true;
      }
      // The decoder is drained. The file is rewound, and the decoder flushed, so decoding can
      // start over.
      if (received == AVERROR_EOF) {
        // A file without one decodable frame would be rewound forever.
        if (!decodedSinceRewind_) return false;
        // The flag starts true, so a file that decodes nothing gets one rewind; the next end of
        // file returns false.
        decodedSinceRewind_ = false;
        if (av_seek_frame(demuxer_, streamIndex_, 0, AVSEEK_FLAG_BACKWARD) < 0) return false;
        avcodec_flush_buffers(decoder_);
        continue;
      }
      const int read = av_read_frame(demuxer_, packet_);
      if (read == AVERROR_EOF) {
        // At the end of the file an empty packet is sent, so the decoder gives up its buffered
        // frames before reporting its end.
        avcodec_send_packet(decoder_, nullptr);  // the decoder's last frames first
        continue;
      }
      if (read < 0) return false;
      // Packets of other streams are ignored; every packet is released after use.
      if (packet_->stream_index == streamIndex_) avcodec_send_packet(decoder_, packet_);
      av_packet_unref(packet_);
    }
  }

  void Convert() {
    // The output bound includes samples the resampler still holds. For example, 1024 samples at
    // 44100 Hz with no delay, going to 48000 Hz, give ceil(1024 × 48000 / 44100) = 1115 frames.
    const int64_t count =
        av_rescale_rnd(swr_get_delay(resampler_, decoder_->sample_rate) + frame_->nb_samples, stream_->rate(),
                       decoder_->sample_rate, AV_ROUND_UP);
    if (count < 1) return;
    converted_.resize(static_cast<size_t>(count) * 2);
    uint8_t* out[] = {reinterpret_cast<uint8_t*>(converted_.data())};
    const int produced = swr_convert(resampler_, out, static_cast<int>(count),
                                     const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
    for (int i = 0; i < std::max(0, produced) * 2; ++i) {
      // Each value is scaled, truncated toward zero and clamped. At volume 1.5, 20000 becomes
      // 30000, but 30000 becomes 45000 and is stored as 32767.
      const float scaled = std::trunc(static_cast<float>(converted_[i]) * volume_);
      pending_.push_back(static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f)));
    }
  }

  bool (*keepRunning_)(void*);
  void* context_;
  const float volume_;  // not clamped: 150 % amplifies
  AVFormatContext* demuxer_ = nullptr;
  int streamIndex_ = -1;
  AVCodecContext* decoder_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwrContext* resampler_ = nullptr;
  std::unique_ptr<platform::PlaybackStream> stream_;
  std::vector<int16_t> converted_;
  std::vector<int16_t> pending_;  // interleaved stereo, already at the volume
  // Whether a frame was decoded since the last rewind, so that a file with nothing decodable is
  // not rewound forever.
  bool decodedSinceRewind_ = true;
};

}  // namespace

void PlayMusicToDefaultDevice(const char* path, int volumePercent, bool (*keepRunning)(void*), void* context,
                              const std::function<std::shared_ptr<RecordingClock>()>& currentClock) {
  // The context pointer is not checked; it is only passed back to keepRunning.
  if (!path || !keepRunning) {
    log::Debug("Music playback: Invalid parameters\n");
    return;
  }
  log::Debug(log::Format(1024, "Music output thread started: File=%s, Volume=%d%%\n", path, volumePercent));
  {
    // The percent becomes a factor: 150 gives 1.5. The output is destroyed at the closing brace,
    // before the final log line.
    MusicOutput output(keepRunning, context, static_cast<float>(volumePercent) / 100.0f);
    if (output.Open(path)) output.Play(currentClock);
  }
  log::Debug("Music output thread stopped\n");
}

}  // namespace capmill
