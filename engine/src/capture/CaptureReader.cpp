#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/Log.h"
#include "src/capture/CaptureThreads.h"

namespace capmill {

void SleepMs(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

namespace {

}  // namespace

CaptureReader::Result CaptureReader::AfterRead(int code, const std::function<bool()>& sourceGone) {
  if (code == AVERROR_EOF) {
    log::ErrLine(endOfInput_);
    return Result::End;
  }
  if (code == AVERROR(EAGAIN) || code == AVERROR(EINTR)) {
    SleepMs(kTryAgainWaitMs);
    errorCount_ = 0;
    return Result::Retry;
  }
  if (code < 0) {
    ++errorCount_;
    // A screen whose display has ended will not come back: waiting out a
    // hundred retries would leave the sound running on alone for seconds.
    if (errorCount_ % kSourceCheckEvery == 0 && sourceGone && sourceGone()) {
      log::ErrLine(std::string("The screen source is gone. Last error: ") + AvErrorText(code) + ". Stopping recording.");
      return Result::End;
    }
    const std::string frame = std::string(frameName_) + " (";
    if (errorCount_ >= kMaxConsecutiveReadErrors) {
      log::ErrLine("Too many consecutive errors reading " + frame + std::to_string(errorCount_) +
                   " errors). Last error: " + AvErrorText(code) + ". Stopping recording.");
      return Result::End;
    }
    if (errorCount_ % kReadErrorReportEvery == 0)
      log::ErrLine("Error reading " + frame + "attempt " + std::to_string(errorCount_) + "/" +
                   std::to_string(kMaxConsecutiveReadErrors) + "): " + AvErrorText(code) + ". Retrying...");
    SleepMs(std::min(kReadBackoffPerErrorMs * errorCount_, kMaxReadBackoffMs));
    return Result::Retry;
  }
  errorCount_ = 0;
  return Result::Packet;
}

CaptureReader::Result CaptureReader::Read(MediaInput& input) {
  const Result read = AfterRead(input.readPacket(input.inputPacket), {});
  if (read != Result::Packet) return read;
  const RecordingClock::Reading pause = input.clock->Read();
  if (!pause.paused) return Result::Packet;
  // Sound captured before the pause began but read after it still belongs
  // to the recording: dropped, it would leave a hole at every pause.
  if (pause.pauseStart)
    if (const std::optional<int64_t> ageUs = input.CaptureAgeUs(input.inputPacket->pts))
      if (NowTicks() - *ageUs * (kTicksPerMs / 1000) < *pause.pauseStart) return Result::Packet;
  av_packet_unref(input.inputPacket);
  return Result::Retry;
}

CaptureReader::Result CaptureReader::ReadPicture(ScreenSource& source, ScreenPicture& picture,
                                                 const RecordingClock& clock) {
  const Result read = AfterRead(source.Read(picture), [&source] { return source.Gone(); });
  if (read != Result::Packet) return read;
  const RecordingClock::Reading pause = clock.Read();
  // Captured while paused, or read after the resume but captured before it:
  // it may still show what the pause put on the screen (the recording controls).
  if (!pause.paused &&
      (pause.resumedAtUs <= 0 || picture.capturedUs <= 0 || picture.capturedUs >= pause.resumedAtUs))
    return Result::Packet;
  // Captured before the pause began but read after it (a source hands its
  // moments out a little late): it belongs to the recording, as sound does;
  // dropped, it would leave a step of up to three frames at every pause.
  if (pause.paused && pause.pauseStart && picture.capturedUs > 0 &&
      picture.capturedUs * (kTicksPerMs / 1000) < *pause.pauseStart)
    return Result::Packet;
  source.Done();
  return Result::Retry;
}

}  // namespace capmill
