// Root pages of the window kinds whose own pages come later: each shows
// what the window is for, so every window can be opened and looked at.
#pragma once

#include <QJsonObject>
#include <QWidget>

namespace quillon::engine {
class Engine;
}

namespace quillon::shell {

// The session kind and the peer of a session window's arguments.
QWidget *sessionPlaceholderPage(engine::Engine &engine, const QString &kindTitle, const QJsonObject &arguments, QWidget *parent = nullptr);
QWidget *textPlaceholderPage(engine::Engine &engine, const QString &titleKey, const QString &text, QWidget *parent = nullptr);

} // namespace quillon::shell
