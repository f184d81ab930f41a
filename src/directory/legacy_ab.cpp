/*
 * Keeps an address book that the server stores as one JSON text. A pull fetches that text, reads
 * it into the peers, tags and tag colours and replaces the content; a push writes the whole
 * content back, so there are no partial updates. The change methods check that the book has been
 * read, edit the local content first and then call pushAb. m_readFromServer joins the two
 * directions: until a pull has succeeded a push is refused, because it would replace a book nobody
 * here has seen. Overlapping pushes are folded into rounds, so one request can answer several
 * callers.
 */
#include "directory/ab.h"

#include "bridge/quillon_impl.h"
#include "directory/ab_model.h"
#include "directory/directory_api.h"
#include "directory/directory_log.h"
#include "directory/directory_toast.h"
#include "ui/msg_box.h"
#include "ui/shared_helpers.h"
#include "ui/translate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <coroutine>
#include <vector>

namespace quillon::directory {

namespace {

const QString kAbPath = QStringLiteral("/api/ab");
const QString kPushFailed = QStringLiteral("Failed to push to server");
const QString kUnread = QStringLiteral("The address book has not been read from the server yet");

// One JSON value of any type from a text; none when the text is not JSON.
std::optional<QJsonValue> parseJsonValue(const QString &text)
{
    // The brackets turn any value into a one-element array, which is unwrapped at the end. The
    // size test rejects an empty text (no element) and a text like 1,2 (two elements). The text
    // null gives a null value, which is not the same as none.
    QJsonParseError error;
    // QJsonDocument takes only objects and arrays at the top.
    const QJsonDocument document = QJsonDocument::fromJson(QStringLiteral("[%1\n]").arg(text).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().at(0);
}

// A string is returned without quotes. Other values are written as a one-element array whose
// brackets are then cut off, so the number 5 goes through [5] to the text 5.
QString jsonValueText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

// The names a recent session or a merge brings: taken when not empty.
void mergePeer(Peer &into, const Peer &from)
{
    if (!from.hash.isEmpty())
        into.hash = from.hash;
    if (!from.username.isEmpty())
        into.username = from.username;
    if (!from.hostname.isEmpty())
        into.hostname = from.hostname;
    if (!from.platform.isEmpty())
        into.platform = from.platform;
    // The alias works the other way round: it only fills a gap, so a name already set in the book
    // survives the merge. Tags and the online state are not touched.
    if (into.alias.isEmpty())
        into.alias = from.alias;
}

// Compares exactly the fields mergePeer can write. A field added there must be added here too, or
// syncFromRecent would change a record without noticing and not push it.
bool peerSyncEqual(const Peer &a, const Peer &b)
{
    return a.hash == b.hash && a.username == b.username && a.platform == b.platform && a.hostname == b.hostname && a.alias == b.alias;
}

QList<QRgb> colorValues(const TagColors &colors)
{
    QList<QRgb> values;
    values.reserve(colors.size());
    for (const qint64 color : colors)
        values.append(QRgb(color));
    return values;
}

// Each tag without a colour gets one, one after the other, so that each
// sees the colours given before it.
void assignMissingColors(const QStringList &tags, TagColors &colors)
{
    for (const QString &tag : tags) {
        if (!colors.contains(tag))
            colors.insert(tag, qint64(shell::str2color2(tag, colorValues(colors)).rgba()));
    }
}

void appendStringArray(QString &out, const QStringList &texts)
{
    out += QLatin1Char('[');
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        appendJsonString(out, texts[i]);
    }
    out += QLatin1Char(']');
}

// Pass first for the member right after the opening brace; otherwise a comma is put before the
// key.
void appendMember(QString &out, const char *key, const QString &value, bool first = false)
{
    if (!first)
        out += QLatin1Char(',');
    appendJsonString(out, QString::fromLatin1(key));
    out += QLatin1Char(':');
    appendJsonString(out, value);
}

} // namespace

// One request shared by all pushAb calls that joined before it was sent. The caller driving the
// loop sets result and done, then resumes the waiters. A toast flag is on as soon as one of the
// joined calls asked for it.
struct LegacyAb::PushRound
{
    bool done = false;
    bool result = false;
    bool toastIfFail = false;
    bool toastIfSucc = false;
    std::vector<std::coroutine_handle<>> waiters;
};

LegacyAb::LegacyAb(AbModel &model)
    : BaseAb(model)
{
}

LegacyAb::~LegacyAb() = default;

// ---- the document ----

QString LegacyAb::serialize()
{
    // Writing also completes the book: tags without a colour get one here, and the map is stored
    // back so that the colours shown are the ones sent.
    TagColors colors = tagColorMap.value();
    assignMissingColors(bookTags.value(), colors);
    tagColorMap.set(colors);

    QString out;
    // A size guess to save reallocations, not a limit: 10 peers reserve 1728 characters.
    out.reserve(128 + bookPeers.value().size() * 160);
    out += QLatin1String("{\"tags\":");
    appendStringArray(out, bookTags.value());
    out += QLatin1String(",\"peers\":[");
    bool first = true;
    for (const PeerPtr &peer : bookPeers.value()) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        out += QLatin1Char('{');
        appendMember(out, "id", peer->id, true);
        appendMember(out, "username", peer->username);
        appendMember(out, "hostname", peer->hostname);
        appendMember(out, "platform", peer->platform);
        appendMember(out, "alias", peer->alias);
        out += QLatin1String(",\"tags\":");
        appendStringArray(out, peer->tags);
        appendMember(out, "hash", peer->hash);
        out += QLatin1Char('}');
    }
    out += QLatin1String("],\"tag_colors\":");
    // Unsigned 32-bit ARGB values in decimal.
    QString colorText = QStringLiteral("{");
    for (auto it = colors.cbegin(); it != colors.cend(); ++it) {
        if (it != colors.cbegin())
            colorText += QLatin1Char(',');
        appendJsonString(colorText, it.key());
        // The cast brings a negative stored value into the unsigned range: -1 is written as
        // 4294967295.
        colorText += QLatin1Char(':') + QString::number(quint32(it.value()));
    }
    colorText += QLatin1Char('}');
    // The colour object goes in as a string holding JSON, not as a nested object; deserialize
    // expects the same form and parses it a second time.
    appendJsonString(out, colorText);
    out += QLatin1Char('}');
    return out;
}

