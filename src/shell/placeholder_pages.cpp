#include "placeholder_pages.h"

#include "bridge/quillon_impl.h"
#include "shell/app_parts.h"
#include "ui/translate.h"

#include <QCoroTask>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quillon::shell {

namespace {

QLabel *title(engine::Engine &engine, const QString &key, QWidget *parent)
{
    auto *label = new QLabel(parent);
    bindTranslatedText(engine, label, key);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel *value(QWidget *parent)
{
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QCoro::Task<void> fillIdentity(QuillonImpl &core, QPointer<QLabel> id, QPointer<QLabel> password)
{
    try {
        const QString myId = co_await core.mainGetMyId();
        if (id)
            id->setText(myId);
        const QString temporary = co_await core.mainGetTemporaryPassword();
        if (password)
            password->setText(temporary);
    } catch (const std::exception &) {
        if (id)
            id->setText(QStringLiteral("-"));
    }
}

} // namespace

QWidget *homePlaceholderPage(engine::Engine &engine, QuillonImpl &core, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->addWidget(title(engine, QStringLiteral("Your Desktop"), page));
    layout->addWidget(bindTranslatedText(engine, new QLabel(page), QStringLiteral("desk_tip")));
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 24, 0, 0);
    auto *id = value(page);
    auto *password = value(page);
    grid->addWidget(bindTranslatedText(engine, new QLabel(page), QStringLiteral("ID")), 0, 0);
    grid->addWidget(id, 1, 0);
    grid->addWidget(bindTranslatedText(engine, new QLabel(page), QStringLiteral("One-time Password")), 2, 0);
    grid->addWidget(password, 3, 0);
    layout->addLayout(grid);
    QWidget *groups = appParts().homeGroupTab ? appParts().homeGroupTab(engine) : nullptr;
    QWidget *books = appParts().homeAbTab ? appParts().homeAbTab(engine) : nullptr;
    if (groups && books) {
        auto *tabs = new QTabWidget(page);
        tabs->setObjectName(QStringLiteral("peerTabs"));
        tabs->setDocumentMode(true);
        // Flat tabs: the style's own are light in either theme.
        tabs->tabBar()->setDrawBase(false);
        tabs->setStyleSheet(QStringLiteral("QTabWidget::pane { border: none; } "
                                           "QTabBar::tab { background: transparent; padding: 6px 14px; "
                                           "border: none; border-bottom: 2px solid transparent; } "
                                           "QTabBar::tab:selected { border-bottom: 2px solid #463BD6; font-weight: 600; }"));
        tabs->addTab(books, translate(engine, QStringLiteral("Address book")));
        tabs->addTab(groups, translate(engine, QStringLiteral("Accessible devices")));
        layout->addSpacing(16);
        layout->addWidget(tabs, 1);
    } else if (groups || books) {
        layout->addSpacing(16);
        layout->addWidget(groups ? groups : books, 1);
    } else {
        layout->addStretch(1);
    }
    fillIdentity(core, id, password);
    return page;
}

QWidget *sessionPlaceholderPage(engine::Engine &engine, const QString &kindTitle, const QJsonObject &arguments, QWidget *parent)
{
    QWidget *page = textPlaceholderPage(engine, kindTitle, arguments.value(QLatin1String("id")).toString(), parent);
    // Remote-desktop and camera views sit on black: light text there, as a
    // connecting screen has.
    const int type = arguments.value(QLatin1String("type")).toInt(-1);
    if (type == 1 || type == 3)
        page->setStyleSheet(QStringLiteral("QLabel { color: rgba(255, 255, 255, 222); }"));
    return page;
}

QWidget *textPlaceholderPage(engine::Engine &engine, const QString &titleKey, const QString &text, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->addWidget(title(engine, titleKey, page));
    auto *body = value(page);
    body->setText(text);
    layout->addWidget(body);
    layout->addStretch(1);
    return page;
}

} // namespace quillon::shell
