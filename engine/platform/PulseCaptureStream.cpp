// Capture streams through the engine's own PulseAudio client (PipeWire's
// pulse server speaks the same protocol). FFmpeg's pulse input lets the
// server move a stream when its device goes away and passes "default" names
// to the server to resolve: PipeWire's server resolves the default monitor to
// the default source, so "desktop sound" recorded the microphone. Here every
// name is asked of the server and the stream is pinned to it.
#include <pulse/pulseaudio.h>

extern "C" {
#include <libavutil/time.h>
}

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/CaptureTimes.h"
#include "platform/DeviceLists.h"
#include "platform/PulseConnection.h"
#include "platform/SoundCaptureStream.h"

namespace capmill::platform {
namespace {

// Opening gives up after this: a server that does not answer is as good as none.
constexpr auto kOpenLimit = std::chrono::seconds(2);
// Sound not taken by the recording for this long is dropped, oldest first:
// a stalled reader must not grow memory without end (the timeline then sees
// the hole by the blocks' capture times).
constexpr size_t kMaxHeldBytes = SoundCaptureStream::kRate * SoundCaptureStream::kBytesPerFrame * 10;

// Blocks handed to the recording at once, at most: the server's fragments
// can be a few bytes; each packet costs the capture thread a round.
constexpr size_t kMaxBlockBytes = 8192;

struct ServerDefaults {
  std::string sink, source;
};

void StoreDefaults(pa_context*, const pa_server_info* info, void* target) {
  ServerDefaults defaults;
  if (info && info->default_sink_name) defaults.sink = info->default_sink_name;
  if (info && info->default_source_name) defaults.source = info->default_source_name;
  static_cast<Answer<ServerDefaults>*>(target)->Set(std::move(defaults));
}

void StoreMonitor(pa_context*, const pa_sink_info* info, int eol, void* target) {
  auto* answer = static_cast<Answer<std::string>*>(target);
  if (info && info->monitor_source_name) answer->Set(info->monitor_source_name);
  else if (eol && !answer->Get()) answer->Set("");
}

void StoreDescription(pa_context*, const pa_source_info* info, int, void* target) {
  if (info && info->description) static_cast<Answer<std::string>*>(target)->Set(info->description);
}

// The sources that are not monitors, by name and description.
void StoreSource(pa_context*, const pa_source_info* info, int eol, void* target) {
  auto* answer = static_cast<Answer<std::vector<AudioSource>>*>(target);
  std::vector<AudioSource> sources = answer->Get().value_or(std::vector<AudioSource>{});
  if (info && info->monitor_of_sink == PA_INVALID_INDEX)
    sources.push_back({info->name ? info->name : "", info->description ? info->description : ""});
  answer->Set(std::move(sources));
}

// What the loop's thread hands back while a name is resolved. Made before
// the connection's thread starts and kept until it has ended, as every
// Answer must be (the thread checker cannot see libpulse's lock).
struct Answers {
  Answer<std::vector<AudioSource>> sources;
  Answer<ServerDefaults> defaults;
  Answer<std::string> monitor, description;
};

// Asks the server which source the device names now, on a ready connection
// with the loop's lock held; "" when there is none.
std::string Resolve(PulseConnection& server, const SoundDevice& device, Answers& answers) {
  pa_threaded_mainloop* loop = server.loop();
  pa_context* context = server.context();
  if (device.kind == SoundDevice::Kind::Named) {
    Answer<std::vector<AudioSource>>& sources = answers.sources;
    sources.Set({});
    if (!Complete(loop, pa_context_get_source_info_list(context, StoreSource, &sources))) return "";
    for (const AudioSource& source : sources.Get().value_or(std::vector<AudioSource>{}))
      if (source.description == device.name || source.name == device.name) return source.name;
    // Not a microphone by either name: a source of another kind (a monitor
    // named outright) is taken as named; the stream finds out whether it exists.
    return device.name;
  }
  Answer<ServerDefaults>& defaults = answers.defaults;
  defaults.Reset();
  if (!Complete(loop, pa_context_get_server_info(context, StoreDefaults, &defaults)) || !defaults.Get()) return "";
  if (device.kind == SoundDevice::Kind::DefaultSource) {
    // PulseAudio makes a monitor the default source when the last
    // microphone goes: that is no microphone, and the track stays silent
    // until one comes.
    Answer<std::vector<AudioSource>>& sources = answers.sources;
    sources.Set({});
    if (!Complete(loop, pa_context_get_source_info_list(context, StoreSource, &sources))) return "";
    for (const AudioSource& source : sources.Get().value_or(std::vector<AudioSource>{}))
      if (source.name == defaults.Get()->source) return source.name;
    return "";
  }
  // The desktop's sound is the default output's monitor, never a source
  // that is not one.
  if (defaults.Get()->sink.empty()) return "";
  Answer<std::string>& monitor = answers.monitor;
  monitor.Reset();
  if (!Complete(loop, pa_context_get_sink_info_by_name(context, defaults.Get()->sink.c_str(), StoreMonitor, &monitor)))
    return "";
  return monitor.Get().value_or("");
}

class PulseCaptureStream : public SoundCaptureStream {
 public:
  ~PulseCaptureStream() override { server_.Close(&stream_); }

