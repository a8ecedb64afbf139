#include <utility>

#include "platform/Log.h"
#include "src/stream/HostResolver.h"
#include "src/encode/Encoders.h"
#include "src/stream/ParameterSets.h"
#include "src/stream/StreamResults.h"
#include "src/stream/StreamTargets.h"
#include "src/stream/StreamUrl.h"

namespace capmill {
namespace {

// A server that stops reading must not block the file forever.
constexpr const char kWriteTimeoutUs[] = "5000000";

int64_t SteadyNs() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

AVStream* FirstTrackOfType(AVFormatContext* container, AVMediaType type) {
  for (unsigned i = 0; i < container->nb_streams; ++i)
    if (container->streams[i]->codecpar->codec_type == type) return container->streams[i];
  return nullptr;
}

// Gives a waiting target its video configuration from a key frame and writes
// its header. False while the target cannot take packets yet.
bool ReadyForPacket(StreamTarget& target, const AVPacket& packet, AVMediaType type) {
  if (target.headerWritten) return true;
  if (!target.headerPending) return false;
  if (type != AVMEDIA_TYPE_VIDEO || !(packet.flags & AV_PKT_FLAG_KEY)) return false;
  AVStream* video = FirstTrackOfType(target.container, AVMEDIA_TYPE_VIDEO);
  const std::string parameterSets = ExtractParameterSets(packet.data, packet.size);
  if (!video || parameterSets.empty()) return false;
  if (SetExtradata(video->codecpar, parameterSets) < 0) return false;
  target.headerPending = false;
  if (int code = avformat_write_header(target.container, nullptr); code < 0) {
    log::ErrLine("Unable to write stream format header: " + AvErrorText(code));
    return false;
  }
  target.headerWritten = true;
  return true;
}

}  // namespace

void StreamSetUpTally::Settled(bool connected) {
  std::lock_guard<std::mutex> hold(lock_);
  if (connected) ++connected_;
  if (--pending_ != 0) return;
  if (connected_ == 0)
    log::ErrLine("Warning: No valid streaming URLs were set up. Recording will continue to file only.");
  else
    log::ErrLine("Successfully set up " + std::to_string(connected_) + " streaming URL(s)");
}

int StreamTarget::Interrupted(void* opaque) {
  const auto* target = static_cast<const StreamTarget*>(opaque);
  return target->abandoned || target->dropConnection_ || SteadyNs() >= target->interruptAtNs_ ? 1 : 0;
}

StreamTarget::StreamTarget(AVFormatContext* targetContainer)
    : container(targetContainer),
      url_(targetContainer->url ? targetContainer->url : ""),
      shownUrl_(MaskStreamUrl(url_)) {
  container->interrupt_callback = AVIOInterruptCB{&Interrupted, this};
}

StreamTarget::~StreamTarget() {
  if (sender_.joinable()) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStreamFlushMs);
    BeginFinish(deadline);
    EndFinish(deadline);
  }
  for (Queued& item : queue_) av_packet_free(&item.packet);
  // Past the flush deadline a close that would write to a stalled server gives up at once.
  ReleaseOutputContext(container);
}

void StreamTarget::StartSender(int index, std::shared_ptr<StreamResults> results,
                               std::shared_ptr<StreamSetUpTally> tally,
                               std::function<void(const std::string&)> firstConnectFailed) {
  index_ = index;
  results_ = std::move(results);
  tally_ = std::move(tally);
  firstConnectFailed_ = std::move(firstConnectFailed);
  hasVideo_ = FirstTrackOfType(container, AVMEDIA_TYPE_VIDEO) != nullptr;
  hasAudio_ = FirstTrackOfType(container, AVMEDIA_TYPE_AUDIO) != nullptr;
  sender_ = std::thread([this] { SenderLoop(); });
}

std::string StreamTarget::Url() const { return url_; }

int64_t StreamTarget::QueuedSpanMsLocked() const {
  return queue_.empty() ? 0 : queue_.back().mediaMs - queue_.front().mediaMs;
}

void StreamTarget::Enqueue(AVPacket* copy, const AVStream* source) {
  const AVMediaType type = source->codecpar->codec_type;
  // Every sound packet is marked key: only a key picture lets viewers resume.
  const bool keyPicture = type == AVMEDIA_TYPE_VIDEO && (copy->flags & AV_PKT_FLAG_KEY);
  const int64_t mediaMs = av_rescale_q(copy->pts == AV_NOPTS_VALUE ? copy->dts : copy->pts, source->time_base, {1, 1000});
  std::lock_guard<std::mutex> hold(queueLock_);
  if (finishing_ || abandoned) {
    av_packet_free(&copy);
    return;
  }
  const bool behind = QueuedSpanMsLocked() > kMaxQueuedMediaMs;
  if (behind && !dropping_) {
    dropping_ = true;
    log::Debug("Stream " + shownUrl_ + " is more than 2 s behind; dropping video until the next key frame\n");
  } else if (!behind && dropping_ && keyPicture) {
    dropping_ = false;
    log::Debug("Stream " + shownUrl_ + " caught up\n");
  }
  // Sound keeps flowing; pictures resume at a key frame so viewers decode cleanly.
  if (dropping_ && type == AVMEDIA_TYPE_VIDEO && !keyPicture) {
    av_packet_free(&copy);
    return;
  }
  if (queue_.size() >= kMaxQueuedPackets) {
    av_packet_free(&queue_.front().packet);
    queue_.pop_front();
  }
  queue_.push_back({copy, source->time_base, type, mediaMs});
  queueChanged_.notify_one();
}

