/*
 * Builds stream targets from the file's encoded tracks and feeds them packets. CreateStreamTarget
 * makes one container per URL and throws StreamSetupError naming the step that failed.
 * SetUpStreamTargets builds every target first, records each failure in results, and only then
 * starts the senders of the usable ones, sharing one tally sized to their count. StreamTargetList
 * passes a copy of each packet to each target that carries its kind, and finishes all targets
 * against one deadline.
 */
#include "src/stream/StreamTargets.h"

#include <algorithm>

#include "src/stream/StreamResults.h"

#include "platform/Log.h"
#include "src/encode/Encoders.h"
#include "src/stream/ParameterSets.h"
#include "src/stream/StreamUrl.h"

namespace capmill {
namespace {

void AddTrack(AVFormatContext* target, MediaInput& input, StreamSetupError::Step createStep,
              StreamSetupError::Step copyStep, const char* createText, const char* copyText) {
  // The new track is a copy of the file track, so its timestamps are rescaled from the file
  // track's time base.
  AVStream* track = avformat_new_stream(target, input.encoder);
  if (!track) throw StreamSetupError(createStep, createText);
  if (avcodec_parameters_copy(track->codecpar, input.outputStream->codecpar) < 0)
    throw StreamSetupError(copyStep, copyText);
  track->time_base = input.outputStream->time_base;
  // A tag from the file's format may not fit the stream's format; zero lets the muxer choose one.
  track->codecpar->codec_tag = 0;
}

}  // namespace

std::unique_ptr<StreamTarget> CreateStreamTarget(const std::string& url, MediaInput* screen, MediaInput* audio,
                                                 int width, int height) {
  using Step = StreamSetupError::Step;
  const AVOutputFormat* format = av_guess_format(nullptr, url.c_str(), nullptr);
  // A URL whose name gives no format falls back to FLV.
  if (!format) format = av_guess_format("flv", nullptr, nullptr);
  AVFormatContext* container = nullptr;
  if (avformat_alloc_output_context2(&container, format, nullptr, url.c_str()) < 0 || !container)
    throw StreamSetupError(Step::Container, "Error in allocating stream format output context");
  // The target owns the container from here on, so a throw from AddTrack below frees it through
  // the target's destructor.
  auto target = std::make_unique<StreamTarget>(container);

  // Tracks copied from the file's: an input that writes none adds none.
  if (screen && screen->outputStream && screen->output) {
    AddTrack(container, *screen, Step::VideoStream, Step::VideoParams, "Unable to create video stream for streaming",
             "Unable to copy video codec parameters for streaming");
    // This is the track AddTrack just appended.
    AVStream* track = container->streams[container->nb_streams - 1];
    // A session without a size records the captured size: keep the file's.
    if (width > 0 && height > 0) {
      track->codecpar->width = width;
      track->codecpar->height = height;
      if (screen->encoderContext) {
        screen->encoderContext->width = width;
        screen->encoderContext->height = height;
        // Refilling codecpar from the encoder context also overwrites codec_tag, which is why it
        // is cleared again on the next line.
        avcodec_parameters_from_context(track->codecpar, screen->encoderContext);
        track->codecpar->codec_tag = 0;
      }
    }
  }
  if (audio && audio->outputStream && audio->output)
    AddTrack(container, *audio, Step::AudioStream, Step::AudioParams, "Unable to create audio stream for streaming",
             "Unable to copy audio codec parameters for streaming");
  // The flag is set on the encoder contexts shared with the file, not on this container.
  if (format->flags & AVFMT_GLOBALHEADER) {
    if (screen && screen->encoderContext) screen->encoderContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (audio && audio->encoderContext) audio->encoderContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  return target;
}

std::vector<std::unique_ptr<StreamTarget>> SetUpStreamTargets(const std::shared_ptr<StreamResults>& results,
                                                              const char* const* urls,
                                                              int urlCount,
                                                              MediaInput* screen, MediaInput* audio,
                                                              int width, int height) {
  using Step = StreamSetupError::Step;
  // Slots are indexed by URL position, so a skipped URL keeps the indexes in step with results and
  // the log lines.
  std::vector<std::unique_ptr<StreamTarget>> slots(urlCount);
  // Reset comes first, so SetUpFailed below finds a valid index for every URL.
  results->Reset(urls, urlCount);
  for (int i = 0; i < urlCount; ++i) {
    const std::string index = std::to_string(i);
    if (!urls[i] || !*urls[i]) {
      log::ErrLine("Warning: Skipping empty stream URL at index " + index);
      results->SetUpFailed(i, "empty URL");
      continue;
    }
    const std::string url = urls[i];
    try {
      slots[i] = CreateStreamTarget(url, screen, audio, width, height);
    } catch (const StreamSetupError& error) {
      switch (error.step) {
        case Step::Container:
          log::ErrLine("Error: Failed to allocate stream format output context for URL " + index + ": " +
                       MaskStreamUrl(url) + " (" + AvErrorText(AVERROR(ENOMEM)) + ")");
          break;
        case Step::VideoStream: log::ErrLine("Error: Unable to create video stream for streaming URL " + index); break;
        case Step::VideoParams:
          log::ErrLine("Error: Unable to copy video codec parameters for streaming URL " + index);
          break;
        case Step::AudioStream: log::ErrLine("Error: Unable to create audio stream for streaming URL " + index); break;
        // This branch also takes AudioParams.
        default: log::ErrLine("Error: Unable to copy audio codec parameters for streaming URL " + index); break;
      }
      results->SetUpFailed(i, error.what());
    }
  }
  const auto usable = std::count_if(slots.begin(), slots.end(), [](const auto& slot) { return slot != nullptr; });
  std::vector<std::unique_ptr<StreamTarget>> targets;
  // When no target is usable, no tally and no sender are made, and the warning is given here
  // instead.
  if (usable == 0) {
    log::ErrLine("Warning: No valid streaming URLs were set up. Recording will continue to file only.");
    return targets;
  }
  // Each connects on its own sender; the set-up lines follow as they do.
  auto tally = std::make_shared<StreamSetUpTally>(static_cast<int>(usable));
  for (int i = 0; i < urlCount; ++i) {
    if (!slots[i]) continue;
    // The sender keeps the URL index i even though the returned vector leaves out skipped URLs.
    slots[i]->StartSender(i, results, tally);
    targets.push_back(std::move(slots[i]));
  }
  return targets;
}

void StreamTargetList::Take(const AVPacket* packet, const AVStream* source) {
  if (results_)
    results_->MediaRouted(
        av_rescale_q(packet->pts == AV_NOPTS_VALUE ? packet->dts : packet->pts, source->time_base, {1, 1000}));
  for (size_t i = 0; i < targets_.size(); ++i) {
    StreamTarget* target = targets_[i];
    if (!target->Carries(source->codecpar->codec_type)) continue;
    // Each target consumes its own clone. A failed clone skips only that target.
    if (AVPacket* copy = av_packet_clone(packet)) target->Enqueue(copy, source);
    else log::ErrLine("Error: Failed to clone packet for stream " + std::to_string(i));
  }
}

void StreamTargetList::Finish() {
  // All targets flush at once, within one shared deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStreamFlushMs);
  for (StreamTarget* target : targets_) target->BeginFinish(deadline);
  // Every sender is told to finish before any is waited on, so all flush in parallel. Three
  // targets then wait at most about 2000 ms in all, not 6000.
  for (StreamTarget* target : targets_) target->EndFinish(deadline);
}

}  // namespace capmill
