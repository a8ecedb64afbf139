// `capmill replay DIR --keep SECONDS ... --record OUT.mp4`: a recording whose
// last seconds are kept in memory and saved into DIR at each SIGUSR1.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace capmill::cli {

struct ReplayOptions {
  std::string dir;
  int keep = 0;         // seconds, 5-600
  int maxMemoryMb = 0;  // 0: the engine's own cap
  bool saveOnExit = false;
  bool help = false;
};

// Takes the replay command's own options; the record command's, with
// --record's OUT.mp4 first, go to recordArgs. nullopt with `error` set for
// arguments it cannot take.
std::optional<ReplayOptions> ParseReplayOptions(const std::vector<std::string>& args,
                                                std::vector<std::string>& recordArgs, std::string& error);

// DIR/"Replay YYYY-MM-DD HH-MM-SS.mp4" for the local time `when`, or the
// first of " (2)", " (3)"... that names no file yet.
std::string ReplayPath(const std::string& dir, std::time_t when);

extern const char kReplayUsage[];

}  // namespace capmill::cli
