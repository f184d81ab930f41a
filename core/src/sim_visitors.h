// Visitors: simulated peers that connect to this computer, wait to be
// accepted, hold permissions and leave. Described by the peers document's
// top-level "visitors" list; their events go to the connection-manager
// window's app-wide stream.
#pragma once

#include <nlohmann/json.hpp>

namespace quillon::sim {

// The connection-manager operations (cm_init starts the file's schedules).
void installVisitorHandlers();

// Test control: a visitor arrives now ({"visitor": {...}, "silent"}) ->
// {"conn_id"}; one of its timeline actions now ({"conn_id", "do", ...});
// every record -> {"visitors": [...]}; forget them all.
nlohmann::json visitorArrive(const nlohmann::json &request);
nlohmann::json visitorDo(const nlohmann::json &request);
nlohmann::json visitorRecords();
void resetVisitors();

} // namespace quillon::sim
