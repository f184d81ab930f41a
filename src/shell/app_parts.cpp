#include "shell/app_parts.h"

#include "shell/shared_states.h"

#include "engine/engine.h"

#include "shell/placeholder_pages.h"

namespace quillon::shell {

namespace {

AppParts &parts()
{
    // Process-wide: the same factories serve every window.
    static AppParts value;
    return value;
}

} // namespace

void setAppParts(AppParts value)
{
    parts() = std::move(value);
}

const AppParts &appParts()
{
    return parts();
}

QWidget *sessionTabPage(engine::Engine &engine, WindowType type, const QString &kindTitle, const QJsonObject &arguments)
{
    const QString peerId = arguments.value(QLatin1String("id")).toString();
    const bool screen = type == WindowType::RemoteDesktop || type == WindowType::ViewCamera;
    // The connection kind belongs to the tab: it outlives a page rebuilt inside it.
    if (screen)
        ConnectionTypeState::init(engine.registry(), peerId);
    QWidget *page = parts().sessionPage ? parts().sessionPage(engine, type, arguments, nullptr) : nullptr;
    if (!page)
        page = sessionPlaceholderPage(engine, kindTitle, arguments);
    if (screen) {
        QObject::connect(page, &QObject::destroyed, [&engine, peerId] { ConnectionTypeState::remove(engine.registry(), peerId); });
    }
    return page;
}

} // namespace quillon::shell
