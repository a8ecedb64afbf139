// One capture stream from the sound server: 16-bit interleaved stereo of one
// device, each block stamped with when its first sample was captured. The
// stream stays on the device it opened (the server may not move it when that
// device goes away: it ends instead), so a recording never records another
// device than the one it chose without knowing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace capmill::platform {

// What a capture stream records; which of the server's sources that is, is
// asked of the server each time a stream opens.
struct SoundDevice {
  enum class Kind {
    Named,          // a source by its friendly name (description) or its own name
    DefaultSource,  // the server's default source, whichever it is now
    DesktopSound,   // the monitor of the default output, whichever it is now
  };
  Kind kind = Kind::DefaultSource;
  std::string name;  // Named only
};

class SoundCaptureStream {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kChannels = 2;
  static constexpr int kBytesPerFrame = 2 * kChannels;
  static constexpr int64_t kUnknownTime = INT64_MIN;

  struct Block {
    std::vector<uint8_t> bytes;
    // av_gettime() microseconds at the capture of the first sample;
    // kUnknownTime while the server has not said.
    int64_t capturedUs = kUnknownTime;
  };
  enum class ReadResult { Block, Nothing, Ended };

  virtual ~SoundCaptureStream() = default;
  // The next block, waiting up to waitMs for one. Ended: the device or the
  // server went away; the stream delivers nothing more.
  virtual ReadResult Read(Block& block, int waitMs) = 0;
  // The server's name of the source read.
  virtual const std::string& SourceName() const = 0;
};

// Opens a stream on the device, named streamName on the server (what its
// mixers show); fragmentBytes: how much the server gathers before handing
// sound over. Null, with the reason in why, when it cannot: no server, no
// such device, no default output. Never waits more than about 2 s.
std::unique_ptr<SoundCaptureStream> OpenSoundCapture(const SoundDevice& device, const std::string& streamName,
                                                     int fragmentBytes, std::string& why);

// The source the device names now, by its own name and its description;
// empty names when there is none (or no server).
struct ResolvedSource {
  std::string name, description;
};
ResolvedSource ResolveSoundDevice(const SoundDevice& device);

}  // namespace capmill::platform
