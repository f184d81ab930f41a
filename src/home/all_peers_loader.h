// Every peer the window knows, merged into one list for the autocomplete of
// the home tab's id field: the address books, the device groups, the peers
// discovered on this network and the recent sessions (their records, then
// their bare ids). It keeps the online state of what the field offers.
#pragma once

#include "directory/peer.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace quillon {
class PlatformFFI;
namespace session {
class FFI;
class SessionClock;
class SessionTimer;
} // namespace session
} // namespace quillon

namespace quillon::home {

// The merged list: the first record of an id wins (book, group, network,
// recent, in this order); a later online copy only marks it online. Bare
// recent ids not seen before become records of their id alone.
QList<directory::PeerPtr> mergeAutocompletePeers(const QList<directory::PeerPtr> &bookPeers,
                                                 const QList<directory::PeerPtr> &groupPeers,
                                                 const QList<directory::PeerPtr> &lanPeers,
                                                 const QList<directory::PeerPtr> &recentPeers, const QStringList &recentIds);
// The ids an online query asks for: the first 20 distinct non-empty ids.
QStringList autocompleteOnlineQueryIds(const QList<directory::PeerPtr> &options);
// Marks peers named in online as online, those only in offline as offline;
// the others keep their flag. True when a flag changed.
bool updateAutocompletePeerOnlineStates(const QList<directory::PeerPtr> &peers, const QSet<QString> &offline,
                                        const QSet<QString> &online);
// The options for a field's text: none for an empty text; a placeholder
// (every field empty) while nothing is merged or loaded; else the merged
// peers whose id, user name, host name or alias holds the query (the text
// without spaces when that is a whole number, else the text as typed),
// case-insensitively, in merged order.
QList<directory::PeerPtr> autocompleteOptions(const QString &text, const QList<directory::PeerPtr> &mergedPeers, bool loaded);

class AllPeersLoader
{
public:
    using OnlineQuery = std::function<QCoro::Task<void>(QStringList ids)>;
    // Runs a change of the loader's state and shows it.
    using Rebuild = std::function<void(std::function<void()> change)>;

    static constexpr std::chrono::milliseconds kQueryDebounce{300};
    static constexpr std::chrono::milliseconds kRequeryAfter{5000};
    static constexpr int kMaxQueryIds = 20;
    static constexpr const char *kTag = "AllPeersLoader";

    // clock: the window's session clock. onlineQuery: sends one online
    // query; none: the core's.
    AllPeersLoader(std::shared_ptr<session::FFI> ffi, session::SessionClock &clock, OnlineQuery onlineQuery = {});
    ~AllPeersLoader();
    AllPeersLoader(const AllPeersLoader &) = delete;
    AllPeersLoader &operator=(const AllPeersLoader &) = delete;

    // Listens to the four sources and to the online answers.
    void init(Rebuild rebuild);
    // The first load: asks the core for the recent and discovered lists
    // when they are empty and merges what is there at once.
    void getAllPeers();
    // Asks, 300 ms after the last call, for the online state of the options.
    void queryOnlines(const QList<directory::PeerPtr> &options);
    // Stops listening; later calls, answers and listeners do nothing.
    void clear();

    const QList<directory::PeerPtr> &mergedPeers() const { return m_mergedPeers; }
    bool loading() const { return m_loading; }
    bool loaded() const { return m_loaded; }
    bool closed() const { return m_closed; }
    bool queryPending() const;

private:
    void mergeAllPeers();
    void updateOnlineState(const QJsonObject &event);
    void scheduleSetState(std::function<void()> change);
    static QCoro::Task<void> sendQuery(std::weak_ptr<int> alive, AllPeersLoader *self, QStringList ids);

    std::weak_ptr<session::FFI> m_ffi;
    session::SessionClock &m_clock;
    OnlineQuery m_onlineQuery;
    Rebuild m_rebuild;
    QList<directory::PeerPtr> m_mergedPeers;
    QList<directory::PeerPtr> m_lastOptions;
    QSet<QString> m_lastQueryIds;
    std::chrono::milliseconds m_lastQueryAt{std::chrono::milliseconds::min()};
    bool m_queried = false;
    std::shared_ptr<session::SessionTimer> m_queryTimer;
    QSet<QString> m_knownOnline;
    QSet<QString> m_knownOffline;
    bool m_loading = false;
    bool m_loaded = false;
    bool m_closed = false;
    bool m_listening = false;
    bool m_ownsHandler = false;
    QList<QMetaObject::Connection> m_connections;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace quillon::home
