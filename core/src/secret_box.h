// Encryption at rest of the core's secret values, with a random key kept in
// the configuration folder (mode 0600). Stored form: "enc1:" + base64.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace quillon::core {

// A stored secret that no longer opens: its key file is damaged or gone, or
// the value itself is damaged. Never reported as an empty value.
class UnreadableSecret : public std::runtime_error
{
public:
    explicit UnreadableSecret(const std::string &key)
        : std::runtime_error("the stored value of \"" + key + "\" cannot be opened")
    {
    }
};

// Throws std::runtime_error when no key can be had.
std::string sealSecret(const std::string &plain);
// Texts without the "enc1:" prefix are returned as they are; nullopt for a
// sealed text that does not open (other key, damaged key file or value).
std::optional<std::string> openSecret(const std::string &stored);
bool isSealed(const std::string &stored);

} // namespace quillon::core
