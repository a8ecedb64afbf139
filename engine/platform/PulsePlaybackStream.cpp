/*
 * Plays 16-bit little-endian stereo to the sound server's default output through a stream opened
 * on a PulseConnection's threaded loop. OpenDefaultPlayback builds a PulsePlaybackStream and calls
 * Open, which asks the server for its default sink and rate, connects a corked stream with the
 * requested buffer, reads back the granted target length, then uncorks; the first failing step
 * becomes the returned failure. Afterwards QueuedFrames, Write, Reset, Start and Stop take the
 * loop's lock and refuse unless the stream is ready. The loop's write callback only raises a flag
 * under requestLock_, which WaitForWriteRequest waits on without the loop's lock.
 */
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/PlaybackStream.h"
#include "platform/PulseConnection.h"

namespace capmill::platform {
namespace {

constexpr int kChannels = 2;
// Two bytes per S16 sample times two channels: 4 bytes per frame.
constexpr int kBytesPerFrame = 2 * kChannels;

struct Outcome {
  PlaybackFailure failure = PlaybackFailure::None;
  int code = 0;
};

// Used for cork and flush; stores the flag libpulse passes so Complete can tell a finished
// operation from a successful one.
void StoreSuccess(pa_stream*, int success, void* target) { static_cast<Answer<int>*>(target)->Set(success); }

struct ServerFacts {
  std::string defaultSink;
  uint32_t rate = 0;
};

// Runs on the loop's thread. A null info still stores an empty ServerFacts, so Open gets an answer
// and reports DefaultOutput instead of waiting out the deadline.
void StoreServerFacts(pa_context*, const pa_server_info* info, void* target) {
  ServerFacts facts;
  if (info) {
    facts.defaultSink = info->default_sink_name ? info->default_sink_name : "";
    facts.rate = info->sample_spec.rate;
  }
  static_cast<Answer<ServerFacts>*>(target)->Set(std::move(facts));
}

class PulsePlaybackStream : public PlaybackStream {
 public:
  ~PulsePlaybackStream() override { Close(); }

