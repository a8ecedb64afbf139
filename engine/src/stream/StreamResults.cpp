#include "src/stream/StreamResults.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/Log.h"

namespace capmill {

namespace {

std::mutex resultsLock;
std::vector<StreamResult> results;
// The last media time the recording routed: asked for every packet, so kept
// apart from the lock.
std::atomic<int64_t> routedEndMs{-1};

// Under resultsLock: the result of a valid index, or nothing.
StreamResult* At(int index) {
  return index >= 0 && static_cast<size_t>(index) < results.size() ? &results[index] : nullptr;
}

}  // namespace

double StreamResult::SentSeconds() const {
  if (firstMs < 0) return 0;
  int64_t sentMs = lastMs - firstMs;
  for (const StreamGap& gap : gaps)
    sentMs -= std::max<int64_t>(0, std::min(gap.toMs, lastMs) - std::max(gap.fromMs, firstMs));
  return std::max<int64_t>(0, sentMs) / 1000.0;
}

void ResetStreamResults(const char* const* urls, int count) {
  std::lock_guard<std::mutex> hold(resultsLock);
  results.assign(count > 0 ? count : 0, StreamResult{});
  routedEndMs = -1;
  for (int i = 0; i < count; ++i) results[i].url = urls && urls[i] ? urls[i] : "";
}

void StreamSetUpFailed(int index, const std::string& reason) {
  std::lock_guard<std::mutex> hold(resultsLock);
  if (StreamResult* result = At(index)) {
    result->failed = true;
    result->reason = reason;
    result->failedAtSeconds = 0;
  }
}

void StreamMediaRouted(int64_t mediaMs) {
  int64_t seen = routedEndMs.load(std::memory_order_relaxed);
  while (mediaMs > seen && !routedEndMs.compare_exchange_weak(seen, mediaMs, std::memory_order_relaxed)) {
  }
}

void StreamSent(int index, int64_t mediaMs) {
  int64_t missedFromMs = -1;
  {
    std::lock_guard<std::mutex> hold(resultsLock);
    StreamResult* result = At(index);
    if (!result) return;
    if (result->firstMs < 0) result->firstMs = mediaMs;
    if (result->lastMs >= 0 && mediaMs - result->lastMs > kStreamGapMs) {
      result->gaps.push_back({result->lastMs, mediaMs});
      missedFromMs = result->lastMs;
    }
    result->lastMs = std::max(result->lastMs, mediaMs);
  }
  // To the millisecond, where the summary tells whole seconds; written
  // outside the lock every sent packet takes.
  if (missedFromMs >= 0)
    log::Debug(log::Format(128, "Stream %d missed the media from %.3f s to %.3f s\n", index, missedFromMs / 1000.0,
                           mediaMs / 1000.0));
}

void StreamFailed(int index, const std::string& reason, int64_t mediaMs) {
  std::lock_guard<std::mutex> hold(resultsLock);
  StreamResult* result = At(index);
  if (!result || result->failed) return;  // the first failure of an episode says why
  result->failed = true;
  result->reason = reason;
  result->failedAtSeconds = mediaMs / 1000.0;
}

void StreamConnected(int index, bool again) {
  std::lock_guard<std::mutex> hold(resultsLock);
  if (StreamResult* result = At(index)) {
    result->failed = false;
    result->reason.clear();
    if (again) ++result->reconnects;
  }
}

void FinishStreamResults() {
  std::lock_guard<std::mutex> hold(resultsLock);
  const int64_t endMs = std::max<int64_t>(routedEndMs.load(), 0);
  for (StreamResult& result : results) {
    if (result.firstMs < 0) {
      if (endMs > 0) result.gaps.push_back({0, endMs});
      continue;
    }
    if (result.firstMs > kStreamJoinGraceMs) result.gaps.insert(result.gaps.begin(), {0, result.firstMs});
    if (endMs - result.lastMs > kStreamGapMs) result.gaps.push_back({result.lastMs, endMs});
  }
}

bool GetStreamResult(int index, StreamResult& result) {
  std::lock_guard<std::mutex> hold(resultsLock);
  const StreamResult* found = At(index);
  if (!found) return false;
  result = *found;
  return true;
}

}  // namespace capmill
