// The observable peer list of one source, refilled by an app-wide load event
// and kept online by the core's online-state answers.
#pragma once

#include "directory/peer.h"

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>

namespace quillon {
class PlatformFFI;
}

namespace quillon::directory {

// Why a list changed.
enum class UpdateEvent { load, online };
// "UpdateEvent.load", "UpdateEvent.online"
QString toString(UpdateEvent event);

class Peers : public QObject
{
    Q_OBJECT

public:
    // Gives the list's peers instead of the load event's "peers" member; the
    // book and group lists return their model's own records.
    using PeerSource = std::function<QList<PeerPtr>()>;

    // Registers the handlers of "callback_query_onlines" and then of
    // loadEventName under handlerTag. A handler already registered there
    // stays: only the first list of a window with this tag gets the events.
    Peers(PlatformFFI &platform, PeerSource peerSource, QString loadEventName, QString handlerTag, QObject *parent = nullptr);

    const QString &handlerTag() const { return m_handlerTag; }
    const QString &loadEventName() const { return m_loadEventName; }
    const QList<PeerPtr> &peers() const { return m_peers; }
    // The ids the last load event named in "ids" (recent peers whose whole
    // record was not sent); empty when it had none.
    const QStringList &ids() const { return m_ids; }
    UpdateEvent lastUpdate() const { return m_lastUpdate; }
    // After an online update: the ids whose state it changed.
    const QSet<QString> &changedIds() const { return m_changedIds; }

    // The handlers, also for a list whose registration was refused.
    void updatePeers(const QJsonObject &event);
    void updateOnlineState(const QJsonObject &event);

Q_SIGNALS:
    // After every change; read peers(), ids(), lastUpdate() and changedIds().
    void changed();

private:
    PeerSource m_peerSource;
    QString m_loadEventName;
    QString m_handlerTag;
    QList<PeerPtr> m_peers;
    QStringList m_ids;
    UpdateEvent m_lastUpdate = UpdateEvent::load;
    QSet<QString> m_changedIds;
};

} // namespace quillon::directory
