/*
 * Keeps one list of peers up to date from two kinds of bridge events. A load event replaces the
 * list, from the peer source if there is one and else from the event's own text, and carries the
 * online flags over by id. An online-state event only flips flags on the records in place. Both
 * record what changed before they emit changed(), so that slots can read it.
 */
#include "directory/peers.h"

#include "bridge/platform_ffi.h"
#include "directory/directory_api.h"
#include "directory/directory_log.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>

namespace quillon::directory {

namespace {

// The bridge expects a task from a handler; the work is already done by then, so this one finishes
// at once.
QCoro::Task<void> handled()
{
    co_return;
}

// The list of a load event's "peers" text; any bad record empties it.
QList<PeerPtr> decodePeers(const QJsonValue &value)
{
    const QString text = value.toString();
    if (text.isEmpty())
        return {};
    try {
        QList<PeerPtr> peers;
        for (const QJsonValue &item : jsonArrayOf(text)) {
            // Stricter than peersOfRecentSessions, which skips such an element: here it throws,
            // and the whole list comes out empty.
            if (!item.isObject())
                throw JsonTypeError("a peer is not an object");
            peers.append(std::make_shared<Peer>(Peer::fromJson(item.toObject())));
        }
        return peers;
    } catch (const std::exception &error) {
        qCDebug(lcDirectory).noquote() << QStringLiteral("peers(): ") + QString::fromUtf8(error.what());
        return {};
    }
}

QStringList idList(const QJsonValue &value)
{
    QStringList ids;
    // Splitting an empty text gives one empty part, and "a,,b" gives three parts. Dropping the
    // empty ones leaves no ids and "a", "b".
    for (const QString &id : value.toString().split(QLatin1Char(','))) {
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}

} // namespace

QString toString(UpdateEvent event)
{
    return event == UpdateEvent::load ? QStringLiteral("UpdateEvent.load") : QStringLiteral("UpdateEvent.online");
}

Peers::Peers(PlatformFFI &platform, PeerSource peerSource, QString loadEventName, QString handlerTag, QObject *parent)
    : QObject(parent)
    , m_peerSource(std::move(peerSource))
    , m_loadEventName(std::move(loadEventName))
    , m_handlerTag(std::move(handlerTag))
{
    // A list with a source has its peers before the first load event; one without stays empty
    // until then.
    if (m_peerSource)
        m_peers = m_peerSource();
    // The bridge object may outlive the list: handlers hold it weakly.
    QPointer<Peers> self(this);
    platform.registerEventHandler(QStringLiteral("callback_query_onlines"), m_handlerTag, [self](const QJsonObject &event) {
        if (self)
            self->updateOnlineState(event);
        return handled();
    });
    platform.registerEventHandler(m_loadEventName, m_handlerTag, [self](const QJsonObject &event) {
        if (self)
            self->updatePeers(event);
        return handled();
    });
}

void Peers::updatePeers(const QJsonObject &event)
{
    // Only the few online ids are carried over: everything else is offline.
    QSet<QString> online;
    // Collected before the source is asked, since it may return the very records held now or new
    // ones with the flag unset.
    for (const PeerPtr &peer : std::as_const(m_peers)) {
        if (peer->online)
            online.insert(peer->id);
    }

    QList<PeerPtr> old = std::exchange(m_peers, m_peerSource ? m_peerSource() : decodePeers(event.value(QLatin1String("peers"))));
    m_ids.clear();
    const QJsonValue ids = event.value(QLatin1String("ids"));
    if (!ids.isUndefined() && !ids.isNull())
        m_ids = ids.toString().split(QLatin1Char(','));
    for (const PeerPtr &peer : std::as_const(m_peers)) {
        // Also clears a flag on a record the source returns as online when this list did not know
        // that id as online.
        const bool on = !online.isEmpty() && online.contains(peer->id);
        if (peer->online != on)
            peer->online = on;
    }
    releaseOffThread(std::move(old));
    m_changedIds.clear();
    m_lastUpdate = UpdateEvent::load;
    Q_EMIT changed();
}

void Peers::updateOnlineState(const QJsonObject &event)
{
    // An id named in both lists ends offline. One pass over the list: a
    // book holds thousands of peers.
    QHash<QString, bool> states;
    for (const QString &id : idList(event.value(QLatin1String("onlines"))))
        states.insert(id, true);
    for (const QString &id : idList(event.value(QLatin1String("offlines"))))
        states.insert(id, false);
    if (states.isEmpty())
        return;
    // Holds only real changes: if "a" is already online and an event names "a" online and "b"
    // offline, only "b" can turn. With no change there is no signal, so views are not redrawn for
    // repeated answers.
    QSet<QString> turned;
    for (const PeerPtr &peer : std::as_const(m_peers)) {
        const auto state = states.constFind(peer->id);
        if (state != states.cend() && peer->online != *state) {
            peer->online = *state;
            turned.insert(peer->id);
        }
    }
    if (turned.isEmpty())
        return;
    m_changedIds = std::move(turned);
    m_lastUpdate = UpdateEvent::online;
    Q_EMIT changed();
}

} // namespace quillon::directory
