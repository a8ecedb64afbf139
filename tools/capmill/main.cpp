// capmill: records the desktop from scripts and servers, through the engine's
// exported functions only.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>
#include <algorithm>
#include <filesystem>

#include "EngineLists.h"
#include "FileSummary.h"
#include "RecordOptions.h"
#include "ReplayOptions.h"
#include "ReplaySave.h"
#include "StopWatch.h"
#include "capmill/capmill.h"

using namespace capmill::cli;

namespace {

// The URL as the engine's own lines show it (its key cut short).
std::string MaskStreamUrl(const std::string& url) {
  std::string masked(static_cast<size_t>(qelMaskStreamUrl(url.c_str(), nullptr, 0)), '\0');
  qelMaskStreamUrl(url.c_str(), masked.data(), static_cast<int>(masked.size()) + 1);
  return masked;
}

constexpr int kUsageError = 2;
constexpr int kRecordingFailed = 1;
constexpr int kStreamFailed = 3;

// The command's own lines and its summary. While a recording runs, standard
// output belongs to the summary alone: the engine's lines go to standard error.
FILE* messages = stderr;
FILE* summary = stdout;

int Fail(const std::string& message, int code = kUsageError) {
  std::fprintf(messages, "capmill: %s\n", message.c_str());
  std::fflush(messages);
  return code;
}

// The engine writes its report lines to standard output and standard error:
// both go to standard error (or nowhere, quiet), while the command keeps the
// real ones for its summary and its own lines.
void SeparateEngineOutput(bool quiet) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int summaryFd = ::dup(STDOUT_FILENO);
  const int messagesFd = ::dup(STDERR_FILENO);
  if (summaryFd < 0 || messagesFd < 0) return;
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  if (quiet) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::close(null);
    }
  }
  ::fcntl(summaryFd, F_SETFD, FD_CLOEXEC);
  ::fcntl(messagesFd, F_SETFD, FD_CLOEXEC);
  summary = ::fdopen(summaryFd, "w");
  messages = ::fdopen(messagesFd, "w");
  if (!summary) summary = stdout;
  if (!messages) messages = stderr;
}

// Which file a path names: a new recording replaces the file, never rewrites it.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  timespec modified;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, info.st_mtim};
}

// "$XDG_STATE_HOME/OrvexLite/NAME" (or under ~/.local/state); "" without either.
std::string StateFile(const std::string& name) {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::string base;
  if (state && *state == '/') base = state;
  else if (home && *home) base = std::string(home) + "/.local/state";
  else return "";
  return base + "/OrvexLite/" + name;
}

