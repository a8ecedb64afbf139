// The desktop's sound beside a microphone: the monitor of the default output
// is captured on a thread of its own and placed on the recording's timeline
// as the microphone is. Without a track of its own it is mixed into the
// microphone's track sample by sample; with one it is written there, and
// mixed only into the sound the streams get.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "src/capture/MediaInput.h"

namespace capmill {

class SoundTap;
class StreamMix;

class DesktopSoundBeside {
 public:
  // Starts capturing track.desktopBeside: into a tap that track's frames mix
  // in (its format must then be float planar like the track's), or into its
  // own track.
  explicit DesktopSoundBeside(MediaInput& track);
  // Waits for the desktop's thread to end (ending it when the recording
  // goes on), its sound ending where the track's does (when given): what it
  // captured is then all in the tap, for the track's last frames. Once;
  // later calls return.
  void Finish(std::optional<int64_t> trackEnd = std::nullopt);
  // Finishes, and leaves the track without it.
  ~DesktopSoundBeside();
  DesktopSoundBeside(const DesktopSoundBeside&) = delete;
  DesktopSoundBeside& operator=(const DesktopSoundBeside&) = delete;

 private:
  MediaInput& track_;
  MediaInput& desktop_;
  std::unique_ptr<SoundTap> tap_;
  std::unique_ptr<StreamMix> streamMix_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable finishing_;
  bool finished_ = false;            // guarded by lock_
  std::optional<int64_t> trackEnd_;  // guarded by lock_
};

}  // namespace capmill
