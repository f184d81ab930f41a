/*
 * Reads the device groups, users and peers an account may see, keeps them in observables and
 * mirrors them to the core's cache. A pull fetches the three lists in turn, publishes them
 * together, and then either saves the cache or, on status 401, resets the user. The cache load
 * fills the same observables before a first pull has brought anything. A generation number ties
 * running work to its session, so lists read for a session that has ended are not published. The
 * filter at the end narrows the peers to the search text and the selected user or group.
 */
#include "directory/group_model.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "directory/directory_api.h"
#include "directory/directory_log.h"
#include "directory/peers.h"
#include "shell/http_service.h"
#include "ui/translate.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace quillon::directory {

namespace {

const QString kGroupAccessToken = QStringLiteral("access_token");
const QString kDeviceGroupsPath = QStringLiteral("/api/device-group/accessible");
const QString kUsersPath = QStringLiteral("/api/users");
const QString kPeersPath = QStringLiteral("/api/peers");
const QString kUpgradeTip = QStringLiteral("upgrade_quillon_server_pro_to_{1.1.10}_tip");
const QString kAllPeersLoader = QStringLiteral("AllPeersLoader");

// Entries of one name (or ID) keep the place of the first and the record of
// the last: a list that moved while it was read is not doubled.
template<typename T>
void mergeInto(QList<T> &list, QHash<QString, qsizetype> &index, const QString &key, T record)
{
    // The index holds each key's place in the list, so both must start empty and be used together.
    // Keys A, B, A give places 0 and 1 and a list of two, where the second A has overwritten place
    // 0.
    const auto found = index.constFind(key);
    if (found != index.cend()) {
        list[*found] = std::move(record);
        return;
    }
    index.insert(key, list.size());
    list.append(std::move(record));
}

// Older servers refuse the users list with one of these.
bool asksForANewerServer(const QString &error)
{
    // The server's own wording is compared: the first text must match as a whole, the second may
    // be part of a longer message.
    return error == QLatin1String("Admin required!") || error.contains(QLatin1String("ambiguous column name: status"));
}

// saveCache starts this without waiting for it. The text is therefore taken by value, to live as
// long as the coroutine, and a failure has to be caught here.
QCoro::Task<void> saveGroupCache(QuillonImpl &core, QString text)
{
    try {
        co_await core.mainSaveGroup(text);
    } catch (const std::exception &error) {
        qCWarning(lcDirectory).noquote() << QStringLiteral("group save:") + QString::fromUtf8(error.what());
    }
}

// The records of one cache list; a bad one is logged and skipped.
template<typename T, typename Read>
QList<T> cacheRecords(const QJsonValue &list, Read read)
{
    QList<T> records;
    // A value that is absent or not an array counts as an empty list and logs nothing.
    for (const QJsonValue &entry : list.toArray()) {
        try {
            if (!entry.isObject())
                throw JsonTypeError("an entry that is not an object");
            records.append(read(entry.toObject()));
        } catch (const std::exception &error) {
            qCWarning(lcDirectory).noquote() << QStringLiteral("load group cache: ") + QString::fromUtf8(error.what()) + QStringLiteral("; skipped");
        }
    }
    return records;
}

} // namespace

// An absent or null name becomes the empty text. A name of another type throws JsonTypeError,
// which fails the whole list in fetch but costs only the one entry in cacheRecords.
DeviceGroupPayload DeviceGroupPayload::fromJson(const QJsonObject &json)
{
    return {textOrEmpty(json, "name")};
}

QJsonObject DeviceGroupPayload::toGroupCacheJson() const
{
    return {{QStringLiteral("name"), name}};
}

GroupModel::GroupModel(engine::Engine &engine, PlatformFFI &platform, QuillonImpl &core, std::weak_ptr<UserModel> userModel)
    : m_engine(engine)
    , m_platform(platform)
    , m_core(core)
    , m_userModel(std::move(userModel))
{
    // The peers model gets a getter instead of a copy, so it can read the current list whenever it
    // asks. The getter's bare this relies on the model owning m_peersModel.
    m_peersModel = std::make_unique<Peers>(
        platform, [this] { return peers.value(); }, QStringLiteral("load_group_peers"), QStringLiteral("group peer"));
}

GroupModel::~GroupModel() = default;

