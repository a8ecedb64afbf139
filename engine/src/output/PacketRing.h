// The last seconds of a recording's encoded packets, kept in memory to be
// saved when something worth keeping has just happened (a replay buffer).
//
// The ring is one more outlet of the recording: it takes a reference to
// each packet on its way to the file (no copy, no encode of its own) and
// lets whole groups of pictures leave its old end, so what it holds always
// begins with a key frame. A save takes the ring's content at that moment
// (references again) and writes it on the caller's thread, never under the
// ring's lock: the recording keeps handing packets over meanwhile.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "src/capture/PacketOutlet.h"

namespace capmill {

// What a ring held at one moment: its packets in the order they came, and
// each track's parameters. Owns its references.
struct RingContent {
  struct Track {
    AVCodecParameters* parameters = nullptr;
    AVRational timeBase{1, 1};
  };
  std::map<int, Track> tracks;     // by the ring's own track number
  std::vector<AVPacket*> packets;  // stream_index: the ring's track number
  double seconds = 0;              // from the first packet to the end of the last
  RingContent() = default;
  RingContent(RingContent&& other) noexcept;
  RingContent& operator=(RingContent&&) = delete;
  RingContent(const RingContent&) = delete;
  ~RingContent();
};

class PacketRing final : public PacketOutlet {
 public:
  static constexpr int kMinSeconds = 5;
  static constexpr int kMaxSeconds = 600;
  static constexpr int64_t kDefaultMaxBytes = 512ll * 1024 * 1024;

  // seconds: how much to keep (clamped to kMinSeconds..kMaxSeconds);
  // maxBytes: the most it holds, fewer seconds past it.
  PacketRing(int seconds, int64_t maxBytes = kDefaultMaxBytes);
  ~PacketRing() override;

  void Take(const AVPacket* packet, const AVStream* source) override;
  void Finish() override {}

  // A reference to everything held now, from its first key frame on.
  RingContent Content() const;
  // Seconds of picture held now, from the first key frame on.
  double Seconds() const;
  // The memory cap made the ring keep fewer seconds than asked (said once
  // on the debug channel).
  bool Capped() const;

 private:
  struct Entry {
    AVPacket* packet;
    bool key;
    double startSeconds;   // when it is shown (sound: played)
    double decodeSeconds;  // the order a file takes it in
  };
  // Lets whole groups of pictures go while more than the seconds asked (or
  // the memory allowed) are held, keeping at least the newest group, and the
  // sound from before the first picture kept. Each kind is in its own order,
  // so only what leaves is touched: this runs for every packet, under the
  // lock the capture threads hand packets over with.
  void TrimLocked();
  // Lets the sound from before `seconds` go.
  void DropSoundBeforeLocked(double seconds);
  double SecondsLocked() const;

  const double keepSeconds_;
  const int64_t maxBytes_;
  mutable std::mutex lock_;
  // Sound runs ahead of the picture by the video encoder's delay, so each is
  // kept apart, in the order it came.
  std::deque<Entry> pictures_, sounds_;       // guarded by lock_
  std::map<int, RingContent::Track> tracks_;  // by the ring's own number; guarded by lock_
  // Each track's number: the tracks of a recording into separate files share indexes.
  std::map<const AVStream*, int> trackOf_;  // guarded by lock_
  int videoTrack_ = -1;                       // guarded by lock_
  double beginSeconds_ = -1;   // the first kept key frame's time; -1 before one; guarded by lock_
  double videoEndSeconds_ = 0;  // how far the picture reaches; guarded by lock_
  int64_t bytes_ = 0;           // guarded by lock_
  bool capped_ = false;         // guarded by lock_
};

// Writes content to path as MP4 with timestamps from zero, under a hidden
// name until it is whole, as recordings are. "" when written; else why not
// (the file is not left behind).
std::string SaveRingContent(const RingContent& content, const std::string& path);

}  // namespace capmill
