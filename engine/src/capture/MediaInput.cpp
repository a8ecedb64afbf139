/*
 * Builds and runs the device side of one capture pipeline. The constructor allocates the FFmpeg
 * packet, frame and parameter records and fills the encoder's target for screen or audio.
 * OpenDevice or OpenFile then opens the source, either through FFmpeg or, for "dshow" sound
 * devices, through the engine's own sound-server client. OpenDecoder picks the stream and opens
 * its decoder. readPacket feeds the capture thread from then on, and ReopenAudioDevice swaps in a
 * fresh device after a failure. Ownership of inputParameters moves from this input to the opened
 * stream at OpenDecoder, and ReleaseAll frees it only while it is still this input's own.
 */
#include "src/capture/MediaInput.h"

#include <cctype>

#include <cstring>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/channel_layout.h>
#include <libavutil/time.h>
}

#include "platform/CaptureDevices.h"
#include "platform/Log.h"

namespace capmill {

constexpr int kScreenBitRate = 900000;
constexpr int kAudioBitRate = 128000;
constexpr int kMaxBFrames = 2;
// A read of a sound device waits this long for sound before the capture
// thread looks whether the recording stops.
constexpr int kSoundWaitMs = 100;

// Skips leading spaces, takes one optional sign, then reads digits. Examples: " 30fps" gives 30,
// "30000/1001" gives 30000, "-5" gives -5, and "abc" gives 0.
int LeadingInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 1000000000; ++i)
    value = value * 10 + (text[i] - '0');
  return static_cast<int>(negative ? -value : value);
}

MediaInput::MediaInput(MediaKind& mediaKind, const std::string& rateText, const RecordingParts& recording)
    : kind(mediaKind) {
  // Registers the capture device formats before any OpenDevice looks one up by name.
  avdevice_register_all();
  frameRateText = rateText;
  frameRate = LeadingInt(rateText);
  stop = recording.stop;
  clock = recording.clock;
  soundGaps = recording.soundGaps;
  cameraReport = recording.cameraReport;
  audioDelayMs = recording.audioDelayMs;
  // A new input of the recording opens its own file until OpenOutput joins
  // it to the one its recording shares.
  sharedFile = recording.sharedFile;
  sharedFile->Clear();
  // A constructor that throws never runs the destructor, so this catch frees whatever was already
  // allocated and then rethrows.
  try {
    if (!(inputParameters = avcodec_parameters_alloc())) throw CaptureError("Unable to allocate input codec");
    if (!(outputParameters = avcodec_parameters_alloc())) throw CaptureError("Unable to allocate output codec");
    if (!(convertedFrame = av_frame_alloc())) throw CaptureError("Unable to allocate output frame");
    if (!(inputPacket = av_packet_alloc())) throw CaptureError("Unable to allocate input packet");
    if (!(decodedFrame = av_frame_alloc())) throw CaptureError("Unable to allocate input frame");
    if (!(outputPacket = av_packet_alloc())) throw CaptureError("Unable to allocate output packet");
    // -1 gets its own message; any other unknown kind falls to the default case and throws
    // std::invalid_argument.
    if (kind == -1) throw CaptureError("Unknown Media Input settings");
    switch (kind) {
      case kScreenVideo: ConfigureScreen(); break;
      case kOwnFileAudio:
      case kSharedFileAudio: ConfigureAudio(); break;
      // Reserved kinds get only the shared records allocated, with no encoder target.
      case 3:
      case 4: break;
      default: throw std::invalid_argument("Please in put valid parameter");
    }
  } catch (...) {
    ReleaseAll();
    throw;
  }
  // Whether sound_ is set is checked on each read, not here, because OpenSoundDevice only sets it
  // after construction.
  readPacket = [this](AVPacket* packet) { return sound_ ? ReadSound(packet) : av_read_frame(ifmt_ctx, packet); };
}

void MediaInput::SetInputOption(const char* key, const char* value, const char* failure) {
  if (av_dict_set(&inputOptions, key, value, 0) < 0) throw CaptureError(failure);
}

void MediaInput::ConfigureScreen() {
  outputParameters->codec_type = AVMEDIA_TYPE_VIDEO;
  outputParameters->codec_id = AV_CODEC_ID_H264;
  outputParameters->format = AV_PIX_FMT_YUV420P;
  outputParameters->bit_rate = kScreenBitRate;
  outputParameters->width = requestedWidth;
  outputParameters->height = requestedHeight;
  outputParameters->sample_aspect_ratio = AVRational{0, 1};
  // One key frame per second of frames, with pts counting frames. For "30", the GOP is 30 and the
  // time base is 1/30. OpenDecoder sets the width and height again once the input is known.
  gopSize = frameRate;
  maxBFrames = kMaxBFrames;
  timeBaseNum = 1;
  timeBaseDen = frameRate;
  SetInputOption("framerate", frameRateText.c_str(), "Unable to set default frame rate for video input");
  SetInputOption("probesize", "42M", "Unable to set default video size for video input");
  SetInputOption("preset", "ultrafast", "Unable to set ultrafast video capture option");
}

