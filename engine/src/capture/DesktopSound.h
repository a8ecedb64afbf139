// The desktop's sound beside a microphone: the monitor of the default output
// is captured on a thread of its own, placed on the recording's timeline as
// the microphone is, and mixed into the microphone's track sample by sample.
#pragma once

#include <memory>
#include <thread>

#include "src/capture/MediaInput.h"

namespace capmill {

class SoundTap;

class DesktopSoundBeside {
 public:
  // Starts capturing track.desktopBeside into a tap that track's frames mix
  // in; track.desktopBeside's format must be float planar like the track's.
  explicit DesktopSoundBeside(MediaInput& track);
  // Ends the desktop's thread (when the recording has not already) and
  // leaves the track without it.
  ~DesktopSoundBeside();
  DesktopSoundBeside(const DesktopSoundBeside&) = delete;
  DesktopSoundBeside& operator=(const DesktopSoundBeside&) = delete;

 private:
  MediaInput& track_;
  MediaInput& desktop_;
  std::unique_ptr<SoundTap> tap_;
  std::thread thread_;
};

}  // namespace capmill
