/*
 * Measures recorded media for tests. ProbeFile opens a file with libavformat, records codec facts
 * and every packet's timestamps and key flags in parallel per-stream vectors, and the helpers
 * above it turn those into start times and durations. TopLevelBoxes reads box offsets straight
 * from the bytes. The remaining functions pipe the file through the ffmpeg tool to check decoding,
 * or to get mono audio, one picture, one pixel per frame or a 32-bit value drawn at the top left
 * of each frame. The audio helpers split sound into 4096-sample blocks and call a block silent
 * when its energy is at most 1e-6.
 */
#include "MediaProbe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "Processes.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace testsupport {

// Uses the smallest pts rather than the first, because packets can arrive in decode order. For
// example, pts {3, 1, 2} with time base 1/1000 gives 0.001 s. Returns 0 when there are no packets
// or the denominator is zero.
double ProbedStream::StartSeconds() const {
  if (pts.empty() || timeBaseDen == 0) return 0;
  return static_cast<double>(*std::min_element(pts.begin(), pts.end())) * timeBaseNum / timeBaseDen;
}

// Measures the span from the lowest to the highest pts, leaving out the last packet's own length.
// For example, pts 0 and 90000 at 1/90000 give 1 s. Needs at least two packets.
double ProbedStream::DurationSeconds() const {
  if (pts.size() < 2 || timeBaseDen == 0) return 0;
  const auto [low, high] = std::minmax_element(pts.begin(), pts.end());
  return static_cast<double>(*high - *low) * timeBaseNum / timeBaseDen;
}

std::vector<int64_t> ProbedStream::SortedPts() const {
  std::vector<int64_t> sorted = pts;
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// The pointer points into streams, so it is valid only while this ProbedFile lives and streams is
// not resized.
const ProbedStream* ProbedFile::Video() const {
  for (const auto& stream : streams)
    if (stream.type == "video") return &stream;
  return nullptr;
}

const ProbedStream* ProbedFile::Audio() const {
  for (const auto& stream : streams)
    if (stream.type == "audio") return &stream;
  return nullptr;
}

// Returns ok false and no streams when the file cannot be opened or its stream info cannot be
// read.
ProbedFile ProbeFile(const std::string& path) {
  ProbedFile result;
  AVFormatContext* file = nullptr;
  if (avformat_open_input(&file, path.c_str(), nullptr, nullptr) < 0) return result;
  if (avformat_find_stream_info(file, nullptr) < 0) {
    avformat_close_input(&file);
    return result;
  }
  result.ok = true;
  result.format = file->iformat->name;
  // duration is in AV_TIME_BASE units (microseconds): 2500000 gives 2.5 s, and an unknown or
  // non-positive value gives 0.
  result.durationSeconds = file->duration > 0 ? file->duration / static_cast<double>(AV_TIME_BASE) : 0;
  for (unsigned i = 0; i < file->nb_streams; ++i) {
    const AVStream* stream = file->streams[i];
    const AVCodecParameters* par = stream->codecpar;
    ProbedStream probed;
    // Streams are appended in index order, so result.streams[packet->stream_index] below addresses
    // the matching entry.
    probed.type = par->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : par->codec_type == AVMEDIA_TYPE_AUDIO ? "audio" : "other";
    probed.codec = avcodec_get_name(par->codec_id);
    // A title, read after handler_name, replaces it when both are present.
    for (const char* key : {"handler_name", "title"})
      if (const AVDictionaryEntry* name = av_dict_get(stream->metadata, key, nullptr, 0)) probed.name = name->value;
    probed.width = par->width;
    probed.height = par->height;
    // A negative format means none is set, so pixelFormat stays as it was.
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->format >= 0)
      probed.pixelFormat = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
    probed.sampleRate = par->sample_rate;
    probed.timeBaseNum = stream->time_base.num;
    probed.timeBaseDen = stream->time_base.den;
    probed.extradataSize = par->extradata_size;
    result.streams.push_back(probed);
  }
  AVPacket* packet = av_packet_alloc();
  // Each packet adds one entry to pts, dts, positions and key, so equal indexes describe the same
  // packet, in file order.
  while (av_read_frame(file, packet) >= 0) {
    ProbedStream& stream = result.streams[packet->stream_index];
    stream.pts.push_back(packet->pts);
    stream.dts.push_back(packet->dts);
    stream.positions.push_back(packet->pos);
    stream.key.push_back(packet->flags & AV_PKT_FLAG_KEY);
    if (packet->flags & AV_PKT_FLAG_KEY) ++stream.keyFrames;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&file);
  return result;
}

