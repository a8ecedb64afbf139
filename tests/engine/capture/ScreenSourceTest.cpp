// A screen source made in memory, behind the seam the X11 grabber uses:
// pictures of known greys at 30 fps go through the real conversion, ring,
// encoder and file, with no display at all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "MediaProbe.h"
#include "Processes.h"
#include "capmill/capmill.h"
#include "src/capture/ScreenSource.h"
#include "src/session/EngineState.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 640, kHeight = 480, kFps = 30;

// What picture n shows: a flat grey, and the source's number for it (0:
// always a new picture).
struct Painting {
  uint8_t level = 0;
  uint64_t contentId = 0;
};
using Painter = std::function<Painting(int64_t n)>;

// Picture n is a flat grey (by default of level 16 * (n % 16) + 8), captured
// at its place in a steady 30 fps.
class PaintedScreen : public capmill::ScreenSource {
 public:
  // interrupted outlives the source, which goes with the recording.
  explicit PaintedScreen(std::atomic<bool>& interrupted, Painter painter = {})
      : interruptedSeen_(interrupted), painter_(std::move(painter)) {
    frame_ = av_frame_alloc();
    frame_->format = AV_PIX_FMT_BGR0;
    frame_->width = kWidth;
    frame_->height = kHeight;
    av_frame_get_buffer(frame_, 0);
  }
  ~PaintedScreen() override { av_frame_free(&frame_); }
  AVPixelFormat Format() const override { return AV_PIX_FMT_BGR0; }
  int Width() const override { return kWidth; }
  int Height() const override { return kHeight; }

  int Read(capmill::ScreenPicture& picture) override {
    if (count_ == 0) first_ = Clock::now();
    const auto due = first_ + std::chrono::microseconds(count_ * 1000000 / kFps);
    {
      // Waits for the picture's time unless interrupted.
      std::unique_lock<std::mutex> hold(lock_);
      if (wake_.wait_until(hold, due, [this] { return interrupted_; })) return AVERROR(EAGAIN);
    }
    const Painting painting = painter_ ? painter_(count_) : Painting{static_cast<uint8_t>(16 * (count_ % 16) + 8), 0};
    for (int y = 0; y < kHeight; ++y) memset(frame_->data[0] + y * frame_->linesize[0], painting.level, kWidth * 4);
    picture.frame = frame_;
    picture.capturedUs = capmill::NowUs();
    picture.contentId = painting.contentId;
    ++count_;
    return 0;
  }
  bool Gone() override { return false; }
  void Interrupt() override {
    std::lock_guard<std::mutex> hold(lock_);
    interrupted_ = true;
    interruptedSeen_ = true;
    wake_.notify_all();
  }

 private:
  AVFrame* frame_ = nullptr;
  int64_t count_ = 0;
  Clock::time_point first_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool interrupted_ = false;
  std::atomic<bool>& interruptedSeen_;
  Painter painter_;
};

// What a recording from a painted screen left.
struct PaintedRecording {
  std::string path;
  bool interrupted = false;  // the stop reached the source
};