quint64 GroupModel::generation() const
{
    // Both counts only grow: their sum changes whenever one does.
    auto user = m_userModel.lock();
    // With m_resets at 2 and the user's count at 5 the result is 7. One reset makes it 8, and a
    // coroutine that started at 7 then knows its session is over.
    return m_resets + (user ? user->requestGeneration() : 0);
}

QCoro::Task<void> GroupModel::pull(bool force)
{
    // Keeps the model alive across the awaits even if its last owner lets go meanwhile; the model
    // must be held by a shared_ptr for this.
    auto self = shared_from_this();
    auto user = m_userModel.lock();
    if (m_core.isDisableGroupPanel() || !user || !user->isLogin() || !user->networkError.value().isEmpty())
        co_return;
    // A pull of a session that is gone no longer holds the flag.
    if (isPulling.value() && m_pullGeneration == generation())
        co_return;
    if (!force && m_pulledOnce)
        co_return;
    // started marks the session this pull belongs to, token the pull itself. A newer pull in the
    // same session changes only the token, while a reset during a pull changes both.
    const quint64 started = generation();
    const quint64 token = ++m_pullToken;
    m_pullGeneration = started;
    isPulling.set(true);
    pullError.set(QString());
    // Collected in a local first: m_lastStatusCode takes it over only after the generation check,
    // so a pull of an ended session leaves no code behind.
    int status = m_lastStatusCode;
    try {
        co_await pullLists(started, &status);
        if (started == generation())
            tryHandlePullError();
    } catch (const std::exception &error) {
        qCWarning(lcDirectory).noquote() << QStringLiteral("pull accessibles error: ") + QString::fromUtf8(error.what());
    }
    // An older pull that finishes late must not clear the flag of the newer one that took over.
    if (token == m_pullToken)
        isPulling.set(false);
    if (started != generation()) {
        qCInfo(lcDirectory) << "group pull: signed out or reset meanwhile; what it read is dropped";
        co_return;
    }
    m_lastStatusCode = status;
    // Set even when a list could not be read: from here on only a forced pull asks the server
    // again, until reset clears the flag.
    m_pulledOnce = true;
    // Carries the event name the peers model was constructed with.
    const QJsonObject reload{{QStringLiteral("name"), QStringLiteral("load_group_peers")}};
    co_await m_platform.tryHandle(reload);
    // With 401 the server has refused the token, so the user is reset and no lists are saved under
    // it.
    if (m_lastStatusCode == 401)
        user->reset(true);
    else
        saveCache();
}

// Reads one list to its end and turns a failure into a log line and the result false. Entries
// taken before the failure stay in the caller's local list, which pullLists then does not publish.
// path and what are not copied into the coroutine, so they must outlive it, as the constants and
// literals passed here do.
QCoro::Task<bool> GroupModel::fetch(const QString &path, const char *what, std::function<void(const QJsonObject &)> take, bool usersList,
                                    quint64 generation, int *status)
{
    QString failure;    // for the user
    QString logFailure; // for the log: never the reply's body
    try {
        const QString api = co_await m_core.mainGetApiServer();
        const shell::HttpHeaders headers = bearerHeader(m_core);
        const bool accessibleOnly = path != kDeviceGroupsPath;
        PageRequest request = [this, api, headers, path, accessibleOnly](int page) {
            // Page 2 of the users list asks for current=2, pageSize=100, an empty accessible and
            // status=1; the device groups get only the first two.
            QueryItems query{{QStringLiteral("current"), QString::number(page)}, {QStringLiteral("pageSize"), QString::number(kPageSize)}};
            if (accessibleOnly)
                query += QueryItems{{QStringLiteral("accessible"), QString()}, {QStringLiteral("status"), QStringLiteral("1")}};
            return shell::httpGet(m_engine, m_core, apiQueryUrl(api, path, query), headers);
        };
        co_await pullPages(std::move(request), std::move(take), status);
        co_return true;
    } catch (const DirectoryError &error) {
        // text() may quote the reply, so it goes to the user only and the log gets what().
        failure = error.text();
        logFailure = QString::fromUtf8(error.what());
        // The tip replaces only an error the server itself reported for the users list. It is a
        // translation key, resolved when pullError is set below.
        if (usersList && error.fromServer() && asksForANewerServer(error.text()))
            failure = kUpgradeTip;
    } catch (const JsonTypeError &error) {
        failure = logFailure = QStringLiteral("The server's list cannot be read: ") + QString::fromUtf8(error.what());
    } catch (const std::exception &error) {
        failure = logFailure = QString::fromUtf8(error.what());
    }
    // Every failure is logged, but pullError leaves out the device groups, since the pull goes on
    // without them.
    qCWarning(lcDirectory).noquote() << QLatin1String(what) + logFailure;
    // A pull of a session that is gone shows nothing.
    if (path != kDeviceGroupsPath && generation == this->generation())
        pullError.set(shell::translate(m_engine, QStringLiteral("pull_group_failed_tip")) + QStringLiteral(": ")
                      + shell::translate(m_engine, failure));
    co_return false;
}

