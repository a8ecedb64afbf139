// The screen of a Wayland session: the portal lends a PipeWire stream of one
// monitor, whose pictures arrive only when the screen changes. The source
// keeps the recording's frame grid itself and repeats the last picture, so a
// still screen records at the requested rate as the X11 grabber does.
#include "src/capture/ScreenSource.h"

#include <fcntl.h>
#include <libyuv.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "platform/Log.h"
#include "src/capture/MediaInput.h"
#include "src/capture/PortalScreenCast.h"

namespace capmill {
namespace {

constexpr auto kAnswerWithin = std::chrono::seconds(60);
// PipeWire agrees on the pictures' format and size before the first one
// comes; a stream that has not agreed by then never will.
constexpr auto kFormatWithin = std::chrono::seconds(5);
// The first picture usually comes within 100 ms of the format.
constexpr auto kFirstPictureWait = std::chrono::seconds(1);

AVPixelFormat ToAvFormat(uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx: return AV_PIX_FMT_BGR0;
    case SPA_VIDEO_FORMAT_RGBx: return AV_PIX_FMT_RGB0;
    case SPA_VIDEO_FORMAT_BGRA: return AV_PIX_FMT_BGRA;
    case SPA_VIDEO_FORMAT_RGBA: return AV_PIX_FMT_RGBA;
    default: return AV_PIX_FMT_NONE;
  }
}

AVFrame* NewPicture(AVPixelFormat format, int width, int height) {
  AVFrame* frame = av_frame_alloc();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame, 32) < 0) av_frame_free(&frame);
  return frame;
}

class PipeWireScreenSource : public ScreenSource {
 public:
  explicit PipeWireScreenSource(MediaInput& input) : input_(input) {
    const int fps = input.frameRate > 0 ? input.frameRate : 30;
    intervalUs_ = 1000000 / fps;
    portal_ = std::make_unique<PortalScreenCast>(ScreenShareToken(), kAnswerWithin);
    // Tokens serve once: the next start passes the new one.
    SetScreenShareToken(portal_->restoreToken());
    try {
      Connect();
    } catch (...) {
      Disconnect();
      throw;
    }
    std::unique_lock<std::mutex> hold(lock_);
    if (!changed_.wait_for(hold, kFormatWithin, [this] { return width_ > 0 || lost_; }) || lost_) {
      hold.unlock();
      Disconnect();
      throw CaptureError("Screen sharing gave no picture");
    }
    log::Debug(log::Format(160, "Screen sharing: %dx%d, %s\n", width_, height_, av_get_pix_fmt_name(format_)));
    // A compositor may send nothing until the screen changes (wlroots does,
    // while the cast of an earlier recording still waits for a change): the
    // recording runs, and its picture begins with the first one.
    if (!changed_.wait_for(hold, kFirstPictureWait, [this] { return latest_.frame != nullptr || lost_; }))
      log::Debug("Screen sharing: no picture yet; the recording's picture begins at the screen's first change\n");
  }
  ~PipeWireScreenSource() override {
    log::Debug("Screen sharing: " + std::to_string(received_) + " pictures received, " + std::to_string(repeated_) +
               " repeated for a still screen, " + std::to_string(arrivedLate_) +
               " arrived after their moment; the grid started again " + std::to_string(restarts_) +
               " times after a stall (the longest " + std::to_string(longestLateUs_ / 1000) + " ms)\n");
    Disconnect();
    av_frame_free(&latest_.frame);
    av_frame_free(&earlier_.frame);
    av_frame_free(&current_);
  }

  AVPixelFormat Format() const override { return format_; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }

