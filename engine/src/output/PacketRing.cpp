/*
 * Keeps a rolling window of a recording's encoded packets in memory and writes it out as an MP4 on
 * request. Take clones each incoming packet under the lock, gives each source stream a number
 * once, and files the packet into a picture or a sound queue. TrimLocked then drops whole picture
 * groups from the old end while the window exceeds the seconds or bytes allowed, and
 * DropSoundBeforeLocked drops sound older than the first kept picture. Content copies the tracks
 * and merges both queues by decode time into a RingContent. SaveRingContent writes that snapshot
 * without the ring's lock, shifting every timestamp by one common offset.
 */
#include "src/output/PacketRing.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/Log.h"
#include "src/base/AvError.h"
#include "src/base/RecordingClock.h"
#include "src/base/StopToken.h"
#include "src/output/OutputFile.h"

namespace capmill {

// The moved-from vectors are cleared so that the other object's destructor frees nothing this one
// now owns.
RingContent::RingContent(RingContent&& other) noexcept
    : tracks(std::move(other.tracks)), packets(std::move(other.packets)), seconds(other.seconds) {
  other.tracks.clear();
  other.packets.clear();
}

// Each packet reference and each track's parameters are owned here; the free calls also null the
// pointers.
RingContent::~RingContent() {
  for (AVPacket*& packet : packets) av_packet_free(&packet);
  for (auto& [index, track] : tracks) avcodec_parameters_free(&track.parameters);
}

// For example, 2 becomes 5 and 1000 becomes 600; maxBytes is kept as given.
PacketRing::PacketRing(int seconds, int64_t maxBytes)
    : keepSeconds_(std::clamp(seconds, kMinSeconds, kMaxSeconds)), maxBytes_(maxBytes) {}

PacketRing::~PacketRing() {
  for (std::deque<Entry>* kept : {&pictures_, &sounds_})
    for (Entry& entry : *kept) av_packet_free(&entry.packet);
  for (auto& [index, track] : tracks_) avcodec_parameters_free(&track.parameters);
}

// Decode time falls back to pts and show time falls back to dts, so a packet is dropped only when
// it has neither.
void PacketRing::Take(const AVPacket* packet, const AVStream* source) {
  const int64_t decodeTs = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  const int64_t showTs = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (decodeTs == AV_NOPTS_VALUE) return;
  const double unit = av_q2d(source->time_base);
  std::lock_guard<std::mutex> hold(lock_);
  auto known = trackOf_.find(source);
  // On a stream's first packet its parameters are copied. If the copy fails, the packet is dropped
  // and the stream stays unknown, so its next packet tries again.
  if (known == trackOf_.end()) {
    RingContent::Track track{avcodec_parameters_alloc(), source->time_base};
    if (!track.parameters || avcodec_parameters_copy(track.parameters, source->codecpar) < 0) {
      avcodec_parameters_free(&track.parameters);
      return;
    }
    // Tracks are never removed, so the map's size is the next free number: 0, 1, 2 and so on, in
    // order of first appearance.
    const int number = static_cast<int>(tracks_.size());
    tracks_[number] = track;
    known = trackOf_.emplace(source, number).first;
    // Only the first video stream seen becomes the picture track; packets of any other track go to
    // sounds_.
    if (source->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && videoTrack_ < 0) videoTrack_ = number;
  }
  const int number = known->second;
  const bool video = number == videoTrack_;
  const bool key = video && (packet->flags & AV_PKT_FLAG_KEY);
  // A picture before the first key frame cannot be shown: the ring begins there.
  if (video && beginSeconds_ < 0 && !key) return;
  // The ring keeps its own reference; if the clone fails, the packet is simply not kept.
  AVPacket* reference = av_packet_clone(packet);
  if (!reference) return;
  // The ring's number replaces the source index, so Content and the save look the packet up in
  // tracks by it.
  reference->stream_index = number;
  // For example, pts 3000 in a 1/1000 time base is stored as 3.0 seconds.
  const Entry entry{reference, key, static_cast<double>(showTs) * unit, static_cast<double>(decodeTs) * unit};
  (video ? pictures_ : sounds_).push_back(entry);
  bytes_ += reference->size;
  // A negative duration counts as zero, and max keeps the end from moving back. For example, dts
  // 90000 plus duration 3000 in 1/90000 gives 1.0333 s.
  if (video)
    videoEndSeconds_ = std::max(videoEndSeconds_, static_cast<double>(decodeTs + std::max<int64_t>(0, packet->duration)) * unit);
  // The first key frame fixes where the window starts; sound queued before that time is dropped.
  if (key && beginSeconds_ < 0) {
    beginSeconds_ = entry.startSeconds;
    DropSoundBeforeLocked(beginSeconds_);
  }
  TrimLocked();
}

// Sound is kept in arrival order, so this stops at the first entry at or after seconds.
void PacketRing::DropSoundBeforeLocked(double seconds) {
  while (!sounds_.empty() && sounds_.front().startSeconds < seconds) {
    bytes_ -= sounds_.front().packet->size;
    av_packet_free(&sounds_.front().packet);
    sounds_.pop_front();
  }
}

void PacketRing::TrimLocked() {
  // Before the first key frame no picture is held, so there is nothing to trim.
  if (beginSeconds_ < 0) return;
  for (;;) {
    // The second group's first picture: at most a second of pictures away.
    const auto next = std::find_if(pictures_.begin() + 1, pictures_.end(), [](const Entry& entry) { return entry.key; });
    // A single group is never trimmed, even past both limits.
    if (next == pictures_.end()) return;
    // For example, with 30 seconds kept, the picture ending at 40.0 and the next group starting at
    // 8.0, 32 ≥ 30, so the oldest group goes and the window starts at 8.0.
    const bool pastTime = videoEndSeconds_ - next->startSeconds >= keepSeconds_;
    const bool pastMemory = bytes_ > maxBytes_;
    if (!pastTime && !pastMemory) return;
    // The log fires once, the first time memory alone forces a trim; capped_ then stays true.
    if (!pastTime && !capped_) {
      capped_ = true;
      log::Debug(log::Format(160, "Replay buffer: %lld MiB hold only %.1f of the %.0f seconds asked\n",
                             static_cast<long long>(maxBytes_ >> 20), SecondsLocked(), keepSeconds_));
    }
    // erase does not free AVPackets, so the leaving group's references are freed first.
    for (auto picture = pictures_.begin(); picture != next; ++picture) {
      bytes_ -= picture->packet->size;
      av_packet_free(&picture->packet);
    }
    beginSeconds_ = next->startSeconds;
    pictures_.erase(pictures_.begin(), next);
    DropSoundBeforeLocked(beginSeconds_);
  }
}

double PacketRing::SecondsLocked() const { return beginSeconds_ < 0 ? 0 : videoEndSeconds_ - beginSeconds_; }

double PacketRing::Seconds() const {
  std::lock_guard<std::mutex> hold(lock_);
  return SecondsLocked();
}

bool PacketRing::Capped() const {
  std::lock_guard<std::mutex> hold(lock_);
  return capped_;
}

// Track parameters are copied even before any picture. A track whose allocation failed keeps null
// parameters, which SaveRingContent skips.
RingContent PacketRing::Content() const {
  RingContent content;
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [index, track] : tracks_) {
    RingContent::Track copy{avcodec_parameters_alloc(), track.timeBase};
    if (copy.parameters) avcodec_parameters_copy(copy.parameters, track.parameters);
    content.tracks[index] = copy;
  }
  if (beginSeconds_ < 0) return content;  // no picture yet
  // Both kinds in decode order, as a file takes them.
  content.packets.reserve(pictures_.size() + sounds_.size());
  size_t picture = 0, sound = 0;
  // This is a two-way merge of queues that are each in arrival order; on equal decode times the
  // picture goes first.
  while (picture < pictures_.size() || sound < sounds_.size()) {
    const bool takePicture = sound == sounds_.size() ||
                             (picture < pictures_.size() && pictures_[picture].decodeSeconds <= sounds_[sound].decodeSeconds);
    const Entry& entry = takePicture ? pictures_[picture++] : sounds_[sound++];
    // A packet whose clone fails is left out of the content.
    if (AVPacket* reference = av_packet_clone(entry.packet)) content.packets.push_back(reference);
  }
  content.seconds = SecondsLocked();
  return content;
}

