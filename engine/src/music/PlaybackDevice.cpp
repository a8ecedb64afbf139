/*
 * Keeps the process's single playback device on the default output. InitPlaybackDevice opens the
 * stream through the platform layer, pre-fills what it already queues with silence and publishes
 * the device pointer. WritePlaybackFrame converts each decoded music frame to interleaved 16-bit
 * samples at the stream's rate and channel count, scales them by the shared music volume and
 * writes as many frames as the stream has room for. ResetPlaybackDevice stops, clears and restarts
 * the stream and drops the resampler, so the next frame rebuilds it. The query functions and
 * WritePlaybackFrame read only the published pointer; InitPlaybackDevice and
 * ShutdownPlaybackDevice create and destroy the device through Owner().
 */
#include "src/music/PlaybackDevice.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Log.h"
#include "platform/PlaybackStream.h"
#include "src/capture/CaptureThreads.h"
#include "src/music/MusicVolume.h"

namespace capmill {
namespace {

// Maps the stage at which opening failed to its log line; a success (None) gives an empty string.
std::string FailureReport(const platform::PlaybackOpening& opening) {
  using platform::PlaybackFailure;
  switch (opening.failure) {
    case PlaybackFailure::Server: return "ERROR: Failed to create device enumerator\n";
    case PlaybackFailure::DefaultOutput: return "ERROR: Failed to get default audio endpoint\n";
    case PlaybackFailure::Rate: return "ERROR: Failed to get mix format\n";
    case PlaybackFailure::Stream:
      return log::Format(128, "ERROR: Failed to initialize audio client (HR=0x%08X)\n", opening.code);
    case PlaybackFailure::BufferSize: return "ERROR: Failed to get buffer size\n";
    case PlaybackFailure::Start:
      return log::Format(128, "ERROR: Failed to start audio client (HR=0x%08X)\n", opening.code);
    case PlaybackFailure::None: break;
  }
  return "";
}

// kStagingFrames caps the frames converted per write (one second at 48000 Hz). kMaxFrameSamples
// and kMaxChannels bound the frames accepted, and kDrainCalls bounds the flushes of a new
// resampler.
constexpr int kBufferMs = 500;
constexpr int kStagingFrames = 48000;
constexpr int kMaxFrameSamples = 100000;
constexpr int kMaxChannels = 8;
constexpr int kDrainCalls = 5;

// inputRate, inputFormat and inputChannels record the format the resampler was built for.
// inputFormat starts at -1, which matches no sample format, so the first frame always builds one.
// queuedFrames, available and lastConverted keep the figures of the latest write.
struct PlaybackDevice {
  std::unique_ptr<platform::PlaybackStream> stream;
  SwrContext* resampler = nullptr;
  std::vector<int16_t> staging;  // one interleaved plane of kStagingFrames frames
  int lastConverted = 0;
  int inputRate = 0;
  int inputFormat = -1;
  int inputChannels = 0;
  bool initialised = false;
  bool running = false;
  int volumePercent = 0;
  uint32_t queuedFrames = 0;
  uint32_t available = 0;
  // Only the resampler needs freeing by hand; the stream and staging buffer free themselves.
  ~PlaybackDevice() { swr_free(&resampler); }
};

// One owner, one published pointer: the playback thread reads the pointer,
// the entry point's thread creates and destroys the device around it.
std::unique_ptr<PlaybackDevice>& Owner() {
  static std::unique_ptr<PlaybackDevice> owner;
  return owner;
}
std::atomic<PlaybackDevice*> published{nullptr};

// The resampler's options, each only warned about when refused.
void SetResamplerOptions(SwrContext* resampler) {
  struct IntOption {
    const char* name;
    int64_t value;
    const char* warning;
  };
  static constexpr IntOption kOptions[] = {
      {"filter_type", SWR_FILTER_TYPE_KAISER, "WARNING: Failed to set filter_type, using default\n"},
      {"precision", 5, "WARNING: Failed to set precision, using default\n"},
      {"dither_scale", 1, "WARNING: Failed to set dither_scale, using default\n"},
      {"dither_method", SWR_DITHER_TRIANGULAR_HIGHPASS, "WARNING: Failed to set dither_method, using default\n"},
  };
  for (const IntOption& option : kOptions)
    if (av_opt_set_int(resampler, option.name, option.value, 0) < 0) log::Debug(option.warning);
  if (av_opt_set_double(resampler, "compensation_distance", 0.0, 0) < 0)
    log::Debug("WARNING: Failed to set compensation_distance, using default\n");
  if (av_opt_set_int(resampler, "linear_interp", 1, 0) < 0)
    log::Debug("WARNING: Failed to set linear_interp, using default\n");
}

// Builds the resampler for the decoder's format when it has none or the
// format changed. False when it cannot be made (reported).
bool FitResampler(PlaybackDevice& device, const AVCodecContext* decoder) {
  const int channels = decoder->ch_layout.nb_channels;
  // An existing resampler is reused only while rate, sample format and channel count all match the
  // frame's decoder.
  if (device.resampler && decoder->sample_rate == device.inputRate && decoder->sample_fmt == device.inputFormat &&
      channels == device.inputChannels)
    return true;
  swr_free(&device.resampler);
  AVChannelLayout out, in;
  // The output is S16 at the stream's rate and channel count, which is the interleaved int16
  // layout that staging holds and Write takes.
  av_channel_layout_default(&out, device.stream->channels());
  av_channel_layout_default(&in, channels);
  if (swr_alloc_set_opts2(&device.resampler, &out, AV_SAMPLE_FMT_S16, device.stream->rate(), &in, decoder->sample_fmt,
                          decoder->sample_rate, 0, nullptr) < 0 ||
      !device.resampler) {
    swr_free(&device.resampler);
    log::Debug("ERROR: Failed to allocate playback resampler\n");
    return false;
  }
  SetResamplerOptions(device.resampler);
  if (swr_init(device.resampler) < 0) {
    log::Debug("ERROR: Failed to initialize playback resampler\n");
    swr_free(&device.resampler);
    return false;
  }
  // Null-input conversions flush the new converter, stopping when one returns 0 or after
  // kDrainCalls calls; the loop body is empty.
  for (int i = 0; i < kDrainCalls && swr_convert(device.resampler, nullptr, 0, nullptr, 0) != 0; ++i) {
  }
  // The format is recorded only on success. After a failure the resampler is null, so the next
  // frame tries to build it again.
  device.inputRate = decoder->sample_rate;
  device.inputFormat = decoder->sample_fmt;
  device.inputChannels = channels;
  return true;
}

// Accepts only 1 to 100000 samples and 1 to 8 channels. Planar data needs a pointer for each
// channel, packed data only plane 0.
bool FrameUsable(const AVFrame* frame, const AVCodecContext* decoder) {
  if (!frame || !decoder) return false;
  if (frame->nb_samples < 1 || frame->nb_samples > kMaxFrameSamples) return false;
  const int channels = decoder->ch_layout.nb_channels;
  if (channels < 1 || channels > kMaxChannels) return false;
  if (av_sample_fmt_is_planar(decoder->sample_fmt)) {
    for (int c = 0; c < channels; ++c)
      if (!frame->extended_data || !frame->extended_data[c]) return false;
    return true;
  }
  return frame->data[0] || (frame->extended_data && frame->extended_data[0]);
}

void ShutDown(std::unique_ptr<PlaybackDevice>& owner) {
  PlaybackDevice* device = owner.get();
  // The stream is stopped and reset only if initialisation got that far; the sleeps come between
  // those stream calls.
  if (device->initialised && device->stream) {
    device->stream->Stop();
    SleepMs(100);
    device->stream->Reset();
    SleepMs(50);
  }
  // The pointer is cleared before the device is destroyed, so any later load yields null, not a
  // freed device.
  published = nullptr;
  owner.reset();
  log::Debug("Playback device shutdown complete\n");
}

}  // namespace

bool InitPlaybackDevice(int volumePercent) {
  std::unique_ptr<PlaybackDevice>& owner = Owner();
  if (owner) {
    log::Debug("Playback device already initialized, shutting down for clean start...\n");
    // A repeated init replaces the old device instead of keeping it.
    ShutDown(owner);
    SleepMs(100);
  }
  owner = std::make_unique<PlaybackDevice>();
  owner->volumePercent = volumePercent;
  // The device is published before the stream opens. Until then initialised is false and the
  // stream is null, so writers return early.
  published = owner.get();
  // Set clamps to 0..1, so 150 becomes full volume and -10 silence.
  TheMusicVolume().Set(volumePercent / 100.0);
  platform::PlaybackOpening opening = platform::OpenDefaultPlayback(kBufferMs);
  if (!opening.stream) {
    log::Debug(FailureReport(opening));
    ShutDown(owner);
    return false;
  }
  PlaybackDevice& device = *owner;
  device.stream = std::move(opening.stream);
  // Whatever the stream already holds is played out as silence.
  if (const auto queued = device.stream->QueuedFrames(); queued && *queued > 0) {
    const std::vector<int16_t> zeros(static_cast<size_t>(*queued) * device.stream->channels(), 0);
    device.stream->Write(zeros.data(), *queued);
  }
  device.initialised = device.running = true;
  const int rate = device.stream->rate();
  // For example, 24000 buffer frames at 48000 Hz give 500 ms; when the rate is 0, 500 is logged.
  const long long delayMs = rate > 0 ? static_cast<long long>(device.stream->bufferFrames()) * 1000 / rate : 500;
  log::Debug(log::Format(512,
                         "Playback device initialized successfully: sampleRate=%d, channels=%d, volume=%d%%, "
                         "bufferFrames=%d, bufferDelay=%lld ms\n",
                         rate, device.stream->channels(), volumePercent,
                         static_cast<int>(device.stream->bufferFrames()), delayMs));
  return true;
}

void WritePlaybackFrame(const AVFrame* frame, const AVCodecContext* decoder) {
  PlaybackDevice* device = published.load();
  // Frames arriving with no running device are dropped.
  if (!device || !device->initialised || !device->running || !device->stream) return;
  if (!FrameUsable(frame, decoder)) return;
  if (!FitResampler(*device, decoder)) return;

  platform::PlaybackStream& stream = *device->stream;
  const std::optional<uint32_t> queued = stream.QueuedFrames();
  if (!queued) return;
  device->queuedFrames = *queued;
  // The free room is the buffer size minus the queued frames, and 0 if the queue reports more than
  // the buffer holds.
  device->available = stream.bufferFrames() > *queued ? stream.bufferFrames() - *queued : 0;
  if (device->available == 0) return;

  // Rounded up: 1024 samples at 44100 Hz make 1024 × 48000 / 44100 = 1114.6, so 1115 at 48000 Hz.
  const int64_t outputCount = av_rescale_rnd(frame->nb_samples, stream.rate(), decoder->sample_rate, AV_ROUND_UP);
  if (outputCount < 1 || outputCount > kMaxFrameSamples) return;
  const int channels = stream.channels();
  if (device->staging.empty()) device->staging.assign(static_cast<size_t>(kStagingFrames) * channels, 0);
  int limit = static_cast<int>(outputCount);
  if (limit > kStagingFrames) {
    log::Debug("WARNING: Frame too large, truncating\n");
    limit = kStagingFrames;
  }
  // Adds the resampler's held-back input, so requested is the smaller of the staging cap and what
  // this call can yield at most.
  const int64_t pending =
      av_rescale_rnd(swr_get_delay(device->resampler, decoder->sample_rate) + frame->nb_samples, stream.rate(),
                     decoder->sample_rate, AV_ROUND_UP);
  const int requested = static_cast<int>(std::min<int64_t>(limit, pending));
  // Only the part about to be filled is zeroed; the frames beyond it keep their earlier contents.
  std::fill(device->staging.begin(), device->staging.begin() + static_cast<size_t>(requested) * channels, 0);
  uint8_t* out[] = {reinterpret_cast<uint8_t*>(device->staging.data())};
  const int converted = swr_convert(device->resampler, out, requested,
                                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  device->lastConverted = converted;
  if (converted < 0) {
    log::Debug(log::Format(512, "ERROR: Resampling failed (returned %d)\n", converted));
    return;
  }
  if (converted == 0) return;
  // Takes the smallest of converted, the staging cap and the free room; converted frames beyond
  // the room are not written.
  const uint32_t frames = std::min<uint32_t>(std::min(converted, limit), device->available);
  const auto volume = static_cast<float>(TheMusicVolume().Get());
  // Each sample is scaled by the current volume and truncated, so 1000 at 0.3 gives 300; the clamp
  // keeps the result within int16.
  for (size_t i = 0; i < static_cast<size_t>(frames) * channels; ++i) {
    const float scaled = std::trunc(static_cast<float>(device->staging[i]) * volume);
    device->staging[i] = static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
  }
  stream.Write(device->staging.data(), frames);
}

void ResetPlaybackDevice() {
  PlaybackDevice* device = published.load();
  if (!device || !device->initialised || !device->stream) return;
  platform::PlaybackStream& stream = *device->stream;
  stream.Stop();
  SleepMs(50);
  stream.Reset();
  SleepMs(50);
  // A negative result counts as failure and is logged negated.
  if (const int code = stream.Start(); code < 0)
    log::Debug(log::Format(512, "WARNING: Failed to restart audio client after reset (HR=0x%08X)\n", -code));
  std::fill(device->staging.begin(), device->staging.end(), 0);
  // Freeing the resampler and setting inputFormat to -1 make the next write build a new one for
  // whatever format arrives.
  swr_free(&device->resampler);
  device->lastConverted = 0;
  device->queuedFrames = 0;
  device->inputFormat = -1;
  device->inputChannels = 0;
  log::Debug("Playback buffer reset complete - resampler freed for clean state\n");
}

void ShutdownPlaybackDevice() {
  std::unique_ptr<PlaybackDevice>& owner = Owner();
  if (owner) ShutDown(owner);
}

// Room is the buffer size minus the queued frames. It is 0 with no device or when the queue cannot
// be read.
int64_t PlaybackDeviceRoom() {
  PlaybackDevice* device = published.load();
  if (!device || !device->initialised || !device->stream) return 0;
  const std::optional<uint32_t> queued = device->stream->QueuedFrames();
  if (!queued) return 0;
  return std::max<int64_t>(0, static_cast<int64_t>(device->stream->bufferFrames()) - *queued);
}

// Either output pointer may be null; false means there is no open device and neither output is
// written.
bool PlaybackDeviceFormat(uint32_t* bufferFrames, int* sampleRate) {
  PlaybackDevice* device = published.load();
  if (!device || !device->initialised || !device->stream) return false;
  if (bufferFrames) *bufferFrames = device->stream->bufferFrames();
  if (sampleRate) *sampleRate = device->stream->rate();
  return true;
}

}  // namespace capmill
