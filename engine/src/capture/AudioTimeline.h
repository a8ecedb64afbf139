// Where captured sound belongs on the recording's timeline.
//
// The audio track is timed by counting samples, but the device's clock is not
// the recording clock: it starts when the device first delivers, and a sound
// card runs tens of parts per million fast or slow. Each block the device
// hands over carries its capture time; the timeline compares it with the
// block's place in the track and says how to keep the two together: silence
// for sound that never came, dropped samples for sound from before the start,
// and a small, inaudible change of speed for drift.
#pragma once

#include <cstdint>
#include <optional>

namespace capmill {

class AudioTimeline {
 public:
  // offsetMs: where sound captured at the recording clock's start belongs in
  // the track.
  AudioTimeline(int sampleRate, int64_t offsetMs);

  struct Step {
    bool hold = false;             // still finding the device's start: keep, do not encode
    int64_t leadSilence = 0;       // once, ahead of everything held so far (after FirstSample)
    int64_t dropHeld = 0;          // once, from the head of what was held
    int64_t silence = 0;           // ahead of this block: sound that never came
    int skip = 0;                  // from the start of this block: sound already covered
    int compensationPerSecond = 0; // samples to add (+) or take (-) per second of sound
  };

  // A block of `samples` samples whose first one was captured at captureMs on
  // the recording clock (pauses taken out), or nullopt when the device gave
  // no time. queued: samples placed in the track so far (held ones included).
  // arrivedMs: when the block was handed over, on the same clock; it tells a
  // device that went quiet for seconds from one whose clock jumped.
  Step Place(std::optional<double> captureMs, int samples, int64_t queued,
             std::optional<double> arrivedMs = std::nullopt);

  // Ends the search for the device's start with what is known (the
  // recording ends while it is still held).
  Step Settle();

  // The device was opened again mid-track (another output followed, its
  // server back): its stamps settle again like a new device's, so its sound
  // is held until they do and then placed where they say, as at the start.
  void Reopened();

  // Where the track begins, in samples: the place of sound captured at the
  // clock's start, as the picture's first frame. The track's count starts
  // here, not at 0 with a block of silence: a file of its own then spans the
  // same time as the picture, and a player waits with either track alike.
  int64_t FirstSample() const { return offsetMs_ * rate_ / 1000; }

  // How far the track is behind the clock (positive) or ahead, in samples,
  // smoothed; for reports and tests.
  double error() const { return error_; }
  // Sound from after the start has reached the track: a skip from then on
  // cuts the track, not sound from before it.
  bool started() const { return started_; }

  // Beyond this the track is put right at once instead of by speed.
  static constexpr double kResyncMs = 100;
  // Stamps this far before the start are a device clock of its own, not
  // sound buffered before the start: no device holds a minute back.
  static constexpr double kMaxBufferedMs = 60000;
  // The largest change of speed: 0.1 %, below what a listener hears.
  static constexpr double kMaxSpeedChange = 0.001;

 private:
  Step Calibrate(double captureMs, int samples);
  // Placed, but nothing from after the start has reached the track yet: how
  // many of the block's samples the device buffered before the start (all
  // of them are dropped, however many blocks that takes).
  int BeforeStartSamples(double captureMs, int samples);
  // The stamps ran ahead of the track by more than a clock step: true when
  // the device was silent that long (arrivalGapMs: how much later than its
  // sound's length the block came), false when only its clock jumped while
  // its sound kept coming.
  bool DeviceWasSilent(double aheadMs, std::optional<double> arrivalGapMs) const;

  int rate_;
  int64_t offsetMs_;
  enum class State { Waiting, Calibrating, Placed, Unstamped } state_ = State::Waiting;
  // Where the track stood when the held sound began.
  int64_t holdQueued_ = 0;
  // Calibration: capture time of the first held sample as each block sees it.
  double anchorMs_ = 0;  // the estimate a steady run began with
  double latestMs_ = 0;
  int64_t heldSamples_ = 0;
  int64_t steadySamples_ = 0;
  double error_ = 0;    // smoothed, in samples
  double shiftMs_ = 0;  // followed steps of the device's clock
  bool started_ = false;  // sound from after the start reached the track
  std::optional<double> lastArrivedMs_;
  double lastBlockMs_ = 0;
};

}  // namespace capmill
