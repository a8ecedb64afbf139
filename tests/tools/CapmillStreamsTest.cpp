// Streams never hold the recording back: many servers, dead ones and a
// frozen one cost neither the start, the sync nor the stop, and the summary
// says what each stream missed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AvSyncAnalysis.h"
#include "MediaProbe.h"
#include "RecordingEnvironment.h"
#include "src/stream/StreamUrl.h"

using namespace testsupport;
using capmill::MaskStreamUrl;
using Clock = std::chrono::steady_clock;

namespace {

class CapmillStreams : public RecordingSuite<640, 480> {
 protected:
  void SetUp() override {
    RecordingSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (const std::string why = MissingRtmpTools(); !why.empty()) GTEST_SKIP() << why;
  }
  std::vector<std::string> Record(const std::string& path, const std::vector<std::string>& urls) const {
    std::vector<std::string> argv = {CAPMILL_CLI_PATH, "record", path, "--fps", "30", "--mic",
                                     RecordingEnvironment::Get().mic->Description()};
    for (const std::string& url : urls) argv.insert(argv.end(), {"--stream", url});
    return argv;
  }
  // A flash and a beep 2.5 s after the recording is started (see Run).
  ChildProcess Events() const {
    return ChildProcess({ORVEX_FLASH_BEEP, "--sink", "tone", "--every", "3.5", "--count", "1"},
                        {"DISPLAY=" + RecordingEnvironment::Get().desktop->display()}, dir_ / "flash-beep.log");
  }
  // Starts argv a second after the flash-and-beep tool (so its playback has
  // settled), interrupts it `seconds` after its start as Ctrl+C would, and
  // waits for it: its exit code and how long it took to exit.
  std::pair<int, double> Run(std::vector<std::string> argv, double seconds,
                             const std::function<void(double)>& during = {}) {
    ChildProcess events = Events();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ChildProcess recorder(argv, {"ORVEX_DEBUG_LOG=" + (dir_ / "debug.log")}, dir_ / "capmill.log");
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
      if (during) during(std::chrono::duration<double>(Clock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(recorder.pid(), SIGINT);
    const auto interrupted = Clock::now();
    const std::optional<int> code = recorder.WaitForExit(std::chrono::seconds(30));
    return {code.value_or(-2), std::chrono::duration<double>(Clock::now() - interrupted).count()};
  }
  // Standard output and standard error, then the debug channel.
  std::string Said() const { return ReadFile(dir_ / "capmill.log") + ReadFile(dir_ / "debug.log"); }
  TempDir dir_;
};

void ExpectInStep(const std::string& path) {
  const avsync::Analysis analysis = avsync::Analyze(path);
  ASSERT_EQ(analysis.error, "") << path;
  ASSERT_EQ(analysis.events.size(), 1u) << path << ": " << analysis.flashes.size() << " flashes, "
                                        << analysis.beeps.size() << " beeps";
  EXPECT_LE(std::abs(analysis.events[0].OffsetMs()), 33.3) << path << ": event at " << analysis.events[0].flashSeconds;
}

// Forty servers connect beside the recording, not before it: a recording
// interrupted 4 s after the call holds 3.5 s, in step in the file and in the
// streams, and every stream decodes.
TEST_F(CapmillStreams, FortyServersNeitherDelayNorShiftTheRecording) {
  RtmpServer server;
  ASSERT_TRUE(server.ok());
  constexpr int kTargets = 40;
  std::vector<std::string> urls;
  for (int i = 0; i < kTargets; ++i) urls.push_back(server.Url("target-key-" + std::to_string(100 + i)));
  const std::string path = dir_ / "forty.mp4";
  const auto [code, exitSeconds] = Run(Record(path, urls), 4.0);
  const std::string said = Said();
  EXPECT_EQ(code, 0) << said;
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video()) << said;
  EXPECT_GE(file.Video()->DurationSeconds(), 3.5) << said;
  ExpectInStep(path);
  for (int i : {0, kTargets - 1}) ExpectInStep(server.RecordedFile("target-key-" + std::to_string(100 + i)));
  for (int i = 0; i < kTargets; ++i) {
    const std::string flv = server.RecordedFile("target-key-" + std::to_string(100 + i));
    EXPECT_EQ(DecodeErrors(flv), "") << flv;
    EXPECT_NE(said.find("stream " + MaskStreamUrl(urls[i]) + ": sent "), std::string::npos) << said;
  }
  EXPECT_EQ(said.find("target-key-1"), std::string::npos) << "a key shown in full:\n" << said;
}

// A UDP port on loopback that takes name queries and never answers.
class SilentNameServer {
 public:
  SilentNameServer() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    ::inet_pton(AF_INET, kAddress, &address.sin_addr);
    ok_ = socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SilentNameServer() {
    if (socket_ >= 0) ::close(socket_);
  }
  bool ok() const { return ok_; }
  // Runs argv in a mount namespace of its own whose resolver asks this server.
  std::vector<std::string> AskedBy(const std::vector<std::string>& argv, const std::string& folder) const {
    const std::string conf = folder + "/resolv.conf";
    std::ofstream(conf) << "nameserver " << kAddress << "\noptions timeout:30 attempts:1\n";
    std::string command = "mount --bind " + conf + " /etc/resolv.conf && exec";
    for (const std::string& arg : argv) command += " '" + arg + "'";
    return {"unshare", "--mount", "--propagation", "private", "sh", "-c", command};
  }
  static constexpr const char* kAddress = "127.53.53.53";

