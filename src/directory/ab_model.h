// The signed-in user's address books: when they are pulled, which one is
// current, the cache kept through the core, and the sync of the current
// book from the recent sessions the core stores.
#pragma once

#include "directory/ab.h"
#include "engine/object_registry.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonArray>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillon {
class PlatformFFI;
class QuillonImpl;
namespace engine {
class Engine;
}
} // namespace quillon

namespace quillon::directory {

class Peers;
class UserModel;
struct AbCacheWriter;

enum class ForcePullAb { listAndCurrent, current };
// "ForcePullAb.listAndCurrent", "ForcePullAb.current"
QString toString(ForcePullAb force);

// Books by name in the order they were filed.
using BookMap = QList<std::pair<QString, std::shared_ptr<BaseAb>>>;

// Calls the callback every interval; tests step it by hand. Stopping is
// destroying the returned object.
using TimerSource = std::function<std::shared_ptr<void>(std::chrono::milliseconds interval, std::function<void()> tick)>;
// A QTimer on the window's thread.
TimerSource qtTimerSource();

class AbModel : public std::enable_shared_from_this<AbModel>
{
public:
    AbModel(engine::Engine &engine, PlatformFFI &platform, QuillonImpl &core, std::weak_ptr<UserModel> userModel);
    ~AbModel();

    engine::Observable<QString> currentBookName;
    engine::Observable<QString> bookListError;
    engine::Observable<bool> legacyServer{false};
    // The view's options; it changes them with the options.
    engine::Observable<bool> tagsSorted{false};
    engine::Observable<bool> tagFilterIntersect{false};
    std::optional<QString> personalBookGuid;
    int perBookPeerLimit = 0; // "max_peer_one_ab"; 0: no limit
    bool syncAllPending = true;
    bool pulledOnce = false;
    bool bookListPulled = false;

    const BookMap &bookMap() const { return m_books; }
    bool pullRunning() const { return m_pullRunning; }
    std::shared_ptr<BaseAb> book(const QString &name) const;
    // The current book, else the placeholder.
    BaseAb &current() const;
    QString abPullError() const;
    bool currentAbEmpty() const;
    // The current book's peers; the address-book tab's list holds these very records.
    QList<PeerPtr> currentAbPeers() const { return current().bookPeers.value(); }
    Peers &peersModel() { return *m_peersModel; }

    // Pulls the book list and the current book; without force only once.
    QCoro::Task<void> pullAb(std::optional<ForcePullAb> force = std::nullopt);
    // Once per window and only while an access token is stored; a cache of
    // another token is ignored. Never fails.
    QCoro::Task<void> loadCache();
    // Forgets the books and clears the core's cache of them; a pull running
    // now brings nothing back.
    QCoro::Task<void> reset();
    QCoro::Task<void> setCurrentName(QString name);
    void trySetCurrentToLast();
    void clearPullErrors();
    void addPeerUpdateListener(std::function<void()> callback) { m_peerUpdateListener = std::move(callback); }
    void removePeerUpdateListener() { m_peerUpdateListener = nullptr; }

