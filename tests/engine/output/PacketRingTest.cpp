// The replay buffer's ring: real H.264 and AAC packets of a picture whose
// grey level tells the second it was made in, and a 440 Hz tone; what a
// save writes is probed and decoded.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "Processes.h"
#include "MediaProbe.h"
#include "src/output/PacketRing.h"

using capmill::PacketRing;
using capmill::RingContent;
using testsupport::TempDir;

namespace {

constexpr int kFps = 30;
constexpr int kRate = 44100;

// The grey a picture made in `second` shows, and back.
int GreyOf(int second) { return 40 + 8 * second; }
int SecondOf(uint32_t rgb) {
  const int red = static_cast<int>(rgb >> 16 & 0xff);
  const double luma = 16 + red * 219.0 / 255;
  return static_cast<int>(std::lround((luma - 40) / 8));
}

// A recording's two tracks and their encoders, feeding an outlet as the
// recording's packets would: interleaved by time, in the tracks' time bases.
class Recording {
 public:
  Recording() {
    avformat_alloc_output_context2(&container_, nullptr, "mp4", nullptr);
    video_ = Open(avcodec_find_encoder_by_name("libx264"), [](AVCodecContext* c) {
      c->width = 320;
      c->height = 240;
      c->pix_fmt = AV_PIX_FMT_YUV420P;
      c->time_base = {1, kFps};
      c->gop_size = kFps;  // a key frame every second, as while a ring runs
      c->max_b_frames = 2;
      av_opt_set(c->priv_data, "preset", "veryfast", 0);
    });
    audio_ = Open(avcodec_find_encoder(AV_CODEC_ID_AAC), [](AVCodecContext* c) {
      c->sample_rate = kRate;
      c->sample_fmt = AV_SAMPLE_FMT_FLTP;
      av_channel_layout_default(&c->ch_layout, 2);
      c->time_base = {1, kRate};
      c->bit_rate = 128000;
    });
    videoTrack_ = Track(video_, {1, 15360});
    audioTrack_ = Track(audio_, {1, kRate});
    picture_ = av_frame_alloc();
    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = 320;
    picture_->height = 240;
    av_frame_get_buffer(picture_, 0);
    sound_ = av_frame_alloc();
    sound_->format = AV_SAMPLE_FMT_FLTP;
    sound_->nb_samples = audio_->frame_size;
    sound_->sample_rate = kRate;
    av_channel_layout_default(&sound_->ch_layout, 2);
    av_frame_get_buffer(sound_, 0);
    packet_ = av_packet_alloc();
  }
  ~Recording() {
    av_packet_free(&packet_);
    av_frame_free(&picture_);
    av_frame_free(&sound_);
    avcodec_free_context(&video_);
    avcodec_free_context(&audio_);
    avformat_free_context(container_);
  }

  // The next `seconds` of picture and sound into the outlet.
  void Run(capmill::PacketOutlet& outlet, double seconds) {
    const int64_t last = frames_ + std::llround(seconds * kFps);
    for (; frames_ < last; ++frames_) {
      av_frame_make_writable(picture_);
      const int grey = GreyOf(static_cast<int>(frames_ / kFps));
      for (int y = 0; y < 240; ++y) memset(picture_->data[0] + y * picture_->linesize[0], grey, 320);
      for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < 120; ++y) memset(picture_->data[plane] + y * picture_->linesize[plane], 128, 160);
      picture_->pts = frames_;
      Encode(outlet, video_, picture_, videoTrack_);
      while (samples_ * kFps < (frames_ + 1) * kRate) {
        av_frame_make_writable(sound_);
        for (int channel = 0; channel < 2; ++channel) {
          auto* data = reinterpret_cast<float*>(sound_->data[channel]);
          for (int i = 0; i < sound_->nb_samples; ++i)
            data[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(samples_ + i) / kRate));
        }
        sound_->pts = samples_;
        samples_ += sound_->nb_samples;
        Encode(outlet, audio_, sound_, audioTrack_);
      }
    }
  }

 private:
  template <typename Setup>
  AVCodecContext* Open(const AVCodec* codec, Setup setup) {
    AVCodecContext* context = avcodec_alloc_context3(codec);
    setup(context);
    EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
    return context;
  }
  AVStream* Track(const AVCodecContext* encoder, AVRational timeBase) {
    AVStream* stream = avformat_new_stream(container_, nullptr);
    avcodec_parameters_from_context(stream->codecpar, encoder);
    stream->time_base = timeBase;
    return stream;
  }
  void Encode(capmill::PacketOutlet& outlet, AVCodecContext* encoder, const AVFrame* frame, AVStream* track) {
    ASSERT_EQ(avcodec_send_frame(encoder, frame), 0);
    while (avcodec_receive_packet(encoder, packet_) == 0) {
      if (encoder == video_) lastPicture_ = std::max(lastPicture_, packet_->pts);
      av_packet_rescale_ts(packet_, encoder->time_base, track->time_base);
      packet_->stream_index = track->index;
      outlet.Take(packet_, track);
      av_packet_unref(packet_);
    }
  }

  AVFormatContext* container_ = nullptr;
  AVCodecContext *video_ = nullptr, *audio_ = nullptr;
  AVStream *videoTrack_ = nullptr, *audioTrack_ = nullptr;
  AVFrame *picture_ = nullptr, *sound_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t frames_ = 0, samples_ = 0;
  int64_t lastPicture_ = -1;  // the latest picture handed on, in frames

 public:
  // When the latest picture handed on shows (the encoder holds a few more).
  double LastPictureSeconds() const { return static_cast<double>(lastPicture_) / kFps; }
};

