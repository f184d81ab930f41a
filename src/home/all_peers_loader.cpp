/*
 * Builds the autocomplete list from copies of the peers in four models and keeps their online
 * flags up to date. A change in a source leads to a full merge, which is handed to the owner's
 * rebuild callback. Typing goes through a debounced query, whose answer comes back separately as a
 * platform event and is written into both the merged list and the options last queried. The last
 * answer is remembered so that a new merge can apply it again. init() has to run before
 * getAllPeers() for lists that arrive later to be noticed, and clear() closes this path until the
 * next init().
 */
#include "home/all_peers_loader.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "directory/ab_model.h"
#include "directory/group_model.h"
#include "directory/peers.h"
#include "home/home_log.h"
#include "session/ffi.h"
#include "session/session_clock.h"
#include "ui/remote_id.h"

#include <QHash>
#include <QJsonObject>

namespace quillon::home {

using directory::Peer;
using directory::PeerPtr;

namespace {

QCoro::Task<void> handled()
{
    co_return;
}

// Splits "12,,34" into 12 and 34; a missing or non-string value gives an empty set, so an event
// without the field names no peer.
QSet<QString> splitPeerIds(const QJsonValue &value)
{
    QSet<QString> ids;
    if (!value.isString())
        return ids;
    for (const QString &id : value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts))
        ids.insert(id);
    return ids;
}

} // namespace

QList<PeerPtr> mergeAutocompletePeers(const QList<PeerPtr> &bookPeers, const QList<PeerPtr> &groupPeers, const QList<PeerPtr> &lanPeers,
                                      const QList<PeerPtr> &recentPeers, const QStringList &recentIds)
{
    QList<PeerPtr> merged;
    QHash<QString, PeerPtr> byId;
    for (const QList<PeerPtr> *list : {&bookPeers, &groupPeers, &lanPeers, &recentPeers}) {
        for (const PeerPtr &peer : *list) {
            if (!peer || peer->id.isEmpty())
                continue;
            const auto known = byId.constFind(peer->id);
            if (known == byId.constEnd()) {
                // The list gets its own copy, so setting the online flag here does not write to
                // the source's record. The map and the list share that copy, which is why a change
                // through the map shows in the list.
                PeerPtr copy = directory::copyPeer(*peer);
                byId.insert(copy->id, copy);
                merged.append(copy);
            } else if (peer->online) {
                // A later source never replaces the record; it only tells it is online.
                (*known)->online = true;
            }
        }
    }
    for (const QString &id : recentIds) {
        if (id.isEmpty() || byId.contains(id))
            continue;
        auto bare = std::make_shared<Peer>(Peer::fromJson(QJsonObject{{QStringLiteral("id"), id}}));
        // Entering the bare id in the map also drops a repeat of it later in recentIds.
        byId.insert(id, bare);
        merged.append(bare);
    }
    return merged;
}

QStringList autocompleteOnlineQueryIds(const QList<PeerPtr> &options)
{
    QStringList ids;
    QSet<QString> seen;
    for (const PeerPtr &peer : options) {
        if (ids.size() >= AllPeersLoader::kMaxQueryIds)
            break;
        if (!peer || peer->id.isEmpty() || seen.contains(peer->id))
            continue;
        seen.insert(peer->id);
        ids.append(peer->id);
    }
    return ids;
}

bool updateAutocompletePeerOnlineStates(const QList<PeerPtr> &peers, const QSet<QString> &offline, const QSet<QString> &online)
{
    bool changed = false;
    for (const PeerPtr &peer : peers) {
        if (!peer)
            continue;
        // Online is tested first, so an id named in both sets counts as online.
        if (online.contains(peer->id)) {
            if (!peer->online) {
                peer->online = true;
                changed = true;
            }
        } else if (offline.contains(peer->id) && peer->online) {
            peer->online = false;
            changed = true;
        }
    }
    return changed;
}

