// The port-forward operations of a session: rules are checked and bound
// before they are stored in the peer's record, so the record holds only
// what forwards.
#include "config_store.h"
#include "core_registry.h"
#include "sim_log.h"
#include "sim_port_forward.h"
#include "sim_simulator.h"

#include <algorithm>

namespace quillon::core {

using nlohmann::json;
using sim::ForwardRule;
using sim::PortForwarder;
using sim::Simulator;

namespace {

// Finds the session named by the first argument or throws, with op at the front of the message. It
// does not check the session's kind; the caller does.
std::shared_ptr<sim::SimSession> forwardSession(const Args &args, const char *op)
{
    const std::string id = textArg(args, 0);
    auto session = Simulator::instance().find(id);
    if (!session)
        throw CoreError{"invalid", std::string(op) + ": unknown session " + (id.empty() ? std::string("(none)") : id)};
    return session;
}

// Takes 64 bits so that the range is checked before the port is narrowed. 65616 is refused here,
// while cut to 16 bits it would pass as port 80.
bool validPort(int64_t port) { return port >= 1 && port <= 65535; }

// Text that is no JSON object counts as an empty record, so a first rule can be added to it.
json recordOf(const std::string &text)
{
    json record = json::parse(text, nullptr, false);
    return record.is_object() ? record : json::object();
}

json rulesOf(const json &record)
{
    auto list = record.find("port_forwards");
    return list != record.end() && list->is_array() ? *list : json::array();
}

// Entries of another shape match no port, so they neither block an add nor get dropped by a
// remove.
bool sameLocalPort(const json &entry, int64_t port)
{
    return entry.is_array() && !entry.empty() && entry[0].is_number_integer() && entry[0].get<int64_t>() == port;
}

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // For two spaces, "nas" and a space, first is 2 and the last match is 4, so 4 - 2 + 1 = 3
    // characters are kept.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

void installPortForwardHandlers()
{
    registerValueHandler("session_add_port_forward", [](const Args &a) {
        auto session = forwardSession(a, "session_add_port_forward");
        const std::string peerId = session->connection()->peerId();
        const sim::PeerDescription *peer = session->connection()->peer();
        if (!peer || session->connection()->kind() != ConnType::portForward)
            throw CoreError{"invalid", "session " + session->id() + " is no port-forward session"};
        if (!peer->portForward)
            throw CoreError{"refused", "The peer does not allow port forwarding"};
        const int64_t localPort = intArg(a, 1);
        const int64_t remotePort = intArg(a, 3);
        const std::string host = trimmed(textArg(a, 2));
        if (!validPort(localPort))
            throw CoreError{"invalid", "Invalid local port " + std::to_string(localPort)};
        if (!validPort(remotePort))
            throw CoreError{"invalid", "Invalid remote port " + std::to_string(remotePort)};
        if (host.empty())
            throw CoreError{"invalid", "No remote host"};
        // An early check against the stored rules, made before a socket is bound. It is repeated
        // inside change(), because the record can be altered in between.
        const json rules = rulesOf(recordOf(deviceState().get("peers", peerId)));
        if (std::any_of(rules.begin(), rules.end(), [&](const json &entry) { return sameLocalPort(entry, localPort); }))
            throw CoreError{"exists", "Local port " + std::to_string(localPort) + " is already forwarded"};
        const ForwardRule rule{int(localPort), host, int(remotePort)};
        // Binding comes before storing, so a port that is in use fails here and leaves the record
        // as it was.
        const std::string error = PortForwarder::instance().listen(session->id(), peerId, rule, peer->hosts);
        if (!error.empty())
            throw CoreError{"bind", error};
        bool duplicate = false;
        const bool stored = deviceState().change("peers", peerId, [&](const std::string &current) -> std::optional<std::string> {
            json record = recordOf(current);
            json list = rulesOf(record);
            // Another process may have stored it meanwhile.
            if (std::any_of(list.begin(), list.end(), [&](const json &entry) { return sameLocalPort(entry, localPort); })) {
                duplicate = true;
                // No new text is handed back, and the flag tells this case apart from a failed
                // write in the error below.
                return std::nullopt;
            }
            list.push_back(json::array({localPort, host, remotePort}));
            record["port_forwards"] = list;
            return record.dump();
        });
        // Undoes the bind, so that no listener stays open for a rule that was not stored.
        if (!stored || duplicate) {
            PortForwarder::instance().close(peerId, int(localPort));
            throw CoreError{"store", duplicate ? "Local port " + std::to_string(localPort) + " is already forwarded"
                                               : std::string("The rule could not be stored")};
        }
        return json();
    });
    // Removing is lenient where adding is strict: an unknown session is logged and a port with no
    // rule is passed over, both without an error.
    registerValueHandler("session_remove_port_forward", [](const Args &a) {
        auto session = Simulator::instance().find(textArg(a, 0));
        if (!session) {
            sim::logLine("session_remove_port_forward: unknown session " + textArg(a, 0) + " ignored");
            return json();
        }
        const std::string peerId = session->connection()->peerId();
        const int64_t localPort = intArg(a, 1);
        // The range check guards only the narrowing to int. The record is still searched with the
        // full number, so a stored entry with an out-of-range port can be removed too.
        if (validPort(localPort))
            PortForwarder::instance().close(peerId, int(localPort));
        deviceState().change("peers", peerId, [&](const std::string &current) -> std::optional<std::string> {
            json record = recordOf(current);
            json list = rulesOf(record);
            json kept = json::array();
            for (const json &entry : list) {
                if (!sameLocalPort(entry, localPort))
                    kept.push_back(entry);
            }
            // Equal sizes mean no entry matched, so no new text is handed back.
            if (kept.size() == list.size())
                return std::nullopt;
            record["port_forwards"] = kept;
            return record.dump();
        });
        return json();
    });
    registerValueHandler("session_new_rdp", [](const Args &a) {
        sim::logLine("session " + textArg(a, 0) + ": a new RDP tunnel was asked for; the stand-in starts no RDP client");
        return json();
    });
}

} // namespace quillon::core
