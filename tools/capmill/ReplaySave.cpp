/*
 * Saves the engine's replay buffer under a new timestamped name in dir and prints the outcome on
 * out, asking the engine for its problem text when the save fails.
 */
#include "ReplaySave.h"

#include <algorithm>
#include <ctime>

#include "FileSummary.h"
#include "ReplayOptions.h"
#include "capmill/capmill.h"

namespace capmill::cli {

bool SaveReplay(const std::string& dir, std::FILE* out) {
  const std::string path = ReplayPath(dir, std::time(nullptr));
  if (qelSaveReplayBuffer(path.c_str()) == 1) {
    std::fprintf(out, "replay saved: %s (%.1f s)\n", path.c_str(), SummariseFile(path).durationSeconds);
    std::fflush(out);
    return true;
  }
  // The first call, with no buffer, gives the text's length; std::max keeps a negative result from
  // becoming a huge size.
  std::string reason(static_cast<size_t>(std::max(0, qelGetReplaySaveProblem(nullptr, 0))), '\0');
  // One more than the length counts the terminator slot std::string keeps.
  qelGetReplaySaveProblem(reason.data(), static_cast<int>(reason.size()) + 1);
  std::fprintf(out, "replay not saved: %s\n", reason.c_str());
  std::fflush(out);
  return false;
}

}  // namespace capmill::cli