void StreamTarget::SenderLoop() {
  // Connects off the recording's clock: a slow or dead server delays nothing but itself.
  Connect();
  for (;;) {
    Queued item{};
    {
      std::unique_lock<std::mutex> hold(queueLock_);
      queueChanged_.wait(hold, [this] { return !queue_.empty() || finishing_; });
      if (queue_.empty()) break;  // finishing and nothing left
      item = queue_.front();
      queue_.pop_front();
    }
    Send(item);
  }
  if (headerWritten && connected_ && !abandoned) {
    // A server that stopped reading holds the trailer until the flush deadline interrupts it.
    if (const int code = av_write_trailer(container); code < 0) {
      log::ErrLine("Error writing stream trailer");
      if (results_)
        results_->Failed(index_,
                         code == AVERROR_EXIT ? "did not take the end of the recording in time" : AvErrorText(code),
                         lastSentMs_);
    }
  }
  std::lock_guard<std::mutex> hold(queueLock_);
  senderDone_ = true;
  queueChanged_.notify_all();
}

void StreamTarget::Send(Queued& item) {
  if (!connected_ && !Connect()) {
    av_packet_free(&item.packet);  // the file has it; viewers resume at a key frame
    return;
  }
  if (waitForKeyFrame_ && item.type == AVMEDIA_TYPE_VIDEO) {
    if (!(item.packet->flags & AV_PKT_FLAG_KEY)) {
      av_packet_free(&item.packet);
      return;
    }
    waitForKeyFrame_ = false;
  }
  AVStream* track = FirstTrackOfType(container, item.type);
  if (abandoned || !track || !ReadyForPacket(*this, *item.packet, item.type)) {
    av_packet_free(&item.packet);
    return;
  }
  item.packet->stream_index = track->index;
  av_packet_rescale_ts(item.packet, item.timeBase, track->time_base);
  const int code = av_interleaved_write_frame(container, item.packet);
  av_packet_free(&item.packet);
  if (code >= 0) {
    lastSentMs_ = item.mediaMs;
    if (results_) results_->Sent(index_, item.mediaMs);
    return;
  }
  if (results_) results_->Failed(index_, AvErrorText(code), item.mediaMs);
  if (index_ < 0) {
    log::ErrLine("Error writing to stream: " + AvErrorText(code));
  } else {
    log::ErrLine("Error writing to stream " + std::to_string(index_) + " (" + (url_.empty() ? "unknown" : shownUrl_) +
                 "): " + AvErrorText(code));
  }
  if (!abandoned) ConnectionLost();
}

void StreamTarget::ConnectionLost() {
  connected_ = false;
  // The broken connection is closed now, without waiting on its server: a
  // close writes its goodbye, which a stalled server would hold for seconds.
  dropConnection_ = true;
  if (container->pb && !(container->oformat->flags & AVFMT_NOFILE)) avio_closep(&container->pb);
  dropConnection_ = false;
  retryDelay_ = kFirstRetryDelay;
  nextAttempt_ = std::chrono::steady_clock::now() + retryDelay_;
  log::Debug("Stream " + shownUrl_ + ": connection lost, reconnecting in 2.0 s\n");
}

