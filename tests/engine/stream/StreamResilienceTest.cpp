// Streaming to real RTMP servers while one of them stalls: the file, the
// healthy streams and the engine's controls must not suffer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Fixtures.h"
#include "LogCapture.h"
#include "MediaProbe.h"
#include "RecordingEnvironment.h"
#include "capmill/capmill.h"
#include "src/stream/StreamUrl.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t kFrameInterval90k = 9000;  // at 10 fps
// Under ThreadSanitizer everything runs several times slower: that run looks
// for races, and the timing limits are judged by the plain build.
#ifdef __SANITIZE_THREAD__
constexpr bool kTimingApplies = false;
#else
constexpr bool kTimingApplies = true;
#endif

class StreamResilienceTest : public RecordingSuite<640, 480> {
 protected:
  void SetUp() override {
    RecordingSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (const std::string why = MissingRtmpTools(); !why.empty()) GTEST_SKIP() << why;
    qelsetFrameRate(10);
    qelSetCrf(30);
    qelSetVideoRes(640, 480);
  }
  TempDir dir_;
};

// Carries one connection from a loopback port to the server's and can stop
// reading from its client, as a server that stalls does. Its receive buffer
// is small and fixed: on loopback the system would otherwise take seconds of
// the stream before the sender noticed.
class StallingRelay {
 public:
  explicit StallingRelay(int serverPort) : serverPort_(serverPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 16 * 1024;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(listener_, 1) == 0 &&
          ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    port_ = ntohs(address.sin_port);
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~StallingRelay() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  void Stall(bool stalled) { stalled_ = stalled; }

 private:
  void Run() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(serverPort_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      char buffer[16384];
      while (!stopping_) {
        pollfd ends[2] = {{client, static_cast<short>(stalled_ ? 0 : POLLIN), 0}, {server, POLLIN, 0}};
        if (::poll(ends, 2, 20) < 0) break;
        bool open = true;
        for (int i = 0; i < 2 && open; ++i) {
          if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
          open = got > 0 && WriteAll(i == 0 ? server : client, buffer, got);
        }
        if (!open) break;
      }
    }
    ::close(server);
    ::close(client);
  }
  static bool WriteAll(int descriptor, const char* data, ssize_t size) {
    while (size > 0) {
      const ssize_t put = ::write(descriptor, data, size);
      if (put <= 0) return false;
      data += put;
      size -= put;
    }
    return true;
  }

  int serverPort_;
  int listener_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stalled_{false}, stopping_{false};
  std::thread thread_;
};

// Sets the send buffer of this process's connection to the port (which also
// stops the system from growing it); false when there is none.
bool ShrinkSendBuffer(int port, int bytes) {
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int descriptor = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != port)
      continue;
    found |= ::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
  }
  return found;
}

int64_t LargestStep(const ProbedStream& stream) {
  const std::vector<int64_t> pts = stream.SortedPts();
  int64_t largest = 0;
  for (size_t i = 1; i < pts.size(); ++i) largest = std::max(largest, pts[i] - pts[i - 1]);
  return largest;
}

TEST_F(StreamResilienceTest, AFrozenServerCostsNeitherTheFileNorTheOtherStreamsNorTheControls) {
  RtmpServer healthyA, frozen, healthyB;
  ASSERT_TRUE(healthyA.ok() && frozen.ok() && healthyB.ok());
  const std::string urls[] = {healthyA.Url("a"), frozen.Url("f"), healthyB.Url("b")};
  const char* list[] = {urls[0].c_str(), urls[1].c_str(), urls[2].c_str()};
  const std::string path = dir_ / "stall.mp4";
  const std::string mic = RecordingEnvironment::MicInput();
  std::atomic<bool> returned{false};
  std::thread recording([&] {
    qelRecordAndStreamDesktop(path.c_str(), mic.c_str(), list, 3);
    returned = true;
  });
  ASSERT_TRUE(WaitUntil([] { return qelGetGlobalTimer() != nullptr; }, std::chrono::seconds(15)));

  // The controls are asked every 100 ms for 12 s; the second server freezes at 3 s.
  const auto start = Clock::now();
  std::chrono::microseconds slowest{0};
  bool frozenYet = false;
  while (Clock::now() - start < std::chrono::seconds(12)) {
    if (!frozenYet && Clock::now() - start > std::chrono::seconds(3)) {
      frozen.Freeze();
      frozenYet = true;
    }
    const auto asked = Clock::now();
    (void)qelIsRecordingPaused();
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto stopAsked = Clock::now();
  qelStopRecording();
  recording.join();
  const auto stopTook = Clock::now() - stopAsked;
  frozen.Thaw();
  EXPECT_TRUE(returned);
  if (kTimingApplies) {
    EXPECT_LT(slowest, std::chrono::milliseconds(50));
    EXPECT_LT(stopTook, std::chrono::seconds(3));
  }

  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok);
  ASSERT_NE(file.Video(), nullptr);
  if (kTimingApplies) {
    EXPECT_LT(LargestStep(*file.Video()), 3 * kFrameInterval90k);
  }
  EXPECT_GT(file.Video()->DurationSeconds(), 11.0);
  EXPECT_EQ(DecodeErrors(path), "");
  for (RtmpServer* server : {&healthyA, &healthyB}) {
    const std::string flv = server->RecordedFile(server == &healthyA ? "a" : "b");
    const ProbedFile stream = ProbeFile(flv);
    ASSERT_TRUE(stream.ok) << flv;
    ASSERT_NE(stream.Video(), nullptr);
    EXPECT_NEAR(stream.Video()->DurationSeconds(), file.Video()->DurationSeconds(), 1.0) << flv;
    EXPECT_EQ(DecodeErrors(flv), "") << flv;
  }
}

