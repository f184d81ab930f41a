// Time-based one-time codes (RFC 6238: HMAC-SHA1, 6 digits, 30 s steps).
#pragma once

#include <cstdint>
#include <string>

namespace quillon::core {

std::string newTotpSecret(); // base32, no padding
std::string totpCode(const std::string &base32Secret, int64_t unixSeconds);
// Accepts the code of the current step and of one step either side.
bool verifyTotp(const std::string &base32Secret, const std::string &code, int64_t unixSeconds);

} // namespace quillon::core
