/*
 * Keeps a small key=value note on disk for each file a recording writes, and at start turns the
 * files named by notes of ended processes into finished copies. A JournalEntry writes its note
 * when made and again when its file takes its final path. Each write goes through a temporary file
 * renamed over the note, and the note is removed when the entry is destroyed.
 * RecoverUnfinishedRecordings reads each note whose process is gone and remuxes the named file
 * into a numbered "(recovered)" copy through Rewrite. It checks the copy's packet count with
 * CountPackets before removing the original and the note. A hook set by SetRecoveredCopyHook sees
 * each copy between writing and checking.
 */
#include "src/output/RecordingJournal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/FileSystem.h"
#include "src/output/HiddenFile.h"

namespace capmill {
namespace {

// A single hook for the process, made on first use; it stays empty unless set, and Rewrite skips
// an empty hook.
std::function<void(const std::string&)>& RecoveredCopyHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// Returns "" when there is no state folder or the journal folder cannot be made; callers then note
// or recover nothing.
std::string JournalFolder() {
  const std::string state = platform::StateFolder();
  if (state.empty()) return "";
  const std::string folder = state + "/journal";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return std::filesystem::is_directory(folder, ignored) ? folder : "";
}

// Lines without '=' are skipped, a repeated key keeps its last value, and a value is everything
// after the first '='. A file that cannot be read gives an empty map.
std::map<std::string, std::string> ReadEntry(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Counts the packets a file holds (what can be read of it).
long CountPackets(const std::string& path) {
  // Returns -1 when the file cannot be opened or its streams cannot be probed. Counting stops at
  // the first read error, so a torn tail counts only what came before it.
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return -1;
  long packets = -1;
  if (avformat_find_stream_info(input, nullptr) >= 0) {
    packets = 0;
    AVPacket* packet = av_packet_alloc();
    while (packet && av_read_frame(input, packet) >= 0) {
      ++packets;
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&input);
  return packets;
}

// Copies every packet of source into a finished file at target (written
// under a hidden name, named once verified). Returns the packets copied, or
// -1 when the copy failed or lost any.
long Rewrite(const std::string& source, const std::string& target) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, source.c_str(), nullptr, nullptr) < 0) return -1;
  long copied = -1;
  AVFormatContext* output = nullptr;
  // An empty name means no hidden file could be made, and the first check below breaks out.
  const std::string writing = CreateHiddenFileBeside(target, "recovering");
  // The loop runs once, so each failure can break to the single cleanup after it.
  do {
    if (writing.empty() || avformat_find_stream_info(input, nullptr) < 0) break;
    if (avformat_alloc_output_context2(&output, nullptr, nullptr, target.c_str()) < 0 || !output) break;
    bool tracks = true;
    // Streams are added in input order, so input index i is output index i, which the packet loop
    // relies on.
    for (unsigned i = 0; i < input->nb_streams && tracks; ++i) {
      AVStream* track = avformat_new_stream(output, nullptr);
      tracks = track && avcodec_parameters_copy(track->codecpar, input->streams[i]->codecpar) >= 0;
      if (tracks) {
        track->time_base = input->streams[i]->time_base;
        track->codecpar->codec_tag = 0;
        // A track's name (the desktop's sound beside the microphone's) stays.
        av_dict_copy(&track->metadata, input->streams[i]->metadata, 0);
      }
    }
    if (!tracks || avio_open(&output->pb, writing.c_str(), AVIO_FLAG_WRITE) < 0) break;
    if (avformat_write_header(output, nullptr) < 0) break;
    long packets = 0;
    bool written = true;
    AVPacket* packet = av_packet_alloc();
    // A cut-off file ends in a torn fragment: reading stops there.
    while (packet && written && av_read_frame(input, packet) >= 0) {
      const AVStream* from = input->streams[packet->stream_index];
      // The output time base may have been changed by avformat_write_header, so each packet is
      // rescaled per stream.
      av_packet_rescale_ts(packet, from->time_base, output->streams[packet->stream_index]->time_base);
      written = av_interleaved_write_frame(output, packet) >= 0;
      ++packets;
    }
    av_packet_free(&packet);
    // copied is set only when every packet read was written and the trailer succeeded.
    if (written && av_write_trailer(output) >= 0) copied = packets;
  } while (false);
  if (output) {
    // A failed close also fails the copy.
    if (output->pb && avio_closep(&output->pb) < 0) copied = -1;
    avformat_free_context(output);
  }
  avformat_close_input(&input);
  // The hook runs before the count, so anything it does to the copy shows in the check.
  if (copied > 0 && RecoveredCopyHook()) RecoveredCopyHook()(writing);
  // Named only once it holds every packet the original could give.
  if (copied > 0 && CountPackets(writing) == copied && std::rename(writing.c_str(), target.c_str()) == 0)
    return copied;
  if (!writing.empty()) std::remove(writing.c_str());
  // 0 only when the source gave no packet and everything else succeeded; any other failure is -1.
  return copied == 0 ? 0 : -1;
}

// "<folder>/<stem> (recovered).<ext>", numbered when taken.
std::string RecoveredPathFor(const std::string& finalPath) {
  const std::filesystem::path path(finalPath);
  const std::string extension = path.has_extension() ? path.extension().string() : ".mp4";
  for (int number = 1;; ++number) {
    const std::string name = path.stem().string() + (number == 1 ? " (recovered)" : " (recovered " +
                                                                      std::to_string(number) + ")") + extension;
    const std::filesystem::path candidate = path.parent_path() / name;
    if (!std::filesystem::exists(candidate)) return candidate.string();
  }
}

}  // namespace