  int Read(ScreenPicture& picture) override {
    std::unique_lock<std::mutex> hold(lock_);
    const int64_t now = NowUs();
    // A read that comes late takes the grid's moments it missed at once,
    // each stamped with its own moment, so the file keeps every frame. After
    // a stall of more than kMostMissed moments (a suspended machine) the
    // grid starts again from now instead.
    constexpr int64_t kMostMissed = 10;
    if (nextUs_ != 0 && now - (nextUs_ + intervalUs_) > kMostMissed * intervalUs_) {
      ++restarts_;
      longestLateUs_ = std::max(longestLateUs_, now - nextUs_);
      nextUs_ = now - intervalUs_;
    }
    if (nextUs_ == 0) nextUs_ = now - intervalUs_;
    // A moment is handed out one interval after it has passed: a picture
    // the compositor took about then has arrived by now (they come a few ms
    // after their capture), and is placed on its own moment, not on the next.
    const int64_t dueUs = nextUs_ + intervalUs_;
    const auto due = std::chrono::steady_clock::now() + std::chrono::microseconds(std::max<int64_t>(0, dueUs - now));
    changed_.wait_until(hold, due, [this] { return interrupted_ || Ended(); });
    if (Ended()) {
      const bool first = !ended_;
      ended_ = true;
      hold.unlock();
      // Said once, outside the lock: a stop interrupts this source.
      if (first) EndOfSharing(!SharingStopped());
      return first ? AVERROR_EOF : AVERROR(EAGAIN);
    }
    if (interrupted_) return AVERROR(EAGAIN);
    // Every moment on the grid shows the screen as it was then, as the X11
    // grabber does: the newest picture taken by that moment, or the last
    // one again when the screen did not change.
    picture.capturedUs = nextUs_;
    if (latest_.fresh && latest_.capturedUs <= nextUs_) {
      Show(latest_);
      earlier_.fresh = false;  // older still: never shown
    } else if (earlier_.fresh && earlier_.capturedUs <= nextUs_) {
      Show(earlier_);
    } else {
      ++repeated_;
    }
    nextUs_ += intervalUs_;
    picture.frame = current_;
    return current_ ? 0 : AVERROR(EAGAIN);
  }

  bool Gone() override {
    std::lock_guard<std::mutex> hold(lock_);
    return lost_;
  }

  void Interrupt() override {
    std::lock_guard<std::mutex> hold(lock_);
    interrupted_ = true;
    changed_.notify_all();
  }

 private:
  bool Ended() const { return lost_ || portal_->closed(); }

  // A picture from the stream, copied, with the moment it was taken.
  struct Arrived {
    AVFrame* frame = nullptr;
    int64_t capturedUs = 0;
    bool fresh = false;  // not handed out yet
  };

  void Show(Arrived& arrived) {
    std::swap(arrived.frame, current_);
    arrived.fresh = false;
    ++received_;
  }

