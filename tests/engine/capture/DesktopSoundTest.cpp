// What the computer plays, recorded through libcapmill.so from the monitor
// of the virtual server's default output ("spk"): alone, mixed into the
// microphone's track, on a track of its own, and following the default
// output when it changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <thread>

#include "Fixtures.h"
#include "MediaProbe.h"
#include "MusicChecks.h"
#include "MusicFiles.h"
#include "Processes.h"
#include "RecordingEnvironment.h"
#include "StdStreamCapture.h"
#include "TimedRecording.h"
#include "capmill/capmill.h"

using namespace testsupport;

namespace {

constexpr double kMicTone = 440, kDesktopTone = 1000, kOtherOutputTone = 1500;
const std::vector<double> kTones = {kMicTone, kDesktopTone, kOtherOutputTone};

class DesktopSoundTest : public RecordingSuite<640, 480> {
 protected:
  void SetUp() override {
    RecordingSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    qelsetFrameRate(10);
    qelSetVideoRes(640, 480);
    // Something plays on the default output all along.
    PlayTone("spk", kDesktopTone);
  }
  void TearDown() override {
    qelSetDesktopAudio(0);
    Mic().Pactl("set-default-sink spk");
    for (const std::string& module : modules_) Mic().Pactl("unload-module " + module);
  }
  static VirtualMicrophone& Mic() { return *RecordingEnvironment::Get().mic; }
  void Load(const std::string& arguments) {
    const std::string module = Mic().LoadModule(arguments);
    ASSERT_FALSE(module.empty()) << arguments;
    modules_.push_back(module);
  }
  void PlayTone(const std::string& sink, double frequency) {
    Load("module-sine sink=" + sink + " frequency=" + std::to_string(static_cast<int>(frequency)));
  }
  // The other output's tone from a player as programs play: asking for a
  // short latency, which a null sink otherwise keeps at 2 s (a monitor's
  // first sound would wait that long).
  static ChildProcess PlayOtherTone(const std::string& sink) {
    return ChildProcess({"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                         "sine=frequency=" + std::to_string(static_cast<int>(kOtherOutputTone)) + ":sample_rate=44100",
                         "-ac", "2", "-f", "pulse", "-buffer_duration", "100", "-device", sink, "tone"});
  }
  // Records `seconds` from the audio input; the sound from a tenth of a
  // second after it begins, and each window's tone amplitudes.
  std::vector<std::vector<double>> Record(const std::string& name, const std::string& input, double seconds,
                                          const std::function<void()>& during = {}) {
    const std::string path = dir_ / name;
    EXPECT_TRUE(RecordFor([&] { qelRecordScreenWithAudio(path.c_str(), input.c_str()); }, seconds, during).started);
    return ToneAmplitudes(SoundOf(path), 44100, kTones);
  }
  // A tone's mean amplitude over the windows.
  static double Level(const std::vector<std::vector<double>>& windows, size_t tone) {
    double sum = 0;
    for (const auto& window : windows) sum += window[tone];
    return windows.empty() ? 0 : sum / windows.size();
  }

