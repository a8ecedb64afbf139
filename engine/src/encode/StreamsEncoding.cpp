/*
 * Runs a second sound encoder, opened with the track's encoder settings, whose packets go only to
 * the track's outlets and never to the file. Send wraps each frame in a PacketSink for
 * EncodeAndWrite.
 */
#include "src/encode/StreamsEncoding.h"

#include "src/encode/EncodeAndWrite.h"

namespace capmill {

// outlets_ is a reference into the MediaInput, so that input must outlive this object.
StreamsEncoding::StreamsEncoding(const MediaInput& track) : track_(track.outputStream), outlets_(track.outlets) {
  const AVCodecContext* like = track.encoderContext;
  encoder_ = avcodec_alloc_context3(track.encoder);
  packet_ = av_packet_alloc();
  // A throwing constructor runs no destructor, so whichever of the two was allocated is freed
  // here.
  if (!encoder_ || !packet_) {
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

StreamsEncoding::~StreamsEncoding() { Release(); }

void StreamsEncoding::Release() {
  av_packet_free(&packet_);
  avcodec_free_context(&encoder_);
}

int StreamsEncoding::Send(const AVFrame* frame, const FrameTiming&, const PacketTexts& texts) {
  // The caller's timing is ignored: stamps are rescaled from this encoder's own time base to the
  // track's, and packet durations are kept.
  return EncodeAndWrite({encoder_, packet_, track_, nullptr, PacketRoute::StreamsOnly, &outlets_}, frame,
                        {encoder_->time_base, true}, texts);
}

}  // namespace capmill
