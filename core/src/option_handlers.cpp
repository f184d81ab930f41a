// Settings stores, build queries and keyed common queries of the stand-in core.
#include "build_config.h"
#include "config_store.h"
#include "core_environment.h"
#include "core_log.h"
#include "core_registry.h"
#include "failing_operations.h"
#include "release_manifest.h"
#include "sim_device.h"
#include "sim_keyboard_settings.h"
#include "sim_session_flags.h"
#include "update_downloader.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace quillon::core {

using nlohmann::json;

namespace {

json text(const std::string &value)
{
    return json(value);
}

// True when either the build or the simulated device supplies a password, whether or not the user
// has stored one.
bool presetPassword()
{
    return buildConfig().presetPassword || sim::presetPassword();
}

// Answers in text, with "true" and "false" as words. Fixed keys are compared whole; the later ones
// are prefixes, and what follows the prefix is the argument. An unknown key gives empty text, not
// an error.
std::string commonQuery(const std::string &key)
{
    // Counts up for the life of the process, so the first id is "1". It is atomic so that two
    // threads asking at once do not get the same id.
    static std::atomic<int64_t> transferJobId{0};
    if (key == "transfer-job-id")
        return std::to_string(++transferJobId);
    if (key == "is-printer-installed")
        return sim::printerDriverInstalled() ? "true" : "false";
    if (key == "is-support-printer-driver")
        return sim::printerDriverSupported() ? "true" : "false";
    if (key == "local-permanent-password-set")
        return deviceState().has("", "permanent-password") ? "true" : "false";
    // Also true for a preset password, whereas the local query above counts only one stored on
    // this device.
    if (key == "permanent-password-set")
        return deviceState().has("", "permanent-password") || presetPassword() ? "true" : "false";
    if (key == "is-remote-modify-enabled-by-control-permissions")
        return "";
    if (key == "gnome-monitor-layout-mode")
        return "";
    const std::string verify = "verified-download-url-";
    if (key.rfind(verify, 0) == 0)
        return verifyRelease(key.substr(verify.size()));
    const std::string data = "download-data-";
    if (key.rfind(data, 0) == 0)
        return downloadSnapshot(key.substr(data.size()));
    const std::string resolve = "resolve-api-server:";
    // The rest of the key is a JSON array of addresses. The first non-empty string wins and is
    // returned without being contacted: ["","a"] gives {"url":"a"}. Failures come back as an
    // "error" field in the same kind of JSON text.
    if (key.rfind(resolve, 0) == 0) {
        const auto list = json::parse(key.substr(resolve.size()), nullptr, false);
        if (!list.is_array())
            return json{{"error", "invalid request"}}.dump();
        for (const auto &address : list) {
            if (address.is_string() && !address.get<std::string>().empty())
                return json{{"url", address.get<std::string>()}}.dump();
        }
        return json{{"error", "no API server"}}.dump();
    }
    return "";
}

// Starts an action chosen by key and reports nothing back; an unknown key does nothing. What
// became of a download is asked through the "download-data-" query of commonQuery.
void commonCommand(const std::string &key, const std::string &value)
{
    if (key == "download-new-version")
        startReleaseDownload(value);
    else if (key == "cancel-downloader")
        cancelReleaseDownload(value);
    else if (key == "remove-downloader")
        forgetReleaseDownload(value);
    else if (key == "update-me")
        updateFromRelease(value);
    else if (key == "install-printer")
        sim::installPrinter();
}

// A host, optionally with a port: no blanks, no scheme other than http(s).
std::string checkServer(std::string server)
{
    // Empty text passes, so a cleared field is no error. The answer is empty for an acceptable
    // address and a message otherwise.
    if (server.empty())
        return "";
    if (const auto scheme = server.find("://"); scheme != std::string::npos) {
        const std::string name = server.substr(0, scheme);
        if (name != "http" && name != "https")
            return "Invalid server address";
        // The scheme goes first, because its own slashes and colon would fail the checks below.
        server = server.substr(scheme + 3);
    }
    // A slash left at this point means a path, so even a single trailing slash is refused.
    if (server.empty() || server.find_first_of(" \t\r\n/") != std::string::npos)
        return "Invalid server address";
    // The last colon starts the port. An address with a closing bracket skips this check, since
    // the colons inside an IPv6 literal do not separate a port.
    if (const auto colon = server.rfind(':'); colon != std::string::npos && server.find(']') == std::string::npos) {
        const std::string port = server.substr(colon + 1);
        // The order matters: at most five digits and nothing but digits means stoi can neither
        // throw nor overflow. "host:8080" passes; "host:" has an empty port, "host:0" is zero and
        // "host:70000" lies above 65535, so all three are refused.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos
            || std::stoi(port) == 0 || std::stoi(port) > 65535)
            return "Invalid port";
    }
    return "";
}

