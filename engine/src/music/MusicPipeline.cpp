// The music pipeline's playback and mixing threads, and its start and
// teardown.
#include "src/music/MusicPipeline.h"

#include <chrono>
#include <cinttypes>

#include "platform/Log.h"
#include "src/capture/CaptureThreads.h"
#include "src/music/PlaybackDevice.h"

namespace capmill {
namespace {

constexpr std::chrono::seconds kWaitLimit{10};
constexpr int kMaxPlaybackSamples = 100000;
constexpr int kFramesLogged = 5;
constexpr std::chrono::milliseconds kQueueWait{10};

enum class Waited { Ready, Stopped, TimedOut };

// Waits up to ten seconds for something another thread provides, in 10 ms
// steps that notice a stop. The ten seconds are read from the clock: a
// thousand sleeps of 10 ms take 11 s where each one overshoots by a little.
template <class Ready, class Stop>
Waited WaitUntil(Ready ready, Stop stop) {
  // The deadline is fixed once, so the limit counts real time spent, not the number of steps.
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (stop()) return Waited::Stopped;
    if (ready()) return Waited::Ready;
    SleepMs(10);
  }
  // After the deadline, readiness is checked once more, so a provider that finished during the
  // last sleep still counts.
  return ready() ? Waited::Ready : Waited::TimedOut;
}

// Whether a device with `room` free frames takes the whole frame. A frame
// larger than the device's whole buffer is written anyway (cut to fit), or
// it would block the queue for good.
bool DeviceTakes(const AVFrame& frame, const AVCodecContext& decoder, uint32_t bufferFrames, int rate, int64_t room) {
  // If either rate is unknown, the frame cannot be measured and is written at once.
  if (rate < 1 || decoder.sample_rate < 1) return true;
  // The frame's length at the device rate, rounded up. For example, 1152 samples at 44100 Hz need
  // ceil(1152 × 48000 / 44100) = 1254 device frames at 48000 Hz. With room 1000 the frame is left,
  // unless the whole buffer is 1254 frames or fewer.
  const int64_t needed = av_rescale_rnd(frame.nb_samples, rate, decoder.sample_rate, AV_ROUND_UP);
  return needed >= bufferFrames || room >= needed;
}

}  // namespace

ReaderContext::~ReaderContext() {
  // Frames still queued are freed first. Then the decoder is freed, then the demuxer. Both library
  // frees accept a context that was never opened.
  playbackQueue.Clear();
  mixingQueue.Clear();
  // The decoder is taken out of the atomic, so the pointer left behind is null rather than freed.
  AVCodecContext* opened = decoder.exchange(nullptr);
  avcodec_free_context(&opened);
  avformat_close_input(&demuxer);
}

void MusicPlaybackThread(ReaderContext* context) {
  if (!context) {
    log::DebugAndErr("ERROR: MusicPlaybackThread - invalid readerContext\n");
    return;
  }
  log::DebugAndErr("MusicPlaybackThread: Starting playback thread (consuming from queue)\n");
  const auto stopping = [&] { return context->Stopping(); };
  const auto ready = [](Waited waited, const char* timedOut) {
    if (waited == Waited::Ready) return true;
    log::Debug(waited == Waited::TimedOut ? timedOut : "MusicPlaybackThread: Exiting early - loop breaker or stop flag\n");
    return false;
  };
  // Because of `||`, a failed wait for the decoder skips the wait for the device. Both waits end
  // early on the same stop condition.
  if (!ready(WaitUntil([&] { return context->decoder.load() != nullptr; }, stopping),
             "ERROR: MusicPlaybackThread - reader context not initialized after waiting\n") ||
      !ready(WaitUntil([] { return PlaybackDeviceFormat(nullptr, nullptr); }, stopping),
             "ERROR: MusicPlaybackThread - playback device not initialized after waiting\n"))
    return;
  log::Debug("MusicPlaybackThread: Resetting playback buffer to eliminate noise\n");
  ResetPlaybackDevice();
  log::Debug("MusicPlaybackThread: Reader and playback device ready, starting to consume from queue\n");
  // Read once: the context keeps the decoder until it is destroyed, so the pointer holds for the
  // whole loop.
  const AVCodecContext* decoder = context->decoder.load();
  uint32_t bufferFrames = 0;
  int rate = 0;
  // The device's buffer size and rate are read once, after the device was found ready. Every
  // measurement below uses them.
  PlaybackDeviceFormat(&bufferFrames, &rate);
  int sent = 0;
  while (!context->Stopping()) {
    // While paused the queue is not touched. Frames stay queued, and once it is full each push
    // discards the oldest.
    if (context->Paused()) {
      SleepMs(10);
      continue;
    }
    // A frame waits in the queue until the device has room for all of it:
    // written early, its end would be cut off. The device is asked before
    // the queue is locked: never one lock inside the other.
    const int64_t room = PlaybackDeviceRoom();
    std::optional<QueuedMusicFrame> item = context->playbackQueue.TakeFrontWhere([&](const QueuedMusicFrame& queued) {
      return DeviceTakes(*queued.frame, *decoder, bufferFrames, rate, room) ? MusicFrameQueue::Verdict::Take
                                                                           : MusicFrameQueue::Verdict::Leave;
    });
    // No frame means the queue is empty, or its front frame is still waiting for room on the
    // device.
    if (!item) {
      context->playbackQueue.WaitFor(kQueueWait);
      if (context->playbackQueue.size() > 0) SleepMs(5);  // waiting for room, not for music
      continue;
    }
    const AVFrame* frame = item->frame.get();
    // A frame without data, or with no samples or more than 100000, is dropped with a log line
    // instead of being written.
    if (frame->data[0] && frame->nb_samples >= 1 && frame->nb_samples <= kMaxPlaybackSamples) {
      // Only the first five frames are logged.
      if (++sent <= kFramesLogged)
        log::Debug(log::Format(256, "MusicPlaybackThread: Sending frame #%d to playback device\n", sent));
      WritePlaybackFrame(frame, decoder);
    } else {
      log::Debug(log::Format(256, "MusicPlaybackThread: Invalid frame data (samples: %d)\n", frame->nb_samples));
    }
    // The frame is freed before the short sleep, not held across it.
    item.reset();
    SleepMs(1);
  }
  log::Debug("MusicPlaybackThread: Exiting\n");
}

