// The X11 grabber (libavdevice's x11grab, reached through the "gdigrab"
// device name) as a screen source.
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

extern "C" {
#include <libavutil/time.h>
}

#include "platform/CaptureDevices.h"
#include "platform/Log.h"
#include "platform/ScreenAreas.h"
#include "src/base/RecordingEnd.h"
#include "src/capture/CaptureArea.h"
#include "src/capture/MediaInput.h"
#include "src/capture/ResizedWindowGrab.h"
#include "src/capture/ScreenSource.h"
#include "src/capture/X11WindowGrab.h"

namespace capmill {
namespace {

class X11ScreenSource : public ScreenSource {
 public:
  explicit X11ScreenSource(MediaInput& input) : input_(input) {
    const std::string& written = input.captureArea;
    area_ = CaptureAreaFrom(written);
    std::string error;
    // The monitors are asked of the X server only when one is named.
    const auto options = GrabberOptions(
        area_, area_.kind == CaptureArea::Kind::Monitor ? platform::X11Monitors() : std::vector<platform::Monitor>{},
        error);
    if (!options) {
      input.stop->NoteReason(error);  // the caller's reason why nothing was recorded
      throw CaptureError(error);
    }
    for (const auto& [key, value] : *options) av_dict_set(&input.inputOptions, key.c_str(), value.c_str(), 0);
    if (!written.empty()) log::Debug("Screen area: " + written + "\n");
    input.OpenDevice("gdigrab", "desktop");
    input.OpenDecoder(AVMEDIA_TYPE_VIDEO);
    if (area_.kind == CaptureArea::Kind::Window && Format() == AV_PIX_FMT_BGR0) {
      window_.emplace(area_.window, input.frameRateText, Width(), Height());
      if (!window_->ok()) window_.reset();
    }
    if (area_.kind == CaptureArea::Kind::Window && !window_) {
      windowSize_ = currentSize_ = {Width(), Height()};
      resized_.emplace(area_.window, input.ifmt_ctx->url ? input.ifmt_ctx->url : "", input.frameRateText, Format(),
                       Width(), Height());
    }
  }
  ~X11ScreenSource() override {
    if (sizeConnection_) xcb_disconnect(sizeConnection_);
  }
  X11ScreenSource(const X11ScreenSource&) = delete;
  X11ScreenSource& operator=(const X11ScreenSource&) = delete;
  AVPixelFormat Format() const override { return static_cast<AVPixelFormat>(input_.inputParameters->format); }
  int Width() const override { return input_.av_cntx_in->width; }
  int Height() const override { return input_.av_cntx_in->height; }

  int Read(ScreenPicture& picture) override {
    if (window_) {
      int64_t grabbedWallUs = 0;
      AVFrame* grabbed = nullptr;
      if (const int code = window_->Read(grabbed, grabbedWallUs); code < 0) return code;
      picture.frame = grabbed;
      picture.capturedUs = CapturedUs(grabbedWallUs);
      return 0;
    }
    if (resized_) FollowWindowSize();
    if (resized_ && resized_->IsOpen()) {
      int64_t grabbedWallUs = 0;
      AVFrame* scaled = nullptr;
      const int code = resized_->Read(scaled, grabbedWallUs);
      if (code < 0) return code;
      picture.frame = scaled;
      picture.capturedUs = CapturedUs(grabbedWallUs);
      return 0;
    }
    // Reads go through the input's seam, where tests make them fail.
    if (const int code = input_.readPacket(input_.inputPacket); code < 0) return code;
    const int64_t capturedUs = CapturedUs();
    if (const int code = avcodec_send_packet(input_.av_cntx_in, input_.inputPacket); code < 0) {
      log::ErrLine("Error while sending packet: " + AvErrorText(code));
      av_packet_unref(input_.inputPacket);
      return AVERROR(EAGAIN);
    }
    av_packet_unref(input_.inputPacket);
    if (avcodec_receive_frame(input_.av_cntx_in, input_.decodedFrame) < 0) {
      log::Out("Error while receiving frame from decoder");
      return AVERROR(EAGAIN);
    }
    picture.frame = input_.decodedFrame;
    picture.capturedUs = capturedUs;
    return 0;
  }

