// The one way frames become packets in the file and the streams, for the
// picture and the sound alike, frames and the final flush alike.
#pragma once

#include "src/capture/FrameSink.h"
#include "src/capture/MediaInput.h"
#include "src/capture/PacketOutlet.h"

namespace capmill {

// An encoder and where its packets go.
struct PacketSink {
  AVCodecContext* encoder;
  AVPacket* packet;  // reused for every packet
  AVStream* track;   // the file's track the packets are stamped for
  OutputFile* file;  // null: none
  PacketRoute route;
  const PacketOutlets* outlets;  // null: none
};

// Sends the frame (null: no more frames come) to the sink's encoder, then
// takes every packet the encoder has ready, one reused packet at a time, into
// the track: rescaled to it, to the file, and through the streams when there
// are any (as the route says). Returns the send's result (AVERROR_EOF after
// the end counts as 0); a refused frame writes nothing.
int EncodeAndWrite(const PacketSink& sink, const AVFrame* frame, const FrameTiming& timing, const PacketTexts& texts);
// The same for the input's own encoder and track.
int EncodeAndWrite(MediaInput& input, const AVFrame* frame, const FrameTiming& timing, const PacketTexts& texts);

// The input's own encoder and track, where its capture thread's frames go.
class TrackEncoding final : public FrameSink {
 public:
  explicit TrackEncoding(MediaInput& input) : input_(input) {}
  int Send(const AVFrame* frame, const FrameTiming& timing, const PacketTexts& texts) override {
    return EncodeAndWrite(input_, frame, timing, texts);
  }

 private:
  MediaInput& input_;
};

}  // namespace capmill