void MusicMixingThread(ReaderContext* context, MediaInput* audioMic, double /*volume: musicVolume rules*/,
                       std::unique_ptr<MixingContext>* owner) {
  if (!context) {
    log::Debug("ERROR: MusicMixingThread - readerContext is NULL\n");
    return;
  }
  // The owner slot is required: the mixing context is handed back through it and must outlive this
  // thread.
  if (!audioMic || !audioMic->encoderContext || !owner) {
    log::Debug("ERROR: MusicMixingThread - invalid audioMic context\n");
    return;
  }
  uint32_t bufferFrames = 0;
  int rate = 0;
  // Example: a 48000-frame buffer at 48000 Hz gives 1000 ms; the product is formed in int64. If
  // the device is not ready or its rate is 0, 500 ms is used. The total delay adds the 200 ms
  // response delay.
  const int64_t playbackDelay = PlaybackDeviceFormat(&bufferFrames, &rate) && rate != 0
                                    ? static_cast<int64_t>(bufferFrames) * 1000 / rate
                                    : MixingContext::kDefaultPlaybackDelayMs;
  *owner = std::make_unique<MixingContext>(*audioMic, *context, playbackDelay);
  MixingContext& mixing = **owner;
  log::DebugAndErr(log::Format(512,
                               "MusicMixingThread: Starting mixing thread - playback delay=%lld ms, response "
                               "delay=%lld ms, total delay=%lld ms (will wait for reader context)\n",
                               static_cast<long long>(mixing.playbackDelayMs),
                               static_cast<long long>(mixing.responseDelayMs),
                               static_cast<long long>(mixing.totalDelayMs)));
  // The context is published before the reader is awaited, so the microphone thread can see it
  // while converting is still false.
  audioMic->mixingContext = &mixing;
  // Leaving unpublishes; the context itself stays until the teardown.
  const auto leave = [&](const char* line) {
    // Leaving clears converting and unpublishes the context before freeing its ready frames. The
    // object itself stays with the owner for the teardown.
    mixing.converting = false;
    audioMic->mixingContext = nullptr;
    mixing.readyList.Clear();
    log::Debug(line);
  };
  // Ends on the recording's stop, the loop breaker, or the context's own stop, which the teardown
  // sets.
  const auto stopping = [&] { return context->Stopping() || mixing.stop; };

  switch (WaitUntil([&] { return context->decoder.load() != nullptr; }, stopping)) {
    case Waited::TimedOut:
      return leave("ERROR: MusicMixingThread - reader context not initialized after waiting\n");
    case Waited::Stopped:
      return leave("MusicMixingThread: Exiting early - loop breaker or stop flag\n");
    case Waited::Ready:
      break;
  }
  const AVCodecContext* decoder = context->decoder.load();
  const AVCodecContext* encoder = audioMic->encoderContext;
  AVChannelLayout outLayout, inLayout;
  // Default layouts are built only from the channel counts, so any channel order of the sources is
  // not carried over.
  av_channel_layout_default(&outLayout, encoder->ch_layout.nb_channels);
  av_channel_layout_default(&inLayout, decoder->ch_layout.nb_channels);
  // One resampler converts the decoder's sample format, rate and channel count into the encoder's.
  const int code = swr_alloc_set_opts2(&mixing.resampler, &outLayout, encoder->sample_fmt, encoder->sample_rate,
                                       &inLayout, decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
  if (code < 0 || !mixing.resampler)
    return leave(log::Format(256, "ERROR: Cannot allocate music resample context (error: %d)\n", code).c_str());
  if (swr_init(mixing.resampler) < 0) return leave("ERROR: Cannot initialize music resample context\n");

  // A stopped recording clock only logs a warning; mixing goes on.
  if (!context->clock->Read().running) log::Debug("WARNING: MusicMixingThread - global timer not set\n");
  log::Debug("MusicMixingThread: Reader context ready, starting to consume from mixing queue\n");
  mixing.converting = true;
  int processed = 0;
  for (;;) {
    if (stopping()) return leave("MusicMixingThread: Exiting\n");
    if (context->Paused()) {
      SleepMs(10);
      continue;
    }
    // TakeFront skips and frees entries that are not valid or have no frame.
    std::optional<QueuedMusicFrame> item = context->mixingQueue.TakeFront();
    if (!item) {
      context->mixingQueue.WaitFor(kQueueWait);
      continue;
    }
    if (++processed <= kFramesLogged)
      log::Debug(log::Format(512,
                             "MusicMixingThread: Processing frame #%d (file ts: %lld, delayed ts: %lld, total "
                             "delay: %lld ms)\n",
                             processed, static_cast<long long>(item->timestamp),
                             static_cast<long long>(item->timestamp), static_cast<long long>(mixing.totalDelayMs)));
    const AVFrame* input = item->frame.get();
    // Room for everything the conversion gives: with a higher output rate
    // a frame's worth of room would leave the rest inside the converter,
    // and the music would fall further behind its timestamps each frame.
    const int capacity = std::max(input->nb_samples, swr_get_out_samples(mixing.resampler, input->nb_samples));
    FramePtr output(av_frame_alloc());
    // If an allocation or buffer setup fails, this music frame is dropped and the loop goes on;
    // FramePtr frees what was allocated.
    if (!output) continue;
    output->format = encoder->sample_fmt;
    output->sample_rate = encoder->sample_rate;
    output->nb_samples = capacity;
    if (av_channel_layout_copy(&output->ch_layout, &encoder->ch_layout) < 0 || av_frame_get_buffer(output.get(), 0) < 0)
      continue;
    const int converted = swr_convert(mixing.resampler, output->data, capacity,
                                      const_cast<const uint8_t**>(input->extended_data), input->nb_samples);
    // Zero output (everything still buffered) or an error pushes nothing. A pushed frame keeps the
    // music frame's timestamp unchanged.
    if (converted > 0) {
      output->nb_samples = converted;
      mixing.readyList.Push(std::move(output), item->timestamp);
    }
  }
}

MusicPipeline::MusicPipeline(const std::string& musicPath, MediaInput& mic, double volume)
    : mic_(mic), reader_(std::make_unique<ReaderContext>(musicPath, mic.stop, mic.clock)) {
  // The context is published on the microphone input before any thread starts.
  mic_.readerContext = reader_.get();
  ReaderContext* context = reader_.get();
  try {
    readerThread_ = std::thread(MusicFileReaderThread, musicPath, context);
    playbackThread_ = std::thread(MusicPlaybackThread, context);
    mixingThread_ = std::thread(MusicMixingThread, context, &mic_, volume, &mixingOwner_);
  } catch (...) {
    TearDown();  // the threads already running must not outlive the context
    throw;
  }
}

void MusicPipeline::TearDown() {
  // A second call, such as the destructor's after an explicit teardown, does nothing.
  if (tornDown_) return;
  tornDown_ = true;
  // The loop breaker makes Stopping true for every thread that shares the reader context.
  reader_->loopBreaker = true;
  reader_->playbackQueue.WakeAll();
  reader_->mixingQueue.WakeAll();
  // A mixing context exists only once the mixing thread has published it; its own stop ends that
  // thread's loop too.
  if (MixingContext* published = mic_.mixingContext.load()) {
    published->stop = true;
    published->readyList.WakeAll();
  }
  log::Debug("Waiting for music threads to finish...\n");
  // Threads are joined in start order; a thread that never started is not joinable and is skipped.
  for (std::thread* thread : {&readerThread_, &playbackThread_, &mixingThread_})
    if (thread->joinable()) thread->join();
  log::Debug("Music threads finished\n");
  // The microphone's pointers are cleared before each object is freed. The mixing context goes
  // before the reader context, because it holds a reference to it.
  mic_.mixingContext = nullptr;
  mixingOwner_.reset();
  mic_.readerContext = nullptr;
  reader_.reset();
}

}  // namespace capmill