QCoro::Task<void> GroupModel::pullLists(quint64 generation, int *status)
{
    // Each await can let a reset or a sign-out in, so this is asked after every fetch. The lists
    // are read into locals and no list observable is set before the last check, so a pull that
    // stops halfway leaves the shown lists as they were.
    auto voided = [this, generation] { return generation != this->generation(); };

    QList<DeviceGroupPayload> groups;
    QHash<QString, qsizetype> groupIndex;
    // The captures by reference hold only because the fetch is awaited while these locals exist.
    std::function<void(const QJsonObject &)> takeGroup = [&](const QJsonObject &entry) {
        DeviceGroupPayload group = DeviceGroupPayload::fromJson(entry);
        // The key is copied first, because the record it comes from is moved away in the same
        // call.
        const QString name = group.name;
        mergeInto(groups, groupIndex, name, std::move(group));
    };
    // An older server has no device groups: the users and peers still come.
    const bool groupsRead = co_await fetch(kDeviceGroupsPath, "get accessible device groups: ", std::move(takeGroup), false, generation, status);
    if (voided())
        co_return;
    // Names are compared by character code, so "Zoo" comes before "alpha".
    std::stable_sort(groups.begin(), groups.end(), [](const DeviceGroupPayload &a, const DeviceGroupPayload &b) { return a.name < b.name; });

    QList<UserPayload> userList;
    QHash<QString, qsizetype> userIndex;
    std::function<void(const QJsonObject &)> takeUser = [&](const QJsonObject &entry) {
        UserPayload user = UserPayload::fromJson(entry);
        const QString name = user.name;
        mergeInto(userList, userIndex, name, std::move(user));
    };
    const bool usersRead = co_await fetch(kUsersPath, "get accessible users: ", std::move(takeUser), true, generation, status);
    // Unlike the groups, the users are required: the pull ends here, with pullError already set by
    // fetch if the read failed.
    if (!usersRead || voided())
        co_return;

    QList<PeerPtr> peerList;
    QHash<QString, qsizetype> peerIndex;
    std::function<void(const QJsonObject &)> takePeer = [&](const QJsonObject &entry) {
        auto peer = std::make_shared<Peer>(PeerPayload::fromJson(entry).toPeer());
        const QString id = peer->id;
        mergeInto(peerList, peerIndex, id, std::move(peer));
    };
    const bool peersRead = co_await fetch(kPeersPath, "get accessible peers: ", std::move(takePeer), false, generation, status);
    if (!peersRead || voided())
        co_return;

    // If the groups could not be read, those shown so far stay.
    if (groupsRead)
        deviceGroups.set(groups);

    if (auto user = m_userModel.lock()) {
        const QString me = user->userName.value();
        const auto mine = std::find_if(userList.begin(), userList.end(), [&](const UserPayload &u) { return u.name == me; });
        // Brings the signed-in user to the front and keeps the order of the others: for user C,
        // the list A, B, C, D becomes C, A, B, D.
        if (mine != userList.end())
            std::rotate(userList.begin(), mine, mine + 1);
    }
    users.set(userList);

    const QString selected = selectedAccessibleItemName.value();
    if (!selected.isEmpty()) {
        // The groups are taken from the observable and not from the local list, because after a
        // failed read the earlier groups are still the ones on offer.
        const bool listed = std::any_of(userList.cbegin(), userList.cend(), [&](const UserPayload &u) { return u.name == selected; })
                            || std::any_of(deviceGroups.value().cbegin(), deviceGroups.value().cend(),
                                           [&](const DeviceGroupPayload &g) { return g.name == selected; });
        if (!listed)
            selectedAccessibleItemName.set(QString());
    }

    // The new records replace the old ones, so the known online state is carried over by ID. With
    // a and b online before and b and c read now, b stays online and c starts offline. This must
    // happen before peers is set.
    QSet<QString> online;
    for (const PeerPtr &peer : peers.value()) {
        if (peer->online)
            online.insert(peer->id);
    }
    for (const PeerPtr &peer : std::as_const(peerList))
        peer->online = online.contains(peer->id);
    peers.set(peerList);

    pullError.set(QString());
    // Listeners run last, so they find the new lists, the checked selection and the cleared error
    // together.
    runPeerUpdateListeners();
}

