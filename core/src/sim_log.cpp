#include "sim_log.h"

#include <cstdio>
#include <mutex>

namespace quillon::sim {

void logLine(const std::string &text)
{
    // One write per line keeps lines of different threads apart.
    static std::mutex mutex;
    const std::string line = "[quillon] " + text + "\n";
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace quillon::sim