    // Changes of the current book.
    QCoro::Task<bool> addTags(QStringList tags);
    QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags);
    QCoro::Task<bool> changeAlias(QString id, QString alias);
    QCoro::Task<bool> changeNote(QString id, QString note);
    QCoro::Task<bool> deletePeers(QStringList ids);
    QCoro::Task<bool> deleteTag(QString tag);
    QCoro::Task<bool> setTagColor(QString tag, qint64 color);
    QCoro::Task<bool> renameTag(QString oldName, QString newName);
    // An error text, or none.
    QCoro::Task<std::optional<QString>> addIdToCurrent(QString id, QString alias, QString password, QStringList tags, QString note);
    QCoro::Task<std::optional<QString>> addPeersTo(QList<QJsonObject> peers, QString name);
    QCoro::Task<bool> changeSharedPassword(QString abName, QString id, QString password);
    QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash);
    QCoro::Task<void> setShouldAsync(bool on);
    void unsetSelectedTags();

    // Shows the red "exceed_max_devices" toast when full.
    bool isCurrentAbFull();
    bool idContainByCurrent(const QString &id) const { return current().find(id) != nullptr; }
    QStringList idExistIn(const QString &id) const;
    PeerPtr find(const QString &id) const { return current().find(id); }
    QString getPeerNote(const QString &id) const;
    QStringList getPeerTags(const QString &id) const;
    QList<PeerPtr> allPeers() const;
    QStringList addressBookNames() const;
    QStringList addressBooksCanWrite() const;
    QString translatedName(const QString &name) const;
    qint64 getCurrentAbTagColor(const QString &tag) const;
    std::optional<QString> getdefaultSharedPassword() const;

    // Main window only: the sync from recent sessions every sixth tick of
    // 500 ms, the first at once.
    void startSyncTimer(TimerSource source = qtTimerSource());
    void onSyncTick();
    bool syncRunning() const { return m_syncRunning; }
    // Stepped by tests; otherwise run 2 s after a delete.
    TimerSource &delayedSource() { return m_delayedSource; }

    // For the books.
    QString signedInUserName() const;
    // The device group model's peers; none without one.
    QList<PeerPtr> groupPeers() const;
    engine::Engine &engine() { return m_engine; }
    QuillonImpl &core() { return m_core; }
    // Changes on sign-out, 401 or 400 and on every new sign-in.
    quint64 generation() const { return m_generation; }
    // The server refused the token: sign out with books and groups.
    void signOutOnUnauthorized();
    // Hands the books as they are now to the core's cache; a large book's
    // records are copied over a few turns, the text is built on a worker and
    // written in the order asked, the newest waiting one only.
    void saveCache();
    // A cache save is being copied, built or waits to be: the core has not got it yet.
    bool cacheWriting() const;
    void refreshTab();
    void notifyPeers();

private:
    QCoro::Task<void> pullAbInner(std::optional<ForcePullAb> force, bool quiet);
    QCoro::Task<bool> getPersonalAbGuid(bool quiet, quint64 generation);
    QCoro::Task<bool> getAbSettings(bool quiet);
    QCoro::Task<bool> getSharedAbProfiles(QList<AbProfile> &profiles, bool quiet);
    void setListPullError(const QString &error, bool quiet, std::optional<int> status);
    void deserializeCache(const QJsonObject &data);
    QCoro::Task<void> pullNonLegacyAfterChange(std::optional<QString> name = std::nullopt);
    void callbackPeerUpdate();
    QCoro::Task<void> syncFromRecent();
    QCoro::Task<QList<PeerPtr>> recentPeers();
    void checkReAdded(QStringList ids);
    void fileBook(const QString &name, std::shared_ptr<BaseAb> book);
    void removeBooks(const std::function<bool(const QString &name)> &drop);
    QCoro::Task<void> writeCaches();
    // Copies the next slice of the newest save; the last slice hands it on.
    void copyCacheSlice();

    engine::Engine &m_engine;
    PlatformFFI &m_platform;
    QuillonImpl &m_core;
    std::weak_ptr<UserModel> m_userModel;
    BookMap m_books;
    std::shared_ptr<DummyAb> m_placeholder;
    std::unique_ptr<Peers> m_peersModel;
    std::function<void()> m_peerUpdateListener;
    bool m_cacheLoadTried = false;
    bool m_pullRunning = false;
    quint64 m_pullGeneration = 0; // the generation the running pull started in
    quint64 m_pullToken = 0;
    bool m_syncRunning = false;
    int m_timerTicks = 0;
    quint64 m_generation = 0;
    std::shared_ptr<void> m_syncTimer;
    TimerSource m_delayedSource;
    QList<std::shared_ptr<std::shared_ptr<void>>> m_pendingChecks;
    std::shared_ptr<AbCacheWriter> m_cacheWriter;
};

bool shouldSyncAb(QuillonImpl &core);
bool shouldSortTags(QuillonImpl &core);
bool filterAbTagByIntersection(QuillonImpl &core);

} // namespace quillon::directory
