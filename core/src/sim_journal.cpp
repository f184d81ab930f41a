#include "sim_journal.h"

#include "quillon_operations.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

namespace quillon::sim {

namespace {

constexpr std::size_t kDefaultLimit = 20000;

struct Journal
{
    std::atomic<bool> on{false};
    std::mutex mutex;
    std::deque<nlohmann::json> entries;
    std::size_t limit = kDefaultLimit;
    uint64_t dropped = 0;
};

Journal &journal()
{
    static Journal j;
    return j;
}

// Session operations, the few app-wide ones whose effect reaches sessions,
// the connection manager's (what the local user did to a visitor), what
// the home tab asks of the network (relay ids, online states, discovery) and
// of the installation (install, upgrade, a new one-time password, the
// super-user check, RDP sharing, the common commands such as an update's
// download and cancel), the proxy's test and store, and
// what a peer card's menu does to the stored and discovered peers.
bool isJournaled(const ops::Descriptor &op)
{
    for (const char *name : {"peer_get_sessions_count", "main_reload_keyboard_shortcuts", "cm_send_chat", "main_handle_relay_id",
                             "query_onlines", "main_discover", "main_load_lan_peers", "main_load_recent_peers", "main_goto_install",
                             "main_update_me", "main_update_temporary_password", "main_store_fav", "main_remove_peer",
                             "main_remove_discovered", "main_load_fav_peers", "main_create_shortcut", "main_wol",
                             "main_check_super_user_permission", "main_set_share_rdp",
                             "install_install_me", "install_run_without_install", "main_test_if_valid_server", "main_set_socks",
                             "main_change_language", "main_test_wallpaper",
                             "main_set_common"}) {
        if (std::strcmp(op.name, name) == 0)
            return true;
    }
    if (std::strncmp(op.name, "cm_", 3) == 0)
        return true;
    for (int i = 0; i < op.argCount; ++i) {
        if (std::strcmp(op.argTypes[i], "session_id") == 0)
            return true;
    }
    return false;
}

} // namespace

void journalCall(const ops::Descriptor &op, const core::Args &args)
{
    Journal &j = journal();
    if (!j.on.load(std::memory_order_relaxed) || !isJournaled(op))
        return;
    nlohmann::json entry{{"op", op.name}, {"args", args}};
    // The proxy's password stays out of the journal; only whether one was given.
    if (std::strcmp(op.name, "main_set_socks") == 0 && entry["args"].is_array() && entry["args"].size() > 2
        && entry["args"][2].is_string() && !entry["args"][2].get<std::string>().empty())
        entry["args"][2] = "(hidden)";
    std::lock_guard lock(j.mutex);
    j.entries.push_back(std::move(entry));
    while (j.entries.size() > j.limit) {
        j.entries.pop_front();
        ++j.dropped;
    }
}

void journalEnable(bool on, std::size_t limit)
{
    Journal &j = journal();
    std::lock_guard lock(j.mutex);
    j.entries.clear();
    j.dropped = 0;
    j.limit = limit ? limit : kDefaultLimit;
    j.on.store(on);
}

nlohmann::json journalRead(bool clear)
{
    Journal &j = journal();
    std::lock_guard lock(j.mutex);
    nlohmann::json out{{"entries", nlohmann::json(j.entries)}, {"dropped", j.dropped}};
    if (clear) {
        j.entries.clear();
        j.dropped = 0;
    }
    return out;
}

} // namespace quillon::sim
