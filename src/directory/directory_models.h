// The signed-in user of the directory server and the cached address books
// and device groups, as far as a window's start-up needs them.
#pragma once

#include "bridge/core_peer_forms.h"
#include "engine/object_registry.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonArray>

#include <optional>

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
}
} // namespace quillon

namespace quillon::directory {

class AbModel
{
public:
    // Once per window and only while an access token is stored; a cache of
    // another token is ignored. Never fails.
    QCoro::Task<void> loadCache(QuillonImpl &core);
    const std::optional<QJsonArray> &cachedBooks() const { return m_books; }

    // Keeps the peer's password hash for the personal address book.
    QCoro::Task<void> changePersonalHashPassword(QString id, QString hash);
    QString personalHashPassword(const QString &id) const { return m_personalHashes.value(id); }

private:
    bool m_loaded = false;
    std::optional<QJsonArray> m_books;
    QHash<QString, QString> m_personalHashes;
};

class GroupModel
{
public:
    QCoro::Task<void> loadCache(QuillonImpl &core);
    const std::optional<forms::GroupCache> &cache() const { return m_cache; }

private:
    bool m_loaded = false;
    std::optional<forms::GroupCache> m_cache;
};

class UserModel
{
public:
    engine::Observable<QString> userName;
    engine::Observable<QString> networkError;
    engine::Observable<bool> serverError{false};

    // Asks the directory server for the signed-in user again; callers do not wait.
    QCoro::Task<void> refreshCurrentUser(engine::Engine &engine, QuillonImpl &core);

private:
    void reset();
};

// One of the peer lists of the directory (recent, favourite, discovered):
// the core fills it after the event that names it; loading is the home
// window's work.
class Peers
{
public:
    Peers(QString loadEvent, QString name) : loadEvent(std::move(loadEvent)), name(std::move(name)) {}

    const QString loadEvent;
    const QString name;
};

} // namespace quillon::directory
