// The simulated peers' registry: the peer descriptions, the live sessions
// by id, and the thread the peers act on. One per process.
#pragma once

#include "sim_connection.h"
#include "sim_peers.h"
#include "sim_scheduler.h"
#include "sim_session.h"

#include <quillon/engine_object.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillon::sim {

class Simulator
{
public:
    static Simulator &instance();

    Scheduler &scheduler() { return m_scheduler; }

    void setPeers(PeerSet peers);
    std::shared_ptr<const PeerDescription> describe(const std::string &peerId);
    // Every described peer, by id.
    std::vector<std::shared_ptr<const PeerDescription>> describedPeers();

    // A new session with a connection of its own; answers "" or an error text.
    std::string add(const std::string &sessionId, const std::string &peerId, ConnType kind, ConnectOptions options);
    // A new session on the newest connection to the peer, for the given displays.
    std::string join(const std::string &peerId, const std::string &sessionId, const nlohmann::json &displays, bool camera);
    // Opens (or, for a session whose window moved, replaces) the stream.
    void start(EnginePort port, const std::string &sessionId, const std::string &peerId,
               const std::optional<nlohmann::json> &displays);
    void close(const std::string &sessionId);

    std::shared_ptr<SimSession> find(const std::string &sessionId);
    std::size_t count(const std::string &peerId, int64_t connType);
    std::size_t sharing(const Connection &connection);
    // Whether a live connection to the peer has this token.
    bool vouches(const std::string &peerId, const std::string &connToken);

    nlohmann::json list();
    // Closes every session and goes back to the peers of the file or the demo set.
    void reset();
    // At exit: ends every thread; later calls find nothing.
    void shutdown();

    // The host side of the sessions: the one whose window has the keys, and
    // whether the local system's own shortcuts are held back for it.
    void setCurrentSession(const std::string &sessionId);
    void setSystemKeysStopped(bool stopped);
    nlohmann::json hostState();

    // Displays of a request that the connection has; the others are logged.
    static std::vector<int> validDisplays(const Connection &connection, const nlohmann::json &displays, const std::string &context);

private:
    Simulator() = default;

    std::mutex m_mutex;
    bool m_shutDown = false;
    std::optional<PeerSet> m_peers;
    std::map<std::string, std::shared_ptr<SimSession>> m_sessions;
    uint64_t m_order = 0;
    std::map<std::string, uint64_t> m_addOrder; // session id -> when added
    std::string m_currentSession;
    bool m_systemKeysStopped = false;
    Scheduler m_scheduler;
};

} // namespace quillon::sim
