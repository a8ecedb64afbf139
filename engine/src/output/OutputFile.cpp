#include "src/output/OutputFile.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "src/base/RecordingEnd.h"
#include "src/output/FragmentSync.h"
#include "src/output/HiddenFile.h"
#include "src/capture/MediaInput.h"
#include "src/output/RecordingJournal.h"

namespace capmill {
namespace {

// Fragments of at most this long, besides the one begun at each key frame
// (one a second): a crash costs at most this much plus what was in flight.
constexpr const char kFragmentUs[] = "500000";
// How often the free space is looked at.
constexpr std::chrono::seconds kSpaceCheckInterval{2};

}  // namespace

bool OutputFile::Fragmented(const AVOutputFormat* format) {
  if (!format || !format->name) return false;
  for (const char* name : {"mp4", "mov", "ipod"})
    if (std::strcmp(format->name, name) == 0) return true;
  return false;
}

std::shared_ptr<OutputFile> OutputFile::Create(const AVOutputFormat* format, const std::string& path,
                                               std::shared_ptr<StopToken> stop, std::shared_ptr<RecordingClock> clock) {
  AVFormatContext* context = nullptr;
  if (avformat_alloc_output_context2(&context, format, nullptr, path.c_str()) < 0 || !context) return nullptr;
  return std::shared_ptr<OutputFile>(new OutputFile(context, path, std::move(stop), std::move(clock)));
}

OutputFile::OutputFile(AVFormatContext* context, std::string path, std::shared_ptr<StopToken> stop,
                       std::shared_ptr<RecordingClock> clock)
    : context_(context), path_(std::move(path)), stop_(std::move(stop)), clock_(std::move(clock)) {
  const size_t slash = path_.rfind('/');
  folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
}

OutputFile::~OutputFile() {
  std::string report;
  {
    std::lock_guard<std::mutex> hold(lock_);
    report = CloseLocked();
  }
  if (!report.empty()) NoteReason(*stop_, report);
  avformat_free_context(context_);
}

std::string OutputFile::CloseLocked() {
  if (context_->pb && !(context_->oformat->flags & AVFMT_NOFILE)) {
    if (failure_ == 0) keptBytes_ = std::max<int64_t>(keptBytes_, avio_tell(context_->pb));
    avio_closep(&context_->pb);
  }
  sync_.reset();  // the last bytes, trailer included, reach the disk
  // A write refused for good (a trailer cut short by a full disk) left a
  // torn piece after the last complete fragment: it goes.
  if (failure_ < 0 && hasPackets_ && keptBytes_ > 0)
    platform::TruncateFile(writingPath_.empty() ? path_ : writingPath_, keptBytes_);
  std::string report;
  if (hasPackets_ && keptBytes_ > 0) {
    if (const int error = TakePathLocked(); error != 0) report = KeepUnderVisibleNameLocked(error);
  } else if (!writingPath_.empty()) {
    // Nothing was written: the hidden file goes, and whatever had the path stays.
    std::remove(writingPath_.c_str());
    writingPath_.clear();
  }
  // Finished, or never worth keeping: nothing to recover, unless the file
  // is still under its hidden name.
  if (writingPath_.empty()) journal_.reset();
  return report;
}

int OutputFile::TakePathLocked() {
  // The open file goes with its name.
  if (writingPath_.empty()) return 0;
  if (std::rename(writingPath_.c_str(), path_.c_str()) != 0) return errno;
  writingPath_.clear();
  if (journal_) journal_->TookPath();
  return 0;
}

std::string OutputFile::KeepUnderVisibleNameLocked(int renameError) {
  // The hidden name without its dot, with the final name's extension: short
  // enough for any folder, and unlike anything the user has there.
  std::string visible = writingPath_;
  visible.erase(writingPath_.rfind('/') + 1, 1);  // npos + 1: a name without a folder
  const std::string finalName = path_.substr(path_.rfind('/') + 1);
  const size_t dot = finalName.rfind('.');
  const std::string extension = dot != std::string::npos && finalName.size() - dot <= 8 ? finalName.substr(dot) : "";
  visible += extension;
  const std::string failure = "The recording could not be named " + path_ + " (" + std::strerror(renameError) + ")";
  // link() never replaces a file that is there already.
  if (::link(writingPath_.c_str(), visible.c_str()) != 0)
    return failure + "; it is kept as " + writingPath_ + " and recovered at the next start";
  ::unlink(writingPath_.c_str());
  writingPath_.clear();
  return failure + "; it is kept as " + visible;
}

bool OutputFile::Open() {
  std::lock_guard<std::mutex> hold(lock_);
  if (context_->pb) return true;
  if (context_->oformat->flags & AVFMT_NOFILE) return true;
  // A path the finished file could never take is refused before anything
  // is written: a whole recording must not end under a hidden name.
  if (const std::string problem = platform::RecordingPathProblem(path_); !problem.empty()) {
    log::ErrLine("Cannot record to " + path_ + ": " + problem);
    return false;
  }
  writingPath_ = CreateHiddenFileBeside(path_, "recording");
  if (writingPath_.empty()) return false;
  journal_ = std::make_unique<JournalEntry>(path_, writingPath_);
  if (avio_open(&context_->pb, writingPath_.c_str(), AVIO_FLAG_READ_WRITE) < 0) {
    journal_.reset();
    std::remove(writingPath_.c_str());
    writingPath_.clear();
    return false;
  }
  sync_ = std::make_unique<FragmentSync>(writingPath_);
  return true;
}

int OutputFile::WriteHeader(AVDictionary** options) {
  std::lock_guard<std::mutex> hold(lock_);
  AVDictionary* settings = nullptr;
  if (options && *options) av_dict_copy(&settings, *options, 0);
  if (Fragmented(context_->oformat)) {
    // The header waits for the first packets: the encoders keep their
    // configuration in-band.
    av_dict_set(&settings, "movflags", "+frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
    av_dict_set(&settings, "frag_duration", kFragmentUs, 0);
  }
  // Every fragment leaves the process as soon as it is complete.
  av_dict_set(&settings, "flush_packets", "1", 0);
  const int code = avformat_write_header(context_, &settings);
  av_dict_free(&settings);
  headerWritten_ = code >= 0;
  return code;
}

int OutputFile::WritePacket(AVPacket* packet) {
  int code;
  std::string stopCause;
  bool lookAtSpace = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (failure_ < 0) {
      av_packet_unref(packet);
      return failure_;
    }
    if (finished_ || !headerWritten_ || packet->stream_index >= static_cast<int>(context_->nb_streams)) {
      av_packet_unref(packet);
      return AVERROR(EINVAL);
    }
    code = av_interleaved_write_frame(context_, packet);
    stopCause = CheckAfterWriteLocked(code);
    if (code >= 0 && stopCause.empty()) {
      const auto now = std::chrono::steady_clock::now();
      lookAtSpace = now >= nextSpaceCheck_;
      if (lookAtSpace) nextSpaceCheck_ = now + kSpaceCheckInterval;
    }
  }
  // The file system is asked, and the stop reported, outside the file's
  // lock: the other writers of the file do not wait for either.
  if (lookAtSpace) {
    const std::optional<uint64_t> free = platform::FreeBytesAt(folder_);
    if (free && *free < kLowDiskSpaceBytes) stopCause = "Low disk space";
  }
  if (!stopCause.empty()) EndRecordingFor(*stop_, *clock_, stopCause, path_);
  return code;
}

std::string OutputFile::CheckAfterWriteLocked(int code) {
  if (code < 0) {
    if (!platform::PersistentWriteFailure(code)) return "";
    failure_ = code;
    return code == AVERROR(ENOSPC) || code == AVERROR(EDQUOT) ? "Disk full" : AvErrorText(code);
  }
  hasPackets_ = true;
  // Every write is flushed: what the muxer has handed over is in the file.
  if (context_->pb) {
    const int64_t written = avio_tell(context_->pb);
    if (written > keptBytes_ && sync_) sync_->Written();
    keptBytes_ = written;
    // With its first fragment; a name that could not be taken then is tried
    // once more at the close, not at every packet.
    if (keptBytes_ > 0 && !pathRefused_) pathRefused_ = TakePathLocked() != 0;
  }
  return "";
}

void OutputFile::SetStartTimeOnce(int trackIndex, int64_t startTime) {
  std::lock_guard<std::mutex> hold(lock_);
  if (trackIndex < 0 || trackIndex >= static_cast<int>(context_->nb_streams)) return;
  AVStream* track = context_->streams[trackIndex];
  if (track->start_time <= 0) track->start_time = startTime;
}

int OutputFile::Finish() {
  std::string report;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (finished_) return finishResult_;
    finished_ = true;
    // The file system refused a write: a trailer would only leave a torn
    // piece after the last complete fragment.
    finishResult_ = failure_ < 0 ? failure_ : headerWritten_ ? av_write_trailer(context_) : AVERROR(EINVAL);
    if (headerWritten_ && finishResult_ < 0) failure_ = finishResult_;
    // The file is complete: close it now rather than when the last input lets go.
    report = CloseLocked();
  }
  if (!report.empty()) NoteReason(*stop_, report);
  return finishResult_;
}

bool OutputFile::failed() const {
  std::lock_guard<std::mutex> hold(lock_);
  return failure_ < 0;
}

bool OutputFile::finished() const {
  std::lock_guard<std::mutex> hold(lock_);
  return finished_;
}

}  // namespace capmill
