/*
 * Copies each track frame into a frame of its own, adds the tap's sound at the same positions and
 * hands the copy to the streams' encoder; the copy's sample count is set to count for the send and
 * restored after.
 */
#include "src/capture/StreamMix.h"

#include <cstring>

#include "src/capture/CaptureThreads.h"
#include "src/capture/SoundTap.h"

namespace capmill {

StreamMix::StreamMix(const MediaInput& track, SoundTap& tap, std::unique_ptr<FrameSink> encoding)
    : tap_(tap), encoding_(std::move(encoding)), timeBase_(track.encoderContext->time_base) {
  if (!encoding_) throw CaptureError("The streams have no sound encoder of their own");
  if (!(mixed_ = NewEncoderFrame(track.encoderContext))) throw CaptureError("Cannot allocate the streams' sound frame");
}

StreamMix::~StreamMix() { av_frame_free(&mixed_); }

int StreamMix::Send(const AVFrame* frame, int count, int64_t position, const PacketTexts& texts) {
  // Counts beyond the copy's capacity fail before anything is copied.
  if (av_frame_make_writable(mixed_) < 0 || count > mixed_->nb_samples) return AVERROR(ENOMEM);
  const int bytes = count * av_get_bytes_per_sample(static_cast<AVSampleFormat>(mixed_->format));
  for (int channel = 0; channel < mixed_->ch_layout.nb_channels; ++channel)
    std::memcpy(mixed_->data[channel], frame->data[channel], bytes);
  // MixInto also drops the tap's samples before position + count.
  tap_.MixInto(reinterpret_cast<float* const*>(mixed_->data), count, position);
  const int whole = mixed_->nb_samples;
  mixed_->nb_samples = count;  // the last frame may be short
  mixed_->pts = position;
  const int code = encoding_->Send(mixed_, {timeBase_, true}, texts);
  // Restored so the capacity check above sees the full size.
  mixed_->nb_samples = whole;
  return code;
}

void StreamMix::Drain(const PacketTexts& texts) { encoding_->Send(nullptr, {timeBase_, true}, texts); }

}  // namespace capmill
