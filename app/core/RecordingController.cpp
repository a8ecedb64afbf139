#include "core/RecordingController.h"

#include <QApplication>
#include <algorithm>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QThread>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include "core/RecordingStatus.h"
#include "core/StreamingServers.h"
#include "platform/DebugChannel.h"
#include "platform/Notifier.h"
#include "platform/RegistryStore.h"

namespace orvex {

namespace {

// The store's value for the desktop portal's screen-share token.
constexpr char kScreenShareTokenKey[] = "ScreenShareToken";
constexpr int kStreamWatchMs = 1000;  // the servers' results are read once a second
constexpr int kBalloonMs = 15000;
constexpr char kNotAvailable[] = "Not available in this version: ";
constexpr char kEndedUnexpectedly[] = "Recording ended unexpectedly";
constexpr char kTestUrlWarning[] = "Warning: Using test streaming URL";

qint64 NowMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer started;
    started.start();
    return started;
  }();
  return clock.elapsed() + 1;  // never 0: 0 means idle
}

// Keeps the wait cursor up for the scope of a stop.
struct WaitCursor {
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

void RecordingCompletion::MarkDone() {
  std::lock_guard<std::mutex> guard(lock_);
  done_ = true;
  changed_.notify_all();
}

bool RecordingCompletion::Wait(const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> guard(lock_);
  while (!done_ && !stop) changed_.wait_for(guard, std::chrono::milliseconds(100));
  return done_;
}

struct RecordingController::Job {
  EngineCall call;
  std::shared_ptr<RecordingCompletion> completion = std::make_shared<RecordingCompletion>();
  bool scheduled = false;
  int width = 0, height = 0;
  std::string area;
  // Why the job recorded nothing before the engine was called; written by
  // its worker, read once the worker has finished.
  std::string refused;
  // The person stopped it: its worker does not call the engine from then on.
  mutable std::atomic<bool> stopAsked{false};
};

class RecordingController::Worker : public QThread {
 public:
  Worker(std::shared_ptr<Job> job, std::function<void(Job&)> body, QObject* parent)
      : QThread(parent), job_(std::move(job)), body_(std::move(body)) {}
  const Job& job() const { return *job_; }

 protected:
  void run() override {
    body_(*job_);
    job_->completion->MarkDone();
  }

 private:
  std::shared_ptr<Job> job_;
  std::function<void(Job&)> body_;
};

RecordingController::RecordingController(RecordingHost& host, RecordingEngine& engine, RegistryStore& store,
                                         Notifier& notifier)
    : host_(host), engine_(engine), store_(store), notifier_(notifier) {
  watch_ = new QTimer(this);
  watch_->setInterval(kStreamWatchMs);
  connect(watch_, &QTimer::timeout, this, &RecordingController::Watch);
  // Told on an engine thread; handled here, in order, on this one.
  engine_.SetStateListener([this](int state) {
    QMetaObject::invokeMethod(this, [this, state] { OnEngineState(state); }, Qt::QueuedConnection);
  });
}

RecordingController::~RecordingController() {
  if (AnyWorkerAlive()) {
    engine_.StopRecording();
    for (Worker* worker : stopping_) worker->wait();
    if (current_) current_->wait();
  }
  // No engine call runs now: nothing more is told.
  engine_.SetStateListener(nullptr);
}

bool RecordingController::IsRecording() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return pending_ || (current_ && !current_->isFinished());
}

bool RecordingController::AnyWorkerAlive() const {
  if (current_ && !current_->isFinished()) return true;
  for (const Worker* worker : stopping_)
    if (!worker->isFinished()) return true;
  return false;
}

qint64 RecordingController::ElapsedMs() const {
  if (startMs_ == 0) return 0;
  const qint64 until = pauseStartedMs_ != 0 ? pauseStartedMs_ : NowMs();
  return std::max<qint64>(0, until - startMs_ - pausedTotalMs_);
}

