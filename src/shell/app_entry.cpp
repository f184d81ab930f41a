// The app's entry as the program calls it: one window app on the window and
// engine the program made.
#include "app_entry.h"

#include "bridge/system_facts.h"
#include "engine/engine.h"
#include "engine/qt_window_manager.h"
#include "shell/app_start.h"
#include "shell/multi_window_setup.h"
#include "ui/my_theme.h"
#include "shell/shell_log.h"
#include "shell/window_services.h"

#include <QLibrary>
#include <QMainWindow>

namespace tavelin {

namespace {

class WindowAppEntry : public App
{
public:
    explicit WindowAppEntry(const AppEntry &entry)
        : m_facts(quillon::SystemFacts::platform())
        , m_windowManager(entry.window, buildNumber(*m_facts))
        , m_windowSize(entry.window)
        , m_app(quillon::shell::WindowPlatform{entry.window, entry.engine, &m_windowManager, &m_windowSize, entry.core->fileName(), m_facts},
                quillon::shell::defaultStartupHooks())
        , m_window(entry.window)
        , m_engine(entry.engine)
    {
        quillon::shell::MyTheme::installAppStyle();
        // The main window is window 0 of the multi-window plug-in and makes the session windows.
        if (quillon::shell::decideLaunch(entry.entryArguments).kind == quillon::shell::LaunchDecision::Kind::Main) {
            m_multiWindow = std::make_unique<quillon::engine::MultiWindow>(
                quillon::shell::qtSessionWindowFactory(entry.core->fileName(), m_facts));
            quillon::shell::setUpMainWindow(*m_multiWindow, *entry.engine, m_windowManager, m_windowSize, entry.window);
        }
        quillon::shell::installWindowServices(*entry.engine, m_windowManager, m_windowSize, m_multiWindow.get());
        m_app.main(entry.entryArguments);
    }

    void handleCommandLine(const QStringList &arguments) override
    {
        qCInfo(lcShell) << "command line from another start:" << quillon::shell::redactedArguments(arguments);
        // It reaches the app like a link that arrives while the app runs.
        quillon::shell::handOverCommandLine(*m_engine, arguments);
    }

private:
    static int buildNumber(quillon::SystemFacts &facts)
    {
        try {
            return facts.windowsBuildNumber();
        } catch (const std::exception &) {
            return 0;
        }
    }

    std::shared_ptr<quillon::SystemFacts> m_facts;
    quillon::engine::QtWindowManager m_windowManager;
    quillon::engine::QtWindowSize m_windowSize;
    quillon::shell::WindowApp m_app;
    QPointer<QMainWindow> m_window;
    quillon::engine::Engine *m_engine;
    // Goes first: the session windows it owns.
    std::unique_ptr<quillon::engine::MultiWindow> m_multiWindow;
};

} // namespace

} // namespace tavelin

namespace quillon::shell {

std::unique_ptr<tavelin::App> startWindowApp(const tavelin::AppEntry &entry)
{
    using namespace tavelin;
    if (!entry.window || !entry.engine || !entry.core)
        return nullptr;
    try {
        return std::make_unique<WindowAppEntry>(entry);
    } catch (const std::exception &error) {
        qCWarning(lcShell) << "the app could not start:" << error.what();
        return nullptr;
    }
}

} // namespace quillon::shell
