// Where the screen thread takes its pictures from. The X11 grabber is one
// source; a source that is no libavdevice input (a PipeWire stream) is
// another. The capture loop keeps the pacing, retry, pause and lost-source
// rules; a source only hands over pictures and says what went wrong.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

namespace capmill {

class MediaInput;

struct ScreenPicture {
  // Format, size, strides and planes; the source's until the next Read.
  const AVFrame* frame = nullptr;
  // When it was captured, in microseconds of NowUs() (the monotonic clock);
  // 0 when the source cannot tell. The picture is stamped with this moment,
  // not with the one the capture loop got to it: a pause of the loop neither
  // moves nor crowds it.
  int64_t capturedUs = 0;
  // Which picture this is: a source that hands the same picture out again
  // (a still screen) gives it the same number, and the loop queues its
  // converted picture again instead of converting it anew. 0: always new.
  uint64_t contentId = 0;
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

// Opens the recording's screen source for the input (throws CaptureError):
// the one ChooseScreenSource names, unless a test put another maker in its
// place.
using ScreenSourceMaker = std::function<std::unique_ptr<ScreenSource>(MediaInput& input)>;
std::unique_ptr<ScreenSource> OpenScreenSource(MediaInput& input);
// Replaces the maker (an empty one puts the chosen source back).
void SetScreenSourceMaker(ScreenSourceMaker maker);

// The X11 grabber; the desktop portal and PipeWire.
std::unique_ptr<ScreenSource> OpenX11ScreenSource(MediaInput& input);
std::unique_ptr<ScreenSource> OpenPipeWireScreenSource(MediaInput& input);

// Which source records the screen, and why: the one asked for (the engine's
// setting, else ORVEX_SCREEN_SOURCE), else the portal in a Wayland session
// (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland), else X11. A name that
// is neither "portal" nor "x11" counts as none.
struct ScreenSourceChoice {
  bool portal = false;
  std::string why;
};
ScreenSourceChoice ChooseScreenSource(const std::string& asked, const char* environmentAsk, const char* waylandDisplay,
                                      const char* sessionType);
// The engine's setting: "portal", "x11", or "" for the session's own. False
// for any other name (the setting is then unchanged).
bool SetScreenSourceSetting(const std::string& name);

}  // namespace capmill