std::string ReadFirstLine(const std::string& path) {
  std::string line;
  if (std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "r")) {
    char buffer[512];
    if (std::fgets(buffer, sizeof buffer, file)) line = buffer;
    std::fclose(file);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// Written whole under another name, then put in place: never half a token.
void ReplaceFile(const std::string& path, const std::string& text) {
  if (path.empty()) return;
  const std::string folder = path.substr(0, path.rfind('/'));
  for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
    ::mkdir(folder.substr(0, slash).c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  const std::string temporary = path + ".new";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (!file) return;
  const bool written = std::fputs(text.c_str(), file) >= 0;
  if (std::fclose(file) == 0 && written) std::rename(temporary.c_str(), path.c_str());
  else std::remove(temporary.c_str());
}

void Record(const RecordOptions& options) {
  // No microphone named: the server's default source, whichever it is as
  // the recording goes (a headset plugged in is followed), not the one the
  // default was when it began.
  const std::string mic = options.desktopAudio == "only" ? QEL_DESKTOP_AUDIO_INPUT
                          : options.mic.empty()          ? std::string("audio=")
                                                         : "audio=" + options.mic;
  const char* out = options.output.c_str();
  if (options.streams.empty()) {
    if (options.audio) qelRecordScreenWithAudio(out, mic.c_str());
    else qelRecordScreen(out);
  } else {
    // The list entry point for one server too: a server that cannot be
    // reached is skipped, and the file is recorded all the same.
    std::vector<const char*> urls;
    for (const auto& url : options.streams) urls.push_back(url.c_str());
    qelRecordAndStreamDesktop(out, mic.c_str(), urls.data(), static_cast<int>(urls.size()));
  }
}

// One line per stream target, in the order given; true when all streamed to the end.
std::string Clock(double seconds) {
  const int at = static_cast<int>(seconds);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", at / 60, at % 60);
  return text;
}

// What a stream missed after it joined: ", 1 reconnect, missing 00:05–00:11".
// Empty when it carried the whole recording.
std::string Misses(int index) {
  constexpr int kShown = 8;
  double starts[kShown] = {}, ends[kShown] = {};
  int reconnects = 0;
  const int gaps = qelGetStreamGaps(index, &reconnects, starts, ends, kShown);
  std::string text;
  if (reconnects > 0) text += ", " + std::to_string(reconnects) + (reconnects == 1 ? " reconnect" : " reconnects");
  for (int i = 0; i < std::min(gaps, kShown); ++i)
    text += (i == 0 ? ", missing " : ", ") + Clock(starts[i]) + "\u2013" + Clock(ends[i]);
  if (gaps > kShown) text += " and " + std::to_string(gaps - kShown) + " more";
  return text;
}

// One line per stream; false when any failed or missed media after it joined.
bool ReportStreams(const RecordOptions& options, double recordedSeconds) {
  bool allWell = true;
  for (size_t i = 0; i < options.streams.size(); ++i) {
    const int index = static_cast<int>(i);
    double sent = 0, failedAt = 0;
    char reason[512] = {};
    const int result = qelGetStreamResult(index, &sent, &failedAt, reason, sizeof reason);
    const std::string url = MaskStreamUrl(options.streams[i]);
    const std::string misses = Misses(index);
    if (result == 1) {
      std::fprintf(summary, "stream %s: sent %.1f of %.1f s%s\n", url.c_str(), sent, recordedSeconds, misses.c_str());
      allWell = allWell && misses.empty();
      continue;
    }
    allWell = false;
    std::fprintf(summary, "stream %s: failed at %s (sent %.1f s): %s%s%s\n", url.c_str(), Clock(failedAt).c_str(), sent,
                 result == 0 && reason[0] ? reason : "no result", misses.empty() ? "" : "; ",
                 misses.empty() ? "" : misses.c_str() + 2);
  }
  return allWell;
}

// "sound: missing 00:05–00:10" when the sound's source was away; false then.
bool ReportSoundGaps() {
  constexpr int kShown = 8;
  double starts[kShown] = {}, ends[kShown] = {};
  const int gaps = qelGetSoundGaps(starts, ends, kShown);
  if (gaps <= 0) return true;
  std::string line = "sound: missing ";
  for (int i = 0; i < std::min(gaps, kShown); ++i) line += (i ? ", " : "") + Clock(starts[i]) + "\u2013" + Clock(ends[i]);
  if (gaps > kShown) line += " and " + std::to_string(gaps - kShown) + " more";
  std::fprintf(summary, "%s\n", line.c_str());
  return false;
}

int RunDevices(const std::vector<std::string>& args);

// Why the engine cannot record the area the options name ("" when it can):
// a window that does not exist, a region off the X11 screen. Never a silent
// fallback to the whole desktop.
std::string AreaRefusal(const RecordOptions& options) {
  const bool portal = options.screen == "portal" || (options.screen.empty() && std::getenv("WAYLAND_DISPLAY"));
  if (options.area.rfind("region:", 0) == 0 && !portal) {
    long long x = 0, y = 0, width = 0, height = 0;
    std::sscanf(options.area.c_str() + 7, "%lld,%lld,%lld,%lld", &x, &y, &width, &height);
    long long screenWidth = 0, screenHeight = 0;
    for (const MonitorLine& m : Monitors()) {
      screenWidth = std::max(screenWidth, static_cast<long long>(m.x) + m.width);
      screenHeight = std::max(screenHeight, static_cast<long long>(m.y) + m.height);
    }
    if (screenWidth > 0 && (x + width > screenWidth || y + height > screenHeight))
      return "--region " + options.area.substr(7) + " lies outside the screen (" + std::to_string(screenWidth) + "x" +
             std::to_string(screenHeight) + ")";
  }
  if (qelSetCaptureArea(options.area.c_str())) return "";
  if (options.area.rfind("window:", 0) == 0) return "no window with id " + options.area.substr(7);
  return "the area " + options.area + " cannot be recorded";
}

// replay: with it, the recording keeps its last seconds for SIGUSR1's saves.
int RunRecord(const std::vector<std::string>& args, const ReplayOptions* replay = nullptr) {
  std::string error;
  const std::optional<RecordOptions> parsed = ParseRecordOptions(args, error);
  if (!parsed) return Fail(error);
  const RecordOptions& options = *parsed;
  if (options.help) {
    std::fputs(kRecordUsage, stdout);
    return 0;
  }
  if (options.listDevices) return RunDevices({});
  // The user's earlier file is never lost to a new attempt unless asked.
  struct stat existing {};
  if (!options.overwrite && ::stat(options.output.c_str(), &existing) == 0)
    return Fail("'" + options.output + "' exists; add --overwrite (-y) to replace it");
  // A missing or closed folder, a folder in the file's place or a name the
  // file system refuses is found before recording: never a whole recording
  // that cannot take its name.
  if (char reason[256]; qelCheckOutputPath(options.output.c_str(), reason, sizeof reason) != 1)
    return Fail("cannot record to '" + options.output + "': " + reason);
  if (options.audio && !options.mic.empty()) {
    const std::vector<std::string> microphones = DeviceNames(false);
    if (std::find(microphones.begin(), microphones.end(), options.mic) == microphones.end())
      return Fail("no microphone is named '" + options.mic + "'; 'capmill devices' lists them");
  }
  // A pipe or a device named as the image would hold the command before it
  // records anything.
  if (struct stat image {}; !options.brandImage.empty() && ::stat(options.brandImage.c_str(), &image) == 0 &&
                            !S_ISREG(image.st_mode))
    return Fail("not a regular file: " + Printable(options.brandImage));
  if (!options.brandImage.empty() && !qelSetBrandOverlay(options.brandImage.c_str(), options.brandPlace.c_str()))
    return Fail("cannot draw '" + options.brandImage + "' at \"" + options.brandPlace +
                "\": not an image that can be read, or not a placement --help lists");
  if (!options.camera.empty() && !qelSetCameraOverlay(options.camera.c_str(), options.cameraShape,
                                                      options.cameraSize, options.cameraPlace.c_str())) {
    const std::vector<std::string> cameras = DeviceNames(true);
    if (std::find(cameras.begin(), cameras.end(), options.camera) != cameras.end() ||
        options.camera.rfind("lavfi:", 0) == 0 || options.camera.rfind("file:", 0) == 0)
      return Fail("cannot draw the camera at \"" + options.cameraPlace + "\": not a placement --help lists");
    std::string list;
    for (const std::string& name : cameras) list += "\n  " + name;
    return Fail("no camera named " + options.camera + "; the cameras are:" + (list.empty() ? " none" : list));
  }
  if (options.area.rfind("monitor:", 0) == 0) {
    const std::string name = options.area.substr(8);
    const std::vector<MonitorLine> monitors = Monitors();
    if (name != "primary" && std::none_of(monitors.begin(), monitors.end(),
                                          [&](const MonitorLine& m) { return m.name == name; })) {
      std::string list;
      for (const MonitorLine& m : monitors) list += "\n  " + m.name;
      return Fail("no monitor named " + name + "; the monitors are:" + (list.empty() ? " none" : list));
    }
  }
  if (const std::string why = AreaRefusal(options); !why.empty()) return Fail(why);
  if (replay) {
    std::error_code made;
    std::filesystem::create_directories(replay->dir, made);
    if (made || !std::filesystem::is_directory(replay->dir))
      return Fail("cannot keep replays in '" + replay->dir + "': " + (made ? made.message() : "not a folder"));
    if (qelStartReplayBuffer(replay->keep, replay->maxMemoryMb) != 1) return Fail("--keep takes 5 to 600 seconds");
  }
  qelRecoverUnfinishedRecordings(ReportRecovered, nullptr);
  SeparateEngineOutput(options.quiet);

  qelsetFrameRate(options.fps);
  qelSetCrf(options.crf);
  qelSetVideoRes(options.width, options.height);
  qelSetScreenSource(options.screen.c_str());
  qelSetDesktopAudio(options.desktopAudio == "mix" ? 1 : options.desktopAudio == "track" ? 2 : 0);
  // The screen chosen at the portal before is restored without asking.
  // --choose forgets it: the desktop asks again, and a refusal leaves none.
  const std::string tokenFile = StateFile("screen-share-token");
  if (options.chooseAgain) ::unlink(tokenFile.c_str());
  qelSetScreenShareToken(options.chooseAgain ? "" : ReadFirstLine(tokenFile).c_str());

  // An earlier file at the path stays until the recording has something in
  // its place; it must not pass for this recording.
  const std::optional<FileIdentity> earlier = IdentityOf(options.output);
  std::atomic<bool> started{false}, finished{false};
  qelSetRecordingStateCallback(NoteStarted, &started);
  std::atomic<bool> saveFailed{false};
  const std::function<void()> save = [&] {
    if (!SaveReplay(replay->dir, summary)) saveFailed = true;
  };
  std::thread watcher([&] {
    WatchForStop(messages, options.seconds, started, finished, replay ? save : std::function<void()>{},
                 replay && replay->saveOnExit);
  });
  Record(options);
  finished = true;  // the watcher looks at most 20 ms later
  watcher.join();
  qelSetRecordingStateCallback(nullptr, nullptr);
  // Tokens serve once: the portal's new one replaces the stored one.
  if (char token[512]; qelGetScreenShareToken(token, sizeof token) > 0) ReplaceFile(tokenFile, std::string(token) + "\n");

  const std::optional<FileIdentity> now = IdentityOf(options.output);
  if (!now || (earlier && *now == *earlier)) {
    // The engine may have kept the recording under another name: its report says which.
    char reason[4096] = {};
    if (qelGetRecordingStopReason(reason, sizeof reason) > 0) return Fail(std::string("recording failed: ") + reason, kRecordingFailed);
    // The engine's plain recordings end their error line without a line end.
    if (!options.quiet && options.streams.empty()) {
      std::fflush(stdout);
      std::fputc('\n', messages);
    }
    return Fail("recording failed: no playable file at '" + options.output + "'", kRecordingFailed);
  }
  const FileSummary file = SummariseFile(options.output);
  if (!file.readable || file.videoFrames == 0)
    return Fail("recording failed: no playable file at '" + options.output + "'", kRecordingFailed);
  std::fprintf(summary, "%s\n", SummaryLine(options.output, file).c_str());
  // A size or rate the computer cannot keep up with gives a file of a few
  // frames: that is no recording of what was asked.
  // Frames from the first to the last, at the rate asked: what a computer
  // that kept up would have written.
  const long asked = std::lround(file.videoSpanSeconds * options.fps) + 1;
  // Ordinary 30 fps recordings here deliver 88-96 % of their frames; below
  // four in five the recording is not what was asked.
  const bool framesLost = asked > 0 && file.videoFrames * 5 < asked * 4;
  if (framesLost)
    std::fprintf(summary, "frames: only %ld of %ld recorded; the computer could not keep up at this size and rate\n",
                 file.videoFrames, asked);
  const bool streamsWell = ReportStreams(options, file.durationSeconds);
  const bool soundWhole = ReportSoundGaps();
  // A camera that gave no pictures left its card in the recording instead:
  // not what was asked, though the rest is whole.
  char camera[1024] = {};
  const bool cameraFailed = !options.camera.empty() && qelGetCameraProblem(camera, sizeof camera) > 0;
  if (cameraFailed) std::fprintf(summary, "camera %s: %s\n", Printable(options.camera).c_str(), camera);
  std::fflush(summary);
  // Ended early by the engine (a full disk, a lost screen): the line saying
  // why is already on standard error; the file keeps what was recorded.
  if (qelGetRecordingStopReason(nullptr, 0) > 0 || framesLost || cameraFailed) return kRecordingFailed;
  return streamsWell && soundWhole && !saveFailed ? 0 : kStreamFailed;
}

int RunDevices(const std::vector<std::string>& args) {
  bool json = false;
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(kDevicesUsage, stdout);
      return 0;
    }
    if (arg == "--json") {
      json = true;
      continue;
    }
    return Fail("unknown argument '" + Printable(arg) + "' for devices");
  }
  qelRecoverUnfinishedRecordings(ReportRecovered, nullptr);
  const std::vector<std::string> microphones = DeviceNames(false), cameras = DeviceNames(true);
  const std::vector<MonitorLine> monitors = Monitors();
  const std::string defaultMicrophone = qelGetDefaultAudioDeviceNameAsString();
  std::vector<char> desktopSound(static_cast<size_t>(qelGetDesktopAudioSource(nullptr, 0)) + 1);
  qelGetDesktopAudioSource(desktopSound.data(), static_cast<int>(desktopSound.size()));
  if (json) {
    const auto array = [](const std::vector<std::string>& names) {
      std::string text = "[";
      for (size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + JsonText(names[i]);
      return text + "]";
    };
    std::string screens = "[";
    for (const MonitorLine& m : monitors)
      screens += (screens.size() > 1 ? ", " : "") + std::string("{\"name\": ") + JsonText(m.name) +
                 ", \"x\": " + std::to_string(m.x) + ", \"y\": " + std::to_string(m.y) +
                 ", \"width\": " + std::to_string(m.width) + ", \"height\": " + std::to_string(m.height) +
                 ", \"primary\": " + (m.primary ? "true" : "false") + "}";
    std::printf("{\"microphones\": %s, \"cameras\": %s, \"monitors\": %s], \"defaultMicrophone\": %s, "
                "\"desktopSound\": %s}\n",
                array(microphones).c_str(), array(cameras).c_str(), screens.c_str(), JsonText(defaultMicrophone).c_str(),
                JsonText(desktopSound.data()).c_str());
    return 0;
  }
  std::printf("Microphones:\n");
  for (const std::string& name : microphones) std::printf("  %s\n", name.c_str());
  std::printf("Cameras:\n");
  for (const std::string& name : cameras) std::printf("  %s\n", name.c_str());
  std::printf("Monitors:\n");
  for (const MonitorLine& m : monitors)
    std::printf("  %s %dx%d at %d,%d%s\n", m.name.c_str(), m.width, m.height, m.x, m.y, m.primary ? " (primary)" : "");
  std::printf("Default microphone: %s\n", defaultMicrophone.c_str());
  std::printf("Desktop sound: %s\n", desktopSound[0] ? desktopSound.data() : "(no output)");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kMainUsage, stderr);
    return kUsageError;
  }
  // A file size limit must end the recording cleanly through a refused
  // write, not kill the process with the file unfinished.
  ::signal(SIGXFSZ, SIG_IGN);
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kMainUsage, stdout);
    return 0;
  }
  if (command != "record" && command != "devices" && command != "replay")
    return Fail("unknown command '" + command + "' (try capmill --help)");
  // Recordings an earlier run left unfinished (a crash, a power loss) are
  // recovered by a command that goes on to run: never by one refused for
  // its arguments.
  if (command == "record") {
    // Taken as the stop from the first moment, in every thread: one that
    // comes while the options are read or the engine opens its devices is
    // kept for the watcher, not lost (nor the command killed with nothing
    // recorded).
    pthread_sigmask(SIG_BLOCK, &StopSignals(), nullptr);
    return RunRecord(args);
  }
  if (command == "replay") {
    // As record's, and SIGUSR1 kept for the saves from the first moment.
    pthread_sigmask(SIG_BLOCK, &ReplaySignals(), nullptr);
    std::string error;
    std::vector<std::string> recordArgs;
    const std::optional<ReplayOptions> replay = ParseReplayOptions(args, recordArgs, error);
    if (!replay) return Fail(error);
    if (replay->help) {
      std::fputs(kReplayUsage, stdout);
      return 0;
    }
    return RunRecord(recordArgs, &*replay);
  }
  if (command == "devices") return RunDevices(args);
  return Fail("unknown command '" + command + "' (try capmill --help)");
}
