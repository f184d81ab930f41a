// Platform, service, install and device queries of the stand-in core.
#include "build_config.h"
#include "config_store.h"
#include "core_registry.h"
#include "sim_device.h"
#include "sim_keyboard_settings.h"
#include "sim_shortcuts.h"
#include "sim_system_cursor.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

namespace quillon::core {

using nlohmann::json;

namespace {

std::atomic<bool> s_serviceStarted{false};

std::string home()
{
    const char *value = std::getenv("HOME");
    return value ? value : "";
}

// The bindings a user gets when switching shortcuts on for the first time.
// reset_canvas is among them on purpose: the app must filter what its
// platform cannot do.
json defaultKeyboardShortcuts()
{
    const std::pair<const char *, const char *> bindings[] = {
        {"switch_display_next", "arrow_right"},
        {"switch_display_prev", "arrow_left"},
        {"switch_display_all", "a"},
        {"reset_canvas", "r"},
        {"send_ctrl_alt_del", "delete"},
        {"screenshot", "p"},
        {"toggle_view_only", "v"},
        {"toggle_relative_mouse_mode", "m"},
        {"toggle_fullscreen", "f"},
        {"toggle_toolbar", "t"},
        {"close_tab", "w"},
        {"switch_tab_next", "page_down"},
        {"switch_tab_prev", "page_up"},
    };
    json list = json::array();
    for (const auto &[action, key] : bindings)
        list.push_back({{"action", action}, {"mods", json::array({"primary", "alt"})}, {"key", key}});
    return list;
}

// Where desktop shortcuts go: QUILLON_DESKTOP_DIR, else the desktop folder.
std::string desktopFolder()
{
    for (const char *name : {"QUILLON_DESKTOP_DIR", "XDG_DESKTOP_DIR"}) {
        if (const char *value = std::getenv(name); value && *value)
            return value;
    }
    return home() + "/Desktop";
}

// Only a peer ID goes into the launcher: an id from a book's server could
// otherwise add lines or arguments to its Exec line.
bool isPeerId(const std::string &id)
{
    static const std::regex pattern("^[A-Za-z0-9_-]+(@[A-Za-z0-9._:-]+)?$");
    return std::regex_match(id, pattern);
}

void createShortcut(const std::string &id)
{
    if (!isPeerId(id))
        throw CoreError{"invalid_id", "Not a peer ID"};
    const std::string folder = desktopFolder();
    // The user reads these: they name the folder, not only the system's word.
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw CoreError{"io", "There is no desktop folder at " + folder + " to put the shortcut in."};
    const auto failed = [&folder](int error) {
        return CoreError{"io", "The shortcut could not be written in " + folder + ": " + std::strerror(error) + "."};
    };
    const std::string path = folder + "/" + id + ".desktop";
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out)
            throw failed(errno);
        out << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=tavelin --connect " << id << "\nTerminal=false\n";
        out.flush();
        if (!out) {
            const int error = errno;
            std::remove(temp.c_str());
            throw failed(error);
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        std::remove(temp.c_str());
        throw failed(error);
    }
}

} // namespace

bool useTextureRender()
{
    return localOptions().get("", "use-texture-render") != "N";
}

void installPlatformHandlers()
{
    registerValueHandler("main_clip_cursor", [](const Args &a) {
        return json(sim::clipCursor(int(intArg(a, 0)), int(intArg(a, 1)), int(intArg(a, 2)), int(intArg(a, 3)), boolArg(a, 4)));
    });
    registerValueHandler("main_set_cursor_position", [](const Args &a) { return json(sim::setCursorPosition(int(intArg(a, 0)), int(intArg(a, 1)))); });
    registerValueHandler("main_start_service", [](const Args &) {
        s_serviceStarted = true;
        sim::serviceStartAsked(globalOptions().get("", "stop-service") == "Y");
        return json();
    });
    registerValueHandler("main_get_connect_status", [](const Args &) {
        // Connecting for a while after the start, then ready, unless the user
        // stopped it or the rendezvous server cannot be reached.
        const bool stopped = globalOptions().get("", "stop-service") == "Y";
        const int status = s_serviceStarted ? sim::connectStatusNumber(stopped) : -1;
        return json(json{{"status_num", status}, {"video_conn_count", sim::videoConnCount()}}.dump());
    });
    // The connection manager's settings ("hide_cm") live with the global options.
    registerValueHandler("cm_get_config", [](const Args &a) { return json(globalOptions().get("", textArg(a, 0))); });
    registerValueHandler("main_create_shortcut", [](const Args &a) {
        createShortcut(textArg(a, 0));
        return json();
    });
    registerValueHandler("main_hide_dock", [](const Args &) { return json(true); });
    registerValueHandler("main_get_home_dir", [](const Args &) {
        const std::string given = startupHomeDir();
        return json(given.empty() ? home() : given);
    });
    registerValueHandler("main_get_software_update_url", [](const Args &) {
        broadcastGlobalEvent({{"name", "check_software_update_finish"}, {"url", sim::updateUrl()}});
        return json();
    });
    registerValueHandler("install_install_path", [](const Args &) {
        return json(sim::recordedInstallPath().value_or(home() + "/.local/share/" + buildConfig().appName));
    });
    registerValueHandler("install_show_run_without_install", [](const Args &) { return json(sim::hidesRunWithoutInstall()); });
    registerValueHandler("main_video_save_directory", [](const Args &a) {
        if (boolArg(a, 0))
            return json(home() + "/Videos");
        const std::string chosen = localOptions().get("", "video-save-directory");
        return json(chosen.empty() ? home() + "/Videos/" + buildConfig().appName : chosen);
    });
    registerValueHandler("main_get_input_source", [](const Args &) {
        const std::string source = localOptions().get("", "input-source");
        // The stand-in hooks no keyboard of its own: the app sends the keys.
        return json(source.empty() ? std::string("Input source 2") : source);
    });
    registerValueHandler("main_set_input_source", [](const Args &a) {
        localOptions().set("", "input-source", textArg(a, 1));
        return json();
    });
    registerValueHandler("main_supported_input_source", [](const Args &) {
        return json(supportedInputSources());
    });
    registerValueHandler("main_get_use_texture_render", [](const Args &) { return json(useTextureRender()); });
    registerValueHandler("get_next_texture_key", [](const Args &) {
        static std::atomic<int32_t> next{0};
        return json(++next);
    });
    registerValueHandler("get_double_click_time", [](const Args &) { return json(500); });
    registerValueHandler("main_get_default_keyboard_shortcuts", [](const Args &) { return json(defaultKeyboardShortcuts().dump()); });
    // From now on the sessions match their key-downs against the stored bindings.
    registerValueHandler("main_reload_keyboard_shortcuts", [](const Args &) {
        sim::reloadShortcuts();
        return json();
    });
    // Bindings stored by an earlier run hold from the start.
    sim::reloadShortcuts();
}

} // namespace quillon::core