void MediaInput::ConfigureAudio() {
  outputParameters->codec_type = AVMEDIA_TYPE_AUDIO;
  outputParameters->codec_id = AV_CODEC_ID_AAC;
  outputParameters->profile = FF_PROFILE_AAC_LOW;
  outputParameters->format = AV_SAMPLE_FMT_FLTP;
  outputParameters->bit_rate = kAudioBitRate;
  // Only the device is asked for 44100 Hz stereo; OpenDecoder copies the output's rate and layout
  // from whatever the device actually delivers.
  SetInputOption("sample_rate", "44100", "Error: cannot set sample rate in input option");
  SetInputOption("async", "1", "Error: cannot set async in input option");
  SetInputOption("channels", "2", "Error: cannot set channels in input option");
}

void MediaInput::OpenDevice(const std::string& formatName, const std::string& inputName) {
  // rfind at position 0 is a starts-with test, so "audio=USB Mic" becomes "USB Mic", and any other
  // name is kept whole.
  deviceName = inputName.rfind("audio=", 0) == 0 ? inputName.substr(6) : inputName;
  if (formatName == "dshow") return OpenSoundDevice(inputName);
  // Every non-dshow format is mapped by the platform to an FFmpeg format, URL and options.
  const platform::DeviceInput device = platform::MapCaptureDevice(formatName, inputName);
  inputFormat = av_find_input_format(device.format.c_str());
  if (!inputFormat) throw CaptureError("Unable to find input :" + formatName);
  for (const auto& [key, value] : device.options) av_dict_set(&inputOptions, key.c_str(), value.c_str(), 0);
  deviceUrl_ = device.url;
  // avformat_open_input consumes the entries it uses from inputOptions, so a copy is kept here for
  // ReopenAudioDevice to reopen with the same options.
  av_dict_copy(&deviceOptions_, inputOptions, 0);
  if (avformat_open_input(&ifmt_ctx, device.url.c_str(), inputFormat, &inputOptions) != 0)
    throw CaptureError("Unable to find media format :" + inputName);
}

void MediaInput::OpenSoundDevice(const std::string& inputName) {
  // Only "audio=" texts name a sound device; anything else fails as an
  // unknown device does.
  if (inputName.rfind("audio=", 0) != 0) throw CaptureError("Unable to find media format :" + inputName);
  soundDevice_ = platform::SoundDeviceFor(deviceName);
  // A positive fragment size is what ReopenAudioDevice and ReleaseAll take as the sign of a
  // sound-client device.
  soundFragmentBytes_ = platform::SoundFragmentBytes(soundDevice_);
  std::string why;
  sound_ = platform::OpenSoundCapture(soundDevice_, platform::CaptureStreamName(deviceName), soundFragmentBytes_, why);
  if (!sound_) {
    log::Debug("Sound device \"" + deviceName + "\" not opened: " + why + "\n");
    throw CaptureError("Unable to find media format :" + inputName);
  }
  log::Debug("Sound device \"" + deviceName + "\" records the source \"" + sound_->SourceName() + "\"\n");
  // Described as the stream delivers it: the server converts to this.
  inputParameters->codec_type = AVMEDIA_TYPE_AUDIO;
  inputParameters->codec_id = AV_CODEC_ID_PCM_S16LE;
  inputParameters->format = AV_SAMPLE_FMT_S16;
  inputParameters->sample_rate = platform::SoundCaptureStream::kRate;
  av_channel_layout_uninit(&inputParameters->ch_layout);
  av_channel_layout_default(&inputParameters->ch_layout, platform::SoundCaptureStream::kChannels);
}

