/*
 * Describes and reads the screen's PipeWire pictures. The format and buffer parameters are built
 * into a caller's pod builder and passed to the stream during negotiation. Each arriving buffer is
 * turned into a BufferPicture pointing into its memory, and may be cropped again. Such a picture
 * is either held in place or copied into an AVFrame made by NewPicture. LetGo empties a
 * HeldPicture and queues its buffer for return.
 */
#include "src/capture/PipeWirePictures.h"

#include <libyuv.h>

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format.h>
#include <spa/param/param.h>
#include <spa/param/video/format.h>
#include <spa/pod/pod.h>

#include <algorithm>

#include "src/base/RecordingClock.h"

namespace capmill {

AVPixelFormat ToAvFormat(uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx: return AV_PIX_FMT_BGR0;
    case SPA_VIDEO_FORMAT_RGBx: return AV_PIX_FMT_RGB0;
    case SPA_VIDEO_FORMAT_BGRA: return AV_PIX_FMT_BGRA;
    case SPA_VIDEO_FORMAT_RGBA: return AV_PIX_FMT_RGBA;
    default: return AV_PIX_FMT_NONE;
  }
}

const spa_pod* ScreenFormats(spa_pod_builder& builder) {
  // Offered as ranges: any size from 1x1 to 16384x16384 (default 1920x1080) and any rate up to
  // 240/1 (default 30/1).
  const spa_rectangle minSize = SPA_RECTANGLE(1, 1), maxSize = SPA_RECTANGLE(16384, 16384),
                      defaultSize = SPA_RECTANGLE(1920, 1080);
  const spa_fraction minRate = SPA_FRACTION(0, 1), maxRate = SPA_FRACTION(240, 1), defaultRate = SPA_FRACTION(30, 1);
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx,
                             SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
}

// params must have room for three entries, and the builder must have space for all three objects.
int ScreenStreamParams(spa_pod_builder& builder, const spa_pod* params[3]) {
  // The compositor's own count wins where it offers no choice: the source
  // copies pictures it cannot hold.
  params[0] = static_cast<const spa_pod*>(
      spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
                                 SPA_POD_CHOICE_RANGE_Int(kWantedBuffers, 1, 32), SPA_PARAM_BUFFERS_dataType,
                                 SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  // The capture time rides in the header; the crop says which part of the
  // buffer holds the picture (a window's share may be smaller than it).
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
  return 3;
}

namespace {

// The header's time, unless missing or ahead of now (another clock's),
// which would hold the picture back from the recording's grid.
int64_t CapturedUs(const spa_meta_header* header) {
  // The header's pts is in nanoseconds. A pts of 5,000,000,000 gives 5,000,000 µs, which is then
  // capped at now.
  const int64_t now = NowUs();
  return header && header->pts > 0 ? std::min<int64_t>(header->pts / 1000, now) : now;
}

}  // namespace

std::optional<BufferPicture> PictureInBuffer(const spa_buffer& buffer, int streamWidth, int streamHeight) {
  const spa_data& plane = buffer.datas[0];
  const auto* header =
      static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
  if (!plane.data || !plane.chunk || plane.chunk->size == 0 || streamWidth <= 0 || streamHeight <= 0) return {};
  if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return {};
  // A stride of 0 is taken as tightly packed 4-byte pixels: a width of 1920 gives 7680.
  const int stride = plane.chunk->stride > 0 ? plane.chunk->stride : streamWidth * 4;
  int x = 0, y = 0, width = streamWidth, height = streamHeight;
  const auto* crop = static_cast<const spa_meta_region*>(
      spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
  if (crop && spa_meta_region_is_valid(crop)) {
    x = std::clamp(crop->region.position.x, 0, streamWidth - 1);
    y = std::clamp(crop->region.position.y, 0, streamHeight - 1);
    // The crop is cut to the stream. With x at 1800 and width 400 on a 1920-wide stream, the width
    // becomes 120.
    width = std::min(static_cast<int>(crop->region.size.width), streamWidth - x);
    height = std::min(static_cast<int>(crop->region.size.height), streamHeight - y);
  }
  // The last row's start plus its bytes must fit in the chunk. At 1920x1080 with stride 7680, that
  // is 1079*7680 + 7680 = 8,294,400 bytes.
  if (static_cast<int64_t>(y + height - 1) * stride + (x + width) * 4 > plane.chunk->size) return {};
  const uint8_t* data = static_cast<const uint8_t*>(plane.data) + plane.chunk->offset;
  return BufferPicture{data + static_cast<ptrdiff_t>(y) * stride + x * 4, stride, width, height, CapturedUs(header)};
}

BufferPicture CropPicture(const BufferPicture& picture, int x, int y, int width, int height) {
  // Clamped the same way as in PictureInBuffer, so the returned part starts inside the picture.
  x = std::clamp(x, 0, picture.width - 1);
  y = std::clamp(y, 0, picture.height - 1);
  BufferPicture part = picture;
  part.data = picture.data + static_cast<ptrdiff_t>(y) * picture.stride + x * 4;
  part.width = std::min(width, picture.width - x);
  part.height = std::min(height, picture.height - y);
  return part;
}

AVFrame* NewPicture(AVPixelFormat format, int width, int height) {
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  frame->format = format;
  frame->width = width;
  frame->height = height;
  // Line sizes are aligned to 32 bytes. If allocation fails, the frame is freed and null is
  // returned.
  if (av_frame_get_buffer(frame, 32) < 0) av_frame_free(&frame);
  return frame;
}

void CopyPicture(const BufferPicture& picture, AVFrame* into) {
  // Equal sizes copy width*4 bytes per row. Otherwise libyuv scales the 4-byte pixels bilinearly,
  // whatever their channel order.
  if (picture.width == into->width && picture.height == into->height) {
    libyuv::CopyPlane(picture.data, picture.stride, into->data[0], into->linesize[0], into->width * 4, into->height);
  } else {
    libyuv::ARGBScale(picture.data, picture.stride, picture.width, picture.height, into->data[0], into->linesize[0],
                      into->width, into->height, libyuv::kFilterBilinear);
  }
}

void LetGo(HeldPicture& held, std::vector<pw_buffer*>& back) {
  // Only the buffer is given back; copy and view stay allocated for reuse, and id 0 marks the
  // holder empty.
  if (held.borrowed) back.push_back(held.borrowed);
  held.borrowed = nullptr;
  held.id = 0;
  held.fresh = false;
}

}  // namespace capmill