// Each box starts with a big-endian 32-bit size and a 4-character type. Bytes 00 00 00 18 'f' 't'
// 'y' 'p' give size 24, so the next box is read at offset 24. Offsets come back in file order, and
// an unreadable file gives an empty list.
std::vector<int64_t> TopLevelBoxes(const std::string& path, const std::string& type) {
  std::vector<int64_t> offsets;
  std::ifstream file(path, std::ios::binary);
  for (int64_t at = 0;;) {
    unsigned char header[16];
    file.seekg(at);
    if (!file.read(reinterpret_cast<char*>(header), 8)) break;
    uint64_t size = (uint64_t{header[0]} << 24) | (uint64_t{header[1]} << 16) | (uint64_t{header[2]} << 8) | header[3];
    // A size of 1 means the real size is the 64-bit value that follows the type.
    if (size == 1) {  // the size follows as 64 bits
      if (!file.read(reinterpret_cast<char*>(header + 8), 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
    }
    if (std::string(reinterpret_cast<char*>(header + 4), 4) == type) offsets.push_back(at);
    if (size < 8) break;  // to the end of the file, or torn
    at += static_cast<int64_t>(size);
  }
  return offsets;
}

// Returns ffmpeg's error-level messages from one full decode, empty when the decode is clean. The
// exit status is ignored. videoFrames receives ffprobe's frame count for the first video stream,
// or 0 when its output does not parse.
std::string DecodeErrors(const std::string& path, int* videoFrames) {
  std::string output;
  // Every frame is decoded at its own timestamp: the null output's default
  // frame-rate conversion rounds wall-clock stamps to 1/frame rate and then
  // reports two frames landing on one slot, which is no decoding error.
  RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -fps_mode passthrough -enc_time_base -1 -f null - ", &output);
  if (videoFrames) {
    std::string count;
    RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" +
                   path + "'",
               &count);
    *videoFrames = std::atoi(count.c_str());
  }
  return output;
}

// track counts audio streams only. Only the first channel is kept, resampled to 44100 Hz mono
// floats. The result is empty when the pipe cannot open.
std::vector<float> DecodeAudio(const std::string& path, int track) {
  std::vector<float> samples;
  FILE* pipe = ::popen(("ffmpeg -nostdin -v quiet -i '" + path + "' -map 0:a:" + std::to_string(track) + " -af \"pan=mono|c0=c0\" -ar 44100 -f f32le - 2>/dev/null").c_str(), "r");
  if (!pipe) return samples;
  float buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, sizeof(float), 4096, pipe)) > 0) samples.insert(samples.end(), buffer, buffer + n);
  ::pclose(pipe);
  return samples;
}

// For example, {1, -1} gives 1. Empty input gives 0.
double Rms(const std::vector<float>& samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / samples.size());
}

