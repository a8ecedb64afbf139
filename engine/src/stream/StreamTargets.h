// Live stream targets: one output container per URL, fed with copies of the
// packets written to the file.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/capture/MediaInput.h"
#include "src/capture/PacketOutlet.h"
#include "src/stream/StreamResults.h"

namespace capmill {


// The first outcome of each target of a list, for the two lines that sum
// the set-up up once every target has connected or failed once.
class StreamSetUpTally {
 public:
  explicit StreamSetUpTally(int targets) : pending_(targets) {}
  void Settled(bool connected);

 private:
  std::mutex lock_;
  int pending_;
  int connected_ = 0;
};

// One stream target. Owned by the recording operation; the engine's registry
// only refers to it. Capture threads hand it packet copies; its own sender
// thread connects, and does all the network writing, so a slow, stalled or
// unreachable server never holds up the file, the engine or the other targets.
class StreamTarget {
 public:
  explicit StreamTarget(AVFormatContext* container);
  ~StreamTarget();  // finishes the sender, closes the connection, frees the container
  StreamTarget(const StreamTarget&) = delete;
  StreamTarget& operator=(const StreamTarget&) = delete;

  // Touched by the setting-up thread until StartSender, then by the sender only.
  AVFormatContext* container = nullptr;
  // The header of a target whose video track has no decoder configuration yet
  // waits for the first key frame, which carries the parameter sets.
  bool headerWritten = false;
  bool headerPending = false;
  // Set once a write timed out, or at the end of the flush: the connection's
  // blocking calls give up at once.
  std::atomic<bool> abandoned{false};

  std::string Url() const;
  // Whether the target carries a track of the type. Fixed when the sender
  // starts, so capture threads may ask while the sender replaces its container.
  bool Carries(AVMediaType type) const { return type == AVMEDIA_TYPE_VIDEO ? hasVideo_ : type == AVMEDIA_TYPE_AUDIO && hasAudio_; }

  // Starts the sender, which connects first; index names the target in
  // reports (-1: the single target). A target that cannot connect is retried
  // like a lost connection; firstConnectFailed, when given, is told of the
  // first failure instead (the target then gives up).
  // Its outcome goes to results (null: none kept).
  void StartSender(int index, std::shared_ptr<StreamResults> results, std::shared_ptr<StreamSetUpTally> tally = nullptr,
                   std::function<void(const std::string&)> firstConnectFailed = {});
  // Hands over a copy of a packet (timestamps in the file track's time base);
  // the copy is consumed. Never blocks on the network.
  void Enqueue(AVPacket* copy, const AVStream* source);
  // Asks the sender to send what is queued and then the trailer; every
  // blocking call of its connection gives up at the deadline.
  void BeginFinish(std::chrono::steady_clock::time_point deadline);
  // Waits until the sender is done or the deadline passes (then the
  // connection is interrupted), and joins it. Once per target; later calls return.
  void EndFinish(std::chrono::steady_clock::time_point deadline);

 private:
  struct Queued {
    AVPacket* packet;
    AVRational timeBase;
    AVMediaType type;
    int64_t mediaMs;
  };
  void SenderLoop();
  void Send(Queued& item);
  void ConnectionLost();
  // Connects, the first time or again once the back-off has passed; true when connected.
  bool Connect();
  // Resolves, opens and writes the header of a fresh container; the problem, or empty.
  std::string OpenConnection(AVFormatContext*& fresh, bool& wroteHeader);
  void FirstAttemptFailed(const std::string& problem);
  // FFmpeg's interrupt callback for every connection of the target.
  static int Interrupted(void* opaque);
  int64_t QueuedSpanMsLocked() const;

  std::string url_;
  std::string shownUrl_;  // the key masked, for every line printed or logged
  int index_ = -1;
  std::shared_ptr<StreamResults> results_;
  std::shared_ptr<StreamSetUpTally> tally_;
  std::function<void(const std::string&)> firstConnectFailed_;
  bool hasVideo_ = false;
  bool hasAudio_ = false;
  // The sender's own: whether a connection is up, and whether one ever was.
  bool connected_ = false;
  bool everConnected_ = false;
  bool firstAttemptFailed_ = false;
  // Interrupt the connection's blocking calls: while a broken one is closed,
  // and from the flush deadline on (steady clock, ns).
  std::atomic<bool> dropConnection_{false};
  std::atomic<int64_t> interruptAtNs_{INT64_MAX};
  std::atomic<bool> finishingNow_{false};  // BeginFinish ran
  bool waitForKeyFrame_ = false;
  int reconnectAttempt_ = 0;
  int64_t lastSentMs_ = 0;  // media time of the last packet the server took
  std::chrono::milliseconds retryDelay_{0};
  std::chrono::steady_clock::time_point nextAttempt_{};
  std::thread sender_;
  std::mutex queueLock_;                 // guards the fields below
  std::condition_variable queueChanged_;
  std::deque<Queued> queue_;
  bool finishing_ = false;
  bool senderDone_ = false;
  bool dropping_ = false;  // behind by more than the queue's span: video waits for a key frame
  bool finished_ = false;  // EndFinish ran
};

// Raised by CreateStreamTarget for the one-URL case.
class StreamSetupError : public CaptureError {
 public:
  enum class Step { Container, VideoStream, VideoParams, AudioStream, AudioParams, Open };
  StreamSetupError(Step failedStep, const std::string& message) : CaptureError(message), step(failedStep) {}
  Step step;
};

// Builds a target for url with tracks copied from the file's tracks, its
// picture at width x height (0: the captured size); its sender connects it.
std::unique_ptr<StreamTarget> CreateStreamTarget(const std::string& url, MediaInput* screen, MediaInput* audio,
                                                 int width, int height);

// Sets up a target per URL for the list case, reporting and skipping every
// URL that cannot be used; each connects on its own, its outcome kept in
// results (made anew for the URLs). Returns them in URL order.
std::vector<std::unique_ptr<StreamTarget>> SetUpStreamTargets(const std::shared_ptr<StreamResults>& results,
                                                              const char* const* urls,
                                                              int urlCount,
                                                              MediaInput* screen, MediaInput* audio,
                                                              int width, int height);

// A recording's stream targets as one outlet of its packets: a copy of each
// packet to every target that carries its kind; at the end all targets
// finish at once, each within kStreamFlushMs of the same moment.
class StreamTargetList : public PacketOutlet {
 public:
  // results: where the media routed is told (null: nowhere).
  StreamTargetList(const std::vector<std::unique_ptr<StreamTarget>>& targets, std::shared_ptr<StreamResults> results)
      : results_(std::move(results)) {
    for (const auto& target : targets) targets_.push_back(target.get());
  }
  void Take(const AVPacket* packet, const AVStream* source) override;
  void Finish() override;

 private:
  std::vector<StreamTarget*> targets_;  // fixed once made
  const std::shared_ptr<StreamResults> results_;
};

constexpr int kStreamFlushMs = 2000;
// A target further behind than this drops video until the next key frame.
constexpr int64_t kMaxQueuedMediaMs = 2000;
// And never holds more than this many packets (a frozen server).
constexpr size_t kMaxQueuedPackets = 4096;
// A broken connection is retried after 2 s, then each wait is 1.5 times the
// last, up to 30 s, for as long as the recording runs.
constexpr std::chrono::milliseconds kFirstRetryDelay{2000};
constexpr std::chrono::milliseconds kMaxRetryDelay{30000};

}  // namespace capmill