// Everything is read into locals and handed over by setContent at the very end, so an exception on
// the way leaves the current content as it was. A missing "tags", "peers" or "tag_colors", or one
// of an unexpected type, counts as empty.
void LegacyAb::deserialize(const QJsonObject &document)
{
    QStringList tags;
    const QJsonValue tagValue = document.value(QLatin1String("tags"));
    if (tagValue.isArray()) {
        for (const QJsonValue &tag : tagValue.toArray())
            tags.append(jsonValueText(tag));
    }

    // The document carries no online state, so it is taken over from the current records by id.
    // Without this a pull would show every peer as offline; ids new to the book do start offline.
    QSet<QString> online;
    for (const PeerPtr &peer : bookPeers.value()) {
        if (peer->online)
            online.insert(peer->id);
    }
    QList<PeerPtr> peers;
    const QJsonValue peerValue = document.value(QLatin1String("peers"));
    if (peerValue.isArray()) {
        const QJsonArray list = peerValue.toArray();
        peers.reserve(list.size());
        for (const QJsonValue &element : list) {
            // One unreadable peer fails the whole document. If it were skipped, the next push
            // would write the book without it and so delete it on the server.
            if (!element.isObject())
                throw DirectoryError(QStringLiteral("A peer of the address book cannot be read"), QStringLiteral("a peer that is not an object"));
            Peer peer;
            try {
                peer = Peer::fromJson(element.toObject());
            } catch (const JsonTypeError &error) {
                throw DirectoryError(QStringLiteral("A peer of the address book cannot be read: ") + errorText(error),
                                     QStringLiteral("a peer record of wrong types: ") + errorText(error));
            }
            peer.online = online.contains(peer.id);
            peers.append(std::make_shared<Peer>(std::move(peer)));
        }
    }

    TagColors colors;
    const QJsonValue colorValue = document.value(QLatin1String("tag_colors"));
    if (colorValue.isString()) {
        const std::optional<QJsonValue> parsed = parseJsonValue(colorValue.toString());
        if (!parsed || !parsed->isObject())
            throw DirectoryError(QStringLiteral("The tag colours of the address book cannot be read"), QStringLiteral("\"tag_colors\" is not an object"));
        const QJsonObject object = parsed->toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const double number = it.value().toDouble();
            // toInteger() gives 0 for a number that is not whole, so 1.5 is compared with 0 and
            // refused, while 4278190080 equals itself and passes. A colour given as text fails the
            // isDouble() test.
            if (!it.value().isDouble() || number != double(it.value().toInteger()))
                throw DirectoryError(QStringLiteral("The tag colours of the address book cannot be read"),
                                     QStringLiteral("a tag colour that is not an integer"));
            colors.insert(it.key(), it.value().toInteger());
        }
    }
    // Only gaps are filled. Colours whose tag is not in the list stay in the map, and serialize
    // writes them back.
    assignMissingColors(tags, colors);
    setContent(std::move(peers), std::move(tags), std::move(colors));
}

