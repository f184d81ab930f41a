/*
 * Answers for the simulated device, such as its printer driver, service start and installation,
 * mostly from one process-wide JSON object. The object is seeded once from the peers document, on
 * first use, and setDevice merges later changes into it. Readers copy single fields out under the
 * device's mutex; flag and text turn absent or wrongly typed values into false and empty text. The
 * service's start time sits beside the fields under the same mutex, while a recorded installation
 * lives in a file. installDeviceHandlers registers the core calls that are answered from this
 * state.
 */
#include "sim_device.h"

#include "config_store.h"
#include "core_registry.h"
#include "sim_log.h"
#include "sim_peers.h"
#include "sim_simulator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include <unistd.h>

namespace quillon::sim {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The mutex is not recursive, and field, hasField, flag and text take it themselves, so code
// holding it must not call them. startedAt is empty while the service has not started; it is kept
// apart from fields, so a reset of those leaves it alone.
struct Device
{
    std::mutex mutex;
    json fields = json::object();
    std::optional<Clock::time_point> startedAt;
    bool seeded = false;
};

Device &device()
{
    static Device d;
    return d;
}

// The peers file's "device", read once before the first use.
void seedLocked(Device &d)
{
    if (d.seeded)
        return;
    // Set before the document is read, so a missing or malformed one is not tried again and the
    // fields stay empty. The caller holds the mutex.
    d.seeded = true;
    const std::optional<json> file = peersFileDocument();
    if (!file)
        return;
    const json &document = *file;
    if (!document.is_object() || !document.contains("device"))
        return;
    if (document["device"].is_object())
        d.fields = document["device"];
    else
        logLine("peers document: \"device\" is not an object; ignored");
}

// Answers a copy, so the caller works on it without the lock. An absent key and a stored null both
// come back as null; hasField tells the two apart.
json field(const char *key)
{
    Device &d = device();
    std::lock_guard lock(d.mutex);
    seedLocked(d);
    auto it = d.fields.find(key);
    return it == d.fields.end() ? json() : *it;
}

bool hasField(const char *key)
{
    Device &d = device();
    std::lock_guard lock(d.mutex);
    seedLocked(d);
    return d.fields.contains(key);
}

// A value of another type counts as false: neither 1 nor "true" sets a flag.
bool flag(const char *key)
{
    const json value = field(key);
    return value.is_boolean() && value.get<bool>();
}

std::string text(const char *key)
{
    const json value = field(key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

json printerDriver()
{
    const json value = field("printer_driver");
    return value.is_object() ? value : json::object();
}

bool driverFlag(const json &driver, const char *key)
{
    auto it = driver.find(key);
    return it != driver.end() && it->is_boolean() && it->get<bool>();
}

std::string installRecordPath()
{
    return core::configDir() + "/install.json";
}

std::string parentOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Why the program cannot be installed at path; empty when it can.
std::string installRefusal(std::string path)
{
    if (path.empty() || path.front() != '/')
        return "The installation folder must be an absolute path.";
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // The nearest part of the path that exists must be a folder this user can write.
    std::string existing = path;
    // Climbs until stat finds something. If just /opt exists, "/opt/app/x" takes three rounds and
    // ends at /opt. ENOTDIR also climbs: it means that a parent is a file, and a later round finds
    // that file and names it in the refusal.
    for (;;) {
        struct stat info{};
        if (::stat(existing.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return existing + " is a file, so the installation folder cannot be made there.";
            break;
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return "The installation folder cannot be inspected: " + std::string(std::strerror(errno)) + ".";
        if (existing == "/")
            break;
        existing = parentOf(existing);
    }
    // Making an entry in a folder needs both write and search permission on it.
    if (::access(existing.c_str(), W_OK | X_OK) != 0)
        return "This user cannot write to " + existing + ".";
    const std::string refused = text("install_error");
    return refused;
}

std::string nowText()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

void markStarted()
{
    Device &d = device();
    std::lock_guard lock(d.mutex);
    d.startedAt = Clock::now();
}

} // namespace

// The reset is applied before the merge, so {"reset": true, "b": 2} leaves exactly {"b": 2}; the
// peers document is not read again. Merging is shallow: a nested object replaces the old one
// whole, and a null is stored, not removed. fields must be an object, since value() throws on
// other types.
json setDevice(const json &fields)
{
    Device &d = device();
    std::lock_guard lock(d.mutex);
    seedLocked(d);
    if (fields.value("reset", false))
        d.fields = json::object();
    for (const auto &[key, value] : fields.items()) {
        if (key != "op" && key != "reset")
            d.fields[key] = value;
    }
    return d.fields;
}

json deviceSnapshot()
{
    Device &d = device();
    std::lock_guard lock(d.mutex);
    seedLocked(d);
    return d.fields;
}

bool presetPassword()
{
    return flag("preset_password");
}

bool refusesPermanentPassword()
{
    return flag("refuse_permanent_password");
}

// Calls write and keeps startedAt in step with it: "Y" stops at once, while other values start
// now, after "service_start_ms", or not at all. write runs without the device's mutex held, so it
// may itself read device fields.
void writeStopService(const std::string &value, std::function<void()> write)
{
    if (value == "Y") {
        write();
        std::lock_guard lock(device().mutex);
        device().startedAt.reset();
        return;
    }
    if (!hasField("service_start_ms")) {
        write();
        markStarted();
        return;
    }
    // A present but non-integer value, null included, means that the service does not start: write
    // is not called and startedAt stays as it was.
    const json delay = field("service_start_ms");
    if (!delay.is_number_integer()) {
        logLine("device: the service does not start");
        return;
    }
    // The store is written on the core's worker, as every other thread's writes are.
    Simulator::instance().scheduler().after(delay.get<int64_t>(), [write] {
        core::postToWorker([write] {
            write();
            markStarted();
        });
    });
}

void serviceStartAsked(bool stopped)
{
    Device &d = device();
    std::lock_guard lock(d.mutex);
    // Unlike markStarted this keeps an earlier start time, so asking again does not set the
    // connecting phase back to its beginning.
    if (!stopped && !d.startedAt)
        d.startedAt = Clock::now();
}

// Answers -1 while stopped, unreachable or not started, 0 while connecting and 1 afterwards. With
// the default of 1000 ms, a service started 400 ms ago gives 0 and one started 1000 ms ago gives
// 1.
int connectStatusNumber(bool stopped)
{
    if (stopped || rendezvousUnreachable())
        return -1;
    std::optional<Clock::time_point> started;
    {
        // The scope releases the mutex before field takes it again below.
        std::lock_guard lock(device().mutex);
        started = device().startedAt;
    }
    if (!started)
        return -1;
    const json connecting = field("connecting_ms");
    const int64_t connectingMs = connecting.is_number_integer() ? connecting.get<int64_t>() : 1000;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *started).count();
    return since < connectingMs ? 0 : 1;
}

json videoConnCount()
{
    const json value = field("video_conn_count");
    return value.is_null() ? json(0) : value;
}

bool rendezvousUnreachable()
{
    return text("rendezvous") == "unreachable";
}

std::string coreError()
{
    return text("error");
}

std::optional<bool> usesPublicServer()
{
    const json value = field("public_server");
    if (!value.is_boolean())
        return std::nullopt;
    return value.get<bool>();
}

std::string updateUrl()
{
    return text("update_url");
}

std::optional<std::string> recordedInstallPath()
{
    std::ifstream in(installRecordPath());
    if (!in)
        return std::nullopt;
    std::stringstream content;
    content << in.rdbuf();
    // With exceptions off, broken or empty content parses to a discarded value, which is not an
    // object and so ends in the branch below.
    const json record = json::parse(content.str(), nullptr, false);
    if (!record.is_object() || !record.contains("path") || !record["path"].is_string()) {
        logLine("install.json is not a record of an installation; ignored");
        return std::nullopt;
    }
    return record["path"].get<std::string>();
}

bool isInstalled()
{
    return flag("installed") || recordedInstallPath().has_value();
}

std::string installOptionsText()
{
    // A string is answered as it stands, without a check that it holds JSON; an object is turned
    // into text.
    const json options = field("install_options");
    if (options.is_string())
        return options.get<std::string>();
    if (options.is_object())
        return options.dump();
    return json{{"STARTMENUSHORTCUTS", "1"}, {"DESKTOPSHORTCUTS", "1"}, {"PRINTER", "0"}}.dump();
}

bool hidesRunWithoutInstall()
{
    return flag("show_run_without_install");
}

bool printerDriverInstalled()
{
    return driverFlag(printerDriver(), "installed");
}

bool printerDriverSupported()
{
    return driverFlag(printerDriver(), "supported");
}

void installPrinter()
{
    const json driver = printerDriver();
    const json delay = driver.contains("install_ms") ? driver["install_ms"] : json();
    const int64_t delayMs = delay.is_number_integer() ? std::max<int64_t>(0, delay.get<int64_t>()) : 0;
    Simulator::instance().scheduler().after(delayMs, [] {
        // The driver is read again when the delay ends, so changes made through setDevice
        // meanwhile decide the outcome.
        const json now = printerDriver();
        std::string message;
        if (!driverFlag(now, "supported"))
            message = "No printer driver in this build";
        else if (now.contains("install_error") && now["install_error"].is_string())
            message = now["install_error"].get<std::string>();
        if (message.empty()) {
            // setDevice replaces "printer_driver" whole, so this copy carries the other keys
            // along; passing "installed" alone would lose "supported".
            json installed = now;
            installed["installed"] = true;
            setDevice({{"printer_driver", installed}});
        }
        // Sent on failure as well, so a listener learns either outcome. An empty message means
        // success, and an empty "install_error" therefore counts as none.
        core::broadcastGlobalEvent({{"name", "install-printer-res"}, {"success", message.empty()}, {"msg", message}});
    });
}

void installDeviceHandlers()
{
    core::registerValueHandler("main_is_installed", [](const core::Args &) { return json(isInstalled()); });
    core::registerValueHandler("install_install_options", [](const core::Args &) { return json(installOptionsText()); });
    // Only the folder is checked and the choice recorded: nothing is copied,
    // and no shortcut or printer is made.
    core::registerValueHandler("install_install_me", [](const core::Args &a) {
        const std::string options = core::textArg(a, 0);
        const std::string path = core::textArg(a, 1);
        // A refusal throws before anything is written, so an earlier record stays. installRefusal
        // trims its own copy of the path, which is why the record keeps trailing slashes as given.
        if (const std::string refused = installRefusal(path); !refused.empty())
            throw core::CoreError{"install", refused};
        const json record{{"path", path}, {"options", options}, {"time", nowText()}};
        if (!core::writeFileAtomically(installRecordPath(), record.dump(2) + "\n"))
            throw core::CoreError{"install", "The installation could not be recorded."};
        logLine("installation recorded at " + path);
        return json();
    });
    // A printer check takes the driver's "check_ms".
    core::registerReplyDelay("main_get_common", [](const core::Args &a) -> std::optional<int64_t> {
        if (core::textArg(a, 0) != "is-printer-installed")
            return std::nullopt;
        const json driver = printerDriver();
        const json delay = driver.contains("check_ms") ? driver["check_ms"] : json();
        if (!delay.is_number_integer())
            return std::nullopt;
        return delay.get<int64_t>();
    });
    core::registerValueHandler("main_is_installed_lower_version", [](const core::Args &) { return json(flag("installed_lower_version")); });
    core::registerValueHandler("main_get_new_version", [](const core::Args &) { return json(text("new_version")); });
    // Nothing is ever installed here; the calls are journaled.
    core::registerValueHandler("main_goto_install", [](const core::Args &) { return json(false); });
    core::registerValueHandler("main_update_me", [](const core::Args &) { return json(false); });
    // The elevation prompt of a real system is simulated by "super_user";
    // without it the answer is whether this process is root.
    core::registerValueHandler("main_check_super_user_permission", [](const core::Args &) {
        const json answer = field("super_user");
        return json(answer.is_boolean() ? answer.get<bool>() : ::geteuid() == 0);
    });
    core::registerValueHandler("main_is_share_rdp", [](const core::Args &) { return json(core::deviceState().get("", "share-rdp") == "Y"); });
    core::registerValueHandler("main_set_share_rdp", [](const core::Args &a) {
        core::deviceState().set("", "share-rdp", core::boolArg(a, 0) ? "Y" : "");
        return json();
    });
    core::registerValueHandler("main_supported_privacy_mode_impls", [](const core::Args &) {
        // hasField separates an absent field, answered as an empty list, from a given one; a given
        // value that is not a string becomes empty text.
        return json(hasField("privacy_mode_impls") ? text("privacy_mode_impls") : std::string("[]"));
    });
    core::registerValueHandler("main_default_privacy_mode_impl", [](const core::Args &) { return json(text("default_privacy_mode_impl")); });
    // "hwdecodings": {"h264": bool, "h265": bool}; none of them by default.
    core::registerValueHandler("main_supported_hwdecodings", [](const core::Args &) {
        // The answer is JSON text and names both codecs whatever was given: {"h264": true} yields
        // h264 true and h265 false, and other keys are dropped.
        const json given = field("hwdecodings");
        json answer{{"h264", false}, {"h265", false}};
        if (given.is_object()) {
            for (const char *codec : {"h264", "h265"}) {
                auto it = given.find(codec);
                answer[codec] = it != given.end() && it->is_boolean() && it->get<bool>();
            }
        }
        return json(answer.dump());
    });
    core::registerValueHandler("main_has_hwcodec", [](const core::Args &) { return json(flag("hwcodec")); });
    core::registerValueHandler("main_has_vram", [](const core::Args &) { return json(flag("vram")); });
    core::registerValueHandler("main_support_remove_wallpaper", [](const core::Args &) { return json(flag("remove_wallpaper")); });
    core::registerValueHandler("main_test_wallpaper", [](const core::Args &) { return json(); });
    // The screen-cast restore token: "get" answers it, "clear" empties it
    // (or answers "wayland_clear_error" and keeps it).
    core::registerValueHandler("main_handle_wayland_screencast_restore_token", [](const core::Args &a) {
        const std::string value = core::textArg(a, 1);
        if (value == "get")
            return json(text("wayland_restore_token"));
        if (value != "clear")
            return json(std::string());
        // For "clear" an empty answer means success, so a configured error is returned before the
        // token is touched.
        if (const std::string error = text("wayland_clear_error"); !error.empty())
            return json(error);
        setDevice({{"wayland_restore_token", ""}});
        return json(std::string());
    });
}

} // namespace quillon::sim
