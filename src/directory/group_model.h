// What the signed-in user may reach beyond the address books: device groups,
// users and their peers. For now the cache restored at start-up, the reset
// at sign-out and the peer list of the group tab; the pull comes with the
// group requests.
#pragma once

#include "directory/peer.h"

#include "bridge/core_peer_forms.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quillon {
class PlatformFFI;
class QuillonImpl;
} // namespace quillon

namespace quillon::directory {

class Peers;
class UserModel;

class GroupModel
{
public:
    GroupModel(PlatformFFI &platform, QuillonImpl &core, std::weak_ptr<UserModel> userModel);
    ~GroupModel();

    // Once per window and only with a stored access token; a cache of
    // another token is ignored, a bad peer record logged and skipped.
    QCoro::Task<void> loadCache();
    const std::optional<forms::GroupCache> &cache() const { return m_cache; }

    // Pulls groups, users and peers (not yet: nothing to pull).
    QCoro::Task<void> pull(bool force = true);
    // Empties the lists and clears the core's cache of them.
    QCoro::Task<void> reset();

    // The group tab's list holds these very records.
    const QList<PeerPtr> &peers() const { return m_peers; }
    Peers &peersModel() { return *m_peersModel; }

private:
    QuillonImpl &m_core;
    std::weak_ptr<UserModel> m_userModel;
    bool m_cacheLoadTried = false;
    std::optional<forms::GroupCache> m_cache;
    QList<PeerPtr> m_peers;
    std::unique_ptr<Peers> m_peersModel;
};

} // namespace quillon::directory