// ---- pull ----

QCoro::Task<bool> LegacyAb::pullAbImpl(bool quiet)
{
    // Holds the book until the coroutine ends, as its owner may let go of it during an await. The
    // other coroutines that start this way do it for the same reason.
    auto self = shared_from_this();
    // Taken before the first await. If the model has moved to another generation when the reply
    // arrives, the reply is dropped, and the catch blocks also keep its error from being shown or
    // signing anyone out. Nothing suspends after the check that follows the request, so that one
    // check covers the rest of the success path.
    const quint64 generation = m_model.generation();
    QuillonImpl &core = m_model.core();
    const QString api = co_await core.mainGetApiServer();
    shell::HttpHeaders headers = bearerJsonHeaders(core);
    headers.insert(QStringLiteral("Accept-Encoding"), QStringLiteral("gzip"));
    // Stays empty when the request fails before an answer arrives, so a connection error cannot be
    // taken for a 401.
    std::optional<int> status;
    try {
        const QUrl url = apiUrl(api, kAbPath);
        std::optional<shell::HttpHeaders> sent = headers;
        shell::HttpService service(m_model.engine(), core);
        const shell::HttpResponse response = co_await service.sendRequest(url, shell::HttpMethod::Get, std::move(sent));
        if (generation != m_model.generation())
            co_return false;
        status = response.statusCode;
        if (response.body.trimmed().toLower() == "null") {
            // The server holds no book for this user yet.
            m_readFromServer = true;
            // The empty book counts as read, so the first push may create it on the server,
            // although the pull itself returns false.
            setContent({}, {}, {});
            co_return false;
        }
        if (response.body.isEmpty())
            co_return false;
        const QJsonObject reply = decodeJsonObject(response);
        if (reply.contains(QLatin1String("error"))) {
            const QString error = errorOf(reply).value_or(QString());
            throw DirectoryError(error, QStringLiteral("the server answered: ") + error, status, true);
        }
        if (!reply.contains(QLatin1String("data")))
            co_return false;
        const QJsonValue data = reply.value(QLatin1String("data"));
        if (!data.isString())
            throw DirectoryError(QStringLiteral("The address book document is not a text"), QStringLiteral("\"data\" is not a text"));
        // The book is JSON inside a JSON string, so it is decoded a second time here; sendOnce
        // wraps it the same way.
        const std::optional<QJsonValue> document = parseJsonValue(data.toString());
        if (!document)
            throw DirectoryError(QStringLiteral("The address book document is not JSON"), QStringLiteral("\"data\" is not JSON"));
        if (!document->isNull()) {
            if (!document->isObject())
                throw DirectoryError(QStringLiteral("The address book document is not a JSON object"), QStringLiteral("\"data\" is not an object"));
            deserialize(document->toObject());
        }
        // Set only after deserialize has returned; an exception from it ends in pullFailed, which
        // clears the flag.
        m_readFromServer = true;
        co_return true;
    } catch (const DirectoryError &error) {
        if (generation == m_model.generation())
            pullFailed(error.text(), status, quiet);
    } catch (const std::exception &error) {
        if (generation == m_model.generation())
            pullFailed(errorText(error), status, quiet);
    }
    co_return false;
}

