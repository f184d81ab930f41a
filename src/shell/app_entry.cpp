// Placeholder entry until the app shell's start-up lands: a main window that
// shows the core is there.
#include "app_entry.h"

#include "bridge/quillon_impl.h"
#include "engine/engine.h"

#include <QLabel>
#include <QLibrary>
#include <QLoggingCategory>
#include <QMainWindow>

Q_LOGGING_CATEGORY(lcAppEntry, "tavelin.shell")

namespace tavelin {

namespace {

class PlaceholderApp : public App
{
public:
    explicit PlaceholderApp(const AppEntry &entry)
        : m_binding(*entry.engine, quillon::QuillonWire::lookupIn(*entry.core))
    {
        entry.engine->setLaunchArguments(entry.entryArguments);
        m_label = new QLabel(entry.entryArguments.join(QLatin1Char(' ')));
        m_label->setAlignment(Qt::AlignCenter);
        entry.window->setCentralWidget(m_label);
        entry.window->show();
    }

    void handleCommandLine(const QStringList &arguments) override
    {
        qCInfo(lcAppEntry) << "command line from another start:" << arguments;
        m_label->setText(arguments.join(QLatin1Char(' ')));
        if (QWidget *window = m_label->window()) {
            window->showNormal();
            window->raise();
            window->activateWindow();
        }
    }

private:
    quillon::QuillonImpl m_binding;
    QLabel *m_label = nullptr;
};

} // namespace

std::unique_ptr<App> tavelinAppMain(const AppEntry &entry)
{
    if (!entry.window || !entry.engine || !entry.core)
        return nullptr;
    try {
        return std::make_unique<PlaceholderApp>(entry);
    } catch (const std::exception &error) {
        qCWarning(lcAppEntry) << "the app could not start:" << error.what();
        return nullptr;
    }
}

} // namespace tavelin
