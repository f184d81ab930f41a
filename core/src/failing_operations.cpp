/*
 * Keeps one process-wide table of operations that must fail, filled from the peers file first and
 * replaced by each document handed over later. Both public functions trigger that first fill
 * before they touch the table.
 */
#include "failing_operations.h"

#include "core_registry.h"
#include "sim_peers.h"

#include <map>
#include <mutex>

namespace quillon::core {

using nlohmann::json;

namespace {

struct Failures
{
    std::mutex mutex;
    std::map<std::string, std::string> messages; // operation -> message
};

Failures &failures()
{
    static Failures f;
    return f;
}

void apply(const json &document)
{
    // Built aside and swapped in whole, so an operation the new document leaves out stops failing.
    // A message that is not text, such as 5, becomes "failed".
    std::map<std::string, std::string> messages;
    if (document.is_object()) {
        if (auto failing = document.find("failing_operations"); failing != document.end() && failing->is_object()) {
            for (const auto &[op, message] : failing->items())
                messages[op] = message.is_string() ? message.get<std::string>() : std::string("failed");
        }
    }
    std::lock_guard lock(failures().mutex);
    failures().messages = std::move(messages);
}

// The peers file is read once, before the first operation or the first
// document a test hands over, so neither overwrites a later one.
void seedFromPeersFileOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const std::optional<json> document = sim::peersFileDocument();
        if (document && !document->is_discarded())
            apply(*document);
    });
}

} // namespace

void setFailingOperations(const json &document)
{
    seedFromPeersFileOnce();
    apply(document);
}

void failIfAsked(const std::string &op)
{
    // Must come before the lock: seeding can call apply, which takes the same non-recursive mutex
    // and would deadlock.
    seedFromPeersFileOnce();
    std::lock_guard lock(failures().mutex);
    if (auto it = failures().messages.find(op); it != failures().messages.end())
        throw CoreError{"failed", it->second};
}

} // namespace quillon::core
