// The one way frames become packets in the file and the streams, for the
// picture and the sound alike, frames and the final flush alike.
#pragma once

#include "src/capture/MediaInput.h"
#include "src/encode/PacketOutlet.h"

namespace capmill {

// What goes wrong, in each caller's own words (null: not said).
struct PacketTexts {
  const char* receiveError = nullptr;  // a packet the encoder could not give
  bool receiveCode = false;            // the error code follows receiveError
  const char* writeError = nullptr;    // a write the file refused (the code follows)
};

// How the caller's frames are timed.
struct FrameTiming {
  AVRational timeBase;  // what the frames' pts count in
  bool durations;       // whether the encoder's packet durations count in it too
};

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

}  // namespace capmill
