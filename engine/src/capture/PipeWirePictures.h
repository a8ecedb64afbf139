// How the screen's PipeWire stream carries pictures: the formats asked for
// and, once one is agreed, the buffers and the metadata riding with them;
// and where in a buffer its picture lies.
#pragma once

#include <spa/buffer/buffer.h>
#include <spa/param/video/raw.h>
#include <spa/pod/builder.h>

#include <cstdint>
#include <optional>

#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct pw_buffer;

namespace capmill {

// The recording's name for a stream format; AV_PIX_FMT_NONE for one it
// does not take.
AVPixelFormat ToAvFormat(uint32_t format);

// The formats the source takes: 32-bit pictures in shared memory, any size
// and rate.
const spa_pod* ScreenFormats(spa_pod_builder& builder);

// For an agreed format: buffers in shared memory, enough of them that the
// source may hold a few, and the header (capture time) and crop metadata.
// Fills params and returns how many.
int ScreenStreamParams(spa_pod_builder& builder, const spa_pod* params[3]);

// How many buffers the source asks for: it holds at most three (the picture
// shown, and two newer ones waiting for their moments) and one or two on
// their way back, and leaves the compositor three: one it waits to draw
// into, one it draws into, one on its way here. With fewer, wlroots' backend
// ran out of buffers and skipped pictures.
constexpr int kWantedBuffers = 8;

// The picture in a buffer of the stream's agreed size: the part the crop
// names, kept within the buffer, and when the compositor took it (on
// NowUs()'s clock). None for an empty, corrupted or too short buffer.
struct BufferPicture {
  const uint8_t* data = nullptr;
  int stride = 0, width = 0, height = 0;
  int64_t capturedUs = 0;
};
std::optional<BufferPicture> PictureInBuffer(const spa_buffer& buffer, int streamWidth, int streamHeight);
// The part of the picture at x,y of the given size, kept within the picture.
BufferPicture CropPicture(const BufferPicture& picture, int x, int y, int width, int height);

// A picture of the recording's format and size; null when it cannot be made.
AVFrame* NewPicture(AVPixelFormat format, int width, int height);
// The 32-bit picture copied into the frame, scaled to its size when it differs.
void CopyPicture(const BufferPicture& picture, AVFrame* into);

// A picture from the stream with the moment it was taken: the stream's own
// buffer, held until a newer picture replaces it, or a copy.
struct HeldPicture {
  pw_buffer* borrowed = nullptr;
  AVFrame* copy = nullptr;  // made once, then reused
  AVFrame* view = nullptr;  // the planes handed out: the buffer's or the copy's
  int64_t capturedUs = 0;
  uint64_t id = 0;     // 0: no picture
  bool fresh = false;  // not handed out yet
};
// The picture is gone; a buffer it held goes on `back`, for the stream again.
void LetGo(HeldPicture& held, std::vector<pw_buffer*>& back);

}  // namespace capmill