void LegacyAb::pullFailed(const QString &error, std::optional<int> status, bool quiet)
{
    qCDebug(lcDirectory).noquote() << QStringLiteral("pull legacy ab failed: ") + error;
    // After a failed pull, changes are refused until a later pull succeeds, even though the
    // earlier content is still there.
    m_readFromServer = false;
    if (!quiet) {
        engine::Engine &engine = m_model.engine();
        pullErrorText.set(shell::translate(engine, QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + shell::translate(engine, error));
    }
    // A quiet pull sets no error text, so its 401 signs the user out only while an earlier pull's
    // error is still set. An empty status never equals 401.
    if (!pullErrorText.value().isEmpty() && status == 401)
        m_model.signOutOnUnauthorized();
}

// ---- push ----

bool LegacyAb::refuseUnread(bool toast)
{
    // Returns true when the caller has to stop. The change methods ask before they edit anything,
    // so a refused change leaves no local trace that a later pull would have to undo.
    if (m_readFromServer)
        return false;
    engine::Engine &engine = m_model.engine();
    pushErrorText.set(shell::translate(engine, QStringLiteral("push_ab_failed_tip")) + QStringLiteral(": ") + shell::translate(engine, kUnread));
    if (toast)
        showRedToast(engine, pushErrorText.value());
    return true;
}

QCoro::Task<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc)
{
    auto self = shared_from_this();
    qCDebug(lcDirectory).noquote() << QStringLiteral("pushAb: toastIfFail:%1, toastIfSucc:%2").arg(toastIfFail).arg(toastIfSucc);
    if (m_model.signedInUserName().isEmpty())
        co_return false;
    if (refuseUnread(toastIfFail))
        co_return false;
    // Joins the round that has not been sent yet, or opens one. Example: A is sending when B and C
    // call; both join the same new round, which goes out after A's with the content of that
    // moment, so three calls cost two requests.
    if (!m_nextRound)
        m_nextRound = std::make_shared<PushRound>();
    std::shared_ptr<PushRound> round = m_nextRound;
    round->toastIfFail = round->toastIfFail || toastIfFail;
    round->toastIfSucc = round->toastIfSucc || toastIfSucc;
    // The first caller drives the loop for everyone. It returns only when no round is left, but
    // with the result of its own round.
    if (!m_pushRunning) {
        m_pushRunning = true;
        while (m_nextRound) {
            // Taken out before sending: the body is fixed when sendOnce starts, so a change made
            // after that needs a new round to reach the server.
            std::shared_ptr<PushRound> next = std::exchange(m_nextRound, nullptr);
            // Plain values: GCC 12 destroys a shared_ptr argument's copy twice here.
            const bool toastIfFail = next->toastIfFail;
            const bool toastIfSucc = next->toastIfSucc;
            const bool ok = co_await sendOnce(toastIfFail, toastIfSucc);
            next->result = ok;
            // Must be set before the waiters resume, since they read result at once. A resumed
            // caller that pushes again only queues a round, because m_pushRunning is still true,
            // and the loop picks it up.
            next->done = true;
            for (std::coroutine_handle<> waiter : std::exchange(next->waiters, {}))
                waiter.resume();
        }
        // Nothing suspends between the loop's last test and this line, so a call on the same
        // thread cannot leave a round behind that nobody sends.
        m_pushRunning = false;
    }
    // Lets a caller through at once when its round is done, as it is for the driving caller; the
    // others leave their handle in the round and sleep until it has been sent.
    struct Awaiter
    {
        std::shared_ptr<PushRound> round;
        bool await_ready() const noexcept { return round->done; }
        void await_suspend(std::coroutine_handle<> handle) { round->waiters.push_back(handle); }
        bool await_resume() const noexcept { return round->result; }
    };
    Awaiter awaiter{round};
    const bool ok = co_await awaiter;
    co_return ok;
}

