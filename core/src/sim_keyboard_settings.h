// What tests can change of the keyboard settings this computer reports:
// the supported input sources and whether the local keyboard layout type
// is kept.
#pragma once

#include <optional>
#include <string>

namespace quillon::core {

// The JSON text main_supported_input_source answers.
std::string supportedInputSources();
// None: back to the two sources of this computer.
void setSupportedInputSources(std::optional<std::string> text);
// Off: set_local_kb_layout_type keeps nothing (a read-only store).
bool kbLayoutTypeStored();
void setKbLayoutTypeStored(bool stored);

} // namespace quillon::core
