#include "src/compose/CameraFeed.h"

#include <fcntl.h>
#include <libyuv.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/DeviceLists.h"
#include "platform/Log.h"
#include "src/compose/CameraReport.h"
#include "src/base/AvError.h"

namespace capmill {
namespace {

constexpr char kGeneratedPrefix[] = "lavfi:";
// The pictures a camera sends, from a file, looped: decoded by the feed as
// a camera's are (JPEG at a fraction of its size), to measure that work.
constexpr char kRecordedPrefix[] = "file:";
// A camera that fails is tried again this often, so one plugged back in
// returns to the picture.
constexpr auto kRetryEvery = std::chrono::seconds(2);
// The card's colour, as the desktop overlay draws it.
constexpr uint8_t kCardGrey = 20;

}  // namespace

bool IsRecordedCamera(const std::string& name) { return name.rfind(kRecordedPrefix, 0) == 0; }

bool IsGeneratedCamera(const std::string& name) {
  return name.rfind(kGeneratedPrefix, 0) == 0 || IsRecordedCamera(name);
}

std::optional<std::string> FindCameraNode(const std::string& name) {
  if (IsRecordedCamera(name)) return name.substr(sizeof kRecordedPrefix - 1);
  if (IsGeneratedCamera(name)) return name.substr(sizeof kGeneratedPrefix - 1);
  return platform::FindCameraNode(name);
}

CameraFeed::CameraFeed(std::string name, CameraLook look, int pictureWidth, int pictureHeight,
                       std::shared_ptr<CameraReport> report)
    : name_(std::move(name)), report_(std::move(report)), pictureWidth_(pictureWidth), pictureHeight_(pictureHeight), look_(look) {
  thread_ = std::thread([this] { Run(); });
}

CameraFeed::~CameraFeed() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  interrupted_ = true;
  wake_.notify_all();
  thread_.join();
  sws_freeContext(scaler_);
  av_frame_free(&shaped_);
}

void CameraFeed::SetLook(CameraLook look) {
  std::lock_guard<std::mutex> hold(lock_);
  if (look == look_) return;
  look_ = std::move(look);
  lookChanged_ = true;
  wake_.notify_all();
}

std::shared_ptr<const PictureOverlay> CameraFeed::Newest(uint64_t& number) const {
  std::lock_guard<std::mutex> hold(lock_);
  number = number_;
  return newest_;
}

bool CameraFeed::WaitFor(std::chrono::steady_clock::duration duration) {
  std::unique_lock<std::mutex> hold(lock_);
  wake_.wait_for(hold, duration, [this] { return stopping_; });
  return !stopping_;
}

void CameraFeed::Run() {
  avdevice_register_all();
  std::string lastReason;
  // A generated source that ended would start over: it stays a card.
  bool ended = false;
  while (true) {
    if (!ended) {
      const std::string reason = ReadPictures();
      if (interrupted_) {
        // Stopped before its first picture: the recording has none of it.
        if (!gavePicture_) report_->NoteFailure(reason == "stopped" ? "gave no picture before the recording ended" : reason);
        break;
      }
      // Said once per reason: a camera that stays away is not a line every 2 s.
      if (reason != lastReason) log::Debug("Camera " + name_ + ": " + reason + "; its card is drawn in its place\n");
      report_->NoteFailure(reason);
      lastReason = reason;
      ended = IsGeneratedCamera(name_);
    }
    PublishCard();
    // A camera is tried again every 2 s; a new look redraws the card at once.
    std::unique_lock<std::mutex> hold(lock_);
    const auto woken = [this] { return stopping_ || lookChanged_; };
    if (ended)
      wake_.wait(hold, woken);
    else
      wake_.wait_for(hold, kRetryEvery, woken);
    if (stopping_) break;
  }
}

int CameraFeed::OpenDecoder(AVCodecContext* decoder, const AVCodec* codec) {
  // A camera's JPEG pictures decode at a half or a quarter of their size
  // for a fraction of the work, where the drawn side needs no more.
  CameraLook look;
  {
    std::lock_guard<std::mutex> hold(lock_);
    look = look_;
  }
  const int side = Side(look);
  while (decoder->lowres < codec->max_lowres && (decoder->width >> (decoder->lowres + 1)) >= side &&
         (decoder->height >> (decoder->lowres + 1)) >= side)
    ++decoder->lowres;
  return avcodec_open2(decoder, codec, nullptr);
}