QCoro::Task<bool> LegacyAb::sendOnce(bool toastIfFail, bool toastIfSucc)
{
    engine::Engine &engine = m_model.engine();
    QuillonImpl &core = m_model.core();
    pushErrorText.set(QString());
    bookPeers.update([](QList<PeerPtr> &) {});
    // Asked again although pushAb has checked it: a round may have waited behind another request
    // while the user signed out.
    if (m_model.signedInUserName().isEmpty())
        co_return false;
    QString body = QStringLiteral("{\"data\":");
    // The body is built before the first await, so it is a snapshot of the book at this moment.
    // The document becomes a string value, which puts the tag colours two string levels deep.
    appendJsonString(body, serialize());
    body += QLatin1Char('}');

    QString failure;
    try {
        const QString api = co_await core.mainGetApiServer();
        const QUrl url = apiUrl(api, kAbPath);
        std::optional<shell::HttpHeaders> headers = bearerJsonHeaders(core);
        std::optional<QString> text = std::move(body);
        shell::HttpService service(engine, core);
        const shell::HttpResponse response = co_await service.sendRequest(url, shell::HttpMethod::Post, std::move(headers), std::move(text));
        const QByteArray trimmed = response.body.trimmed();
        // Status 200 with an empty or null body is a success without further reading. Otherwise an
        // "error" member decides first, even with status 200, and without one any other status
        // fails, for example as HTTP 500.
        if (!(response.statusCode == 200 && (trimmed.isEmpty() || trimmed.toLower() == "null"))) {
            const QJsonObject reply = decodeJsonObject(response);
            // An empty failure text means success further down, so an "error" member without a
            // readable text is given the text null.
            if (reply.contains(QLatin1String("error")))
                failure = errorOf(reply).value_or(QStringLiteral("null"));
            else if (response.statusCode != 200)
                failure = QStringLiteral("HTTP ") + QString::number(response.statusCode);
        }
    } catch (const DirectoryError &error) {
        failure = error.text();
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!failure.isEmpty()) {
        qCDebug(lcDirectory).noquote() << QStringLiteral("push legacy ab failed: ") + failure;
        pushErrorText.set(shell::translate(engine, QStringLiteral("push_ab_failed_tip")) + QStringLiteral(": ") + shell::translate(engine, failure));
        if (toastIfFail)
            showRedToast(engine, pushErrorText.value());
        co_return false;
    }
    if (toastIfSucc)
        shell::showToast(engine, shell::translate(engine, QStringLiteral("Successful")));
    co_return true;
}

// ---- changes ----

