#include "src/capture/SourceWatch.h"

#include <chrono>

#include "platform/CaptureDevices.h"
#include "platform/DeviceLists.h"
#include "platform/Log.h"

namespace capmill {
namespace {

constexpr std::chrono::milliseconds kLookEvery{500};

}  // namespace

SourceWatch::SourceWatch(MediaInput& input)
    : input_(input),
      format_(input.ifmt_ctx && input.ifmt_ctx->iformat ? input.ifmt_ctx->iformat->name : ""),
      url_(input.ifmt_ctx && input.ifmt_ctx->url ? input.ifmt_ctx->url : ""),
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
  return "the microphone \"" + (input.deviceName.empty() ? std::string("(default)") : input.deviceName) + "\"";
}

bool SourceWatch::OutputMoved(std::string& to) {
  if (!outputMoved_.exchange(false)) return false;
  std::lock_guard<std::mutex> hold(lock_);
  to = movedTo_;
  return true;
}

void SourceWatch::Watch() {
  const std::string name = SourceName(input_);
  const bool desktop = platform::IsDesktopSound(input_.deviceName);
  std::string output = desktop ? platform::DefaultOutputName() : std::string();
  bool warned = false;
  int64_t nextPresenceCheck = NowTicks() + kSilentMs * kTicksPerMs;
  std::unique_lock<std::mutex> hold(lock_);
  while (!wake_.wait_for(hold, kLookEvery, [this] { return stopping_; })) {
    const int64_t now = NowTicks();
    // A pause is no silence of the device's.
    if (RecordingPaused()) Delivered();
    const int64_t quietTicks = now - lastDeliveryTicks_.load(std::memory_order_relaxed);
    const bool silent = quietTicks > kSilentMs * kTicksPerMs;
    // A source that delivers nothing while its server lives (an output
    // that plays nothing renders nothing on some servers) holds the audio
    // thread's read for ever: at a stop, the server is asked to end the
    // stream, and the read returns.
    const bool stopping = Engine().stopRequested || input_.stopAlone;
    if (!released_ && stopping && format_ == "pulse" && quietTicks > kReleaseAfterMs * kTicksPerMs) {
      released_ = true;
      hold.unlock();
      const bool ended = platform::EndCaptureStreams(platform::CaptureStreamName(url_));
      hold.lock();
      log::Debug(std::string("Stopping: ") + name + " delivered nothing; its stream " +
                 (ended ? "was ended" : "could not be ended") + "\n");
    }
    // The desktop's sound is there while there is a default output: the one
    // question asked every look serves both the change and the presence.
    std::string current;
    if (desktop) {
      hold.unlock();
      current = platform::DefaultOutputName();
      hold.lock();
      if (!current.empty() && current != output) {
        if (!output.empty()) {
          movedTo_ = current;
          outputMoved_ = true;
        }
        output = current;
      }
    }
    bool gone = false;
    if (now >= nextPresenceCheck) {
      nextPresenceCheck = now + kSilentMs * kTicksPerMs;
      if (desktop) {
        gone = current.empty();
      } else {
        hold.unlock();
        gone = !platform::AudioSourcePresent(format_, url_);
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
