// The replay buffer's exports: a ring of the last seconds beside each
// recording, saved to a file on request.
#include <string>

#include "src/api/ExportSupport.h"
#include "src/output/PacketRing.h"
#include "src/session/Recording.h"

using namespace capmill;
using namespace capmill::exports;

namespace {

// Why the last save wrote nothing; "" after one that was written.
struct SaveProblem {
  // The lock guards reason, which a save writes and qelGetReplaySaveProblem reads.
  std::mutex lock;
  std::string reason;
};
SaveProblem& LastSaveProblem() {
  // A function-local static is created on first use and shared by every save and every read of the
  // problem.
  static SaveProblem problem;
  return problem;
}

void NoteSaveProblem(const std::string& reason) {
  std::lock_guard<std::mutex> hold(LastSaveProblem().lock);
  LastSaveProblem().reason = reason;
}

}  // namespace

extern "C" {

// Seconds outside [kMinSeconds, kMaxSeconds] or a negative cap return 0 with the settings
// unchanged.
CAPMILL_API int qelStartReplayBuffer(int seconds, int maxMegabytes) {
  if (seconds < PacketRing::kMinSeconds || seconds > PacketRing::kMaxSeconds || maxMegabytes < 0) return 0;
  std::lock_guard<std::mutex> hold(Settings().lock);
  Settings().replaySeconds = seconds;
  // A cap of 0 uses the default rounded down to whole MiB. 64 gives 64 × 1048576 = 67108864 bytes,
  // and 1ll keeps the product in 64 bits.
  Settings().replayMaxBytes = (maxMegabytes > 0 ? maxMegabytes : PacketRing::kDefaultMaxBytes >> 20) * (1ll << 20);
  return 1;
}

CAPMILL_API void qelStopReplayBuffer(void) {
  std::lock_guard<std::mutex> hold(Settings().lock);
  // Only the setting changes; a ring that already runs is not touched here.
  Settings().replaySeconds = 0;
}

CAPMILL_API double qelGetReplayBufferSeconds(void) {
  try {
    const std::shared_ptr<Recording> recording = CurrentRecording();
    // A missing recording or ring gives 0 seconds.
    const std::shared_ptr<PacketRing> ring = recording ? recording->replay.Get() : nullptr;
    return ring ? ring->Seconds() : 0;
  } catch (...) {
    return 0;
  }
}

CAPMILL_API int qelSaveReplayBuffer(const char* outputPath) {
  try {
    const std::shared_ptr<Recording> recording = CurrentRecording();
    const std::shared_ptr<PacketRing> ring = recording ? recording->replay.Get() : nullptr;
    std::string reason;
    // Reasons are checked in order: no name, no ring, then the save's own result.
    if (!outputPath || !*outputPath) reason = "no file was named";
    else if (!ring) reason = "no replay buffer runs";
    else reason = SaveRingContent(ring->Content(), outputPath);
    if (reason.empty() && ring->Capped()) log::Debug("Replay saved with fewer seconds than asked: the memory cap\n");
    // An empty reason is stored too, so a successful save clears the last problem.
    NoteSaveProblem(reason);
    if (!reason.empty()) {
      log::Debug("Replay not saved: " + reason + "\n");
      return 0;
    }
    log::Debug("Replay saved: " + std::string(outputPath) + "\n");
    return 1;
  } catch (const std::exception& error) {
    NoteSaveProblem(error.what());
    return 0;
  }
}

CAPMILL_API int qelGetReplaySaveProblem(char* buffer, int size) {
  std::lock_guard<std::mutex> hold(LastSaveProblem().lock);
  CopyCut(LastSaveProblem().reason, buffer, size);
  // Returns the full reason length, so the caller can detect that the text was cut.
  return static_cast<int>(LastSaveProblem().reason.size());
}

}  // extern "C"
