// What the test control makes the file operations do: remote reads of a
// path held back until released, a path's next read failed with a given
// text, and entries added to the next answer of a kind, so that tests can
// feed names a real folder cannot hold.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillon::sim {

// Entries added to the next answer of a kind: "listing" (a folder's
// entries), "empty_dirs" (listings of empty folders) or "job_files" (a
// removal listing's or a transfer's files); taken, an empty list when none.
nlohmann::json takeAddedEntries(const std::string &kind);
// The text the path's next read fails with, taken; none when it reads.
std::optional<std::string> takeReadFailure(const std::string &path);

// The test control's holds on the answers of act ids ("hold_acts",
// "release_acts"); none for another op.
std::optional<nlohmann::json> actControl(const std::string &op, const nlohmann::json &request);
void resetActControl();

// The test control's file ops; none for an op that is not one of them.
std::optional<nlohmann::json> fileControl(const std::string &op, const nlohmann::json &request);
// Forgets every rule and held read (the control's "reset").
void resetFileControl();

} // namespace quillon::sim
