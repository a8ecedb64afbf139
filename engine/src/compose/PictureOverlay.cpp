/*
 * Turns images and YUVA frames into overlays placed in one of nine spots, and blends them into
 * planar 4:2:0 pictures. LoadOverlayImage decodes the first picture of a regular file into tightly
 * packed RGBA. Place converts such an image to YUVA420P and passes it to FromYuva, which fixes an
 * even position and keeps copies of the planes together with a chroma alpha. DrawOn then blends
 * the luma planes with per-pixel alpha and the chroma planes with that averaged alpha. The names
 * in kPlacements are given in the same index order that FromYuva's column and row tables use.
 */
#include "src/compose/PictureOverlay.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace capmill {
namespace {

// Gap in pixels from the edges for placements that are not in the middle.
constexpr int kMargin = 10;
// The index of each name is its placement value: "bottom right" is 3.
const char* const kPlacements[9] = {"top left",      "top right",   "bottom left",  "bottom right", "top center",
                                    "bottom center", "middle left", "middle right", "center"};

std::string Lower(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The picture converted into `format` at its own size, into `out`.
bool ConvertImage(const AVFrame* in, AVPixelFormat format, AVFrame* out) {
  // Changes only the format and not the size, so point sampling is enough; `out` must be a fresh
  // frame without a buffer, and a new scaler is made and freed on each call.
  out->format = format;
  out->width = in->width;
  out->height = in->height;
  if (av_frame_get_buffer(out, 0) < 0) return false;
  SwsContext* scaler = sws_getContext(in->width, in->height, static_cast<AVPixelFormat>(in->format), in->width,
                                      in->height, format, SWS_POINT, nullptr, nullptr, nullptr);
  if (!scaler) return false;
  const int rows = sws_scale(scaler, in->data, in->linesize, 0, in->height, out->data, out->linesize);
  sws_freeContext(scaler);
  return rows > 0;
}

// Blends `count` values of `over` into `into` by `alpha` (0-255).
// Blends `count` values of `over` into `into` by `alpha` (0-255). Runs of
// opaque or clear values (most of a camera's circle and its corners) are
// copied or skipped whole; (v + (v >> 8)) >> 8 is v / 255 rounded for these
// sums.
void BlendRow(uint8_t* into, const uint8_t* over, const uint8_t* alpha, int count) {
  // Splits the row into runs: alphas 255,255,0,128 copy two bytes, skip one and blend one.
  int i = 0;
  while (i < count) {
    int end = i + 1;
    if (alpha[i] == 255) {
      while (end < count && alpha[end] == 255) ++end;
      std::memcpy(into + i, over + i, end - i);
    } else if (alpha[i] == 0) {
      while (end < count && alpha[end] == 0) ++end;
    } else {
      while (end < count && alpha[end] != 0 && alpha[end] != 255) ++end;
      for (int k = i; k < end; ++k) {
        // For over 200, into 100 and alpha 128: v is 38428, and (38428+150)>>8 gives 150, close to
        // the exact 150.2.
        const unsigned v = over[k] * alpha[k] + into[k] * (255u - alpha[k]) + 128;
        into[k] = static_cast<uint8_t>((v + (v >> 8)) >> 8);
      }
    }
    i = end;
  }
}

}  // namespace

std::shared_ptr<const OverlayImage> LoadOverlayImage(const std::string& path, std::string& error) {
  AVFormatContext* file = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVFrame* rgba = av_frame_alloc();
  std::shared_ptr<OverlayImage> image;
  // The error starts general and is narrowed at each stage; it is cleared only when the image is
  // made.
  error = "cannot be read";
  // A pipe or a device would hold the caller until something writes to it.
  struct stat kind {};
  // Only a regular file is opened, so the open cannot wait on a pipe; a missing file keeps "cannot
  // be read".
  const bool regular = ::stat(path.c_str(), &kind) == 0 && S_ISREG(kind.st_mode);
  if (!regular && ::stat(path.c_str(), &kind) == 0) error = "is not a regular file";
  if (regular && packet && frame && rgba && avformat_open_input(&file, path.c_str(), nullptr, nullptr) == 0 &&
      avformat_find_stream_info(file, nullptr) >= 0) {
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(file, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    // Once the file is open, each later failure reads as "holds no picture".
    error = "holds no picture";
    if (stream >= 0 && (decoder = avcodec_alloc_context3(codec)) &&
        avcodec_parameters_to_context(decoder, file->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(decoder, codec, nullptr) >= 0) {
      bool decoded = false;
      // Reads until the first frame decodes, dropping packets of other streams.
      while (!decoded && av_read_frame(file, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0)
          decoded = avcodec_receive_frame(decoder, frame) >= 0;
        av_packet_unref(packet);
      }
      // At end of file, a decoder that still holds its frame is flushed with a null packet to give
      // it out.
      if (!decoded && avcodec_send_packet(decoder, nullptr) >= 0) decoded = avcodec_receive_frame(decoder, frame) >= 0;
      if (decoded && ConvertImage(frame, AV_PIX_FMT_RGBA, rgba)) {
        image = std::make_shared<OverlayImage>();
        image->width = rgba->width;
        image->height = rgba->height;
        // Copied row by row, dropping the linesize padding, so rgba is exactly width*4 bytes a
        // row.
        image->rgba.resize(static_cast<size_t>(rgba->width) * rgba->height * 4);
        for (int row = 0; row < rgba->height; ++row)
          std::copy_n(rgba->data[0] + static_cast<size_t>(row) * rgba->linesize[0], rgba->width * 4,
                      image->rgba.begin() + static_cast<size_t>(row) * rgba->width * 4);
        error.clear();
      }
    }
  }
  // Released on every path, whatever stage was reached.
  av_frame_free(&rgba);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&file);
  return image;
}

int OverlayPlacementValue(const std::string& name) {
  // Compared without case; an unknown name gives -1.
  const std::string wanted = Lower(name);
  for (int i = 0; i < 9; ++i)
    if (wanted == kPlacements[i]) return i;
  return -1;
}

std::unique_ptr<PictureOverlay> PictureOverlay::Place(const OverlayImage& image, int placement, int pictureWidth,
                                                      int pictureHeight) {
  // Even sizes keep the half-size chroma on the image's pixels.
  const int w = std::min(image.width, pictureWidth) & ~1, h = std::min(image.height, pictureHeight) & ~1;
  if (w <= 0 || h <= 0) return nullptr;
  AVFrame* in = av_frame_alloc();
  AVFrame* out = av_frame_alloc();
  std::unique_ptr<PictureOverlay> overlay;
  if (in && out) {
    in->format = AV_PIX_FMT_RGBA;
    in->width = w;
    in->height = h;
    // Borrows the image's bytes; the scaler only reads them.
    in->data[0] = const_cast<uint8_t*>(image.rgba.data());
    in->linesize[0] = image.width * 4;
    if (ConvertImage(in, AV_PIX_FMT_YUVA420P, out)) overlay = FromYuva(out, placement, pictureWidth, pictureHeight);
  }
  if (in) in->data[0] = nullptr;  // the image's own bytes
  av_frame_free(&in);
  av_frame_free(&out);
  return overlay;
}

std::unique_ptr<PictureOverlay> PictureOverlay::FromYuva(const AVFrame* yuva, int placement, int pictureWidth,
                                                         int pictureHeight) {
  // Column and row of each placement: left/right/middle, top/bottom/middle.
  static constexpr int kLeft = 0, kRight = 1, kMid = 2;
  static constexpr int kColumns[9] = {kLeft, kRight, kLeft, kRight, kMid, kMid, kLeft, kRight, kMid};
  static constexpr int kRows[9] = {kLeft, kLeft, kRight, kRight, kLeft, kRight, kMid, kMid, kMid};
  // An out-of-range placement falls back to 0, top left.
  const int p = placement >= 0 && placement < 9 ? placement : 0;
  const int w = std::min(yuva->width, pictureWidth) & ~1, h = std::min(yuva->height, pictureHeight) & ~1;
  if (w <= 0 || h <= 0) return nullptr;
  // For a side of 200 in a picture 1920 wide: right gives 1710 and middle gives 860.
  const int x = kColumns[p] == kLeft    ? kMargin
                : kColumns[p] == kRight ? pictureWidth - w - kMargin
                                        : (pictureWidth - w) / 2;
  const int y = kRows[p] == kLeft    ? kMargin
                : kRows[p] == kRight ? pictureHeight - h - kMargin
                                     : (pictureHeight - h) / 2;
  std::unique_ptr<PictureOverlay> overlay(new PictureOverlay);
  // Even places keep the chroma on the picture's pixels too.
  overlay->x_ = std::max(0, x) & ~1;
  overlay->y_ = std::max(0, y) & ~1;
  overlay->width_ = w;
  overlay->height_ = h;
  // Copies one plane without its linesize padding, so rows are exactly `width` bytes.
  const auto plane = [yuva](int index, int width, int height) {
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row)
      std::copy_n(yuva->data[index] + static_cast<size_t>(row) * yuva->linesize[index], width,
                  bytes.begin() + static_cast<size_t>(row) * width);
    return bytes;
  };
  overlay->luma_ = plane(0, w, h);
  overlay->u_ = plane(1, w / 2, h / 2);
  overlay->v_ = plane(2, w / 2, h / 2);
  overlay->alpha_ = plane(3, w, h);
  // Each chroma sample covers four pixels: it takes their mean alpha.
  overlay->chromaAlpha_.resize(static_cast<size_t>(w / 2) * (h / 2));
  for (int row = 0; row < h / 2; ++row)
    for (int col = 0; col < w / 2; ++col) {
      // The top pair and the pair below it: alphas 255,255,0,0 average to (510+2)/4 = 128.
      const uint8_t* a = &overlay->alpha_[static_cast<size_t>(2 * row) * w + 2 * col];
      overlay->chromaAlpha_[static_cast<size_t>(row) * (w / 2) + col] =
          static_cast<uint8_t>((a[0] + a[1] + a[w] + a[w + 1] + 2) / 4);
    }
  return overlay;
}

void PictureOverlay::DrawOn(AVFrame* picture) const {
  // Clipped at the picture's right and bottom edges; x_ and y_ are never negative.
  const int w = std::min(width_, picture->width - x_), h = std::min(height_, picture->height - y_);
  for (int row = 0; row < h; ++row)
    BlendRow(picture->data[0] + static_cast<size_t>(y_ + row) * picture->linesize[0] + x_,
             &luma_[static_cast<size_t>(row) * width_], &alpha_[static_cast<size_t>(row) * width_], w);
  // Chroma rows and columns are half of luma's, starting at y_/2 and x_/2, and the even position
  // keeps them aligned.
  for (int row = 0; row < h / 2; ++row)
    for (int plane = 1; plane <= 2; ++plane)
      BlendRow(picture->data[plane] + static_cast<size_t>(y_ / 2 + row) * picture->linesize[plane] + x_ / 2,
               &(plane == 1 ? u_ : v_)[static_cast<size_t>(row) * (width_ / 2)],
               &chromaAlpha_[static_cast<size_t>(row) * (width_ / 2)], w / 2);
}

}  // namespace capmill
