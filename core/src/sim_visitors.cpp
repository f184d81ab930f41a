#include "sim_visitors.h"

#include "config_store.h"
#include "core_registry.h"
#include "sim_device.h"
#include "sim_log.h"
#include "sim_peers.h"
#include "sim_simulator.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillon::sim {

namespace {

using nlohmann::json;

// The permission names of cm_switch_permission and the option each follows
// when the visitor's description leaves it unset.
constexpr const char *kVisitorPermissions[][2] = {
    {"keyboard", "enable-keyboard"},  {"clipboard", "enable-clipboard"},          {"audio", "enable-audio"},
    {"file", "enable-file-transfer"}, {"restart", "enable-remote-restart"},       {"recording", "enable-record-session"},
    {"block_input", "enable-block-input"}, {"privacy_mode", "enable-privacy-mode"},
};

bool isVisitorPermission(const std::string &name)
{
    return std::any_of(std::begin(kVisitorPermissions), std::end(kVisitorPermissions), [&name](const auto &p) { return name == p[0]; });
}

struct VisitorRecord
{
    int64_t id = 0;
    uint64_t token = 0; // scheduled steps act only on the record they were made for
    json description = json::object(); // the visitor as the peers file or the test control gave it
    std::string peerId;
    std::string name;
    std::string avatar;
    std::string kind = "remote";
    std::string portForward;
    bool authorized = false;
    bool disconnected = false;
    bool fromSwitch = false;
    std::map<std::string, bool> permissions;
};

struct VisitorState
{
    std::mutex mutex;
    std::vector<VisitorRecord> records; // in arrival order
    int64_t nextId = 1;
    uint64_t nextToken = 1;
    uint64_t epoch = 0; // a reset forgets the steps scheduled before it
    bool fileStarted = false;
};

VisitorState &visitorState()
{
    static VisitorState s;
    return s;
}

std::string visitorText(const json &description, const char *key, const std::string &fallback = {})
{
    auto it = description.find(key);
    return it != description.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool visitorFlag(const json &description, const char *key)
{
    auto it = description.find(key);
    return it != description.end() && it->is_boolean() && it->get<bool>();
}

std::optional<int64_t> visitorMs(const json &description, const char *key)
{
    auto it = description.find(key);
    if (it == description.end() || !it->is_number_integer() || it->get<int64_t>() < 0)
        return std::nullopt;
    return it->get<int64_t>();
}

// The Security tab's answer for a permission the description leaves unset.
bool visitorPermissionDefault(const char *option)
{
    const std::string mode = core::globalOptions().get("", "access-mode");
    if (mode == "full")
        return true;
    if (mode == "view")
        return false;
    return core::globalOptions().get("", option) != "N";
}

// The 21 keys of a client, in the order the app's record lists them.
std::string visitorClientText(const VisitorRecord &r)
{
    nlohmann::ordered_json c;
    c["id"] = r.id;
    c["authorized"] = r.authorized;
    c["is_file_transfer"] = r.kind == "file";
    c["is_view_camera"] = r.kind == "camera";
    c["is_terminal"] = r.kind == "terminal";
    c["port_forward"] = r.kind == "port_forward" ? r.portForward : std::string();
    c["name"] = r.name;
    c["avatar"] = r.avatar;
    c["peer_id"] = r.peerId;
    for (const auto &p : kVisitorPermissions)
        c[p[0]] = r.permissions.at(p[0]);
    c["disconnected"] = r.disconnected;
    c["from_switch"] = r.fromSwitch;
    c["in_voice_call"] = false;
    c["incoming_voice_call"] = false;
    return c.dump();
}

void sendToCm(const json &event)
{
    core::broadcastGlobalEvent(event, "cm");
}

void sendVisitorAdded(const VisitorRecord &r)
{
    sendToCm({{"name", "add_connection"}, {"client", visitorClientText(r)}});
}

void sendVisitorRemoved(int64_t id, bool close)
{
    sendToCm({{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", close ? "true" : "false"}});
}

VisitorRecord *findVisitorLocked(VisitorState &s, int64_t id)
{
    for (VisitorRecord &r : s.records) {
        if (r.id == id)
            return &r;
    }
    return nullptr;
}

VisitorRecord *findVisitorTokenLocked(VisitorState &s, uint64_t token)
{
    for (VisitorRecord &r : s.records) {
        if (r.token == token)
            return &r;
    }
    return nullptr;
}

void eraseVisitorLocked(VisitorState &s, int64_t id)
{
    s.records.erase(std::remove_if(s.records.begin(), s.records.end(), [id](const VisitorRecord &r) { return r.id == id; }), s.records.end());
}

bool visitorsCanElevate()
{
    const json value = deviceSnapshot().value("can_elevate", json(false));
    return value.is_boolean() && value.get<bool>();
}

void visitorArriveLocked(VisitorState &s, const json &description, bool silent, int64_t *connId, bool returning);

// Runs fn on the record after delay, unless it is gone or a reset came first.
void visitorLater(VisitorState &s, uint64_t token, int64_t delayMs, std::function<void(VisitorState &, VisitorRecord &)> fn)
{
    const uint64_t epoch = s.epoch;
    Simulator::instance().scheduler().after(delayMs, [token, epoch, fn = std::move(fn)] {
        VisitorState &st = visitorState();
        std::lock_guard lock(st.mutex);
        if (st.epoch != epoch)
            return;
        if (VisitorRecord *r = findVisitorTokenLocked(st, token))
            fn(st, *r);
    });
}

// One timeline action; false when the action is not known.
bool visitorActLocked(VisitorState &s, VisitorRecord &r, const json &step)
{
    const std::string what = visitorText(step, "do");
    if (what == "leave" || what == "drop") {
        if (r.disconnected)
            return true;
        const int64_t id = r.id;
        if (!r.authorized) {
            // A waiting visitor that goes is gone for good.
            eraseVisitorLocked(s, id);
            sendVisitorRemoved(id, true);
            return true;
        }
        r.disconnected = true;
        sendVisitorRemoved(id, false);
        if (what == "drop") {
            const json description = r.description;
            const int64_t back = visitorMs(step, "reconnect_ms").value_or(1000);
            const uint64_t epoch = s.epoch;
            Simulator::instance().scheduler().after(back, [description, epoch, id] {
                VisitorState &st = visitorState();
                std::lock_guard lock(st.mutex);
                if (st.epoch != epoch)
                    return;
                // The peer's return replaces its ended record.
                if (VisitorRecord *old = findVisitorLocked(st, id); old && old->disconnected)
                    eraseVisitorLocked(st, id);
                visitorArriveLocked(st, description, false, nullptr, true);
            });
        }
        return true;
    }
    if (what == "privacy_mode") {
        r.permissions["privacy_mode"] = visitorFlag(step, "on");
        sendVisitorAdded(r);
        return true;
    }
    if (what == "request_elevation") {
        if (visitorsCanElevate())
            sendToCm({{"name", "show_elevation"}, {"show", "true"}});
        return true;
    }
    return false;
}

// Schedules the timeline steps that count from "from".
void startVisitorTimelineLocked(VisitorState &s, const VisitorRecord &r, const std::string &from)
{
    const json timeline = r.description.value("timeline", json::array());
    if (!timeline.is_array())
        return;
    for (const json &step : timeline) {
        if (!step.is_object() || visitorText(step, "from", "accept") != from)
            continue;
        visitorLater(s, r.token, visitorMs(step, "at_ms").value_or(0), [step](VisitorState &st, VisitorRecord &rec) {
            if (!visitorActLocked(st, rec, step))
                logLine("visitor " + std::to_string(rec.id) + ": unknown timeline action \"" + visitorText(step, "do") + "\"");
        });
    }
}

void visitorArriveLocked(VisitorState &s, const json &description, bool silent, int64_t *connId, bool returning)
{
    VisitorRecord r;
    r.description = description;
    std::optional<int64_t> wanted = visitorMs(description, "conn_id");
    if (returning || !wanted || *wanted < 1 || findVisitorLocked(s, *wanted))
        wanted = s.nextId;
    r.id = *wanted;
    s.nextId = std::max(s.nextId, r.id + 1);
    r.token = s.nextToken++;
    r.peerId = visitorText(description, "peer_id", "1000" + std::to_string(r.id));
    r.name = visitorText(description, "name", "Visitor " + std::to_string(r.id));
    r.avatar = visitorText(description, "avatar");
    r.kind = visitorText(description, "kind", "remote");
    r.portForward = visitorText(description, "port_forward");
    r.authorized = returning || visitorFlag(description, "authorized");
    r.fromSwitch = visitorFlag(description, "from_switch");
    const json permissions = description.value("permissions", json::object());
    for (const auto &p : kVisitorPermissions) {
        auto it = permissions.is_object() ? permissions.find(p[0]) : permissions.end();
        r.permissions[p[0]] = it != permissions.end() && it->is_boolean() ? it->get<bool>() : visitorPermissionDefault(p[1]);
    }
    s.records.push_back(r);
    if (connId)
        *connId = r.id;
    if (!silent)
        sendVisitorAdded(r);
    if (returning)
        return;
    startVisitorTimelineLocked(s, r, "arrive");
    if (r.authorized) {
        startVisitorTimelineLocked(s, r, "accept");
    } else if (auto giveUp = visitorMs(description, "give_up_ms")) {
        visitorLater(s, r.token, *giveUp, [](VisitorState &st, VisitorRecord &rec) {
            if (rec.authorized)
                return;
            const int64_t id = rec.id;
            eraseVisitorLocked(st, id);
            sendVisitorRemoved(id, true);
        });
    }
}

int64_t visitorConnIdArg(const core::Args &args)
{
    return core::intArg(args, 0);
}

// A close by the local user: the peer is told and the record goes.
json visitorClosedByUser(const core::Args &args)
{
    VisitorState &s = visitorState();
    std::lock_guard lock(s.mutex);
    const int64_t id = visitorConnIdArg(args);
    if (!findVisitorLocked(s, id))
        return json();
    eraseVisitorLocked(s, id);
    sendVisitorRemoved(id, true);
    return json();
}

// The file's visitors, once per process, counted from the first cm_init.
void startFileVisitors()
{
    VisitorState &s = visitorState();
    {
        std::lock_guard lock(s.mutex);
        if (s.fileStarted)
            return;
        s.fileStarted = true;
    }
    const std::optional<json> document = peersFileDocument();
    if (!document || !document->is_object() || !document->contains("visitors"))
        return;
    const json &visitors = (*document)["visitors"];
    if (!visitors.is_array()) {
        logLine("peers document: \"visitors\" is not a list; ignored");
        return;
    }
    std::lock_guard lock(s.mutex);
    for (const json &description : visitors) {
        if (!description.is_object()) {
            logLine("peers document: a visitor is not an object; skipped");
            continue;
        }
        const uint64_t epoch = s.epoch;
        Simulator::instance().scheduler().after(visitorMs(description, "arrive_ms").value_or(0), [description, epoch] {
            VisitorState &st = visitorState();
            std::lock_guard inner(st.mutex);
            if (st.epoch == epoch)
                visitorArriveLocked(st, description, false, nullptr, false);
        });
    }
}

} // namespace

void installVisitorHandlers()
{
    core::registerValueHandler("cm_init", [](const core::Args &) {
        startFileVisitors();
        return json();
    });
    core::registerValueHandler("cm_get_clients_state", [](const core::Args &) {
        VisitorState &s = visitorState();
        std::lock_guard lock(s.mutex);
        json list = json::array();
        for (const VisitorRecord &r : s.records)
            list.push_back(json::parse(visitorClientText(r)));
        return json(list.dump());
    });
    core::registerValueHandler("cm_get_clients_length", [](const core::Args &) {
        VisitorState &s = visitorState();
        std::lock_guard lock(s.mutex);
        return json(s.records.size());
    });
    core::registerValueHandler("cm_check_clients_length", [](const core::Args &args) {
        VisitorState &s = visitorState();
        std::lock_guard lock(s.mutex);
        const int64_t length = core::intArg(args, 0);
        if (length == static_cast<int64_t>(s.records.size()))
            return json();
        return json(std::to_string(s.records.size()));
    });
    core::registerValueHandler("cm_login_res", [](const core::Args &args) {
        VisitorState &s = visitorState();
        std::lock_guard lock(s.mutex);
        const int64_t id = visitorConnIdArg(args);
        VisitorRecord *r = findVisitorLocked(s, id);
        if (!r)
            return json();
        if (!core::boolArg(args, 1)) {
            eraseVisitorLocked(s, id);
            sendVisitorRemoved(id, true);
            return json();
        }
        if (r->authorized || r->disconnected)
            return json();
        r->authorized = true;
        sendVisitorAdded(*r);
        startVisitorTimelineLocked(s, *r, "accept");
        return json();
    });
    core::registerValueHandler("cm_close_connection", visitorClosedByUser);
    core::registerValueHandler("cm_close_connection_window", visitorClosedByUser);
    core::registerValueHandler("cm_switch_back", visitorClosedByUser);
    core::registerValueHandler("cm_remove_disconnected_connection", [](const core::Args &args) {
        VisitorState &s = visitorState();
        std::lock_guard lock(s.mutex);
        const int64_t id = visitorConnIdArg(args);
        if (VisitorRecord *r = findVisitorLocked(s, id); r && r->disconnected)
            eraseVisitorLocked(s, id);
        return json();
    });
    core::registerValueHandler("cm_switch_permission", [](const core::Args &args) -> json {
        VisitorState &s = visitorState();
        std::lock_guard lock(s.mutex);
        VisitorRecord *r = findVisitorLocked(s, visitorConnIdArg(args));
        if (!r)
            throw core::CoreError{"failed", "no connection " + std::to_string(visitorConnIdArg(args))};
        const std::string name = core::textArg(args, 1);
        if (!isVisitorPermission(name))
            throw core::CoreError{"failed", "no permission \"" + name + "\""};
        r->permissions[name] = core::boolArg(args, 2);
        return json();
    });
    core::registerValueHandler("cm_can_elevate", [](const core::Args &) { return json(visitorsCanElevate()); });
    core::registerValueHandler("cm_elevate_portable", [](const core::Args &) {
        // Nothing here elevates: the offer goes away.
        sendToCm({{"name", "show_elevation"}, {"show", "false"}});
        return json();
    });
}

json visitorArrive(const json &request)
{
    const json description = request.value("visitor", json::object());
    if (!description.is_object())
        throw std::runtime_error("\"visitor\" is not an object");
    VisitorState &s = visitorState();
    std::lock_guard lock(s.mutex);
    int64_t id = 0;
    visitorArriveLocked(s, description, request.value("silent", false), &id, false);
    return {{"conn_id", id}};
}

json visitorDo(const json &request)
{
    auto id = request.find("conn_id");
    if (id == request.end() || !id->is_number_integer())
        throw std::runtime_error("\"conn_id\" is not a whole number");
    VisitorState &s = visitorState();
    std::lock_guard lock(s.mutex);
    VisitorRecord *r = findVisitorLocked(s, id->get<int64_t>());
    if (!r)
        throw std::runtime_error("no visitor with connection " + std::to_string(id->get<int64_t>()));
    if (!visitorActLocked(s, *r, request))
        throw std::runtime_error("unknown action \"" + visitorText(request, "do") + "\"");
    return json::object();
}

json visitorRecords()
{
    VisitorState &s = visitorState();
    std::lock_guard lock(s.mutex);
    json list = json::array();
    for (const VisitorRecord &r : s.records)
        list.push_back(json::parse(visitorClientText(r)));
    return {{"visitors", list}};
}

void resetVisitors()
{
    VisitorState &s = visitorState();
    std::lock_guard lock(s.mutex);
    s.records.clear();
    s.nextId = 1;
    ++s.epoch;
}

} // namespace quillon::sim
