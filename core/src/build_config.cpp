/*
 * Answers what the build fixes from two sources: a JSON file, parsed on first use and constant
 * afterwards, and an overlay that the control setters replace at run time. The overlay has its own
 * mutex, so setters and readers may be on different threads, while the file's values are read
 * without a lock. isOptionFixed adds the two sources together, whereas in buildinOption an overlay
 * text hides the file's. fixedOptionValue looks at the file alone.
 */
#include "build_config.h"

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <mutex>

namespace quillon::core {

namespace {

BuildConfig load()
{
    BuildConfig config;
    const char *path = std::getenv("QUILLON_BUILD_CONFIG");
    if (!path || !*path)
        return config;
    std::ifstream in(path);
    // Parsing without exceptions turns a missing or malformed file into a discarded value, which
    // is not an object, so the defaults stand.
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object())
        return config;
    // A key of the wrong type is ignored: "incoming_only" given as the text "true" leaves the flag
    // false.
    auto flag = [&json](const char *key, bool &out) {
        if (auto it = json.find(key); it != json.end() && it->is_boolean())
            out = it->get<bool>();
    };
    auto text = [&json](const char *key, std::string &out) {
        if (auto it = json.find(key); it != json.end() && it->is_string())
            out = it->get<std::string>();
    };
    flag("incoming_only", config.incomingOnly);
    flag("outgoing_only", config.outgoingOnly);
    flag("custom_client", config.customClient);
    flag("disable_settings", config.disableSettings);
    flag("disable_ab", config.disableAb);
    flag("disable_account", config.disableAccount);
    flag("disable_group_panel", config.disableGroupPanel);
    flag("disable_installation", config.disableInstallation);
    flag("preset_password", config.presetPassword);
    text("app_name", config.appName);
    text("uri_prefix", config.uriPrefix);
    text("version", config.version);
    text("update_public_key", config.updatePublicKey);
    if (auto it = json.find("buildin_options"); it != json.end() && it->is_object())
        config.buildinOptions = *it;
    // A list of keys, or an object from key to the value the build sets.
    if (auto it = json.find("fixed_options"); it != json.end() && (it->is_array() || it->is_object()))
        config.fixedOptions = *it;
    return config;
}

struct ControlFixed
{
    std::mutex mutex;
    std::vector<std::string> keys;
    nlohmann::json buildin = nlohmann::json::object();
};

ControlFixed &controlFixed()
{
    static ControlFixed fixed;
    return fixed;
}

} // namespace

std::optional<std::string> fixedOptionValue(const std::string &key)
{
    const auto &fixed = buildConfig().fixedOptions;
    // The list form names keys without values, so it answers none here although isOptionFixed says
    // true for them.
    if (!fixed.is_object())
        return std::nullopt;
    auto it = fixed.find(key);
    if (it == fixed.end())
        return std::nullopt;
    // Text is returned directly because dump() would put quotes around it. Below, true becomes "Y"
    // and 30 becomes "30".
    if (it->is_string())
        return it->get<std::string>();
    // A number or a flag the build file wrote bare reads as its text.
    return it->is_boolean() ? std::string(it->get<bool>() ? "Y" : "N") : it->dump();
}

bool isOptionFixed(const std::string &key)
{
    const auto &fixedOptions = buildConfig().fixedOptions;
    if (fixedOptions.is_object() && fixedOptions.contains(key))
        return true;
    if (fixedOptions.is_array()) {
        for (const auto &fixed : fixedOptions) {
            if (fixed.is_string() && fixed.get<std::string>() == key)
                return true;
        }
    }
    ControlFixed &control = controlFixed();
    std::lock_guard lock(control.mutex);
    return std::find(control.keys.begin(), control.keys.end(), key) != control.keys.end();
}

void setControlFixedOptions(std::vector<std::string> keys)
{
    ControlFixed &control = controlFixed();
    std::lock_guard lock(control.mutex);
    // Replaces the earlier control keys rather than adding to them.
    control.keys = std::move(keys);
}

std::string buildinOption(const std::string &key)
{
    {
        ControlFixed &control = controlFixed();
        std::lock_guard lock(control.mutex);
        // An empty text counts as set and hides the build's; an entry that is not text falls
        // through to it.
        if (auto it = control.buildin.find(key); it != control.buildin.end() && it->is_string())
            return it->get<std::string>();
    }
    const auto &options = buildConfig().buildinOptions;
    auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void setControlBuildinOptions(nlohmann::json options)
{
    ControlFixed &control = controlFixed();
    std::lock_guard lock(control.mutex);
    // Anything but an object clears the overlay, which keeps find() by key valid in buildinOption.
    control.buildin = options.is_object() ? std::move(options) : nlohmann::json::object();
}

const BuildConfig &buildConfig()
{
    // The first call loads the file, and concurrent first calls wait for it. QUILLON_BUILD_CONFIG
    // must be set before then; later changes have no effect.
    static const BuildConfig config = load();
    return config;
}

} // namespace quillon::core
