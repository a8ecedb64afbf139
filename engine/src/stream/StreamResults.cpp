/*
 * Keeps one result per stream target of a recording and updates it from the senders' threads.
 * Reset sizes the list, and later calls with an index outside it do nothing. SetUpFailed, Sent,
 * Failed and Connected change a result under lock_, while MediaRouted raises routedEndMs_ without
 * taking it. Finish turns each target's missed beginning and end into gaps, so Get gives complete
 * gaps only after Finish has run.
 */
#include "src/stream/StreamResults.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/Log.h"

namespace capmill {

StreamResult* StreamResults::At(int index) {
  return index >= 0 && static_cast<size_t>(index) < results_.size() ? &results_[index] : nullptr;
}

double StreamResult::SentSeconds() const {
  // A target that never took a packet counts 0 s, even though Finish gave it a gap over the whole
  // recording.
  if (firstMs < 0) return 0;
  int64_t sentMs = lastMs - firstMs;
  for (const StreamGap& gap : gaps)
    sentMs -= std::max<int64_t>(0, std::min(gap.toMs, lastMs) - std::max(gap.fromMs, firstMs));
  return std::max<int64_t>(0, sentMs) / 1000.0;
}

void StreamResults::Reset(const char* const* urls, int count) {
  std::lock_guard<std::mutex> hold(lock_);
  results_.assign(count > 0 ? count : 0, StreamResult{});
  routedEndMs_ = -1;
  // A null list or a null entry leaves that URL empty rather than failing the reset.
  for (int i = 0; i < count; ++i) results_[i].url = urls && urls[i] ? urls[i] : "";
}

void StreamResults::SetUpFailed(int index, const std::string& reason) {
  std::lock_guard<std::mutex> hold(lock_);
  if (StreamResult* result = At(index)) {
    result->failed = true;
    result->reason = reason;
    result->failedAtSeconds = 0;
  }
}

void StreamResults::MediaRouted(int64_t mediaMs) {
  int64_t seen = routedEndMs_.load(std::memory_order_relaxed);
  // On failure, compare_exchange_weak reloads seen, so the loop ends as soon as a larger time is
  // already stored. The value only ever rises.
  while (mediaMs > seen && !routedEndMs_.compare_exchange_weak(seen, mediaMs, std::memory_order_relaxed)) {
  }
}

void StreamResults::Sent(int index, int64_t mediaMs) {
  int64_t missedFromMs = -1;
  {
    std::lock_guard<std::mutex> hold(lock_);
    StreamResult* result = At(index);
    if (!result) return;
    if (result->firstMs < 0) result->firstMs = mediaMs;
    // Packets at 4000 and then 5200 ms are 1200 ms apart, more than kStreamGapMs, so {4000, 5200}
    // is recorded as missed.
    if (result->lastMs >= 0 && mediaMs - result->lastMs > kStreamGapMs) {
      result->gaps.push_back({result->lastMs, mediaMs});
      missedFromMs = result->lastMs;
    }
    // lastMs never moves back when a packet arrives with an earlier time than one already taken.
    result->lastMs = std::max(result->lastMs, mediaMs);
  }
  // To the millisecond, where the summary tells whole seconds; written
  // outside the lock every sent packet takes.
  if (missedFromMs >= 0)
    log::Debug(log::Format(128, "Stream %d missed the media from %.3f s to %.3f s\n", index, missedFromMs / 1000.0,
                           mediaMs / 1000.0));
}

void StreamResults::Failed(int index, const std::string& reason, int64_t mediaMs) {
  std::lock_guard<std::mutex> hold(lock_);
  StreamResult* result = At(index);
  if (!result || result->failed) return;  // the first failure of an episode says why
  result->failed = true;
  result->reason = reason;
  result->failedAtSeconds = mediaMs / 1000.0;
}

void StreamResults::Connected(int index, bool again) {
  std::lock_guard<std::mutex> hold(lock_);
  if (StreamResult* result = At(index)) {
    result->failed = false;
    result->reason.clear();
    if (again) ++result->reconnects;
  }
}

void StreamResults::Finish() {
  std::lock_guard<std::mutex> hold(lock_);
  // When nothing was routed, -1 becomes 0 and no whole-recording gap is added.
  const int64_t endMs = std::max<int64_t>(routedEndMs_.load(), 0);
  for (StreamResult& result : results_) {
    if (result.firstMs < 0) {
      if (endMs > 0) result.gaps.push_back({0, endMs});
      continue;
    }
    // A first packet at 3000 ms, past the 2500 ms grace, inserts {0, 3000} at the front, which
    // keeps the gaps in time order. A first packet at 2000 ms adds nothing.
    if (result.firstMs > kStreamJoinGraceMs) result.gaps.insert(result.gaps.begin(), {0, result.firstMs});
    if (endMs - result.lastMs > kStreamGapMs) result.gaps.push_back({result.lastMs, endMs});
  }
}

bool StreamResults::Get(int index, StreamResult& result) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (index < 0 || static_cast<size_t>(index) >= results_.size()) return false;
  result = results_[index];
  return true;
}

}  // namespace capmill