std::string CameraFeed::WaitForWriter(const std::string& path, int& held) {
  // A pipe named as the camera's file holds open() until something writes
  // to it, where no interrupt reaches: it is watched without waiting until
  // pictures come, for at most kOpenWithin, or until the feed stops.
  struct stat kind {};
  if (::stat(path.c_str(), &kind) != 0 || !S_ISFIFO(kind.st_mode)) return "";
  const int watched = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (watched < 0) return "cannot be opened (" + std::string(std::strerror(errno)) + ")";
  const auto deadline = std::chrono::steady_clock::now() + kOpenWithin;
  bool ready = false;
  while (!ready && !interrupted_ && std::chrono::steady_clock::now() < deadline) {
    pollfd wanted{watched, POLLIN, 0};
    ready = ::poll(&wanted, 1, 50) > 0 && (wanted.revents & POLLIN);
  }
  // Opened by FFmpeg while this end is still open: the writer sees a reader
  // all along.
  if (!ready) {
    ::close(watched);
    return interrupted_ ? "gave no picture (a pipe nothing writes to)"
                        : "gave no picture within 5 s (a pipe nothing writes to)";
  }
  held = watched;
  return "";
}

std::string CameraFeed::ReadPictures() {
  const std::optional<std::string> url = FindCameraNode(name_);
  if (!url) return "no camera of that name";
  const bool generated = IsGeneratedCamera(name_);
  AVFormatContext* input = avformat_alloc_context();
  if (!input) return "out of memory";
  // A blocked read ends as soon as the recording stops.
  input->interrupt_callback = {[](void* self) { return static_cast<CameraFeed*>(self)->interrupted_ ? 1 : 0; }, this};
  // A camera's read waits in the driver, where no interrupt reaches it: it
  // is asked without waiting, so a stuck camera never holds up the stop of
  // the screen thread that ends this feed.
  if (!generated) input->flags |= AVFMT_FLAG_NONBLOCK;
  const bool recorded = IsRecordedCamera(name_);
  int heldPipe = -1;
  if (recorded)
    if (const std::string why = WaitForWriter(*url, heldPipe); !why.empty()) {
      avformat_free_context(input);
      return why;
    }
  const AVInputFormat* format = recorded ? nullptr : av_find_input_format(generated ? "lavfi" : "v4l2");
  int result = format || recorded ? avformat_open_input(&input, url->c_str(), format, nullptr)
                                  : AVERROR_DEMUXER_NOT_FOUND;
  if (heldPipe >= 0) ::close(heldPipe);
  if (result < 0) {
    avformat_free_context(input);  // null after a failed open; freed here otherwise
    return "cannot be opened (" + AvErrorText(result) + ")";
  }
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const AVCodec* codec = nullptr;
  int stream = -1;
  std::string reason;
  if (!packet || !frame || (result = avformat_find_stream_info(input, nullptr)) < 0 ||
      (stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)) < 0 || !codec ||
      !(decoder = avcodec_alloc_context3(codec)) ||
      (result = avcodec_parameters_to_context(decoder, input->streams[stream]->codecpar)) < 0 ||
      (result = OpenDecoder(decoder, codec)) < 0) {
    reason = "gives no picture that can be decoded (" + AvErrorText(result) + ")";
  } else {
    log::Debug("Camera " + name_ + " opened at " + *url + "\n");
    const AVRational timeBase = input->streams[stream]->time_base;
    int64_t firstPts = AV_NOPTS_VALUE;
    std::chrono::steady_clock::time_point firstAt;
    while (reason.empty()) {
      result = av_read_frame(input, packet);
      if (result == AVERROR(EAGAIN)) {
        if (!WaitFor(std::chrono::milliseconds(5))) reason = "stopped";
        continue;
      }
      if (result >= 0 && packet->stream_index != stream) {
        av_packet_unref(packet);
        continue;
      }
      if (result == AVERROR_EOF && recorded && av_seek_frame(input, stream, 0, AVSEEK_FLAG_BACKWARD) >= 0) {
        avcodec_flush_buffers(decoder);
        firstPts = AV_NOPTS_VALUE;  // kept to its times again from here
        continue;
      }
      if (result < 0 || (result = avcodec_send_packet(decoder, packet)) < 0) {
        reason = result == AVERROR_EOF ? "ended" : "stopped giving pictures (" + AvErrorText(result) + ")";
        break;
      }
      av_packet_unref(packet);
      while (reason.empty() && avcodec_receive_frame(decoder, frame) == 0) {
        // A generated source gives pictures as fast as they are read: keep
        // to their times, as a camera does by itself.
        if (generated && frame->pts != AV_NOPTS_VALUE) {
          if (firstPts == AV_NOPTS_VALUE) {
            firstPts = frame->pts;
            firstAt = std::chrono::steady_clock::now();
          }
          const auto due = firstAt + std::chrono::microseconds(
                                         av_rescale_q(frame->pts - firstPts, timeBase, AVRational{1, 1000000}));
          if (!WaitFor(due - std::chrono::steady_clock::now())) reason = "stopped";
        }
        if (reason.empty()) {
          Publish(frame);
          gavePicture_ = true;
        }
        av_frame_unref(frame);
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&input);
  return reason;
}

void CameraFeed::Publish(const AVFrame* frame) {
  CameraLook look;
  {
    std::lock_guard<std::mutex> hold(lock_);
    look = look_;
  }
  const int side = Side(look);
  // Kept from picture to picture: a buffer this large is mapped and cleared
  // afresh by the system each time it is allocated.
  if (shaped_ && shaped_->width != side) av_frame_free(&shaped_);
  if (!shaped_) {
    shaped_ = av_frame_alloc();
    if (!shaped_) return;
    shaped_->format = AV_PIX_FMT_YUVA420P;
    shaped_->width = shaped_->height = side;
    if (av_frame_get_buffer(shaped_, 0) < 0) return av_frame_free(&shaped_);
  }
  AVFrame* shaped = shaped_;
  scaler_ = sws_getCachedContext(scaler_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), side,
                                 side, AV_PIX_FMT_YUVA420P, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (scaler_ &&
      sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, shaped->data, shaped->linesize) > 0) {
    // Mirrored, as the person sees themselves in the preview.
    for (int plane = 0; plane < 3; ++plane) {
      const int width = plane == 0 ? side : side / 2;
      for (int row = 0; row < width; ++row) {
        uint8_t* start = shaped->data[plane] + static_cast<size_t>(row) * shaped->linesize[plane];
        std::reverse(start, start + width);
      }
    }
    const std::vector<uint8_t>& mask = ShapeMask(look);
    for (int row = 0; row < side; ++row)
      std::copy_n(mask.begin() + static_cast<size_t>(row) * side, side,
                  shaped->data[3] + static_cast<size_t>(row) * shaped->linesize[3]);
    std::shared_ptr<const PictureOverlay> placed =
        PictureOverlay::FromYuva(shaped, look.placement, pictureWidth_, pictureHeight_);
    std::lock_guard<std::mutex> hold(lock_);
    newest_ = std::move(placed);
    ++number_;
  }
}

