#include <exception>
#include <string>
#include <thread>

#include "platform/Log.h"
#include "src/capture/PictureConverter.h"
#include "src/compose/ScreenOverlays.h"
#include "src/capture/PictureRing.h"
#include "src/base/RecordingEnd.h"
#include "src/capture/CaptureThreads.h"
#include "src/capture/PacketOutlet.h"
#include "src/base/ResourceMonitor.h"

namespace capmill {
namespace {

// Frames closer than this share of a frame interval to the last one are
// dropped: a burst the grabber delivers to catch up comes a few ms apart,
// while the picture after one grabbed late by up to half an interval is kept.
constexpr int64_t kMinFrameSpacingPercent = 50;

// The place on the recording's timeline in 1/90000 s of a frame taken at
// `ticks` (NowTicks), and the throttle level.
int64_t StampFrame(MediaInput& input, int& level, int64_t ticks) {
  const RecordingClock::Reading clock = input.clock->Read();
  level = Monitor().Level();
  const int64_t elapsedMs = (ticks - clock.start) / kTicksPerMs;
  return (elapsedMs - clock.pausedTotalMs + input.audioDelayMs->load()) * kTimestampUnitsPerMs;
}

// The file the recording writes, for the stop reports.
std::string RecordingPath(const MediaInput& input) { return input.output ? input.output->path() : input.outputPath; }

// Frames are stamped in 1/90000 s by the clock; a container may keep its
// own time base (Matroska: 1/1000).
constexpr FrameTiming kScreenTiming{AVRational{1, kTimestampUnitsPerMs * 1000}, false};

// Encodes the converted picture and writes what the encoder has ready. False
// on an encoder error.
bool EncodeFrame(MediaInput& input, const AVFrame* picture) {
  if (const int code = input.frames->Send(picture, kScreenTiming, {}); code < 0) {
    log::Out("\nError :" + AvErrorText(code) + "\n");
    return false;
  }
  return true;
}

void EndScreenCapture(MediaInput& input, const std::function<void()>& waitForOtherWriters) {
  input.frames->Send(nullptr, kScreenTiming, {});
  // The file is finished only after the audio thread's last packet.
  if (waitForOtherWriters) waitForOtherWriters();
  if (!input.output || (input.output->Finish() < 0 && !input.output->failed()))
    log::Out("\nerror in writing av trailer\n");
  FinishOutlets(input.outlets);
  av_packet_free(&input.outputPacket);
  log::ErrLine("Video thread ending normally");
}

// Pictures between the capture and the encoder: at 60 fps, six cover 100 ms
// of an encoder running late.
constexpr int kQueuedPictures = 6;

// Encodes and writes the ring's pictures in order until the capture closes
// the ring. After an encoder error the rest is taken and left unencoded.
void EncodeQueued(MediaInput& input, PictureRing& ring) {
  PictureRing::Item item;
  bool failed = false;
  while (ring.Pop(item)) {
    if (!failed) {
      item.picture->pts = item.pts;
      item.picture->pkt_duration = item.duration;
      failed = !EncodeFrame(input, item.picture);
      av_packet_unref(input.outputPacket);
      if (failed) ring.Fail();
    }
    ring.Done(item);
  }
}

// Grabs, stamps and converts screen pictures into the ring until stop, the
// end of the source or an encoder failure.
void CaptureIntoRing(MediaInput& input, PictureRing& ring) {
  int64_t lastPts = 0;
  AVFrame* lastPicture = nullptr;
  uint64_t lastContentId = 0;  // the source's number for lastPicture
  int64_t dropped = 0;
  int64_t crowded = 0;
  const int64_t minFrameSpacing =
      input.frameRate > 0 ? kMinFrameSpacingPercent * 90000 / (100 * static_cast<int64_t>(input.frameRate)) : 0;
  CaptureReader reader("video frame", "Video input reached end of file");
  ScreenSource& source = *input.screenSource;
  // While it lives, a stop interrupts the source's waiting read.
  const StopToken::Hook interrupts = input.stop->OnStop([&source] { source.Interrupt(); });
  ScreenOverlays overlays(input.overlays, input.cameraReport);

  bool sourceLost = false;
  while (!input.Stopping() && !ring.Failed()) {
    ScreenPicture grabbed;
    const CaptureReader::Result read = reader.ReadPicture(source, grabbed, *input.clock);
    if (read == CaptureReader::Result::End) {
      sourceLost = !input.Stopping();
      break;
    }
    if (read == CaptureReader::Result::Retry) continue;

    try {
      CheckSystemResources();
    } catch (...) {
      log::ErrLine("System resource checking failed, continuing with normal video processing");
    }
    int level = 0;
    // A picture is placed at the moment it was grabbed where the source
    // knows it: a capture loop that got to it late does not move it.
    const int64_t pts = StampFrame(input, level, grabbed.capturedUs > 0 ? grabbed.capturedUs * 10 : NowTicks());
    if (level >= 1) SleepMs(1);
    // Frames the grabber buffered during setup, or delivers in a burst to
    // catch up after a stall, would crowd the timeline: keep the frame rate.
    if (lastPicture && pts - lastPts < minFrameSpacing) {
      ++crowded;
      source.Done();
      continue;
    }
    // The same picture as the one queued last, with the same overlays:
    // queued again, unconverted.
    if (overlays.Refresh(input.encoderContext->width, input.encoderContext->height)) lastContentId = 0;
    if (lastPicture && grabbed.contentId != 0 && grabbed.contentId == lastContentId) {
      source.Done();
      ring.Push(lastPicture, pts, pts - lastPts);
      lastPts = pts;
      continue;
    }
    // Every picture still waits for the encoder: this one is lost, and the
    // next one lasts until its own time.
    AVFrame* picture = ring.Writable();
    if (!picture) {
      ++dropped;
      source.Done();
      continue;
    }
    // A picture of the encoder's own size takes the SIMD conversion; a
    // scaled one keeps libswscale.
    const AVFrame* frame = grabbed.frame;
    if (!ConvertWithYuv(frame, picture) &&
        sws_scale(input.scaler, frame->data, frame->linesize, 0, frame->height, picture->data, picture->linesize) <= 0)
      log::Out("Error while executing sws_scale");
    source.Done();
    overlays.DrawOn(picture);
    ring.Push(picture, pts, pts - lastPts);
    lastPicture = picture;
    lastContentId = grabbed.contentId;
    lastPts = pts;
  }
  if (dropped > 0 || crowded > 0)
    log::Debug("Screen pictures dropped: " + std::to_string(dropped) + " while the encoder was behind, " +
               std::to_string(crowded) + " too close to the one before\n");
  // Without an encoder the picture stops; so does the sound, and the file
  // is finished with what it holds.
  if (ring.Failed())
    EndRecordingFor(*input.stop, *input.clock, "Screen encoding failed", RecordingPath(input));
  if (sourceLost) {
    // Without a picture there is no recording: the sound ends now too.
    EndRecordingFor(*input.stop, *input.clock, "Screen capture lost", RecordingPath(input));
    // The picture stood still while the source was retried; it lasts until
    // now, where the sound ends, so both tracks end together.
    int level = 0;
    const int64_t pts = StampFrame(input, level, NowTicks());
    if (lastPicture && pts > lastPts) ring.Push(lastPicture, pts, pts - lastPts);
  }
}

void RunScreenCapture(MediaInput& input, const std::function<void()>& waitForOtherWriters) {
  av_packet_free(&input.outputPacket);
  input.outputPacket = av_packet_alloc();
  if (!input.outputPacket) {
    log::ErrLine("Failed to allocate output packet in ScreenCapThread");
    if (waitForOtherWriters) waitForOtherWriters();
    return;
  }
  std::exception_ptr encoderCrash;
  {
    // Grabbing and encoding run side by side: a grab waits only for the
    // grabber's own clock, never for an encoding that runs late.
    PictureRing ring(input.convertedFrame, kQueuedPictures);
    std::thread encoder([&input, &ring, &encoderCrash] {
      try {
        EncodeQueued(input, ring);
      } catch (...) {
        encoderCrash = std::current_exception();
        ring.Fail();
        PictureRing::Item item;
        while (ring.Pop(item)) ring.Done(item);
      }
    });
    struct CloseAndJoin {
      PictureRing& ring;
      std::thread& thread;
      ~CloseAndJoin() {
        ring.Close();
        thread.join();
      }
    } closeAndJoin{ring, encoder};
    if (ring.Ok()) CaptureIntoRing(input, ring);
    else EndRecordingFor(*input.stop, *input.clock, "No picture to capture into", RecordingPath(input));
  }
  if (encoderCrash) std::rethrow_exception(encoderCrash);
  EndScreenCapture(input, waitForOtherWriters);
}

}  // namespace

void ScreenCapThread(MediaInput& input, const std::function<void()>& waitForOtherWriters) {
  bool waited = false;
  const auto waitOnce = [&] {
    if (waited || !waitForOtherWriters) return;
    waited = true;
    waitForOtherWriters();
  };
  try {
    RunScreenCapture(input, waitOnce);
  } catch (...) {
    // One failure must not end the host process, nor leave the file without
    // its trailer: finish what the other writers leave.
    log::ErrLine("Video thread crashed, but continuing...");
    input.stop->Request(ClockTimeMs(*input.clock).value_or(-1));
    waitOnce();
    if (input.output) input.output->Finish();
    FinishOutlets(input.outlets);
  }
}

}  // namespace capmill