int MediaInput::ReadSound(AVPacket* packet) {
  using Result = platform::SoundCaptureStream::ReadResult;
  const Result result = sound_->Read(soundBlock_, kSoundWaitMs);
  // EAGAIN after at most kSoundWaitMs without sound lets the thread retry and check for a stop.
  if (result == Result::Nothing) return AVERROR(EAGAIN);
  // Ended stays recorded until a reopen clears it, and is reported to the caller as EIO.
  soundEnded_ = result == Result::Ended;
  if (soundEnded_) return AVERROR(EIO);
  const int size = static_cast<int>(soundBlock_.bytes.size());
  if (av_new_packet(packet, size) < 0) return AVERROR(ENOMEM);
  std::memcpy(packet->data, soundBlock_.bytes.data(), soundBlock_.bytes.size());
  const bool known = soundBlock_.capturedUs != platform::SoundCaptureStream::kUnknownTime;
  // A capture time in microseconds; when it is unknown the packet gets no pts, and CaptureAgeUs
  // then gives nullopt.
  packet->pts = packet->dts = known ? soundBlock_.capturedUs : AV_NOPTS_VALUE;
  packet->stream_index = 0;
  return 0;
}

std::optional<int64_t> MediaInput::CaptureAgeUs(int64_t pts) const {
  // Sound streams are stamped in microseconds of av_gettime().
  if (!sound_ || pts == AV_NOPTS_VALUE) return std::nullopt;
  // For example, a pts of 1,000,000 read at av_gettime() 1,250,000 gives an age of 250,000 µs.
  return av_gettime() - pts;
}

bool MediaInput::ReopenAudioDevice() {
  // The new stream is opened before the old one is dropped, so a failed try leaves the current
  // stream and state as they were.
  if (soundFragmentBytes_ > 0) {
    std::string why;
    auto fresh = platform::OpenSoundCapture(soundDevice_, platform::CaptureStreamName(deviceName),
                                            soundFragmentBytes_, why);
    if (!fresh) return false;
    if (!sound_ || fresh->SourceName() != sound_->SourceName())
      log::Debug("Sound device \"" + deviceName + "\" records the source \"" + fresh->SourceName() + "\"\n");
    sound_ = std::move(fresh);
    soundEnded_ = false;
    // Flushing drops any samples the decoder still holds from the old stream.
    if (av_cntx_in) avcodec_flush_buffers(av_cntx_in);
    return true;
  }
  // The FFmpeg path needs everything OpenDevice and OpenDecoder set up; without it there is
  // nothing to reopen.
  if (deviceUrl_.empty() || !inputFormat || !av_cntx_in || streamIndex < 0) return false;
  AVFormatContext* fresh = nullptr;
  AVDictionary* options = nullptr;
  av_dict_copy(&options, deviceOptions_, 0);
  const int opened = avformat_open_input(&fresh, deviceUrl_.c_str(), inputFormat, &options);
  av_dict_free(&options);
  if (opened != 0) return false;
  int index = -1;
  for (unsigned i = 0; i < fresh->nb_streams && index < 0; ++i)
    if (fresh->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) index = static_cast<int>(i);
  const AVCodecParameters* now = index >= 0 ? fresh->streams[index]->codecpar : nullptr;
  // The resampler was set up for the first format: another one would be garbled.
  const bool same = now && now->codec_id == inputParameters->codec_id && now->format == inputParameters->format &&
                    now->sample_rate == inputParameters->sample_rate &&
                    now->ch_layout.nb_channels == inputParameters->ch_layout.nb_channels;
  AVCodecContext* freshDecoder = same ? avcodec_alloc_context3(decoder) : nullptr;
  // A format mismatch or a decoder that will not open frees all the fresh objects and keeps the
  // old ones, so the caller can try again later.
  if (!freshDecoder || avcodec_parameters_to_context(freshDecoder, now) < 0 ||
      avcodec_open2(freshDecoder, decoder, nullptr) < 0) {
    avcodec_free_context(&freshDecoder);
    avformat_close_input(&fresh);
    return false;
  }
  // inputParameters points into the old context's stream, so it must be repointed right after that
  // context is closed.
  avformat_close_input(&ifmt_ctx);
  ifmt_ctx = fresh;
  streamIndex = index;
  inputParameters = fresh->streams[index]->codecpar;
  avcodec_free_context(&av_cntx_in);
  av_cntx_in = freshDecoder;
  return true;
}

void MediaInput::OpenFile(const std::string& path) {
  // A null format makes FFmpeg probe the file itself; inputOptions is consumed as in OpenDevice.
  if (avformat_open_input(&ifmt_ctx, path.c_str(), nullptr, &inputOptions) != 0)
    throw CaptureError("Unable to find media format :" + path);
}

