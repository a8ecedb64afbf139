#include "src/capture/SourceWatch.h"

#include <chrono>

#include "platform/CaptureDevices.h"
#include "platform/Log.h"

namespace capmill {
namespace {

constexpr std::chrono::milliseconds kLookEvery{500};

}  // namespace

SourceWatch::SourceWatch(MediaInput& input)
    : input_(input),
      source_(input.SoundSourceName()),
      device_(input.soundDevice()),
      lastDeliveryTicks_(NowTicks()) {
  thread_ = std::thread([this] { Watch(); });
}

SourceWatch::~SourceWatch() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SourceWatch::Delivered() const { lastDeliveryTicks_.store(NowTicks(), std::memory_order_relaxed); }

std::string SourceWatch::SourceName(const MediaInput& input) {
  if (platform::IsDesktopSound(input.deviceName)) return "the desktop sound";
  // The default microphone is named by the source it records when the watch begins.
  std::string shown = input.deviceName;
  if (shown.empty()) shown = platform::ResolveSoundDevice(input.soundDevice()).description;
  return "the microphone \"" + (shown.empty() ? std::string("(default)") : shown) + "\"";
}

bool SourceWatch::OutputMoved(std::string& to) {
  if (!outputMoved_.exchange(false)) return false;
  std::lock_guard<std::mutex> hold(lock_);
  to = movedTo_;
  return true;
}

void SourceWatch::Watch() {
  const std::string name = SourceName(input_);
  // Only sound devices are watched; a file has no device.
  if (source_.empty()) return;
  using Kind = platform::SoundDevice::Kind;
  const bool desktop = device_.kind == Kind::DesktopSound, followsDefault = device_.kind != Kind::Named;
  const auto currentDefault = [desktop] { return desktop ? platform::DefaultOutputName() : platform::DefaultSourceName(); };
  std::string followed = followsDefault ? currentDefault() : std::string();
  bool warned = false;
  int64_t nextPresenceCheck = NowTicks() + kSilentMs * kTicksPerMs;
  std::unique_lock<std::mutex> hold(lock_);
  while (!wake_.wait_for(hold, kLookEvery, [this] { return stopping_; })) {
    const int64_t now = NowTicks();
    // A pause is no silence of the device's.
    if (input_.clock->Read().paused) Delivered();
    const bool silent = now - lastDeliveryTicks_.load(std::memory_order_relaxed) > kSilentMs * kTicksPerMs;
    // The default device is there while the server names one: the one
    // question asked every look serves both the change and the presence.
    std::string current;
    if (followsDefault) {
      hold.unlock();
      current = currentDefault();
      hold.lock();
      if (!current.empty() && current != followed) {
        if (!followed.empty()) {
          movedTo_ = current;
          outputMoved_ = true;
        }
        followed = current;
      }
    }
    bool gone = false;
    if (now >= nextPresenceCheck) {
      nextPresenceCheck = now + kSilentMs * kTicksPerMs;
      if (followsDefault) {
        gone = current.empty();
      } else {
        hold.unlock();
        gone = !platform::AudioSourcePresent(source_);
        hold.lock();
      }
    }
    // Once per recording: a device that comes and goes is not reported at every gap.
    if ((silent || gone) && !warned) {
      warned = true;
      const std::string line = "Warning: " + name + " " +
                               (gone ? "is gone" : "has delivered no sound for 2 s") +
                               "; the recording goes on, silent where it is missing";
      log::ErrLine(line);
      log::Debug(line + "\n");
    }
  }
}

}  // namespace capmill
