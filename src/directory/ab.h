// One address book: its peers, tags and their colours, the tags selected as
// filter, its pull state, and the requests that change it on the directory
// server. AbModel owns the books and decides when they are pulled.
#pragma once

#include "directory/peer.h"
#include "engine/object_registry.h"
#include "shell/http_service.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QStringList>

#include <memory>
#include <optional>

namespace quillon::directory {

class AbModel;

inline const QString kPersonalAbName = QStringLiteral("My address book");
inline const QString kLegacyAbName = QStringLiteral("Legacy address book");
inline const QString kDummyAbName = QStringLiteral("dummpy");

// A book as the server lists it.
struct AbProfile
{
    QString guid; // ends the paths of the book's requests
    QString name;
    QString owner;
    QJsonValue info; // an object's "password" is the book's default shared password
    int rule = 0;    // 1 read-only, 2 read/write, 3 full control

    // Throws JsonTypeError for a member of another type.
    static AbProfile fromJson(const QJsonObject &json);
};

struct AbTag
{
    QString name;
    qint64 color = 0; // 32-bit ARGB

    static AbTag fromJson(const QJsonObject &json);
};

using TagColors = QMap<QString, qint64>;

class BaseAb : public std::enable_shared_from_this<BaseAb>
{
public:
    explicit BaseAb(AbModel &model);
    virtual ~BaseAb();

    engine::Observable<QList<PeerPtr>> bookPeers;
    engine::Observable<QStringList> bookTags;
    engine::Observable<TagColors> tagColorMap;
    engine::Observable<QStringList> selectedTagList;
    engine::Observable<QString> pullErrorText;
    engine::Observable<QString> pushErrorText;
    engine::Observable<bool> loadingFlag{false};
    bool pullBusy = false;
    bool pulledOk = false;

    virtual QString name() const = 0;
    bool isPersonal() const { return name() == kPersonalAbName || name() == kLegacyAbName; }
    virtual bool canWrite() const = 0;
    virtual bool isPlaceholder() const { return false; }

    // The frame of every pull: one at a time; a failure leaves the peers
    // and tags as they were.
    QCoro::Task<void> pullAb(bool quiet);

    // Each answers its result; the boolean ones show a failure as a red toast.
    virtual QCoro::Task<std::optional<QString>> addPeers(QList<QJsonObject> peers) = 0;
    virtual QCoro::Task<bool> deletePeers(QStringList ids) = 0;
    virtual QCoro::Task<bool> changeAlias(QString id, QString alias) = 0;
    virtual QCoro::Task<bool> changeNote(QString id, QString note) = 0;
    virtual QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) = 0;
    virtual QCoro::Task<bool> changeSharedPassword(QString id, QString password) = 0;
    virtual QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) = 0;
    virtual QCoro::Task<bool> addTags(QStringList tags, TagColors colors) = 0;
    virtual QCoro::Task<bool> renameTag(QString oldName, QString newName) = 0;
    virtual QCoro::Task<bool> setTagColor(QString tag, qint64 color) = 0;
    virtual QCoro::Task<bool> deleteTag(QString tag) = 0;
    virtual QCoro::Task<void> syncFromRecent(QList<PeerPtr> recent) = 0;

    // "tags" keeps only the book's tags and moves to the end.
    QJsonObject removeNonExistentTags(QJsonObject peer) const;
    bool tagContainBy(const QString &tag) const { return bookTags.value().contains(tag); }
    // The first peer of the book with this id (a hash lookup).
    PeerPtr find(const QString &id) const;

    // Replaces peers, tags and colours at once (a pull, the cache).
    void setContent(QList<PeerPtr> peers, QStringList tags, TagColors colors);
    // The same with the id index built beside the list (one peer per id):
    // a pull builds it page by page instead of in its last turn.
    void setContent(QList<PeerPtr> peers, QHash<QString, PeerPtr> byId, QStringList tags, TagColors colors);

protected:
    virtual QCoro::Task<bool> pullAbImpl(bool quiet) = 0;

    AbModel &m_model;

private:
    QHash<QString, PeerPtr> m_byId;
};

// A book of the paged interface: the personal one or one shared with the user.
class Ab : public BaseAb
{
public:
    Ab(AbModel &model, AbProfile profile, bool personal);

    const AbProfile &profile() const { return m_profile; }
    void setSharedProfile(AbProfile profile) { m_profile = std::move(profile); }
    bool personal() const { return m_personal; }

    QString name() const override { return m_personal ? kPersonalAbName : m_profile.name; }
    bool canWrite() const override { return m_personal || m_profile.rule == 2 || m_profile.rule == 3; }

