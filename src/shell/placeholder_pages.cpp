/*
 * Builds simple window pages from a large bold translated title over a smaller selectable text;
 * the session variant takes the id from the window's arguments as that text and adds a colour rule
 * for two session types.
 */
#include "placeholder_pages.h"

#include "ui/translate.h"

#include <QFont>
#include <QLabel>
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

} // namespace

QWidget *sessionPlaceholderPage(engine::Engine &engine, const QString &kindTitle, const QJsonObject &arguments, QWidget *parent)
{
    // A missing or non-text id becomes an empty string, so the page then shows its title alone.
    QWidget *page = textPlaceholderPage(engine, kindTitle, arguments.value(QLatin1String("id")).toString(), parent);
    // Remote-desktop and camera views sit on black: light text there, as a
    // connecting screen has.
    const int type = arguments.value(QLatin1String("type")).toInt(-1);
    // A missing type reads as -1 and keeps the normal text colour. The rule is set on the page,
    // and style sheets cascade, so it colours both labels at once.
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