QCoro::Task<std::optional<QString>> LegacyAb::addPeers(QList<QJsonObject> maps)
{
    auto self = shared_from_this();
    if (refuseUnread(true))
        co_return kPushFailed;
    // The list is a copy but its records are shared with the book, so the merges below change the
    // book's own peers; only appended peers wait for setContent.
    QList<PeerPtr> peers = bookPeers.value();
    const QList<PeerPtr> groupPeers = m_model.groupPeers();
    for (QJsonObject map : maps) {
        // This book never keeps a peer's password.
        map.remove(QStringLiteral("password"));
        Peer incoming;
        try {
            incoming = Peer::fromJson(map);
        } catch (const JsonTypeError &error) {
            co_return errorText(error);
        }
        PeerPtr existing;
        // Searches the working list rather than bookPeers, so an id that occurs twice in maps is
        // added once and then merged into.
        for (const PeerPtr &peer : std::as_const(peers)) {
            if (peer->id == incoming.id) {
                existing = peer;
                break;
            }
        }
        if (!existing) {
            peers.append(std::make_shared<Peer>(std::move(incoming)));
            continue;
        }
        mergePeer(*existing, incoming);
        // Names still empty after the merge are filled from the group's record of the same peer.
        // What the book or the incoming map supplied is kept.
        for (const PeerPtr &member : groupPeers) {
            if (member->id != existing->id)
                continue;
            if (existing->username.isEmpty())
                existing->username = member->username;
            if (existing->hostname.isEmpty())
                existing->hostname = member->hostname;
            if (existing->platform.isEmpty())
                existing->platform = member->platform;
            break;
        }
    }
    setContent(std::move(peers), bookTags.value(), tagColorMap.value());
    bookPeers.update([](QList<PeerPtr> &) {});
    const bool ok = co_await pushAb();
    // The peers stay in the local book even when the push fails, and the next successful push
    // carries them along.
    if (!ok)
        co_return kPushFailed;
    co_return std::nullopt;
}

QCoro::Task<bool> LegacyAb::deletePeers(QStringList ids)
{
    auto self = shared_from_this();
    if (refuseUnread(true))
        co_return false;
    const QSet<QString> gone(ids.cbegin(), ids.cend());
    QList<PeerPtr> peers = bookPeers.value();
    peers.removeIf([&gone](const PeerPtr &peer) { return gone.contains(peer->id); });
    setContent(std::move(peers), bookTags.value(), tagColorMap.value());
    const bool ok = co_await pushAb();
    co_return ok;
}

QCoro::Task<bool> LegacyAb::changeAlias(QString id, QString alias)
{
    auto self = shared_from_this();
    const PeerPtr peer = find(id);
    if (!peer)
        co_return false;
    if (refuseUnread(true))
        co_return false;
    peer->alias = alias;
    // The alias was changed inside a shared record, so the list of pointers itself is still the
    // same. The empty update passes through the observable without altering the list.
    bookPeers.update([](QList<PeerPtr> &) {});
    const bool ok = co_await pushAb();
    co_return ok;
}

QCoro::Task<bool> LegacyAb::changeTagForPeers(QStringList ids, QStringList tags)
{
    auto self = shared_from_this();
    if (refuseUnread(true))
        co_return false;
    const QSet<QString> chosen(ids.cbegin(), ids.cend());
    for (const PeerPtr &peer : bookPeers.value()) {
        // Replaces the peer's tags instead of adding to them; an empty list removes them all. The
        // book's own tag list is left alone.
        if (chosen.contains(peer->id))
            peer->tags = tags;
    }
    bookPeers.update([](QList<PeerPtr> &) {});
    const bool ok = co_await pushAb();
    co_return ok;
}

QCoro::Task<bool> LegacyAb::changePersonalHashPassword(QString id, QString hash)
{
    auto self = shared_from_this();
    const PeerPtr peer = find(id);
    // An unknown peer or an unchanged hash counts as success and costs no request.
    if (!peer || peer->hash == hash)
        co_return true;
    // No toast here or in the push below; the caller sees a failure only in the result.
    if (refuseUnread(false))
        co_return false;
    peer->hash = hash;
    const bool ok = co_await pushAb(false, false);
    co_return ok;
}

QCoro::Task<bool> LegacyAb::addTags(QStringList tags, TagColors)
{
    auto self = shared_from_this();
    if (refuseUnread(true))
        co_return false;
    QStringList known = bookTags.value();
    for (const QString &tag : tags) {
        if (!known.contains(tag))
            known.append(tag);
    }
    TagColors colors = tagColorMap.value();
    // Tags that already have a colour keep it; colours passed by the caller are not used.
    assignMissingColors(tags, colors);
    bookTags.set(std::move(known));
    tagColorMap.set(std::move(colors));
    const bool ok = co_await pushAb();
    co_return ok;
}

