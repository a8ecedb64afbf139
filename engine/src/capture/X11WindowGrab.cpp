/*
 * Captures an X11 window at a steady frame rate by reading its pixels from the root window. Each
 * Read call runs the steps in order: Wait paces to the frame time, Place asks the server for the
 * window's map state, size and root position, GrabShown copies the part on the screen into
 * canvas_, and Deliver copies or scales canvas_ into picture_ at the recording's size. Read always
 * hands out the same picture_, so it keeps its last contents whenever a grab is skipped or fails.
 * When the constructor finds an unusable display it leaves connection_ null, and Read is only
 * meant to run after ok() is true.
 */
#include "src/capture/X11WindowGrab.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "src/capture/PipeWirePictures.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/parseutils.h>
#include <libavutil/time.h>
}

namespace capmill {
namespace {

// Owns an xcb reply and its error, both allocated with malloc by xcb, and frees them when it
// leaves scope, so every early return frees whatever was received.
template <typename Reply>
struct Freed {
  Reply* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  ~Freed() {
    std::free(reply);
    std::free(error);
  }
};

// Clears width*4 bytes of each row and leaves any padding past them untouched.
void Black(AVFrame* frame) {
  for (int y = 0; y < frame->height; ++y) std::memset(frame->data[0] + y * frame->linesize[0], 0, frame->width * 4);
}

}  // namespace

X11WindowGrab::X11WindowGrab(uint32_t window, const std::string& frameRate, int width, int height)
    : window_(window), width_(width), height_(height) {
  AVRational rate{0, 1};
  // "25" parses to 25/1; a failed parse or a numerator of zero or less falls back to 30/1.
  if (av_parse_video_rate(&rate, frameRate.c_str()) < 0 || rate.num <= 0) rate = {30, 1};
  // Microseconds per frame: 30/1 gives 33333 and 30000/1001 gives 33367.
  frameUs_ = av_rescale(1000000, rate.den, rate.num);
  connection_ = xcb_connect(nullptr, nullptr);
  const xcb_screen_t* screen =
      xcb_connection_has_error(connection_) ? nullptr : xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  // The pixels are copied as they come: only the common 32 bits a pixel.
  bool thirtyTwoBits = false;
  // Keeps the answer of the last format whose depth matches the root depth; with no screen the
  // loop does not run.
  for (auto formats = xcb_setup_pixmap_formats_iterator(xcb_get_setup(connection_)); screen && formats.rem;
       xcb_format_next(&formats))
    if (formats.data->depth == screen->root_depth) thirtyTwoBits = formats.data->bits_per_pixel == 32;
  // Allocated before the check, so a failed allocation also turns the grabber off.
  picture_ = NewPicture(AV_PIX_FMT_BGR0, width, height);
  if (!screen || !thirtyTwoBits || screen->root_depth != 24 || !picture_) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
    return;
  }
  root_ = screen->root;
  screenWidth_ = screen->width_in_pixels;
  screenHeight_ = screen->height_in_pixels;
  // Black before the first grab, so a window hidden from the start records black.
  Black(picture_);
}

X11WindowGrab::~X11WindowGrab() {
  if (connection_) xcb_disconnect(connection_);
  av_frame_free(&canvas_);
  av_frame_free(&picture_);
  sws_freeContext(scaler_);
}

void X11WindowGrab::Wait() {
  const int64_t now = av_gettime_relative();
  // At 30/1 a lag of more than about 133 ms resets the schedule instead of sending a burst of
  // frames to catch up.
  if (nextUs_ == 0 || now - nextUs_ > 4 * frameUs_) nextUs_ = now;  // behind by more than a moment: start afresh
  if (nextUs_ > now) std::this_thread::sleep_for(std::chrono::microseconds(nextUs_ - now));
  // Advanced from the schedule and not from now, so small lateness does not add up to drift.
  nextUs_ += frameUs_;
}