void RecordingController::BeginRecording() {
  if (IsRecording()) return;
  RecordingSnapshot snapshot = host_.TakeSnapshot();
  RecordingOptions& options = snapshot.options;
  // The engine keeps music, microphone and picture in step from one
  // recording to the next in one process: no new instance is needed.
  if (host_.PlaybackTicked() && recordedThisSession_)
    DebugOutput("Playback device enabled and subsequent recording detected - recording in this instance\n");
  options.testStreamUrl = testStreamUrl;
  if (snapshot.scheduledNoStream && options.streaming) {
    DebugOutput("Streaming disabled: Scheduled recording is active and 'Do not stream with scheduled recording' is enabled\n");
    options.streaming = false;
  }
  auto job = std::make_shared<Job>();
  job->call = PlanRecording(options);
  // A combination the engine cannot record changes nothing.
  if (!engine_.IsAvailable(job->call.entry)) {
    host_.SetStatusPane(1, kNotAvailable + OptionCaption(job->call.entry));
    return;
  }
  // The folder is made, or the start stops with the reason: a recording
  // that cannot be written must not look as if it ran.
  const std::string composed = ComposeOutputPath(snapshot.path, QDateTime::currentDateTime());
  const std::string folder = QFileInfo(QString::fromStdString(composed)).path().toStdString();
  if (const std::string why = PrepareOutputFolder(folder); !why.empty()) {
    const std::string text = "Cannot write to " + folder + ": " + why;
    host_.SetStatusPane(1, text);
    notifier_.ShowBalloon("Orvex", text, Notifier::Icon::Error, kBalloonMs);
    host_.LogEvent(Error, text, composed);
    return;
  }
  startedFromBackground = false;
  host_.ConfirmCameraSize();
  // A folder the store cannot give back (missing, or over 99 characters) means the user may not see where it goes.
  if (const auto folder = Settings(store_).ReadText("FolderPath"); !folder || folder->size() > 99)
    notifier_.ShowBalloon("Orvex", "Recording running in background..", Notifier::Icon::None, kBalloonMs);

  trayIdle_ = false;
  host_.ShowRecordingState(true);
  engine_.ResumeRecording();  // clears a pause left in the engine
  paused_ = false;
  // Off the screen before the first frame is taken.
  host_.UpdateToolbar(true, false);
  clockSeen_ = false;
  startLogged_ = false;
  startMs_ = 0;  // counted from the engine's clock, once it runs
  pausedTotalMs_ = 0;
  pauseStartedMs_ = 0;
  engine_.SetSystemMonitoringEnabled(true);

  job->call.outputPath = FirstFreePath(composed);
  actualOutputFile_ = job->call.outputPath;
  job->scheduled = snapshot.scheduled;
  job->width = snapshot.screenWidth;
  job->height = snapshot.screenHeight;
  job->area = snapshot.captureArea;
  if (job->call.streaming) {
    host_.SetStatusPane(3, "Streaming: Active");
    streamingActive_ = true;
  } else {
    engine_.SetDynamicLimitsEnabled(true);
    host_.SetStatusPane(3, "Streaming: Recording Only");
    streamingActive_ = false;
  }
  // The engine runs one recording at a time: a start while the previous file
  // is being finished waits for it, without blocking the window.
  if (AnyWorkerAlive()) {
    std::lock_guard<std::mutex> guard(stateLock_);
    pending_ = job;
  } else {
    StartWorker(job);
  }

  host_.SaveMainSettings();
  if (options.playback && options.musicEnabled && !options.musicPath.empty())
    host_.LogEvent(BackgroundMusicStarted, "Background music started", options.musicPath);
  if (job->call.streaming) host_.LogEvent(StreamingStarted, "Streaming started", "");
  host_.ShowOverlaysForRecording(true);
  host_.UpdateToolbar(true, false);
  host_.SetStatusPane(0, "Recording...");
  host_.SetStatusPane(1, "");
  host_.UpdateSystemStats();
}

void RecordingController::StartWorker(std::shared_ptr<Job> job) {
  streamFailureTold_.clear();
  auto* worker = new Worker(std::move(job), [this](Job& running) { RunJob(running); }, this);
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    current_ = worker;
  }
  connect(worker, &QThread::finished, this, [this, worker] { OnWorkerFinished(worker); }, Qt::QueuedConnection);
  worker->start(QThread::TimeCriticalPriority);
}

