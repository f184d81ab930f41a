// What the signed-in user may reach beyond the address books: the device
// groups, users and peers the directory server lists for the user, pulled
// page by page, cached through the core for the next start, and the view
// state of the group tab (selection and search text).
#pragma once

#include "directory/peer.h"
#include "directory/user_model.h"
#include "engine/object_registry.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quillon {
class PlatformFFI;
class QuillonImpl;
} // namespace quillon

namespace quillon::directory {

class Peers;

// A device group of the server's listing.
struct DeviceGroupPayload
{
    QString name;

    // A "name" of another type than text fails with JsonTypeError.
    static DeviceGroupPayload fromJson(const QJsonObject &json);
    QJsonObject toGroupCacheJson() const;
    bool operator==(const DeviceGroupPayload &) const = default;
};

class GroupModel : public std::enable_shared_from_this<GroupModel>
{
public:
    // Made with make_shared: a running pull keeps the model alive.
    GroupModel(engine::Engine &engine, PlatformFFI &platform, QuillonImpl &core, std::weak_ptr<UserModel> userModel);
    ~GroupModel();

    engine::Observable<bool> isPulling{false};
    engine::Observable<QString> pullError;
    engine::Observable<QList<DeviceGroupPayload>> deviceGroups; // by name
    engine::Observable<QList<UserPayload>> users;               // the signed-in user first
    engine::Observable<QList<PeerPtr>> peers;
    // The group tab's view state: what is selected (a device group or a
    // user, by name; empty for nothing) and the search text.
    engine::Observable<bool> isSelectedDeviceGroup{false};
    engine::Observable<QString> selectedAccessibleItemName;
    engine::Observable<QString> searchAccessibleItemNameText;

    bool pulledOnce() const { return m_pulledOnce; }
    bool cacheLoadTried() const { return m_cacheLoadTried; }
    int lastStatusCode() const { return m_lastStatusCode; }

    // Pulls the three lists while someone is signed in; unforced only until
    // the first pull has ended. Never fails: a failure of the user or peer
    // list keeps every list and shows in pullError.
    QCoro::Task<void> pull(bool force = true);
    // One attempt per model to show the cache of the stored token; a pull
    // that starts meanwhile wins.
    QCoro::Task<void> loadCache();
    // Empties the lists, the selection and the error, and clears the cache;
    // the search text and the device-group flag stay.
    QCoro::Task<void> reset();

    // One slot: a later listener replaces the earlier. Runs after each
    // successful pull and after the cache load.
    void addPeerUpdateListener(std::function<void()> listener);
    void removePeerUpdateListener();

    // The group tab's list: its peers are the model's records.
    Peers &peersModel() { return *m_peersModel; }

private:
    // status: the HTTP status of the pull's last request.
    QCoro::Task<void> pullLists(quint64 generation, int *status);
    // False when the list failed (pullError set for users and peers).
    QCoro::Task<bool> fetch(const QString &path, const char *what, std::function<void(const QJsonObject &)> take, bool usersList,
                            quint64 generation, int *status);
    void tryHandlePullError();
    void saveCache();
    void runPeerUpdateListeners();
    // Signed out, a 401 or a reset since the generation was taken.
    quint64 generation() const;

    engine::Engine &m_engine;
    PlatformFFI &m_platform;
    QuillonImpl &m_core;
    std::weak_ptr<UserModel> m_userModel;
    bool m_pulledOnce = false;
    bool m_cacheLoadTried = false;
    int m_lastStatusCode = 200;
    quint64 m_resets = 0;
    quint64 m_pullToken = 0;      // the running pull's
    quint64 m_pullGeneration = 0; // the generation the running pull started in
    std::vector<std::pair<QString, std::function<void()>>> m_peerUpdateListeners;
    std::unique_ptr<Peers> m_peersModel;
};

// The group tab's peer filter for one search text and selection: the users
// and device groups are matched once, each peer is then looked up by its
// login and group names, so the filter costs one pass over each list.
class GroupPeerFilter
{
public:
    GroupPeerFilter(const QList<UserPayload> &users, const QList<DeviceGroupPayload> &deviceGroups, const QString &searchText,
                    const QString &selectedName, bool selectedIsDeviceGroup);
    GroupPeerFilter(const GroupModel &model);

    bool accepts(const Peer &peer) const;
    QList<PeerPtr> filter(const QList<PeerPtr> &peers) const;

private:
    QString m_search; // lower case
    QSet<QString> m_matchingUsers;
    QSet<QString> m_matchingDeviceGroups;
    QString m_selected;
    bool m_selectedIsDeviceGroup = false;
};

// The side panel's rules: whether a user or device group is listed for the
// search text, and the text a user is shown with among the listed users.
bool userMatches(const UserPayload &user, const QString &lowerSearch);
bool deviceGroupMatches(const DeviceGroupPayload &group, const QString &lowerSearch);
// "Ann (@ann1)" when another listed user shows the same text and this
// user's display name is not blank; else displayNameOrName().
QList<QString> shownUserTexts(const QList<UserPayload> &listed);

} // namespace quillon::directory