void SetRecoveredCopyHook(std::function<void(const std::string&)> hook) { RecoveredCopyHook() = std::move(hook); }

JournalEntry::JournalEntry(const std::string& finalPath, const std::string& writingPath)
    : finalPath_(finalPath), writingPath_(writingPath) {
  // The process id plus this counter, as in "<pid>-3.entry", keeps note names distinct within a
  // process and across processes.
  static std::atomic<long> counter{0};
  const std::string folder = JournalFolder();
  // The note has one line per key, so a path with a newline could not be stored and is not noted.
  if (folder.empty() || finalPath.find('\n') != std::string::npos || writingPath.find('\n') != std::string::npos)
    return;
  entryPath_ = folder + "/" + std::to_string(platform::OwnProcessId()) + "-" + std::to_string(++counter) + ".entry";
  Write(false);
}

JournalEntry::~JournalEntry() {
  if (!entryPath_.empty()) std::remove(entryPath_.c_str());
}

void JournalEntry::TookPath() { Write(true); }

void JournalEntry::Write(bool tookPath) {
  if (entryPath_.empty()) return;
  // Replaced whole: a crash while writing leaves the earlier note.
  const std::string temporary = entryPath_ + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "pid=" << platform::OwnProcessId() << "\npath=" << finalPath_ << "\nwriting=" << writingPath_
        << "\ntaken=" << (tookPath ? 1 : 0) << "\n";
    if (!out) return;
  }
  std::rename(temporary.c_str(), entryPath_.c_str());
}

int RecoverUnfinishedRecordings(const std::function<void(const RecoveredRecording&)>& report) {
  const std::string folder = JournalFolder();
  if (folder.empty()) return 0;
  int recovered = 0;
  std::error_code ignored;
  // With the error code, an unreadable folder just yields no entries.
  for (const auto& item : std::filesystem::directory_iterator(folder, ignored)) {
    const std::string entry = item.path().string();
    // Skips ".new" temporaries and anything else that is not a note.
    if (item.path().extension() != ".entry") continue;
    std::map<std::string, std::string> values = ReadEntry(entry);
    const long pid = std::atol(values["pid"].c_str());
    // Still being written, by this process or another.
    if (pid == platform::OwnProcessId() || platform::ProcessRunning(pid)) continue;
    const std::string finalPath = values["path"];
    // With taken=1 the file already sits at its final path; otherwise it is still under its hidden
    // writing name.
    const std::string source = values["taken"] == "1" ? finalPath : values["writing"];
    // If the note lacks a path or the file is gone, only the note is removed.
    if (!finalPath.empty() && !source.empty() && std::filesystem::exists(source)) {
      RecoveredRecording result{source, RecoveredPathFor(finalPath), 0};
      // Killed before its first byte: nothing to copy.
      result.packets = std::filesystem::file_size(source, ignored) == 0 ? 0 : Rewrite(source, result.recovered);
      // On success the original is removed, counted and reported.
      if (result.packets > 0) {
        std::remove(source.c_str());
        ++recovered;
        if (report) report(result);
      } else if (result.packets == 0 && source != finalPath) {
        std::remove(source.c_str());  // a hidden file with nothing in it
      } else if (result.packets < 0) {
        // Left as it was, note and all: a hidden original forgotten here
        // would be a recording no one finds again.
        continue;
      }
    }
    // The note is removed in every case except a failed copy.
    std::remove(entry.c_str());
  }
  return recovered;
}

}  // namespace capmill
