// Where a recording's encoded packets go besides its file: the streams now,
// a ring of the last seconds later. A recording fixes its outlets before its
// capture threads start and keeps them until the threads have ended, so
// handing a packet over takes no lock of the engine's.
#pragma once

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace capmill {

class PacketOutlet {
 public:
  virtual ~PacketOutlet() = default;
  // A packet on its way to the file (timestamps in the file track's time
  // base): the outlet takes copies of its own, and never blocks.
  virtual void Take(const AVPacket* packet, const AVStream* source) = 0;
  // No more packets come: what the outlet holds is sent or kept, within its
  // own time limit.
  virtual void Finish() = 0;
};

// A recording's outlets, fixed for its life.
using PacketOutlets = std::vector<PacketOutlet*>;

// Finishes every outlet, in order.
inline void FinishOutlets(const PacketOutlets& outlets) {
  for (PacketOutlet* outlet : outlets) outlet->Finish();
}

}  // namespace capmill
