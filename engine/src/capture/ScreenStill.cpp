/*
 * Saves one picture of the screen. It opens a screen input made for choosing a region, then polls
 * the source for up to five seconds for its first picture. That picture is converted to packed
 * RGB24 at its own size and written as a binary PPM. The picture is released to the source only
 * after the file is written.
 */
#include "src/capture/ScreenStill.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "src/capture/MediaInput.h"
#include "src/capture/ScreenSource.h"
#include "src/base/RecordingClock.h"

namespace capmill {
namespace {

// A compositor that shares only changes may hold the first picture back
// a while.
constexpr int64_t kPictureWithinUs = 5'000'000;

const AVFrame* FirstPicture(ScreenSource& source) {
  const int64_t until = NowUs() + kPictureWithinUs;
  ScreenPicture picture;
  while (NowUs() < until) {
    const int got = source.Read(picture);
    if (got == 0 && picture.frame) return picture.frame;
    // Ends early at the end of the source, or on a real read error once the source says it is
    // gone. EAGAIN, EINTR and errors while the source remains are retried every 10 ms until the
    // deadline.
    if (got == AVERROR_EOF || (got < 0 && got != AVERROR(EAGAIN) && got != AVERROR(EINTR) && source.Gone())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw CaptureError("Screen sharing gave no picture");
}

void WritePpm(const AVFrame& frame, const std::string& path) {
  std::unique_ptr<SwsContext, decltype(&sws_freeContext)> scaler(
      sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width, frame.height,
                     AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr),
      sws_freeContext);
  if (!scaler) throw CaptureError("Unable to convert the screen's picture");
  // Rows are packed with no padding: a 1920x1080 picture takes 5760 bytes a row and 6,220,800
  // bytes in all.
  const int stride = frame.width * 3;
  std::vector<uint8_t> rgb(static_cast<size_t>(stride) * frame.height);
  uint8_t* planes[1] = {rgb.data()};
  const int strides[1] = {stride};
  sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  // The flush is checked so that a failed buffered write throws here rather than being lost when
  // the file closes.
  if (!file || std::fprintf(file.get(), "P6\n%d %d\n255\n", frame.width, frame.height) < 0 ||
      std::fwrite(rgb.data(), 1, rgb.size(), file.get()) != rgb.size() || std::fflush(file.get()) != 0)
    throw CaptureError("Unable to write the screen's picture to " + path);
}

}  // namespace

void SaveScreenStill(const std::string& path, const std::string& captureArea, const RecordingParts& parts) {
  MediaKind kind = kScreenVideo;
  MediaInput input(kind, "30", parts);
  input.forChoosingRegion = true;
  input.captureArea = captureArea;
  input.screenSource = OpenScreenSource(input);
  const AVFrame* picture = FirstPicture(*input.screenSource);
  WritePpm(*picture, path);
  // The frame belongs to the source until this call, so it stays valid through the conversion and
  // write above.
  input.screenSource->Done();
}

}  // namespace capmill
