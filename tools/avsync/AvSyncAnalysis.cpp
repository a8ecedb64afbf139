/*
 * Measures audio-video sync in a recording of a test pattern whose picture flashes white while a
 * 1000 Hz beep sounds. DecodeTracks demuxes and decodes the chosen tracks and hands each frame
 * with its time in seconds to two callbacks. Analyze turns video frames into mean-luma samples and
 * audio frames into one mono sound. It then finds flash times from luma rises and beep onsets from
 * the tone's level. Each flash is paired with the nearest beep to form an event.
 */
#include "AvSyncAnalysis.h"

#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace avsync {
namespace {

// Frequency searched for in the audio; ToneOnsets uses a 10 ms window, so it resolves tones about
// 100 Hz apart.
constexpr double kBeepHz = 1000;
constexpr double kFlashLumaStep = 25;  // of 255: the flash is full white, the desktop light grey
// Number of frames, starting at the frame after the last dark one, over which a luma rise is
// measured.
constexpr size_t kFlashRiseFrames = 3;
constexpr double kPairWindowSeconds = 1;
// Detections closer than this to the previous accepted one are dropped, for both flashes and
// beeps.
constexpr double kMinEventGapSeconds = 2;

// Owns a format context and closes it on scope exit, so each early return in DecodeTracks releases
// it.
struct Demuxer {
  AVFormatContext* context = nullptr;
  ~Demuxer() { avformat_close_input(&context); }
};
struct Decoder {
  AVCodecContext* context = nullptr;
  ~Decoder() { avcodec_free_context(&context); }
};

// Returns false if no decoder exists for the codec, the context cannot be allocated, or parameters
// cannot be applied or opened; an allocated context is still freed by Decoder's destructor.
bool OpenDecoder(AVFormatContext* file, int index, Decoder& decoder) {
  const AVCodecParameters* parameters = file->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (!codec || !(decoder.context = avcodec_alloc_context3(codec))) return false;
  return avcodec_parameters_to_context(decoder.context, parameters) >= 0 && avcodec_open2(decoder.context, codec, nullptr) >= 0;
}

// Mean of the picture's luma plane, sampled on a grid.
double MeanLuma(const AVFrame* frame) {
  double sum = 0;
  int count = 0;
  // Reads every 8th row and column of plane 0; a 1920x1080 frame gives 240 x 135 = 32400 samples.
  for (int y = 0; y < frame->height; y += 8)
    for (int x = 0; x < frame->width; x += 8) {
      sum += frame->data[0][y * frame->linesize[0] + x];
      ++count;
    }
  // A frame with zero width or height yields 0 rather than dividing by zero.
  return count ? sum / count : 0;
}

// Decodes the chosen tracks of a file, calling back with each frame.
template <typename OnVideo, typename OnAudio>
std::string DecodeTracks(const std::string& path, bool video, bool audio, OnVideo onVideo, OnAudio onAudio) {
  Demuxer demuxer;
  if (avformat_open_input(&demuxer.context, path.c_str(), nullptr, nullptr) < 0) return "cannot open " + path;
  if (avformat_find_stream_info(demuxer.context, nullptr) < 0) return "cannot read the streams of " + path;
  const int videoIndex = video ? av_find_best_stream(demuxer.context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
  const int audioIndex = audio ? av_find_best_stream(demuxer.context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
  // Requested tracks are mandatory: a file lacking one fails instead of being analysed partially.
  if ((video && videoIndex < 0) || (audio && audioIndex < 0)) return "a track is missing in " + path;
  Decoder videoDecoder, audioDecoder;
  if (video && !OpenDecoder(demuxer.context, videoIndex, videoDecoder)) return "cannot decode the video";
  if (audio && !OpenDecoder(demuxer.context, audioIndex, audioDecoder)) return "cannot decode the audio";
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  // Pulls every frame the decoder has ready, converting its best-effort timestamp through the
  // stream's time base; frames without a timestamp are reported at -1 seconds.
  const auto drain = [&](Decoder& decoder, int index) {
    const double unit = av_q2d(demuxer.context->streams[index]->time_base);
    while (avcodec_receive_frame(decoder.context, frame.get()) >= 0) {
      const int64_t pts = frame->best_effort_timestamp;
      const double seconds = pts == AV_NOPTS_VALUE ? -1 : pts * unit;
      if (index == videoIndex) onVideo(frame.get(), seconds);
      else onAudio(frame.get(), seconds);
      // Releases the frame's buffers so the single AVFrame can be reused for the next receive.
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(demuxer.context, packet.get()) >= 0) {
    Decoder* decoder = packet->stream_index == videoIndex ? &videoDecoder
                       : packet->stream_index == audioIndex ? &audioDecoder : nullptr;
    const int index = packet->stream_index;
    // Packets of other streams, and packets the decoder rejects, are skipped without stopping the
    // read loop.
    if (decoder && avcodec_send_packet(decoder->context, packet.get()) >= 0) drain(*decoder, index);
    av_packet_unref(packet.get());
  }
  if (video) {
    // A null packet enters draining mode so the decoder emits frames it still buffers.
    avcodec_send_packet(videoDecoder.context, nullptr);
    drain(videoDecoder, videoIndex);
  }
  if (audio) {
    avcodec_send_packet(audioDecoder.context, nullptr);
    drain(audioDecoder, audioIndex);
  }
  // An empty string signals success; any other value is the error text.
  return "";
}

// Appends a decoded audio frame to the mono sound.
void AppendMono(const AVFrame* frame, double seconds, Sound& sound) {
  // The first frame fixes the rate and the start time; later frames are assumed to share that
  // rate.
  if (sound.samples.empty()) {
    sound.rate = frame->sample_rate;
    sound.startSeconds = seconds;
  }
  const int channels = frame->ch_layout.nb_channels;
  const auto format = static_cast<AVSampleFormat>(frame->format);
  for (int i = 0; i < frame->nb_samples; ++i) {
    double sum = 0;
    for (int c = 0; c < channels; ++c) {
      // Planar float reads one buffer per channel, interleaved formats index by i * channels + c;
      // any other sample format adds nothing, so its samples come out as 0.
      if (format == AV_SAMPLE_FMT_FLTP) sum += reinterpret_cast<const float*>(frame->extended_data[c])[i];
      else if (format == AV_SAMPLE_FMT_FLT) sum += reinterpret_cast<const float*>(frame->data[0])[i * channels + c];
      else if (format == AV_SAMPLE_FMT_S16) sum += reinterpret_cast<const int16_t*>(frame->data[0])[i * channels + c] / 32768.0;
    }
    // Channels are averaged; max(1, ...) keeps a zero channel count from dividing by zero.
    sound.samples.push_back(static_cast<float>(sum / std::max(1, channels)));
  }
}

}  // namespace

// Entries before index window - 1 stay 0; later ones estimate the tone's amplitude, a sine of
// amplitude A over whole cycles giving about A.
std::vector<float> ToneLevel(const std::vector<float>& samples, int rate, double frequencyHz, int window) {
  // A sliding single-frequency transform: running sums of the samples
  // turned by the tone's phase.
  std::vector<float> level(samples.size(), 0);
  double re = 0, im = 0;
  // Radians per sample: 1000 Hz at 48000 Hz is 2π/48.
  const double step = 2 * M_PI * frequencyHz / rate;
  for (size_t i = 0; i < samples.size(); ++i) {
    re += samples[i] * std::cos(step * i);
    im -= samples[i] * std::sin(step * i);
    // Once the window is full, the sample leaving it is subtracted so each sum covers exactly
    // window samples.
    if (i >= static_cast<size_t>(window)) {
      const size_t old = i - window;
      re -= samples[old] * std::cos(step * old);
      im += samples[old] * std::sin(step * old);
    }
    if (i + 1 >= static_cast<size_t>(window)) level[i] = static_cast<float>(2 * std::hypot(re, im) / window);
  }
  return level;
}

std::vector<double> ToneOnsets(const std::vector<float>& samples, int rate, double frequencyHz, double minGapSeconds) {
  // At 48000 Hz this is 480 samples.
  const int window = rate / 100;  // 10 ms: other tones 100 Hz away stay out
  const std::vector<float> level = ToneLevel(samples, rate, frequencyHz, window);
  const float peak = level.empty() ? 0 : *std::max_element(level.begin(), level.end());
  std::vector<double> onsets;
  // An empty or silent track gives no onsets.
  if (peak <= 0) return onsets;
  for (size_t i = 1; i < level.size(); ++i) {
    // Only upward crossings of half the loudest level count, so each beep yields one crossing.
    if (level[i - 1] < peak / 2 && level[i] >= peak / 2) {
      // The window's level rises through half when it covers half the beep.
      const double seconds = (static_cast<double>(i) - window / 2.0) / rate;
      if (onsets.empty() || seconds - onsets.back() >= minGapSeconds) onsets.push_back(seconds);
    }
  }
  return onsets;
}

Sound DecodeSound(const std::string& path) {
  Sound sound;
  sound.error = DecodeTracks(
      path, false, true, [](const AVFrame*, double) {}, [&](const AVFrame* frame, double seconds) { AppendMono(frame, seconds, sound); });
  return sound;
}

Analysis Analyze(const std::string& path) {
  Analysis analysis;
  Sound sound;
  std::vector<std::pair<double, double>> lumas;  // (time, mean luma)
  analysis.error = DecodeTracks(
      path, true, true, [&](const AVFrame* frame, double seconds) { lumas.emplace_back(seconds, MeanLuma(frame)); },
      [&](const AVFrame* frame, double seconds) { AppendMono(frame, seconds, sound); });
  if (!analysis.error.empty()) return analysis;
  // Orders samples by time; frames stamped -1 sort to the front.
  std::sort(lumas.begin(), lumas.end());
  for (size_t i = 1; i < lumas.size(); ++i) {
    // A grab can catch the white window half drawn, and the encoder smears
    // a step over a frame: the rise may take up to kFlashRiseFrames frames.
    const double low = lumas[i - 1].second;
    double high = low;
    // high is the brightest of up to kFlashRiseFrames frames starting at i.
    for (size_t j = i; j < std::min(lumas.size(), i + kFlashRiseFrames); ++j) high = std::max(high, lumas[j].second);
    if (high - low <= kFlashLumaStep) continue;
    size_t at = i;
    while (lumas[at].second < (low + high) / 2) ++at;
    // Example: frames at 1.000 s and 1.0333 s give a flash at 1.0167 s with a 0.0333 s uncertainty
    // window.
    const double seconds = (lumas[at].first + lumas[at - 1].first) / 2;
    // Within one flash, later frames also pass the rise test; the gap keeps only the first
    // detection.
    if (analysis.flashes.empty() || seconds - analysis.flashes.back() > kMinEventGapSeconds) {
      analysis.flashes.push_back(seconds);
      analysis.flashWindows.push_back(lumas[at].first - lumas[at - 1].first);
    }
  }
  // Onsets are relative to the first decoded audio sample, so the track's start time shifts them
  // onto the video clock.
  for (double onset : ToneOnsets(sound.samples, sound.rate, kBeepHz, kMinEventGapSeconds))
    analysis.beeps.push_back(sound.startSeconds + onset);
  for (size_t i = 0; i < analysis.flashes.size(); ++i) {
    const double flash = analysis.flashes[i];
    const auto nearest = std::min_element(analysis.beeps.begin(), analysis.beeps.end(),
                                          [&](double a, double b) { return std::abs(a - flash) < std::abs(b - flash); });
    // Flashes with no beep within one second produce no event.
    if (nearest != analysis.beeps.end() && std::abs(*nearest - flash) < kPairWindowSeconds)
      analysis.events.push_back({flash, *nearest, analysis.flashWindows[i]});
  }
  return analysis;
}

}  // namespace avsync
