// One capture pipeline: device, decoder, encoder, output track, converter and
// clock of one source of a recording.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/SoundCaptureStream.h"
#include "src/base/AvError.h"
#include "src/base/RecordingClock.h"
#include "src/base/StopToken.h"
#include "src/capture/FrameSink.h"
#include "src/capture/ScreenSource.h"
#include "src/capture/SoundGaps.h"
#include "src/compose/CameraReport.h"
#include "src/compose/OverlaySettings.h"
#include "src/output/OutputFile.h"

namespace capmill {

struct MixingContext;
struct ReaderContext;
class SoundTap;

// 0 screen video, 1 audio into a file of its own, 2 audio track of the shared
// file; 3 and 4 are reserved.
using MediaKind = int;
constexpr MediaKind kScreenVideo = 0;
constexpr MediaKind kOwnFileAudio = 1;
constexpr MediaKind kSharedFileAudio = 2;

// Where an input's packets go: to the file and through the streams, or to
// one of them only.
enum class PacketRoute { FileAndStreams, FileOnly, StreamsOnly };

class StreamMix;
class PacketOutlet;

// A setup failure carrying the message the recording operation reports.
class CaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};


// The leading decimal integer of a text (0 when there is none).
int LeadingInt(const std::string& text);

// The audio delay a recording starts with. It is what makes up for the
// capture device's own buffering: the audio track is placed by the capture
// times the device reports, shifted by this much, so that at the default the
// sound and the picture of one moment meet, and a larger delay moves the
// picture later against the sound.
constexpr int kDefaultAudioDelayMs = 500;

// The file a recording's inputs share: the first to open one for the
// recording's path makes it, the others of that path write to it. Held
// weakly: the inputs own the file, and it closes with the last of them.
struct SharedFileSlot {
  std::mutex lock;
  std::weak_ptr<OutputFile> file;
  void Clear() {
    std::lock_guard<std::mutex> hold(lock);
    file.reset();
  }
};

// What an input shares with the rest of its recording, handed to it by the
// session that makes it (see Recording): its stop and clock, where it tells
// missing sound and its camera's failures, the picture's delay, and the
// file its inputs share.
struct RecordingParts {
  std::shared_ptr<StopToken> stop;
  std::shared_ptr<RecordingClock> clock;
  std::shared_ptr<SoundGapList> soundGaps;
  std::shared_ptr<CameraReport> cameraReport;
  std::shared_ptr<const std::atomic<int>> audioDelayMs;
  std::shared_ptr<SharedFileSlot> sharedFile;
};

class MediaInput {
 public:
  // Throws CaptureError (std::invalid_argument for an unknown kind).
  MediaInput(MediaKind& kind, const std::string& frameRateText, const RecordingParts& recording);
  ~MediaInput();
  MediaInput(const MediaInput&) = delete;
  MediaInput& operator=(const MediaInput&) = delete;

  // Opens the named capture device ("gdigrab" on "desktop", "dshow" on
  // "audio=NAME") with inputOptions.
  void OpenDevice(const std::string& formatName, const std::string& inputName);
  // Opens a media file with its format detected from the file itself.
  void OpenFile(const std::string& path);
  // Finds the first stream of the media type and opens its decoder.
  void OpenDecoder(AVMediaType type);
  // Opens the audio capture device again, with the same options, after it
  // failed for good (its sound server restarted); takes it only when it
  // delivers the same sound format. False while it cannot be opened. The
  // capture thread's own: it replaces ifmt_ctx and the decoder.
  bool ReopenAudioDevice();
  bool IsCaptureDevice() const { return !deviceUrl_.empty() || sound_ != nullptr; }
  // How long ago the first sample of a packet with this timestamp was
  // captured, for a sound device that stamps its packets (the sound
  // server's streams); nullopt otherwise.
  std::optional<int64_t> CaptureAgeUs(int64_t pts) const;
  // The sound server's name of the source a sound device reads ("" for
  // other inputs), and which device it follows.
  std::string SoundSourceName() const { return sound_ ? sound_->SourceName() : std::string(); }
  const platform::SoundDevice& soundDevice() const { return soundDevice_; }
  // The sound server ended the stream (its device or the server went away):
  // no read will deliver again until it is opened again.
  bool SoundStreamEnded() const { return soundEnded_; }

  // Reads the next captured packet. A seam so tests can make reads fail.
  std::function<int(AVPacket*)> readPacket;
  // The screen input's pictures (OpenScreenSource); the only way the screen
  // thread reaches the display.
  std::unique_ptr<ScreenSource> screenSource;

  // Where its recording keeps the file its inputs share.
  std::shared_ptr<SharedFileSlot> sharedFile;
  // The file this input writes, shared with the other inputs of its
  // recording; set by OpenOutput.
  std::shared_ptr<OutputFile> output;