// On the worker thread: no widget is touched here.
void RecordingController::RunJob(Job& job) {
  const EngineCall& call = job.call;
  ApplyEncoderSettings();
  // An area the engine cannot record (a window that has closed) records
  // nothing: never the whole desktop in its place.
  if (!engine_.SetCaptureArea(job.area)) {
    DebugOutput("The engine refused the capture area " + job.area + "\n");
    job.refused = job.area.rfind("window:", 0) == 0 ? "No window with id " + job.area.substr(7) + ": nothing was recorded"
                                                    : "The area " + job.area + " cannot be recorded: nothing was recorded";
    return;
  }
  engine_.SetVideoRes(job.width, job.height);
  for (const std::string& line : call.debugLines) DebugOutput(line);
  if (call.streaming) {
    const int servers = call.usesTestUrl ? 0 : static_cast<int>(call.urls.size());
    QMetaObject::invokeMethod(this, [this, servers] {
      host_.SetStatusPane(3, Printf("Streaming: %d Server(s)", servers));
      host_.SetStatusPane(1, "");
    }, Qt::QueuedConnection);
  }
  // Stopped while it was prepared: never started. A stop between here and
  // the engine's taking the call is applied when it tells its start.
  if (job.stopAsked) return;
  WithShareToken([&] { Invoke(engine_, call); });
}

void RecordingController::WithShareToken(const std::function<void()>& call) {
  const std::string token = Settings(store_).ReadText(kScreenShareTokenKey).value_or("");
  engine_.SetScreenShareToken(token);
  call();
  const std::string next = engine_.GetScreenShareToken();
  if (next != token)
    QMetaObject::invokeMethod(this, [this, next] { Settings(store_).WriteText(kScreenShareTokenKey, next); },
                              Qt::QueuedConnection);
}

void RecordingController::ForgetScreenShare() {
  Settings(store_).WriteText(kScreenShareTokenKey, "");
  DebugOutput("Screen share forgotten: the next start asks the desktop\n");
}

void RecordingController::TakeScreenPicture(std::function<void(const QImage&, const std::string&)> done) {
  if (IsRecording()) return done({}, "A recording is running");
  const QString path = QDir(QDir::tempPath()).filePath(
      QString("orvex-screen-%1-%2.ppm").arg(QCoreApplication::applicationPid()).arg(QDateTime::currentMSecsSinceEpoch()));
  // Not owned by this object: a share nobody answers may outlive it.
  QPointer<RecordingController> self(this);
  QThread* taker = QThread::create([self, this, path, done = std::move(done)] {
    std::string why;
    bool saved = false;
    if (self) WithShareToken([&] { saved = engine_.SaveScreenPicture(path.toStdString(), why); });
    QImage picture;
    if (saved && !picture.load(path)) why = "The screen's picture could not be read";
    QFile::remove(path);
    if (RecordingController* alive = self.data())
      QMetaObject::invokeMethod(alive, [self, picture, why, done] {
        if (self) done(picture, why);
      }, Qt::QueuedConnection);
  });
  connect(taker, &QThread::finished, taker, &QObject::deleteLater);
  taker->start();
}

void RecordingController::ApplyEncoderSettings() {
  const RecordingDefaults defaults = LoadRecordingDefaults(Settings(store_));
  engine_.SetFrameRate(defaults.fps);
  engine_.SetCrf(defaults.crf);
  DebugOutput(Printf("Applied default settings: FPS=%d, CRF=%d\n", defaults.fps, defaults.crf));
  QMetaObject::invokeMethod(this, [this, defaults] { host_.ApplyRecordingDefaults(defaults); }, Qt::QueuedConnection);
}

