// Start-up state of the stand-in core: the device name and home folder the
// app hands over, and the app-wide event streams of the windows.
#include "config_store.h"
#include "core_registry.h"
#include "engine_message.h"

#include <map>
#include <mutex>

namespace quillon::core {

namespace {

struct StartupState
{
    std::mutex mutex;
    std::string deviceName;
    std::string homeDir;
    // Open app-wide streams: port -> the window's app type.
    std::map<EnginePort, std::string> globalStreams;
};

StartupState &state()
{
    static StartupState s;
    return s;
}

} // namespace

std::string startupDeviceName()
{
    std::lock_guard lock(state().mutex);
    return state().deviceName;
}

std::string startupHomeDir()
{
    std::lock_guard lock(state().mutex);
    return state().homeDir;
}

void broadcastGlobalEvent(const nlohmann::json &event, const std::string &appTypePrefix)
{
    const std::string text = event.is_string() ? event.get<std::string>() : event.dump();
    std::lock_guard lock(state().mutex);
    auto &streams = state().globalStreams;
    for (auto it = streams.begin(); it != streams.end();) {
        if (it->second.rfind(appTypePrefix, 0) != 0) {
            ++it;
            continue;
        }
        // A window that went away closed its port: forget the stream.
        if (postValue(it->first, text))
            ++it;
        else
            it = streams.erase(it);
    }
}

void installStartupHandlers()
{
    registerStreamHandler("start_global_event_stream", [](EnginePort port, const Args &args) {
        std::lock_guard lock(state().mutex);
        state().globalStreams[port] = textArg(args, 0);
    });
    registerValueHandler("main_device_name", [](const Args &args) {
        std::lock_guard lock(state().mutex);
        state().deviceName = textArg(args, 0);
        return nlohmann::json();
    });
    registerValueHandler("main_set_home_dir", [](const Args &args) {
        std::lock_guard lock(state().mutex);
        state().homeDir = textArg(args, 0);
        return nlohmann::json();
    });
    // The language the user chose ("lang") wins over the system's locale.
    registerValueHandler("translate", [](const Args &args) {
        const std::string chosen = localOptions().get("", "lang");
        const bool useChosen = !chosen.empty() && chosen != "default";
        return nlohmann::json(translateText(textArg(args, 0), useChosen ? chosen : textArg(args, 1)));
    });
}

} // namespace quillon::core
