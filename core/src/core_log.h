// The stand-in core's log: one line per event on the standard error stream,
// where the app's own log also goes. Never pass a secret value.
#pragma once

#include <string>

namespace quillon::core {

void logWarning(const std::string &text);

// The system's text for an errno value.
std::string systemError(int error);

} // namespace quillon::core
