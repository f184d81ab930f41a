// The signed-in user's address books: the cache restored at start-up, the
// reset at sign-out and the peer list of the address-book tab. Pulling the
// books from the server comes with the address-book requests.
#pragma once

#include "directory/peer.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonArray>

#include <memory>
#include <optional>

namespace quillon {
class PlatformFFI;
class QuillonImpl;
} // namespace quillon

namespace quillon::directory {

class Peers;
class UserModel;

enum class ForcePullAb { listAndCurrent, current };
// "ForcePullAb.listAndCurrent", "ForcePullAb.current"
QString toString(ForcePullAb force);

class AbModel
{
public:
    AbModel(PlatformFFI &platform, QuillonImpl &core, std::weak_ptr<UserModel> userModel);
    ~AbModel();

    // Once per window and only while an access token is stored; a cache of
    // another token is ignored. Never fails.
    QCoro::Task<void> loadCache();
    const std::optional<QJsonArray> &cachedBooks() const { return m_books; }

    // Pulls the book list and the current book (not yet: nothing to pull).
    QCoro::Task<void> pullAb(std::optional<ForcePullAb> force = std::nullopt);
    // Forgets the books and clears the core's cache of them.
    QCoro::Task<void> reset();

    // The current book's peers; the address-book tab's list holds these very records.
    QList<PeerPtr> currentAbPeers() const { return m_currentPeers; }
    Peers &peersModel() { return *m_peersModel; }

    // Keeps the peer's password hash for the personal address book.
    QCoro::Task<void> changePersonalHashPassword(QString id, QString hash);
    QString personalHashPassword(const QString &id) const { return m_personalHashes.value(id); }

private:
    QuillonImpl &m_core;
    std::weak_ptr<UserModel> m_userModel;
    bool m_cacheLoadTried = false;
    std::optional<QJsonArray> m_books;
    QList<PeerPtr> m_currentPeers;
    std::unique_ptr<Peers> m_peersModel;
    QHash<QString, QString> m_personalHashes;
};

} // namespace quillon::directory
