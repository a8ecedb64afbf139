#include "src/capture/DesktopSound.h"

#include "platform/Log.h"
#include "src/capture/CaptureThreads.h"
#include "src/capture/SoundTap.h"

namespace capmill {
namespace {

const AudioThreadTexts kDesktopTexts{"Desktop sound thread starting...",
                                     "desktop sound frame",
                                     "Desktop sound input reached end of file",
                                     "Desktop sound thread stopping...",
                                     false,
                                     "Desktop sound thread ending normally"};

}  // namespace

DesktopSoundBeside::DesktopSoundBeside(MediaInput& track)
    : track_(track),
      desktop_(*track.desktopBeside),
      tap_(std::make_unique<SoundTap>(track.encoderContext->ch_layout.nb_channels,
                                      track.encoderContext->sample_rate)) {
  desktop_.tapInto = tap_.get();
  track_.mixFrom = tap_.get();
  thread_ = std::thread([this] {
    try {
      RunAudioCapture(desktop_, kDesktopTexts, {});
    } catch (...) {
      // The microphone's track goes on without it.
      av_frame_free(&desktop_.convertedFrame);
      log::ErrLine("Desktop sound thread crashed, but continuing...");
    }
  });
}

DesktopSoundBeside::~DesktopSoundBeside() {
  desktop_.stopAlone = true;
  thread_.join();
  track_.mixFrom = nullptr;
  desktop_.tapInto = nullptr;
}

}  // namespace capmill
