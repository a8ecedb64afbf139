// One recording: made when an export takes the call, before any input
// opens, and let go once its outcome has been read. It owns what the
// recording's stages share - its stop, its clock - and its outcome: why it
// ended, the stretches its sound missed, its camera's failure, how each
// stream target fared. A stage holds the part it uses (Part), which keeps
// the whole recording alive for as long as the stage runs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "src/base/RecordingClock.h"
#include "src/base/StopToken.h"
#include "src/capture/MediaInput.h"
#include "src/capture/SoundGaps.h"
#include "src/compose/CameraReport.h"
#include "src/output/PacketRing.h"
#include "src/stream/StreamResults.h"

namespace capmill {

// A recording's replay buffer, handed to a save asked from another thread.
class ReplaySlot {
 public:
  void Set(std::shared_ptr<PacketRing> ring) {
    std::lock_guard<std::mutex> hold(lock_);
    ring_ = std::move(ring);
  }
  std::shared_ptr<PacketRing> Get() const {
    std::lock_guard<std::mutex> hold(lock_);
    return ring_;
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<PacketRing> ring_;
};

struct Recording {
  StopToken stop;
  RecordingClock clock;
  // The picture's shift against the sound: the configured delay at the
  // start (startAudioDelayMs), changed while the recording runs by
  // qelSetAudioDelay, which also changes the one it starts again with.
  std::atomic<int> audioDelayMs{kDefaultAudioDelayMs};
  std::atomic<int> startAudioDelayMs{kDefaultAudioDelayMs};
  SoundGapList soundGaps;
  CameraReport camera;
  StreamResults streams;
  // The file its inputs share while they open.
  SharedFileSlot sharedFile;
  // Its replay buffer, while it runs with one.
  ReplaySlot replay;

  // One part of the recording, sharing its life.
  template <typename T>
  static std::shared_ptr<T> Part(const std::shared_ptr<Recording>& recording, T Recording::*member) {
    return std::shared_ptr<T>(recording, &((*recording).*member));
  }
  // The parts its inputs are made with.
  static RecordingParts PartsOf(const std::shared_ptr<Recording>& recording) {
    return {Part(recording, &Recording::stop),      Part(recording, &Recording::clock),
            Part(recording, &Recording::soundGaps), Part(recording, &Recording::camera),
            Part(recording, &Recording::audioDelayMs), Part(recording, &Recording::sharedFile)};
  }
};

}  // namespace capmill
