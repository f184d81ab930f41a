/*
 * Keeps the trusted devices as one JSON document under a single store key and registers the
 * handlers that list, renew, remove and clear them. Each handler first runs the one-time seeding;
 * renewing and removing then load the whole list, change a copy and write it all back. A malformed
 * id list or a failed write leaves the handler as a CoreError.
 */
#include "trusted_devices.h"

#include "config_store.h"
#include "core_log.h"
#include "core_registry.h"
#include "sim_peers.h"

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace quillon::core {

using nlohmann::json;

namespace {

constexpr const char *kStoreKey = "trusted-devices";
constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kDefaultDays = 90;

// An empty list counts as a list and empties the store, while a missing or non-list value changes
// nothing. The records themselves are not checked here.
void applyDocument(const json &document)
{
    if (!document.is_object())
        return;
    if (auto list = document.find("trusted_devices"); list != document.end()) {
        if (list->is_array())
            deviceState().set("", kStoreKey, json{{"devices", *list}}.dump());
        else
            logWarning("peers document: \"trusted_devices\" is not a list; ignored");
    }
}

// The peers file is read once, before the first operation or the first
// document a test hands over, so neither overwrites a later one.
void seedFromPeersFileOnce()
{
    // Callers that arrive during the first run wait for it to end, so none of them reads the list
    // before it is seeded.
    static std::once_flag once;
    std::call_once(once, [] {
        const std::optional<json> document = sim::peersFileDocument();
        if (document && !document->is_discarded())
            applyDocument(*document);
    });
}

json storedDevices()
{
    // With exceptions turned off, text that is not JSON becomes a discarded value; that is no
    // object, so the list reads as empty.
    const json stored = json::parse(deviceState().get("", kStoreKey), nullptr, false);
    if (stored.is_object() && stored.contains("devices") && stored["devices"].is_array())
        return stored["devices"];
    return json::array();
}

void storeDevices(const json &devices)
{
    if (!deviceState().set("", kStoreKey, json{{"devices", devices}}.dump()))
        throw CoreError{"store", "Failed to store the trusted devices"};
}

// The record ids of a request: a JSON list of byte lists.
json requestedIds(const Args &args)
{
    const json ids = json::parse(textArg(args, 0), nullptr, false);
    if (!ids.is_array())
        throw CoreError{"invalid", "invalid list of trusted devices"};
    return ids;
}

// Ids are compared as JSON values, element by element and in order: [1,2] matches [1,2] but not
// [2,1]. A record without an id matches no request, so it is neither renewed nor removed by id.
bool isRequested(const json &device, const json &ids)
{
    if (!device.is_object() || !device.contains("record_id"))
        return false;
    for (const auto &id : ids) {
        if (device["record_id"] == id)
            return true;
    }
    return false;
}

int64_t trustDays()
{
    const std::string value = globalOptions().get("", "trusted-device-expiration-days");
    char *end = nullptr;
    const long long days = std::strtoll(value.c_str(), &end, 10);
    // Zero is a valid setting. "30" gives 30, but "30d" stops at the "d" and gives 90; a number
    // too big for strtoll comes back as its limit and fails the range check.
    if (value.empty() || *end != '\0' || days < 0 || days > 36'500)
        return kDefaultDays;
    return days;
}

int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

void seedTrustedDevices(const json &document)
{
    seedFromPeersFileOnce();
    applyDocument(document);
}

void installTrustedDeviceHandlers()
{
    registerValueHandler("main_get_trusted_devices", [](const Args &) {
        seedFromPeersFileOnce();
        // The document goes out as a JSON string holding serialized JSON, so the receiver has to
        // parse that text again.
        return json(json{{"devices", storedDevices()}}.dump());
    });
    registerValueHandler("main_renew_trusted_devices", [](const Args &a) {
        seedFromPeersFileOnce();
        const json ids = requestedIds(a);
        const int64_t days = trustDays();
        // Zero days stores 0 in place of a time. Otherwise 30 days add 30 * 86,400,000 =
        // 2,592,000,000 ms, which needs the 64-bit type.
        const int64_t expiresAt = days == 0 ? 0 : nowMs() + days * kDayMs;
        json devices = storedDevices();
        for (auto &device : devices) {
            if (isRequested(device, ids))
                device["expires_at"] = expiresAt;
        }
        storeDevices(devices);
        return json();
    });
    registerValueHandler("main_remove_trusted_devices", [](const Args &a) {
        seedFromPeersFileOnce();
        const json ids = requestedIds(a);
        json kept = json::array();
        for (const auto &device : storedDevices()) {
            if (!isRequested(device, ids))
                kept.push_back(device);
        }
        storeDevices(kept);
        return json();
    });
    registerValueHandler("main_clear_trusted_devices", [](const Args &) {
        seedFromPeersFileOnce();
        storeDevices(json::array());
        return json();
    });
}

} // namespace quillon::core
