#include "core_log.h"

#include <cstdio>
#include <cstring>

namespace quillon::core {

void logWarning(const std::string &text)
{
    // One write per line keeps lines of several threads apart.
    const std::string line = "quillon: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string systemError(int error)
{
    char buffer[256] = {};
    // The GNU form answers a pointer that may not be the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

} // namespace quillon::core
