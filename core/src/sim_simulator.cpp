/*
 * Keeps the live sessions by id and ties them to connections, transfers, port forwards and
 * terminals. A session enters through add(), with a connection of its own, or through join(), on a
 * connection that another session already uses; start() then gives it a stream and close() takes
 * it out. One mutex guards the session map, the add order, the peer set and the host state.
 * Sessions that end are taken out of the map under the mutex and torn down after it is released,
 * on shared pointers that keep them alive. Outside shutdown(), a connection is ended when detach()
 * says that no session is left on it.
 */
#include "sim_simulator.h"

#include "core_registry.h"
#include "engine_message.h"
#include "sim_log.h"
#include "sim_terminals.h"
#include "sim_port_forward.h"
#include "sim_transfer.h"

#include <algorithm>

#include <sodium.h>

namespace quillon::sim {

using nlohmann::json;

namespace {

// Ends the peers' threads at exit, before the core's worker they post to.
// The registry itself stays allocated, so that a call still queued on the
// worker finds it (empty).
struct ShutdownAtExit
{
    Simulator *simulator;
    ~ShutdownAtExit() { simulator->shutdown(); }
};

void logClosed(const SimSession &session)
{
    // A const json adds no missing key on [], so every field read below has to be in what
    // describe() answers.
    const json d = session.describe();
    std::string line = "session " + session.id() + " to " + d["peer"].get<std::string>() + " closed: "
        + std::to_string(d["frames_sent"].get<uint64_t>()) + " frames sent, " + std::to_string(d["frames_released"].get<uint64_t>())
        + " released";
    if (const auto abandoned = d["frames_abandoned"].get<uint64_t>())
        line += ", " + std::to_string(abandoned) + " given up with a closed stream";
    logLine(line);
}

} // namespace

Simulator &Simulator::instance()
{
    // The worker is started before the guard below is constructed. Statics are destroyed in
    // reverse order, so the shutdown comes ahead of the teardown of any static that startWorker()
    // has set up.
    static Simulator *simulator = [] {
        core::startWorker();
        return new Simulator;
    }();
    static ShutdownAtExit guard{simulator};
    return *simulator;
}

void Simulator::setPeers(PeerSet peers)
{
    std::lock_guard lock(m_mutex);
    m_peers = std::move(peers);
}

// Loads the startup peers on the first lookup, unless setPeers() came first; reset() unsets them,
// so the next lookup loads them again. An empty set given by setPeers() counts as set. An unknown
// id answers null, which add() hands on to the connection.
std::shared_ptr<const PeerDescription> Simulator::describe(const std::string &peerId)
{
    std::lock_guard lock(m_mutex);
    if (!m_peers)
        m_peers = startupPeers();
    auto it = m_peers->find(peerId);
    return it == m_peers->end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<const PeerDescription>> Simulator::describedPeers()
{
    std::lock_guard lock(m_mutex);
    if (!m_peers)
        m_peers = startupPeers();
    std::vector<std::shared_ptr<const PeerDescription>> out;
    out.reserve(m_peers->size());
    for (const auto &[id, peer] : *m_peers)
        out.push_back(peer);
    return out;
}

// Keeps the order of the request and drops repeats: [1, 0, 1] gives [1, 0] when both displays
// exist. Anything but an array gives an empty list, and the caller decides whether that is an
// error.
std::vector<int> Simulator::validDisplays(const Connection &connection, const json &displays, const std::string &context)
{
    std::vector<int> out;
    if (!displays.is_array())
        return out;
    for (const auto &value : displays) {
        // A value that is not an integer is tested as -1, so that text or a fraction takes the
        // same path as a number out of range.
        const int64_t display = value.is_number_integer() ? value.get<int64_t>() : -1;
        if (!connection.validDisplay(display)) {
            logLine(context + ": display " + value.dump() + " of " + connection.peerId() + " does not exist, ignored");
            continue;
        }
        if (std::find(out.begin(), out.end(), display) == out.end())
            out.push_back(static_cast<int>(display));
    }
    return out;
}

std::string Simulator::add(const std::string &sessionId, const std::string &peerId, ConnType kind, ConnectOptions options)
{
    if (sessionId.empty())
        return "invalid session id";
    auto peer = describe(peerId);
    auto connection = std::make_shared<Connection>(m_scheduler, peerId, std::move(peer), kind, std::move(options));
    std::vector<int> captured;
    // A connection without displays is allowed: its session starts with an empty list.
    if (connection->displayCount() > 0)
        captured.push_back(connection->startDisplay());
    auto session = std::make_shared<SimSession>(sessionId, connection, std::move(captured));
    // The session is attached before it enters the map, so find() does not hand out one that its
    // connection has yet to hear of.
    connection->attach(session);
    std::shared_ptr<SimSession> replaced;
    {
        std::lock_guard lock(m_mutex);
        // Read under the lock that shutdown() sets it under: once the map has been swapped out
        // there, nothing can be added to it.
        if (m_shutDown)
            return "the core is shutting down";
        auto &slot = m_sessions[sessionId];
        // The new session takes the slot in one step, so the id is not missing in between, and the
        // old one is kept alive for its teardown after the lock.
        replaced = std::exchange(slot, session);
        m_addOrder[sessionId] = ++m_order;
    }
    if (replaced) {
        logLine("session " + sessionId + " added again: the old one is closed");
        // Other sessions may have joined the old connection; it ends only if this was the last
        // one.
        if (replaced->connection()->detach(replaced.get()) == 0)
            replaced->connection()->end();
        replaced->close();
    }
    return "";
}

std::string Simulator::join(const std::string &peerId, const std::string &sessionId, const json &displays, bool camera)
{
    if (sessionId.empty())
        return "invalid session id";
    const ConnType kind = camera ? ConnType::viewCamera : ConnType::defaultConn;
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(m_mutex);
        if (m_sessions.count(sessionId))
            return "session " + sessionId + " exists already";
        // The map is sorted by id, not by age, so the newest is searched for. Orders start at 1
        // and thus beat this 0; of two open connections whose sessions were added as 3 and 7, the
        // one of 7 is taken.
        uint64_t newest = 0;
        for (const auto &[id, session] : m_sessions) {
            const auto &c = session->connection();
            if (c->peerId() == peerId && c->kind() == kind && c->phase() != Phase::closed && m_addOrder[id] > newest) {
                newest = m_addOrder[id];
                connection = c;
            }
        }
    }
    if (!connection)
        return "no connection to " + peerId + " to join";
    std::vector<int> captured = validDisplays(*connection, displays, "join");
    // An empty choice is an error only where there are displays to choose from.
    if (connection->displayCount() > 0 && captured.empty())
        return "none of the displays exists";
    auto session = std::make_shared<SimSession>(sessionId, connection, std::move(captured));
    connection->attach(session);
    std::lock_guard lock(m_mutex);
    // The lock was released while the session was built, so the flag is read before anything is
    // stored.
    if (m_shutDown)
        return "the core is shutting down";
    m_sessions[sessionId] = session;
    m_addOrder[sessionId] = ++m_order;
    return "";
}

void Simulator::start(EnginePort port, const std::string &sessionId, const std::string &peerId, const std::optional<json> &displays)
{
    auto session = find(sessionId);
    // The peer id has to match as well, so a session id paired with another peer gets no stream;
    // its port is ended instead of left open without events.
    if (!session || session->connection()->peerId() != peerId) {
        logLine("stream of " + (session ? "another peer's session " : std::string("unknown session ")) + sessionId + " ended");
        core::postEnd(port);
        return;
    }
    // Without displays, or when none of them is valid, the session goes on with those it has.
    if (displays) {
        const auto captured = validDisplays(*session->connection(), *displays, "stream");
        if (!captured.empty())
            session->capture(captured);
    }
    session->attachStream(port);
    session->connection()->start();
}

void Simulator::close(const std::string &sessionId)
{
    std::shared_ptr<SimSession> session;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sessions.find(sessionId);
        if (it == m_sessions.end()) {
            logLine("close of unknown session " + sessionId + " ignored");
            return;
        }
        // Moved out before the erase, so the session outlives its map entry and the teardown needs
        // no lock.
        session = std::move(it->second);
        m_sessions.erase(it);
        m_addOrder.erase(sessionId);
        if (m_currentSession == sessionId)
            m_currentSession.clear();
    }
    const auto &connection = session->connection();
    endSessionTransfers(sessionId);
    PortForwarder::instance().closeSession(sessionId);
    // The answer is kept because the connection may end only after the session is closed and
    // logged: logClosed() still describes a connection that has not been ended.
    const bool last = connection->detach(session.get()) == 0;
    session->close();
    logClosed(*session);
    if (last) {
        connection->end();
        logLine("connection to " + connection->peerId() + " ended");
    }
}

