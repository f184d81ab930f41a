#include "home/desktop_home_page.h"

#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "home/connection_page.h"
#include "session/ffi.h"
#include "shell/app_parts.h"
#include "shell/desktop_tab_page.h"
#include "ui/desktop_workspace.h"
#include "ui/translate.h"

#include <QLabel>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quillon::home {

namespace {

QCoro::Task<void> fillIdentity(std::shared_ptr<session::FFI> ffi, QPointer<QLabel> id, QPointer<QLabel> password)
{
    try {
        const QString myId = co_await ffi->core().mainGetMyId();
        if (id)
            id->setText(myId);
        const QString temporary = co_await ffi->core().mainGetTemporaryPassword();
        if (password)
            password->setText(temporary);
    } catch (const std::exception &) {
        if (id)
            id->setText(QStringLiteral("-"));
    }
}

QWidget *identityPanel(engine::Engine &engine, std::shared_ptr<session::FFI> ffi)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *id = new QLabel;
    auto *password = new QLabel;
    for (QLabel *value : {id, password})
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(shell::bindTranslatedText(engine, new QLabel, QStringLiteral("ID")));
    layout->addWidget(id);
    layout->addWidget(shell::bindTranslatedText(engine, new QLabel, QStringLiteral("One-time Password")));
    layout->addWidget(password);
    fillIdentity(std::move(ffi), id, password);
    return new shell::DesktopWorkspacePanel(content);
}

} // namespace

QWidget *peerDirectoryTabs(engine::Engine &engine)
{
    QWidget *groups = shell::appParts().homeGroupTab ? shell::appParts().homeGroupTab(engine) : nullptr;
    QWidget *books = shell::appParts().homeAbTab ? shell::appParts().homeAbTab(engine) : nullptr;
    if (!groups || !books)
        return groups ? groups : books;
    auto *tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("peerTabs"));
    tabs->setDocumentMode(true);
    // Flat tabs: the style's own are light in either theme.
    tabs->tabBar()->setDrawBase(false);
    tabs->setStyleSheet(QStringLiteral("QTabWidget::pane { border: none; } "
                                       "QTabBar::tab { background: transparent; padding: 6px 14px; "
                                       "border: none; border-bottom: 2px solid transparent; } "
                                       "QTabBar::tab:selected { border-bottom: 2px solid #5949D6; font-weight: 600; }"));
    tabs->addTab(books, shell::translate(engine, QStringLiteral("Address book")));
    tabs->addTab(groups, shell::translate(engine, QStringLiteral("Accessible devices")));
    return tabs;
}

QWidget *makeDesktopHomePage(engine::Engine &engine, const shell::HomePageArgs &args)
{
    auto ffi = engine.registry().find<session::FFI>();
    if (!ffi)
        return nullptr;
    ConnectionPageOptions options;
    options.sidePanel = args.build.outgoingOnly ? nullptr : identityPanel(engine, ffi);
    options.peerBox = peerDirectoryTabs(engine);
    options.window = args.window;
    return new ConnectionPage(engine, ffi, options);
}

} // namespace quillon::home
