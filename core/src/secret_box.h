// Encryption at rest of the core's secret values, with a random key kept in
// the configuration folder (mode 0600). Stored form: "enc1:" + base64.
#pragma once

#include <string>

namespace quillon::core {

std::string sealSecret(const std::string &plain);
// Texts without the "enc1:" prefix are returned as they are; a text that
// does not open (other key, damaged) gives the empty text.
std::string openSecret(const std::string &stored);
bool isSealed(const std::string &stored);

} // namespace quillon::core