  // The grabber's buffer goes back to it at once, not at the next grab.
  void Done() override {
    if (!window_ && (!resized_ || !resized_->IsOpen())) av_frame_unref(input_.decodedFrame);
  }
  bool Gone() override {
    // A recorded window that closed ends the recording with a reason of its own.
    if (area_.kind == CaptureArea::Kind::Window && !platform::X11WindowExists(area_.window)) {
      EndRecordingFor(*input_.stop, *input_.clock, "Recorded window closed",
                      input_.output ? input_.output->path() : input_.outputPath);
      return true;
    }
    return platform::ScreenSourceGone(input_.ifmt_ctx);
  }

 private:
  // The grabber stamps each picture with the wall clock in microseconds as
  // it grabs it; its age on that clock places it on the monotonic one.
  // Stamps of any other kind tell nothing.
  int64_t CapturedUs() const {
    const AVPacket* packet = input_.inputPacket;
    if (packet->pts == AV_NOPTS_VALUE || !input_.ifmt_ctx) return 0;
    const unsigned index = static_cast<unsigned>(packet->stream_index);
    if (index >= input_.ifmt_ctx->nb_streams) return 0;
    const AVRational base = input_.ifmt_ctx->streams[index]->time_base;
    if (base.num != 1 || base.den != 1000000) return 0;
    return CapturedUs(packet->pts);
  }
  static int64_t CapturedUs(int64_t grabbedWallUs) {
    if (grabbedWallUs == 0) return 0;
    const int64_t ageUs = av_gettime() - grabbedWallUs;
    constexpr int64_t kPlausibleUs = 10'000'000;
    if (std::llabs(ageUs) > kPlausibleUs) return 0;
    return NowUs() - ageUs;
  }

  // A recorded window that changed size is grabbed again at its new size
  // and scaled to its first one; back at its first size, the first grabber
  // serves again. Asked twice a second: a grab of a shrunk window fails
  // until then, and the reader retries.
  void FollowWindowSize() {
    const int64_t now = av_gettime_relative();
    if (now < nextSizeCheckUs_) return;
    nextSizeCheckUs_ = now + kSizeCheckEveryUs;
    // One connection for the recording's questions: the capture thread
    // asks, and a new connection each time is a round trip more.
    if (!sizeConnection_) sizeConnection_ = xcb_connect(nullptr, nullptr);
    const auto size = platform::X11WindowSize(area_.window, sizeConnection_);
    if (!size || *size == currentSize_) return;
    currentSize_ = *size;
    if (*size == windowSize_) {
      resized_->Close();
    } else if (!resized_->Open(size->width, size->height)) {
      currentSize_ = {};  // tried again at the next look
      return;
    }
    log::Debug("Recorded window now " + std::to_string(size->width) + "x" + std::to_string(size->height) +
               ", recorded at " + std::to_string(windowSize_.width) + "x" + std::to_string(windowSize_.height) + "\n");
  }

  static constexpr int64_t kSizeCheckEveryUs = 500'000;
  MediaInput& input_;
  CaptureArea area_;
  platform::WindowSize windowSize_, currentSize_;
  int64_t nextSizeCheckUs_ = 0;
  // A window as the screen shows it; the grabber's own window mode (with
  // resized_) only where the screen's pixels are not 32-bit.
  std::optional<X11WindowGrab> window_;
  std::optional<ResizedWindowGrab> resized_;
  xcb_connection_t* sizeConnection_ = nullptr;
};

}  // namespace

std::unique_ptr<ScreenSource> OpenX11ScreenSource(MediaInput& input) {
  return std::make_unique<X11ScreenSource>(input);
}

}  // namespace capmill