X11WindowGrab::Placement X11WindowGrab::Place() {
  Placement place;
  // Asked together: one round trip for all three answers.
  const auto attributesCookie = xcb_get_window_attributes(connection_, window_);
  const auto geometryCookie = xcb_get_geometry(connection_, window_);
  const auto originCookie = xcb_translate_coordinates(connection_, window_, root_, 0, 0);
  Freed<xcb_get_window_attributes_reply_t> attributes;
  attributes.reply = xcb_get_window_attributes_reply(connection_, attributesCookie, &attributes.error);
  Freed<xcb_get_geometry_reply_t> geometry;
  geometry.reply = xcb_get_geometry_reply(connection_, geometryCookie, &geometry.error);
  Freed<xcb_translate_coordinates_reply_t> origin;
  origin.reply = xcb_translate_coordinates_reply(connection_, originCookie, &origin.error);
  // Any failed reply, as for a window that no longer exists, marks it gone.
  if (!attributes.reply || !geometry.reply || !origin.reply) {
    place.gone = true;
    return place;
  }
  // Only a viewable window is shown: an unmapped one, or one under an unmapped parent, keeps the
  // last picture.
  place.shown = attributes.reply->map_state == XCB_MAP_STATE_VIEWABLE;
  // The window's origin in root coordinates, negative when it sticks out past the left or top
  // edge.
  place.x = origin.reply->dst_x;
  place.y = origin.reply->dst_y;
  place.width = geometry.reply->width;
  place.height = geometry.reply->height;
  return place;
}

bool X11WindowGrab::GrabShown(const Placement& place) {
  if (!canvas_ || canvas_->width != place.width || canvas_->height != place.height) {
    av_frame_free(&canvas_);
    canvas_ = NewPicture(AV_PIX_FMT_BGR0, place.width, place.height);
    if (!canvas_) return false;
  }
  // Clipped to the screen: a window at x -100 that is 800 wide gives left 0 and right 700.
  const int left = std::max(0, place.x), top = std::max(0, place.y);
  const int right = std::min(screenWidth_, place.x + place.width), bottom = std::min(screenHeight_, place.y + place.height);
  // Partly off the screen: the canvas is cleared first, so the part that is not copied stays
  // black.
  if (right - left < place.width || bottom - top < place.height) Black(canvas_);
  if (right <= left || bottom <= top) return true;  // wholly off the screen
  Freed<xcb_get_image_reply_t> image;
  // Read from the root, so whatever covers the window on the screen is recorded too.
  image.reply = xcb_get_image_reply(connection_,
                                    xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(left),
                                                  static_cast<int16_t>(top), static_cast<uint16_t>(right - left),
                                                  static_cast<uint16_t>(bottom - top), ~0u),
                                    &image.error);
  if (!image.reply) return false;
  const uint8_t* pixels = xcb_get_image_data(image.reply);
  const int rowBytes = (right - left) * 4;
  // Expects rows of exactly (right-left)*4 bytes, which the 32-bit check in the constructor
  // ensures.
  if (xcb_get_image_data_length(image.reply) < rowBytes * (bottom - top)) return false;
  // Offsets into the canvas: in the example above the copy starts at column 100 of row 0.
  for (int y = 0; y < bottom - top; ++y)
    std::memcpy(canvas_->data[0] + (top - place.y + y) * canvas_->linesize[0] + (left - place.x) * 4,
                pixels + y * rowBytes, rowBytes);
  return true;
}

void X11WindowGrab::Deliver() {
  // At the recording's size it is a plain copy; otherwise the cached scaler is rebuilt only when
  // the canvas size changes, and if it cannot be made picture_ stays as it was.
  if (canvas_->width == width_ && canvas_->height == height_) {
    av_image_copy_plane(picture_->data[0], picture_->linesize[0], canvas_->data[0], canvas_->linesize[0], width_ * 4,
                        height_);
    return;
  }
  scaler_ = sws_getCachedContext(scaler_, canvas_->width, canvas_->height, AV_PIX_FMT_BGR0, width_, height_,
                                 AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (scaler_)
    sws_scale(scaler_, canvas_->data, canvas_->linesize, 0, canvas_->height, picture_->data, picture_->linesize);
}

int X11WindowGrab::Read(AVFrame*& picture, int64_t& grabbedWallUs) {
  Wait();
  const Placement place = Place();
  if (place.gone) return AVERROR(EIO);
  // Hidden or minimised: the last picture again (black before the first),
  // so the recording keeps its pace.
  if (place.shown && place.width > 0 && place.height > 0 && GrabShown(place)) Deliver();
  // The wall time is taken after the grab.
  grabbedWallUs = av_gettime();
  picture = picture_;
  return 0;
}

}  // namespace capmill