  // "" when it records; else why not.
  std::string Open(const SoundDevice& device, const std::string& streamName, int fragmentBytes) {
    if (!server_.Connect("Capmill", kOpenLimit)) return "the sound server cannot be reached";
    pa_threaded_mainloop* loop = server_.loop();
    LoopLock hold(loop);
    source_ = Resolve(server_, device, answers_);
    if (source_.empty())
      return device.kind == SoundDevice::Kind::DesktopSound ? "there is no default output" : "there is no such source";
    const pa_sample_spec format{PA_SAMPLE_S16LE, kRate, kChannels};
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, streamName.c_str());
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
    stream_ = pa_stream_new_with_proplist(server_.context(), streamName.c_str(), &format, nullptr, properties);
    pa_proplist_free(properties);
    if (!stream_) return pa_strerror(pa_context_errno(server_.context()));
    pa_stream_set_read_callback(stream_, OnReadable, this);
    pa_stream_set_state_callback(stream_, OnState, this);
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(fragmentBytes);
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_record(stream_, source_.c_str(), &attributes, flags) < 0 ||
        !WaitLocked(
            loop,
            [this] {
              const pa_stream_state_t state = pa_stream_get_state(stream_);
              return !PA_STREAM_IS_GOOD(state) || state == PA_STREAM_READY;
            },
            kOpenLimit) ||
        pa_stream_get_state(stream_) != PA_STREAM_READY)
      return std::string("the source \"") + source_ + "\" cannot be recorded: " +
             pa_strerror(pa_context_errno(server_.context()));
    return "";
  }

  ReadResult Read(Block& block, int waitMs) override {
    std::unique_lock<std::mutex> hold(lock_);
    arrived_.wait_for(hold, std::chrono::milliseconds(waitMs), [this] { return !blocks_.empty() || ended_; });
    if (blocks_.empty()) return ended_ ? ReadResult::Ended : ReadResult::Nothing;
    block = std::move(blocks_.front());
    blocks_.pop_front();
    // What came after it joins it while it follows on (the same clock, no hole).
    while (!blocks_.empty() && block.bytes.size() + blocks_.front().bytes.size() <= kMaxBlockBytes &&
           FollowsOn(block, blocks_.front())) {
      block.bytes.insert(block.bytes.end(), blocks_.front().bytes.begin(), blocks_.front().bytes.end());
      blocks_.pop_front();
    }
    heldBytes_ = 0;
    for (const Block& held : blocks_) heldBytes_ += held.bytes.size();
    return ReadResult::Block;
  }

  const std::string& SourceName() const override { return source_; }

 private:
  // On the loop's thread: everything the server has handed over, each
  // fragment stamped with when its first sample was captured (now, less the
  // time it spent in the source and in this stream's buffer).
  static void OnReadable(pa_stream* stream, size_t, void* self) {
    auto* capture = static_cast<PulseCaptureStream*>(self);
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      Block block;
      if (data) {
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream, &latency, &negative) == 0)
          block.capturedUs = capture->times_.Next(
              av_gettime() - (negative ? -static_cast<int64_t>(latency) : static_cast<int64_t>(latency)), bytes);
        block.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
      }
      pa_stream_drop(stream);
      if (!data) continue;  // a hole in the stream: the capture times show it
      capture->start_.Take(std::move(block), [capture](Block&& ready) { capture->Deliver(std::move(ready)); });
    }
  }

  static void OnState(pa_stream* stream, void* self) {
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
    auto* capture = static_cast<PulseCaptureStream*>(self);
    {
      std::lock_guard<std::mutex> hold(capture->lock_);
      capture->ended_ = true;
    }
    capture->arrived_.notify_all();
  }

  static bool FollowsOn(const Block& first, const Block& next) {
    if (first.capturedUs == kUnknownTime || next.capturedUs == kUnknownTime)
      return first.capturedUs == next.capturedUs;
    const int64_t end = first.capturedUs + static_cast<int64_t>(first.bytes.size() / kBytesPerFrame) * 1000000 / kRate;
    return std::abs(next.capturedUs - end) < 20000;
  }

  void Deliver(Block block) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      heldBytes_ += block.bytes.size();
      blocks_.push_back(std::move(block));
      while (heldBytes_ > kMaxHeldBytes && blocks_.size() > 1) {
        heldBytes_ -= blocks_.front().bytes.size();
        blocks_.pop_front();
      }
    }
    arrived_.notify_one();
  }

  Answers answers_;  // before the connection: it outlives the loop's thread
  PulseConnection server_;
  pa_stream* stream_ = nullptr;
  CaptureTimeFilter times_;  // the loop's thread's own
  UntimedStart start_;       // the loop's thread's own
  std::string source_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<Block> blocks_;  // guarded by lock_
  size_t heldBytes_ = 0;      // guarded by lock_
  bool ended_ = false;        // guarded by lock_
};

}  // namespace

std::unique_ptr<SoundCaptureStream> OpenSoundCapture(const SoundDevice& device, const std::string& streamName,
                                                     int fragmentBytes, std::string& why) {
  auto stream = std::make_unique<PulseCaptureStream>();
  why = stream->Open(device, streamName, fragmentBytes);
  if (!why.empty()) return nullptr;
  return stream;
}

ResolvedSource ResolveSoundDevice(const SoundDevice& device) {
  Answers answers;  // before the connection, which ends its thread first
  PulseConnection server;
  if (!server.Connect("Capmill device list", kOpenLimit)) return {};
  LoopLock hold(server.loop());
  ResolvedSource source{Resolve(server, device, answers), ""};
  if (source.name.empty()) return source;
  Answer<std::string>& description = answers.description;
  if (Complete(server.loop(), pa_context_get_source_info_by_name(server.context(), source.name.c_str(),
                                                                 StoreDescription, &description)))
    source.description = description.Get().value_or("");
  return source;
}

}  // namespace capmill::platform
