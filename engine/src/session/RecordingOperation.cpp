/*
 * Runs every recording operation, whatever row of RecordingOperation describes it, down one path
 * of set-up and teardown. RunAndTearDown opens the playback device when asked, then the inputs,
 * then the stream targets, and hands the stream list and an optional replay ring to each
 * packet-writing input through HandedOut. It then runs the capture threads through RunDriver. Any
 * exception thrown during set-up is reported through ReportOperationError and marked in the
 * result. Teardown runs in either case: it withdraws the replay, shuts the playback device, reads
 * the stop flag and drops the targets. Only once all of these locals are gone does
 * RunRecordingOperation hand freed memory back to the platform.
 */
#include "src/session/RecordingOperation.h"

#include <array>
#include <memory>
#include <vector>

#include "platform/FreedMemory.h"
#include "platform/Log.h"
#include "src/base/RecordingEnd.h"
#include "src/session/PellamCapmill.h"
#include "src/music/PlaybackDevice.h"
#include "src/session/RecordingInputs.h"
#include "src/session/EngineState.h"
#include "src/stream/StreamResults.h"
#include "src/stream/StreamTargets.h"
#include "src/session/ThreadDrivers.h"

namespace capmill {
// Picks one of three routes. reportOnStandardOutput is checked before the name. A null name gives
// a bare line on standard output. Any other case writes to standard error, plus the debug channel
// with a newline added.
void ReportOperationError(const RecordingOperation& operation, const std::string& message) {
  if (operation.reportOnStandardOutput) {
    const std::string line = log::Format(512, "Error in %s: %s\n", operation.name, message.c_str());
    log::Debug(line);
    log::Out(line);
    return;
  }
  if (!operation.name) {
    log::Out("Error :" + message);
    return;
  }
  const std::string line = std::string("Error in ") + operation.name + ": " + message;
  log::ErrLine(line);
  log::Debug(line + "\n");
}

namespace {

// Returns no targets for Streams::None. Streams::One dereferences request.streamUrl, so it needs a
// non-null pointer there. Its throw on an empty URL is caught and reported by RunAndTearDown's
// catch.
std::vector<std::unique_ptr<StreamTarget>> SetUpStreams(const RecordingOperation& operation,
                                                        const RecordingRequest& request, RecordingInputs& inputs,
                                                        const PellamCapmill& session,
                                                        const std::shared_ptr<Recording>& recording) {
  std::vector<std::unique_ptr<StreamTarget>> targets;
  if (operation.streams == RecordingOperation::Streams::One) {
    if (request.streamUrl->empty())
      throw StreamSetupError(StreamSetupError::Step::Open, "Stream context URL is not set");
    targets.push_back(
        CreateStreamTarget(*request.streamUrl, inputs.Screen(), inputs.Audio(), session.width, session.height));
    // The one target is the point of the recording: when it cannot connect,
    // the recording ends, and the file keeps what was recorded meanwhile.
    targets.back()->StartSender(-1, nullptr, nullptr, [&operation, recording](const std::string& problem) {
      ReportOperationError(operation, problem);
      // The callback holds its own copy of the recording pointer, so the stop it records stays
      // valid even after RunAndTearDown has returned.
      NoteReason(recording->stop, problem, false);
      // Stamps the stop with the recording clock's time, or -1 when the clock has none.
      recording->stop.Request(ClockTimeMs(recording->clock).value_or(-1));
    });
  } else if (operation.streams == RecordingOperation::Streams::List) {
    targets = SetUpStreamTargets(Recording::Part(recording, &Recording::streams), request.streamUrls,
                                 request.urlCount, inputs.Screen(), inputs.Audio(), session.width, session.height);
  }
  return targets;
}

// The recording's outlets on every input that writes packets, for as long
// as it lives (the driver's run, also when the driver throws).
class HandedOut {
 public:
  // The desktop input is optional and gets a null slot when it is absent; every loop below skips
  // null slots.
  HandedOut(RecordingInputs& inputs, const PacketOutlets& outlets)
      : writers_{inputs.Screen(), inputs.Audio(), inputs.desktop ? &*inputs.desktop : nullptr} {
    for (MediaInput* input : writers_)
      if (input) input->outlets = outlets;
  }
  // Inputs must stop writing before the stream list and replay ring go away. These are declared
  // before the HandedOut object in the same block, so they are destroyed after it.
  ~HandedOut() {
    for (MediaInput* input : writers_)
      if (input) input->outlets.clear();
  }
  HandedOut(const HandedOut&) = delete;
  HandedOut& operator=(const HandedOut&) = delete;