// A key the build fixes with a value answers that value from every family.
std::string readOption(ConfigStore &store, const std::string &key)
{
    if (auto fixed = fixedOptionValue(key))
        return *fixed;
    // The store is asked only when the build fixes nothing, so a value stored earlier under a
    // fixed key stays hidden.
    return store.get("", key);
}

// A write to such a key keeps the build's value: false, logged, when refused.
bool writableOption(const std::string &key)
{
    if (!fixedOptionValue(key))
        return true;
    logWarning("option " + key + " is fixed by the build");
    return false;
}

} // namespace

// Registers the settings handlers, each bound to its store. Global, local and user default options
// go through readOption and writableOption, so that values fixed by the build win; peer options
// and the two UI stores are read and written directly.
void installOptionHandlers()
{
    auto getGlobal = [](const Args &a) { return text(readOption(globalOptions(), textArg(a, 0))); };
    registerValueHandler("main_get_option", getGlobal);
    registerValueHandler("main_get_option_sync", getGlobal);
    registerValueHandler("main_get_options", [](const Args &) {
        // Secrets stay inside the core: they are not even opened here.
        json options = globalOptions().section("", false);
        // Fixed values are laid over the stored ones, so the full list agrees with what
        // main_get_option answers for a single key.
        if (const auto &fixed = buildConfig().fixedOptions; fixed.is_object()) {
            for (const auto &[key, value] : fixed.items())
                options[key] = *fixedOptionValue(key);
        }
        return json(options.dump());
    });
    registerValueHandler("main_set_option", [](const Args &a) {
        const std::string key = textArg(a, 0);
        const std::string value = textArg(a, 1);
        // A refused write returns the same empty result as a successful one; the caller can tell
        // only by reading the option again or asking main_is_option_fixed.
        if (!writableOption(key))
            return json();
        // Key and value are captured by copy, so the closure does not depend on this handler's
        // locals. For "stop-service" it is handed to the simulated device together with the value;
        // other keys are written at once.
        auto write = [key, value] { globalOptions().set("", key, value); };
        if (key == "stop-service")
            sim::writeStopService(value, write);
        else
            write();
        return json();
    });
    registerValueHandler("main_get_local_option", [](const Args &a) { return text(readOption(localOptions(), textArg(a, 0))); });
    registerValueHandler("main_set_local_option", [](const Args &a) {
        // Stands before the check and the write, so an error raised here leaves the option
        // unchanged.
        failIfAsked("main_set_local_option:" + textArg(a, 0));
        if (!writableOption(textArg(a, 0)))
            return json();
        // Read before the write because the option being set may be the one that decides it;
        // localOptionChanged receives the state from before the change.
        const bool textureRender = useTextureRender();
        localOptions().set("", textArg(a, 0), textArg(a, 1));
        sim::localOptionChanged(textArg(a, 0), textureRender);
        return json();
    });
    registerValueHandler("get_local_ui_option", [](const Args &a) { return text(localUiOptions().get("", textArg(a, 0))); });
    registerValueHandler("set_local_ui_option", [](const Args &a) {
        localUiOptions().set("", textArg(a, 0), textArg(a, 1));
        return json();
    });
    // The first argument is the peer id, which serves as the section of the store, and the second
    // is the option key.
    auto getPeer = [](const Args &a) { return text(peerOptions().get(textArg(a, 0), textArg(a, 1))); };
    registerValueHandler("main_get_peer_option", getPeer);
    registerValueHandler("main_get_peer_option_sync", getPeer);
    registerValueHandler("main_set_peer_option", [](const Args &a) {
        peerOptions().set(textArg(a, 0), textArg(a, 1), textArg(a, 2));
        return json();
    });
    registerValueHandler("main_get_peer_ui_option_sync", [](const Args &a) { return text(peerUiOptions().get(textArg(a, 0), textArg(a, 1))); });
    registerValueHandler("main_set_peer_ui_option_sync", [](const Args &a) {
        peerUiOptions().set(textArg(a, 0), textArg(a, 1), textArg(a, 2));
        return json();
    });
    registerValueHandler("main_get_peer_sync", [](const Args &a) {
        const std::string record = deviceState().get("peers", textArg(a, 0));
        auto parsed = json::parse(record, nullptr, false);
        // A missing or broken record counts as an empty object, so the answer still has both
        // fields: an empty "info" object and an empty "port_forwards" array. Other fields of the
        // record are not passed on.
        if (!parsed.is_object())
            parsed = json::object();
        return json(json{{"info", parsed.value("info", json::object())}, {"port_forwards", parsed.value("port_forwards", json::array())}}.dump());
    });
    registerValueHandler("main_get_user_default_option", [](const Args &a) { return text(readOption(userDefaults(), textArg(a, 0))); });
    registerValueHandler("main_set_user_default_option", [](const Args &a) {
        if (!writableOption(textArg(a, 0)))
            return json();
        userDefaults().set("", textArg(a, 0), textArg(a, 1));
        return json();
    });
    registerValueHandler("main_get_buildin_option", [](const Args &a) { return text(buildinOption(textArg(a, 0))); });
    registerValueHandler("main_is_option_fixed", [](const Args &a) { return json(isOptionFixed(textArg(a, 0))); });
    auto getCommon = [](const Args &a) { return text(commonQuery(textArg(a, 0))); };
    registerValueHandler("main_get_common", getCommon);
    registerValueHandler("main_get_common_sync", getCommon);
    // A release check fetches its manifest (up to 30 s) without holding the worker.
    registerOwnThread("main_get_common", [](const Args &a) { return textArg(a, 0).rfind("verified-download-url-", 0) == 0; });
    registerValueHandler("main_set_common", [](const Args &a) {
        commonCommand(textArg(a, 0), textArg(a, 1));
        return json();
    });
    registerValueHandler("main_get_env", [](const Args &a) { return text(CoreEnvironment::get(textArg(a, 0))); });
    registerValueHandler("main_set_env", [](const Args &a) {
        const std::string key = textArg(a, 0);
        // An equals sign separates name from value in an environment entry, so a name cannot
        // contain one. The error is thrown before anything is set.
        if (key.empty() || key.find('=') != std::string::npos)
            throw CoreError{"invalid", "invalid environment variable name"};
        CoreEnvironment::set(key, textArg(a, 1));
        return json();
    });
    registerValueHandler("get_local_kb_layout_type", [](const Args &) { return text(localOptions().get("", "kb_layout")); });
    registerValueHandler("set_local_kb_layout_type", [](const Args &a) {
        // When the layout type is not to be stored, the value is dropped and the caller still gets
        // the normal empty result.
        if (kbLayoutTypeStored())
            localOptions().set("", "kb_layout", textArg(a, 0));
        return json();
    });
    registerValueHandler("option_synced", [](const Args &) { return json(true); });

    const BuildConfig &build = buildConfig();
    // Makes a handler that carries its own copy of the value. These build flags are therefore read
    // once, at registration, and a later change of the configuration would not show in them.
    auto flag = [](bool value) { return [value](const Args &) { return json(value); }; };
    registerValueHandler("is_custom_client", flag(build.customClient));
    registerValueHandler("is_disable_ab", flag(build.disableAb));
    registerValueHandler("is_disable_account", flag(build.disableAccount));
    registerValueHandler("is_disable_group_panel", flag(build.disableGroupPanel));
    registerValueHandler("is_disable_installation", flag(build.disableInstallation));
    registerValueHandler("is_disable_settings", flag(build.disableSettings));
    registerValueHandler("is_incoming_only", flag(build.incomingOnly));
    registerValueHandler("is_outgoing_only", flag(build.outgoingOnly));
    // Worked out on each call instead of through flag, because part of the answer comes from the
    // simulated device and not from the build.
    registerValueHandler("is_preset_password", [](const Args &) { return json(presetPassword()); });
    registerValueHandler("is_support_multi_ui_session", [](const Args &a) {
        // Versions are compared as numbers because text order would put 1.2.10 before 1.2.4.
        // Version 1.2.4 itself is already supported.
        return json(versionToNumber(textArg(a, 0)) >= versionToNumber("1.2.4"));
    });
    auto appName = [](const Args &) { return json(buildConfig().appName); };
    registerValueHandler("main_get_app_name", appName);
    registerValueHandler("main_get_app_name_sync", appName);
    registerValueHandler("main_uri_prefix_sync", [](const Args &) { return json(buildConfig().uriPrefix); });
    registerValueHandler("version_to_number", [](const Args &a) { return json(versionToNumber(textArg(a, 0))); });
    registerValueHandler("main_get_langs", [](const Args &) {
        // The answer is JSON text, not an array: a list of pairs, each with the language code
        // first and the name to display second.
        return json(json::array({json::array({"en", "English"}), json::array({"de", "Deutsch"}), json::array({"fr", "Français"}),
                                 json::array({"zh-cn", "简体中文"})})
                        .dump());
    });
    // Only announces the new language to the listeners; nothing is stored here.
    registerValueHandler("main_change_language", [](const Args &a) {
        broadcastGlobalEvent({{"name", "language"}, {"lang", textArg(a, 0)}});
        return json();
    });
    registerValueHandler("main_change_theme", [](const Args &a) {
        broadcastGlobalEvent({{"name", "theme"}, {"dark", textArg(a, 0)}});
        return json();
    });
    // The three texts as given: an empty proxy with a user name stays so.
    registerValueHandler("main_get_socks", [](const Args &) {
        const json socks = globalOptions().section("socks");
        // No stored section gives an empty array. Otherwise there are three items in the order
        // main_set_socks takes them: proxy, user name, password.
        if (!socks.is_object() || socks.empty())
            return json::array();
        return json::array({socks.value("proxy", ""), socks.value("username", ""), socks.value("password", "")});
    });
    registerValueHandler("main_set_socks", [](const Args &a) {
        // The old section is removed first, so three empty arguments delete the proxy settings
        // altogether. If at least one has text, all three are written, the empty ones included.
        globalOptions().removeSection("socks");
        if (!textArg(a, 0).empty() || !textArg(a, 1).empty() || !textArg(a, 2).empty()) {
            globalOptions().set("socks", "proxy", textArg(a, 0));
            globalOptions().set("socks", "username", textArg(a, 1));
            globalOptions().set("socks", "password", textArg(a, 2));
        }
        return json();
    });
    // Looks only at the proxy address; a user name stored without one still answers false.
    registerValueHandler("main_get_proxy_status", [](const Args &) { return json(!globalOptions().get("socks", "proxy").empty()); });
    registerValueHandler("main_get_api_server", [](const Args &) { return text(globalOptions().get("", "api-server")); });
    // Checks the form of the address only and makes no connection.
    registerValueHandler("main_test_if_valid_server", [](const Args &a) { return text(checkServer(textArg(a, 0))); });
    registerValueHandler("main_is_using_public_server", [](const Args &) {
        // An answer from the simulated device takes precedence. Without one, the server counts as
        // public as long as no custom rendezvous server is set.
        return json(sim::usesPublicServer().value_or(globalOptions().get("", "custom-rendezvous-server").empty()));
    });
    registerValueHandler("main_get_error", [](const Args &) { return text(sim::coreError()); });
}

} // namespace quillon::core
