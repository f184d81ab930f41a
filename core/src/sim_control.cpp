// The test control of the simulated peers (quillon/simulator.h).
#include "change_id.h"
#include "core_registry.h"
#include "sim_journal.h"
#include "sim_log.h"
#include "sim_side_features.h"
#include "sim_simulator.h"

#include <quillon/simulator.h>
#include <quillon/wire_types.h>

#include <cstring>
#include <stdexcept>

namespace quillon::sim {

namespace {

using nlohmann::json;

struct ControlError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

std::shared_ptr<SimSession> sessionOf(const json &request)
{
    const std::string id = request.value("session", std::string());
    auto session = Simulator::instance().find(id);
    if (!session)
        throw ControlError("unknown session " + id);
    return session;
}

int number(const json &request, const char *key, int fallback)
{
    auto it = request.find(key);
    if (it == request.end())
        return fallback;
    if (!it->is_number_integer() || it->get<int64_t>() < INT32_MIN || it->get<int64_t>() > INT32_MAX)
        throw ControlError(std::string("\"") + key + "\" is not a whole number");
    return it->get<int>();
}

json injectCursor(const json &request)
{
    auto session = sessionOf(request);
    const std::string id = request.value("id", std::string("9001"));
    const int width = number(request, "width", 32);
    const int height = number(request, "height", 32);
    const int bytes = number(request, "bytes", width * height * 4);
    if (bytes < 0 || bytes > 64 * 1024 * 1024)
        throw ControlError("\"bytes\" is outside 0 to 64 MB");
    const json pixels = json::binary(std::vector<uint8_t>(static_cast<std::size_t>(bytes), 0xC0));
    const int hotx = number(request, "hotx", 0);
    const int hoty = number(request, "hoty", 0);
    session->connection()->rememberInjectedCursor(id, json::array({hotx, hoty, width, height, pixels}));
    return {{"posted", session->postItem(json::array({3, id, hotx, hoty, width, height, pixels}))}};
}

json handle(const json &request)
{
    const std::string op = request.value("op", std::string());
    Simulator &sim = Simulator::instance();
    if (op == "set_peers") {
        int skipped = 0;
        PeerSet peers = parsePeers(request.contains("peers") ? request["peers"] : json(), &skipped);
        const auto count = peers.size();
        sim.setPeers(std::move(peers));
        return {{"count", count}, {"skipped", skipped}};
    }
    if (op == "reset") {
        sim.reset();
        return json::object();
    }
    if (op == "sessions") {
        // What the peers had due by now is done.
        sim.scheduler().flush();
        return {{"sessions", sim.list()}};
    }
    if (op == "inject_event") {
        auto session = sessionOf(request);
        const json event = request.value("event", json());
        if (!event.is_object() && !event.is_string())
            throw ControlError("\"event\" is neither an object nor a text");
        return {{"posted", session->postEvent(event)}};
    }
    if (op == "inject_cursor")
        return injectCursor(request);
    if (op == "inject_item") {
        auto session = sessionOf(request);
        const json item = request.value("item", json());
        if (!item.is_array() || item.empty() || !item[0].is_number_integer())
            throw ControlError("\"item\" is not a stream item");
        return {{"posted", session->postItem(item)}};
    }
    if (op == "broadcast") {
        const json event = request.value("event", json());
        if (!event.is_object() && !event.is_string())
            throw ControlError("\"event\" is neither an object nor a text");
        core::broadcastGlobalEvent(event, request.value("app_type", std::string()));
        return json::object();
    }
    if (op == "inject_frame") {
        auto session = sessionOf(request);
        const bool posted = session->injectFrame(number(request, "display", 0), number(request, "width", 0), number(request, "height", 0));
        return {{"posted", posted}};
    }
    // The peer acts on its own thread; the answer comes once it has.
    if (op == "drop") {
        sessionOf(request)->connection()->drop(request.value("offline", false));
        sim.scheduler().flush();
        return json::object();
    }
    if (op == "restore") {
        sessionOf(request)->connection()->restore();
        sim.scheduler().flush();
        return json::object();
    }
    if (op == "set_permissions") {
        auto session = sessionOf(request);
        std::map<std::string, bool> changes;
        const json permissions = request.value("permissions", json::object());
        for (const auto &[key, value] : permissions.items()) {
            if (!value.is_boolean())
                throw ControlError("permission \"" + key + "\" is not true or false");
            changes[key] = value.get<bool>();
        }
        session->connection()->setPermissions(changes);
        sim.scheduler().flush();
        return json::object();
    }
    if (op == "move_cursor") {
        sessionOf(request)->connection()->movePeerCursor(number(request, "x", 0), number(request, "y", 0));
        sim.scheduler().flush();
        return json::object();
    }
    if (op == "step") {
        auto session = sessionOf(request);
        // Input due by now reaches the desktop first.
        sim.scheduler().flush();
        return {{"frames", session->step(number(request, "count", 1))}};
    }
    if (op == "desktop") {
        auto session = sessionOf(request);
        sim.scheduler().flush();
        return session->connection()->desktopState();
    }
    if (op == "journal") {
        if (request.contains("enable")) {
            journalEnable(request.value("enable", false), static_cast<std::size_t>(std::max(0, number(request, "limit", 0))));
            return json::object();
        }
        return journalRead(request.value("clear", false));
    }
    if (op == "printer_request") {
        const json job = issuePrintJob(sessionOf(request));
        if (job.is_null())
            throw ControlError("the session has no stream to send the job on");
        return job;
    }
    if (op == "print_jobs")
        return {{"jobs", printJobs()}};
    if (op == "set_printers") {
        const json names = request.value("printers", json::array());
        if (!names.is_array())
            throw ControlError("\"printers\" is not a list");
        std::vector<std::string> list;
        for (const json &name : names) {
            if (!name.is_string())
                throw ControlError("a printer name is not a text");
            list.push_back(name.get<std::string>());
        }
        setPrinterNames(std::move(list));
        return json::object();
    }
    if (op == "change_id_delay") {
        // Below 0: back to the default.
        core::setIdChangeDelay(number(request, "ms", -1));
        return json::object();
    }
    throw ControlError("unknown op \"" + op + "\"");
}

char *copyText(const std::string &text)
{
    auto *out = new char[text.size() + 1];
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

} // namespace

} // namespace quillon::sim

extern "C" QUILLON_EXPORT char *quillon_sim_control(const char *request)
{
    using nlohmann::json;
    json answer;
    try {
        const json parsed = json::parse(request ? request : "", nullptr, false);
        if (!parsed.is_object())
            throw quillon::sim::ControlError("the request is not a JSON object");
        answer = quillon::sim::handle(parsed);
    } catch (const std::exception &e) {
        answer = {{"error", e.what()}};
    }
    return quillon::sim::copyText(answer.dump(-1, ' ', false, json::error_handler_t::replace));
}

extern "C" QUILLON_EXPORT void quillon_sim_free(char *answer)
{
    delete[] answer;
}
