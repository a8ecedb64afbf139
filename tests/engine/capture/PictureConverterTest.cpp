// The fast conversion of screen pictures gives libswscale's picture: the same
// captured frame converted both ways, and known colours.
#include <gtest/gtest.h>

#include <cmath>

#include "Fixtures.h"
#include "src/capture/PictureConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

using namespace capmill;
using namespace testsupport;

namespace {

// Lets unique_ptr release frames through av_frame_free, which needs the frame's address.
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

// Allocates buffers for the given size and format, with alignment 0 leaving the choice to
// libavutil. A failed allocation is reported through EXPECT, and the frame is still returned.
Frame NewFrame(int width, int height, AVPixelFormat format) {
  Frame frame(av_frame_alloc());
  frame->width = width;
  frame->height = height;
  frame->format = format;
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  return frame;
}

// libswscale's picture. SWS_FAST_BILINEAR, the engine's flag for scaled
// pictures, approximates even at the same size (up to 31 codes off at sharp
// text edges); its exact conversions agree with each other and are the reference.
Frame ConvertWithSwscale(const AVFrame* in, int flags = SWS_BICUBIC) {
  // The output has the same size as the input, so only the pixel format changes. Bicubic is the
  // default.
  Frame out = NewFrame(in->width, in->height, AV_PIX_FMT_YUV420P);
  SwsContext* scaler = sws_getContext(in->width, in->height, static_cast<AVPixelFormat>(in->format), in->width,
                                      in->height, AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
  sws_scale(scaler, in->data, in->linesize, 0, in->height, out->data, out->linesize);
  sws_freeContext(scaler);
  return out;
}

// ConvertWithYuv returns false for pairs it does not handle, and that is reported as a failure
// here.
Frame ConvertFast(const AVFrame* in) {
  Frame out = NewFrame(in->width, in->height, AV_PIX_FMT_YUV420P);
  EXPECT_TRUE(ConvertWithYuv(in, out.get()));
  return out;
}

double PlanePsnr(const AVFrame* a, const AVFrame* b, int plane) {
  // Chroma planes are half size rounded up, so a 640x480 picture has 320x240 chroma planes. The
  // size comes from a, while each frame uses its own linesize.
  const int width = plane ? (a->width + 1) / 2 : a->width, height = plane ? (a->height + 1) / 2 : a->height;
  double squared = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double d = a->data[plane][y * a->linesize[plane] + x] - b->data[plane][y * b->linesize[plane] + x];
      squared += d * d;
    }
  const double mse = squared / (width * height);
  // Identical planes return 99, because log10 of a zero error cannot be taken. For example, an mse
  // of 1 gives 10·log10(65025) ≈ 48.1 dB.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Fills a 64x48 BGR0 picture, storing blue, green and red in that byte order, then a zero pad
// byte.
Frame Solid(uint8_t red, uint8_t green, uint8_t blue) {
  Frame frame = NewFrame(64, 48, AV_PIX_FMT_BGR0);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t* pixel = frame->data[0] + y * frame->linesize[0] + x * 4;
      pixel[0] = blue;
      pixel[1] = green;
      pixel[2] = red;
      pixel[3] = 0;
    }
  return frame;
}

// The expected values are studio range: black has Y 16, white has Y 235, and greys have chroma
// 128. Flat colours have no edges, so even SWS_FAST_BILINEAR must land within 2 codes of each
// value. Luma is sampled at (10,10) and chroma at (5,5), which is the same area at half
// resolution.
TEST(PictureConverter, KnownColoursAreTheStudioRangeValues) {
  struct Case {
    uint8_t r, g, b;
    int y, u, v;
  };
  for (const Case& c : {Case{255, 0, 0, 81, 90, 240}, Case{255, 255, 255, 235, 128, 128}, Case{0, 0, 0, 16, 128, 128}}) {
    const Frame in = Solid(c.r, c.g, c.b);
    for (const Frame& out :
         {ConvertFast(in.get()), ConvertWithSwscale(in.get()), ConvertWithSwscale(in.get(), SWS_FAST_BILINEAR)}) {
      EXPECT_NEAR(out->data[0][10 * out->linesize[0] + 10], c.y, 2) << int(c.r) << "," << int(c.g) << "," << int(c.b);
      EXPECT_NEAR(out->data[1][5 * out->linesize[1] + 5], c.u, 2);
      EXPECT_NEAR(out->data[2][5 * out->linesize[2] + 5], c.v, 2);
    }
  }
  // Another size, or another order of bytes, is not the fast path's.
  const Frame in = Solid(1, 2, 3);
  // The output here is half the input's size, which the fast path refuses.
  Frame smaller = NewFrame(32, 24, AV_PIX_FMT_YUV420P);
  EXPECT_FALSE(ConvertWithYuv(in.get(), smaller.get()));
  // RGB0 has the red and blue bytes swapped relative to BGR0, and is also refused.
  Frame rgb = NewFrame(64, 48, AV_PIX_FMT_RGB0);
  Frame out = NewFrame(64, 48, AV_PIX_FMT_YUV420P);
  EXPECT_FALSE(ConvertWithYuv(rgb.get(), out.get()));
}

TEST(PictureConverter, ACapturedScreenComesOutAsLibswscaleMakesIt) {
  // Uses a real grabbed frame from a virtual desktop and skips when none can be started.
  VirtualDesktop desktop(640, 480, true);
  if (!desktop.ok()) GTEST_SKIP() << "no virtual desktop";
  avdevice_register_all();
  AVFormatContext* input = nullptr;
  ASSERT_EQ(avformat_open_input(&input, desktop.display().c_str(), av_find_input_format("x11grab"), nullptr), 0);
  const AVCodecParameters* parameters = input->streams[0]->codecpar;
  AVCodecContext* decoder = avcodec_alloc_context3(avcodec_find_decoder(parameters->codec_id));
  ASSERT_EQ(avcodec_parameters_to_context(decoder, parameters), 0);
  ASSERT_EQ(avcodec_open2(decoder, nullptr, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  Frame captured(av_frame_alloc());
  ASSERT_EQ(av_read_frame(input, packet), 0);
  ASSERT_EQ(avcodec_send_packet(decoder, packet), 0);
  ASSERT_EQ(avcodec_receive_frame(decoder, captured.get()), 0);
  // The fast path only takes BGR0, so the test first pins that the grabber delivers it.
  EXPECT_EQ(captured->format, AV_PIX_FMT_BGR0);

  const Frame fast = ConvertFast(captured.get()), reference = ConvertWithSwscale(captured.get());
  // Each of the three planes must be within 40 dB PSNR of the bicubic reference.
  for (int plane = 0; plane < 3; ++plane) EXPECT_GE(PlanePsnr(fast.get(), reference.get(), plane), 40) << plane;
  // Releases the packet, the decoder and the input, in that order.
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&input);
}

}  // namespace