// Normalises so that a pure sine filling a block scores about 1. With amplitude A, total ≈ N·A²/2
// and power ≈ (N·A/2)², so 2·power/(N·total) ≈ 1. A trailing partial block is ignored, and fewer
// than 4096 samples give 0.
double ToneShare(const std::vector<float>& samples, double frequencyHz, int sampleRate) {
  // Goertzel power at the frequency against the total power, per block of
  // about 93 ms (a pause may jump the tone's phase), averaged over the blocks.
  constexpr size_t kBlock = 4096;
  constexpr double kSilentBlockEnergy = 1e-6;
  if (samples.size() < kBlock) return 0;
  const double coefficient = 2 * std::cos(2 * M_PI * frequencyHz / sampleRate);
  double shareSum = 0;
  size_t blocks = 0;
  for (size_t start = 0; start + kBlock <= samples.size(); start += kBlock, ++blocks) {
    double s1 = 0, s2 = 0, total = 0;
    for (size_t i = start; i < start + kBlock; ++i) {
      const double s0 = samples[i] + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
      total += static_cast<double>(samples[i]) * samples[i];
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // Silent blocks are left out of the average, and input that is silent throughout gives 0.
    if (total > kSilentBlockEnergy) shareSum += 2 * power / (kBlock * total);
    else --blocks;  // the silence before the first sound, or of a lost device
  }
  return blocks > 0 ? shareSum / blocks : 0;
}

namespace {
constexpr size_t kSoundBlock = 4096;
// Whether each block of the sound carries any.
std::vector<bool> SoundedBlocks(const std::vector<float>& samples) {
  std::vector<bool> sounded;
  for (size_t start = 0; start + kSoundBlock <= samples.size(); start += kSoundBlock) {
    double total = 0;
    for (size_t i = start; i < start + kSoundBlock; ++i) total += static_cast<double>(samples[i]) * samples[i];
    sounded.push_back(total > 1e-6);
  }
  return sounded;
}
}  // namespace

// The scan starts one block before the first sounded block, since a quiet onset there can pass
// 1e-4 per sample while that block's total stays at or below 1e-6. For example, if block 3 is the
// first sounded one, the scan starts at sample 8192. Returns -1 when no sample is found.
double FirstSoundSeconds(const std::vector<float>& samples, int sampleRate) {
  // Find the block, then the first sample in it that is not silent.
  const std::vector<bool> sounded = SoundedBlocks(samples);
  for (size_t block = 0; block < sounded.size(); ++block) {
    if (!sounded[block]) continue;
    for (size_t i = block > 0 ? (block - 1) * kSoundBlock : 0; i < samples.size(); ++i)
      if (std::abs(samples[i]) > 1e-4) return static_cast<double>(i) / sampleRate;
  }
  return -1;
}

// Counts silent blocks between the first and last sounded ones; silence at either end is excluded.
// last.base() points just past the last sounded block. No sounded block gives 0.
int SilentBlocksInside(const std::vector<float>& samples) {
  const std::vector<bool> sounded = SoundedBlocks(samples);
  const auto first = std::find(sounded.begin(), sounded.end(), true);
  const auto last = std::find(sounded.rbegin(), sounded.rend(), true);
  if (first == sounded.end()) return 0;
  return static_cast<int>(std::count(first, last.base(), false));
}

// Packs the pixel as 0xRRGGBB. Out-of-range coordinates and an empty picture both give 0, which is
// the same as black.
uint32_t RgbPicture::At(int x, int y) const {
  if (!ok() || x < 0 || y < 0 || x >= width || y >= height) return 0;
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

// The size comes from the probe, and the seek time is formatted to milliseconds. rgb is cleared
// when fewer than width·height·3 bytes arrive. A failed probe or pipe returns a default picture.
RgbPicture DecodePicture(const std::string& path, double seconds) {
  RgbPicture picture;
  const ProbedFile file = ProbeFile(path);
  if (!file.ok || !file.Video()) return picture;
  picture.width = file.Video()->width;
  picture.height = file.Video()->height;
  char at[32];
  std::snprintf(at, sizeof at, "%.3f", seconds);
  FILE* pipe = ::popen(("ffmpeg -nostdin -v quiet -ss " + std::string(at) + " -i '" + path +
                        "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null")
                           .c_str(),
                       "r");
  if (!pipe) return {};
  picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
  const size_t read = std::fread(picture.rgb.data(), 1, picture.rgb.size(), pipe);
  ::pclose(pipe);
  if (read != picture.rgb.size()) picture.rgb.clear();
  return picture;
}

// Returns one 0xRRGGBB value per decoded frame for the pixel at (x, y). It is empty when the pipe
// fails.
std::vector<uint32_t> PixelInEveryFrame(const std::string& path, int x, int y) {
  // Every frame as it was recorded: no frame rate conversion drops or repeats one.
  FILE* pipe = ::popen(("ffmpeg -nostdin -v quiet -i '" + path + "' -vf format=rgb24,crop=1:1:" + std::to_string(x) + ":" +
                        std::to_string(y) + " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 - 2>/dev/null")
                           .c_str(),
                       "r");
  std::vector<uint32_t> colours;
  if (!pipe) return colours;
  uint8_t rgb[3];
  while (std::fread(rgb, 1, 3, pipe) == 3) colours.push_back(rgb[0] << 16 | rgb[1] << 8 | rgb[2]);
  ::pclose(pipe);
  return colours;
}

// Crops a 512×16 grey strip at the top left. Each of its 32 16-pixel blocks is sampled at row 8,
// column bit·16+8, most significant bit first. A sampled level between 64 and 192 makes that frame
// nullopt. For example, levels 255 then 0 start the value with bits 10.
std::vector<std::optional<uint32_t>> DrawnClockInEveryFrame(const std::string& path) {
  constexpr int kBlock = 16, kBits = 32, kWidth = kBlock * kBits;
  FILE* pipe = ::popen(("ffmpeg -nostdin -v quiet -i '" + path + "' -vf crop=" + std::to_string(kWidth) + ":" +
                        std::to_string(kBlock) + ":0:0,format=gray -fps_mode passthrough -f rawvideo -pix_fmt gray - "
                        "2>/dev/null")
                           .c_str(),
                       "r");
  std::vector<std::optional<uint32_t>> clocks;
  if (!pipe) return clocks;
  std::vector<uint8_t> strip(kWidth * kBlock);
  while (std::fread(strip.data(), 1, strip.size(), pipe) == strip.size()) {
    uint32_t value = 0;
    bool clear = true;
    for (int bit = 0; bit < kBits; ++bit) {
      const int level = strip[(kBlock / 2) * kWidth + bit * kBlock + kBlock / 2];  // the block's middle
      clear = clear && (level < 64 || level > 192);
      value = value << 1 | (level > 128 ? 1u : 0u);
    }
    clocks.push_back(clear ? std::optional<uint32_t>(value) : std::nullopt);
  }
  ::pclose(pipe);
  return clocks;
}

// Each channel may differ by at most tolerance. For example, 0x102030 against 0x122030 with
// tolerance 2 gives true.
bool CloseColour(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0})
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tolerance) return false;
  return true;
}

}  // namespace testsupport
