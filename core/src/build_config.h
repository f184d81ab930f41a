// What a build of the core fixes: read once from the JSON file named by
// QUILLON_BUILD_CONFIG (tests and demos set "incoming_only" and the rest).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quillon::core {

struct BuildConfig
{
    bool incomingOnly = false;
    bool outgoingOnly = false;
    bool customClient = false;
    bool disableSettings = false;
    bool disableAb = false;
    bool disableAccount = false;
    bool disableGroupPanel = false;
    bool disableInstallation = false;
    bool presetPassword = false;
    std::string appName = "Tavelin";
    std::string uriPrefix = "tavelin://";
    std::string version = "1.0.0";
    // Verifies release manifests: an Ed25519 public key in base64 ("" none).
    std::string updatePublicKey;
    nlohmann::json buildinOptions = nlohmann::json::object(); // key -> text
    // Keys whose value the build fixes: a list (the stored value stands) or
    // an object from key to the value every read answers.
    nlohmann::json fixedOptions = nlohmann::json::array();
};

const BuildConfig &buildConfig();

// The value the build sets for a key it fixes with one; none otherwise.
std::optional<std::string> fixedOptionValue(const std::string &key);
// Whether the build, or the test control, fixes the option's value.
bool isOptionFixed(const std::string &key);
// The test control's fixed keys, on top of the build's (empty: none).
void setControlFixedOptions(std::vector<std::string> keys);
// A built-in option's text: the test control's, else the build's ("" unset).
std::string buildinOption(const std::string &key);
// The test control's built-in options over the build's (an object; {}: none).
void setControlBuildinOptions(nlohmann::json options);

} // namespace quillon::core
