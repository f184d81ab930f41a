#include "sim_device.h"

#include "config_store.h"
#include "core_registry.h"
#include "sim_log.h"
#include "sim_peers.h"
#include "sim_simulator.h"

#include <chrono>
#include <mutex>

#include <unistd.h>

namespace quillon::sim {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Device
{
    std::mutex mutex;
    json fields = json::object();
    std::optional<Clock::time_point> startedAt;
    bool seeded = false;
};

Device &device()
{
    static Device d;
    return d;
}

// The peers file's "device", read once before the first use.
void seedLocked(Device &d)
{
    if (d.seeded)
        return;
    d.seeded = true;
    const std::optional<json> file = peersFileDocument();
    if (!file)
        return;
    const json &document = *file;
    if (!document.is_object() || !document.contains("device"))
        return;
    if (document["device"].is_object())
        d.fields = document["device"];
    else
        logLine("peers document: \"device\" is not an object; ignored");
}

json field(const char *key)
{
    Device &d = device();
    std::lock_guard lock(d.mutex);
    seedLocked(d);
    auto it = d.fields.find(key);
    return it == d.fields.end() ? json() : *it;
}

bool hasField(const char *key)
{
    Device &d = device();
    std::lock_guard lock(d.mutex);
    seedLocked(d);
    return d.fields.contains(key);
}

bool flag(const char *key)
{
    const json value = field(key);
    return value.is_boolean() && value.get<bool>();
}

std::string text(const char *key)
{
    const json value = field(key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

void markStarted()
{
    Device &d = device();
    std::lock_guard lock(d.mutex);
    d.startedAt = Clock::now();
}

} // namespace

json setDevice(const json &fields)
{
    Device &d = device();
    std::lock_guard lock(d.mutex);
    seedLocked(d);
    if (fields.value("reset", false))
        d.fields = json::object();
    for (const auto &[key, value] : fields.items()) {
        if (key != "op" && key != "reset")
            d.fields[key] = value;
    }
    return d.fields;
}

json deviceSnapshot()
{
    Device &d = device();
    std::lock_guard lock(d.mutex);
    seedLocked(d);
    return d.fields;
}

bool presetPassword()
{
    return flag("preset_password");
}

bool refusesPermanentPassword()
{
    return flag("refuse_permanent_password");
}

void writeStopService(const std::string &value, std::function<void()> write)
{
    if (value == "Y") {
        write();
        std::lock_guard lock(device().mutex);
        device().startedAt.reset();
        return;
    }
    if (!hasField("service_start_ms")) {
        write();
        markStarted();
        return;
    }
    const json delay = field("service_start_ms");
    if (!delay.is_number_integer()) {
        logLine("device: the service does not start");
        return;
    }
    // The store is written on the core's worker, as every other thread's writes are.
    Simulator::instance().scheduler().after(delay.get<int64_t>(), [write] {
        core::postToWorker([write] {
            write();
            markStarted();
        });
    });
}

void serviceStartAsked(bool stopped)
{
    Device &d = device();
    std::lock_guard lock(d.mutex);
    if (!stopped && !d.startedAt)
        d.startedAt = Clock::now();
}

int connectStatusNumber(bool stopped)
{
    if (stopped || rendezvousUnreachable())
        return -1;
    std::optional<Clock::time_point> started;
    {
        std::lock_guard lock(device().mutex);
        started = device().startedAt;
    }
    if (!started)
        return -1;
    const json connecting = field("connecting_ms");
    const int64_t connectingMs = connecting.is_number_integer() ? connecting.get<int64_t>() : 1000;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *started).count();
    return since < connectingMs ? 0 : 1;
}

json videoConnCount()
{
    const json value = field("video_conn_count");
    return value.is_null() ? json(0) : value;
}

bool rendezvousUnreachable()
{
    return text("rendezvous") == "unreachable";
}

std::string coreError()
{
    return text("error");
}

std::optional<bool> usesPublicServer()
{
    const json value = field("public_server");
    if (!value.is_boolean())
        return std::nullopt;
    return value.get<bool>();
}

std::string updateUrl()
{
    return text("update_url");
}

void installDeviceHandlers()
{
    core::registerValueHandler("main_is_installed", [](const core::Args &) { return json(flag("installed")); });
    core::registerValueHandler("main_is_installed_lower_version", [](const core::Args &) { return json(flag("installed_lower_version")); });
    core::registerValueHandler("main_get_new_version", [](const core::Args &) { return json(text("new_version")); });
    // Nothing is ever installed here; the calls are journaled.
    core::registerValueHandler("main_goto_install", [](const core::Args &) { return json(false); });
    core::registerValueHandler("main_update_me", [](const core::Args &) { return json(false); });
    // The elevation prompt of a real system is simulated by "super_user";
    // without it the answer is whether this process is root.
    core::registerValueHandler("main_check_super_user_permission", [](const core::Args &) {
        const json answer = field("super_user");
        return json(answer.is_boolean() ? answer.get<bool>() : ::geteuid() == 0);
    });
    core::registerValueHandler("main_is_share_rdp", [](const core::Args &) { return json(core::deviceState().get("", "share-rdp") == "Y"); });
    core::registerValueHandler("main_set_share_rdp", [](const core::Args &a) {
        core::deviceState().set("", "share-rdp", core::boolArg(a, 0) ? "Y" : "");
        return json();
    });
    core::registerValueHandler("main_supported_privacy_mode_impls", [](const core::Args &) {
        return json(hasField("privacy_mode_impls") ? text("privacy_mode_impls") : std::string("[]"));
    });
    core::registerValueHandler("main_default_privacy_mode_impl", [](const core::Args &) { return json(text("default_privacy_mode_impl")); });
}

} // namespace quillon::sim
