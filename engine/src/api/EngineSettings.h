// The engine's settings (qelSet...): process-wide, as the exports are. A
// recording reads them once, at its start (SessionFromSettings); what may
// change while it runs (the overlays, the audio delay) it keeps as objects
// of its own.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "src/capture/MediaInput.h"
#include "src/compose/OverlaySettings.h"
#include "src/session/PellamCapmill.h"

namespace capmill {

struct EngineSettings {
  // Under lock.
  std::mutex lock;
  std::string frameRateText = "10";
  std::string crfText = "30";
  int outputWidth = 640;
  int outputHeight = 480;
  DesktopAudio desktopAudio = DesktopAudio::Off;
  int replaySeconds = 0;  // 0: no replay buffer
  int64_t replayMaxBytes = 512ll * 1024 * 1024;
  // The part of the desktop recorded ("" all of it; see ParseCaptureArea).
  std::string captureArea;

  // Each recording starts with it (Recording::audioDelayMs).
  std::atomic<int> audioDelayMs{kDefaultAudioDelayMs};
  // What the engine draws into the picture; set at any time, with a lock of
  // its own. Each recording keeps it.
  const std::shared_ptr<OverlaySettings> overlays = std::make_shared<OverlaySettings>();
};

EngineSettings& Settings();

// A recording's request for path, with the settings as they are now.
PellamCapmill SessionFromSettings(const std::string& path);

}  // namespace capmill
