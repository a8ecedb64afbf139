// A private sound server of either kind desktops run: PulseAudio, or
// PipeWire with its PulseAudio server (and WirePlumber, and the D-Bus it
// needs). Both are set up alike: one output "spk" (the default) and a
// microphone "mic" ("Virtual Microphone") that is no output's monitor, a
// pipe the ffmpeg tool writes a 440 Hz tone into in real time. Tones are
// played to outputs as programs play them. Clients reach it through
// PULSE_SERVER, set for this process while it lives.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "Processes.h"

namespace testsupport {

class SoundServer {
 public:
  enum class Kind { PulseAudio, PipeWire };
  explicit SoundServer(Kind kind);
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Why this kind cannot run here ("" when it can).
  static std::string Missing(Kind kind);
  static const char* Name(Kind kind) { return kind == Kind::PipeWire ? "PipeWire" : "PulseAudio"; }

  bool ok() const { return ok_; }
  const std::string& failure() const { return failure_; }
  // "PULSE_SERVER=unix:..." for a child's environment.
  std::string Environment() const { return "PULSE_SERVER=unix:" + socket_; }
  std::string Pactl(const std::string& arguments) const;
  // What the virtual microphone's writer said (ffmpeg's errors).
  std::string MicWriterLog() const;
  // Loads a module; its index, "" when it did not load.
  std::string LoadModule(const std::string& arguments) const;

  // An output of that name (a null sink); its module's index. RemoveOutput
  // unplugs it, and ends what played there.
  std::string AddOutput(const std::string& name);
  bool RemoveOutput(const std::string& name);
  // Plays a tone to an output until StopTone or the end.
  void PlayTone(const std::string& output, int frequency);
  void StopTone(const std::string& output);
  // The microphone unplugged and plugged back; its sound starts `quietFor`
  // after the device is there (a microphone that takes a moment to wake).
  bool RemoveMicrophone();
  bool AddMicrophone(std::chrono::milliseconds quietFor = std::chrono::milliseconds(0));

  // Ends the server as a crash would and starts it again as it was (its
  // outputs, microphone and tones).
  bool Restart();
  // The server's log, for a failure's message.
  std::string Log() const;

 private:
  bool Start();
  void StopServer();
  bool WaitReady();
  Kind kind_;
  bool ok_ = false;
  std::string failure_;
  TempDir runtime_;
  std::string socket_;
  std::vector<ChildProcess> daemons_;  // in start order
  ChildProcess micWriter_;
  std::string micModule_;
  std::map<std::string, std::string> outputs_;  // name -> module; made again after a restart
  std::map<std::string, int> tones_;       // output -> frequency
  std::map<std::string, ChildProcess> players_;
};

}  // namespace testsupport