std::string SaveRingContent(const RingContent& content, const std::string& path) {
  if (content.packets.empty()) return "the replay buffer holds nothing yet";
  // The stop token and clock are fresh and belong to this file only; a stop reason they gather is
  // returned at the end.
  const auto stop = std::make_shared<StopToken>();
  const auto clock = std::make_shared<RecordingClock>();
  const std::shared_ptr<OutputFile> file = OutputFile::Create(av_guess_format("mp4", nullptr, nullptr), path, stop, clock);
  if (!file) return "the file cannot be made";
  // The picture first, as in a recording: the sound came to the ring first.
  std::map<int, AVStream*> streams;
  // Two passes put video tracks first and every other track after them.
  for (const bool video : {true, false})
    for (const auto& [index, track] : content.tracks) {
      if (!track.parameters || (track.parameters->codec_type == AVMEDIA_TYPE_VIDEO) != video) continue;
      AVStream* stream = avformat_new_stream(file->context(), nullptr);
      if (!stream || avcodec_parameters_copy(stream->codecpar, track.parameters) < 0)
        return "the file's tracks cannot be made";
      // Clearing the tag lets the MP4 muxer choose its own.
      stream->codecpar->codec_tag = 0;
      stream->time_base = track.timeBase;
      streams[index] = stream;
    }
  if (!file->Open()) return "\"" + path + "\" cannot be created";
  if (file->WriteHeader(nullptr) < 0) return "the file's header cannot be written";
  // From zero: the first key frame shows at the file's start, and every
  // track moves by the same time, so that sound and picture stay in step
  // (the pictures decoded ahead of it get times before zero, as in a
  // recording's own file).
  double zero = INFINITY;
  // zero is the earliest show time of any packet, in seconds, across all tracks.
  for (const AVPacket* packet : content.packets) {
    const int64_t showTs = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    zero = std::min(zero, static_cast<double>(showTs) * av_q2d(content.tracks.at(packet->stream_index).timeBase));
  }
  for (const AVPacket* packet : content.packets) {
    const RingContent::Track& track = content.tracks.at(packet->stream_index);
    AVPacket* copy = av_packet_clone(packet);
    if (!copy) return "out of memory";
    // The common offset is converted into each track's units. For example, 12.5 s is 600000 in
    // 1/48000 and 1125000 in 1/90000.
    const int64_t shift = std::llround(zero / av_q2d(track.timeBase));
    if (copy->pts != AV_NOPTS_VALUE) copy->pts -= shift;
    if (copy->dts != AV_NOPTS_VALUE) copy->dts -= shift;
    AVStream* stream = streams.at(packet->stream_index);
    // The stream's time base may have been changed by the header write, so the packet is rescaled
    // to it after the shift.
    av_packet_rescale_ts(copy, track.timeBase, stream->time_base);
    copy->stream_index = stream->index;
    const int written = file->WritePacket(copy);
    av_packet_free(&copy);
    // Writing stops at the first failure, but Finish still runs below to close the file.
    if (written < 0 || file->failed()) break;
  }
  const int finished = file->Finish();
  // A stop reason is reported before the Finish result.
  if (const std::string reason = stop->reason(); !reason.empty()) return reason;
  if (finished < 0 || file->failed()) return "the file could not be written: " + AvErrorText(finished);
  return "";
}

}  // namespace capmill
