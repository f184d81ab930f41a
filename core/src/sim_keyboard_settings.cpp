/*
 * Holds two values that tests can change in one process-wide struct, where each getter and setter
 * takes the same mutex and copies the value in or out, so that calls from different threads do not
 * meet a half-written one.
 */
#include "sim_keyboard_settings.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace quillon::core {

namespace {

struct KeyboardSettings
{
    std::mutex mutex;
    std::optional<std::string> inputSources;
    bool kbLayoutTypeStored = true;
};

KeyboardSettings &keyboardSettings()
{
    static KeyboardSettings settings;
    return settings;
}

} // namespace

std::string supportedInputSources()
{
    KeyboardSettings &s = keyboardSettings();
    std::lock_guard lock(s.mutex);
    // An empty text still counts as set and is returned as it is; only std::nullopt brings back
    // the list below.
    if (s.inputSources)
        return *s.inputSources;
    using nlohmann::json;
    return json::array({json::array({"Input source 1", "input_source_1_tip"}),
                        json::array({"Input source 2", "input_source_2_tip"})})
        .dump();
}

void setSupportedInputSources(std::optional<std::string> text)
{
    KeyboardSettings &s = keyboardSettings();
    std::lock_guard lock(s.mutex);
    s.inputSources = std::move(text);
}

bool kbLayoutTypeStored()
{
    KeyboardSettings &s = keyboardSettings();
    std::lock_guard lock(s.mutex);
    return s.kbLayoutTypeStored;
}

void setKbLayoutTypeStored(bool stored)
{
    KeyboardSettings &s = keyboardSettings();
    std::lock_guard lock(s.mutex);
    s.kbLayoutTypeStored = stored;
}

} // namespace quillon::core