QCoro::Task<bool> LegacyAb::renameTag(QString oldName, QString newName)
{
    auto self = shared_from_this();
    // Also catches a tag renamed to its own name, and keeps two tags from merging into one.
    if (bookTags.value().contains(newName)) {
        showRedToast(m_model.engine(), QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
        co_return false;
    }
    if (refuseUnread(true))
        co_return false;
    QStringList tags = bookTags.value();
    for (QString &tag : tags) {
        if (tag == oldName)
            tag = newName;
    }
    // Peers refer to tags by name, so each peer's list has to follow the rename.
    for (const PeerPtr &peer : bookPeers.value()) {
        for (QString &tag : peer->tags) {
            if (tag == oldName)
                tag = newName;
        }
    }
    TagColors colors = tagColorMap.value();
    // Without the test, take() would return 0 for a tag that has no colour, and the new name would
    // be stuck with it instead of getting one in serialize.
    if (colors.contains(oldName))
        colors.insert(newName, colors.take(oldName));
    bookTags.set(std::move(tags));
    tagColorMap.set(std::move(colors));
    bookPeers.update([](QList<PeerPtr> &) {});
    const bool ok = co_await pushAb();
    co_return ok;
}

QCoro::Task<bool> LegacyAb::setTagColor(QString tag, qint64 color)
{
    auto self = shared_from_this();
    if (refuseUnread(true))
        co_return false;
    // The cast keeps the low 32 bits as an unsigned value: -16777216 is stored as 4278190080. A
    // tag the book does not have gets no entry.
    if (bookTags.value().contains(tag))
        tagColorMap.update([&](TagColors &colors) { colors.insert(tag, qint64(quint32(color))); });
    const bool ok = co_await pushAb();
    co_return ok;
}

QCoro::Task<bool> LegacyAb::deleteTag(QString tag)
{
    auto self = shared_from_this();
    if (refuseUnread(true))
        co_return false;
    // Otherwise the selection would still hold a tag that is no longer in the book.
    selectedTagList.update([&](QStringList &selected) { selected.removeAll(tag); });
    QStringList tags = bookTags.value();
    tags.removeAll(tag);
    for (const PeerPtr &peer : bookPeers.value())
        peer->tags.removeOne(tag);
    TagColors colors = tagColorMap.value();
    // Needed because serialize writes every entry of the colour map, so the deleted tag's colour
    // would stay on the server.
    colors.remove(tag);
    bookTags.set(std::move(tags));
    tagColorMap.set(std::move(colors));
    bookPeers.update([](QList<PeerPtr> &) {});
    const bool ok = co_await pushAb();
    co_return ok;
}

QCoro::Task<void> LegacyAb::syncFromRecent(QList<PeerPtr> recent)
{
    auto self = shared_from_this();
    if (!m_readFromServer)
        co_return;
    QList<PeerPtr> peers = bookPeers.value();
    bool changed = false;
    for (const PeerPtr &other : recent) {
        PeerPtr existing;
        for (const PeerPtr &peer : std::as_const(peers)) {
            if (peer->id == other->id) {
                existing = peer;
                break;
            }
        }
        if (!existing) {
            // The book gets a record of its own, so later edits made in place here do not reach
            // the recent list.
            peers.append(copyPeer(*other));
            changed = true;
            continue;
        }
        // A copy by value, because mergePeer writes into the shared record and the comparison
        // needs the earlier state.
        const Peer before = *existing;
        mergePeer(*existing, *other);
        if (!peerSyncEqual(before, *existing))
            changed = true;
    }
    // Without a difference there is nothing to send, so a repeated sync with the same recent peers
    // makes no request.
    if (!changed)
        co_return;
    setContent(std::move(peers), bookTags.value(), tagColorMap.value());
    co_await pushAb(false, false);
    // Runs whether or not the push succeeded, as the local book has changed either way.
    m_model.refreshTab();
}

} // namespace quillon::directory
