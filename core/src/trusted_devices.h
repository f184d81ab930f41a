// The devices this computer trusts to skip the second factor, kept in the
// device store as {"devices": [record, ...]}. The peers document can seed
// the list and make each operation fail, for tests and demos.
#pragma once

#include <nlohmann/json.hpp>

namespace quillon::core {

// Takes a peers document's top-level "trusted_devices" list (replacing the
// stored devices) and its "failing_operations" map ({operation: message});
// a document without them leaves the devices and clears the failures.
void seedTrustedDevices(const nlohmann::json &document);

} // namespace quillon::core
