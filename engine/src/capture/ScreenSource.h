// Where the screen thread takes its pictures from. The X11 grabber is one
// source; a source that is no libavdevice input (a PipeWire stream) is
// another. The capture loop keeps the pacing, retry, pause and lost-source
// rules; a source only hands over pictures and says what went wrong.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

namespace capmill {

class MediaInput;

struct ScreenPicture {
  // Format, size, strides and planes; the source's until the next Read.
  const AVFrame* frame = nullptr;
  // When it was captured, in microseconds of NowUs() (the monotonic clock);
  // 0 when the source cannot tell.
  int64_t capturedUs = 0;
};

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // The pictures' pixel format and size, known once the source is open.
  virtual AVPixelFormat Format() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // 0 with a picture; AVERROR(EAGAIN) or AVERROR(EINTR) when none is ready
  // yet; AVERROR_EOF at the end of the source; any other negative code is a
  // failed read the capture loop retries. A picture that could not be
  // decoded is said as such and counts as AVERROR(EAGAIN).
  virtual int Read(ScreenPicture& picture) = 0;
  // The loop is done with the picture Read gave (it was converted or dropped).
  virtual void Done() {}
  // After failed reads: whether the source is gone for good (its display
  // ended), so the recording ends instead of retrying.
  virtual bool Gone() = 0;
  // Makes a Read that waits return soon: the recording is stopping. Called
  // from another thread.
  virtual void Interrupt() {}
};

// Opens the recording's screen source for the input (throws CaptureError).
// The X11 grabber unless a test put another maker in its place.
using ScreenSourceMaker = std::function<std::unique_ptr<ScreenSource>(MediaInput& input)>;
std::unique_ptr<ScreenSource> OpenScreenSource(MediaInput& input);
// Replaces the maker (an empty one puts the X11 grabber back).
void SetScreenSourceMaker(ScreenSourceMaker maker);

}  // namespace capmill