std::string StreamTarget::OpenConnection(AVFormatContext*& fresh, bool& wroteHeader) {
  wroteHeader = false;
  if (url_.empty()) return "Stream context URL is not set";
  const std::string host = UrlHost(url_);
  // A lookup still waiting when the recording ends has nothing left to carry.
  switch (ResolveHost(host, [this] { return finishingNow_ || Interrupted(this) != 0; })) {
    case Resolution::NotFound: return "cannot resolve host " + host;
    case Resolution::GaveUp: return "cannot resolve host " + host + ": no answer before the recording ended";
    case Resolution::Found: break;
  }
  // A fresh container with the same tracks: a muxer writes its header once.
  if (avformat_alloc_output_context2(&fresh, container->oformat, nullptr, url_.c_str()) < 0 || !fresh)
    return "Error in allocating stream format output context";
  for (unsigned i = 0; i < container->nb_streams; ++i) {
    AVStream* track = avformat_new_stream(fresh, nullptr);
    if (!track || avcodec_parameters_copy(track->codecpar, container->streams[i]->codecpar) < 0)
      return "Unable to copy codec parameters for streaming";
    track->time_base = container->streams[i]->time_base;
  }
  fresh->interrupt_callback = AVIOInterruptCB{&Interrupted, this};
  if (!(fresh->oformat->flags & AVFMT_NOFILE)) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rw_timeout", kWriteTimeoutUs, 0);
    const int code = avio_open2(&fresh->pb, url_.c_str(), AVIO_FLAG_WRITE, &fresh->interrupt_callback, &options);
    av_dict_free(&options);
    if (code < 0) return "Unable to open stream output (" + shownUrl_ + "): " + AvErrorText(code);
  }
  // The encoder keeps its parameter sets in-band; a viewer needs them in the
  // header, so a video track without them waits for the first key frame.
  AVStream* video = FirstTrackOfType(fresh, AVMEDIA_TYPE_VIDEO);
  if (video && video->codecpar->codec_id == AV_CODEC_ID_H264 && video->codecpar->extradata_size == 0) return "";
  if (int code = avformat_write_header(fresh, nullptr); code < 0)
    return "Unable to write stream format header: " + AvErrorText(code);
  wroteHeader = true;
  return "";
}

bool StreamTarget::Connect() {
  if (abandoned || std::chrono::steady_clock::now() < nextAttempt_) return false;
  const bool first = !everConnected_;
  if (!first) {
    ++reconnectAttempt_;
    log::Debug("Stream " + shownUrl_ + ": reconnect attempt " + std::to_string(reconnectAttempt_) + "\n");
  }
  AVFormatContext* fresh = nullptr;
  bool wroteHeader = false;
  const std::string problem = OpenConnection(fresh, wroteHeader);
  if (!problem.empty()) {
    ReleaseOutputContext(fresh);
    retryDelay_ = retryDelay_.count() == 0
                      ? kFirstRetryDelay
                      : std::min(std::chrono::duration_cast<std::chrono::milliseconds>(retryDelay_ * 1.5), kMaxRetryDelay);
    nextAttempt_ = std::chrono::steady_clock::now() + retryDelay_;
    // The first failure is told, with its reason, even when the end of the
    // recording cut the attempt short; the retries only on the debug channel.
    if (first && !firstAttemptFailed_) FirstAttemptFailed(problem);
    else if (!Interrupted(this))
      log::Debug(log::Format(256, "Stream %s: %s attempt %d failed, next in %.1f s\n", shownUrl_.c_str(),
                             first ? "connection" : "reconnect", reconnectAttempt_, retryDelay_.count() / 1000.0));
    return false;
  }
  ReleaseOutputContext(container);
  container = fresh;
  headerWritten = wroteHeader;
  headerPending = !wroteHeader;
  connected_ = true;
  waitForKeyFrame_ = true;
  reconnectAttempt_ = 0;
  retryDelay_ = std::chrono::milliseconds(0);
  if (results_) results_->Connected(index_, !first);
  if (first) {
    everConnected_ = true;
    if (index_ >= 0) log::ErrLine("Successfully set up streaming to URL " + std::to_string(index_) + ": " + shownUrl_);
    if (tally_ && !firstAttemptFailed_) tally_->Settled(true);
  } else {
    log::Debug("Stream " + shownUrl_ + ": reconnected\n");
  }
  return true;
}

void StreamTarget::FirstAttemptFailed(const std::string& problem) {
  firstAttemptFailed_ = true;
  if (results_) results_->Failed(index_, problem, 0);
  if (index_ >= 0) log::ErrLine("Error setting up stream " + std::to_string(index_) + " (" + shownUrl_ + "): " + problem);
  if (tally_) tally_->Settled(false);
  // The single target of a one-URL recording is the recording's purpose: its failure ends it.
  if (firstConnectFailed_) {
    abandoned = true;
    firstConnectFailed_(problem);
  }
}

void StreamTarget::BeginFinish(std::chrono::steady_clock::time_point deadline) {
  // Every blocking call of the connection, a close included, gives up at the deadline.
  interruptAtNs_ = deadline.time_since_epoch().count();
  finishingNow_ = true;
  std::lock_guard<std::mutex> hold(queueLock_);
  finishing_ = true;
  queueChanged_.notify_all();
}

void StreamTarget::EndFinish(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock<std::mutex> hold(queueLock_);
    if (finished_ || !sender_.joinable()) return;
    finished_ = true;
    if (!queueChanged_.wait_until(hold, deadline, [this] { return senderDone_; })) {
      // Out of time: the connection's blocking calls give up, what is left is dropped.
      abandoned = true;
      for (Queued& item : queue_) av_packet_free(&item.packet);
      queue_.clear();
      log::Debug("Stream " + shownUrl_ + " did not finish in time; connection interrupted\n");
      if (results_) results_->Failed(index_, "did not take the end of the recording in time", lastSentMs_);
    }
  }
  sender_.join();
}

}  // namespace capmill