 private:
  int socket_ = -1;
  bool ok_ = false;
};

// A host whose name never resolves, a closed port and a server that freezes
// once streaming: the recording starts at once, keeps its sync, stops within
// 3 s of Ctrl+C, and the summary names each failure; exit code 3.
TEST_F(CapmillStreams, DeadAndFrozenServersCostNeitherTheStartNorTheStop) {
  if (::geteuid() != 0 || !HaveProgram("unshare")) GTEST_SKIP() << "needs root for a private resolver";
  SilentNameServer names;
  ASSERT_TRUE(names.ok()) << "cannot bind " << SilentNameServer::kAddress << ":53";
  RtmpServer frozen, healthy;
  ASSERT_TRUE(frozen.ok() && healthy.ok());
  const std::string unresolved = "rtmp://stream.unanswered.example/live/unresolved-key";
  const std::string closed = "rtmp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/live/closed-port-key";
  const std::vector<std::string> urls = {unresolved, closed, frozen.Url("frozen-server-key"),
                                         healthy.Url("healthy-server-key")};
  const std::string path = dir_ / "dead.mp4";
  bool frozenYet = false;
  const auto [code, exitSeconds] = Run(names.AskedBy(Record(path, urls), dir_.path()), 4.0, [&](double at) {
    if (at >= 2.0 && !frozenYet) {
      frozen.Freeze();
      frozenYet = true;
    }
  });
  frozen.Thaw();
  const std::string said = Said();
  EXPECT_EQ(code, 3) << said;
  EXPECT_LT(exitSeconds, 3.0) << said;
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video()) << said;
  EXPECT_GE(file.Video()->DurationSeconds(), 3.5) << said;
  EXPECT_EQ(DecodeErrors(path), "");
  ExpectInStep(path);
  EXPECT_NE(said.find("stream " + MaskStreamUrl(unresolved) +
                      ": failed at 00:00 (sent 0.0 s): cannot resolve host stream.unanswered.example"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("stream " + MaskStreamUrl(closed) + ": failed at 00:00 (sent 0.0 s): Unable to open stream "
                      "output (" + MaskStreamUrl(closed) + "): Connection refused"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("stream " + MaskStreamUrl(healthy.Url("healthy-server-key")) + ": sent "), std::string::npos)
      << said;
  for (const char* key : {"unresolved-key", "closed-port-key", "frozen-server-key", "healthy-server-key"})
    EXPECT_EQ(said.find(key), std::string::npos) << key << " shown in full:\n" << said;
}

// A server restarted while the recording runs gets the stream again; the
// summary tells the stretch it missed and the reconnection, and the exit
// code says that a stream missed media.
TEST_F(CapmillStreams, ARestartedServerIsReportedWithWhatItMissed) {
  RtmpServer server;
  ASSERT_TRUE(server.ok());
  const std::string url = server.Url("restarted-server-key");
  bool stopped = false, started = false;
  const auto [code, exitSeconds] = Run(Record(dir_ / "restart.mp4", {url}), 14.0, [&](double at) {
    if (at >= 4.0 && !stopped) {
      server.Stop();
      // The restarted server writes its record anew: the first one is kept.
      stopped = true;
      std::filesystem::copy_file(server.RecordedFile("restarted-server-key"), dir_ / "before.flv");
    }
    if (at >= 8.0 && !started) started = server.Start();
  });
  ASSERT_TRUE(started);
  const std::string said = Said();
  EXPECT_EQ(code, 3) << said;
  const std::string line = "stream " + MaskStreamUrl(url) + ": sent ";
  const size_t at = said.find(line);
  ASSERT_NE(at, std::string::npos) << said;
  const std::string summary = said.substr(at, said.find('\n', at) - at);
  const size_t gap = summary.find(", 1 reconnect, missing 00:");
  ASSERT_NE(gap, std::string::npos) << summary;
  // Lost about 4 s into the recording (the file's timeline starts at 0.5 s),
  // back within the reconnect back-off of the restart at about 8 s.
  const int from = std::stoi(summary.substr(gap + 26, 2));
  const int to = std::stoi(summary.substr(summary.find("\u2013", gap) + 6, 2));
  EXPECT_GE(from, 3);
  EXPECT_LE(from, 5);
  EXPECT_GE(to, 8);
  EXPECT_LE(to, 13);
  EXPECT_EQ(DecodeErrors(server.RecordedFile("restarted-server-key")), "");
  EXPECT_EQ(said.find("restarted-server-key"), std::string::npos) << said;

  // What was missed is what the server's own record lacks: from the last
  // packet it took before the restart to the first it took after, within
  // 0.3 s (the summary gives whole seconds; the debug log the milliseconds).
  const std::string log = ReadFile(dir_ / "debug.log");
  const size_t missed = log.find("Stream 0 missed the media from ");
  ASSERT_NE(missed, std::string::npos) << log;
  double fromSeconds = 0, toSeconds = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + missed, "Stream 0 missed the media from %lf s to %lf s", &fromSeconds, &toSeconds),
            2);
  const ProbedFile before = ProbeFile(dir_ / "before.flv"), after = ProbeFile(server.RecordedFile("restarted-server-key"));
  ASSERT_TRUE(before.ok && after.ok);
  double lastTaken = 0, firstTakenAgain = 1e9;
  for (const ProbedStream& stream : before.streams)
    lastTaken = std::max(lastTaken, stream.StartSeconds() + stream.DurationSeconds());
  for (const ProbedStream& stream : after.streams) firstTakenAgain = std::min(firstTakenAgain, stream.StartSeconds());
  std::printf("missed %.3f-%.3f s; the server's record lacks %.3f-%.3f s\n", fromSeconds, toSeconds, lastTaken,
              firstTakenAgain);
  EXPECT_NEAR(fromSeconds, lastTaken, 0.3);
  EXPECT_NEAR(toSeconds, firstTakenAgain, 0.3);
}

}  // namespace