void RecordingController::StopRecording() {
  const std::string path = actualOutputFile_;
  if (path.empty()) DebugOutput("Warning: m_strActualOutputFile is empty in StopRecording\n");
  else DebugOutput(Printf("StopRecording: Using stored output file: %s\n", path.c_str()));
  // The cloud copy waits for this recording's file to be complete; a start
  // still waiting for an earlier file never runs.
  std::shared_ptr<RecordingCompletion> recording;
  if (current_) recording = current_->job().completion;
  if (pending_) pending_->completion->MarkDone();
  if (current_ || pending_) {
    WaitCursor waiting;
    trayIdle_ = true;
    if (current_) current_->job().stopAsked = true;
    engine_.StopRecording();
    engine_.StopFFmpegProcess();
    // The worker is kept until its file is finished.
    if (current_) stopping_.push_back(current_);
    std::lock_guard<std::mutex> guard(stateLock_);
    current_ = nullptr;
    pending_.reset();
  }
  recordedThisSession_ = true;
  if (!host_.BookScheduledStop(path) && startLogged_) host_.LogEvent(RecordingStopped, "Recording stopped", path);
  startLogged_ = false;
  // The recent list takes the file once it is written (OnWorkerFinished).
  if (path.empty()) DebugOutput("Warning: strOutputFile is empty, not saving to registry\n");
  host_.ShowOverlaysForRecording(false);
  if (host_.PlaybackTicked()) host_.LogEvent(BackgroundMusicStopped, "Background music stopped", "");
  if (host_.StreamingTicked()) host_.LogEvent(StreamingStopped, "Streaming stopped", "");
  streamingActive_ = false;
  host_.ShowRecordingState(false);
  host_.ShowToolbarAfterStop();
  host_.StartCloudAutoSave(path, recording);
  actualOutputFile_.clear();
  startMs_ = 0;
  paused_ = false;
  host_.SetStatusPane(0, "Ready");
  host_.SetStatusPane(3, host_.StreamingTicked() ? "Streaming: Stopped" : "Streaming: Disabled");
  host_.SetStatusPane(1, "");
  host_.UpdateSystemStats();
}

void RecordingController::TogglePause() {
  if (!current_) return;
  if (paused_) {
    // The toolbar leaves the screen before the engine takes frames again.
    host_.UpdateToolbar(true, false);
    engine_.ResumeRecording();
    paused_ = false;
    if (pauseStartedMs_ != 0) pausedTotalMs_ += NowMs() - pauseStartedMs_;
    pauseStartedMs_ = 0;
  } else {
    engine_.PauseRecording();
    paused_ = true;
    if (startMs_ != 0) pauseStartedMs_ = NowMs();
    host_.UpdateToolbar(true, true);
  }
  DebugOutput(paused_ ? "Recording paused\n" : "Recording resumed\n");
  host_.ShowPauseState(paused_);
}

void RecordingController::OnEngineState(int state) {
  if (state != RecordingEngine::kRecordingStarted) return;
  // The engine runs one call at a time, and the next job's call begins only
  // after the last one's worker has finished: a start told while no job is
  // current, or of a job stopped meanwhile, is of a recording already
  // stopped, which the stop reached before the engine had the call.
  if (!current_ || current_->job().stopAsked) {
    engine_.StopRecording();
    return;
  }
  // A pause asked before the engine's clock existed is applied to it now.
  if (paused_) engine_.PauseRecording();
  clockSeen_ = true;
  startMs_ = NowMs();
  if (paused_) pauseStartedMs_ = startMs_;
  // Started once its clock runs: a start that fails is an error, not a
  // recording that started and stopped.
  if (!startLogged_) {
    startLogged_ = true;
    const Job& job = current_->job();
    if (job.scheduled) host_.LogEvent(ScheduleRecordingStarted, "Scheduled recording started", job.call.outputPath);
    else host_.LogEvent(RecordingStarted, "Recording started", job.call.outputPath);
  }
  watch_->start();
}

void RecordingController::Watch() {
  // A server that fails while the recording runs is told about then, not
  // only at the end.
  if (current_ && clockSeen_) ReportStreamOutcomes(current_->job().call);
  else watch_->stop();
}

