// Log lines of the simulated peers, on the standard error stream. Never
// pass a password, code or typed text here.
#pragma once

#include <string>

namespace quillon::sim {

void logLine(const std::string &text);

} // namespace quillon::sim
