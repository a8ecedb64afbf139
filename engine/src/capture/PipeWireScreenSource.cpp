// The screen of a Wayland session: the portal lends a PipeWire stream of one
// monitor, whose pictures arrive only when the screen changes. The source
// keeps the recording's frame grid itself and repeats the last picture, so a
// still screen records at the requested rate as the X11 grabber does.
// Pictures are read from the stream's own buffers, held until a newer one
// replaces them; a copy is made only where a buffer cannot be held.
#include "src/capture/ScreenSource.h"

#include <libyuv.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "platform/Log.h"
#include "src/base/RecordingEnd.h"
#include "src/capture/CaptureArea.h"
#include "src/capture/MediaInput.h"
#include "src/capture/PipeWirePictures.h"
#include "src/capture/PipeWireVideoStream.h"
#include "src/capture/PortalScreenCast.h"

namespace capmill {
namespace {

constexpr auto kAnswerWithin = std::chrono::seconds(60);
// PipeWire agrees on the pictures' format and size before the first one
// comes; a stream that has not agreed by then never will.
constexpr auto kFormatWithin = std::chrono::seconds(5);
// The first picture usually comes within 100 ms of the format.
constexpr auto kFirstPictureWait = std::chrono::seconds(1);

class PipeWireScreenSource : public ScreenSource {
 public:
  explicit PipeWireScreenSource(MediaInput& input) : input_(input) {
    for (Held* held : {&latest_, &earlier_, &current_}) held->view = av_frame_alloc();
    const int fps = input.frameRate > 0 ? input.frameRate : 30;
    intervalUs_ = 1000000 / fps;
    if (!input.forChoosingRegion) region_ = RegionToCut(input.captureArea);
    try {
      portal_ = std::make_unique<PortalScreenCast>(ScreenShareToken(), kAnswerWithin, !input.forChoosingRegion,
                                                   input.stop.get());
    } catch (const CaptureError& refused) {
      // The caller's reason why nothing was recorded: "Screen sharing was
      // not allowed", "... was not answered".
      input.stop->NoteReason(refused.what());
      throw;
    }
    // Tokens serve once: the next start passes the new one.
    SetScreenShareToken(portal_->restoreToken());
    try {
      Connect();
    } catch (...) {
      Disconnect();
      throw;
    }
    // The recording's stop ends the waits for the stream's first words.
    const StopToken::Hook wake = input.stop->OnStop([this] { Interrupt(); });
    std::unique_lock<std::mutex> hold(lock_);
    if (!changed_.wait_for(hold, kFormatWithin, [this] { return width_ > 0 || lost_ || interrupted_; }) || lost_ ||
        width_ == 0) {
      const bool stopped = interrupted_;
      hold.unlock();
      Disconnect();
      if (stopped) {
        input_.stop->NoteReason("Recording stopped before the screen was shared");
        throw CaptureError("Recording stopped before the screen was shared");
      }
      throw CaptureError("Screen sharing gave no picture");
    }
    log::Debug(log::Format(160, "Screen sharing: %dx%d, %s\n", width_, height_, av_get_pix_fmt_name(format_)));
    // A compositor may send nothing until the screen changes (wlroots does,
    // while the cast of an earlier recording still waits for a change): the
    // recording runs, and its picture begins with the first one.
    if (!changed_.wait_for(hold, kFirstPictureWait, [this] { return latest_.id != 0 || lost_ || interrupted_; }))
      log::Debug("Screen sharing: no picture yet; the recording's picture begins at the screen's first change\n");
  }
  ~PipeWireScreenSource() override {
    log::Debug("Screen sharing: " + std::to_string(arrived_) + " pictures arrived, " + std::to_string(received_) +
               " shown, " + std::to_string(repeated_) +
               " repeated for a still screen, " + std::to_string(arrivedLate_) + " arrived after their moment, " +
               std::to_string(copied_) + " copied (the rest read in the stream's buffers); the grid started again " +
               std::to_string(restarts_) + " times after a stall (the longest " +
               std::to_string(longestLateUs_ / 1000) + " ms)\n");
    Disconnect();
    for (Held* held : {&latest_, &earlier_, &current_}) {
      av_frame_free(&held->copy);
      av_frame_free(&held->view);
    }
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
    PromoteLatest(giveBack_);
    if (earlier_.fresh) {
      Show(earlier_);
    } else {
      ++repeated_;
    }
    nextUs_ += intervalUs_;
    PromoteLatest(giveBack_);
    if (current_.id == 0) return AVERROR(EAGAIN);
    picture.frame = current_.view;
    picture.contentId = current_.id;
    handedOut_ = true;
    return 0;
  }

  // The buffers of pictures no longer shown go back to the stream once the
  // loop has let go of the one it read.
  void Done() override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      handedOut_ = false;
      changed_.notify_all();
      if (giveBack_.empty()) return;
    }
    // PipeWire's lock first, as on its own thread: a buffer taken off the
    // list cannot be removed before it is queued.
    stream_->GiveBack([this] {
      std::vector<pw_buffer*> back;
      std::lock_guard<std::mutex> hold(lock_);
      if (!closing_) back.swap(giveBack_);
      return back;
    });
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

