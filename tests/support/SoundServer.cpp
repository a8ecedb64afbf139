/*
 * Runs a private PulseAudio, or PipeWire with WirePlumber, pipewire-pulse and a D-Bus of its own,
 * inside a TempDir, and drives it with pactl through the socket under that folder. The constructor
 * starts D-Bus for PipeWire and then calls Start, which launches the daemons and waits until pactl
 * answers. It then adds the default output "spk" and the microphone. outputs_ and tones_ record
 * what was made, so that Restart can rebuild it after StopServer kills the daemons. Players are
 * ChildProcesses in a map keyed by output name or "listener:NAME"; erasing or replacing an entry
 * stops that process.
 */
#include "SoundServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace testsupport {
namespace {

// The limit for each readiness wait below.
constexpr auto kReady = std::chrono::seconds(10);

}  // namespace

std::string SoundServer::Missing(Kind kind) {
  // Both kinds need pactl, parec and ffmpeg; the first tool not found is reported.
  std::vector<const char*> tools = {"pactl", "parec", "ffmpeg"};
  if (kind == Kind::PulseAudio) tools.push_back("pulseaudio");
  else tools.insert(tools.end(), {"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon"});
  for (const char* tool : tools)
    if (!HaveProgram(tool)) return std::string(tool) + " is not installed";
  return "";
}

SoundServer::SoundServer(Kind kind) : kind_(kind) {
  ::chmod(runtime_.path().c_str(), 0700);  // both servers insist on a private runtime folder
  // The PulseAudio protocol socket; Start points XDG_RUNTIME_DIR at runtime_, so both servers
  // create it here.
  socket_ = runtime_ / "pulse/native";
  if (kind_ == Kind::PipeWire) {
    // WirePlumber keeps the default devices through D-Bus: a bus of its own.
    daemons_.emplace_back(std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                   "--address=unix:path=" + (runtime_ / "bus")},
                          std::vector<std::string>{}, runtime_ / "dbus.log");
    // dbus-daemon creates the socket file at that address once it listens, so its existence shows
    // that the bus is up.
    if (!WaitUntil([this] { return access((runtime_ / "bus").c_str(), F_OK) == 0; }, kReady)) {
      failure_ = "D-Bus did not start";
      return;
    }
  }
  // The && chain stops at the first failed step. Setting the default sink is retried because
  // PipeWire's session manager may not know the new sink yet.
  ok_ = Start() && AddOutput("spk") != "" &&
        WaitUntil([this] { return Pactl("set-default-sink spk") == "ok"; }, kReady) && AddMicrophone();
  // PULSE_SERVER is set for this process only on success; a failure with no reason of its own
  // carries the server's log.
  if (ok_) ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
  else if (failure_.empty()) failure_ = std::string(Name(kind_)) + " was not set up: " + Log();
}

SoundServer::~SoundServer() {
  ::unsetenv("PULSE_SERVER");
  // StopServer leaves D-Bus running; clearing daemons_ then destroys its ChildProcess, which stops
  // it.
  StopServer();
  daemons_.clear();
}

bool SoundServer::Start() {
  // HOME and XDG_RUNTIME_DIR both point into the private folder, and every daemon gets the same
  // bus address.
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime_.path(), "HOME=" + runtime_.path(),
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime_ / "bus")};
  if (kind_ == Kind::PulseAudio) {
    daemons_.emplace_back(std::vector<std::string>{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
                                                   "--load=module-native-protocol-unix"},
                          env, runtime_ / "server.log");
  } else {
    daemons_.emplace_back(std::vector<std::string>{"pipewire"}, env, runtime_ / "pipewire.log");
    // WirePlumber and pipewire-pulse connect to PipeWire's socket "pipewire-0", so they start only
    // after it appears.
    if (!WaitUntil([this] { return access((runtime_ / "pipewire-0").c_str(), F_OK) == 0; }, kReady)) return false;
    daemons_.emplace_back(std::vector<std::string>{"wireplumber"}, env, runtime_ / "wireplumber.log");
    daemons_.emplace_back(std::vector<std::string>{"pipewire-pulse"}, env, runtime_ / "server.log");
  }
  return WaitReady();
}

bool SoundServer::WaitReady() {
  // The socket file can exist before the server answers; "pactl info" succeeding shows that it
  // does.
  return WaitUntil([this] { return access(socket_.c_str(), F_OK) == 0 && Pactl("info >/dev/null") == "ok"; }, kReady);
}

void SoundServer::StopServer() {
  // Clients are stopped before the server they play to; reassigning micWriter_ elsewhere stops it
  // the same way.
  players_.clear();
  micWriter_.Stop();
  // The server's own processes, newest first; D-Bus stays for the next start.
  while (daemons_.size() > (kind_ == Kind::PipeWire ? 1u : 0u)) {
    // SIGKILL is the crash that Restart stands for.
    daemons_.back().Kill();
    daemons_.back().WaitForExit(std::chrono::seconds(5));
    daemons_.pop_back();
  }
  ::unlink(socket_.c_str());
  ::unlink((runtime_ / "pulse/pid").c_str());
  // A killed PipeWire leaves its socket: the next start would take it for
  // the new daemon's and start its clients before it listens.
  ::unlink((runtime_ / "pipewire-0").c_str());
  ::unlink((runtime_ / "pipewire-0.lock").c_str());
}