int CameraFeed::Side(const CameraLook& look) const {
  return std::clamp(look.size, 2, std::min(pictureWidth_, pictureHeight_)) & ~1;
}

const std::vector<uint8_t>& CameraFeed::ShapeMask(const CameraLook& look) {
  const int side = Side(look);
  if (maskSide_ != side || maskShape_ != look.shape) {
    mask_.assign(static_cast<size_t>(side) * side, 255);
    // A circle touching the square's sides: the corners are cut away.
    if (look.shape == 0) {
      const double radius = side / 2.0;
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          const double dx = x + 0.5 - radius, dy = y + 0.5 - radius;
          if (dx * dx + dy * dy > radius * radius) mask_[static_cast<size_t>(y) * side + x] = 0;
        }
    }
    maskSide_ = side;
    maskShape_ = look.shape;
  }
  return mask_;
}

void CameraFeed::PublishCard() {
  CameraLook look;
  {
    std::lock_guard<std::mutex> hold(lock_);
    look = look_;
    lookChanged_ = false;
  }
  const int side = Side(look);
  OverlayImage card;
  card.width = card.height = side;
  card.rgba.assign(static_cast<size_t>(side) * side * 4, kCardGrey);
  // The caller's card keeps its own alpha within the shape; the plain one is opaque.
  const bool given = look.card && look.card->width > 0 && look.card->height > 0;
  if (given)
    libyuv::ARGBScale(look.card->rgba.data(), look.card->width * 4, look.card->width, look.card->height,
                      card.rgba.data(), side * 4, side, side, libyuv::kFilterBilinear);
  const std::vector<uint8_t>& mask = ShapeMask(look);
  for (size_t i = 0; i < mask.size(); ++i) {
    uint8_t& alpha = card.rgba[i * 4 + 3];
    alpha = static_cast<uint8_t>((given ? alpha : 255) * mask[i] / 255);
  }
  std::shared_ptr<const PictureOverlay> placed =
      PictureOverlay::Place(card, look.placement, pictureWidth_, pictureHeight_);
  std::lock_guard<std::mutex> hold(lock_);
  newest_ = std::move(placed);
  ++number_;
}

}  // namespace capmill