  using Held = HeldPicture;

  // Under lock_. earlier_ is the newest picture taken by the next moment to
  // be handed out, the one that moment shows; latest_ the newest taken after
  // it. With the grid coarser than the screen's changes (10 pictures a
  // second from a 60 Hz screen) several pictures come between two moments:
  // each replaces the one of its kind, so the moment's own is never pushed
  // out by later ones. As the moments move on, a latest_ taken by the next
  // one becomes its picture.
  void PromoteLatest(std::vector<pw_buffer*>& back) {
    if (!latest_.fresh || nextUs_ == 0 || latest_.capturedUs > nextUs_) return;
    LetGo(earlier_, back);
    std::swap(latest_, earlier_);
  }

  void Show(Held& held) {
    LetGo(current_, giveBack_);
    std::swap(held, current_);
    current_.fresh = false;
    ++received_;
  }

  int Borrowed() const {
    return static_cast<int>(giveBack_.size()) + (latest_.borrowed != nullptr) + (earlier_.borrowed != nullptr) +
           (current_.borrowed != nullptr);
  }

  // Copies the picture into the held one's copy, scaled to the recording's
  // size when it differs.
  bool CopyInto(Held& held, const BufferPicture& picture) {
    if (!held.copy) held.copy = NewPicture(format_, width_, height_);
    if (!held.copy) return false;
    CopyPicture(picture, held.copy);
    held.view->data[0] = held.copy->data[0];
    held.view->linesize[0] = held.copy->linesize[0];
    ++copied_;
    return true;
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
    const std::optional<int64_t> now = ClockTimeMs(*input_.clock);
    const int64_t ms = now.value_or(0);
    if (!lost) {
      const std::string line = log::Format(160, "Screen sharing stopped: recording ended at %02lld:%02lld",
                                           static_cast<long long>(ms / 60000), static_cast<long long>(ms / 1000 % 60));
      log::ErrLine(line);
      log::Debug(line + "\n");
      input_.stop->Request(now.value_or(-1));
    } else {
      EndRecordingFor(*input_.stop, *input_.clock, "Screen sharing lost",
                      input_.output ? input_.output->path() : input_.outputPath);
    }
  }

  void Connect() {
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    PipeWireVideoStream::Events events;
    events.lost = [this](const std::string& why) { Lose(why); };
    events.paramChanged = [this](pw_stream* stream, uint32_t id, const spa_pod* param) {
      FormatChanged(stream, id, param);
    };
    events.process = [this](pw_stream* stream) { Process(stream); };
    events.bufferAdded = [this](pw_buffer*) {
      std::lock_guard<std::mutex> hold(lock_);
      ++buffers_;
    };
    events.bufferRemoved = [this](pw_buffer* removed) { BufferRemoved(removed); };
    stream_ = std::make_unique<PipeWireVideoStream>(portal_->pipeWireFd(), portal_->node(), ScreenFormats(builder),
                                                    std::move(events));
  }

  void Disconnect() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      closing_ = true;  // the stream's own disconnection is no loss
      changed_.notify_all();
    }
    stream_.reset();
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

  void FormatChanged(pw_stream* stream, uint32_t id, const spa_pod* param) {
    if (!param || id != SPA_PARAM_Format) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    streamFormat_ = ToAvFormat(info.format);
    streamWidth_ = static_cast<int>(info.size.width);
    streamHeight_ = static_cast<int>(info.size.height);
    if (streamFormat_ != AV_PIX_FMT_NONE && streamWidth_ > 0 && streamHeight_ > 0) {
      // The first format sets the recording's size; pictures of a later size
      // (monitor mode, scale) are scaled to it, the size the encoder started
      // with.
      std::lock_guard<std::mutex> hold(lock_);
      if (width_ == 0) {
        format_ = streamFormat_;
        width_ = streamWidth_;
        height_ = streamHeight_;
        if (region_) {
          *region_ = FitRegion(*region_, streamWidth_, streamHeight_);
          width_ = region_->width;
          height_ = region_->height;
        }
        for (Held* held : {&latest_, &earlier_, &current_}) {
          held->view->format = format_;
          held->view->width = width_;
          held->view->height = height_;
        }
        changed_.notify_all();
      } else if (streamWidth_ != width_ || streamHeight_ != height_) {
        log::Debug(log::Format(160, "Screen sharing: the screen is now %dx%d; its pictures are scaled to %dx%d\n",
                               streamWidth_, streamHeight_, width_, height_));
      }
    }
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[3];
    const int count = ScreenStreamParams(builder, params);
    pw_stream_update_params(stream, params, count);
  }

