/*
 * Changes the values under the lock and then moves the generation, so readers polling generation()
 * know to call Read for a matching snapshot.
 */
#include "src/compose/OverlaySettings.h"

namespace capmill {

void OverlaySettings::Change(const std::function<void(Values&)>& change) {
  std::lock_guard<std::mutex> hold(lock_);
  change(values_);
  generation_.fetch_add(1, std::memory_order_release);
}

OverlaySettings::Values OverlaySettings::Read(uint64_t& generation) const {
  std::lock_guard<std::mutex> hold(lock_);
  generation = generation_.load(std::memory_order_relaxed);
  return values_;
}

}  // namespace capmill
