#include "shell/app_parts.h"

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
    QWidget *page = parts().sessionPage ? parts().sessionPage(engine, type, arguments, nullptr) : nullptr;
    return page ? page : sessionPlaceholderPage(engine, kindTitle, arguments);
}

} // namespace quillon::shell
