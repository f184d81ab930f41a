// Transfer jobs between this computer and a simulated peer's folder: one
// job per sessionSendFiles, run by a sender and a receiver thread with a
// bounded queue of reused buffers between them. Each file is written under
// a temporary name beside its final name and renamed once the receiver's
// digest of what it wrote equals the sender's. A job cut off by a lost
// connection or the session's end is kept as the peer's last job, which
// the next file-transfer session may resume.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillon::sim {

class Connection;
class SimSession;

// The session goes: its transfers stop; one cut off becomes its peer's last job.
void endSessionTransfers(const std::string &sessionId);
// The connection was lost: its sessions' transfers end with "Connection lost".
void loseConnectionTransfers(const Connection &connection);
// A file-transfer session connected: it is offered the peer's last job.
void offerLastJob(SimSession &session, const std::string &peerId);
// Every job stops and its temporary file goes; nothing is kept (a reset, the exit).
void stopAllTransfers();

// The test control's transfer ops; none for an op that is not one of them.
std::optional<nlohmann::json> transferControl(const std::string &op, const nlohmann::json &request);

} // namespace quillon::sim
