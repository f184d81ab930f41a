// What a session window hands the page of one tab: the tab's own arguments,
// and the window's table of which pages leave their core session open when
// they go. The tab page and the pages share these without knowing each other.
#pragma once

#include "shell/window_names.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::remote {

// Whether a page closes its core session when it goes, per peer id: a tab
// whose session moves on in another window is marked false just before it
// is closed. One per window and page kind, in the window's registry.
class CloseSessionOnDispose
{
public:
    static std::shared_ptr<CloseSessionOnDispose> of(engine::Engine &engine, shell::WindowType kind);
    void keepOpen(const QString &peerId) { m_entries.insert(peerId, false); }
    // Removes the peer's entry: whether to close its session (true without one).
    bool takeCloseSession(const QString &peerId)
    {
        const auto found = m_entries.constFind(peerId);
        if (found == m_entries.constEnd())
            return true;
        const bool close = *found;
        m_entries.erase(found);
        return close;
    }
    bool contains(const QString &peerId) const { return m_entries.contains(peerId); }

private:
    QHash<QString, bool> m_entries;
};

// One tab's own arguments, as the window hands them to the page.
struct TabArguments
{
    QString id;
    // Lower-cased; none: the page makes a new session.
    std::optional<QString> sessionId;
    std::optional<int64_t> tabWindowId;
    std::optional<int> display;
    std::optional<QList<int>> displays;
    std::optional<QString> password;
    QString loginMethod;
    std::optional<QString> switchUuid;
    std::optional<bool> forceRelay;
    std::optional<bool> isSharedPassword;
    // The argument object as it came (for keys only some kinds read).
    QJsonObject raw;

    // None when "session_id" is present but no UUID text.
    static std::optional<TabArguments> parse(const QJsonObject &arguments);
};

// The whole number under key in a window's or tab's arguments; none when
// the key is missing or holds anything else.
std::optional<int64_t> tabIntegerOf(const QJsonObject &arguments, const char *key);

} // namespace quillon::remote