void GroupModel::tryHandlePullError()
{
    // Only the message text tells this case apart, in upper or lower case. The lists are then
    // emptied, because a failed pullLists would leave the earlier ones on show.
    if (!pullError.value().toLower().contains(QLatin1String("disabled")))
        return;
    users.set({});
    peers.set({});
    deviceGroups.set({});
}

void GroupModel::saveCache()
{
    // The cache is written from the observables, so after a pull that failed it receives the lists
    // still shown.
    QJsonArray groupsJson;
    for (const DeviceGroupPayload &group : deviceGroups.value())
        groupsJson.append(group.toGroupCacheJson());
    QJsonArray usersJson;
    for (const UserPayload &user : users.value())
        usersJson.append(user.toGroupCacheJson());
    QJsonArray peersJson;
    for (const PeerPtr &peer : peers.value())
        peersJson.append(peer->toGroupCacheJson());
    // The token is stored beside the lists because loadCache takes them only while the same token
    // is in use.
    const QByteArray text = orderedJson({{kGroupAccessToken, m_core.mainGetLocalOption(kGroupAccessToken)},
                                         {QStringLiteral("device_groups"), groupsJson},
                                         {QStringLiteral("users"), usersJson},
                                         {QStringLiteral("peers"), peersJson}});
    saveGroupCache(m_core, QString::fromUtf8(text));
}

