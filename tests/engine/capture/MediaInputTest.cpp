// Capture inputs, encoders and the output file, on a real virtual desktop and
// a real virtual microphone.
#include <gtest/gtest.h>

#include <filesystem>

extern "C" {
#include <libavutil/opt.h>
}

#include "LogCapture.h"
#include "MediaProbe.h"
#include "RecordingEnvironment.h"
#include "capmill/capmill.h"
#include "src/api/EngineSettings.h"
#include "src/encode/Encoders.h"
#include "src/session/PellamCapmill.h"
#include "src/session/RecordingInputs.h"
#include "src/session/EngineState.h"

using namespace capmill;
using namespace testsupport;

namespace {

// Runs on a 1280x720 virtual desktop. TearDown restores frame rate 10, CRF 30 and 640x480, because
// the qelSet* calls change engine-wide settings that later tests would otherwise inherit. dir_ is
// a fresh temporary directory for each test.
class MediaInputTest : public RecordingSuite<1280, 720> {
 protected:
  void TearDown() override {
    qelsetFrameRate(10);
    qelSetCrf(30);
    qelSetVideoRes(640, 480);
  }
  TempDir dir_;
};

// Runs body and returns the what() text of any std::exception it throws, or an empty string if it
// returns normally, so tests can compare exact messages. Exceptions not derived from
// std::exception pass through.
std::string ErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// Kinds above and below the accepted range throw std::invalid_argument with different messages: 5
// gives one text and -1 the other, and the test pins each side.
TEST(MediaInputKinds, ReservedKindsAreAcceptedAndUnknownOnesRefused) {
  MediaKind reserved = 3;
  MediaInput input(reserved, "10", PartsForNewInputs());
  EXPECT_EQ(input.inputOptions, nullptr);  // no options for kinds 3 and 4
  EXPECT_EQ(input.frameRate, 10);

  MediaKind five = 5, minusOne = -1;
  EXPECT_THROW(MediaInput(five, "10", PartsForNewInputs()), std::invalid_argument);
  EXPECT_EQ(ErrorOf([&] { MediaInput bad(five, "10", PartsForNewInputs()); }), "Please in put valid parameter");
  EXPECT_EQ(ErrorOf([&] { MediaInput bad(minusOne, "10", PartsForNewInputs()); }), "Unknown Media Input settings");
}

// The frame rate is parsed from text and never rejected: "0" gives 0 with a zero time base
// denominator, "-5" stays -5, and "abc" parses to 0.
TEST(MediaInputKinds, FrameRateOfZeroOrLessDividesNothing) {
  MediaKind screen = kScreenVideo;
  MediaInput zero(screen, "0", PartsForNewInputs());
  EXPECT_EQ(zero.frameRate, 0);
  EXPECT_EQ(zero.timeBaseDen, 0);
  MediaInput negative(screen, "-5", PartsForNewInputs());
  EXPECT_EQ(negative.frameRate, -5);
  MediaInput text(screen, "abc", PartsForNewInputs());
  EXPECT_EQ(text.frameRate, 0);
  // The option reaches the device unchanged.
  EXPECT_STREQ(av_dict_get(negative.inputOptions, "framerate", nullptr, 0)->value, "-5");
}

// C API settings reach the encoders through SessionFromSettings. Frame rate 15 becomes a 1/15 time
// base and a GOP of 15 frames, and CRF 28 is read back as text from the encoder's private options.
TEST_F(MediaInputTest, SessionOpensBothDevicesAndEncodersAsConfigured) {
  qelsetFrameRate(15);
  qelSetCrf(28);
  qelSetVideoRes(640, 360);
  const std::string path = dir_ / "header.mp4";
  const PellamCapmill session = SessionFromSettings(path);
  const std::string mic = RecordingEnvironment::MicInput();
  RecordingInputs inputs;
  OpenInputs(inputs, session, &mic);

  const AVCodecContext* video = inputs.screen->encoderContext;
  EXPECT_EQ(video->codec_id, AV_CODEC_ID_H264);
  EXPECT_EQ(video->pix_fmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(video->width, 640);
  EXPECT_EQ(video->height, 360);
  EXPECT_EQ(video->time_base.num, 1);
  EXPECT_EQ(video->time_base.den, 15);
  EXPECT_EQ(video->gop_size, 15);
  // av_opt_get allocates the returned string, which must be released with av_free.
  uint8_t* crf = nullptr;
  ASSERT_GE(av_opt_get(video->priv_data, "crf", 0, &crf), 0);
  EXPECT_EQ(std::stod(reinterpret_cast<char*>(crf)), 28.0);
  av_free(crf);

  const AVCodecContext* audio = inputs.audio->encoderContext;
  EXPECT_EQ(audio->codec_id, AV_CODEC_ID_AAC);
  EXPECT_EQ(audio->profile, FF_PROFILE_AAC_LOW);
  EXPECT_EQ(audio->sample_fmt, AV_SAMPLE_FMT_FLTP);
  // The AAC encoder takes the microphone's sample rate unchanged, 44100 here, with the standard
  // AAC frame of 1024 samples.
  EXPECT_EQ(audio->sample_rate, inputs.audio->av_cntx_in->sample_rate);
  EXPECT_EQ(audio->sample_rate, 44100);
  EXPECT_EQ(audio->frame_size, 1024);

  // One container, two tracks: video first, then audio.
  ASSERT_TRUE(inputs.screen->output && inputs.audio->output);
  // Both inputs hold the same OutputFile, so the video and audio streams land in one container.
  EXPECT_EQ(inputs.screen->output, inputs.audio->output);
  ASSERT_EQ(inputs.screen->output->context()->nb_streams, 2u);
  EXPECT_EQ(inputs.screen->outputStream->index, 0);
  EXPECT_EQ(inputs.audio->outputStream->index, 1);
  EXPECT_EQ(inputs.screen->outputStream->time_base.den, 90000);  // the container's default for video

  // The file takes its path with its first packets: a recording that ends
  // before them leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(path));
  // Destroying both inputs releases the output before any packet was written, so the directory
  // must still be empty.
  inputs.audio.reset();
  inputs.screen.reset();
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// A size of 0x0 means the grabbed size, so on this suite's 1280x720 desktop the encoder gets
// 1280x720. A null microphone opens no audio input.
TEST_F(MediaInputTest, ZeroSizeRecordsTheCapturedDesktopSize) {
  qelSetVideoRes(0, 0);
  const std::string path = dir_ / "full.mp4";
  const PellamCapmill session = SessionFromSettings(path);
  RecordingInputs inputs;
  OpenInputs(inputs, session, nullptr);
  EXPECT_EQ(inputs.screen->encoderContext->width, 1280);
  EXPECT_EQ(inputs.screen->encoderContext->height, 720);
}

// Device failures name the format or device string after a colon. OpenOutput chooses the container
// from the file extension, so a path without one fails with the guidance message.
TEST_F(MediaInputTest, UnknownDevicesAndPathsFailWithTheirMessages) {
  MediaKind audioKind = kSharedFileAudio;
  MediaInput audio(audioKind, "24", PartsForNewInputs());
  EXPECT_EQ(ErrorOf([&] { audio.OpenDevice("dshow", "audio=No Such Microphone"); }),
            "Unable to find media format :audio=No Such Microphone");
  EXPECT_EQ(ErrorOf([&] { audio.OpenDevice("nosuchgrabber", "desktop"); }), "Unable to find input :nosuchgrabber");

  MediaKind screenKind = kScreenVideo;
  MediaInput screen(screenKind, "10", PartsForNewInputs());
  screen.OpenDevice("gdigrab", "desktop");
  screen.OpenDecoder(AVMEDIA_TYPE_VIDEO);
  const std::string noExtension = dir_ / "recording";
  EXPECT_EQ(ErrorOf([&] { OpenOutput(screen, noExtension); }),
            "No matching format found for file: " + noExtension +
                ". Please try with correct file extension (e.g., .mp4, .mov, .mkv).");

  MediaInput wrongType(screenKind, "10", PartsForNewInputs());
  wrongType.OpenDevice("gdigrab", "desktop");
  // The decoder type must match a stream in the opened device, and a screen grab has no audio
  // stream.
  EXPECT_EQ(ErrorOf([&] { wrongType.OpenDecoder(AVMEDIA_TYPE_AUDIO); }), "Type of stream in parameter has not found");
}

TEST_F(MediaInputTest, InputsShareTheContainerUnlessThePathDiffersOrTheEngineAsksForItsOwn) {
  // All inputs of a recording are built before any output is opened: building
  // one forgets the shared container.
  MediaKind screenKind = kScreenVideo, audioKind = kSharedFileAudio, ownKind = kOwnFileAudio;
  // All four inputs come from one RecordingParts, which gives them the same sharedFile slot.
  const RecordingParts parts = PartsForNewInputs();
  MediaInput screen(screenKind, "10", parts), same(audioKind, "24", parts), temp(ownKind, "24", parts),
      other(ownKind, "24", parts);
  screen.OpenDevice("gdigrab", "desktop");
  screen.OpenDecoder(AVMEDIA_TYPE_VIDEO);
  // A user's folder or file name with "_temp" in it is no marker.
  const std::string userPath = dir_ / "my_templates/a_temp.mp4";
  // The first output opened creates the container and records it in the slot, which holds only a
  // weak reference.
  OpenOutput(screen, userPath);
  // The inputs made together belong to one recording, and share its slot.
  ASSERT_EQ(same.sharedFile, screen.sharedFile);
  // The weak reference is locked on every call, and yields null once no input owns the file any
  // more.
  const auto sharedNow = [&screen]() -> AVFormatContext* {
    const std::shared_ptr<OutputFile> file = screen.sharedFile->file.lock();
    return file ? file->context() : nullptr;
  };
  AVFormatContext* shared = sharedNow();
  ASSERT_NE(shared, nullptr);

  same.OpenDevice("dshow", RecordingEnvironment::MicInput());
  same.OpenDecoder(AVMEDIA_TYPE_AUDIO);
  // The same path with no request for a file of its own adds a stream to the shared container.
  OpenOutput(same, userPath);
  EXPECT_EQ(same.ownOutput, nullptr);
  EXPECT_EQ(shared->nb_streams, 2u);  // joined the screen's container

  temp.OpenDevice("dshow", RecordingEnvironment::MicInput());
  temp.OpenDecoder(AVMEDIA_TYPE_AUDIO);
  // ownFileRequested forces a separate container even for the same path, and the slot then moves
  // to the new container.
  temp.ownFileRequested = true;
  OpenOutput(temp, userPath);
  ASSERT_NE(temp.ownOutput, nullptr);
  EXPECT_NE(temp.ownOutput, shared);
  EXPECT_EQ(sharedNow(), temp.ownOutput);  // and became the shared one
  EXPECT_EQ(temp.ownOutput->nb_streams, 1u);

  other.OpenDevice("dshow", RecordingEnvironment::MicInput());
  other.OpenDecoder(AVMEDIA_TYPE_AUDIO);
  // A different path also gets its own container and takes over the slot again.
  OpenOutput(other, dir_ / "b.m4a");
  ASSERT_NE(other.ownOutput, nullptr);
  EXPECT_NE(other.ownOutput, temp.ownOutput);
  EXPECT_EQ(sharedNow(), other.ownOutput);
}

}  // namespace