  TempDir dir_;
  std::vector<std::string> modules_;
};

// The microphone alone leaves the desktop out; the desktop's sound alone is
// the played tone without the microphone's; mixed, every window holds both,
// each at the level it has alone.
TEST_F(DesktopSoundTest, TheDesktopSoundIsRecordedAloneOrMixedIntoTheMicrophonesTrack) {
  const auto mic = Record("mic.mp4", RecordingEnvironment::MicInput(), 4);
  const double micLevel = Level(mic, 0);
  ASSERT_GT(micLevel, 0.05);
  EXPECT_LT(Level(mic, 1), 0.02 * micLevel) << "the desktop is mixed in while it is off";

  const auto desktop = Record("desktop.mp4", QEL_DESKTOP_AUDIO_INPUT, 4);
  const double desktopLevel = Level(desktop, 1);
  ASSERT_GT(desktopLevel, 0.05);
  EXPECT_LT(Level(desktop, 0), 0.02 * desktopLevel) << "the microphone is in the desktop's sound";

  ASSERT_EQ(qelSetDesktopAudio(1), 1);
  EXPECT_EQ(qelSetDesktopAudio(7), 0);
  const auto mixed = Record("mixed.mp4", RecordingEnvironment::MicInput(), 10);
  ASSERT_GT(mixed.size(), 900u);
  int bad = 0;
  for (size_t w = 0; w < mixed.size(); ++w) {
    const double micDb = Db(mixed[w][0] / micLevel), desktopDb = Db(mixed[w][1] / desktopLevel);
    if ((std::abs(micDb) > 1.5 || std::abs(desktopDb) > 1.5) && bad++ < 5)
      ADD_FAILURE() << "window at " << w * 0.01 << " s: 440 Hz " << micDb << " dB, 1000 Hz " << desktopDb << " dB";
  }
}

// On a track of its own, recorded and streamed at once: the file holds the
// microphone's track and, after it, the desktop's track named "Desktop", each
// with its own tone only, and the two of the same length within an encoder
// frame; the server receives the one track with both, each at the level its
// own track has. A recording into separate files mixes the two instead.
TEST_F(DesktopSoundTest, OnATrackOfItsOwnTheDesktopSoundIsBesideTheMicrophoneAndTheStreamGetsTheMix) {
  if (const std::string why = MissingRtmpTools(); !why.empty()) GTEST_SKIP() << why;
  RtmpServer server;
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(qelSetDesktopAudio(2), 1);
  const std::string path = dir_ / "tracks.mp4", url = server.Url("mix"), mic = RecordingEnvironment::MicInput();
  ASSERT_TRUE(RecordFor([&] { qelRecordAndStreamDesktopOne(mic.c_str(), path.c_str(), url.c_str()); }, 6).started);

  const ProbedFile file = ProbeFile(path);
  ASSERT_EQ(file.streams.size(), 3u);
  EXPECT_EQ(file.streams[1].codec, "aac");
  EXPECT_EQ(file.streams[2].codec, "aac");
  EXPECT_EQ(file.streams[2].name, "Desktop");
  EXPECT_EQ(DecodeErrors(path), "");
  const double frame = 1024.0 / 44100 + 1e-6;
  EXPECT_NEAR(file.streams[1].StartSeconds(), file.streams[2].StartSeconds(), frame);
  EXPECT_NEAR(file.streams[1].StartSeconds() + file.streams[1].DurationSeconds(),
              file.streams[2].StartSeconds() + file.streams[2].DurationSeconds(), frame);
  // The tracks' sound from a tenth of a second after it begins.
  const auto heard = [](const std::vector<float>& sound) {
    const double first = FirstSoundSeconds(sound);
    EXPECT_GE(first, 0);
    const size_t from = static_cast<size_t>((std::max(first, 0.0) + 0.1) * 44100);
    return ToneAmplitudes({sound.begin() + std::min(from, sound.size()), sound.end()}, 44100, kTones);
  };
  const auto micTrack = heard(DecodeAudio(path, 0)), desktopTrack = heard(DecodeAudio(path, 1));
  ASSERT_GT(micTrack.size(), 500u);
  ASSERT_GT(desktopTrack.size(), 500u);
  const double micLevel = Level(micTrack, 0), desktopLevel = Level(desktopTrack, 1);
  ASSERT_GT(micLevel, 0.05);
  ASSERT_GT(desktopLevel, 0.05);
  EXPECT_LT(Level(micTrack, 1), 0.02 * desktopLevel) << "the desktop's sound is in the microphone's track";
  EXPECT_LT(Level(desktopTrack, 0), 0.02 * micLevel) << "the microphone is in the desktop's track";

  const auto streamed = heard(DecodeAudio(server.RecordedFile("mix")));
  ASSERT_GT(streamed.size(), 400u);
  int bad = 0;
  for (size_t w = 0; w + 10 < streamed.size(); ++w) {
    const double micDb = Db(streamed[w][0] / micLevel), desktopDb = Db(streamed[w][1] / desktopLevel);
    if ((std::abs(micDb) > 1.5 || std::abs(desktopDb) > 1.5) && bad++ < 5)
      ADD_FAILURE() << "streamed window at " << w * 0.01 << " s: 440 Hz " << micDb << " dB, 1000 Hz " << desktopDb
                    << " dB";
  }
  EXPECT_EQ(bad, 0) << "streamed windows off their levels";

  // Separate files keep one sound track: there the desktop's sound is mixed
  // in, and the recording says so.
  StdStreamCapture streams;
  ASSERT_TRUE(
      RecordFor([&] { qelRecordScreenWithAudioSeparate((dir_ / "apart.mp4").c_str(), mic.c_str()); }, 3).started);
  EXPECT_NE(streams.Err().find("The desktop sound is mixed into the sound file: a track of its own is kept in one "
                               "file only\n"),
            std::string::npos);
  const std::string apart = dir_ / "AudioAndVideo/apart_audio.m4a";
  EXPECT_EQ(ProbeFile(apart).streams.size(), 1u);
  const auto mixed = heard(DecodeAudio(apart));
  EXPECT_GT(Level(mixed, 0), 0.5 * micLevel);
  EXPECT_GT(Level(mixed, 1), 0.5 * desktopLevel);
}

// Music played to the default output while the desktop's sound is mixed
// in: the desktop's sound carries it, so it is heard once, at the level it
// has when it is mixed in without the desktop's sound.
TEST_F(DesktopSoundTest, PlayedMusicIsHeardOnceBesideTheDesktopSound) {
  // Nothing else plays: the music's own tones are 1000 and 1500 Hz.
  Mic().Pactl("unload-module " + modules_.front());
  modules_.erase(modules_.begin());
  const std::string music = dir_ / "tones.wav";
  ASSERT_TRUE(MakeTwoToneFile(music, "wav", 48000));
  ASSERT_EQ(qelSetDesktopAudio(1), 1);
  const std::string path = dir_ / "played.mp4";
  const std::string mic = RecordingEnvironment::MicInput();
  ASSERT_TRUE(RecordFor([&] { qelRecordScreenWithAudioAndMusicWithDefaultDevPlayback(path.c_str(), mic.c_str(),
                                                                                     music.c_str(), 50); },
                        6)
                  .started);
  // From half a second on: the played music reaches the output a little
  // after the microphone's first sound.
  const std::vector<float> sound = SoundOf(path);
  ASSERT_GT(sound.size(), 44100u);
  ExpectBothTonesEverywhere({sound.begin() + 22050, sound.end()}, 0.5);
}

// The person switches the default output 3 s in (headphones plugged in):
// the recording follows it within 2 s, and hears what plays there.
TEST_F(DesktopSoundTest, TheDesktopSoundFollowsTheDefaultOutput) {
  Load("module-null-sink sink_name=spk2");
  ChildProcess player = PlayOtherTone("spk2");
  const std::string path = dir_ / "switched.mp4";
  ASSERT_TRUE(RecordFor([&] { qelRecordScreenWithAudio(path.c_str(), QEL_DESKTOP_AUDIO_INPUT); }, 8,
                        [] {
                          std::this_thread::sleep_for(std::chrono::seconds(3));
                          Mic().Pactl("set-default-sink spk2");
                        })
                  .started);
  const std::vector<float> sound = DecodeAudio(path);
  const double first = FirstSoundSeconds(sound);
  ASSERT_GE(first, 0);
  ASSERT_LT(first, 1.0);
  // The track begins with the recording's clock, and the switch came 3 s
  // after the clock started: times are the track's own, not counted from
  // its first sound, which may come up to half a second later (the monitor
  // has nothing from before the start to fill its lead with; a busy machine
  // moved that first sound and, with it, every bound of this case).
  // (The server moves the first output's tone along with the default, so
  // after the switch only the new output's tone is judged.)
  const auto windows = ToneAmplitudes(sound, 44100, kTones);
  const auto at = [&](double seconds) { return static_cast<size_t>(seconds * 100); };
  ASSERT_GT(windows.size(), at(7.5));
  const double played = Level({windows.begin() + at(std::max(0.2, first + 0.1)), windows.begin() + at(2.8)}, 1);
  const double other = Level({windows.begin() + at(5.5), windows.begin() + at(7.5)}, 2);
  ASSERT_GT(played, 0.05);
  ASSERT_GT(other, 0.03) << "the other output's tone is not in the recording";
  size_t heard = windows.size();
  for (size_t w = at(first + 0.1); w < windows.size(); ++w) {
    const bool present = windows[w][2] > 0.5 * other;
    if (w < at(2.8)) {
      EXPECT_FALSE(present) << "the other output's tone before the switch, at " << w * 0.01 << " s";
    }
    if (present && heard == windows.size()) heard = w;
    if (heard != windows.size() && w > heard + 5 && w < windows.size() - 20) {
      EXPECT_GT(windows[w][2], 0.25 * other)
          << "the other output's tone missing at " << w * 0.01 << " s (1000 Hz " << windows[w][1] << ")";
    }
  }
  std::cout << "the other output is heard " << heard * 0.01 << " s into the recording (its first sound at " << first
            << " s)\n";
  EXPECT_GE(heard, at(3.0));
  EXPECT_LE(heard, at(5.0));
}

}  // namespace

