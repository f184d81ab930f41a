/*
 * Reads a paged address book from the directory server into lists held in memory and turns changes
 * into HTTP requests. pullAb frames a pull around pullAbImpl, which gathers peers and tags in
 * locals and hands them to setContent together. The changing methods go through action and mostly
 * leave the local lists alone, so a caller sees the result after the next pull; syncFromRecent
 * instead writes into the shared peer records itself. The model's generation, taken before the
 * first wait, tells a pull whether the session it began in still exists.
 */
#include "directory/ab.h"

#include "bridge/quillon_impl.h"
#include "directory/ab_model.h"
#include "directory/directory_api.h"
#include "directory/directory_log.h"
#include "directory/directory_toast.h"
#include "ui/shared_helpers.h"
#include "ui/translate.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quillon::directory {

namespace {

// Missing and null give the fallback, while a present value must be a whole number: 2 passes, "2"
// is no double, and 2.5 fails because toInteger() gives 0 for it, which differs from 2.5.
int integerOr(const QJsonObject &json, const char *key, int fallback)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isDouble() || value.toDouble() != double(value.toInteger()))
        throw JsonTypeError(std::string("\"") + key + "\" is not an integer");
    return int(value.toInteger());
}

// The names a recent session may bring up to date, in the order they are sent.
struct SyncedName
{
    const char *key;
    QString Peer::*member;
};
// Pointers to members let syncFromRecent compare and copy the three fields in one loop under their
// JSON keys.
const SyncedName kSyncedNames[] = {{"username", &Peer::username}, {"hostname", &Peer::hostname}, {"platform", &Peer::platform}};