std::shared_ptr<SimSession> Simulator::find(const std::string &sessionId)
{
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(sessionId);
    return it == m_sessions.end() ? nullptr : it->second;
}

// Counts sessions, not connections: two that share one count as two. The type is compared as a
// plain number, so an unknown value gives 0.
std::size_t Simulator::count(const std::string &peerId, int64_t connType)
{
    std::lock_guard lock(m_mutex);
    return std::count_if(m_sessions.begin(), m_sessions.end(), [&](const auto &entry) {
        const auto &c = entry.second->connection();
        return c->peerId() == peerId && static_cast<int64_t>(c->kind()) == connType;
    });
}

// Compares addresses, so sessions to the same peer on another connection do not count.
std::size_t Simulator::sharing(const Connection &connection)
{
    std::lock_guard lock(m_mutex);
    return std::count_if(m_sessions.begin(), m_sessions.end(),
                         [&](const auto &entry) { return entry.second->connection().get() == &connection; });
}

bool Simulator::vouches(const std::string &peerId, const std::string &connToken)
{
    // Without this, an empty token would match a connection whose own token is empty.
    if (connToken.empty())
        return false;
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[id, session] : m_sessions) {
            if (session->connection()->peerId() == peerId)
                connections.push_back(session->connection());
        }
    }
    return std::any_of(connections.begin(), connections.end(), [&](const auto &connection) {
        const std::string token = connection->connToken();
        // The sizes are compared first because sodium_memcmp reads the same number of bytes from
        // both sides; it takes the same time wherever they differ.
        return token.size() == connToken.size() && sodium_memcmp(token.data(), connToken.data(), token.size()) == 0;
    });
}