  // Whether the portal closed the session. A desktop's "stop sharing" may
  // end the stream a moment before the portal says so: a lost stream waits
  // that moment for it.
  bool SharingStopped() const {
    constexpr int kPortalGraceMs = 300, kStepMs = 20;
    for (int waited = 0; !portal_->closed() && waited < kPortalGraceMs; waited += kStepMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    return portal_->closed();
  }

  // The person stopped sharing: the recording ends as if asked to. Anything
  // else that ends the stream ends it like a lost display.
  void EndOfSharing(bool lost) {
    const int64_t ms = RecordingTimeMs().value_or(0);
    if (!lost) {
      const std::string line = log::Format(160, "Screen sharing stopped: recording ended at %02lld:%02lld",
                                           static_cast<long long>(ms / 60000), static_cast<long long>(ms / 1000 % 60));
      log::ErrLine(line);
      log::Debug(line + "\n");
      RequestStop();
    } else {
      StopRecordingFor("Screen sharing lost", input_.output ? input_.output->path() : input_.outputPath);
    }
  }

  void Connect() {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("orvex-screen", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!loop_ || !context_ || pw_thread_loop_start(loop_) < 0) throw CaptureError("Screen sharing could not start PipeWire");
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect_fd(context_, fcntl(portal_->pipeWireFd(), F_DUPFD_CLOEXEC, 3), nullptr, 0);
    if (!core_) {
      pw_thread_loop_unlock(loop_);
      throw CaptureError("Screen sharing could not reach PipeWire");
    }
    static const pw_core_events coreEvents = [] {
      pw_core_events events{};
      events.version = PW_VERSION_CORE_EVENTS;
      events.error = [](void* data, uint32_t id, int, int res, const char* message) {
        if (id == PW_ID_CORE) static_cast<PipeWireScreenSource*>(data)->Lose(std::string("PipeWire: ") + message + " (" + spa_strerror(res) + ")");
      };
      return events;
    }();
    pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
    // The node's removal is how the end of a compositor or backend shows.
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registryEvents = [] {
      pw_registry_events events{};
      events.version = PW_VERSION_REGISTRY_EVENTS;
      events.global_remove = [](void* data, uint32_t id) {
        auto* self = static_cast<PipeWireScreenSource*>(data);
        if (id == self->portal_->node()) self->Lose("the shared screen's stream was removed");
      };
      return events;
    }();
    pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);

    stream_ = pw_stream_new(core_, "Orvex screen",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    static const pw_stream_events streamEvents = [] {
      pw_stream_events events{};
      events.version = PW_VERSION_STREAM_EVENTS;
      events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
        if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
          static_cast<PipeWireScreenSource*>(data)->Lose(error ? error : "the stream was disconnected");
      };
      events.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        static_cast<PipeWireScreenSource*>(data)->FormatChanged(id, param);
      };
      events.process = [](void* data) { static_cast<PipeWireScreenSource*>(data)->Process(); };
      return events;
    }();
    pw_stream_add_listener(stream_, &streamListener_, &streamEvents, this);

    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_rectangle minSize = SPA_RECTANGLE(1, 1), maxSize = SPA_RECTANGLE(16384, 16384),
                        defaultSize = SPA_RECTANGLE(1920, 1080);
    const spa_fraction minRate = SPA_FRACTION(0, 1), maxRate = SPA_FRACTION(240, 1), defaultRate = SPA_FRACTION(30, 1);
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
    const int connected = pw_stream_connect(
        stream_, PW_DIRECTION_INPUT, portal_->node(),
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_DONT_RECONNECT),
        params, 1);
    pw_thread_loop_unlock(loop_);
    if (connected < 0) throw CaptureError(std::string("Screen sharing could not connect: ") + spa_strerror(connected));
  }

  void Disconnect() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      closing_ = true;  // the stream's own disconnection is no loss
    }
    if (loop_) pw_thread_loop_stop(loop_);
    if (stream_) pw_stream_destroy(stream_);
    if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    if (core_) pw_core_disconnect(core_);
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
    stream_ = nullptr;
    registry_ = nullptr;
    core_ = nullptr;
    context_ = nullptr;
    loop_ = nullptr;
    portal_.reset();
  }

  // On PipeWire's thread.
  void Lose(const std::string& why) {
    std::lock_guard<std::mutex> hold(lock_);
    if (closing_) return;
    if (!lost_) log::Debug("Screen sharing lost: " + why + "\n");
    lost_ = true;
    changed_.notify_all();
  }

  void FormatChanged(uint32_t id, const spa_pod* param) {
    if (!param || id != SPA_PARAM_Format) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    streamFormat_ = ToAvFormat(info.format);
    streamWidth_ = static_cast<int>(info.size.width);
    streamHeight_ = static_cast<int>(info.size.height);
    if (streamFormat_ != AV_PIX_FMT_NONE && streamWidth_ > 0 && streamHeight_ > 0) {
      // The first format sets the recording's size; pictures of a later size
      // (monitor mode, scale) are scaled to it, the size the encoder started with.
      std::lock_guard<std::mutex> hold(lock_);
      if (width_ == 0) {
        format_ = streamFormat_;
        width_ = streamWidth_;
        height_ = streamHeight_;
        changed_.notify_all();
      }
    }
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // The capture time rides in the header; the crop says which part of the
    // buffer holds the picture (a window's share may be smaller than it).
    const spa_pod* params[3];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    pw_stream_update_params(stream_, params, 3);
  }

  // On PipeWire's thread: the newest buffer is taken (older ones go back
  // unread), copied, and given back at once.
  void Process() {
    pw_buffer* newest = nullptr;
    while (pw_buffer* next = pw_stream_dequeue_buffer(stream_)) {
      if (newest) pw_stream_queue_buffer(stream_, newest);
      newest = next;
    }
    if (!newest) return;
    spa_buffer* buffer = newest->buffer;
    const spa_data& plane = buffer->datas[0];
    const auto* header = static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
    const bool corrupted = header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
    if (plane.data && plane.chunk && plane.chunk->size > 0 && !corrupted && streamFormat_ != AV_PIX_FMT_NONE) {
      const int stride = plane.chunk->stride > 0 ? plane.chunk->stride : streamWidth_ * 4;
      // The part the crop names, kept within the buffer.
      int x = 0, y = 0, width = streamWidth_, height = streamHeight_;
      const auto* crop = static_cast<const spa_meta_region*>(
          spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
      if (crop && spa_meta_region_is_valid(crop)) {
        x = std::clamp(crop->region.position.x, 0, streamWidth_ - 1);
        y = std::clamp(crop->region.position.y, 0, streamHeight_ - 1);
        width = std::min(static_cast<int>(crop->region.size.width), streamWidth_ - x);
        height = std::min(static_cast<int>(crop->region.size.height), streamHeight_ - y);
      }
      const uint8_t* data = static_cast<const uint8_t*>(plane.data) + plane.chunk->offset;
      if (static_cast<int64_t>(y + height - 1) * stride + (x + width) * 4 <= plane.chunk->size)
        Keep(data + static_cast<ptrdiff_t>(y) * stride + x * 4, stride, width, height, CapturedUs(header));
    }
    pw_stream_queue_buffer(stream_, newest);
  }

  // When the compositor took the picture, on NowUs()'s monotonic clock: the
  // header's time, unless missing or ahead of now (another clock's), which
  // would hold the picture back from the grid.
  static int64_t CapturedUs(const spa_meta_header* header) {
    const int64_t now = NowUs();
    return header && header->pts > 0 ? std::min<int64_t>(header->pts / 1000, now) : now;
  }

  // Copies a picture of sourceWidth x sourceHeight, scaled to the
  // recording's size when it differs.
  void Keep(const uint8_t* data, int stride, int sourceWidth, int sourceHeight, int64_t capturedUs) {
    std::lock_guard<std::mutex> hold(lock_);
    if (width_ == 0) return;  // no format agreed yet
    const int width = width_, height = height_;
    // The newest picture not yet shown may still be the one for a moment
    // not handed out yet: it stays beside the new one.
    if (latest_.fresh) std::swap(latest_, earlier_);
    AVFrame*& frame = latest_.frame;
    if (!frame) frame = NewPicture(format_, width, height);
    if (!frame) return;
    if (sourceWidth == width && sourceHeight == height) {
      libyuv::CopyPlane(data, stride, frame->data[0], frame->linesize[0], width * 4, height);
    } else {
      libyuv::ARGBScale(data, stride, sourceWidth, sourceHeight, frame->data[0], frame->linesize[0], width, height,
                        libyuv::kFilterBilinear);
    }
    latest_.capturedUs = capturedUs;
    latest_.fresh = true;
    // Its moment was handed out already: it shows on the next one.
    if (nextUs_ != 0 && capturedUs <= nextUs_ - intervalUs_) ++arrivedLate_;
    changed_.notify_all();
  }

  MediaInput& input_;
  std::unique_ptr<PortalScreenCast> portal_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook coreListener_{}, registryListener_{}, streamListener_{};
  // The stream's format, on PipeWire's thread.
  AVPixelFormat streamFormat_ = AV_PIX_FMT_NONE;
  int streamWidth_ = 0, streamHeight_ = 0;

  std::mutex lock_;
  std::condition_variable changed_;
  // The newest picture and the one before it, written on PipeWire's thread.
  Arrived latest_, earlier_;
  AVFrame* current_ = nullptr;  // the one handed out
  bool lost_ = false, ended_ = false, interrupted_ = false, closing_ = false;
  int64_t nextUs_ = 0, intervalUs_ = 33333;
  int64_t received_ = 0, repeated_ = 0, arrivedLate_ = 0, restarts_ = 0, longestLateUs_ = 0;
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  int width_ = 0, height_ = 0;
};

}  // namespace

std::unique_ptr<ScreenSource> OpenPipeWireScreenSource(MediaInput& input) {
  return std::make_unique<PipeWireScreenSource>(input);
}

}  // namespace capmill
