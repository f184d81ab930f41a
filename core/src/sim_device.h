// This device as the simulated world sees it: whether its service reaches
// the rendezvous server (and how long starting and connecting take), the
// core's last error, the installation and the newer version on offer. Kept
// in the top-level "device" object of the peers document; the test
// control's {"op": "device", ...} changes it at run time.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace quillon::sim {

// Merges fields into the state ("reset": true empties it first); answers the state.
nlohmann::json setDevice(const nlohmann::json &fields);
nlohmann::json deviceSnapshot();

// The global option "stop-service" is written as value: writing it off is a
// start of the service, which takes "service_start_ms" (none: at once; null:
// never, the option keeps reading "Y").
void writeStopService(const std::string &value, std::function<void()> write);
// The service was asked to start (it runs unless "stop-service" is on).
void serviceStartAsked(bool stopped);

// "status_num": -1 stopped, not started or the rendezvous server unreachable;
// 0 for "connecting_ms" (1000) after the start; then 1.
int connectStatusNumber(bool stopped);
// "video_conn_count" as described (0 when not), whatever its type.
nlohmann::json videoConnCount();
bool rendezvousUnreachable();
// "preset_password": the build presets a permanent password (beside the
// build config's flag, which is read once per process).
bool presetPassword();
// "refuse_permanent_password": storing the permanent password fails.
bool refusesPermanentPassword();
std::string coreError();
std::optional<bool> usesPublicServer();
std::string updateUrl();

// The installation: install_install_me checks the folder and records it in
// install.json of the configuration folder; nothing is copied. From then on
// the copy counts as installed, at the recorded path.
std::optional<std::string> recordedInstallPath();
bool isInstalled();
// The "install_options" of the device as the core hands them over (a JSON text).
std::string installOptionsText();
// "show_run_without_install": the install window offers no "Run without install".
bool hidesRunWithoutInstall();

// The printer driver ("printer_driver": "supported", "installed", "check_ms",
// "install_ms", "install_error"). The common values "is-printer-installed"
// and "is-support-printer-driver"; installPrinter answers through the
// app-wide event "install-printer-res".
bool printerDriverInstalled();
bool printerDriverSupported();
void installPrinter();

void installDeviceHandlers();

} // namespace quillon::sim
