/*
 * Turns an FFmpeg error code into its message through av_strerror, using a zeroed stack buffer.
 */
#include "src/base/AvError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace capmill {

std::string AvErrorText(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof(buffer));
  return buffer;
}

}  // namespace capmill
