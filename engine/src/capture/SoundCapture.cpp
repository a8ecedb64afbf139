#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/CaptureDevices.h"
#include "platform/Log.h"
#include "src/base/RecordingEnd.h"
#include "src/capture/AudioTimeline.h"
#include "src/capture/CaptureThreads.h"
#include "src/capture/DesktopSound.h"
#include "src/capture/SampleBuffer.h"
#include "src/capture/SoundGaps.h"
#include "src/capture/SoundTap.h"
#include "src/capture/SourceWatch.h"
#include "src/capture/StreamMix.h"
#include "src/base/ResourceMonitor.h"

namespace capmill {
namespace {

// Reports that differ between the running loop and the flushes.
struct AudioTexts {
  PacketTexts packets;
  const char* sendError;  // null: not reported
};
constexpr AudioTexts kRunningTexts{{"Error during encoding", false, "Error in writing audio frame, error code: "},
                                   "Cannot encode current audio packet, error: "};
constexpr AudioTexts kFlushTexts{{"Error receiving flushed audio packet: ", true, "Error writing flushed audio frame: "},
                                 "Error encoding flushed audio frame: "};
constexpr AudioTexts kFinalTexts{{"Error receiving flushed audio packet: ", true, nullptr}, nullptr};
// The mixing thread's flush ends silently on errors.
constexpr AudioTexts kQuietTexts{{nullptr, false, nullptr}, nullptr};

// Sound frames count samples in the encoder's time base.
FrameTiming SoundTiming(const MediaInput& input) { return {input.encoderContext->time_base, true}; }

// The converted frame of `count` samples at the track's position: with the
// tapped sound mixed in (or, for the streams' mix, beside it), handed to the
// tap this input feeds, and encoded and written when the input has a track.
int SendFrame(MediaInput& input, int count, int64_t position, const PacketTexts& texts) {
  AVFrame* frame = input.convertedFrame;
  frame->pts = position;
  if (input.streamMix) input.streamMix->Send(frame, count, position, texts);
  else if (input.mixFrom) input.mixFrom->MixInto(reinterpret_cast<float* const*>(frame->data), count, position);
  if (input.tapInto) input.tapInto->Append(reinterpret_cast<const float* const*>(frame->data), count, position);
  if (!input.frames) return 0;
  return input.frames->Send(frame, SoundTiming(input), texts);
}

// Encodes every whole frame the FIFO holds. The running loop goes on past a
// refused frame; a flush ends there.
void EncodeWholeFrames(MediaInput& input, int64_t& samplesSent, const AudioTexts& texts) {
  AVCodecContext* encoder = input.encoderContext;
  const int frameSize = encoder->frame_size;
  const bool running = &texts == &kRunningTexts;
  while (av_audio_fifo_size(input.audioFifo) >= frameSize) {
    // The mixed-in sound of these samples may come a block after them: the
    // frame waits for it, a little.
    if (running && input.mixFrom && !input.mixFrom->Covers(samplesSent + frameSize) &&
        av_audio_fifo_size(input.audioFifo) < frameSize + input.mixFrom->MaxWaitSamples())
      return;
    av_frame_make_writable(input.convertedFrame);
    av_audio_fifo_read(input.audioFifo, reinterpret_cast<void**>(input.convertedFrame->data), frameSize);
    const int64_t position = samplesSent;
    samplesSent += frameSize;
    if (int code = SendFrame(input, frameSize, position, texts.packets); code < 0) {
      if (running) {
        log::Out(texts.sendError + std::to_string(code) + "\n");
        continue;
      }
      if (texts.sendError) log::ErrLine(texts.sendError + std::to_string(code));
      return;
    }
  }
}

// When the decoded frame's sound was captured (when the device tells it) and
// when it was handed over, on the recording clock with pauses taken out.
struct BlockTimes {
  std::optional<double> capturedMs;
  double arrivedMs = 0;
};
BlockTimes CaptureTimes(MediaInput& input) {
  const std::optional<int64_t> ageUs = input.CaptureAgeUs(input.decodedFrame->pts);
  const int64_t now = NowTicks();
  const RecordingClock::Reading clock = input.clock->Read();
  BlockTimes times{std::nullopt, clock.Ms(now)};
  if (ageUs) times.capturedMs = clock.Ms(now - *ageUs * (kTicksPerMs / 1000));
  return times;
}

// Owns `count` samples of silence in the encoder's format.
class Silence : public SampleBuffer {
 public:
  Silence(const AVCodecContext* encoder, int count)
      : SampleBuffer(encoder->ch_layout.nb_channels, count, encoder->sample_fmt) {
    av_samples_set_silence(data(), 0, count, encoder->ch_layout.nb_channels, encoder->sample_fmt);
  }
};

// Appends silence to the FIFO, in pieces of at most a second. Music, when
// given, plays on through it: a gap in the microphone is not a pause.
void FifoWriteSilence(MediaInput& input, int64_t count, const MixStep& mix = {}, int64_t atMs = 0) {
  const int piece = std::max(1, input.encoderContext->sample_rate);
  while (count > 0) {
    const int n = static_cast<int>(std::min<int64_t>(count, piece));
    Silence silence(input.encoderContext, n);
    if (mix) mix(silence.data(), n, atMs);
    atMs += 1000;
    FifoWrite(input, silence.data(), n);
    count -= n;
  }
}

// Puts silence ahead of everything the FIFO holds.
void FifoPrependSilence(MediaInput& input, int64_t count) {
  const int held = av_audio_fifo_size(input.audioFifo);
  SampleBuffer heldSamples(input.encoderContext->ch_layout.nb_channels, std::max(1, held),
                           input.encoderContext->sample_fmt);
  if (held > 0 && av_audio_fifo_read(input.audioFifo, reinterpret_cast<void**>(heldSamples.data()), held) < held)
    throw CaptureError("Could not write data to FIFOn");
  FifoWriteSilence(input, count);
  if (held > 0) FifoWrite(input, heldSamples.data(), held);
}

// Where the track stands: samples encoded, waiting in the FIFO and inside
// the resampler.
int64_t QueuedSamples(MediaInput& input, int64_t samplesSent) {
  return samplesSent + av_audio_fifo_size(input.audioFifo) +
         std::max<int64_t>(0, swr_get_delay(input.resampler, input.encoderContext->sample_rate));
}

// The timeline found where the held sound begins: drop what came before
// the start, put silence ahead of the rest.
void ApplyHeldStep(MediaInput& input, const AudioTimeline::Step& step) {
  if (step.dropHeld > 0)
    av_audio_fifo_drain(input.audioFifo,
                        static_cast<int>(std::min<int64_t>(step.dropHeld, av_audio_fifo_size(input.audioFifo))));
  if (step.leadSilence > 0) FifoPrependSilence(input, step.leadSilence);
}

// Places the decoded frame on the timeline: drops or pads as the timeline
// says, resamples what stays into the FIFO and encodes every whole frame it
// then holds (none while the device's start is still being found).
void ProcessDecodedFrame(MediaInput& input, AudioTimeline& timeline, int& compensation, int64_t& samplesSent,
                         const MixStep& mix) {
  AVCodecContext* encoder = input.encoderContext;
  AVFrame* decoded = input.decodedFrame;
  if (input.output) input.output->SetStartTimeOnce(input.outputStream->index, decoded->pts);

  const int n = decoded->nb_samples;
  const BlockTimes times = CaptureTimes(input);
  const std::optional<double>& captured = times.capturedMs;
  const bool started = timeline.started();
  const int64_t queuedBefore = QueuedSamples(input, samplesSent);
  const AudioTimeline::Step step = timeline.Place(captured, n, queuedBefore, times.arrivedMs);
  // When the block's sound was captured, for music that follows the
  // recording's time; without the device's word, now. Only mixing asks.
  const int64_t capturedMs = !mix ? 0 : captured ? static_cast<int64_t>(*captured) : ClockTimeMs(*input.clock).value_or(0);
  int skip = step.skip;
  const int held = av_audio_fifo_size(input.audioFifo);
  if (step.dropHeld > held)  // the rest of what came before the start is in this frame
    skip = static_cast<int>(std::min<int64_t>(n, skip + step.dropHeld - held));
  ApplyHeldStep(input, step);
  // Said so that a track out of step can be traced to the device's times.
  const int64_t putRightMs = (step.silence - (started ? step.skip : 0)) * 1000 / encoder->sample_rate;
  if (putRightMs != 0)
    log::Debug(log::Format(160, "Sound track put right at %.2f s: %lld ms %s\n",
                           static_cast<double>(QueuedSamples(input, samplesSent)) / encoder->sample_rate,
                           static_cast<long long>(std::llabs(putRightMs)),
                           putRightMs > 0 ? "of silence put in" : "of sound skipped"));
  if (step.silence > 0) {
    const int64_t at = QueuedSamples(input, samplesSent);
    FifoWriteSilence(input, step.silence, mix, capturedMs - step.silence * 1000 / encoder->sample_rate);
    input.soundGaps->Add(static_cast<double>(at) / encoder->sample_rate,
                static_cast<double>(at + step.silence) / encoder->sample_rate);
  }
  // A compensation lasts for its distance only: renew it with every frame.
  // The resampler is switched into resampling by the first one; sound that
  // never needs one keeps the plain conversion.
  if ((step.compensationPerSecond != 0 || compensation != 0) &&
      swr_set_compensation(input.resampler, step.compensationPerSecond, encoder->sample_rate) >= 0)
    compensation = step.compensationPerSecond;
  // Every ten seconds of track, how it follows the device: a track drifting
  // off is traced to the device's times or to the speed kept. Where the
  // track stood before this block is close enough to place the line.
  constexpr int64_t kFollowReportSeconds = 10;
  const int64_t queued = queuedBefore;
  const int64_t every = kFollowReportSeconds * encoder->sample_rate;
  if (captured && queued / every != (queued + n) / every)
    log::Debug(log::Format(200,
                           "Sound track at %.0f s: %+.1f ms from its device's times, speed %+d ppm, "
                           "sound stamped %+.0f ms from its arrival\n",
                           static_cast<double>(queued + n) / encoder->sample_rate,
                           timeline.error() * 1000.0 / encoder->sample_rate,
                           compensation * 1000000 / encoder->sample_rate, *captured - times.arrivedMs));

  const int count = n - skip;
  if (count > 0) {
    const AVSampleFormat format = static_cast<AVSampleFormat>(decoded->format);
    const int channels = decoded->ch_layout.nb_channels;
    const int planes = av_sample_fmt_is_planar(format) ? channels : 1;
    const int skipBytes = skip * av_get_bytes_per_sample(format) * (planes == 1 ? channels : 1);
    std::vector<const uint8_t*> source(planes);
    for (int i = 0; i < planes; ++i) source[i] = decoded->extended_data[i] + skipBytes;

    const int capacity = std::max(count, swr_get_out_samples(input.resampler, count));
    SampleBuffer converted(encoder->ch_layout.nb_channels, capacity, encoder->sample_fmt);
    const int convertedCount = swr_convert(input.resampler, converted.data(), capacity, source.data(), count);
    // Only what the resampler produced is real audio.
    if (convertedCount > 0) {
      if (mix) mix(converted.data(), convertedCount, capturedMs + skip * 1000 / std::max(1, decoded->sample_rate));
      FifoWrite(input, converted.data(), convertedCount);
    }
  }
  if (step.hold) return;

  av_packet_unref(input.outputPacket);
  av_frame_free(&input.convertedFrame);
  input.convertedFrame = NewEncoderFrame(encoder);
  if (!input.convertedFrame) {
    log::ErrLine("Cannot allocate an AVPacket for encoded video");
    return;
  }
  EncodeWholeFrames(input, samplesSent, kRunningTexts);
  av_frame_free(&input.convertedFrame);
  av_packet_unref(input.outputPacket);
}

// Ends the encoder's stream and writes every packet it still holds.
void DrainEncoder(MediaInput& input, const AudioTexts& texts) {
  if (input.frames) input.frames->Send(nullptr, SoundTiming(input), texts.packets);
}

// Encodes what the FIFO holds, the last part as a short frame.
void FlushFifo(MediaInput& input, int64_t& samplesSent, bool reports) {
  const int held = av_audio_fifo_size(input.audioFifo);
  if (held <= 0) return;
  log::ErrLine("Flushing " + std::to_string(held) + " samples from FIFO...");
  av_frame_free(&input.convertedFrame);
  input.convertedFrame = NewEncoderFrame(input.encoderContext);
  if (input.convertedFrame) {
    EncodeWholeFrames(input, samplesSent, reports ? kFlushTexts : kQuietTexts);
    const int rest = av_audio_fifo_size(input.audioFifo);
    if (rest > 0) {
      if (reports) log::ErrLine("Flushing final " + std::to_string(rest) + " samples from FIFO...");
      av_frame_make_writable(input.convertedFrame);
      input.convertedFrame->nb_samples = rest;
      if (av_audio_fifo_read(input.audioFifo, reinterpret_cast<void**>(input.convertedFrame->data), rest) >= rest) {
        const int64_t position = samplesSent;
        samplesSent += rest;
        SendFrame(input, rest, position, (reports ? kFinalTexts : kQuietTexts).packets);
      }
    }
  }
  av_frame_free(&input.convertedFrame);
  log::ErrLine("FIFO flush completed. Remaining samples: " + std::to_string(av_audio_fifo_size(input.audioFifo)));
}

void EndAudioCapture(MediaInput& input, int64_t& samplesSent, const AudioThreadTexts& texts) {
  log::ErrLine(texts.stopping);
  FlushFifo(input, samplesSent, texts.flushReports);
  if (!input.outputStream) {
    log::ErrLine(texts.ending);
    return;  // no encoder of its own
  }
  // Drained in every case: frames still inside the encoder would be lost.
  DrainEncoder(input, texts.flushReports ? kFinalTexts : kQuietTexts);
  if (input.streamMix) input.streamMix->Drain((texts.flushReports ? kFinalTexts : kQuietTexts).packets);
  // An audio file of its own is finished here; the streams are finished by
  // the screen thread, after both threads' last packets.
  if (input.kind != kSharedFileAudio && (!input.output || (input.output->Finish() < 0 && !input.output->failed())))
    log::Out("\nerror in writing av trailer\n");
  log::ErrLine(texts.ending);
}

// Silence from where the track stands up to the recording's present, in
// place of sound the device does not deliver: the file and the streams keep
// a whole track, and the stretch is reported.
void FillSilenceToNow(MediaInput& input, const AudioTimeline& timeline, int64_t& samplesSent, const MixStep& mix,
                      std::optional<int64_t> untilMs = std::nullopt) {
  const std::optional<int64_t> nowMs = untilMs ? untilMs : ClockTimeMs(*input.clock);
  if (!nowMs || input.clock->Read().paused) return;
  const int rate = input.encoderContext->sample_rate;
  const int64_t due = timeline.FirstSample() + *nowMs * rate / 1000;
  const int64_t queued = QueuedSamples(input, samplesSent);
  if (due <= queued) return;
  FifoWriteSilence(input, due - queued, mix, *nowMs - (due - queued) * 1000 / rate);
  input.soundGaps->Add(static_cast<double>(queued) / rate, static_cast<double>(due) / rate);
  av_frame_free(&input.convertedFrame);
  if (!(input.convertedFrame = NewEncoderFrame(input.encoderContext))) return;
  EncodeWholeFrames(input, samplesSent, kRunningTexts);
  av_frame_free(&input.convertedFrame);
}

// Pads the track with silence, or cuts what it still holds, so that it ends
// at `end` (within what the resampler keeps).
void EndAt(MediaInput& input, int64_t samplesSent, int64_t end) {
  const int64_t queued = QueuedSamples(input, samplesSent);
  if (end > queued) FifoWriteSilence(input, end - queued);
  const int held = av_audio_fifo_size(input.audioFifo);
  if (end < queued && held > 0)
    av_audio_fifo_drain(input.audioFifo, static_cast<int>(std::min<int64_t>(held, queued - end)));
}

// The recording stops, or this input's thread alone (the desktop's sound
// beside a microphone that ended).
bool Stopping(const MediaInput& input) { return input.Stopping() || input.stopAlone; }

// The device failed for good (its sound server gone): silence takes its
// place while it is tried again every kReopenEveryMs. True when it is back; false for
// an input that cannot be opened again (a file) or when the recording ends.
bool WaitForDevice(MediaInput& input, const AudioTimeline& timeline, int64_t& samplesSent, const MixStep& mix) {
  if (!input.IsCaptureDevice()) return false;
  if (input.ReopenAudioDevice()) return true;  // back at once: the timeline fills the hole
  std::string name = SourceWatch::SourceName(input);
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  log::Debug(name + " failed; opening it again as soon as it is back\n");
  for (;;) {
    FillSilenceToNow(input, timeline, samplesSent, mix);
    for (int waited = 0; waited < kReopenEveryMs && !Stopping(input); waited += 50) SleepMs(50);
    if (Stopping(input)) {
      FillSilenceToNow(input, timeline, samplesSent, mix);
      return false;
    }
    FillSilenceToNow(input, timeline, samplesSent, mix);
    if (input.ReopenAudioDevice()) {
      const std::string line = name + " is back; its sound goes on from here";
      log::ErrLine(line);
      log::Debug(line + "\n");
      return true;
    }
  }
}

}  // namespace

const AudioThreadTexts kMicTexts{"Audio thread starting...",
                                 "audio frame",
                                 "Audio input reached end of file",
                                 "Audio thread stopping, flushing remaining FIFO data...",
                                 true,
                                 "Audio thread ending normally"};

void RunAudioCapture(MediaInput& input, const AudioThreadTexts& texts, const MixStep& mix, const TrackEnd& endWith) {
  if (texts.starting) log::ErrLine(texts.starting);
  // The desktop's sound, captured beside this input and mixed into its track.
  std::optional<DesktopSoundBeside> desktop;
  if (input.desktopBeside) desktop.emplace(input);
  AudioTimeline timeline(input.encoderContext->sample_rate, kDefaultAudioDelayMs);
  int64_t samplesSent = timeline.FirstSample();
  int compensation = 0;
  CaptureReader reader(texts.frameName, texts.endOfInput);
  SourceWatch watch(input);
  int64_t failingSince = 0;  // ticks of the first of the current run of read errors
  while (!Stopping(input)) {
    // The desktop's sound follows the default output when it changes, the
    // default microphone the default source.
    if (std::string output; watch.OutputMoved(output) && input.ReopenAudioDevice()) {
      timeline.Reopened();
      const std::string line = platform::IsDesktopSound(input.deviceName)
                                   ? "The desktop sound follows the default output to \"" + output + "\""
                                   : "The microphone follows the default source to \"" + output + "\"";
      log::ErrLine(line);
      log::Debug(line + "\n");
    }
    const CaptureReader::Result read = reader.Read(input);
    if (reader.errorCount() == 0) failingSince = 0;
    else if (failingSince == 0) failingSince = NowTicks();
    // A stream the server ended is gone at once; other devices get a second.
    const bool failing = input.SoundStreamEnded() ||
                         (failingSince != 0 && NowTicks() - failingSince > kGiveUpOnDeviceMs * kTicksPerMs);
    if (read == CaptureReader::Result::End || failing) {
      // A device that failed for good is waited for, in silence; a file has ended.
      if (Stopping(input) || !WaitForDevice(input, timeline, samplesSent, mix)) break;
      timeline.Reopened();
      reader = CaptureReader(texts.frameName, texts.endOfInput);
      failingSince = 0;
      continue;
    }
    if (read == CaptureReader::Result::Retry) continue;
    watch.Delivered();

    try {
      if (!CheckSystemResources()) {
        if (Monitor().Level() >= 1) SleepMs(1);
      }
    } catch (...) {
      log::ErrLine("System resource checking failed, continuing with normal audio processing");
    }

    if (int code = avcodec_send_packet(input.av_cntx_in, input.inputPacket); code < 0) {
      log::Out("Cannot decode current audio packet " + std::to_string(code) + "\n");
      av_packet_unref(input.inputPacket);
      continue;
    }
    for (;;) {
      const int code = avcodec_receive_frame(input.av_cntx_in, input.decodedFrame);
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) break;
      if (code < 0) {
        log::ErrLine("Error during decoding");
        break;
      }
      ProcessDecodedFrame(input, timeline, compensation, samplesSent, mix);
    }
    av_packet_unref(input.inputPacket);
  }
  // A source that fell quiet ends in silence where the stop was asked for.
  if (watch.QuietAtStop()) {
    const int64_t stopMs = input.stop->requestedAtMs();
    FillSilenceToNow(input, timeline, samplesSent, mix, stopMs >= 0 ? std::optional<int64_t>(stopMs) : std::nullopt);
  }
  ApplyHeldStep(input, timeline.Settle());
  // The desktop's track ends with this one, and its last sound is in before
  // this track's last frames mix it.
  if (desktop) desktop->Finish(QueuedSamples(input, samplesSent));
  if (endWith)
    if (const std::optional<int64_t> end = endWith()) EndAt(input, samplesSent, *end);
  EndAudioCapture(input, samplesSent, texts);
}

AVFrame* NewEncoderFrame(const AVCodecContext* encoder) {
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  frame->nb_samples = encoder->frame_size;
  av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
  frame->format = encoder->sample_fmt;
  frame->sample_rate = encoder->sample_rate;
  if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
  return frame;
}

void FifoWrite(MediaInput& input, uint8_t** samples, int count) {
  if (av_audio_fifo_realloc(input.audioFifo, av_audio_fifo_size(input.audioFifo) + count) < 0)
    throw CaptureError("Could not reallocate FIFOn");
  if (av_audio_fifo_write(input.audioFifo, reinterpret_cast<void**>(samples), count) < count)
    throw CaptureError("Could not write data to FIFOn");
}

void MicCaptureThread(MediaInput& input) {
  try {
    RunAudioCapture(input, kMicTexts, {});
  } catch (...) {
    av_frame_free(&input.convertedFrame);
    log::ErrLine("Audio thread crashed, but continuing...");
    FinishOwnAudioFile(input);
  }
}

void FinishOwnAudioFile(MediaInput& input) {
  // What was written up to the failure stays playable.
  if (input.kind != kSharedFileAudio && input.output) input.output->Finish();
}

}  // namespace capmill
