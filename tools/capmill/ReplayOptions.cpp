/*
 * Splits the replay command's arguments into its own options and the arguments left for the record
 * command's parser, and builds the file name each saved replay gets.
 */
#include "ReplayOptions.h"

#include <sys/stat.h>

#include <cstdlib>

namespace capmill::cli {

const char kReplayUsage[] =
    "usage: capmill replay DIR --keep SECONDS [--max-memory MB] [--save-on-exit]\n"
    "                      --record OUT.mp4 [the record command's options]\n"
    "Records as 'capmill record OUT.mp4' does and keeps the last SECONDS (5-600) of\n"
    "picture and sound in memory. Each SIGUSR1 saves them to\n"
    "DIR/\"Replay YYYY-MM-DD HH-MM-SS.mp4\" (DIR is made when missing) and prints\n"
    "\"replay saved: PATH (N.N s)\" or \"replay not saved: REASON\" on standard output.\n"
    "SIGINT or SIGTERM ends it as it ends a recording, without a save unless\n"
    "--save-on-exit. Exit codes as record's; 3 also when a save failed.\n"
    "  --keep SECONDS    how much to keep\n"
    "  --max-memory MB   the most the kept seconds may take (default 512; past it,\n"
    "                    fewer seconds are kept)\n"
    "  --save-on-exit    save the last seconds when the recording ends\n"
    "  --record OUT.mp4  the recording the seconds are kept from (needed for now)\n";

namespace {

// A whole number within [low, high], or nullopt.
std::optional<int> Number(const std::string& text, int low, int high) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // strtol clamps an overflowing value to LONG_MAX or LONG_MIN, which lies outside every range
  // used here, so it is refused without an errno check; an empty text is refused because strtol
  // would read it as 0.
  if (text.empty() || *end != '\0' || value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<ReplayOptions> ParseReplayOptions(const std::vector<std::string>& args,
                                                std::vector<std::string>& recordArgs, std::string& error) {
  ReplayOptions options;
  std::string output;
  std::vector<std::string> rest;
  // DIR comes first: a value of the record command's options is never taken for it.
  size_t first = 0;
  // DIR is taken only from the first argument, and only when it does not start with '-'; otherwise
  // dir stays empty and the error below reports it.
  if (!args.empty() && !args[0].empty() && args[0][0] != '-') options.dir = args[first++];
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return options;
    }
    if (arg == "--keep" || arg == "--max-memory" || arg == "--record") {
      if (!hasValue) {
        error = arg + " needs a value";
        return std::nullopt;
      }
      const std::string& value = args[++i];
      if (arg == "--record") {
        output = value;
        continue;
      }
      const std::optional<int> number = arg == "--keep" ? Number(value, 5, 600) : Number(value, 16, 65536);
      if (!number) {
        error = arg == "--keep" ? "--keep takes 5 to 600 seconds" : "--max-memory takes 16 to 65536 MB";
        return std::nullopt;
      }
      (arg == "--keep" ? options.keep : options.maxMemoryMb) = *number;
    } else if (arg == "--save-on-exit") {
      options.saveOnExit = true;
    } else {
      // Anything that is not a replay option passes through in order, values included, for the
      // record parser to check.
      rest.push_back(arg);
    }
  }
  // The errors are checked in this order, so only the first missing item is reported; keep can be
  // 0 only when no --keep was accepted, since any accepted value is at least 5.
  if (options.dir.empty()) error = "replay needs a folder for the replays (try capmill replay --help)";
  else if (options.keep == 0) error = "replay needs --keep SECONDS";
  else if (output.empty()) error = "replay needs --record OUT.mp4: the seconds are kept from a recording";
  if (!error.empty()) return std::nullopt;
  // The --record value goes first, so the record parser takes it as its output file.
  recordArgs = {output};
  recordArgs.insert(recordArgs.end(), rest.begin(), rest.end());
  return options;
}

std::string ReplayPath(const std::string& dir, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "Replay %Y-%m-%d %H-%M-%S", &local);
  const std::string stem = dir + "/" + stamp;
  std::string path = stem + ".mp4";
  struct stat taken {};
  // lstat counts any existing entry, a dangling symbolic link included, as taken; a clash within
  // the same second gives "... (2).mp4", then (3) and so on.
  for (int n = 2; ::lstat(path.c_str(), &taken) == 0; ++n) path = stem + " (" + std::to_string(n) + ").mp4";
  return path;
}

}  // namespace capmill::cli
