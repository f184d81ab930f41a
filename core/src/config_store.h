// The stand-in core's persistent state: JSON files in one folder, shared by
// every process of the user. A read sees what any process last stored; a
// write is read-change-write under an exclusive lock on the store's lock
// file, written atomically with mode 0600. Secret values are sealed with a
// per-user key.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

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

    // A secret value that no longer opens throws UnreadableSecret.
    std::string get(const std::string &section, const std::string &key);
    // Whether a value is stored, without opening it.
    bool has(const std::string &section, const std::string &key);
    // False when the store could not be written (logged); nothing changed then.
    bool set(const std::string &section, const std::string &key, const std::string &value);
    struct Entry
    {
        std::string section;
        std::string key;
        std::string value;
    };
    // Several plain (not secret) values in one write; a secret key fails it.
    bool setMany(const std::vector<Entry> &entries);
    // The section's values, opened. With withSecrets false the secret keys
    // are left out (and never opened); otherwise one that does not open
    // throws UnreadableSecret.
    nlohmann::json section(const std::string &section, bool withSecrets = true);
    bool removeSection(const std::string &section);
    // Read-change-write of one plain (not secret) value under the store's
    // lock: change gets the current value and answers the new one, or none
    // to leave it. False when the store could not be written.
    bool change(const std::string &section, const std::string &key,
                const std::function<std::optional<std::string>(const std::string &current)> &change);
    std::vector<std::string> sections();

    std::string path() const;

private:
    struct Snapshot;
    // What the file holds now. lockHeld: the caller holds the store's lock.
    std::shared_ptr<const nlohmann::json> load(bool lockHeld);
    // Runs change on the stored content under the lock and writes the
    // result when change answers true.
    template<typename Change>
    bool update(Change &&change);

    std::string m_fileName;
    std::mutex m_mutex;
    std::shared_ptr<const Snapshot> m_cache;
    // The folder's change count when the file was last checked; 0: never.
    std::uint64_t m_checkedAt = 0;
};

// The stores every window shares.
ConfigStore &globalOptions();    // "options.json"
ConfigStore &localOptions();     // "local.json"
ConfigStore &localUiOptions();   // "local_ui.json"
ConfigStore &peerOptions();      // "peers.json": section = peer id
ConfigStore &peerUiOptions();    // "peers_ui.json": section = peer id
ConfigStore &userDefaults();     // "user_default.json"
ConfigStore &deviceState();      // "device.json": identity, passwords, peer lists
// Makes the stores and what they read with now: whatever is made after this
// (the core's worker) is destroyed before them at exit.
void makeStores();

// Writes text to path through a temporary file of its own (mode 0600,
// synced) and a rename. Failures are logged with the path and the system's
// error; the file is then as it was.
bool writeFileAtomically(const std::string &path, const std::string &text);

// An exclusive lock on a lock file, held until destroyed. Serialises
// writers in every process and thread.
class FileLock
{
public:
    explicit FileLock(const std::string &path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Renames a damaged file to a name of its own beside it ("<name>.damaged-
// <time>", numbered when taken) and logs it. Call with the file's lock held.
bool keepDamagedAside(const std::string &path, const std::string &why);

} // namespace quillon::core