  // On PipeWire's thread: the newest buffer is taken (older ones go back
  // unread) and held, or copied and given back at once.
  void Process(pw_stream* stream) {
    pw_buffer* newest = nullptr;
    while (pw_buffer* next = pw_stream_dequeue_buffer(stream)) {
      if (newest) pw_stream_queue_buffer(stream, newest);
      newest = next;
    }
    if (!newest) return;
    std::optional<BufferPicture> picture =
        streamFormat_ != AV_PIX_FMT_NONE ? PictureInBuffer(*newest->buffer, streamWidth_, streamHeight_) : std::nullopt;
    if (picture && region_) picture = CropPicture(*picture, region_->x, region_->y, region_->width, region_->height);
    if (!picture || !Keep(stream, newest, *picture)) pw_stream_queue_buffer(stream, newest);
  }

  // On PipeWire's thread: the newest picture, in the buffer. True when the
  // buffer is held (it goes back once a newer picture replaces it); false
  // when it was copied, or not wanted.
  bool Keep(pw_stream* stream, pw_buffer* buffer, const BufferPicture& picture) {
    std::lock_guard<std::mutex> hold(lock_);
    if (width_ == 0) return false;  // no format agreed yet
    // Two pictures are kept (see PromoteLatest): a new one replaces the one
    // of its kind, the next moment's or a later one's.
    std::vector<pw_buffer*> back;
    PromoteLatest(back);
    Held& slot = nextUs_ != 0 && picture.capturedUs <= nextUs_ ? earlier_ : latest_;
    LetGo(slot, back);
    for (pw_buffer* old : back) pw_stream_queue_buffer(stream, old);
    // A buffer is held while the compositor keeps enough to draw into.
    constexpr int kLeftToCompositor = 3;
    const bool borrow =
        picture.width == width_ && picture.height == height_ && Borrowed() + kLeftToCompositor <= buffers_;
    if (borrow) {
      slot.borrowed = buffer;
      slot.view->data[0] = const_cast<uint8_t*>(picture.data);
      slot.view->linesize[0] = picture.stride;
    } else if (!CopyInto(slot, picture)) {
      return false;
    }
    ++arrived_;
    slot.capturedUs = picture.capturedUs;
    slot.id = ++lastId_;
    slot.fresh = true;
    // Its moment was handed out already: it shows on the next one.
    if (nextUs_ != 0 && picture.capturedUs <= nextUs_ - intervalUs_) ++arrivedLate_;
    changed_.notify_all();
    return borrow;
  }

  // On PipeWire's thread, before the buffer's memory goes (a new format, the
  // end of the stream): a picture held in it is kept as a copy, once the
  // loop is no longer reading it.
  void BufferRemoved(pw_buffer* buffer) {
    std::unique_lock<std::mutex> hold(lock_);
    --buffers_;
    for (;;) {
      if (closing_) return;
      Held* holder = nullptr;
      for (Held* held : {&latest_, &earlier_, &current_})
        if (held->borrowed == buffer) holder = held;
      if (!holder) break;
      if (holder == &current_ && handedOut_) {
        changed_.wait(hold);
        continue;  // the loop may have moved on to another picture meanwhile
      }
      holder->borrowed = nullptr;
      const BufferPicture shown{holder->view->data[0], holder->view->linesize[0], width_, height_, holder->capturedUs};
      if (!CopyInto(*holder, shown)) LetGo(*holder, giveBack_);
      break;
    }
    giveBack_.erase(std::remove(giveBack_.begin(), giveBack_.end(), buffer), giveBack_.end());
  }

  MediaInput& input_;
  std::unique_ptr<PortalScreenCast> portal_;
  std::unique_ptr<PipeWireVideoStream> stream_;
  // The stream's format, on PipeWire's thread.
  AVPixelFormat streamFormat_ = AV_PIX_FMT_NONE;
  int streamWidth_ = 0, streamHeight_ = 0;
  std::optional<CaptureArea> region_;  // set once, before the stream starts

  std::mutex lock_;
  std::condition_variable changed_;
  // The newest picture and the one before it, written on PipeWire's thread,
  // and the one handed out last.
  Held latest_, earlier_, current_;
  // Buffers of pictures no longer shown, for the stream again (see Done).
  std::vector<pw_buffer*> giveBack_;
  int buffers_ = 0;  // the stream's
  uint64_t lastId_ = 0;
  bool handedOut_ = false;  // the loop is reading current_
  bool lost_ = false, ended_ = false, interrupted_ = false, closing_ = false;
  int64_t nextUs_ = 0, intervalUs_ = 33333;
  int64_t arrived_ = 0, received_ = 0, repeated_ = 0, arrivedLate_ = 0, copied_ = 0, restarts_ = 0, longestLateUs_ = 0;
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  int width_ = 0, height_ = 0;
};

}  // namespace

std::unique_ptr<ScreenSource> OpenPipeWireScreenSource(MediaInput& input) {
  return std::make_unique<PipeWireScreenSource>(input);
}

}  // namespace capmill
