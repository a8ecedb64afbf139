// How each stream target of a recording fared: how much it carried, what it
// missed after it joined, and whether it ended failed, why and when. Part of
// the recording's outcome, kept apart from the targets, which are gone when
// the recording returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace capmill {

// A stretch of the recording's timeline (media ms) a target did not carry.
struct StreamGap {
  int64_t fromMs = 0, toMs = 0;
};

struct StreamResult {
  std::string url;
  bool failed = false;
  std::string reason;          // the failure that ended it, when failed
  double failedAtSeconds = 0;  // on the recording's timeline
  int64_t firstMs = -1, lastMs = -1;  // media time of the first and last packet it took
  int reconnects = 0;
  std::vector<StreamGap> gaps;  // in time order; complete once the recording has returned
  double SentSeconds() const;
};

// Packets further apart than this on a target mean it missed what lies between.
constexpr int64_t kStreamGapMs = 1000;
// A target joins at the first key frame after it connects: one that carries
// nothing before this point of the recording missed its beginning.
constexpr int64_t kStreamJoinGraceMs = 2500;

class StreamResults {
 public:
  // A new list, one per URL of the recording, all not yet failed.
  void Reset(const char* const* urls, int count);
  // The target at index could not be set up: it carries nothing.
  void SetUpFailed(int index, const std::string& reason);
  // The recording routed a packet of this media time to its targets.
  void MediaRouted(int64_t mediaMs);
  // The target at index took a packet of this media time.
  void Sent(int index, int64_t mediaMs);
  // Its connection failed (a write error, a connection refused, a flush that ran out of time).
  void Failed(int index, const std::string& reason, int64_t mediaMs);
  // It is connected (again, after a lost connection): a failure before this did not end it.
  void Connected(int index, bool again);
  // The recording is over: each target's missed beginning and end become gaps.
  void Finish();
  // A copy of one result; false past the end of the list.
  bool Get(int index, StreamResult& result) const;

 private:
  // Under lock_: the result of a valid index, or nothing.
  StreamResult* At(int index);

  mutable std::mutex lock_;
  std::vector<StreamResult> results_;
  // The last media time the recording routed: asked for every packet, so
  // kept apart from the lock.
  std::atomic<int64_t> routedEndMs_{-1};
};

}  // namespace capmill
