/*
 * Grabs one X11 window through FFmpeg's x11grab device and scales each picture to a fixed size and
 * pixel format. Open reopens the grabber at the window's current size and builds a scaler from the
 * size and format the grabber reports. Read then takes one packet, treats it as an image in place,
 * and scales it into the single reusable frame. The picture that Read hands out is that frame, so
 * it is overwritten by the next Read. After a failed Open, Read returns EINVAL.
 */
#include "src/capture/ResizedWindowGrab.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace capmill {

ResizedWindowGrab::ResizedWindowGrab(uint32_t window, const std::string& url, const std::string& frameRate,
                                     AVPixelFormat format, int width, int height)
    : window_(window), url_(url), frameRate_(frameRate), format_(format), width_(width), height_(height) {}

ResizedWindowGrab::~ResizedWindowGrab() {
  Close();
  av_frame_free(&scaled_);
  av_packet_free(&packet_);
}

void ResizedWindowGrab::Close() {
  avformat_close_input(&grabber_);
  sws_freeContext(scaler_);
  scaler_ = nullptr;
}

bool ResizedWindowGrab::Open(int windowWidth, int windowHeight) {
  // A size below 1 fails with nothing left open.
  Close();
  if (windowWidth < 1 || windowHeight < 1) return false;
  if (!packet_ && !(packet_ = av_packet_alloc())) return false;
  // The output frame is allocated only once, because its size and format never change between
  // reopenings.
  if (!scaled_) {
    if (!(scaled_ = av_frame_alloc())) return false;
    scaled_->format = format_;
    scaled_->width = width_;
    scaled_->height = height_;
    if (av_frame_get_buffer(scaled_, 0) < 0) {
      av_frame_free(&scaled_);
      return false;
    }
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "window_id", std::to_string(window_).c_str(), 0);
  av_dict_set(&options, "framerate", frameRate_.c_str(), 0);
  const int opened = avformat_open_input(&grabber_, url_.c_str(), av_find_input_format("x11grab"), &options);
  av_dict_free(&options);
  // Exactly one stream is expected; on any failure Close runs, so Read finds no grabber.
  if (opened < 0 || grabber_->nb_streams != 1) return Close(), false;
  const AVCodecParameters* grabbed = grabber_->streams[0]->codecpar;
  // The grabber says the size and format it hands out; the window may have
  // changed again since it was asked.
  grabWidth_ = grabbed->width;
  grabHeight_ = grabbed->height;
  scaler_ = sws_getContext(grabWidth_, grabHeight_, static_cast<AVPixelFormat>(grabbed->format), width_, height_,
                           format_, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!scaler_) return Close(), false;
  return true;
}

int ResizedWindowGrab::Read(AVFrame*& picture, int64_t& grabbedWallUs) {
  if (!grabber_) return AVERROR(EINVAL);
  if (const int code = av_read_frame(grabber_, packet_); code < 0) return code;
  const AVCodecParameters* grabbed = grabber_->streams[0]->codecpar;
  uint8_t* planes[4] = {};
  int lines[4] = {};
  // Alignment 1 matches the packet's tightly packed rows; filled is the number of bytes the image
  // needs, so a packet shorter than that gives EAGAIN.
  const int filled = av_image_fill_arrays(planes, lines, packet_->data, static_cast<AVPixelFormat>(grabbed->format),
                                          grabWidth_, grabHeight_, 1);
  int code = AVERROR(EAGAIN);
  if (filled >= 0 && filled <= packet_->size && av_frame_make_writable(scaled_) >= 0 &&
      sws_scale(scaler_, planes, lines, 0, grabHeight_, scaled_->data, scaled_->linesize) > 0) {
    const AVRational base = grabber_->streams[0]->time_base;
    // The pts is used as wall time only when the time base is exactly 1/1000000: a pts of 1700000
    // becomes 1700000 us; any other base gives 0.
    grabbedWallUs = packet_->pts != AV_NOPTS_VALUE && base.num == 1 && base.den == 1000000 ? packet_->pts : 0;
    picture = scaled_;
    code = 0;
  }
  // The packet is released on every path after a successful read.
  av_packet_unref(packet_);
  return code;
}

}  // namespace capmill
