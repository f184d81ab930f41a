// The devices this computer trusts to skip the second factor, kept in the
// device store as {"devices": [record, ...]}. The peers document can seed
// the list, for tests and demos.
#pragma once

#include <nlohmann/json.hpp>

namespace quillon::core {

// Takes a peers document's top-level "trusted_devices" list (replacing the
// stored devices); a document without it leaves the devices.
void seedTrustedDevices(const nlohmann::json &document);

} // namespace quillon::core