// The output being recorded goes away (headphones unplugged): the server
// falls back to another output, and the recording follows it and goes on
// with what plays there, to a finished file with a whole sound track.
TEST_F(DesktopSoundTest, AnOutputThatGoesAwayIsFollowedToTheNextOne) {
  Load("module-null-sink sink_name=phones");
  const std::string phones = modules_.back();
  ChildProcess player = PlayOtherTone("phones");
  Mic().Pactl("set-default-sink phones");
  const std::string path = dir_ / "unplugged.mp4";
  StdStreamCapture streams;
  ASSERT_TRUE(RecordFor([&] { qelRecordScreenWithAudio(path.c_str(), QEL_DESKTOP_AUDIO_INPUT); }, 8,
                        [&] {
                          std::this_thread::sleep_for(std::chrono::seconds(3));
                          Mic().Pactl("unload-module " + phones);
                          modules_.pop_back();
                        })
                  .started);
  EXPECT_NE(streams.Err().find("The desktop sound follows the default output to \"spk\"\n"), std::string::npos)
      << streams.Err();
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok);
  ASSERT_NE(file.Audio(), nullptr);
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_NEAR(file.Audio()->StartSeconds() + file.Audio()->DurationSeconds(),
              file.Video()->StartSeconds() + file.Video()->DurationSeconds(), 0.4);
  const auto windows = ToneAmplitudes(DecodeAudio(path), 44100, kTones);
  // A null sink's monitor begins up to 2 s late; the phones are heard
  // before the unplugging 3 s in, and from within 2 s of it on the sound is
  // back (the server moves the players to the speaker with the default).
  ASSERT_GT(windows.size(), 750u);
  EXPECT_GT(Level({windows.begin() + 150, windows.begin() + 200}, 2), 0.05);
  EXPECT_GT(Level({windows.begin() + 500, windows.begin() + 750}, 1), 0.3);
  EXPECT_GT(Level({windows.begin() + 500, windows.begin() + 750}, 2), 0.05);
}

// An output that plays nothing, on a server that renders nothing for it (a
// pipe sink that nobody plays into): its monitor never delivers, yet the
// stop returns at once and the file holds the picture and a silent track of
// the same length.
TEST_F(DesktopSoundTest, AnOutputThatRendersNothingStillLetsTheRecordingStop) {
  Load("module-pipe-sink sink_name=unheard file=" + (dir_ / "unheard.fifo") + " format=s16le rate=44100 channels=2");
  Mic().Pactl("set-default-sink unheard");
  const std::string path = dir_ / "unheard.mp4";
  const TimedRecording run = RecordFor([&] { qelRecordScreenWithAudio(path.c_str(), QEL_DESKTOP_AUDIO_INPUT); }, 3);
  ASSERT_TRUE(run.started);
  EXPECT_LT(run.stopToReturnSeconds, 4);
  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video() && file.Audio());
  EXPECT_EQ(DecodeErrors(path), "");
  EXPECT_NEAR(file.Video()->DurationSeconds(), 3, 0.6);
  EXPECT_NEAR(file.Audio()->StartSeconds() + file.Audio()->DurationSeconds(),
              file.Video()->StartSeconds() + file.Video()->DurationSeconds(), 0.4);
}