// A capture device describes its streams when it opens; probing it would
// only wait for its first packets (PulseAudio's can take over a second).
static bool DescribedOnOpen(const AVFormatContext* context) {
  const AVClass* deviceClass = context->iformat ? context->iformat->priv_class : nullptr;
  // NOHEADER means streams may still appear while reading, so a probe is needed; an input with no
  // streams needs one too.
  if (!deviceClass || (context->ctx_flags & AVFMTCTX_NOHEADER) || context->nb_streams == 0) return false;
  if (deviceClass->category != AV_CLASS_CATEGORY_DEVICE_VIDEO_INPUT &&
      deviceClass->category != AV_CLASS_CATEGORY_DEVICE_AUDIO_INPUT)
    return false;
  for (unsigned i = 0; i < context->nb_streams; ++i)
    if (context->streams[i]->codecpar->codec_id == AV_CODEC_ID_NONE) return false;
  return true;
}

void MediaInput::OpenDecoder(AVMediaType type) {
  if (sound_) {
    if (type != AVMEDIA_TYPE_AUDIO) throw CaptureError("Type of stream in parameter has not found");
    // Index 0 matches the stream_index that ReadSound stamps on every packet.
    streamIndex = 0;  // the parameters stay this input's own
  } else {
    if (!DescribedOnOpen(ifmt_ctx) && avformat_find_stream_info(ifmt_ctx, nullptr) < 0)
      throw CaptureError("Error in Finding Stream");
    streamIndex = -1;
    for (unsigned i = 0; i < ifmt_ctx->nb_streams; ++i) {
      if (ifmt_ctx->streams[i]->codecpar->codec_type == type) {
        streamIndex = static_cast<int>(i);
        break;
      }
    }
    if (streamIndex < 0) throw CaptureError("Type of stream in parameter has not found");
    // From here the parameters belong to the device's stream.
    avcodec_parameters_free(&inputParameters);
    inputParameters = ifmt_ctx->streams[streamIndex]->codecpar;
  }

  if (kind == kOwnFileAudio || kind == kSharedFileAudio) {
    outputParameters->sample_rate = inputParameters->sample_rate;
    av_channel_layout_uninit(&outputParameters->ch_layout);
    // The default layout for the channel count: 2 channels give stereo.
    av_channel_layout_default(&outputParameters->ch_layout, inputParameters->ch_layout.nb_channels);
    // The shared file's audio track is encoded in fixed frames of 1024 samples.
    if (kind == kSharedFileAudio) outputParameters->frame_size = 1024;
  }

  decoder = avcodec_find_decoder(inputParameters->codec_id);
  if (!decoder) throw CaptureError("Unable to find input codec");
  av_cntx_in = avcodec_alloc_context3(decoder);
  if (!av_cntx_in) throw CaptureError("Unable to allocate input codec context");
  if (avcodec_parameters_to_context(av_cntx_in, inputParameters) < 0)
    throw CaptureError("Unable to copy input codec parameters to input codec context");
  if (avcodec_open2(av_cntx_in, decoder, nullptr) < 0)
    throw CaptureError("Unable to Initialize the AVCodecContext to use the given AVCodec.");

  // The requested size is used only when both sides are set; 0x1080 falls back to the input's own
  // size.
  if (requestedWidth != 0 && requestedHeight != 0) {
    outputParameters->width = requestedWidth;
    outputParameters->height = requestedHeight;
  } else {
    outputParameters->width = inputParameters->width;
    outputParameters->height = inputParameters->height;
  }
}

void ReleaseOutputContext(AVFormatContext*& holder);

MediaInput::~MediaInput() {
  // The sources stop before the encoder and input they feed are freed.
  screenSource.reset();
  sound_.reset();
  avcodec_free_context(&encoderContext);
  if (ifmt_ctx) avformat_close_input(&ifmt_ctx);
  // The last input that writes a file closes it.
  ownOutput = nullptr;
  output.reset();
  ReleaseAll();
}

void MediaInput::ReleaseAll() {
  avcodec_parameters_free(&outputParameters);
  // Freed while it is still this input's own record: before OpenDecoder takes a stream, or for a
  // sound-client device, whose parameters are never handed over.
  if (streamIndex < 0 || soundFragmentBytes_ > 0) avcodec_parameters_free(&inputParameters);  // still ours
  avcodec_free_context(&av_cntx_in);
  av_dict_free(&inputOptions);
  av_dict_free(&deviceOptions_);
  av_packet_free(&inputPacket);
  av_packet_free(&outputPacket);
  av_frame_free(&decodedFrame);
  av_frame_free(&convertedFrame);
  if (audioFifo) av_audio_fifo_free(audioFifo);
  audioFifo = nullptr;
  // sws_freeContext does not clear the pointer, so it is cleared here; the other calls clear their
  // fields themselves.
  sws_freeContext(scaler);
  scaler = nullptr;
  swr_free(&resampler);
}

}  // namespace capmill