  std::string frameRateText;
  int frameRate = 0;
  int requestedWidth = 0;
  int requestedHeight = 0;
  // The screen as shared, whole and without the pointer: a picture to
  // choose a region on (a region set for recordings is not cut).
  bool forChoosingRegion = false;
  // The part of the desktop a screen input records, as the setting's text
  // was when the recording began ("" all of it; see ParseCaptureArea).
  std::string captureArea;
  // What a screen input draws into its pictures (null: nothing), and where
  // its camera's failures are told: the recording's.
  std::shared_ptr<const OverlaySettings> overlays;
  std::shared_ptr<CameraReport> cameraReport;
  // The recording's shift of the picture against the sound, changed while it runs.
  std::shared_ptr<const std::atomic<int>> audioDelayMs;
  // Where a sound input tells the silence it put in for missing sound.
  std::shared_ptr<SoundGapList> soundGaps;
  const AVOutputFormat* outputFormat = nullptr;
  const AVInputFormat* inputFormat = nullptr;
  AVFormatContext* ifmt_ctx = nullptr;
  AVFormatContext* ownOutput = nullptr;  // non-owning: output's container when it is this input's own
  // Set by the engine before OpenOutput when this input writes a file of its
  // own even if a shared one exists (the separate-file recordings).
  bool ownFileRequested = false;
  // The clock of the recording this input belongs to, which all its inputs
  // share (from the parts it was made with).
  std::shared_ptr<RecordingClock> clock;
  AVCodecParameters* inputParameters = nullptr;  // not owned after stream discovery
  AVCodecParameters* outputParameters = nullptr;
  AVCodecContext* av_cntx_in = nullptr;
  AVCodecContext* encoderContext = nullptr;
  const AVCodec* decoder = nullptr;
  const AVCodec* encoder = nullptr;
  AVStream* outputStream = nullptr;
  AVDictionary* inputOptions = nullptr;
  AVPacket* inputPacket = nullptr;
  AVPacket* outputPacket = nullptr;
  AVFrame* decodedFrame = nullptr;
  AVFrame* convertedFrame = nullptr;
  AVAudioFifo* audioFifo = nullptr;
  int streamIndex = -1;
  SwsContext* scaler = nullptr;
  SwrContext* resampler = nullptr;
  MediaKind& kind;
  int gopSize = 0;
  int maxBFrames = 0;
  int timeBaseNum = 0;
  int timeBaseDen = 0;
  std::string outputPath;
  // The capture device as the user named it ("audio=" taken off).
  std::string deviceName;
  // The desktop's sound beside this microphone: its input, whose thread
  // this input's thread runs beside; and while it runs, the tap its sound
  // comes through, mixed into this input's track.
  MediaInput* desktopBeside = nullptr;
  SoundTap* mixFrom = nullptr;
  // This input's sound goes into a tap as well; without a track of its own,
  // only there.
  SoundTap* tapInto = nullptr;
  // The desktop's sound has a track of its own and streams run: mixFrom's
  // sound is mixed into what this input sends them, not into its track.
  StreamMix* streamMix = nullptr;
  PacketRoute route = PacketRoute::FileAndStreams;
  // Where this input's frames are encoded (null: it has no encoder of its
  // own), and what opens the streams' own sound encoder beside it for
  // streamMix: both wired by the session, which knows the encoders.
  std::unique_ptr<FrameSink> frames;
  std::function<std::unique_ptr<FrameSink>()> openStreamsEncoding;
  // Where its packets go besides the file: the recording's, set before its
  // threads start and unchanged while they run.
  std::vector<PacketOutlet*> outlets;
  // The stop of the recording this input belongs to (from the parts it was
  // made with): a stop asked while it opened is still asked.
  std::shared_ptr<StopToken> stop;
  bool Stopping() const { return stop->requested(); }
  // Ends this input's thread while the recording goes on.
  std::atomic<bool> stopAlone{false};
  // Set only while a music pipeline runs on this microphone input.
  std::atomic<MixingContext*> mixingContext{nullptr};
  ReaderContext* readerContext = nullptr;

 private:
  std::string deviceUrl_;              // as OpenDevice opened it
  // A sound device: read through the engine's own sound-server client.
  std::unique_ptr<platform::SoundCaptureStream> sound_;
  platform::SoundDevice soundDevice_;
  int soundFragmentBytes_ = 0;
  bool soundEnded_ = false;
  platform::SoundCaptureStream::Block soundBlock_;
  void OpenSoundDevice(const std::string& inputName);
  int ReadSound(AVPacket* packet);
  AVDictionary* deviceOptions_ = nullptr;  // the options it was opened with
  void ConfigureScreen();
  void ConfigureAudio();
  void SetInputOption(const char* key, const char* value, const char* failure);
  void ReleaseAll();
};

}  // namespace capmill
