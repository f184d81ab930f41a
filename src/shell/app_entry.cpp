// The app's entry as the program calls it: one window app on the window and
// engine the program made.
#include "app_entry.h"

#include "bridge/system_facts.h"
#include "engine/engine.h"
#include "engine/qt_window_manager.h"
#include "shell/app_start.h"
#include "shell/my_theme.h"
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
    {
        quillon::shell::MyTheme::installAppStyle();
        quillon::shell::installWindowServices(*entry.engine, m_windowManager, m_windowSize);
        m_app.main(entry.entryArguments);
    }

    void handleCommandLine(const QStringList &arguments) override
    {
        qCInfo(lcShell) << "command line from another start:" << quillon::shell::redactedArguments(arguments);
        if (m_window) {
            m_windowManager.show();
            m_windowManager.restore();
            m_windowManager.focus();
        }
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
};

} // namespace

std::unique_ptr<App> tavelinAppMain(const AppEntry &entry)
{
    if (!entry.window || !entry.engine || !entry.core)
        return nullptr;
    try {
        return std::make_unique<WindowAppEntry>(entry);
    } catch (const std::exception &error) {
        qCWarning(lcShell) << "the app could not start:" << error.what();
        return nullptr;
    }
}

} // namespace tavelin
