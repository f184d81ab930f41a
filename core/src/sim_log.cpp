#include "sim_log.h"

#include <cstdio>
#include <mutex>

namespace quillon::sim {

namespace {

// Constant-initialised, so that lines logged while the process exits still find it.
std::mutex s_mutex;

} // namespace

void logLine(const std::string &text)
{
    // One write per line keeps the lines of different threads apart.
    const std::string line = "[quillon] " + text + "\n";
    std::lock_guard lock(s_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace quillon::sim
