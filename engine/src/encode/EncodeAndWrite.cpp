#include "src/encode/EncodeAndWrite.h"

#include "platform/Log.h"
#include "src/stream/StreamTargets.h"

namespace capmill {
namespace {

void WritePacket(MediaInput& input, const FrameTiming& timing, const PacketTexts& texts) {
  AVPacket* packet = input.outputPacket;
  // The picture's frames are stamped by the clock, not counted: a duration
  // in the encoder's frame-rate time base would mean something else here.
  if (!timing.durations) packet->duration = 0;
  av_packet_rescale_ts(packet, timing.timeBase, input.outputStream->time_base);
  packet->stream_index = input.outputStream->index;
  if (HaveStreamTargets()) {
    RoutePacket(packet, input.outputStream, input);
  } else if (input.output) {
    const int written = input.output->WritePacket(packet);
    // A file that refused a write for good has said so once, and the recording is ending.
    if (written < 0 && texts.writeError && !input.output->failed())
      log::ErrLine(texts.writeError + std::to_string(written));
  }
  av_packet_unref(packet);
}

// Every packet the encoder has ready, until it wants a frame or has ended.
void WriteReadyPackets(MediaInput& input, const FrameTiming& timing, const PacketTexts& texts) {
  for (;;) {
    av_packet_unref(input.outputPacket);
    const int code = avcodec_receive_packet(input.encoderContext, input.outputPacket);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
    if (code < 0) {
      if (texts.receiveError)
        log::ErrLine(std::string(texts.receiveError) + (texts.receiveCode ? std::to_string(code) : ""));
      return;
    }
    WritePacket(input, timing, texts);
  }
}

}  // namespace

int EncodeAndWrite(MediaInput& input, const AVFrame* frame, const FrameTiming& timing, const PacketTexts& texts) {
  int sent = avcodec_send_frame(input.encoderContext, frame);
  // An encoder that still holds packets takes the frame once they are out.
  if (sent == AVERROR(EAGAIN)) {
    WriteReadyPackets(input, timing, texts);
    sent = avcodec_send_frame(input.encoderContext, frame);
  }
  if (sent == AVERROR_EOF) sent = 0;
  if (sent < 0) return sent;
  WriteReadyPackets(input, timing, texts);
  return 0;
}

}  // namespace capmill