 private:
  const std::array<MediaInput*, 3> writers_;
};

// Runs the operation's thread driver, with the music's report lines around it.
void RunDriver(const RecordingOperation& operation, RecordingInputs& inputs, const RecordingRequest& request) {
  if (!operation.music) {
    VideoAudioThreadDriver(inputs.Screen(), inputs.Audio());
    return;
  }
  // Converts a percent to a gain, e.g. 80 becomes 0.8, which driverCall prints as "0.80".
  const double volume = request.musicVolumePercent / 100.0;
  const char* completed = operation.music->completed;
  if (const char* call = operation.music->driverCall) {
    const std::string line = log::Format(512, call, volume);
    log::Debug(line);
    log::Out(line);
  }
  // The same playbackWarning field that made RunAndTearDown open the playback device also picks
  // the playback driver here.
  if (operation.playbackWarning)
    VideoAudioWithMusicAndPlaybackThreadDriver(inputs.Screen(), inputs.Audio(), inputs.Music(), volume);
  else
    VideoAudioWithMusicThreadDriver(inputs.Screen(), inputs.Audio(), inputs.Music(), volume);
  if (completed) {
    log::Debug(completed);
    log::Out(completed);
  }
}

OperationResult RunAndTearDown(const RecordingOperation& operation, const PellamCapmill& session,
                               const RecordingRequest& request) {
  OperationResult result;
  // Destroyed last: the file closes after every stream has let go of it.
  // The device opens before any input and closes after the driver or the
  // failure: none outlives its recording.
  if (operation.playbackWarning && !InitPlaybackDevice(request.musicVolumePercent))
    log::Debug(operation.playbackWarning);
  // The shared copy keeps the recording alive for the stop and replay calls made during teardown.
  const std::shared_ptr<Recording> recording = CurrentRecording();
  RecordingInputs inputs;
  std::vector<std::unique_ptr<StreamTarget>> targets;
  try {
    const MusicRequest music{request.musicPath, operation.music};
    const MusicRequest* withMusic = operation.music ? &music : nullptr;
    // Only the separate path can report not ready. The combined path always continues to the
    // streams.
    bool ready = true;
    // Separate operations dereference separatePaths and audioInput, so both must be set.
    if (operation.separate)
      ready = OpenSeparateInputs(inputs, session, *request.separatePaths, *request.audioInput, withMusic);
    else
      OpenInputs(inputs, session, operation.withAudio ? request.audioInput : nullptr, withMusic);
    // A false ready means the separate inputs did not open with music. Nothing is recorded, and
    // the caller falls back through musicMissing.
    if (ready) {
      targets = SetUpStreams(operation, request, inputs, session, recording);
      StreamTargetList streams(targets, Recording::Part(recording, &Recording::streams));
      // Fixed before the threads start and kept until they have ended.
      PacketOutlets list;
      // The stream list is offered to the inputs only when at least one target exists.
      if (!targets.empty()) list.push_back(&streams);
      // A positive replaySeconds creates a ring bounded by that many seconds and replayMaxBytes.
      // Publishing it on the recording is what lets a save request find it while the threads run.
      const std::shared_ptr<PacketRing> replay =
          session.replaySeconds > 0 ? std::make_shared<PacketRing>(session.replaySeconds, session.replayMaxBytes)
                                    : nullptr;
      if (replay) {
        list.push_back(replay.get());
        recording->replay.Set(replay);
      }
      // From here until the end of the block, every writing input pushes packets to the list. The
      // driver call returns only once the threads have ended.
      const HandedOut outlets(inputs, list);
      RunDriver(operation, inputs, request);
    } else {
      result.musicMissing = true;
    }
  } catch (const std::exception& error) {
    // Catches what set-up throws, such as StreamSetupError from SetUpStreams. The drivers shown
    // catch their own thread errors.
    ReportOperationError(operation, error.what());
    result.setupFailed = true;
  }
  // A save asked from now on has nothing to save.
  recording->replay.Set(nullptr);
  // Runs on success and on failure alike. It runs even when InitPlaybackDevice failed, since the
  // condition mirrors only the earlier one.
  if (operation.playbackWarning) ShutdownPlaybackDevice();
  // Read after the threads have ended, so it also covers a stop that arrived during set-up.
  result.stopRequested = recording->stop.requested();
  // Drops the targets before the stream list finishes, so every stream has let go before Finish.
  targets.clear();
  // Only list streaming set up recording->streams through SetUpStreamTargets, so only it is
  // finished here.
  if (operation.streams == RecordingOperation::Streams::List) recording->streams.Finish();
  return result;
}

}  // namespace

OperationResult RunRecordingOperation(const RecordingOperation& operation, const PellamCapmill& session,
                                      const RecordingRequest& request) {
  // Kept separate so every local of RunAndTearDown is destroyed before freed memory is returned.
  const OperationResult result = RunAndTearDown(operation, session, request);
  platform::ReturnFreedMemory();
  return result;
}

}  // namespace capmill
