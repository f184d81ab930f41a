// The stand-in core's persistent state: JSON files in one folder, written
// atomically with mode 0600; secret values encrypted with a per-user key.
#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>

namespace quillon::core {

// QUILLON_CONFIG_DIR, else $XDG_CONFIG_HOME/Tavelin, else ~/.config/Tavelin.
std::string configDir();

// Whether a key's value is a secret (tokens, passwords, PINs, second factors).
bool isSecretKey(const std::string &key);

// One store file of sections of text values: {"section": {"key": "value"}}.
// Flat stores use the section "". An empty value removes the key.
class ConfigStore
{
public:
    explicit ConfigStore(std::string fileName);

    std::string get(const std::string &section, const std::string &key);
    void set(const std::string &section, const std::string &key, const std::string &value);
    nlohmann::json section(const std::string &section); // decrypted copy
    void removeSection(const std::string &section);
    std::vector<std::string> sections();

private:
    void loadLocked();
    void saveLocked();

    std::string m_fileName;
    std::mutex m_mutex;
    bool m_loaded = false;
    nlohmann::json m_data = nlohmann::json::object();
};

// The stores every window shares.
ConfigStore &globalOptions();    // "options.json"
ConfigStore &localOptions();     // "local.json"
ConfigStore &localUiOptions();   // "local_ui.json"
ConfigStore &peerOptions();      // "peers.json": section = peer id
ConfigStore &peerUiOptions();    // "peers_ui.json": section = peer id
ConfigStore &userDefaults();     // "user_default.json"
ConfigStore &deviceState();      // "device.json": identity, passwords, peer lists

// Writes text to path through a temporary file and a rename; mode 0600.
bool writeFileAtomically(const std::string &path, const std::string &text);

} // namespace quillon::core
