// FFmpeg's error codes as text, for every stage's reports.
#pragma once

#include <string>

namespace capmill {

// Library error code as text (av_err2str does not compile in C++).
std::string AvErrorText(int code);

}  // namespace capmill
