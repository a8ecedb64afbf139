/*
 * Chooses one of the engine's recording entry points from the options, fills an EngineCall with
 * its arguments and debug lines, and makes that call. PlanRecording sends the options down one of
 * two paths, PlanFileOnly for a file alone or PlanStreaming when streaming is on, and both start
 * from PlanSound, which sets the audio input and the desktop audio mode. Invoke then sets that
 * mode and passes the call's strings as C pointers to the chosen entry point. OptionCaption maps
 * an entry point back to the window option that leads to it.
 */
#include "core/RecordingPlan.h"

#include "platform/DebugChannel.h"

namespace orvex {

const char kTestStreamUrl[] = "rtmp://live.example.com/live/test";

namespace {

// Music counts only when it is both enabled and has a path: a ticked box with no file plans as if
// music were off.
bool HasMusic(const RecordingOptions& options) { return options.musicEnabled && !options.musicPath.empty(); }

// The recording's sound: the microphone, with what the computer plays mixed
// in or on a track of its own when asked; or what the computer plays alone.
// False: none.
bool PlanSound(const RecordingOptions& options, EngineCall& call) {
  if (options.recordAudio) {
    call.audioInput = AudioInputFor(options.microphone, options.defaultAudioInput);
    // 0 when desktop sound is off, 2 when it also asks for a track of its own, else 1; e.g.
    // desktopAudio on and desktopAudioTrack off gives 1, mixed into the microphone.
    call.desktopAudio = !options.desktopAudio ? 0 : options.desktopAudioTrack ? 2 : 1;
    if (call.desktopAudio == 1) call.debugLines.push_back("Recording desktop sound mixed with the microphone\n");
    if (call.desktopAudio == 2)
      call.debugLines.push_back("Recording desktop sound on a track of its own beside the microphone\n");
  } else if (options.desktopAudio) {
    // Without a microphone desktopAudio stays 0, and the input kDesktopAudioInput is what records
    // the computer's sound alone.
    call.audioInput = kDesktopAudioInput;
    call.debugLines.push_back("Recording desktop sound without a microphone\n");
  }
  // An empty audioInput means no sound was asked for; it is also empty with recordAudio set when
  // the microphone and defaultAudioInput are both empty.
  return !call.audioInput.empty();
}

void PlanFileOnly(const RecordingOptions& options, EngineCall& call) {
  // With no sound the music and separate options are ignored, since every music and separate entry
  // point takes an audio input.
  if (!PlanSound(options, call)) {
    call.entry = EntryPoint::RecordScreen;
    return;
  }
  call.debugLines.push_back(Printf("Recording with microphone: %s\n", call.audioInput.c_str()));
  // Without music, separate alone picks between the two audio entry points; playback is ignored,
  // as only music entry points take it.
  if (!HasMusic(options)) {
    if (options.separate) {
      call.debugLines.push_back("EXPERIMENTAL: Using separate video/audio recording with timestamp sync\n");
      call.entry = EntryPoint::RecordScreenWithAudioSeparate;
    } else {
      call.entry = EntryPoint::RecordScreenWithAudio;
    }
    return;
  }
  call.musicPath = options.musicPath;
  call.volume = options.volume;
  call.debugLines.push_back(
      Printf("Recording with background music: %s (Volume: %d%%)\n", call.musicPath.c_str(), call.volume));
  // Both flags are tested first so they do not fall into the separate-only branch; e.g. separate
  // on and playback off gives RecordScreenWithAudioAndMusicSeparate.
  if (options.separate && options.playback) {
    call.debugLines.push_back(Printf(
        "EXPERIMENTAL: Using separate video/audio recording with music and playback device (Volume: %d%%)\n", call.volume));
    call.entry = EntryPoint::RecordScreenWithAudioAndMusicWithDefaultDevPlaybackSeparate;
  } else if (options.separate) {
    call.debugLines.push_back(Printf("EXPERIMENTAL: Using separate video/audio recording with music (Volume: %d%%)\n", call.volume));
    call.entry = EntryPoint::RecordScreenWithAudioAndMusicSeparate;
  } else if (options.playback) {
    call.debugLines.push_back(Printf("Using recording with background music and playback device (Volume: %d%%)\n", call.volume));
    call.entry = EntryPoint::RecordScreenWithAudioAndMusicWithDefaultDevPlayback;
  } else {
    call.entry = EntryPoint::RecordScreenWithAudioAndMusic;
  }
}

// The music variants' suffix, shared by the debug lines of every URL count.
const char* MusicVariantText(bool playback, bool separate) {
  // The four cases match StreamEntry's four music entry points for the same playback and separate
  // flags.
  if (playback && separate) return "with music, playback device and separate files\n";
  if (separate) return "with music and separate files\n";
  if (playback) return "with music and playback device\n";
  return "with music\n";
}

// Picks among the twelve streaming entry points: many chooses the list ones over the "One" ones,
// music and playback narrow further, separate picks the Separate twin; e.g. many false, music
// true, playback false, separate true gives RecordAndStreamDesktopOneWithMusicSeparate.
EntryPoint StreamEntry(bool many, bool music, bool playback, bool separate) {
  if (!music) {
    if (many) return separate ? EntryPoint::RecordAndStreamDesktopSeparate : EntryPoint::RecordAndStreamDesktop;
    return separate ? EntryPoint::RecordAndStreamDesktopOneSeparate : EntryPoint::RecordAndStreamDesktopOne;
  }
  if (many) {
    if (playback) return separate ? EntryPoint::RecordAndStreamDesktopWithMusicAndPlaybackSeparate
                                  : EntryPoint::RecordAndStreamDesktopWithMusicAndPlayback;
    return separate ? EntryPoint::RecordAndStreamDesktopWithMusicSeparate : EntryPoint::RecordAndStreamDesktopWithMusic;
  }
  if (playback) return separate ? EntryPoint::RecordAndStreamDesktopOneWithMusicAndPlaybackSeparate
                                : EntryPoint::RecordAndStreamDesktopOneWithMusicAndPlayback;
  return separate ? EntryPoint::RecordAndStreamDesktopOneWithMusicSeparate : EntryPoint::RecordAndStreamDesktopOneWithMusic;
}

void PlanStreaming(const RecordingOptions& options, EngineCall& call) {
  call.streaming = true;
  // The result is not checked here: with no sound, audioInput stays empty and is still passed to
  // the streaming entry point.
  PlanSound(options, call);
  call.debugLines.push_back(Printf("Recording with microphone: %s\n", call.audioInput.c_str()));
  // Only enabled servers count, in the list's order; those past kMaxStreamUrls are logged and
  // dropped, so with 25 enabled the first 20 are streamed to and five lines name the rest.
  for (const StreamingServer& server : options.servers) {
    if (!server.enabled) continue;
    // URLs go whole: a long stream key is common and a cut one publishes nowhere.
    if (static_cast<int>(call.urls.size()) < kMaxStreamUrls) call.urls.push_back(StreamUrl(server));
    else call.debugLines.push_back(Printf("Streaming server left out, more than %d are enabled: %s\n", kMaxStreamUrls, server.name.c_str()));
  }
  // count is of enabled servers kept; the test URL added below does not change it, so the debug
  // lines and StreamEntry still see 0.
  const int count = static_cast<int>(call.urls.size());
  call.debugLines.push_back(Printf("SelectedServercount: %d\n", count));
  call.debugLines.push_back(count == 0   ? "DEBUG: Will use test streaming function\n"
                            : count == 1 ? "DEBUG: Will use single URL streaming function\n"
                                         : "DEBUG: Will use multiple URL streaming function\n");
  const bool music = HasMusic(options);
  // playback is ignored without music, so StreamEntry never gets a playback choice then.
  const bool playback = music && options.playback;
  if (music) {
    call.musicPath = options.musicPath;
    call.volume = options.volume;
    call.debugLines.push_back(playback ? "Using streaming with background music and playback device\n"
                                       : "Using streaming with background music\n");
  }
  if (options.separate) call.debugLines.push_back("EXPERIMENTAL: Using separate video/audio files with streaming\n");
  // No enabled server: the single test URL is used and usesTestUrl marks it; with count 0
  // StreamEntry takes a "One" entry point, which reads urls[0].
  if (count == 0) {
    call.usesTestUrl = true;
    call.urls = {options.testStreamUrl};
  }
  call.entry = StreamEntry(count > 1, music, playback, options.separate);
  const std::string lead = count == 0   ? "No streaming servers enabled, using test streaming function"
                           : count == 1 ? "Using single URL streaming function"
                                        : "Using multiple URL streaming function";
  // Joins the count's lead with the music suffix, e.g. one server with music and separate gives
  // "Using single URL streaming function with music and separate files".
  call.debugLines.push_back(music ? lead + " " + MusicVariantText(playback, options.separate) : lead + "\n");
}

}  // namespace

std::string AudioInputFor(const std::string& microphone, const std::string& defaultAudioInput) {
  // A set microphone always wins; the default text is used as given, with no "audio=" added.
  return microphone.empty() ? defaultAudioInput : "audio=" + microphone;
}

std::string StreamUrl(const StreamingServer& server) { return server.rtmpUrl + "/" + server.key; }

EngineCall PlanRecording(const RecordingOptions& options) {
  EngineCall call;
  call.outputPath = options.outputPath;
  // A streaming plan never reaches RecordScreen, as StreamEntry never returns it.
  if (options.streaming) PlanStreaming(options, call);
  else PlanFileOnly(options, call);
  return call;
}

void Invoke(RecordingEngine& engine, const EngineCall& call) {
  // These pointers borrow call's strings, which must stay alive and unchanged until the blocking
  // entry point returns.
  const char* out = call.outputPath.c_str();
  const char* audio = call.audioInput.c_str();
  const char* music = call.musicPath.c_str();
  // "" when urls is empty, as in a file-only plan; PlanStreaming always leaves at least the test
  // URL.
  const char* one = call.urls.empty() ? "" : call.urls[0].c_str();
  std::vector<const char*> list;
  // list holds every URL for the list entry points; count is its length, at most kMaxStreamUrls
  // from PlanStreaming.
  for (const std::string& url : call.urls) list.push_back(url.c_str());
  const int count = static_cast<int>(list.size());
  const int volume = call.volume;
  // Set before every call, 0 included, so the previous recording's mode is replaced.
  engine.SetDesktopAudio(call.desktopAudio);
  // Argument order follows the engine: file entry points and list streaming ones take the output
  // first, the "One" streaming ones take audio first.
  switch (call.entry) {
    case EntryPoint::RecordScreen: return engine.RecordScreen(out);
    case EntryPoint::RecordScreenWithAudio: return engine.RecordScreenWithAudio(out, audio);
    case EntryPoint::RecordScreenWithAudioSeparate: return engine.RecordScreenWithAudioSeparate(out, audio);
    case EntryPoint::RecordScreenWithAudioAndMusic: return engine.RecordScreenWithAudioAndMusic(out, audio, music, volume);
    case EntryPoint::RecordScreenWithAudioAndMusicSeparate:
      return engine.RecordScreenWithAudioAndMusicSeparate(out, audio, music, volume);
    case EntryPoint::RecordScreenWithAudioAndMusicWithDefaultDevPlayback:
      return engine.RecordScreenWithAudioAndMusicWithDefaultDevPlayback(out, audio, music, volume);
    case EntryPoint::RecordScreenWithAudioAndMusicWithDefaultDevPlaybackSeparate:
      return engine.RecordScreenWithAudioAndMusicWithDefaultDevPlaybackSeparate(out, audio, music, volume);
    case EntryPoint::RecordAndStreamDesktopOne: return engine.RecordAndStreamDesktopOne(audio, out, one);
    case EntryPoint::RecordAndStreamDesktopOneSeparate: return engine.RecordAndStreamDesktopOneSeparate(audio, out, one);
    case EntryPoint::RecordAndStreamDesktopOneWithMusic:
      return engine.RecordAndStreamDesktopOneWithMusic(audio, out, one, music, volume);
    case EntryPoint::RecordAndStreamDesktopOneWithMusicSeparate:
      return engine.RecordAndStreamDesktopOneWithMusicSeparate(audio, out, one, music, volume);
    case EntryPoint::RecordAndStreamDesktopOneWithMusicAndPlayback:
      return engine.RecordAndStreamDesktopOneWithMusicAndPlayback(audio, out, one, music, volume);
    case EntryPoint::RecordAndStreamDesktopOneWithMusicAndPlaybackSeparate:
      return engine.RecordAndStreamDesktopOneWithMusicAndPlaybackSeparate(audio, out, one, music, volume);
    case EntryPoint::RecordAndStreamDesktop: return engine.RecordAndStreamDesktop(out, audio, list.data(), count);
    case EntryPoint::RecordAndStreamDesktopSeparate:
      return engine.RecordAndStreamDesktopSeparate(out, audio, list.data(), count);
    case EntryPoint::RecordAndStreamDesktopWithMusic:
      return engine.RecordAndStreamDesktopWithMusic(out, audio, list.data(), count, music, volume);
    case EntryPoint::RecordAndStreamDesktopWithMusicSeparate:
      return engine.RecordAndStreamDesktopWithMusicSeparate(out, audio, list.data(), count, music, volume);
    case EntryPoint::RecordAndStreamDesktopWithMusicAndPlayback:
      return engine.RecordAndStreamDesktopWithMusicAndPlayback(out, audio, list.data(), count, music, volume);
    case EntryPoint::RecordAndStreamDesktopWithMusicAndPlaybackSeparate:
      return engine.RecordAndStreamDesktopWithMusicAndPlaybackSeparate(out, audio, list.data(), count, music, volume);
  }
}

std::string OptionCaption(EntryPoint entry) {
  const std::string name = EntryPointName(entry);
  // Playback is checked before Music and Music before Separate, so a name holding several of these
  // words gets the earliest one's caption; a name with none comes back as it is.
  if (name.find("Playback") != std::string::npos) return "Play Bkg Music to the Default Playback Device";
  if (name.find("Music") != std::string::npos) return "Enable Background Music";
  if (name.find("Separate") != std::string::npos) return "Create Separate Audio and Video Files of Recording";
  return name;
}

}  // namespace orvex
