/*
 * Turns a stream of key events into shortcut actions, separately for each session. A reload parses
 * the stored option into a list of bindings and swaps it in whole; each key event then updates the
 * session's held modifiers, and a key-down is compared with that list. Both sides pass their
 * modifiers through the same ordering function, so a plain vector comparison decides the match.
 * One mutex guards the bindings and the per-session key state.
 */
#include "sim_shortcuts.h"

#include "config_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace quillon::sim {

namespace {

using nlohmann::json;

struct Binding
{
    std::string action;
    std::string key;
    std::vector<std::string> mods; // "primary", "alt", "shift" in this order
};

struct SessionKeys
{
    // Holds usages rather than names, so with left and right shift both down, releasing one still
    // leaves shift held.
    std::set<int32_t> modifiers;
    std::set<int32_t> fired;
};

struct Shortcuts
{
    std::mutex mutex;
    bool active = false;
    std::vector<Binding> bindings;
    std::map<std::string, SessionKeys> sessions;
};

Shortcuts &shortcuts()
{
    static Shortcuts s;
    return s;
}

bool isModifier(int32_t usage)
{
    return usage >= 0xE0 && usage <= 0xE7;
}

// The binding name of a keyboard-page usage (the app's names).
std::string keyName(int32_t id)
{
    // For example 0x07 is 'a' + 3, which gives "d".
    if (id >= 0x04 && id <= 0x1D)
        return std::string(1, static_cast<char>('a' + (id - 0x04)));
    if (id >= 0x1E && id <= 0x26)
        return "digit" + std::to_string(id - 0x1E + 1);
    if (id >= 0x3A && id <= 0x45)
        return "f" + std::to_string(id - 0x3A + 1);
    switch (id) {
    case 0x27: return "digit0";
    case 0x28:
    case 0x58: return "enter";
    case 0x2A: return "backspace";
    case 0x2B: return "tab";
    case 0x2C: return "space";
    case 0x49: return "insert";
    case 0x4A: return "home";
    case 0x4B: return "page_up";
    case 0x4C: return "delete";
    case 0x4D: return "end";
    case 0x4E: return "page_down";
    case 0x4F: return "arrow_right";
    case 0x50: return "arrow_left";
    case 0x51: return "arrow_down";
    case 0x52: return "arrow_up";
    default: return {};
    }
}

std::vector<std::string> canonicalMods(const std::set<std::string> &mods)
{
    // The fixed order makes {"shift", "ctrl"} and {"primary", "shift"} both come out as primary,
    // shift. Names other than these four are dropped.
    std::vector<std::string> out;
    // "ctrl" and "primary" are one key here.
    if (mods.count("primary") || mods.count("ctrl"))
        out.push_back("primary");
    for (const char *mod : {"alt", "shift"}) {
        if (mods.count(mod))
            out.push_back(mod);
    }
    return out;
}

} // namespace

void reloadShortcuts()
{
    // Parsing without exceptions turns malformed text into a value that is not an object, so the
    // reload then clears all bindings and switches matching off.
    const json option = json::parse(core::localOptions().get("", "keyboard-shortcuts"), nullptr, false);
    std::vector<Binding> bindings;
    bool active = false;
    if (option.is_object()) {
        active = option.value("enabled", json()) == json(true) && option.value("pass_through", json()) != json(true);
        const json list = option.value("bindings", json::array());
        for (const auto &entry : list.is_array() ? list : json::array()) {
            if (!entry.is_object() || !entry.value("action", json()).is_string() || !entry.value("key", json()).is_string())
                continue;
            std::set<std::string> mods;
            const json given = entry.value("mods", json());
            for (const auto &mod : given.is_array() ? given : json::array()) {
                if (mod.is_string())
                    mods.insert(mod.get<std::string>());
            }
            Binding binding{entry["action"].get<std::string>(), entry["key"].get<std::string>(), canonicalMods(mods)};
            // A binding left without a known modifier is skipped, otherwise it would swallow
            // ordinary typing of that key.
            if (!binding.mods.empty())
                bindings.push_back(std::move(binding));
        }
    }
    Shortcuts &s = shortcuts();
    std::lock_guard lock(s.mutex);
    s.active = active;
    s.bindings = std::move(bindings);
}

std::optional<std::string> matchShortcut(const std::string &sessionId, int32_t usbHid, bool down, bool &keyConsumed)
{
    keyConsumed = false;
    Shortcuts &s = shortcuts();
    std::lock_guard lock(s.mutex);
    SessionKeys &keys = s.sessions[sessionId];
    if (isModifier(usbHid)) {
        if (down)
            keys.modifiers.insert(usbHid);
        else
            keys.modifiers.erase(usbHid);
        // Modifiers are tracked even while shortcuts are inactive and are never consumed.
        return std::nullopt;
    }
    // Tested before the active flag and the bindings, so repeats and the key-up stay consumed even
    // if the modifiers were released or a reload changed the bindings meanwhile.
    if (keys.fired.count(usbHid)) {
        if (!down)
            keys.fired.erase(usbHid);
        keyConsumed = true;
        return std::nullopt;
    }
    if (!down || !s.active)
        return std::nullopt;
    const std::string name = keyName(usbHid);
    if (name.empty())
        return std::nullopt;
    std::set<std::string> held;
    // Usages 0xE3 and 0xE7 are not mapped, so holding them neither helps nor prevents a match.
    for (const int32_t mod : keys.modifiers) {
        if (mod == 0xE0 || mod == 0xE4)
            held.insert("primary");
        else if (mod == 0xE2 || mod == 0xE6)
            held.insert("alt");
        else if (mod == 0xE1 || mod == 0xE5)
            held.insert("shift");
    }
    const auto heldList = canonicalMods(held);
    for (const auto &binding : s.bindings) {
        // The modifiers must be equal, not merely included: primary+shift+a does not fire a
        // binding for primary+a. The first match in list order wins.
        if (binding.key == name && binding.mods == heldList) {
            keys.fired.insert(usbHid);
            keyConsumed = true;
            return binding.action;
        }
    }
    return std::nullopt;
}

void forgetShortcutSession(const std::string &sessionId)
{
    Shortcuts &s = shortcuts();
    std::lock_guard lock(s.mutex);
    s.sessions.erase(sessionId);
}

} // namespace quillon::sim
