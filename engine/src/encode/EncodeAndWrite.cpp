#include "src/encode/EncodeAndWrite.h"

#include "platform/Log.h"

namespace capmill {
namespace {

// Writes the file's copy of a packet that went to the outlets too.
void WriteBesideOutlets(AVPacket* packet, const AVStream* source, OutputFile* file) {
  if (!file || source->index >= static_cast<int>(file->context()->nb_streams)) return;
  packet->stream_index = source->index;
  if (int code = file->WritePacket(packet); code < 0 && !file->failed())
    log::ErrLine("Error writing to file: " + AvErrorText(code));
}

void WritePacket(const PacketSink& sink, const FrameTiming& timing, const PacketTexts& texts) {
  AVPacket* packet = sink.packet;
  // The picture's frames are stamped by the clock, not counted: a duration
  // in the encoder's frame-rate time base would mean something else here.
  if (!timing.durations) packet->duration = 0;
  av_packet_rescale_ts(packet, timing.timeBase, sink.track->time_base);
  packet->stream_index = sink.track->index;
  OutputFile* file = sink.route == PacketRoute::StreamsOnly ? nullptr : sink.file;
  if (sink.route != PacketRoute::FileOnly && sink.outlets && !sink.outlets->empty()) {
    // The outlets take their copies before the file's write takes the packet's data.
    for (PacketOutlet* outlet : *sink.outlets) outlet->Take(packet, sink.track);
    WriteBesideOutlets(packet, sink.track, file);
  } else if (file) {
    const int written = file->WritePacket(packet);
    // A file that refused a write for good has said so once, and the recording is ending.
    if (written < 0 && texts.writeError && !file->failed()) log::ErrLine(texts.writeError + std::to_string(written));
  }
  av_packet_unref(packet);
}

// Every packet the encoder has ready, until it wants a frame or has ended.
void WriteReadyPackets(const PacketSink& sink, const FrameTiming& timing, const PacketTexts& texts) {
  for (;;) {
    av_packet_unref(sink.packet);
    const int code = avcodec_receive_packet(sink.encoder, sink.packet);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
    if (code < 0) {
      if (texts.receiveError)
        log::ErrLine(std::string(texts.receiveError) + (texts.receiveCode ? std::to_string(code) : ""));
      return;
    }
    WritePacket(sink, timing, texts);
  }
}

}  // namespace

int EncodeAndWrite(const PacketSink& sink, const AVFrame* frame, const FrameTiming& timing, const PacketTexts& texts) {
  int sent = avcodec_send_frame(sink.encoder, frame);
  // An encoder that still holds packets takes the frame once they are out.
  if (sent == AVERROR(EAGAIN)) {
    WriteReadyPackets(sink, timing, texts);
    sent = avcodec_send_frame(sink.encoder, frame);
  }
  if (sent == AVERROR_EOF) sent = 0;
  if (sent < 0) return sent;
  WriteReadyPackets(sink, timing, texts);
  return 0;
}

int EncodeAndWrite(MediaInput& input, const AVFrame* frame, const FrameTiming& timing, const PacketTexts& texts) {
  return EncodeAndWrite(
      {input.encoderContext, input.outputPacket, input.outputStream, input.output.get(), input.route, &input.outlets},
      frame, timing, texts);
}

}  // namespace capmill