QList<PeerPtr> autocompleteOptions(const QString &text, const QList<PeerPtr> &mergedPeers, bool loaded)
{
    if (text.isEmpty())
        return {};
    // One empty peer means "still loading", while an empty list means "no match". The online query
    // skips the placeholder because its id is empty.
    if (mergedPeers.isEmpty() && !loaded)
        return {std::make_shared<Peer>()};
    QString compact = text;
    compact.remove(QLatin1Char(' '));
    // "123 456" searches for "123456", but "my pc" keeps its space so that it can match an alias.
    const QString query = (shell::isWholeNumberId(compact) ? compact : text).toLower();
    QList<PeerPtr> options;
    for (const PeerPtr &peer : mergedPeers) {
        if (peer->id.toLower().contains(query) || peer->username.toLower().contains(query) || peer->hostname.toLower().contains(query)
            || peer->alias.toLower().contains(query))
            options.append(peer);
    }
    return options;
}

// ---------------------------------------------------------------- AllPeersLoader

AllPeersLoader::AllPeersLoader(std::shared_ptr<session::FFI> ffi, session::SessionClock &clock, OnlineQuery onlineQuery)
    : m_ffi(ffi)
    , m_clock(clock)
    , m_onlineQuery(std::move(onlineQuery))
{
    if (!m_onlineQuery) {
        // The stored function holds the FFI weakly and so does not extend its life; the locked
        // owner keeps it alive while a query is running.
        std::weak_ptr<session::FFI> weak = ffi;
        m_onlineQuery = [weak](QStringList ids) -> QCoro::Task<void> {
            auto owner = weak.lock();
            if (!owner)
                co_return;
            co_await owner->core().queryOnlines(ids);
        };
    }
}

AllPeersLoader::~AllPeersLoader()
{
    clear();
}

bool AllPeersLoader::queryPending() const
{
    return m_queryTimer && m_queryTimer->isActive();
}

void AllPeersLoader::init(Rebuild rebuild)
{
    auto ffi = m_ffi.lock();
    if (!ffi)
        return;
    m_rebuild = std::move(rebuild);
    m_closed = false;
    // A repeated init() only swaps the callback and reopens the loader; registering again would
    // double the connections.
    if (m_listening)
        return;
    m_listening = true;
    // Callbacks can outlive the loader, so they test this token before touching any member.
    std::weak_ptr<int> alive = m_alive;
    auto merge = [this, alive] {
        if (!alive.expired())
            mergeAllPeers();
    };
    m_connections.append(QObject::connect(ffi->recentPeersModel.get(), &directory::Peers::changed, merge));
    m_connections.append(QObject::connect(ffi->lanPeersModel.get(), &directory::Peers::changed, merge));
    ffi->abModel->addPeerUpdateListener(merge);
    ffi->groupModel->addPeerUpdateListener(merge);
    // Another handler under this tag keeps it: the first loader of a window answers.
    m_ownsHandler = PlatformFFI::instance(ffi->engine())
        .registerEventHandler(QStringLiteral("callback_query_onlines"), QLatin1String(kTag), [this, alive](const QJsonObject &event) {
            if (!alive.expired())
                updateOnlineState(event);
            return handled();
        });
}

void AllPeersLoader::getAllPeers()
{
    if (m_closed || m_loaded || m_loading)
        return;
    auto ffi = m_ffi.lock();
    if (!ffi)
        return;
    m_loading = true;
    if (ffi->recentPeersModel->peers().isEmpty())
        ffi->core().mainLoadRecentPeers();
    if (ffi->lanPeersModel->peers().isEmpty())
        ffi->core().mainLoadLanPeers();
    // Merges what is there now; lists the core delivers later come in through the changed signals.
    // Loaded therefore means that a merge was done, not that every source has answered.
    mergeAllPeers();
}

void AllPeersLoader::mergeAllPeers()
{
    if (m_closed)
        return;
    auto ffi = m_ffi.lock();
    if (!ffi)
        return;
    m_mergedPeers = mergeAutocompletePeers(ffi->abModel->allPeers(), ffi->groupModel->peers.value(), ffi->lanPeersModel->peers(),
                                           ffi->recentPeersModel->peers(), ffi->recentPeersModel->ids());
    // The merge starts from fresh copies carrying the sources' flags, so the last online answer is
    // applied again.
    updateAutocompletePeerOnlineStates(m_mergedPeers, m_knownOffline, m_knownOnline);
    scheduleSetState([this] {
        m_loading = false;
        m_loaded = true;
    });
}

