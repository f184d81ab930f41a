// The app's entry as the program calls it.
#include "app/app_parts.h"
#include "session/ffi.h"
#include "shell/app_entry.h"

#include <QCoreApplication>
#include <QEvent>

namespace tavelin {

namespace {

// The app as the runner keeps it. When the event loop has ended, the pages
// that went with the last windows close their sessions; the app waits for
// the core to have been told before the windows go.
class SessionsClosingApp : public App
{
public:
    explicit SessionsClosingApp(std::unique_ptr<App> app) : m_app(std::move(app)) {}
    ~SessionsClosingApp() override
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        quillon::session::finishClosingSessions(std::chrono::seconds(5));
    }
    void handleCommandLine(const QStringList &arguments) override { m_app->handleCommandLine(arguments); }

private:
    std::unique_ptr<App> m_app;
};

} // namespace

std::unique_ptr<App> tavelinAppMain(const AppEntry &entry)
{
    quillon::app::installAppParts();
    std::unique_ptr<App> app = quillon::shell::startWindowApp(entry);
    if (!app)
        return nullptr;
    return std::make_unique<SessionsClosingApp>(std::move(app));
}

} // namespace tavelin
