// A replay's save, as `capmill replay` says it.
#pragma once

#include <cstdio>
#include <string>

namespace capmill::cli {

// Saves the running recording's last seconds into dir under a name of their
// own and prints "replay saved: PATH (N.N s)" or "replay not saved: REASON"
// on `out`. False when nothing was saved.
bool SaveReplay(const std::string& dir, std::FILE* out);

}  // namespace capmill::cli
