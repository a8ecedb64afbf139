#include "src/capture/DesktopSound.h"

#include "platform/Log.h"
#include "src/capture/CaptureThreads.h"
#include "src/capture/SoundTap.h"
#include "src/capture/StreamMix.h"

namespace capmill {
namespace {

constexpr int kStreamMixWaitMs = 500;

const AudioThreadTexts kDesktopTexts{"Desktop sound thread starting...",
                                     "desktop sound frame",
                                     "Desktop sound input reached end of file",
                                     "Desktop sound thread stopping...",
                                     false,
                                     "Desktop sound thread ending normally"};

}  // namespace

DesktopSoundBeside::DesktopSoundBeside(MediaInput& track) : track_(track), desktop_(*track.desktopBeside) {
  const bool ownTrack = desktop_.outputStream != nullptr;
  // A track of its own needs the tap only for the streams' mix. Its thread
  // also writes to the file, and may be held there a while; the mix waits
  // longer for it, which delays only sound that is timed by its position.
  if (!ownTrack || !track.outlets.empty()) {
    tap_ = std::make_unique<SoundTap>(track.encoderContext->ch_layout.nb_channels, track.encoderContext->sample_rate,
                                      ownTrack ? kStreamMixWaitMs : 0);
    try {
      if (ownTrack)
        streamMix_ = std::make_unique<StreamMix>(track, *tap_,
                                                 track.openStreamsEncoding ? track.openStreamsEncoding() : nullptr);
    } catch (const CaptureError& error) {
      log::ErrLine(std::string("Warning: the streams get the microphone alone: ") + error.what());
      tap_.reset();
    }
  }
  if (tap_) {
    desktop_.tapInto = tap_.get();
    track_.mixFrom = tap_.get();
  }
  if (streamMix_) {
    track_.streamMix = streamMix_.get();
    track_.route = PacketRoute::FileOnly;
  }
  thread_ = std::thread([this] {
    try {
      RunAudioCapture(desktop_, kDesktopTexts, {}, [this] {
        std::unique_lock<std::mutex> hold(lock_);
        finishing_.wait(hold, [this] { return finished_; });
        return trackEnd_;
      });
    } catch (...) {
      // The microphone's track goes on without it.
      av_frame_free(&desktop_.convertedFrame);
      log::ErrLine("Desktop sound thread crashed, but continuing...");
    }
  });
}

void DesktopSoundBeside::Finish(std::optional<int64_t> trackEnd) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!finished_) trackEnd_ = trackEnd;
    finished_ = true;
  }
  finishing_.notify_all();
  desktop_.stopAlone = true;
  if (thread_.joinable()) thread_.join();
}

DesktopSoundBeside::~DesktopSoundBeside() {
  Finish();
  track_.mixFrom = nullptr;
  track_.streamMix = nullptr;
  track_.route = PacketRoute::FileAndStreams;
  desktop_.tapInto = nullptr;
}

}  // namespace capmill