bool SoundServer::Restart() {
  StopServer();
  const auto failed = [this](const std::string& step) {
    failure_ = step;
    return false;
  };
  if (!Start()) return failed("the server did not start again");
  // A copy is needed because AddOutput refills outputs_ with the new module indices.
  const std::map<std::string, std::string> outputs = outputs_;
  outputs_.clear();
  for (const auto& [output, module] : outputs)
    if (AddOutput(output).empty()) return failed("output " + output + " not made again");
  // PipeWire's session manager takes a moment after its own start.
  if (!WaitUntil([this] { return Pactl("set-default-sink spk") == "ok"; }, kReady))
    return failed("spk not made the default output again");
  if (!AddMicrophone()) return failed("the microphone not made again");
  // PlayTone rewrites the same keys, so tones_ keeps its size for the check below.
  for (const auto& [output, frequency] : tones_) PlayTone(output, frequency);
  // Back as it was once every player plays again.
  if (!WaitUntil(
      [this] {
        // One line per sink input; for example, with tones on "spk" and "hp", at least two lines
        // are needed.
        const std::string inputs = Pactl("list sink-inputs short");
        return static_cast<size_t>(std::count(inputs.begin(), inputs.end(), '\n')) >= tones_.size();
      },
      kReady))
    return failed("the tones did not play again");
  return true;
}

std::string SoundServer::Pactl(const std::string& arguments) const {
  std::string output;
  const int status = RunCommand("PULSE_SERVER=unix:" + socket_ + " pactl " + arguments, &output);
  // A successful command that prints nothing becomes "ok" and a failed one becomes "", so callers
  // compare with "ok" for silent commands and read the text otherwise.
  return status == 0 ? (output.empty() ? "ok" : output) : "";
}

std::string SoundServer::LoadModule(const std::string& arguments) const {
  const std::string index = Pactl("load-module " + arguments);
  // load-module prints the new module's index; only the first line is kept.
  return index.substr(0, index.find('\n'));
}

std::string SoundServer::AddOutput(const std::string& name) {
  // An empty index means the module did not load, and nothing is recorded.
  const std::string module = LoadModule("module-null-sink sink_name=" + name + " rate=44100");
  if (module.empty()) return "";
  // PipeWire's session manager must have seen it before it can be the default.
  WaitUntil([&] { return Pactl("list sinks short").find(name) != std::string::npos; }, kReady);
  outputs_[name] = module;
  // A null sink nobody listens to closely renders in blocks of up to two
  // seconds; a quiet listener keeps it in small steps, as hardware plays.
  players_["listener:" + name] =
      ChildProcess({"parec", "--raw", "--latency-msec=20", "-d", name + ".monitor"}, {Environment()}, "/dev/null");
  return module;
}

bool SoundServer::RemoveOutput(const std::string& name) {
  // The player ends before its sink is unloaded. The listener is erased even when the name is
  // unknown, which returns false.
  StopTone(name);
  players_.erase("listener:" + name);
  const auto found = outputs_.find(name);
  if (found == outputs_.end()) return false;
  const bool removed = Pactl("unload-module " + found->second) == "ok";
  outputs_.erase(found);
  return removed;
}

void SoundServer::PlayTone(const std::string& output, int frequency) {
  // The frequency is recorded so Restart can play it again; assigning to players_[output] stops an
  // earlier tone on that output.
  tones_[output] = frequency;
  players_[output] = ChildProcess({"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                   "sine=frequency=" + std::to_string(frequency) + ":sample_rate=44100", "-ac", "2",
                                   "-f", "pulse", "-buffer_duration", "50", "-device", output, "tone"},
                                  {Environment()}, runtime_ / ("player-" + output + ".log"));
}

void SoundServer::StopTone(const std::string& output) {
  tones_.erase(output);
  players_.erase(output);
}

bool SoundServer::AddMicrophone(std::chrono::milliseconds quietFor) {
  const std::string fifo = runtime_ / "mic.fifo";
  ::unlink(fifo.c_str());  // a server that was killed leaves it behind
  // The pipe source reads mono s16le at 44100 Hz, the same format the writer below produces; the
  // index is kept for RemoveMicrophone.
  micModule_ = LoadModule("module-pipe-source source_name=mic file=" + fifo +
                          " format=s16le rate=44100 channels=1 "
                          "\"source_properties='device.description=\\\"Virtual Microphone\\\"'\"");
  if (micModule_.empty()) return false;
  // A substring match: any listed source whose line contains "mic" counts.
  if (!WaitUntil([&] { return Pactl("list sources short").find("mic") != std::string::npos; }, kReady)) return false;
  // The device exists but stays silent for quietFor, because the writer starts only afterwards.
  std::this_thread::sleep_for(quietFor);
  // The writer writes into the pipe, so it needs no PULSE_SERVER; assigning stops any earlier
  // writer.
  micWriter_ = ChildProcess({"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=44100", "-f", "s16le", "-ac", "1", "-y", fifo},
                            {}, runtime_ / "mic-writer.log");
  return WaitUntil([&] { return Pactl("set-default-source mic") == "ok"; }, kReady);
}

bool SoundServer::RemoveMicrophone() {
  micWriter_.Stop();
  // Unloading is tried only when a module index is known; the index is cleared either way.
  const bool removed = !micModule_.empty() && Pactl("unload-module " + micModule_) == "ok";
  micModule_.clear();
  return removed;
}

// Both servers write their log to server.log: pulseaudio directly, pipewire-pulse through Start.
std::string SoundServer::Log() const { return ReadFile(runtime_ / "server.log"); }

std::string SoundServer::MicWriterLog() const { return ReadFile(runtime_ / "mic-writer.log"); }

}  // namespace testsupport
