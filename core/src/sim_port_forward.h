// The simulated peers' port forwards: a listener on 127.0.0.1 per rule of a
// connected port-forward session, each accepted connection relayed to a
// host as the peer sees it. The peer reaches only loopback, so nothing
// ever leaves this machine. One I/O thread serves every listener and
// relay with non-blocking sockets.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillon::sim {

struct PeerDescription;

struct ForwardRule
{
    int localPort = 0;
    std::string remoteHost;
    int remotePort = 0;
};

// The address a peer's host name stands for, as a numeric text, when the
// peer can reach it: "localhost", 127.0.0.0/8, ::1 and the peer's "hosts"
// that name one of these. None for anything else (never looked up).
std::optional<std::string> loopbackAddress(const std::string &host, const std::map<std::string, std::string> &hosts);

class PortForwarder
{
public:
    static PortForwarder &instance();

    // Live connections of one rule at most; more are accepted and closed.
    static constexpr std::size_t kMaxConnections = 1024;
    // Bytes held per direction of a relay.
    static constexpr std::size_t kBufferBytes = 256 * 1024;
    static constexpr int kConnectTimeoutMs = 10000;

    // Binds 127.0.0.1:rule.localPort for the session; the error's text when
    // it cannot (empty on success).
    std::string listen(const std::string &sessionId, const std::string &peerId, const ForwardRule &rule,
                       std::map<std::string, std::string> hosts);
    // Closes the peer's listener on that port and its connections.
    // False when it had none.
    bool close(const std::string &peerId, int localPort);
    void closeSession(const std::string &sessionId);
    void closeAll();
    // At exit: closes everything and ends the thread.
    void shutdown();
    // [{"session", "local_port", "remote_host", "remote_port", "connections"}] of the peer's listeners.
    nlohmann::json describe(const std::string &peerId);

private:
    PortForwarder() = default;
    struct State;
    State &state();
    State *m_state = nullptr;
};

// The rules stored in the peer's record, in the order added; bad entries skipped.
std::vector<ForwardRule> storedRules(const std::string &peerId);

} // namespace quillon::sim