// A server that stops reading for 4 s, longer than the 2 s a stream may
// fall behind, then reads again while the recording goes on: its stream
// drops pictures, says so, and resumes on a key frame that viewers decode.
TEST_F(StreamResilienceTest, AStreamThatFellBehindResumesOnAKeyFrame) {
  RtmpServer server;
  ASSERT_TRUE(server.ok());
  StallingRelay relay(server.port());
  ASSERT_TRUE(relay.ok());
  LogCapture logs;
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(relay.port()) + "/live/late";
  const std::string path = dir_ / "behind.mp4";
  const std::string mic = RecordingEnvironment::MicInput();
  const char* list[] = {url.c_str()};
  std::thread recording([&] { qelRecordAndStreamDesktop(path.c_str(), mic.c_str(), list, 1); });
  ASSERT_TRUE(WaitUntil([] { return qelGetGlobalTimer() != nullptr; }, std::chrono::seconds(15)));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(ShrinkSendBuffer(relay.port(), 32 * 1024));
  relay.Stall(true);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  relay.Stall(false);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  qelStopRecording();
  recording.join();

  const std::string shown = "Stream " + capmill::MaskStreamUrl(url);
  const std::string debug = logs.Debug();
  const size_t behind = debug.find(shown + " is more than 2 s behind; dropping video until the next key frame\n");
  const size_t caughtUp = debug.find(shown + " caught up\n");
  EXPECT_NE(behind, std::string::npos) << debug;
  EXPECT_NE(caughtUp, std::string::npos) << debug;
  EXPECT_LT(behind, caughtUp);
  EXPECT_EQ(debug.find(": connection lost"), std::string::npos) << debug;  // the connection itself held

  const std::string flv = server.RecordedFile("late");
  const ProbedFile stream = ProbeFile(flv);
  ASSERT_TRUE(stream.ok && stream.Video());
  EXPECT_EQ(DecodeErrors(flv), "");
  // The dropped pictures leave gaps in the stream's picture (the key frames
  // of the stretch still pass, a second apart); what follows each gap is a
  // key frame.
  const ProbedStream& video = *stream.Video();
  int gaps = 0;
  for (size_t i = 1; i < video.dts.size(); ++i)
    if (video.dts[i] - video.dts[i - 1] > 500) {  // FLV counts milliseconds
      ++gaps;
      EXPECT_TRUE(video.key[i]) << "after the gap from " << video.dts[i - 1] << " to " << video.dts[i] << " ms";
    }
  EXPECT_GT(gaps, 0) << "no picture was dropped";
  // And it went on to the end of the recording.
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video());
  EXPECT_NEAR(video.DurationSeconds(), file.Video()->DurationSeconds(), 1.0);
}

TEST_F(StreamResilienceTest, AServerThatComesBackGetsTheStreamAgain) {
  RtmpServer server;
  ASSERT_TRUE(server.ok());
  LogCapture logs;
  const std::string url = server.Url("back");
  const std::string path = dir_ / "reconnect.mp4";
  const std::string mic = RecordingEnvironment::MicInput();
  const char* list[] = {url.c_str()};
  std::thread recording([&] { qelRecordAndStreamDesktop(path.c_str(), mic.c_str(), list, 1); });
  ASSERT_TRUE(WaitUntil([] { return qelGetGlobalTimer() != nullptr; }, std::chrono::seconds(15)));
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  server.Stop();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(WaitUntil([&] { return logs.Debug().find(": reconnected\n") != std::string::npos; }, std::chrono::seconds(20)));
  const double reconnectedAt = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  qelStopRecording();
  recording.join();

  const std::string debug = logs.Debug();
  EXPECT_NE(debug.find("Stream " + capmill::MaskStreamUrl(url) + ": connection lost, reconnecting in 2.0 s\n"), std::string::npos);
  EXPECT_NE(debug.find("Stream " + capmill::MaskStreamUrl(url) + ": reconnect attempt 1\n"), std::string::npos);
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(DecodeErrors(path), "");  // the file never noticed
  const ProbedFile stream = ProbeFile(server.RecordedFile("back"));
  ASSERT_TRUE(stream.ok);
  ASSERT_NE(stream.Video(), nullptr);
  EXPECT_EQ(DecodeErrors(server.RecordedFile("back")), "");
  // The second publication runs from the reconnect to the end of the recording.
  EXPECT_NEAR(stream.Video()->DurationSeconds(), file.Video()->DurationSeconds() - reconnectedAt, 1.0);

  // The report tells the stretch the server missed and the reconnection,
  // and does not count the missed stretch as sent.
  double sent = 0, starts[4] = {}, ends[4] = {};
  int reconnects = 0;
  EXPECT_EQ(qelGetStreamResult(0, &sent, nullptr, nullptr, 0), 1);
  ASSERT_EQ(qelGetStreamGaps(0, &reconnects, starts, ends, 4), 1);
  EXPECT_EQ(reconnects, 1);
  const double mediaOffset = 0.5;  // the picture's timeline starts at the audio delay
  EXPECT_NEAR(starts[0], 3 + mediaOffset, 1.0);
  EXPECT_GE(ends[0], reconnectedAt + mediaOffset - 0.5);
  EXPECT_LE(ends[0], reconnectedAt + mediaOffset + 1.5);
  EXPECT_NEAR(sent, file.Video()->DurationSeconds() - (ends[0] - starts[0]), 0.5);
}

}  // namespace