json Simulator::list()
{
    std::vector<std::shared_ptr<SimSession>> sessions;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[id, session] : m_sessions)
            sessions.push_back(session);
    }
    json out = json::array();
    for (const auto &session : sessions)
        out.push_back(session->describe());
    return out;
}

void Simulator::reset()
{
    std::map<std::string, std::shared_ptr<SimSession>> sessions;
    {
        std::lock_guard lock(m_mutex);
        // m_order is not set back, so later sessions still get higher numbers than earlier ones.
        sessions.swap(m_sessions);
        m_addOrder.clear();
        m_peers.reset();
        m_currentSession.clear();
        m_systemKeysStopped = false;
    }
    stopAllTransfers();
    PortForwarder::instance().closeAll();
    for (auto &[id, session] : sessions) {
        if (session->connection()->detach(session.get()) == 0)
            session->connection()->end();
        session->close();
    }
    // Blocks until the shells are reaped, or for five seconds at most.
    endAllTerminals();
}

// An unknown id leaves the current session as it was.
void Simulator::setCurrentSession(const std::string &sessionId)
{
    bool known = false;
    {
        std::lock_guard lock(m_mutex);
        known = m_sessions.count(sessionId) > 0;
        if (known)
            m_currentSession = sessionId;
    }
    if (!known)
        logLine("set_cur_session_id: unknown session " + (sessionId.empty() ? std::string("(none)") : sessionId) + " ignored");
}

void Simulator::setSystemKeysStopped(bool stopped)
{
    std::lock_guard lock(m_mutex);
    m_systemKeysStopped = stopped;
}

nlohmann::json Simulator::hostState()
{
    std::lock_guard lock(m_mutex);
    return {{"cur_session_id", m_currentSession}, {"stop_system_key_propagate", m_systemKeysStopped}};
}

void Simulator::shutdown()
{
    std::map<std::string, std::shared_ptr<SimSession>> sessions;
    {
        std::lock_guard lock(m_mutex);
        m_shutDown = true;
        sessions.swap(m_sessions);
        m_addOrder.clear();
        m_peers.reset();
    }
    // Stopped first, so that the peers' thread does not act on sessions while they are torn down.
    m_scheduler.stop();
    stopAllTransfers();
    shutdownTerminals();
    PortForwarder::instance().shutdown();
    for (auto &[id, session] : sessions) {
        // Nothing is detached or counted here: a connection shared by two sessions gets end()
        // twice.
        session->connection()->end();
        session->stop();
    }
}

} // namespace quillon::sim