QCoro::Task<void> GroupModel::loadCache()
{
    auto self = shared_from_this();
    if (m_cacheLoadTried || isPulling.value() || m_pulledOnce)
        co_return;
    // Set before the token check and the await, so a second call returns above even while the
    // first still waits for the core.
    m_cacheLoadTried = true;
    const QString token = m_core.mainGetLocalOption(kGroupAccessToken);
    if (token.isEmpty())
        co_return;
    const quint64 started = generation();
    QString text;
    try {
        text = co_await m_core.mainLoadGroup();
    } catch (const std::exception &error) {
        qCWarning(lcDirectory).noquote() << QStringLiteral("load group cache: ") + QString::fromUtf8(error.what());
        co_return;
    }
    // A pull that started meanwhile brings fresher lists.
    if (isPulling.value() || m_pulledOnce || started != generation())
        co_return;
    if (text.isEmpty())
        co_return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Text that parses as an array has no parse error, hence the separate wording for it.
    if (!document.isObject()) {
        qCWarning(lcDirectory).noquote() << QStringLiteral("load group cache: ")
                                                + (error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an object"));
        co_return;
    }
    const QJsonObject cache = document.object();
    // Another sign-in's lists are not this user's to see.
    if (cache.value(kGroupAccessToken).toString() != token)
        co_return;
    deviceGroups.set(cacheRecords<DeviceGroupPayload>(cache.value(QLatin1String("device_groups")), DeviceGroupPayload::fromJson));
    users.set(cacheRecords<UserPayload>(cache.value(QLatin1String("users")), UserPayload::fromJson));
    const QJsonValue peerList = cache.value(QLatin1String("peers"));
    peers.set(cacheRecords<PeerPtr>(peerList, [](const QJsonObject &json) { return std::make_shared<Peer>(Peer::fromJson(json)); }));
    // Listeners run for an empty peers array too, but not when the cache has no such array.
    if (peerList.isArray())
        runPeerUpdateListeners();
}

// Everything in memory is emptied before the only await, so a caller that does not wait for the
// core's cache to be cleared already finds the model empty.
QCoro::Task<void> GroupModel::reset()
{
    auto self = shared_from_this();
    // Changes generation(), which makes a running pull or cache load drop what it reads.
    ++m_resets;
    m_pulledOnce = false;
    if (isPulling.value()) {
        // Takes the flag away from the running pull, so its late end cannot clear the flag of a
        // pull started after this reset.
        ++m_pullToken;
        isPulling.set(false);
    }
    pullError.set(QString());
    deviceGroups.set({});
    users.set({});
    peers.set({});
    selectedAccessibleItemName.set(QString());
    co_await m_core.mainClearGroup();
}

void GroupModel::addPeerUpdateListener(std::function<void()> listener)
{
    // All listeners share one key, so a new one replaces the one before.
    removePeerUpdateListener();
    m_peerUpdateListeners.emplace_back(kAllPeersLoader, std::move(listener));
}

void GroupModel::removePeerUpdateListener()
{
    std::erase_if(m_peerUpdateListeners, [](const auto &entry) { return entry.first == kAllPeersLoader; });
}

void GroupModel::runPeerUpdateListeners()
{
    // A listener may replace itself while it runs.
    const auto listeners = m_peerUpdateListeners;
    for (const auto &[key, listener] : listeners) {
        if (listener)
            listener();
    }
}

// ---- the group tab's filters ----

bool userMatches(const UserPayload &user, const QString &lowerSearch)
{
    // The search text must arrive in lower case, since only the names are lowered here: "Ann"
    // would match nothing. An empty text matches everyone.
    return lowerSearch.isEmpty() || user.name.toLower().contains(lowerSearch) || user.displayNameOrName().toLower().contains(lowerSearch);
}

bool deviceGroupMatches(const DeviceGroupPayload &group, const QString &lowerSearch)
{
    return lowerSearch.isEmpty() || group.name.toLower().contains(lowerSearch);
}

QList<QString> shownUserTexts(const QList<UserPayload> &listed)
{
    // Counted in a pass of its own, because the first of two equal texts must already know of the
    // second. Users ann and bea who both display "Sam" become "Sam (@ann)" and "Sam (@bea)"; a
    // user without a display name gets no addition.
    QHash<QString, int> counts;
    for (const UserPayload &user : listed)
        ++counts[user.displayNameOrName()];
    QList<QString> texts;
    texts.reserve(listed.size());
    for (const UserPayload &user : listed) {
        const QString shown = user.displayNameOrName();
        if (counts.value(shown) > 1 && !user.displayName.trimmed().isEmpty())
            texts.append(user.displayName + QStringLiteral(" (@") + user.name + QLatin1Char(')'));
        else
            texts.append(shown);
    }
    return texts;
}

GroupPeerFilter::GroupPeerFilter(const QList<UserPayload> &users, const QList<DeviceGroupPayload> &deviceGroups, const QString &searchText,
                                 const QString &selectedName, bool selectedIsDeviceGroup)
    : m_search(searchText.toLower())
    , m_selected(selectedName)
    , m_selectedIsDeviceGroup(selectedIsDeviceGroup)
{
    // Without a search text the sets stay empty, and accepts does not consult them.
    if (m_search.isEmpty())
        return;
    // Names are matched once here, which leaves accepts only set lookups for each peer.
    for (const UserPayload &user : users) {
        if (userMatches(user, m_search))
            m_matchingUsers.insert(user.name);
    }
    // A peer's group must be one of these by its exact name.
    for (const DeviceGroupPayload &group : deviceGroups) {
        if (deviceGroupMatches(group, m_search))
            m_matchingDeviceGroups.insert(group.name);
    }
}

// The matches are worked out from the model's values at this moment, so a change of lists, search
// text or selection needs a new filter.
GroupPeerFilter::GroupPeerFilter(const GroupModel &model)
    : GroupPeerFilter(model.users.value(), model.deviceGroups.value(), model.searchAccessibleItemNameText.value(),
                      model.selectedAccessibleItemName.value(), model.isSelectedDeviceGroup.value())
{
}

bool GroupPeerFilter::accepts(const Peer &peer) const
{
    // Search and selection must both hold. If the search matches user ann and the device group Lab
    // is selected, a peer of ann passes only when its deviceGroupName is Lab.
    if (!m_search.isEmpty()) {
        const bool found = m_matchingUsers.contains(peer.loginName) || m_matchingDeviceGroups.contains(peer.deviceGroupName);
        if (!found)
            return false;
    }
    if (m_selected.isEmpty())
        return true;
    return (m_selectedIsDeviceGroup ? peer.deviceGroupName : peer.loginName) == m_selected;
}

QList<PeerPtr> GroupPeerFilter::filter(const QList<PeerPtr> &peers) const
{
    // The order is kept and the records are shared, not copied, so a later change to a peer shows
    // in the filtered list too.
    QList<PeerPtr> out;
    for (const PeerPtr &peer : peers) {
        if (accepts(*peer))
            out.append(peer);
    }
    return out;
}

} // namespace quillon::directory