    QCoro::Task<std::optional<QString>> addPeers(QList<QJsonObject> peers) override;
    QCoro::Task<bool> deletePeers(QStringList ids) override;
    QCoro::Task<bool> changeAlias(QString id, QString alias) override;
    QCoro::Task<bool> changeNote(QString id, QString note) override;
    QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
    QCoro::Task<bool> changeSharedPassword(QString id, QString password) override;
    QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
    QCoro::Task<bool> addTags(QStringList tags, TagColors colors) override;
    QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
    QCoro::Task<bool> setTagColor(QString tag, qint64 color) override;
    QCoro::Task<bool> deleteTag(QString tag) override;
    QCoro::Task<void> syncFromRecent(QList<PeerPtr> recent) override;

protected:
    QCoro::Task<bool> pullAbImpl(bool quiet) override;

private:
    // One action request; the error text for the user, empty for success.
    QCoro::Task<QString> action(shell::HttpMethod method, QString path, QByteArray body);
    // An action answered as a boolean: a failure is a red toast, an
    // exception only logged under operation.
    QCoro::Task<bool> boolAction(QString operation, shell::HttpMethod method, QString path, QByteArray body);
    QCoro::Task<bool> updatePeer(QString operation, QByteArray body);
    // A failed fetch: the pull error unless quiet, a 401 signs out.
    void fetchFailed(const QString &error, std::optional<int> status, bool quiet);

    AbProfile m_profile;
    bool m_personal;
};

// The current book while no book is loaded: pulls nothing, changes nothing.
class DummyAb : public BaseAb
{
public:
    using BaseAb::BaseAb;

    QString name() const override { return kDummyAbName; }
    bool canWrite() const override { return false; }
    bool isPlaceholder() const override { return true; }

    QCoro::Task<std::optional<QString>> addPeers(QList<QJsonObject>) override { co_return kDummyAbName; }
    QCoro::Task<bool> deletePeers(QStringList) override { co_return false; }
    QCoro::Task<bool> changeAlias(QString, QString) override { co_return false; }
    QCoro::Task<bool> changeNote(QString, QString) override { co_return false; }
    QCoro::Task<bool> changeTagForPeers(QStringList, QStringList) override { co_return false; }
    QCoro::Task<bool> changeSharedPassword(QString, QString) override { co_return false; }
    QCoro::Task<bool> changePersonalHashPassword(QString, QString) override { co_return false; }
    QCoro::Task<bool> addTags(QStringList, TagColors) override { co_return false; }
    QCoro::Task<bool> renameTag(QString, QString) override { co_return false; }
    QCoro::Task<bool> setTagColor(QString, qint64) override { co_return false; }
    QCoro::Task<bool> deleteTag(QString) override { co_return false; }
    QCoro::Task<void> syncFromRecent(QList<PeerPtr>) override { co_return; }

protected:
    QCoro::Task<bool> pullAbImpl(bool) override { co_return false; }
};

// The one-document book of older servers: read whole with one GET and
// written whole with one POST of "/api/ab". Every change is made locally
// and then pushed; pushes go one at a time.
class LegacyAb : public BaseAb
{
public:
    explicit LegacyAb(AbModel &model);
    ~LegacyAb() override;

    QString name() const override { return kLegacyAbName; }
    bool canWrite() const override { return true; }
    // Read from the server in this run ("null" counts); until then nothing
    // is pushed, so a cached or half-known book never replaces the server's.
    bool readFromServer() const { return m_readFromServer; }

    QCoro::Task<std::optional<QString>> addPeers(QList<QJsonObject> peers) override;
    QCoro::Task<bool> deletePeers(QStringList ids) override;
    QCoro::Task<bool> changeAlias(QString id, QString alias) override;
    // The document has no note: nothing would reach the server.
    QCoro::Task<bool> changeNote(QString, QString) override { co_return false; }
    QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
    QCoro::Task<bool> changeSharedPassword(QString, QString) override { co_return false; }
    QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
    QCoro::Task<bool> addTags(QStringList tags, TagColors colors) override;
    QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
    QCoro::Task<bool> setTagColor(QString tag, qint64 color) override;
    QCoro::Task<bool> deleteTag(QString tag) override;
    QCoro::Task<void> syncFromRecent(QList<PeerPtr> recent) override;

    // Sends the whole book. A push asked for while one runs goes out after
    // it, together with every other one asked meanwhile, carrying the book
    // as it then stands; each caller gets the result of the push that
    // carried its change.
    QCoro::Task<bool> pushAb(bool toastIfFail = true, bool toastIfSucc = true);

    // The document text as pushed (tags, peers, tag_colors); gives the tags
    // without a colour theirs first.
    QString serialize();
    // Reads a document into new lists and takes them only when all of it
    // could be read; throws DirectoryError otherwise.
    void deserialize(const QJsonObject &document);

protected:
    QCoro::Task<bool> pullAbImpl(bool quiet) override;

private:
    struct PushRound;
    // False (with the push error and, when asked, a toast) while the book
    // was not read from the server.
    bool refuseUnread(bool toast);
    QCoro::Task<bool> sendOnce(bool toastIfFail, bool toastIfSucc);
    void pullFailed(const QString &error, std::optional<int> status, bool quiet);

    bool m_readFromServer = false;
    bool m_pushRunning = false;
    std::shared_ptr<PushRound> m_nextRound;
};

} // namespace quillon::directory