// Both tracks, from zero, in step, and the picture whole: from the ring's
// first key frame to the latest picture the recording had handed on.
void ExpectReplay(const std::string& path, const RingContent& content, const Recording& recording) {
  ASSERT_FALSE(content.packets.empty());
  const AVPacket* first = content.packets.front();
  ASSERT_TRUE(first->flags & AV_PKT_FLAG_KEY);
  const double firstSeconds = static_cast<double>(first->pts) * av_q2d(content.tracks.at(first->stream_index).timeBase);
  const double seconds = recording.LastPictureSeconds() - firstSeconds;
  const testsupport::ProbedFile file = testsupport::ProbeFile(path);
  ASSERT_TRUE(file.ok) << path;
  ASSERT_TRUE(file.Video() && file.Audio());
  EXPECT_NEAR(file.Video()->StartSeconds(), 0, 0.1);
  EXPECT_NEAR(file.Audio()->StartSeconds(), 0, 0.1);
  EXPECT_NEAR(file.Video()->DurationSeconds(), seconds, 0.05);
  // The sound runs ahead of the picture by the encoder's delay, never behind it.
  EXPECT_GE(file.Audio()->DurationSeconds(), file.Video()->DurationSeconds() - 0.05);
  EXPECT_TRUE(file.Video()->key.front());
  int frames = 0;
  EXPECT_EQ(testsupport::DecodeErrors(path, &frames), "");
  // Every picture to the latest, less the two B-frames before it that the
  // encoder still held.
  EXPECT_GE(frames, seconds * kFps - 2);
  EXPECT_LE(frames, seconds * kFps + 1);
  const testsupport::RgbPicture picture = testsupport::DecodePicture(path, 0);
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(SecondOf(picture.At(160, 120)), std::lround(firstSeconds));
  EXPECT_EQ(SecondOf(testsupport::DecodePicture(path, seconds - 0.01).At(160, 120)),
            static_cast<int>(recording.LastPictureSeconds()));
  EXPECT_GT(testsupport::ToneShare(testsupport::DecodeAudio(path), 440), 0.9);
}

// Saves what the ring holds now and checks it.
void SaveAndCheck(const PacketRing& ring, const Recording& recording, const std::string& path) {
  const RingContent content = ring.Content();
  EXPECT_EQ(capmill::SaveRingContent(content, path), "");
  ExpectReplay(path, content, recording);
}

}  // namespace

// Twenty seconds into a ring of ten: it holds the last ten and at most a
// group of pictures more, from a key frame, and a save writes just that.
TEST(PacketRing, KeepsTheLastSecondsFromAKeyFrameAndSavesThem) {
  Recording recording;
  PacketRing ring(10);
  recording.Run(ring, 20);
  EXPECT_GE(ring.Seconds(), 10);
  EXPECT_LT(ring.Seconds(), 11.1);
  EXPECT_FALSE(ring.Capped());
  TempDir dir;
  SaveAndCheck(ring, recording, dir / "replay.mp4");
  // The ring goes on: a second save has the newer seconds.
  recording.Run(ring, 5);
  SaveAndCheck(ring, recording, dir / "later.mp4");
}

// Saved in the first seconds: what there is. Past its memory: fewer
// seconds, said, and still from a key frame.
TEST(PacketRing, AnEarlySaveWritesWhatThereIsAndTheMemoryCapKeepsFewerSeconds) {
  TempDir dir;
  Recording early;
  PacketRing young(30);
  early.Run(young, 3);
  SaveAndCheck(young, early, dir / "early.mp4");

  Recording recording;
  PacketRing ring(30, 64 * 1024);  // about four seconds of this sound and picture
  recording.Run(ring, 20);
  EXPECT_TRUE(ring.Capped());
  EXPECT_GT(ring.Seconds(), 1);
  EXPECT_LT(ring.Seconds(), 10);
  SaveAndCheck(ring, recording, dir / "capped.mp4");
}

// A save that cannot be written says why, leaves nothing behind, and the
// next one works.
TEST(PacketRing, ASaveThatCannotBeWrittenSaysWhyAndTheNextOneWorks) {
  Recording recording;
  PacketRing ring(5);
  TempDir dir;
  EXPECT_NE(capmill::SaveRingContent(ring.Content(), dir / "empty.mp4"), "");
  recording.Run(ring, 6);
  const std::string missing = dir / "no such folder/replay.mp4";
  EXPECT_NE(capmill::SaveRingContent(ring.Content(), missing), "");
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  SaveAndCheck(ring, recording, dir / "replay.mp4");
}