QByteArray jsonText(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QByteArray jsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

AbProfile AbProfile::fromJson(const QJsonObject &json)
{
    AbProfile profile;
    profile.guid = textOrEmpty(json, "guid");
    profile.name = textOrEmpty(json, "name");
    profile.owner = textOrEmpty(json, "owner");
    // The result is dropped because the profile has no such field; the call matters for its type
    // check, which can throw.
    optionalText(json, "note");
    // Kept as raw JSON of whatever type; AbModel::getdefaultSharedPassword checks its shape when
    // it reads the password out of it.
    profile.info = json.value(QLatin1String("info"));
    profile.rule = integerOr(json, "rule", 0);
    return profile;
}

AbTag AbTag::fromJson(const QJsonObject &json)
{
    AbTag tag;
    tag.name = textOrEmpty(json, "name");
    // The colour has no fallback, unlike a profile's rule: a missing member is Undefined, not a
    // double, and throws like a wrong type, which fails the whole pull in pullAbImpl.
    const QJsonValue color = json.value(QLatin1String("color"));
    if (!color.isDouble())
        throw JsonTypeError("a tag's \"color\" is not an integer");
    tag.color = color.toInteger();
    return tag;
}

// ---- every book ----

BaseAb::BaseAb(AbModel &model)
    : m_model(model)
{
}

BaseAb::~BaseAb() = default;

// A call while another pull is under way returns at once, without waiting for that one's result.
// Failures end here as false in pulledOk, so callers test that flag rather than catch.
QCoro::Task<void> BaseAb::pullAb(bool quiet)
{
    if (pullBusy)
        co_return;
    // Keeps the book alive when AbModel drops it from its list while a request is out. The book
    // must be owned by a shared_ptr, or shared_from_this() throws.
    auto self = shared_from_this();
    pullBusy = true;
    if (!quiet) {
        loadingFlag.set(true);
        pullErrorText.set(QString());
    }
    // Cleared for the duration, so a book being pulled again counts as not pulled and
    // AbModel::onSyncTick leaves it alone until the pull has succeeded.
    pulledOk = false;
    qCDebug(lcDirectory).noquote() << QStringLiteral("pull ab \"%1\"").arg(name());
    try {
        pulledOk = co_await pullAbImpl(quiet);
    } catch (const std::exception &error) {
        qCDebug(lcDirectory).noquote() << QStringLiteral("Error occurred while pulling address book: ") + errorText(error);
    }
    // Reached after a caught exception as well; a pullBusy left set would block later pulls of
    // this book.
    loadingFlag.set(false);
    pullBusy = false;
}

// Filters against bookTags as last set. With the tags "work" and "home" in the book, a peer's
// ["work","old",3] becomes ["work"]. A peer without the member stays without it, and a value that
// is no array is put back unchanged.
QJsonObject BaseAb::removeNonExistentTags(QJsonObject peer) const
{
    const QJsonValue tags = peer.take(QLatin1String("tags"));
    if (tags.isUndefined())
        return peer;
    QJsonArray kept;
    if (tags.isArray()) {
        for (const QJsonValue &tag : tags.toArray()) {
            if (tag.isString() && tagContainBy(tag.toString()))
                kept.append(tag);
        }
        peer.insert(QStringLiteral("tags"), kept);
    } else {
        peer.insert(QStringLiteral("tags"), tags);
    }
    return peer;
}

// An unknown id gives a null pointer, which callers use as the test for "not in the book".
PeerPtr BaseAb::find(const QString &id) const
{
    return m_byId.value(id);
}

void BaseAb::setContent(QList<PeerPtr> peers, QStringList tags, TagColors colors)
{
    // For the ids a, b, a the reverse walk inserts the last a first, and the first a then
    // overwrites it.
    QHash<QString, PeerPtr> byId;
    byId.reserve(peers.size());
    // The first of equal ids answers, as a walk through the list would.
    for (auto it = peers.crbegin(); it != peers.crend(); ++it)
        byId.insert((*it)->id, *it);
    setContent(std::move(peers), std::move(byId), std::move(tags), std::move(colors));
}

void BaseAb::setContent(QList<PeerPtr> peers, QHash<QString, PeerPtr> byId, QStringList tags, TagColors colors)
{
    // The index is exchanged before the observables are set, so code that reacts to the new list
    // already finds its peers through find(). From here on byId holds the old index.
    std::swap(m_byId, byId);
    QList<PeerPtr> old = bookPeers.value();
    bookPeers.set(std::move(peers));
    bookTags.set(std::move(tags));
    tagColorMap.set(std::move(colors));
    // The old list and the old index own the same records, so both are handed over; one left
    // behind would free them at the end of this function instead.
    releaseOffThread(std::move(old), std::move(byId));
}

// ---- the paged books ----

Ab::Ab(AbModel &model, AbProfile profile, bool personal)
    : BaseAb(model)
    , m_profile(std::move(profile))
    , m_personal(personal)
{
}

// Works in two stages, the peers page by page and then the tags. Both fill locals, so a failure in
// the second stage leaves the old peers in place too. The result becomes pulledOk in
// BaseAb::pullAb.
QCoro::Task<bool> Ab::pullAbImpl(bool quiet)
{
    auto self = shared_from_this();
    const quint64 generation = m_model.generation();
    QuillonImpl &core = m_model.core();
    const QString api = co_await core.mainGetApiServer();
    const QString guid = m_profile.guid;
    int lastStatus = 0;

    QList<PeerPtr> peers;
    QHash<QString, qsizetype> at;
    QHash<QString, PeerPtr> byId;
    try {
        // A coroutine lambda reads its captures from the closure object, so the closure is a named
        // local that outlives the requests made through it.
        auto request = [this, api, guid](int page) -> QCoro::Task<shell::HttpResponse> {
            const QueryItems query{{QStringLiteral("current"), QString::number(page)},
                                   {QStringLiteral("pageSize"), QString::number(kPageSize)},
                                   {QStringLiteral("ab"), guid}};
            shell::HttpHeaders headers = bearerJsonHeaders(m_model.core());
            headers.insert(QStringLiteral("Content-Length"), QStringLiteral("0"));
            shell::HttpService service(m_model.engine(), m_model.core());
            auto response = co_await service.sendRequest(apiQueryUrl(api, QStringLiteral("/api/ab/peers"), query), shell::HttpMethod::Post, headers);
            co_return response;
        };
        // One unreadable peer fails the whole pull: its type error becomes a DirectoryError, whose
        // text() is what fetchFailed shows.
        co_await pullPages(request, [&](const QJsonObject &entry) {
            Peer peer;
            try {
                peer = Peer::fromJson(entry);
            } catch (const JsonTypeError &error) {
                throw DirectoryError(QStringLiteral("A peer of the address book cannot be read: ") + errorText(error),
                                     QStringLiteral("a peer record of wrong types: ") + errorText(error));
            }
            auto record = std::make_shared<Peer>(std::move(peer));
            // An id can come twice, for instance when the server's list shifts between two pages.
            // The later record then replaces the earlier one in index and list alike: pages [a, b]
            // and [b2, c], with b2 carrying b's id, give [a, b2, c]. The index is filled first
            // because record is moved away below.
            byId.insert(record->id, record);
            auto found = at.constFind(record->id);
            if (found != at.cend()) {
                peers[*found] = std::move(record);
            } else {
                at.insert(record->id, peers.size());
                peers.append(std::move(record));
            }
        }, &lastStatus);
    } catch (const DirectoryError &error) {
        // An error from a session that ended meanwhile is dropped; its 401 would otherwise sign
        // out the session that followed.
        if (generation == m_model.generation())
            fetchFailed(error.text(), lastStatus, quiet);
        co_return false;
    } catch (const std::exception &error) {
        if (generation == m_model.generation())
            fetchFailed(errorText(error), std::nullopt, quiet);
        co_return false;
    }

    QStringList tags;
    TagColors colors;
    try {
        const QUrl url = apiQueryUrl(api, QStringLiteral("/api/ab/tags/") + pathSegment(guid), {});
        shell::HttpHeaders headers = bearerJsonHeaders(core);
        headers.insert(QStringLiteral("Content-Length"), QStringLiteral("0"));
        shell::HttpService service(m_model.engine(), core);
        const shell::HttpResponse response = co_await service.sendRequest(url, shell::HttpMethod::Post, headers);
        // Set before the body is read, so that a DirectoryError from readArrayReply is reported
        // with this reply's status and not with that of the peer pages.
        lastStatus = response.statusCode;
        const QJsonArray list = readArrayReply(response);
        for (const QJsonValue &value : list) {
            if (!value.isObject())
                throw DirectoryError(QStringLiteral("A tag of the address book cannot be read"), QStringLiteral("a tag that is not an object"));
            AbTag tag;
            try {
                tag = AbTag::fromJson(value.toObject());
            } catch (const JsonTypeError &error) {
                throw DirectoryError(QStringLiteral("A tag of the address book cannot be read: ") + errorText(error), errorText(error));
            }
            // colors doubles as the set of names seen, so this test has to come before the insert.
            // A repeated tag keeps its first place in the list and takes the last colour.
            if (!colors.contains(tag.name))
                tags.append(tag.name);
            colors.insert(tag.name, tag.color);
        }
    } catch (const DirectoryError &error) {
        if (generation == m_model.generation())
            fetchFailed(error.text(), lastStatus, quiet);
        co_return false;
    } catch (const std::exception &error) {
        if (generation == m_model.generation())
            fetchFailed(errorText(error), std::nullopt, quiet);
        co_return false;
    }
    // A sign-out meanwhile: this session's books stay gone.
    if (generation != m_model.generation())
        co_return false;
    setContent(std::move(peers), std::move(byId), std::move(tags), std::move(colors));
    co_return true;
}

void Ab::fetchFailed(const QString &error, std::optional<int> status, bool quiet)
{
    qCDebug(lcDirectory).noquote() << QStringLiteral("pull ab \"%1\" failed: %2").arg(name(), error);
    if (!quiet) {
        engine::Engine &engine = m_model.engine();
        pullErrorText.set(shell::translate(engine, QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + shell::translate(engine, error));
    }
    // The test is on the stored text, not on quiet: a quiet pull adds no text, so its 401 signs
    // out just when an earlier error still stands. An unset status compares unequal to 401.
    if (!pullErrorText.value().isEmpty() && status == 401)
        m_model.signOutOnUnauthorized();
}

// An exception passes through to the caller. path has to end in "/", since the book's guid is
// appended to it.
QCoro::Task<QString> Ab::action(shell::HttpMethod method, QString path, QByteArray body)
{
    auto self = shared_from_this();
    QuillonImpl &core = m_model.core();
    const QString api = co_await core.mainGetApiServer();
    shell::HttpHeaders headers = bearerJsonHeaders(core);
    if (body.isEmpty())
        headers.insert(QStringLiteral("Content-Length"), QStringLiteral("0"));
    // Built before the co_await: GCC 12 destroys a temporary made in one arm
    // of a conditional inside a co_await twice (a freed string's count).
    std::optional<QString> text;
    if (!body.isEmpty())
        text = QString::fromUtf8(body);
    shell::HttpService service(m_model.engine(), core);
    const shell::HttpResponse response =
        co_await service.sendRequest(apiUrl(api, path + pathSegment(m_profile.guid)), method, headers, std::move(text));
    co_return readActionReply(response);
}

QCoro::Task<bool> Ab::boolAction(QString operation, shell::HttpMethod method, QString path, QByteArray body)
{
    QString error;
    try {
        error = co_await action(method, std::move(path), std::move(body));
    } catch (const std::exception &failure) {
        qCWarning(lcDirectory).noquote() << operation + QStringLiteral(" err: ") + errorText(failure);
        co_return false;
    }
    if (!error.isEmpty()) {
        showRedToast(m_model.engine(), error);
        co_return false;
    }
    co_return true;
}

// Callers put "id" into the body next to the members to change; the path names the book, not the
// peer.
QCoro::Task<bool> Ab::updatePeer(QString operation, QByteArray body)
{
    const bool ok = co_await boolAction(operation, shell::HttpMethod::Put, QStringLiteral("/api/ab/peer/update/"), std::move(body));
    co_return ok;
}

// Sends one request per peer and stops at the first error, so the peers before it stay added.
// nullopt means success, also when nothing had to be sent.
QCoro::Task<std::optional<QString>> Ab::addPeers(QList<QJsonObject> peers)
{
    auto self = shared_from_this();
    // Counted as last pulled: peers added now are not.
    const qsizetype held = bookPeers.value().size();
    try {
        // Known ids are skipped ahead of the limit test, so a full book still accepts a list it
        // already holds. With a limit of 100, a book holding 100 refuses the first new peer, while
        // one holding 99 lets the list through.
        for (QJsonObject peer : peers) {
            if (find(peer.value(QLatin1String("id")).toString()))
                continue;
            if (m_model.perBookPeerLimit > 0 && held >= m_model.perBookPeerLimit)
                co_return shell::translate(m_model.engine(), QStringLiteral("exceed_max_devices"));
            // The personal book keeps hashes, shared books shared passwords.
            peer.remove(m_personal ? QStringLiteral("password") : QStringLiteral("hash"));
            const QString error = co_await action(shell::HttpMethod::Post, QStringLiteral("/api/ab/peer/add/"), jsonText(peer));
            if (!error.isEmpty())
                co_return error;
        }
    } catch (const std::exception &failure) {
        co_return errorText(failure);
    }
    co_return std::nullopt;
}

QCoro::Task<bool> Ab::deletePeers(QStringList ids)
{
    const bool ok = co_await boolAction(QStringLiteral("deletePeers"), shell::HttpMethod::Delete, QStringLiteral("/api/ab/peer/"), jsonText(QJsonArray::fromStringList(ids)));
    co_return ok;
}

QCoro::Task<bool> Ab::changeAlias(QString id, QString alias)
{
    const QByteArray body = orderedJson({{QStringLiteral("id"), id}, {QStringLiteral("alias"), alias}});
    const bool ok = co_await updatePeer(QStringLiteral("changeAlias"), body);
    co_return ok;
}

QCoro::Task<bool> Ab::changeNote(QString id, QString note)
{
    const QByteArray body = orderedJson({{QStringLiteral("id"), id}, {QStringLiteral("note"), note}});
    const bool ok = co_await updatePeer(QStringLiteral("changeNote"), body);
    co_return ok;
}

// A failure stops the loop and leaves the peers before it with the new tags. An empty id list
// gives true without a request.
QCoro::Task<bool> Ab::changeTagForPeers(QStringList ids, QStringList tags)
{
    auto self = shared_from_this();
    for (const QString &id : ids) {
        const QByteArray body = orderedJson({{QStringLiteral("id"), id}, {QStringLiteral("tags"), QJsonArray::fromStringList(tags)}});
        const bool ok = co_await updatePeer(QStringLiteral("changeTagForPeers"),
                                            body);
        if (!ok)
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> Ab::changeSharedPassword(QString id, QString password)
{
    if (m_personal)
        co_return false;
    const QByteArray body = orderedJson({{QStringLiteral("id"), id}, {QStringLiteral("password"), password}});
    const bool ok = co_await updatePeer(QStringLiteral("changeSharedPassword"), body);
    co_return ok;
}

QCoro::Task<bool> Ab::changePersonalHashPassword(QString id, QString hash)
{
    if (!m_personal)
        co_return false;
    // An id the book does not hold has no hash to update, which counts as success with nothing
    // sent.
    if (!find(id))
        co_return true;
    const QByteArray body = orderedJson({{QStringLiteral("id"), id}, {QStringLiteral("hash"), hash}});
    const bool ok = co_await updatePeer(QStringLiteral("changeSharedPassword"), body);
    co_return ok;
}

QCoro::Task<bool> Ab::addTags(QStringList tags, TagColors colors)
{
    auto self = shared_from_this();
    // The book's present colours, cut to 32 bits, help str2color2 pick one for a tag that the
    // caller gave no colour.
    QList<QRgb> stored;
    for (const qint64 color : tagColorMap.value())
        stored.append(QRgb(color));
    for (const QString &tag : tags) {
        const qint64 color = colors.contains(tag) ? colors.value(tag) : qint64(shell::str2color2(tag, stored).rgba());
        const QByteArray body = orderedJson({{QStringLiteral("name"), tag}, {QStringLiteral("color"), color}});
        const bool ok = co_await boolAction(QStringLiteral("addTags"), shell::HttpMethod::Post, QStringLiteral("/api/ab/tag/add/"),
                                            body);
        if (!ok)
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> Ab::renameTag(QString oldName, QString newName)
{
    // Checked against the tags as last pulled, without asking the server; a rename to the same
    // name is refused here too.
    if (bookTags.value().contains(newName)) {
        showRedToast(m_model.engine(), QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
        co_return false;
    }
    const QByteArray body = orderedJson({{QStringLiteral("old"), oldName}, {QStringLiteral("new"), newName}});
    const bool ok = co_await boolAction(QStringLiteral("renameTag"), shell::HttpMethod::Put, QStringLiteral("/api/ab/tag/rename/"),
                                        body);
    co_return ok;
}

QCoro::Task<bool> Ab::setTagColor(QString tag, qint64 color)
{
    const QByteArray body = orderedJson({{QStringLiteral("name"), tag}, {QStringLiteral("color"), color}});
    const bool ok = co_await boolAction(QStringLiteral("setTagColor"), shell::HttpMethod::Put, QStringLiteral("/api/ab/tag/update/"),
                                        body);
    co_return ok;
}

QCoro::Task<bool> Ab::deleteTag(QString tag)
{
    // The body is an array even for one tag, like the ids in deletePeers.
    const QByteArray body = jsonText(QJsonArray{tag});
    const bool ok = co_await boolAction(QStringLiteral("deleteTag"), shell::HttpMethod::Delete, QStringLiteral("/api/ab/tag/"), body);
    co_return ok;
}

QCoro::Task<void> Ab::syncFromRecent(QList<PeerPtr> recent)
{
    auto self = shared_from_this();
    QHash<QString, PeerPtr> byId;
    for (auto it = recent.crbegin(); it != recent.crend(); ++it)
        byId.insert((*it)->id, *it);
    bool synced = false;
    bool hashChanged = false;
    // A pull may replace bookPeers during the waits below; the loop then goes on over the list it
    // began with.
    const QList<PeerPtr> peers = bookPeers.value();
    for (const PeerPtr &peer : peers) {
        const PeerPtr other = byId.value(peer->id);
        if (!other)
            continue;
        QList<std::pair<QString, QJsonValue>> change;
        // A peer marked sameServer keeps its names. For the others an empty recent name changes
        // nothing, while a recent "pc-2" replaces "pc-1" here and in the request.
        if (peer->sameServer != true) {
            for (const auto &[key, member] : kSyncedNames) {
                if (!((*other).*member).isEmpty() && (*other).*member != (*peer).*member) {
                    (*peer).*member = (*other).*member;
                    change.append({QLatin1String(key), (*peer).*member});
                }
            }
        }
        if (m_personal && !other->hash.isEmpty() && other->hash != peer->hash) {
            peer->hash = other->hash;
            change.append({QStringLiteral("hash"), peer->hash});
            hashChanged = true;
        }
        // Tested before the id is appended; after that the list would not be empty and unchanged
        // peers would be sent too.
        if (change.isEmpty())
            continue;
        change.append({QStringLiteral("id"), peer->id});
        // The catch sits inside the loop, so one peer's failure is logged and the following peers
        // are still sent.
        try {
            const QString error = co_await action(shell::HttpMethod::Put, QStringLiteral("/api/ab/peer/update/"), orderedJson(change));
            if (error.isEmpty())
                synced = true;
            else
                qCDebug(lcDirectory).noquote() << QStringLiteral("syncOnePeer errMsg: ") + error;
        } catch (const std::exception &failure) {
            qCWarning(lcDirectory).noquote() << QStringLiteral("syncFromRecent err: ") + errorText(failure);
        }
    }
    // The records were changed in place, which leaves the observable list itself untouched, so the
    // view of the current book has to be told.
    if (synced && m_profile.name == m_model.currentBookName.value())
        m_model.notifyPeers();
    if (hashChanged)
        m_model.saveCache();
}

} // namespace quillon::directory
