#include "src/session/RecordingInputs.h"
#include "src/session/EngineState.h"

#include <chrono>
#include <exception>
#include <future>

#include "platform/CaptureDevices.h"
#include "platform/Log.h"
#include "src/encode/Encoders.h"
#include "src/encode/StreamsEncoding.h"
#include "src/session/PellamCapmill.h"
#include "src/session/RecordingOperation.h"
#include "src/output/SeparatePaths.h"

namespace capmill {
namespace {

constexpr const char kAudioInputFrameRate[] = "24";

// Milliseconds since `since`, for the set-up timing line of the debug channel.
long long MsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Everything said while the music opens goes to the debug channel and to
// standard output; a family that says nothing leaves its texts null.
void DebugAndOut(const std::string& text) {
  log::Debug(text);
  log::Out(text);
}

// Opens the music file and its decoder. False when the file's audio has no
// decoder that opens: the recording then goes on without music. A file that
// cannot be read, or holds no audio, throws.
bool OpenMusic(MediaInput& music, const MusicRequest& request) {
  const MusicTexts& texts = *request.texts;
  if (texts.open) DebugAndOut(log::Format(512, texts.open, request.path->c_str()));
  music.OpenFile(*request.path);
  try {
    music.OpenDecoder(AVMEDIA_TYPE_AUDIO);
  } catch (const CaptureError&) {
    if (music.streamIndex < 0) throw;
    avcodec_free_context(&music.av_cntx_in);
  }
  if (texts.opened) DebugAndOut(log::Format(512, texts.opened, music.streamIndex));
  if (!music.av_cntx_in) {
    if (texts.codecMissing) DebugAndOut(texts.codecMissing);
    return false;
  }
  if (texts.codecOpened)
    DebugAndOut(log::Format(512, texts.codecOpened, music.av_cntx_in->sample_rate,
                            music.av_cntx_in->ch_layout.nb_channels));
  return true;
}

// What becomes of the desktop's sound beside this recording's microphone:
// off unless asked for, and when the microphone is the desktop's sound itself.
DesktopAudio DesktopBesideWanted(const PellamCapmill& session, const std::string* audioInput) {
  if (!audioInput || *audioInput == std::string("audio=") + platform::kDesktopSound) return DesktopAudio::Off;
  return session.desktopAudio;
}

// Opens the desktop's sound; without it (no sound server, no default
// output) the recording goes on with the microphone alone. The input stays
// made either way: its end would clear a stop asked for meanwhile.
void OpenDesktop(RecordingInputs& inputs) {
  try {
    inputs.desktop->OpenDevice("dshow", std::string("audio=") + platform::kDesktopSound);
    inputs.desktop->OpenDecoder(AVMEDIA_TYPE_AUDIO);
  } catch (const CaptureError& error) {
    const std::string line = std::string("Warning: the desktop sound cannot be recorded (") + error.what() +
                             "); the recording goes on with the microphone alone";
    log::ErrLine(line);
    log::Debug(line + "\n");
  }
}

// The desktop's own track in the file, after the microphone's, named so
// that an editor shows which is which (MP4 keeps the handler's name,
// Matroska the title). Before the file's header.
void OpenDesktopTrack(RecordingInputs& inputs, const std::string& path) {
  if (!inputs.desktopTrack || !inputs.desktop || !inputs.desktop->av_cntx_in) return;
  MediaInput& desktop = *inputs.desktop;
  OpenOutput(desktop, path);
  av_dict_set(&desktop.outputStream->metadata, "title", "Desktop", 0);
  av_dict_set(&desktop.outputStream->metadata, "handler_name", "Desktop", 0);
  OpenEncoder(desktop, nullptr);
}

// The desktop's sound takes the microphone encoder's format, sample for
// sample, so that it mixes into the microphone's frames; on a track of its
// own it has its own encoder, and its packets are the file's alone.
void PrepareDesktop(RecordingInputs& inputs) {
  if (!inputs.desktop || !inputs.desktop->av_cntx_in) return;
  MediaInput& desktop = *inputs.desktop;
  MediaInput& mic = *inputs.audio;
  if (desktop.outputStream) {
    SetupResampler(desktop);
    desktop.route = PacketRoute::FileOnly;
    mic.desktopBeside = &desktop;
    mic.openStreamsEncoding = [&mic] { return std::make_unique<StreamsEncoding>(mic); };
    return;
  }
  const AVCodecContext* encoder = mic.encoderContext;
  if (encoder->sample_fmt != AV_SAMPLE_FMT_FLTP || !(desktop.encoderContext = avcodec_alloc_context3(nullptr)))
    return;
  desktop.encoderContext->sample_rate = encoder->sample_rate;
  desktop.encoderContext->sample_fmt = encoder->sample_fmt;
  desktop.encoderContext->frame_size = encoder->frame_size;
  desktop.encoderContext->time_base = encoder->time_base;
  av_channel_layout_copy(&desktop.encoderContext->ch_layout, &encoder->ch_layout);
  SetupResampler(desktop);
  mic.desktopBeside = &desktop;
}

// Makes every input, then opens the screen and the microphone. All inputs
// are made first: making one clears the shared container and a pending
// stop, which later ones must not lose.
void OpenDevices(RecordingInputs& inputs, const PellamCapmill& session, const std::string* audioInput, bool music) {
  const RecordingParts parts = PartsForNewInputs();
  inputs.screen.emplace(inputs.videoKind, session.frameRateText, parts);
  if (audioInput) inputs.audio.emplace(inputs.audioKind, kAudioInputFrameRate, parts);
  if (music) inputs.music.emplace(inputs.musicKind, kAudioInputFrameRate, parts);
  const DesktopAudio desktop = DesktopBesideWanted(session, audioInput);
  if (desktop != DesktopAudio::Off) inputs.desktop.emplace(inputs.desktopKind, kAudioInputFrameRate, parts);
  inputs.desktopTrack = desktop == DesktopAudio::Track;

  MediaInput& screen = *inputs.screen;
  screen.requestedWidth = session.width;
  screen.requestedHeight = session.height;
  screen.captureArea = session.captureArea;
  screen.overlays = session.overlays;
  // The two devices take their time to open and describe themselves; they
  // do it side by side so that the recording starts when the user asks.
  std::future<void> screenOpened =
      std::async(std::launch::async, [&screen] { screen.screenSource = OpenScreenSource(screen); });
  std::exception_ptr audioFailure;
  if (audioInput) {
    try {
      inputs.audio->OpenDevice("dshow", *audioInput);
      inputs.audio->OpenDecoder(AVMEDIA_TYPE_AUDIO);
    } catch (...) {
      audioFailure = std::current_exception();
    }
  }
  if (inputs.desktop && !audioFailure) OpenDesktop(inputs);
  screenOpened.get();  // the screen's failure is reported first, as before
  if (audioFailure) std::rethrow_exception(audioFailure);
}

void OpenVideoEncoder(MediaInput& screen, const std::string& crfText) {
  AVDictionary* options = VideoEncoderOptions(crfText);
  try {
    OpenEncoder(screen, &options);
  } catch (...) {
    av_dict_free(&options);
    throw;
  }
  av_dict_free(&options);
}

}  // namespace

void OpenInputs(RecordingInputs& inputs, const PellamCapmill& session, const std::string* audioInput,
                const MusicRequest* music) {
  const auto begun = std::chrono::steady_clock::now();
  OpenDevices(inputs, session, audioInput, music != nullptr);
  const long long devicesMs = MsSince(begun);
  MediaInput& screen = *inputs.screen;
  OpenOutput(screen, session.outputPath);
  OpenVideoEncoder(screen, session.crfText);

  if (audioInput) {
    MediaInput& audio = *inputs.audio;
    OpenOutput(audio, session.outputPath);
    OpenEncoder(audio, nullptr);
    OpenDesktopTrack(inputs, session.outputPath);
  }
  // Without a decoder the music thread records the microphone alone.
  if (music) OpenMusic(*inputs.music, *music);
  const long long encodersMs = MsSince(begun) - devicesMs;
  WriteHeader(screen);
  SetupScaler(screen);
  if (audioInput) SetupResampler(*inputs.audio);
  if (audioInput) PrepareDesktop(inputs);
  // Where the time between the call and the first frame goes.
  const long long totalMs = MsSince(begun);
  log::Debug(log::Format(160, "Inputs ready in %lld ms: devices %lld ms, encoders %lld ms, header %lld ms\n", totalMs,
                         devicesMs, encodersMs, totalMs - devicesMs - encodersMs));
}

bool OpenSeparateInputs(RecordingInputs& inputs, const PellamCapmill& session, const SeparatePaths& paths,
                        const std::string& audioInput, const MusicRequest* music) {
  inputs.audioKind = kOwnFileAudio;
  OpenDevices(inputs, session, &audioInput, music != nullptr);
  MediaInput& screen = *inputs.screen;
  OpenOutput(screen, paths.video);
  OpenVideoEncoder(screen, session.crfText);
  WriteHeader(screen);
  SetupScaler(screen);
  // The video file is the screen's alone; the microphone's file is the one
  // the streams and the music join.
  screen.ownOutput = screen.output->context();
  screen.sharedFile->Clear();
  MediaInput& audio = *inputs.audio;
  OpenOutput(audio, paths.audio);
  audio.ownOutput = audio.output->context();
  OpenEncoder(audio, nullptr);
  WriteHeader(audio);
  SetupResampler(audio);
  if (inputs.desktopTrack && inputs.desktop && inputs.desktop->av_cntx_in) {
    const char line[] = "The desktop sound is mixed into the sound file: a track of its own is kept in one file only";
    log::ErrLine(line);
    log::Debug(std::string(line) + "\n");
  }
  PrepareDesktop(inputs);
  return !music || OpenMusic(*inputs.music, *music);
}

}  // namespace capmill
