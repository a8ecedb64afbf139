/*
 * Measures the process's CPU share and working set against memory and CPU limits, and publishes a
 * pressure level that capture threads read without a lock: 0 within both limits, 1 for one
 * crossed, 2 for both. Check holds lock_ for the limits and last readings, while every platform
 * counter read holds measureLock_ on its own. With dynamic limits on, each check first derives
 * both limits again from the system's free memory and CPU.
 */
#include "src/base/ResourceMonitor.h"

#include <algorithm>


namespace capmill {

// Free share of physical memory is mapped to a cap with strict bounds: 40% free gives 512 MiB, and
// exactly 50% free also gives 512 MiB.
uint64_t DerivedMemoryLimit(double freeMemoryPercent) {
  if (freeMemoryPercent > 50) return 1024 * kMiB;
  if (freeMemoryPercent > 25) return 512 * kMiB;
  if (freeMemoryPercent > 10) return 256 * kMiB;
  return 128 * kMiB;
}

double DerivedCpuLimit(double freeCpuPercent) {
  if (freeCpuPercent > 60) return 90.0;
  if (freeCpuPercent > 30) return 70.0;
  if (freeCpuPercent > 15) return 50.0;
  return 30.0;
}

ResourceMonitor::ResourceMonitor(std::unique_ptr<platform::SystemMetrics> metrics) : metrics_(std::move(metrics)) {}

double ResourceMonitor::CpuPercent() {
  std::lock_guard<std::mutex> hold(measureLock_);
  // Once opening or the first collection has failed, every later call reports 0.0 without touching
  // the counter.
  if (counterFailed_) return 0.0;
  if (!counterOpened_) {
    // The first reading has nothing to compare with: it is always 0.0.
    if (!metrics_->OpenCpuCounter() || !metrics_->CollectCpuCounter()) counterFailed_ = true;
    else counterOpened_ = true;
    return 0.0;
  }
  double percent = 0.0;
  if (!metrics_->CollectCpuCounter() || !metrics_->ReadCpuPercent(percent)) return 0.0;
  return percent;
}

double ResourceMonitor::MemoryPercent() {
  std::lock_guard<std::mutex> hold(measureLock_);
  uint64_t total = 0, available = 0;
  // 16 GiB total with 4 GiB available gives 75.0; a failed read or a zero total gives 0.0.
  if (!metrics_->ReadMemoryStatus(total, available) || total == 0) return 0.0;
  return static_cast<double>(total - available) / static_cast<double>(total) * 100.0;
}

void ResourceMonitor::DeriveLimitsLocked() {
  const double memoryPercent = MemoryPercent();
  const double cpuPercent = CpuPercent();
  // Usage is turned into a free share and clamped to 0..100 before the thresholds pick the limits.
  memoryLimit_ = DerivedMemoryLimit(std::clamp(100.0 - memoryPercent, 0.0, 100.0));
  cpuLimit_ = DerivedCpuLimit(std::clamp(100.0 - cpuPercent, 0.0, 100.0));
}

bool ResourceMonitor::CheckLocked() {
  if (!monitoring_) {
    level_ = 0;
    return true;
  }
  try {
    lastCpu_ = CpuPercent();
    // An unreadable working set counts as 0 bytes, which passes any nonzero memory limit.
    if (!metrics_->ReadWorkingSet(lastMemory_)) lastMemory_ = 0;
    if (dynamicLimits_) {
      try {
        DeriveLimitsLocked();
      } catch (...) {
        lastCpu_ = 0.0;
        lastMemory_ = 0;
      }
    }
    const bool memoryWithin = lastMemory_ < memoryLimit_;
    const bool cpuWithin = cpuLimit_ > lastCpu_;  // equality counts as exceeded
    if (memoryWithin && cpuWithin) {
      level_ = 0;
      return true;
    }
    // Both limits crossed gives level 2, one gives 1; an exception anywhere above leaves level 0
    // and reports within limits.
    level_ = (!memoryWithin && !cpuWithin) ? 2 : 1;
    return false;
  } catch (...) {
    level_ = 0;
    return true;
  }
}

bool ResourceMonitor::Check() {
  std::lock_guard<std::mutex> hold(lock_);
  return CheckLocked();
}

void ResourceMonitor::SetMonitoringEnabled(bool enabled) {
  std::lock_guard<std::mutex> hold(lock_);
  monitoring_ = enabled;
}

void ResourceMonitor::SetMaxMemory(uint64_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  memoryLimit_ = bytes;
}

void ResourceMonitor::SetMaxCpu(double percent) {
  std::lock_guard<std::mutex> hold(lock_);
  cpuLimit_ = percent;
}

bool ResourceMonitor::MemoryWithinLimit() {
  std::lock_guard<std::mutex> hold(lock_);
  return lastMemory_ < memoryLimit_;
}

uint64_t ResourceMonitor::MemoryLimit() {
  std::lock_guard<std::mutex> hold(lock_);
  return memoryLimit_;
}

double ResourceMonitor::CpuLimit() {
  std::lock_guard<std::mutex> hold(lock_);
  return cpuLimit_;
}

ResourceMonitor& Monitor() {
  // Built on the first call; C++ runs this construction once, even when threads call at the same
  // time.
  static ResourceMonitor monitor(platform::MakeSystemMetrics());
  return monitor;
}

bool CheckSystemResources() { return Monitor().Check(); }

}  // namespace capmill
