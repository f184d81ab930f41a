// What a running session offers besides its screen: connection figures,
// recording, the audit id, print jobs from the peer and screenshots.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quillon::sim {

class Connection;
class SimSession;

// The printers of this computer as the stand-in shows them: the "printers"
// list of the peers file (or the demo set) until a test sets its own.
std::vector<std::string> printerNames();
void setPrinterNames(std::vector<std::string> names);

// A print job of the peer for this session: the core spools it into its own
// folder and sends "printer_request" with the job's id and file. Answers
// the job as {"id", "path"}, or null when the session has no stream.
nlohmann::json issuePrintJob(const std::shared_ptr<SimSession> &session);
// Every job of every connection: the ones issued as the peer sends them,
// the ones printed with the printer they went to.
nlohmann::json printJobs();

// Keeps the display's frame for the session and sends "screenshot" (with
// an error text in "msg" when there is no frame to keep).
bool takeScreenshot(const std::shared_ptr<SimSession> &session, int64_t display);

// A timeline event the peer cannot just send as it is ("printer_request",
// "screenshot" without "msg"); false for the others.
bool sendTimelineEvent(Connection &connection, const nlohmann::json &event);

} // namespace quillon::sim