void AllPeersLoader::queryOnlines(const QList<PeerPtr> &options)
{
    if (m_closed)
        return;
    m_lastOptions = options;
    const QStringList ids = autocompleteOnlineQueryIds(options);
    // Cancelled before the empty check, so that emptying the field also drops a query still
    // waiting.
    if (m_queryTimer)
        m_queryTimer->cancel();
    if (ids.isEmpty())
        return;
    const QSet<QString> idSet(ids.cbegin(), ids.cend());
    // The same ids in any order are not asked again within 5 s: after a query at 10000 ms, one at
    // 14000 is skipped and one at 15000 is scheduled. m_queried is tested first because
    // subtracting the initial minimum time would overflow.
    if (m_queried && idSet == m_lastQueryIds && m_clock.now() - m_lastQueryAt < kRequeryAfter)
        return;
    std::weak_ptr<int> alive = m_alive;
    m_queryTimer = m_clock.singleShot(kQueryDebounce, [this, alive, ids] {
        if (!alive.expired())
            sendQuery(alive, this, ids);
    });
}

// Static, with the token passed in, because the loader may be destroyed while the query is
// awaited; self is used after that only once the token is checked. A failed query leaves the
// last-query record alone, so the same ids can be retried at once.
QCoro::Task<void> AllPeersLoader::sendQuery(std::weak_ptr<int> alive, AllPeersLoader *self, QStringList ids)
{
    try {
        co_await self->m_onlineQuery(ids);
    } catch (const std::exception &error) {
        if (!alive.expired())
            qCDebug(lcHome).noquote() << QStringLiteral("query autocomplete online state failed: ") + QString::fromUtf8(error.what());
        co_return;
    }
    if (alive.expired() || self->m_closed)
        co_return;
    self->m_lastQueryIds = QSet<QString>(ids.cbegin(), ids.cend());
    self->m_lastQueryAt = self->m_clock.now();
    self->m_queried = true;
}

void AllPeersLoader::updateOnlineState(const QJsonObject &event)
{
    if (m_closed)
        return;
    m_knownOnline = splitPeerIds(event.value(QLatin1String("onlines")));
    m_knownOffline = splitPeerIds(event.value(QLatin1String("offlines")));
    const bool merged = updateAutocompletePeerOnlineStates(m_mergedPeers, m_knownOffline, m_knownOnline);
    // Updated in its own statement, since a short-circuiting "or" would skip it. After a new merge
    // the options may still hold copies that are no longer in the merged list.
    const bool shown = updateAutocompletePeerOnlineStates(m_lastOptions, m_knownOffline, m_knownOnline);
    // The flags are already set, so the empty change only asks for a redraw.
    if (merged || shown)
        scheduleSetState([] {});
}

void AllPeersLoader::scheduleSetState(std::function<void()> change)
{
    if (m_closed)
        return;
    if (!m_rebuild) {
        change();
        return;
    }
    m_rebuild(std::move(change));
}

void AllPeersLoader::clear()
{
    if (auto ffi = m_ffi.lock(); ffi && m_listening) {
        ffi->abModel->removePeerUpdateListener();
        ffi->groupModel->removePeerUpdateListener();
        // Unregisters only its own handler; otherwise it would remove the one another loader holds
        // under the same tag.
        if (m_ownsHandler)
            PlatformFFI::instance(ffi->engine()).unregisterEventHandler(QStringLiteral("callback_query_onlines"), QLatin1String(kTag));
    }
    m_ownsHandler = false;
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
    m_connections.clear();
    m_listening = false;
    if (m_queryTimer)
        m_queryTimer->cancel();
    m_queryTimer.reset();
    m_lastOptions.clear();
    m_rebuild = nullptr;
    m_closed = true;
}

} // namespace quillon::home
