#include "src/capture/AudioTimeline.h"

#include <algorithm>
#include <cmath>

namespace capmill {
namespace {

// A device's first timestamps may still be settling (PulseAudio smooths its
// times and starts from a guess): the start is taken once the stamps agree
// with the sample count within this much over kSteadyMs of sound...
constexpr double kSteadyToleranceMs = 4;
constexpr double kSteadyMs = 500;
// ...or, at the latest, after this much sound has been held.
constexpr double kMaxHoldMs = 3000;
// Drift is corrected over about this time, and the error is smoothed over
// about a second so that the stamps' jitter does not wobble the speed.
constexpr double kCorrectionSeconds = 2;
constexpr double kSmoothingSeconds = 1;
// A jump this large is a change of the clock, not lost sound: follow it,
// unless the time passed too (the device was silent that long).
constexpr double kClockStepMs = 5000;

}  // namespace

AudioTimeline::AudioTimeline(int sampleRate, int64_t offsetMs) : rate_(sampleRate), offsetMs_(offsetMs) {}

AudioTimeline::Step AudioTimeline::Place(std::optional<double> captureMs, int samples, int64_t queued,
                                         std::optional<double> arrivedMs) {
  const std::optional<double> previousArrivalMs = lastArrivedMs_;
  const double previousBlockMs = lastBlockMs_;
  lastArrivedMs_ = arrivedMs;
  lastBlockMs_ = samples * 1000.0 / rate_;
  if (state_ == State::Waiting && !captureMs) state_ = State::Unstamped;
  if (state_ == State::Unstamped) return {};
  if (state_ == State::Waiting || state_ == State::Calibrating) {
    if (state_ == State::Waiting) holdQueued_ = queued;
    if (!captureMs) {  // a lone block without a time during calibration: keep it
      heldSamples_ += samples;
      return Step{.hold = true};
    }
    return Calibrate(*captureMs, samples);
  }
  const double limit = kMaxSpeedChange * rate_;
  if (!captureMs)
    return Step{.compensationPerSecond = static_cast<int>(std::lround(std::clamp(error_ / kCorrectionSeconds, -limit, limit)))};
  Step step;
  if (!started_) {
    step.skip = BeforeStartSamples(*captureMs, samples);
    if (step.skip == samples) return step;
  }
  const double msToSamples = rate_ / 1000.0;
  double error = (*captureMs + step.skip / msToSamples + offsetMs_ + shiftMs_) * msToSamples - static_cast<double>(queued);
  const std::optional<double> arrivalGapMs =
      arrivedMs && previousArrivalMs ? std::optional<double>(*arrivedMs - *previousArrivalMs - previousBlockMs) : std::nullopt;
  if (std::abs(error) > kClockStepMs * msToSamples && !DeviceWasSilent(error / msToSamples, arrivalGapMs)) {
    shiftMs_ -= error / msToSamples;
    error = 0;
    error_ = 0;
  } else if (error > kResyncMs * msToSamples) {
    step.silence = std::llround(error);
    error = 0;
    error_ = 0;
  } else if (error < -kResyncMs * msToSamples) {
    const int more = static_cast<int>(std::min<double>(samples - step.skip, std::llround(-error)));
    step.skip += more;
    error += more;
    error_ = 0;
  }
  const double weight = std::min(1.0, samples / (kSmoothingSeconds * rate_));
  error_ += weight * (error - error_);
  step.compensationPerSecond = static_cast<int>(std::lround(std::clamp(error_ / kCorrectionSeconds, -limit, limit)));
  return step;
}

int AudioTimeline::BeforeStartSamples(double captureMs, int samples) {
  const double startMs = captureMs + shiftMs_;
  if (startMs < -kMaxBufferedMs) shiftMs_ -= startMs;  // the device's clock is its own: its sound starts now
  else if (startMs + samples * 1000.0 / rate_ <= 0) return samples;
  started_ = true;
  return static_cast<int>(std::clamp<double>(std::llround(-(captureMs + shiftMs_) * rate_ / 1000.0), 0, samples));
}

bool AudioTimeline::DeviceWasSilent(double aheadMs, std::optional<double> arrivalGapMs) const {
  // Half the jump is plenty: a device that was silent for it delivered
  // nothing for about as long.
  return aheadMs > 0 && arrivalGapMs && *arrivalGapMs >= aheadMs / 2;
}

AudioTimeline::Step AudioTimeline::Calibrate(double captureMs, int samples) {
  const double msPerSample = 1000.0 / rate_;
  // When the first held sample was captured, as this block tells it.
  const double estimate = captureMs - heldSamples_ * msPerSample;
  if (state_ == State::Waiting || std::abs(estimate - anchorMs_) > kSteadyToleranceMs) {
    anchorMs_ = estimate;
    steadySamples_ = 0;
  } else {
    steadySamples_ += samples;
  }
  state_ = State::Calibrating;
  latestMs_ = estimate;
  heldSamples_ += samples;
  if (steadySamples_ * msPerSample < kSteadyMs && heldSamples_ * msPerSample < kMaxHoldMs) return Step{.hold = true};
  return Settle();
}

void AudioTimeline::Reopened() {
  if (state_ != State::Placed) return;
  state_ = State::Waiting;
  heldSamples_ = 0;
  steadySamples_ = 0;
  error_ = 0;
}

AudioTimeline::Step AudioTimeline::Settle() {
  if (state_ != State::Calibrating) return {};
  const double msPerSample = 1000.0 / rate_;
  // The device's clock is its own: its first sound starts the track.
  if (latestMs_ + shiftMs_ < -kMaxBufferedMs) shiftMs_ = -latestMs_;
  // Where the held sound belongs against where the track stood when holding
  // began (its start, or where a reopened device's sound came in). Sound
  // from before then is dropped; the rest begins where its time puts it.
  const double gap = (latestMs_ + shiftMs_ + offsetMs_) / msPerSample - static_cast<double>(holdQueued_);
  state_ = State::Placed;
  Step step;
  if (gap < 0) step.dropHeld = std::min<int64_t>(heldSamples_, std::llround(-gap));
  step.leadSilence = std::llround(std::max(0.0, gap));
  started_ = started_ || step.dropHeld < heldSamples_;
  return step;
}

}  // namespace capmill
