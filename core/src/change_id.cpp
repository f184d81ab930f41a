/*
 * Keeps one requested ID change in memory until its due time, then stores the ID or keeps an error
 * key. No timer runs: the change is settled by settleIdChange or by a status query, whichever
 * comes first once it is due. The request, the last outcome and the delay share one mutex.
 */
#include "change_id.h"

#include "config_store.h"
#include "core_registry.h"
#include "sim_simulator.h"

#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>

namespace quillon::core {

namespace {

using Clock = std::chrono::steady_clock;

struct PendingChange
{
    std::string id;
    Clock::time_point due;
};

struct ChangeState
{
    std::mutex mutex;
    std::optional<PendingChange> pending;
    std::string status; // of the last change that ended: "" or an error key
    int64_t delayMs = kDefaultIdChangeMs;
};

ChangeState &changeState()
{
    static ChangeState s;
    return s;
}

// IDs: 6 to 16 ASCII letters, digits, "-" or "_", beginning with a letter.
bool validId(const std::string &id)
{
    if (id.size() < 6 || id.size() > 16 || !std::isalpha(static_cast<unsigned char>(id[0])))
        return false;
    for (char c : id) {
        // The cast matters: the ctype functions are undefined for negative char values, which
        // non-ASCII bytes can give.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    }
    return true;
}

// "" when the ID may be taken, else the error key.
std::string refusal(const std::string &id)
{
    if (!validId(id))
        return "invalid_id_tip";
    if (sim::Simulator::instance().describe(id))
        return "id_in_use_tip";
    return "";
}

// Call with s.mutex held. With the default delay, a request made at 1000 ms still waits at 1299
// and settles at 1300.
void settleLocked(ChangeState &s)
{
    if (!s.pending || Clock::now() < s.pending->due)
        return;
    // The ID is checked now, not at the request, so one taken in the meantime is refused.
    s.status = refusal(s.pending->id);
    if (s.status.empty())
        deviceState().set("", "id", s.pending->id);
    s.pending.reset();
}

} // namespace

void setIdChangeDelay(int64_t ms)
{
    std::lock_guard lock(changeState().mutex);
    changeState().delayMs = ms < 0 ? kDefaultIdChangeMs : ms;
}

void settleIdChange()
{
    std::lock_guard lock(changeState().mutex);
    settleLocked(changeState());
}

void installIdChangeHandlers()
{
    registerValueHandler("main_change_id", [](const Args &a) {
        ChangeState &s = changeState();
        std::lock_guard lock(s.mutex);
        // A change still running is overtaken by the new one.
        s.pending = PendingChange{textArg(a, 0), Clock::now() + std::chrono::milliseconds(s.delayMs)};
        s.status.clear();
        return nlohmann::json();
    });
    registerValueHandler("main_get_async_status", [](const Args &) {
        ChangeState &s = changeState();
        std::lock_guard lock(s.mutex);
        settleLocked(s);
        // A single space means still running; the empty string is left for success or no change
        // yet.
        return nlohmann::json(s.pending ? std::string(" ") : s.status);
    });
}

} // namespace quillon::core
