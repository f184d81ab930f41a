// The simulated peers' terminals: a real shell per terminal id in a
// pseudo-terminal, owned by the connection (a reconnect keeps it running).
// One I/O thread forks, reads, writes and reaps them all; the handlers on
// the core's worker only hand it work.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace quillon::sim {

class Connection;
class SimSession;

// Each answers through the session's "terminal_response" events.
void openTerminal(const std::shared_ptr<SimSession> &session, int terminalId, int rows, int cols);
void sendTerminalInput(const std::shared_ptr<SimSession> &session, int terminalId, std::string data);
// Throws core::CoreError for a size a pseudo-terminal cannot take.
void resizeTerminal(const std::shared_ptr<SimSession> &session, int terminalId, int64_t rows, int64_t cols);
void closeTerminal(const std::shared_ptr<SimSession> &session, int terminalId);

// The connection ended: its shells are hung up.
void endTerminalsOf(const Connection *connection);
// The connection ended with its terminals kept: its shells wait for the
// peer's next connection for keepMs, their output in a ring of replayBytes.
void keepTerminalsOf(const Connection *connection, const std::string &peerId, int64_t keepMs, std::size_t replayBytes);
// Every shell hung up, waited for (at most a few seconds).
void endAllTerminals();
// At exit: every shell killed and reaped, the thread ended.
void shutdownTerminals();

// Test control: "terminals" and "signal_terminal"; nullopt for other ops.
std::optional<nlohmann::json> terminalControl(const std::string &op, const nlohmann::json &request);

} // namespace quillon::sim
