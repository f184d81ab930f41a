// The seam between the program (runner/) and the app: the runner loads the
// core, creates the first window hidden with its engine and native channels,
// and calls tavelinAppMain once. Nothing else crosses.
#pragma once

#include <QStringList>

#include <memory>

class QLibrary;
class QMainWindow;

namespace quillon::engine {
class Engine;
}

namespace tavelin {

// Method channels the runner answers natively, on the first window's engine only.
inline constexpr char kHostChannelName[] = "tavelin/host";
inline constexpr char kAccountStorageChannelName[] = "tavelin/account_storage";

struct AppEntry
{
    // The runner's arguments (without the program path) followed by the core's start-up texts.
    QStringList entryArguments;
    // Created hidden and titled by the runner; the app fills it and shows it.
    QMainWindow *window = nullptr;
    // The window's engine; its method channels above are already answered.
    quillon::engine::Engine *engine = nullptr;
    // The core library, loaded by absolute path and kept for the life of the process.
    QLibrary *core = nullptr;
};

// What the entry leaves running; the runner keeps it until the event loop ends.
class App
{
public:
    virtual ~App() = default;
    // The arguments of a later start that was handed to this instance (never empty).
    virtual void handleCommandLine(const QStringList &arguments) = 0;
};

// The app's entry: chooses the window kind from the entry arguments and
// builds that window. Null when the app cannot start (the runner exits 1).
std::unique_ptr<App> tavelinAppMain(const AppEntry &entry);

} // namespace tavelin

namespace quillon::shell {

// The window app on the program's first window, once the app's parts are set.
std::unique_ptr<tavelin::App> startWindowApp(const tavelin::AppEntry &entry);

} // namespace quillon::shell