// Records from the source the painter describes for 3 s and as long as
// `during` takes, which runs from the first second on.
PaintedRecording RecordPainted(const TempDir& dir, Painter painter = {}, const std::function<void()>& during = {}) {
  ::unsetenv("DISPLAY");
  std::atomic<bool> interrupted{false};
  capmill::SetScreenSourceMaker(
      [&interrupted, painter](capmill::MediaInput&) { return std::make_unique<PaintedScreen>(interrupted, painter); });
  const std::string path = dir / "painted.mp4";
  qelsetFrameRate(kFps);
  qelSetCrf(23);
  qelSetVideoRes(kWidth, kHeight);
  std::thread recording([&] { qelRecordScreen(path.c_str()); });
  EXPECT_TRUE(WaitUntil([] { return qelGetGlobalTimer() != nullptr; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (during) during();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  qelStopRecording();
  recording.join();
  capmill::SetScreenSourceMaker(nullptr);
  return {path, interrupted};
}

TEST(ScreenSourceTest, PicturesMadeInMemoryRecordInOrderAndOnTime) {
  TempDir dir;
  const PaintedRecording recording = RecordPainted(dir);
  // The stop reached the source: a read waiting on it would have been woken.
  EXPECT_TRUE(recording.interrupted);
  const std::string& path = recording.path;

  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video());
  EXPECT_EQ(file.Video()->width, kWidth);
  EXPECT_EQ(DecodeErrors(path), "");
  const std::vector<int64_t> pts = file.Video()->SortedPts();
  ASSERT_GT(pts.size(), 80u);  // 3 s at 30 fps, less what a busy machine drops
  EXPECT_LE(pts.size(), 95u);
  const double timeBase = static_cast<double>(file.Video()->timeBaseNum) / file.Video()->timeBaseDen;
  // At most three pictures dropped in a row: a step under four intervals.
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_LT((pts[i] - pts[i - 1]) * timeBase, 0.13) << "picture " << i;
  EXPECT_NEAR((pts.back() - pts.front()) * timeBase, 3.0, 0.3);

  // Every decoded picture is the next grey, or a later one when pictures
  // were dropped on a busy machine: never an old one, never one twice.
  const std::vector<uint32_t> pixels = PixelInEveryFrame(path, kWidth / 2, kHeight / 2);
  ASSERT_EQ(pixels.size(), pts.size());
  size_t steps = 0;
  for (size_t i = 1; i < pixels.size(); ++i) {
    const int before = static_cast<int>((pixels[i - 1] & 0xff) / 16), now = static_cast<int>((pixels[i] & 0xff) / 16);
    const int step = (now - before + 16) % 16;
    EXPECT_TRUE(step >= 1 && step <= 4) << "picture " << i << ": grey " << std::hex << pixels[i - 1] << " then "
                                        << pixels[i];
    steps += step == 1;
  }
  EXPECT_GT(steps, pixels.size() * 8 / 10);
}

// A still screen hands its picture out again under the same number, and the
// loop queues the picture it converted last instead of converting anew: the
// file keeps the full rate and the right picture. A picture that changed
// while the recording was paused was never converted, so after the resume
// its repeats are converted, not taken for the picture before the pause.
TEST(ScreenSourceTest, RepeatedPicturesKeepTheRateAndAPictureChangedInAPauseShows) {
  constexpr uint8_t kBefore = 48, kInPause = 208;
  std::atomic<uint8_t> level{kBefore};
  std::atomic<uint64_t> id{1};
  TempDir dir;
  const std::string path = RecordPainted(
                               dir,
                               [&](int64_t) {
                                 return Painting{level, id};
                               },
                               [&] {
                                 qelPauseRecording();
                                 std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                 level = kInPause;
                                 id = 2;
                                 std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                 qelResumeRecording();
                               })
                               .path;

  const ProbedFile file = ProbeFile(path);
  ASSERT_TRUE(file.ok && file.Video());
  EXPECT_EQ(DecodeErrors(path), "");
  // 3.6 s less the pause's 0.6 s, at 30 fps.
  const size_t frames = file.Video()->SortedPts().size();
  EXPECT_GT(frames, 80u);
  EXPECT_LE(frames, 95u);
  const std::vector<uint32_t> pixels = PixelInEveryFrame(path, kWidth / 2, kHeight / 2);
  ASSERT_EQ(pixels.size(), frames);
  const auto grey = [](uint32_t pixel) { return static_cast<int>(pixel & 0xff); };
  EXPECT_NEAR(grey(pixels.front()), kBefore, 8);
  EXPECT_NEAR(grey(pixels.back()), kInPause, 8);
  // Before the pause and after it: one change, no picture from before the
  // pause after it.
  size_t changes = 0;
  for (size_t i = 1; i < pixels.size(); ++i) changes += std::abs(grey(pixels[i]) - grey(pixels[i - 1])) > 32;
  EXPECT_EQ(changes, 1u);
}

}  // namespace
