#include "src/capture/StreamMix.h"

#include <cstring>

#include "src/capture/CaptureThreads.h"
#include "src/capture/SoundTap.h"

namespace capmill {

StreamMix::StreamMix(const MediaInput& track, SoundTap& tap) : tap_(tap), track_(track.outputStream), outlets_(track.outlets) {
  const AVCodecContext* like = track.encoderContext;
  encoder_ = avcodec_alloc_context3(track.encoder);
  packet_ = av_packet_alloc();
  mixed_ = NewEncoderFrame(like);
  if (!encoder_ || !packet_ || !mixed_) {
    Release();
    throw CaptureError("Cannot allocate the streams' sound encoder");
  }
  encoder_->sample_rate = like->sample_rate;
  encoder_->sample_fmt = like->sample_fmt;
  encoder_->bit_rate = like->bit_rate;
  encoder_->profile = like->profile;
  encoder_->time_base = like->time_base;
  encoder_->flags = like->flags;
  encoder_->strict_std_compliance = like->strict_std_compliance;
  av_channel_layout_copy(&encoder_->ch_layout, &like->ch_layout);
  if (const int code = avcodec_open2(encoder_, track.encoder, nullptr); code < 0) {
    Release();
    throw CaptureError("Cannot open the streams' sound encoder: " + AvErrorText(code));
  }
}

StreamMix::~StreamMix() { Release(); }

void StreamMix::Release() {
  av_frame_free(&mixed_);
  av_packet_free(&packet_);
  avcodec_free_context(&encoder_);
}

int StreamMix::Send(const AVFrame* frame, int count, int64_t position, const PacketTexts& texts) {
  if (av_frame_make_writable(mixed_) < 0 || count > mixed_->nb_samples) return AVERROR(ENOMEM);
  const int bytes = count * av_get_bytes_per_sample(static_cast<AVSampleFormat>(mixed_->format));
  for (int channel = 0; channel < mixed_->ch_layout.nb_channels; ++channel)
    std::memcpy(mixed_->data[channel], frame->data[channel], bytes);
  tap_.MixInto(reinterpret_cast<float* const*>(mixed_->data), count, position);
  const int whole = mixed_->nb_samples;
  mixed_->nb_samples = count;  // the last frame may be short
  mixed_->pts = position;
  const int code = EncodeAndWrite({encoder_, packet_, track_, nullptr, PacketRoute::StreamsOnly, &outlets_}, mixed_,
                                  {encoder_->time_base, true}, texts);
  mixed_->nb_samples = whole;
  return code;
}

void StreamMix::Drain(const PacketTexts& texts) {
  EncodeAndWrite({encoder_, packet_, track_, nullptr, PacketRoute::StreamsOnly, &outlets_}, nullptr, {encoder_->time_base, true},
                 texts);
}

}  // namespace capmill
