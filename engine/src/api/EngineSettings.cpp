/*
 * Keeps the process-wide settings and copies them into a new recording session under the settings'
 * lock, so one session sees a single consistent set while other threads change them.
 */
#include "src/api/EngineSettings.h"

namespace capmill {

EngineSettings& Settings() {
  // Built on first use; initialisation of a function-local static is thread-safe.
  static EngineSettings settings;
  return settings;
}

PellamCapmill SessionFromSettings(const std::string& path) {
  PellamCapmill session(640, 480, "", "", path);
  EngineSettings& settings = Settings();
  std::lock_guard<std::mutex> hold(settings.lock);
  session.crfText = settings.crfText;
  session.frameRateText = settings.frameRateText;
  session.width = settings.outputWidth;
  session.height = settings.outputHeight;
  session.captureArea = settings.captureArea;
  session.overlays = settings.overlays;
  session.desktopAudio = settings.desktopAudio;
  session.replaySeconds = settings.replaySeconds;
  session.replayMaxBytes = settings.replayMaxBytes;
  return session;
}

}  // namespace capmill