  // The first failing step, or None when the stream plays.
  Outcome Open(int bufferMs) {
    // Connect runs without the loop's lock, as it requires; the lock is taken only after it
    // returns.
    if (!server_.Connect("capmill playback")) return {PlaybackFailure::Server};
    loop_ = server_.loop();
    context_ = server_.context();
    LoopLock hold(loop_);

    // Cleared first so an earlier answer cannot be read; an empty Get after Complete means the
    // callback never ran.
    facts_.Reset();
    if (!Complete(loop_, pa_context_get_server_info(context_, StoreServerFacts, &facts_)) || !facts_.Get())
      return {PlaybackFailure::DefaultOutput};
    const ServerFacts facts = *facts_.Get();
    if (facts.defaultSink.empty()) return {PlaybackFailure::DefaultOutput};
    // A zero rate cannot form a sample spec, so it is refused before the stream is made.
    if (facts.rate == 0) return {PlaybackFailure::Rate};
    rate_ = static_cast<int>(facts.rate);

    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, facts.rate, kChannels};
    stream_ = pa_stream_new(context_, "capmill music", &sampleFormat, nullptr);
    if (!stream_) return {PlaybackFailure::Stream, pa_context_errno(context_)};
    // Registered before connecting, with this as its data; it runs on the loop's thread from then
    // on.
    pa_stream_set_write_callback(stream_, OnWriteRequest, this);
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);
    // Milliseconds to bytes at the server's rate, e.g. 100 ms at 48000 Hz: 4800 frames of 4 bytes,
    // 19200 bytes.
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(bufferMs) * 1000, &sampleFormat));
    // The target length is the buffer (the server's own latency comes on
    // top). No pre-buffering: after an underrun the next write is heard at once.
    attributes.prebuf = 0;
    // -1 leaves the request size and fragment size to the server.
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    // Connected corked, so nothing plays before the granted size is read. WaitLocked ends on READY
    // or on any state that is no longer good; the state check after it tells the two apart.
    if (pa_stream_connect_playback(stream_, facts.defaultSink.c_str(), &attributes,
                                   PA_STREAM_START_CORKED,
                                   nullptr, nullptr) < 0 ||
        !WaitLocked(loop_, [this] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) ||
                                           pa_stream_get_state(stream_) == PA_STREAM_READY; }) ||
        pa_stream_get_state(stream_) != PA_STREAM_READY)
      return {PlaybackFailure::Stream, pa_context_errno(context_)};

    // The server may grant another target length than asked; bufferFrames_ follows the granted
    // one, e.g. 19200 bytes gives 4800 frames.
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
    if (!granted || granted->tlength == 0) return {PlaybackFailure::BufferSize};
    bufferFrames_ = granted->tlength / kBytesPerFrame;
    success_.Reset();
    // Uncorks; Complete also needs the success flag to be set, not just the operation to end.
    if (!Complete(loop_, pa_stream_cork(stream_, 0, StoreSuccess, &success_), &success_))
      return {PlaybackFailure::Start, pa_context_errno(context_)};
    return {};
  }

  int rate() const override { return rate_; }
  int channels() const override { return kChannels; }
  uint32_t bufferFrames() const override { return bufferFrames_; }

  // Queued frames are the buffer minus its free room, the room capped at the buffer: with 4800
  // frames and 8000 writable bytes, 2000 are free and 2800 queued; room beyond the buffer counts
  // as 0 queued.
  std::optional<uint32_t> QueuedFrames() override {
    LoopLock hold(loop_);
    if (!Usable()) return std::nullopt;
    const size_t writable = pa_stream_writable_size(stream_);
    if (writable == static_cast<size_t>(-1)) return std::nullopt;
    const uint32_t free = static_cast<uint32_t>(std::min<size_t>(writable / kBytesPerFrame, bufferFrames_));
    return free >= bufferFrames_ ? 0 : bufferFrames_ - free;
  }

  // Returns the frames taken, which can be fewer than given, or a negative libpulse error code.
  int Write(const int16_t* samples, uint32_t frames) override {
    LoopLock hold(loop_);
    if (!Usable()) return -PA_ERR_BADSTATE;
    size_t writable = pa_stream_writable_size(stream_);
    if (writable == static_cast<size_t>(-1)) return -pa_context_errno(context_);
    // Room beyond the whole buffer means the stream ran dry and played on
    // past what was written. The server still counts that stretch as
    // missing: fill it with silence (it lies in the past and is dropped), so
    // the new sound lands at the play position and is heard at once.
    const size_t buffer = static_cast<size_t>(bufferFrames_) * kBytesPerFrame;
    if (writable > buffer) {
      // Rounded down to whole frames: 20003 writable against a 19200-byte buffer leaves 803, so
      // 800 bytes of silence.
      const size_t missing = (writable - buffer) / kBytesPerFrame * kBytesPerFrame;
      // The silence buffer only grows and is reused by later calls.
      if (silence_.size() < missing) silence_.assign(missing, 0);
      if (missing > 0 && pa_stream_write(stream_, silence_.data(), missing, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return -pa_context_errno(context_);
      writable = buffer;
    }
    // E.g. 1000 frames offered with 2000 writable bytes: 500 frames are taken.
    const uint32_t taken = std::min<uint32_t>(frames, static_cast<uint32_t>(writable / kBytesPerFrame));
    if (taken == 0) return 0;
    if (pa_stream_write(stream_, samples, static_cast<size_t>(taken) * kBytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE) < 0)
      return -pa_context_errno(context_);
    return static_cast<int>(taken);
  }

  // Clears the flag whether or not it came, so one request wakes one wait; a flag raised before
  // the call returns true at once.
  bool WaitForWriteRequest(int timeoutMs) override {
    std::unique_lock<std::mutex> hold(requestLock_);
    const bool asked = requested_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return writeRequested_; });
    writeRequested_ = false;
    return asked;
  }

  int Start() override { return Cork(0); }
  int Stop() override { return Cork(1); }
  int Reset() override {
    LoopLock hold(loop_);
    if (!Usable()) return -PA_ERR_BADSTATE;
    success_.Reset();
    // Drops what is queued in the stream; Complete needs the success flag as for cork.
    return Complete(loop_, pa_stream_flush(stream_, StoreSuccess, &success_), &success_) ? 0 : -pa_context_errno(context_);
  }

 private:
  // Runs on the loop's thread. The flag is set under requestLock_ so a waiter cannot miss it, and
  // the notify comes after that lock is let go.
  static void OnWriteRequest(pa_stream*, size_t, void* self) {
    auto* stream = static_cast<PulsePlaybackStream*>(self);
    {
      std::lock_guard<std::mutex> hold(stream->requestLock_);
      stream->writeRequested_ = true;
    }
    stream->requested_.notify_all();
  }

  bool Usable() const { return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY; }

  // 0 uncorks (Start), 1 corks (Stop).
  int Cork(int corked) {
    LoopLock hold(loop_);
    if (!Usable()) return -PA_ERR_BADSTATE;
    success_.Reset();
    return Complete(loop_, pa_stream_cork(stream_, corked, StoreSuccess, &success_), &success_) ? 0 : -pa_context_errno(context_);
  }

  // Ends the stream and the connection, then the loop's thread.
  void Close() { server_.Close(&stream_); }

  // The destructor's Close ends the loop's thread before any member is destroyed, so no callback
  // writes facts_, success_ or the request flag after they are gone.
  PulseConnection server_;
  // Copies of server_'s loop and context, set once Connect succeeds; null before.
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  int rate_ = 0;
  uint32_t bufferFrames_ = 0;
  std::vector<uint8_t> silence_;
  Answer<ServerFacts> facts_;
  Answer<int> success_;
  // The server's requests for more sound, for a writer that waits for them.
  std::mutex requestLock_;
  std::condition_variable requested_;
  bool writeRequested_ = false;
};

}  // namespace

// The stream is handed out only when Open reached None; otherwise it is destroyed here, its
// destructor closing whatever Open had set up.
PlaybackOpening OpenDefaultPlayback(int bufferMs) {
  auto stream = std::make_unique<PulsePlaybackStream>();
  PlaybackOpening opening;
  const Outcome outcome = stream->Open(bufferMs);
  opening.failure = outcome.failure;
  opening.code = outcome.code;
  if (outcome.failure == PlaybackFailure::None) opening.stream = std::move(stream);
  return opening;
}

}  // namespace capmill::platform