void RecordingController::ReportStreamOutcomes(const EngineCall& call) {
  // Only the list entry points (the last ones of the table) keep a result
  // per server; a one-server stream ends the recording when it fails.
  if (!call.streaming || call.usesTestUrl || call.entry < EntryPoint::RecordAndStreamDesktop) return;
  const std::vector<StreamOutcome> outcomes = engine_.GetStreamResults();
  if (outcomes.size() != call.urls.size()) return;  // not this recording's list
  streamFailureTold_.resize(outcomes.size());
  int healthy = 0;
  std::string failures;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].ok) {
      ++healthy;
      continue;
    }
    if (streamFailureTold_[i]) continue;  // said while it ran
    streamFailureTold_[i] = true;
    const int at = static_cast<int>(outcomes[i].failedAtSeconds);
    const std::string url = MaskStreamUrl(call.urls[i]);
    // The engine's reason may quote the whole URL, key and all.
    QString reason = QString::fromStdString(outcomes[i].reason);
    reason.replace(QString::fromStdString(call.urls[i]), QString::fromStdString(url));
    const std::string text = Printf("Stream to %s failed at %02d:%02d: %s", url.c_str(), at / 60, at % 60,
                                    reason.toStdString().c_str());
    host_.LogEvent(Warning, text, url);
    failures += (failures.empty() ? "" : "\n") + text;
  }
  if (healthy < static_cast<int>(outcomes.size()))
    host_.SetStatusPane(3, Printf("Streaming: %d of %d Server(s)", healthy, static_cast<int>(outcomes.size())));
  if (!failures.empty()) notifier_.ShowBalloon("Orvex", failures, Notifier::Icon::Warning, kBalloonMs);
}

void RecordingController::OnWorkerFinished(Worker* worker) {
  const EngineCall call = worker->job().call;
  // A recording stopped as asked: where its file went, once it is finished.
  const QString output = QString::fromStdString(call.outputPath);
  // Only a file that was written enters the recent list: the engine gives
  // it its name once it is whole, so a start that failed leaves none.
  if (!output.isEmpty() && QFileInfo(output).isFile() && QFileInfo(output).size() > 0) {
    DebugOutput(Printf("Saving file path to registry: %s\n", call.outputPath.c_str()));
    host_.RememberRecording(call.outputPath);
  }
  if (worker != current_ && !output.isEmpty() && QFileInfo::exists(output) && engine_.GetRecordingStopReason().empty()) {
    lastSavedPath_ = call.outputPath;
    host_.SetStatusPane(1, SavedPaneText(call.outputPath));
    notifier_.ShowBalloon("Orvex", "Recording saved: " + QFileInfo(output).fileName().toStdString(),
                          Notifier::Icon::Information, kBalloonMs);
  }
  if (worker == current_) {
    // The engine returned without being asked: the window must not go on
    // counting a recording that does not run.
    StopRecording();
    // The engine's own words when it ended the recording for a cause (a
    // full disk, the screen lost): they say what happened and what was kept.
    const std::string reason =
        worker->job().refused.empty() ? engine_.GetRecordingStopReason() : worker->job().refused;
    const std::string said = reason.empty() ? std::string(kEndedUnexpectedly) : reason;
    host_.SetStatusPane(1, said);
    notifier_.ShowBalloon("Orvex", said, Notifier::Icon::Warning, kBalloonMs);
    host_.LogEvent(Error, said, call.outputPath);
  }
  std::erase(stopping_, worker);
  if (current_ == worker) {
    std::lock_guard<std::mutex> guard(stateLock_);
    current_ = nullptr;
  }
  worker->deleteLater();
  if (call.usesTestUrl) host_.SetStatusPane(1, kTestUrlWarning);
  ReportStreamOutcomes(call);
  streamFailureTold_.clear();
  emit RecordingFinished(QString::fromStdString(call.outputPath));
  if (pending_ && !AnyWorkerAlive()) {
    std::shared_ptr<Job> next;
    {
      std::lock_guard<std::mutex> guard(stateLock_);
      next = std::move(pending_);
      pending_.reset();
    }
    StartWorker(std::move(next));
  }
}

bool RecordingController::WaitForWorkers(int timeoutMs) {
  QElapsedTimer waited;
  waited.start();
  while (AnyWorkerAlive() && waited.elapsed() < timeoutMs) {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  }
  QApplication::sendPostedEvents(this);  // deliver the finished notices
  return !AnyWorkerAlive();
}

}  // namespace orvex
