/*
 * Keeps the user's address books, filed by name, and decides when they are read, changed, cached
 * and synced. A pull asks for the personal book's guid, which tells a paged server from a legacy
 * one, settles the list of books and then pulls the current one. Changes go to the current or a
 * named book and are mostly followed by a quiet pull and by saveCache, which copies peers in
 * slices and has a worker build the text. reset() raises m_generation, and pulls and cache writes
 * begun under an older number drop their results. A timer carries data of recent sessions into the
 * current book.
 */
#include "directory/ab_model.h"

#include "directory/group_model.h"

#include "bridge/core_peer_forms.h"
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "directory/directory_api.h"
#include "directory/directory_log.h"
#include "directory/directory_toast.h"
#include "directory/peers.h"
#include "directory/user_model.h"
#include "shell/options.h"
#include "ui/msg_box.h"
#include "ui/shared_helpers.h"
#include "ui/translate.h"

#include <QCoroFuture>
#include <QFuture>
#include <QJsonDocument>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

#include <limits>
#include <optional>
#include <vector>

namespace quillon::directory {

namespace {

using namespace std::chrono_literals;

// ARGB with full alpha, held in 64 bits so that it stays positive: as a signed 32-bit number the
// same bits would read -12174378.
constexpr qint64 kUntaggedColor = 0xFF463BD6;
// onSyncTick acts on one tick in six, so a sync is tried about every 3 s.
constexpr std::chrono::milliseconds kSyncInterval = 500ms;
constexpr std::chrono::milliseconds kReAddDelay = 2s;
// Peers a cache save copies per turn of the event loop: a few milliseconds
// when the copy's memory is touched for the first time.
constexpr qsizetype kCachePeersPerTurn = 500;

// For POST requests that carry no body: the zero length is stated explicitly.
shell::HttpHeaders emptyBodyHeaders(QuillonImpl &core)
{
    shell::HttpHeaders headers = bearerJsonHeaders(core);
    headers.insert(QStringLiteral("Content-Length"), QStringLiteral("0"));
    return headers;
}

// What the cache keeps of a peer, copied on the window's thread: the records
// themselves change there while a worker writes the text.
struct AbCachePeer
{
    // QString copies share their text until one side is written to, so taking these fields costs
    // little and a later change of the record does not reach the worker.
    QString alias;
    QString hash;
    QString hostname;
    QString id;
    QString platform;
    QStringList tags;
    QString username;
};

// Peer::toCustomJson as UTF-8 text, its members in key order.
void appendCustomJson(QByteArray &out, const AbCachePeer &peer, bool includingHash)
{
    out += "{\"alias\":";
    appendJsonUtf8(out, peer.alias);
    // Written for personal books alone, in its sorted place between "alias" and "hostname".
    if (includingHash) {
        out += ",\"hash\":";
        appendJsonUtf8(out, peer.hash);
    }
    out += ",\"hostname\":";
    appendJsonUtf8(out, peer.hostname);
    out += ",\"id\":";
    appendJsonUtf8(out, peer.id);
    out += ",\"platform\":";
    appendJsonUtf8(out, peer.platform);
    out += ",\"tags\":[";
    for (qsizetype i = 0; i < peer.tags.size(); ++i) {
        if (i > 0)
            out += ',';
        appendJsonUtf8(out, peer.tags[i]);
    }
    out += "],\"username\":";
    appendJsonUtf8(out, peer.username);
    out += '}';
}

// Exactly "Y" counts as on; an unset option and "N" both read as off.
bool optionIsYes(QuillonImpl &core, const char *key)
{
    return core.mainGetLocalOption(QLatin1String(key)) == QLatin1String("Y");
}

} // namespace

// The books as the cache keeps them, taken on the window's thread.
struct AbCacheBook
{
    // Empty for the legacy book, which has no profile.
    QString guid;
    QString name;
    // Decides whether the peers' hashes go into the text.
    bool personal = false;
    std::vector<AbCachePeer> peers;
    TagColors colors;
    QStringList tags;
};

struct AbCacheSnapshot
{
    // The model's number when the save was asked. A save whose number no longer matches at writing
    // time belongs to a session that was reset and is dropped.
    quint64 generation = 0;
    std::vector<AbCacheBook> books;
    // loadCache takes a cache only when this equals the token stored at that time.
    QString token;
};

// A save whose peers are copied a slice per turn of the event loop: a book of
// thousands would hold the window's thread for more than a frame. The lists
// are held as they were when the save was asked; a record changed before its
// slice is copied goes in changed, as its own save would have it.
struct AbCacheCopy
{
    std::shared_ptr<AbCacheSnapshot> snapshot;
    std::vector<QList<PeerPtr>> sources; // one per book of the snapshot
    // The position reached: peers before next in this book, and the books before it, are already
    // copied.
    std::size_t book = 0;
    qsizetype next = 0;

    // Copies up to limit peers; true once every peer is copied.
    bool advance(qsizetype limit)
    {
        // The limit is shared across books. With books of 700 and 100 peers and a limit of 500,
        // the first call copies 500 and gives false; the second copies the remaining 200, then the
        // 100 of the next book, and gives true.
        while (book < sources.size()) {
            const QList<PeerPtr> &peers = sources[book];
            std::vector<AbCachePeer> &out = snapshot->books[book].peers;
            // Compares what is left with limit instead of adding first, since the destructor
            // passes the largest qsizetype and next + limit could overflow.
            const qsizetype end = peers.size() - next <= limit ? peers.size() : next + limit;
            limit -= end - next;
            for (; next < end; ++next) {
                const Peer &peer = *peers[next];
                out.push_back({peer.alias, peer.hash, peer.hostname, peer.id, peer.platform, peer.tags, peer.username});
            }
            if (next < peers.size())
                return false;
            ++book;
            next = 0;
        }
        return true;
    }
};

// A save moves from copying to waiting to building. The writer is held by shared_ptr because the
// writeCaches coroutine may still need it after the model is gone.
struct AbCacheWriter
{
    // The newest save while its peers are being copied.
    std::shared_ptr<AbCacheCopy> copying;
    // True while a timer for the next slice is pending, so that a newer save does not start a
    // second one.
    bool copyScheduled = false;
    // The newest save not yet started; older ones waiting are dropped.
    std::shared_ptr<const AbCacheSnapshot> waiting;
    // The text being built, and the snapshot it is built from.
    std::optional<QFuture<QByteArray>> building;
    // Kept beside the future so that the destructor can check the generation of the text it waits
    // for.
    std::shared_ptr<const AbCacheSnapshot> built;
};

namespace {

// Written straight to UTF-8 text, members in key order as the JSON writer
// puts them, so that the core takes the bytes as they are.
QByteArray abCacheText(const AbCacheSnapshot &snapshot)
{
    // Reads nothing but the snapshot, as it runs on a pool thread; the destructor calls it
    // directly.
    qsizetype held = 0;
    for (const AbCacheBook &book : snapshot.books)
        held += qsizetype(book.peers.size());
    QByteArray text;
    // An estimate that spares most regrowth: 1000 peers reserve 161024 bytes. A longer text still
    // grows as needed.
    text.reserve(1024 + held * 160);
    text += "{\"ab_entries\":[";
    bool firstEntry = true;
    for (const AbCacheBook &book : snapshot.books) {
        if (!firstEntry)
            text += ',';
        firstEntry = false;
        text += "{\"guid\":";
        appendJsonUtf8(text, book.guid);
        text += ",\"name\":";
        appendJsonUtf8(text, book.name);
        text += ",\"peers\":[";
        bool firstPeer = true;
        for (const AbCachePeer &peer : book.peers) {
            if (!firstPeer)
                text += ',';
            firstPeer = false;
            appendCustomJson(text, peer, book.personal);
        }
        QJsonObject colors;
        for (auto it = book.colors.cbegin(); it != book.colors.cend(); ++it)
            colors.insert(it.key(), it.value());
        text += "],\"tag_colors\":";
        // The colours are stored as a JSON text inside a string, not as a nested object;
        // deserializeCache parses that string again.
        appendJsonUtf8(text, QString::fromUtf8(QJsonDocument(colors).toJson(QJsonDocument::Compact)));
        text += ",\"tags\":[";
        bool firstTag = true;
        for (const QString &tag : book.tags) {
            if (!firstTag)
                text += ',';
            firstTag = false;
            appendJsonUtf8(text, tag);
        }
        text += "]}";
    }
    text += "],\"access_token\":";
    appendJsonUtf8(text, snapshot.token);
    text += '}';
    return text;
}

} // namespace

QString toString(ForcePullAb force)
{
    return force == ForcePullAb::listAndCurrent ? QStringLiteral("ForcePullAb.listAndCurrent") : QStringLiteral("ForcePullAb.current");
}

TimerSource qtTimerSource()
{
    // The returned pointer owns the timer: the ticks go on as long as it is held, and dropping it
    // destroys the timer together with its callback.
    return [](std::chrono::milliseconds interval, std::function<void()> tick) -> std::shared_ptr<void> {
        auto timer = std::make_shared<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, std::move(tick));
        timer->start(interval);
        return timer;
    };
}

bool shouldSyncAb(QuillonImpl &core)
{
    return optionIsYes(core, "sync-ab-with-recent-sessions");
}

bool shouldSortTags(QuillonImpl &core)
{
    return optionIsYes(core, "sync-ab-tags");
}

bool filterAbTagByIntersection(QuillonImpl &core)
{
    return optionIsYes(core, "filter-ab-by-intersection");
}

AbModel::AbModel(engine::Engine &engine, PlatformFFI &platform, QuillonImpl &core, std::weak_ptr<UserModel> userModel)
    : m_engine(engine)
    , m_platform(platform)
    , m_core(core)
    , m_userModel(std::move(userModel))
    , m_placeholder(std::make_shared<DummyAb>(*this))
    , m_delayedSource(qtTimerSource())
    , m_cacheWriter(std::make_shared<AbCacheWriter>())
{
    // Both flags start from the stored options.
    tagsSorted.set(shouldSortTags(core));
    tagFilterIntersect.set(filterAbTagByIntersection(core));
    // The callback may hold a plain this because the model owns the Peers object. refreshTab sends
    // an event under the same "load_address_book_peers" name.
    m_peersModel = std::make_unique<Peers>(
        platform, [this] { return currentAbPeers(); }, QStringLiteral("load_address_book_peers"), QStringLiteral("address book peer"));
}

AbModel::~AbModel()
{
    // A pending check's timer holds its callback, which holds the handle
    // that holds the timer: dropping the timer ends the cycle.
    for (const auto &handle : std::as_const(m_pendingChecks))
        handle->reset();
    // A window that closes still leaves its last cache with the core.
    try {
        // Writes in order of age, the text being built first and the newest save after it, so the
        // newest is what the core keeps. The try is needed because an exception leaving a
        // destructor ends the program.
        AbCacheWriter &writer = *m_cacheWriter;
        if (writer.building) {
            // Blocks until the worker has finished the text.
            const QByteArray text = writer.building->result();
            if (writer.built->generation == m_generation)
                m_core.mainSaveAb(text);
            // An empty building tells a writeCaches that resumes later that its text was dealt
            // with here.
            writer.building.reset();
            writer.built.reset();
        }
        if (const auto copy = std::exchange(writer.copying, nullptr)) {
            // No event loop turns are left to wait for, so the rest is copied in one go.
            copy->advance(std::numeric_limits<qsizetype>::max());
            writer.waiting = copy->snapshot;
        }
        if (const auto snapshot = std::exchange(writer.waiting, nullptr); snapshot && snapshot->generation == m_generation)
            m_core.mainSaveAb(abCacheText(*snapshot));
    } catch (const std::exception &error) {
        qCDebug(lcDirectory).noquote() << QStringLiteral("ab save:") + errorText(error);
    }
}

// ---- the books ----

std::shared_ptr<BaseAb> AbModel::book(const QString &name) const
{
    // A walk in filing order; an unknown name gives null.
    for (const auto &[bookName, book] : m_books) {
        if (bookName == name)
            return book;
    }
    return nullptr;
}

// Falls back to the placeholder book, so callers need no null test. The reference does not keep
// the book alive: a caller that waits takes shared_from_this() first, since a pull or reset() may
// drop the book.
BaseAb &AbModel::current() const
{
    const auto found = book(currentBookName.value());
    return found ? *found : *m_placeholder;
}

QString AbModel::abPullError() const
{
    // An error of the book list hides that of the current book.
    return bookListError.value().isEmpty() ? current().pullErrorText.value() : bookListError.value();
}

bool AbModel::currentAbEmpty() const
{
    // A book that has tags but no peers does not count as empty.
    return current().bookPeers.value().isEmpty() && current().bookTags.value().isEmpty();
}

void AbModel::fileBook(const QString &name, std::shared_ptr<BaseAb> book)
{
    // A known name keeps its place in the order and gets the new book; a new name goes to the end.
    for (auto &[bookName, filed] : m_books) {
        if (bookName == name) {
            filed = std::move(book);
            return;
        }
    }
    m_books.append({name, std::move(book)});
}

void AbModel::removeBooks(const std::function<bool(const QString &name)> &drop)
{
    m_books.removeIf([&](const std::pair<QString, std::shared_ptr<BaseAb>> &entry) { return drop(entry.first); });
}

QStringList AbModel::addressBookNames() const
{
    QStringList names;
    for (const auto &entry : m_books)
        names.append(entry.first);
    return names;
}

QStringList AbModel::addressBooksCanWrite() const
{
    QStringList names;
    for (const auto &[name, book] : m_books) {
        // The personal and the legacy book count as writable, a shared one with rule 2 or 3.
        if (book->canWrite())
            names.append(name);
    }
    return names;
}

// ---- pulling ----

QCoro::Task<void> AbModel::pullAb(std::optional<ForcePullAb> force)
{
    auto self = shared_from_this();
    if (m_core.isDisableAb())
        co_return;
    auto user = m_userModel.lock();
    // Without a signed-in name, or while the user model holds a network error, no request is made.
    if (!user || user->userName.value().isEmpty() || !user->networkError.value().isEmpty())
        co_return;
    // A pull of a session that is gone no longer holds the flag.
    if ((m_pullRunning && m_pullGeneration == m_generation) || (!force && pulledOnce))
        co_return;
    const quint64 started = m_generation;
    // Tells the newest pull from an older one still finishing. Say pull 1 is out when reset() runs
    // and pull 2 starts: when pull 1 ends, its token 1 differs from 2, so it leaves the flag that
    // now belongs to pull 2.
    const quint64 token = ++m_pullToken;
    m_pullGeneration = started;
    m_pullRunning = true;
    bookListError.set(QString());
    current().pullErrorText.set(QString());
    try {
        co_await pullAbInner(force, false);
        refreshTab();
    } catch (const std::exception &error) {
        qCWarning(lcDirectory).noquote() << QStringLiteral("pullAb: ") + errorText(error);
    }
    if (token == m_pullToken)
        m_pullRunning = false;
    if (started != m_generation) {
        qCInfo(lcDirectory) << "ab pull: signed out or reset meanwhile; it marks nothing pulled";
        co_return;
    }
    // Marks that a pull ran, not that it succeeded: pullAbInner keeps failures as error texts.
    // Until reset() or deserializeCache clears it, a further pull needs force.
    pulledOnce = true;
}

QCoro::Task<void> AbModel::pullAbInner(std::optional<ForcePullAb> force, bool quiet)
{
    // Unforced, there is nothing to do when both the list and the current book have been read.
    if (!force && bookListPulled && current().pulledOk)
        co_return;
    qCDebug(lcDirectory).noquote() << QStringLiteral("pullAb, force: %1, quiet: %2")
                                          .arg(force ? toString(*force) : QStringLiteral("null"), quiet ? QStringLiteral("true") : QStringLiteral("false"));
    const quint64 generation = m_generation;
    if (!bookListPulled || force == ForcePullAb::listAndCurrent) {
        // Emptied first, because an unset guid after the request is what marks the server as
        // legacy.
        personalBookGuid.reset();
        // False means the request failed and its error is already set; the books then stay as they
        // are.
        if (!co_await getPersonalAbGuid(quiet, generation) || generation != m_generation)
            co_return;
        legacyServer.set(!personalBookGuid);
        try {
            // Zero stands for "no limit known", so a server that reports none is asked again with
            // the next list.
            if (!legacyServer.value() && perBookPeerLimit == 0) {
                co_await getAbSettings(quiet);
                if (generation != m_generation)
                    co_return;
            }
            if (legacyServer.value()) {
                // A legacy server has one book. An existing one is kept with its contents, and the
                // others go.
                removeBooks([](const QString &name) { return name != kLegacyAbName; });
                if (!book(kLegacyAbName))
                    fileBook(kLegacyAbName, std::make_shared<LegacyAb>(*this));
            } else {
                qCDebug(lcDirectory) << "pull ab list";
                auto user = m_userModel.lock();
                AbProfile personal;
                personal.guid = *personalBookGuid;
                personal.name = kPersonalAbName;
                personal.owner = user ? user->userName.value() : QString();
                // Rule 1 does not make this book read-only: Ab::canWrite is true for the personal
                // book whatever its rule.
                personal.rule = 1;
                QList<AbProfile> profiles{personal};
                // The answer is not used: after a 404 or an error the work goes on with the
                // profiles gathered so far, at least the personal one.
                co_await getSharedAbProfiles(profiles, quiet);
                if (generation != m_generation)
                    co_return;
                // Books are matched by name, so one that the server no longer lists under its name
                // is dropped here.
                removeBooks([&](const QString &name) {
                    return std::none_of(profiles.cbegin(), profiles.cend(), [&](const AbProfile &profile) { return profile.name == name; });
                });
                for (const AbProfile &profile : std::as_const(profiles)) {
                    // A book already filed keeps its object, and with it its peers, tags and
                    // selected filter; just the profile is renewed. Otherwise a new book is filed,
                    // personal when its guid is the personal one.
                    auto filed = std::dynamic_pointer_cast<Ab>(book(profile.name));
                    if (filed)
                        filed->setSharedProfile(profile);
                    else
                        fileBook(profile.name, std::make_shared<Ab>(*this, profile, profile.guid == *personalBookGuid));
                }
            }
            // The last used book is restored after the first list alone; later lists leave the
            // user's choice in place. It has to follow the filing, as the name must be found among
            // the books.
            if (!bookListPulled) {
                bookListPulled = true;
                trySetCurrentToLast();
            }
            // setCurrentName runs up to its first wait before it returns, so the name is set and
            // its pull may already be under way. The pullAb below then returns at once through
            // pullBusy, and setCurrentName refreshes the tab and saves the cache itself when its
            // pull ends.
            if (!book(currentBookName.value()))
                setCurrentName(legacyServer.value() ? kLegacyAbName : kPersonalAbName); // not waited for: its pull runs first
            std::shared_ptr<BaseAb> pulled = current().shared_from_this();
            co_await pulled->pullAb(quiet);
            if (generation != m_generation)
                co_return;
            // The personal book is read even when a shared one is shown, once it has not yet been
            // pulled successfully.
            auto personalBook = book(kPersonalAbName);
            if (!current().isPersonal() && personalBook && !personalBook->pulledOk)
                co_await personalBook->pullAb(quiet);
        } catch (const std::exception &error) {
            qCDebug(lcDirectory).noquote() << QStringLiteral("pull ab list error: ") + errorText(error);
            setListPullError(errorText(error), quiet, std::nullopt);
        }
    } else if (!current().pulledOk || force == ForcePullAb::current) {
        // The list is known here, so the current book alone is pulled.
        try {
            std::shared_ptr<BaseAb> pulled = current().shared_from_this();
            co_await pulled->pullAb(quiet);
        } catch (const std::exception &error) {
            qCDebug(lcDirectory).noquote() << QStringLiteral("pull current Ab error: ") + errorText(error);
        }
    }
    if (generation != m_generation)
        co_return;
    callbackPeerUpdate();
    // A failed pull saves nothing, which leaves the stored cache for the next start.
    if (bookListPulled && current().pulledOk)
        saveCache();
}

void AbModel::setListPullError(const QString &error, bool quiet, std::optional<int> status)
{
    // quiet silences the text alone: a 401 signs out in both cases.
    if (!quiet)
        bookListError.set(shell::translate(m_engine, QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + shell::translate(m_engine, error));
    if (status == 401)
        signOutOnUnauthorized();
}

void AbModel::signOutOnUnauthorized()
{
    if (auto user = m_userModel.lock())
        user->reset(true);
}

QCoro::Task<bool> AbModel::getPersonalAbGuid(bool quiet, quint64 generation)
{
    // Stays unset until a reply has arrived, so a failed connection is not taken for a status.
    std::optional<int> status;
    try {
        const QString api = co_await m_core.mainGetApiServer();
        shell::HttpService service(m_engine, m_core);
        const shell::HttpResponse response =
            co_await service.sendRequest(apiUrl(api, QStringLiteral("/api/ab/personal")), shell::HttpMethod::Post, emptyBodyHeaders(m_core));
        status = response.statusCode;
        // Checked before personalBookGuid is written, so a late reply does not bring back the guid
        // of an ended session.
        if (generation != m_generation)
            co_return false;
        // A 404 is an answer and not an error: true with the guid still unset makes pullAbInner
        // choose the legacy book.
        if (response.statusCode == 404) {
            qCDebug(lcDirectory) << "HTTP 404, current api server is legacy mode";
            co_return true;
        }
        const QJsonObject reply = readObjectReply(response);
        try {
            personalBookGuid = optionalText(reply, "guid");
        } catch (const JsonTypeError &error) {
            throw DirectoryError(QStringLiteral("The server's personal address book cannot be read"), errorText(error));
        }
        co_return true;
    } catch (const DirectoryError &error) {
        qCDebug(lcDirectory).noquote() << QStringLiteral("get personal ab err: ") + errorText(error);
        setListPullError(error.text(), quiet, status);
    } catch (const std::exception &error) {
        qCDebug(lcDirectory).noquote() << QStringLiteral("get personal ab err: ") + errorText(error);
        setListPullError(errorText(error), quiet, status);
    }
    co_return false;
}

QCoro::Task<bool> AbModel::getAbSettings(bool quiet)
{
    std::optional<int> status;
    try {
        const QString api = co_await m_core.mainGetApiServer();
        shell::HttpService service(m_engine, m_core);
        const shell::HttpResponse response =
            co_await service.sendRequest(apiUrl(api, QStringLiteral("/api/ab/settings")), shell::HttpMethod::Post, emptyBodyHeaders(m_core));
        status = response.statusCode;
        // A server without this interface leaves the limit as it was and shows no error.
        if (response.statusCode == 404) {
            qCDebug(lcDirectory) << "HTTP 404, api server doesn't support shared address book";
            co_return false;
        }
        const QJsonObject reply = readObjectReply(response);
        const QJsonValue limit = reply.value(QLatin1String("max_peer_one_ab"));
        // A missing or null limit is accepted and becomes 0 below, which addPeers and
        // isCurrentAbFull read as no limit.
        if (!limit.isUndefined() && !limit.isNull() && !limit.isDouble())
            throw DirectoryError(QStringLiteral("The server's \"max_peer_one_ab\" is not a number"), QStringLiteral("max_peer_one_ab of a wrong type"));
        perBookPeerLimit = int(limit.toInteger());
        co_return true;
    } catch (const DirectoryError &error) {
        qCDebug(lcDirectory).noquote() << QStringLiteral("get ab settings err: ") + errorText(error);
        setListPullError(error.text(), quiet, status);
    } catch (const std::exception &error) {
        qCDebug(lcDirectory).noquote() << QStringLiteral("get ab settings err: ") + errorText(error);
        setListPullError(errorText(error), quiet, status);
    }
    co_return false;
}

QCoro::Task<bool> AbModel::getSharedAbProfiles(QList<AbProfile> &profiles, bool quiet)
{
    // Zero stands for "no reply yet" and matches neither 401 nor 404.
    int status = 0;
    try {
        const QString api = co_await m_core.mainGetApiServer();
        auto request = [this, api](int page) -> QCoro::Task<shell::HttpResponse> {
            const QueryItems query{{QStringLiteral("current"), QString::number(page)}, {QStringLiteral("pageSize"), QString::number(kPageSize)}};
            shell::HttpService service(m_engine, m_core);
            auto response = co_await service.sendRequest(apiQueryUrl(api, QStringLiteral("/api/ab/shared/profiles"), query),
                                                         shell::HttpMethod::Post, emptyBodyHeaders(m_core));
            // The empty text is a signal to the catch below, which tells this 404 from an error to
            // show and ends quietly.
            if (response.statusCode == 404)
                throw DirectoryError(QString(), QStringLiteral("HTTP 404, api server doesn't support shared address book"), 404);
            co_return response;
        };
        co_await pullPages(request, [&](const QJsonObject &entry) {
            AbProfile profile;
            try {
                profile = AbProfile::fromJson(entry);
            } catch (const JsonTypeError &error) {
                throw DirectoryError(QStringLiteral("A shared address book cannot be read: ") + errorText(error), errorText(error));
            }
            // Names have to be unique because books are filed by name. Of two shared books called
            // "Team", the later profile takes the earlier one's place.
            for (AbProfile &known : profiles) {
                if (known.name == profile.name) {
                    known = profile;
                    return;
                }
            }
            profiles.append(profile);
        }, &status);
        co_return true;
    } catch (const DirectoryError &error) {
        if (error.statusCode() == 404 && error.text().isEmpty()) {
            qCDebug(lcDirectory) << "HTTP 404, api server doesn't support shared address book";
            co_return false;
        }
        qCDebug(lcDirectory).noquote() << QStringLiteral("_getSharedAbProfiles err: ") + errorText(error);
        setListPullError(error.text(), quiet, status);
    } catch (const std::exception &error) {
        qCDebug(lcDirectory).noquote() << QStringLiteral("_getSharedAbProfiles err: ") + errorText(error);
        setListPullError(errorText(error), quiet, status ? std::optional<int>(status) : std::nullopt);
    }
    co_return false;
}

QCoro::Task<void> AbModel::setCurrentName(QString name)
{
    auto self = shared_from_this();
    // Compared at the end, after the fallbacks: asking for an unknown name while the personal book
    // is already current counts as no change.
    const QString old = currentBookName.value();
    if (book(name))
        currentBookName.set(name);
    else if (book(kPersonalAbName))
        currentBookName.set(kPersonalAbName);
    else if (book(kLegacyAbName))
        currentBookName.set(kLegacyAbName);
    else
        currentBookName.set(QString());
    // Not quiet, as the user is waiting for this book: its loading flag and any error are shown.
    if (!current().pulledOk) {
        const quint64 generation = m_generation;
        std::shared_ptr<BaseAb> pulled = current().shared_from_this();
        co_await pulled->pullAb(false);
        // Signed out meanwhile: the book is gone, and so is this choice.
        if (generation != m_generation)
            co_return;
    }
    refreshTab();
    if (old != currentBookName.value()) {
        // The newly chosen book has not seen the recent sessions, so the next sync takes them
        // whole and not just the new ones.
        syncAllPending = true;
        saveCache();
    }
}

void AbModel::trySetCurrentToLast()
{
    // Sets the name without pulling. A stored name with no matching book leaves the current one as
    // it is.
    const QString last = m_core.getLocalUiOption(QStringLiteral("current-ab-name"));
    if (book(last))
        currentBookName.set(last);
}

void AbModel::clearPullErrors()
{
    bookListError.set(QString());
    current().pullErrorText.set(QString());
}

QString AbModel::signedInUserName() const
{
    auto user = m_userModel.lock();
    return user ? user->userName.value() : QString();
}

QList<PeerPtr> AbModel::groupPeers() const
{
    auto user = m_userModel.lock();
    auto groups = user ? user->groupModel() : nullptr;
    // No user model or no group model gives an empty list.
    return groups ? groups->peers.value() : QList<PeerPtr>();
}

void AbModel::refreshTab()
{
    m_platform.tryHandle(QJsonObject{{QStringLiteral("name"), QStringLiteral("load_address_book_peers")}});
}

void AbModel::notifyPeers()
{
    // An update that changes nothing: peer records are shared and changed in place, so the list
    // needs this nudge for its observers to look again.
    current().bookPeers.update([](QList<PeerPtr> &) {});
}

void AbModel::callbackPeerUpdate()
{
    if (m_peerUpdateListener)
        m_peerUpdateListener();
}

QCoro::Task<void> AbModel::pullNonLegacyAfterChange(std::optional<QString> name)
{
    // Without a name the current book is meant. The placeholder has nothing to pull, and the
    // legacy book makes its changes locally before it pushes them.
    std::shared_ptr<BaseAb> target = name ? book(*name) : (current().isPlaceholder() ? nullptr : current().shared_from_this());
    if (!target || target->name() == kLegacyAbName)
        co_return;
    co_await target->pullAb(true);
}

// ---- the cache ----

void AbModel::saveCache()
{
    try {
        auto copy = std::make_shared<AbCacheCopy>();
        copy->snapshot = std::make_shared<AbCacheSnapshot>();
        AbCacheSnapshot &snapshot = *copy->snapshot;
        snapshot.generation = m_generation;
        for (const auto &[name, book] : m_books) {
            // Shared books other than the current one are left out of the cache.
            if (!book->isPersonal() && name != currentBookName.value())
                continue;
            const auto serverBook = std::dynamic_pointer_cast<Ab>(book);
            AbCacheBook &entry = snapshot.books.emplace_back();
            entry.guid = serverBook ? serverBook->profile().guid : QString();
            entry.name = name;
            entry.personal = book->isPersonal();
            const QList<PeerPtr> &peers = book->bookPeers.value();
            entry.peers.reserve(std::size_t(peers.size()));
            // Holding the list makes the save independent of a pull that replaces it meanwhile.
            // One list is pushed per entry, since AbCacheCopy uses the same index for both
            // vectors.
            copy->sources.push_back(peers);
            entry.colors = book->tagColorMap.value();
            entry.tags = book->bookTags.value();
        }
        snapshot.token = m_core.mainGetLocalOption(QStringLiteral("access_token"));
        // A newer save makes any older one not yet built needless.
        m_cacheWriter->waiting.reset();
        // Replaces a copy that is still unfinished; its pending timer then goes on with this one.
        m_cacheWriter->copying = std::move(copy);
        // The first slice is copied right here, so a small cache needs no timer.
        copyCacheSlice();
    } catch (const std::exception &error) {
        qCDebug(lcDirectory).noquote() << QStringLiteral("ab save:") + errorText(error);
    }
}

void AbModel::copyCacheSlice()
{
    AbCacheWriter &writer = *m_cacheWriter;
    if (!writer.copying)
        return;
    // With 1200 peers the slices are 500, 500 and 200, so two timer turns follow the first call.
    if (!writer.copying->advance(kCachePeersPerTurn)) {
        if (!std::exchange(writer.copyScheduled, true)) {
            const std::weak_ptr<AbModel> weak = weak_from_this();
            // The Peers object is the timer's context: it dies with the model, and a pending slice
            // dies with it.
            QTimer::singleShot(0, m_peersModel.get(), [weak] {
                if (const auto self = weak.lock()) {
                    self->m_cacheWriter->copyScheduled = false;
                    self->copyCacheSlice();
                }
            });
        }
        return;
    }
    writer.waiting = std::exchange(writer.copying, nullptr)->snapshot;
    // When a text is being built, the running writeCaches loop finds this snapshot in waiting by
    // itself.
    if (!writer.building)
        writeCaches();
}

bool AbModel::cacheWriting() const
{
    return m_cacheWriter->copying || m_cacheWriter->building || m_cacheWriter->waiting;
}

QCoro::Task<void> AbModel::writeCaches()
{
    // A weak pointer, so that a text under construction does not keep a closed window's model
    // alive.
    const std::weak_ptr<AbModel> model = weak_from_this();
    const std::shared_ptr<AbCacheWriter> writer = m_cacheWriter;
    while (writer->waiting) {
        auto snapshot = std::exchange(writer->waiting, nullptr);
        auto promise = std::make_shared<QPromise<QByteArray>>();
        // Set before the worker starts, so the destructor can find the future and wait for it.
        writer->building = promise->future();
        writer->built = snapshot;
        promise->start();
        // The worker gets its own shares of promise and snapshot and touches neither the model nor
        // the writer.
        QThreadPool::globalInstance()->start([promise, snapshot] {
            promise->addResult(abCacheText(*snapshot));
            promise->finish();
        });
        const QByteArray text = co_await *writer->building;
        // The model's end has written it already.
        if (!writer->building)
            co_return;
        writer->building.reset();
        writer->built.reset();
        // Held from here on, because the lines below use members again. With the model gone there
        // is nothing left to write to.
        const auto self = model.lock();
        if (!self)
            co_return;
        // Signed out meanwhile: the core's cache was cleared and stays so.
        if (snapshot->generation != m_generation)
            continue;
        try {
            m_core.mainSaveAb(text);
        } catch (const std::exception &error) {
            qCDebug(lcDirectory).noquote() << QStringLiteral("ab save:") + errorText(error);
        }
    }
}

QCoro::Task<void> AbModel::loadCache()
{
    auto self = shared_from_this();
    if (m_cacheLoadTried || current().loadingFlag.value())
        co_return;
    // Set before the first wait, so a second call meanwhile does not load the cache again.
    m_cacheLoadTried = true;
    const QString token = m_core.mainGetLocalOption(QStringLiteral("access_token"));
    if (token.isEmpty())
        co_return;
    try {
        const QString text = co_await m_core.mainLoadAb();
        // Asked again after the wait: a pull that began meanwhile brings newer books than the
        // cache.
        if (current().loadingFlag.value())
            co_return;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        // A cache saved under another token belongs to another sign-in and is not shown.
        if (!document.isObject() || document.object().value(QLatin1String("access_token")).toString() != token)
            co_return;
        deserializeCache(document.object());
        // The cache has no field for the server's kind; the presence of a legacy book stands for
        // it.
        legacyServer.set(book(kLegacyAbName) != nullptr);
        trySetCurrentToLast();
    } catch (const std::exception &error) {
        qCDebug(lcDirectory).noquote() << QStringLiteral("load ab cache: ") + errorText(error);
    }
}

void AbModel::deserializeCache(const QJsonObject &data)
{
    // Only the model is emptied: the stored cache stays until a pull
    // replaces it, so a start whose pull fails keeps it for the next.
    m_books.clear();
    currentBookName.set(QString());
    bookListError.set(QString());
    // Cached books count as not pulled, so the next pull still reads the list and the current book
    // from the server.
    pulledOnce = false;
    bookListPulled = false;
    const QJsonValue entries = data.value(QLatin1String("ab_entries"));
    if (!entries.isArray())
        return;
    for (const QJsonValue &value : entries.toArray()) {
        if (!value.isObject())
            continue;
        const QJsonObject entry = value.toObject();
        const QString name = entry.value(QLatin1String("name")).toString();
        std::shared_ptr<BaseAb> book;
        if (name == kLegacyAbName) {
            book = std::make_shared<LegacyAb>(*this);
        } else if (!entry.value(QLatin1String("name")).isString() || !entry.value(QLatin1String("guid")).isString()) {
            qCDebug(lcDirectory) << "load ab cache: an entry without name or guid; skipped";
            continue;
        } else {
            AbProfile profile;
            profile.guid = entry.value(QLatin1String("guid")).toString();
            profile.name = name;
            // The rule is not cached. Rule 1 keeps a shared book read-only until a pull brings its
            // real profile.
            profile.rule = 1;
            book = std::make_shared<Ab>(*this, profile, name == kPersonalAbName);
        }
        QStringList tags;
        // A tag that is no string is kept as JSON text in an array: the number 5 becomes "[5]".
        for (const QJsonValue &tag : entry.value(QLatin1String("tags")).toArray())
            tags.append(tag.isString() ? tag.toString() : QString::fromUtf8(QJsonDocument(QJsonArray{tag}).toJson(QJsonDocument::Compact)));
        QList<PeerPtr> peers;
        // One unreadable peer drops its whole book from the cache load; the other entries are
        // still read.
        bool readable = true;
        for (const QJsonValue &peer : entry.value(QLatin1String("peers")).toArray()) {
            try {
                if (!peer.isObject())
                    throw JsonTypeError("a peer that is not an object");
                peers.append(std::make_shared<Peer>(Peer::fromJson(peer.toObject())));
            } catch (const JsonTypeError &error) {
                qCDebug(lcDirectory).noquote() << QStringLiteral("load ab cache: ") + errorText(error);
                readable = false;
                break;
            }
        }
        if (!readable)
            continue;
        TagColors colors;
        // A missing or broken text parses to an empty object and gives no colours.
        const QJsonObject colorObject = QJsonDocument::fromJson(entry.value(QLatin1String("tag_colors")).toString().toUtf8()).object();
        for (auto it = colorObject.begin(); it != colorObject.end(); ++it)
            colors.insert(it.key(), it.value().toInteger());
        // This form builds the id index itself and so copes with an id that is stored twice.
        book->setContent(std::move(peers), std::move(tags), std::move(colors));
        fileBook(name, book);
    }
    if (!entries.toArray().isEmpty())
        callbackPeerUpdate();
}

QCoro::Task<void> AbModel::reset()
{
    auto self = shared_from_this();
    qCDebug(lcDirectory) << "reset ab model";
    // Raised before anything is cleared and before the wait, so pulls and cache writes still under
    // way find a different number when they resume.
    ++m_generation;
    m_books.clear();
    currentBookName.set(QString());
    bookListError.set(QString());
    pulledOnce = false;
    co_await m_core.mainClearAb();
    bookListPulled = false;
}

// ---- changes of the current book ----

QCoro::Task<bool> AbModel::addTags(QStringList tags)
{
    auto self = shared_from_this();
    // "Untagged" is a reserved name with a fixed colour in getCurrentAbTagColor, so it is not
    // stored as a tag.
    tags.removeAll(QStringLiteral("Untagged"));
    std::shared_ptr<BaseAb> target = current().shared_from_this();
    // With no colours given, the paged book derives one from each name.
    const bool ok = co_await target->addTags(tags, TagColors());
    co_await pullNonLegacyAfterChange();
    saveCache();
    co_return ok;
}

QCoro::Task<bool> AbModel::changeTagForPeers(QStringList ids, QStringList tags)
{
    auto self = shared_from_this();
    // The target is fixed before the wait, so the change goes to the book that was current when it
    // was asked. The pull afterwards runs after a refused change too and brings back what the
    // server holds.
    std::shared_ptr<BaseAb> target = current().shared_from_this();
    const bool ok = co_await target->changeTagForPeers(ids, tags);
    co_await pullNonLegacyAfterChange();
    notifyPeers();
    saveCache();
    co_return ok;
}

QCoro::Task<bool> AbModel::changeAlias(QString id, QString alias)
{
    auto self = shared_from_this();
    std::shared_ptr<BaseAb> target = current().shared_from_this();
    const bool ok = co_await target->changeAlias(id, alias);
    co_await pullNonLegacyAfterChange();
    notifyPeers();
    saveCache();
    co_return ok;
}

QCoro::Task<bool> AbModel::changeNote(QString id, QString note)
{
    auto self = shared_from_this();
    std::shared_ptr<BaseAb> target = current().shared_from_this();
    const bool ok = co_await target->changeNote(id, note);
    // No cache save follows, because the cache keeps no notes.
    co_await pullNonLegacyAfterChange();
    notifyPeers();
    co_return ok;
}

QCoro::Task<bool> AbModel::deletePeers(QStringList ids)
{
    auto self = shared_from_this();
    std::shared_ptr<BaseAb> target = current().shared_from_this();
    const bool ok = co_await target->deletePeers(ids);
    co_await pullNonLegacyAfterChange();
    notifyPeers();
    refreshTab();
    saveCache();
    // The sync from recent sessions may bring deleted peers back into a legacy book, so this is
    // looked at a little later.
    if (legacyServer.value() && current().isPersonal())
        checkReAdded(ids);
    callbackPeerUpdate();
    co_return ok;
}

void AbModel::checkReAdded(QStringList ids)
{
    // One run 2 s later; the handle is dropped after it.
    auto handle = std::make_shared<std::shared_ptr<void>>();
    std::weak_ptr<AbModel> weak = weak_from_this();
    *handle = m_delayedSource(kReAddDelay, [weak, handle, ids] {
        // An empty handle means the check already ran.
        auto self = weak.lock();
        if (!self || !*handle)
            return;
        self->m_pendingChecks.removeAll(handle);
        handle->reset();
        if (!shouldSyncAb(self->m_core))
            return;
        // self and ids are parameters, not captures: parameters are copied into the coroutine,
        // while this closure is gone after its first wait.
        [](std::shared_ptr<AbModel> self, QStringList ids) -> QCoro::Task<void> {
            for (const QString &id : ids) {
                // The first id still known to the core is enough: one toast is shown for the whole
                // list and the next sync takes the recent sessions whole.
                if (co_await self->m_core.mainPeerExists(id)) {
                    shell::showToast(self->m_engine, shell::translate(self->m_engine, QStringLiteral("synced_peer_readded_tip")), QPointF(0.0, 0.8),
                                     QColor(QStringLiteral("lightblue")));
                    self->syncAllPending = true;
                    co_return;
                }
            }
        }(self, ids);
    });
    // Listed so that the destructor can drop a timer that has not fired yet.
    m_pendingChecks.append(handle);
}

QCoro::Task<bool> AbModel::deleteTag(QString tag)
{
    auto self = shared_from_this();
    std::shared_ptr<BaseAb> target = current().shared_from_this();
    const bool ok = co_await target->deleteTag(tag);
    co_await pullNonLegacyAfterChange();
    saveCache();
    co_return ok;
}

QCoro::Task<bool> AbModel::setTagColor(QString tag, qint64 color)
{
    auto self = shared_from_this();
    std::shared_ptr<BaseAb> target = current().shared_from_this();
    const bool ok = co_await target->setTagColor(tag, color);
    co_await pullNonLegacyAfterChange();
    saveCache();
    co_return ok;
}

QCoro::Task<bool> AbModel::renameTag(QString oldName, QString newName)
{
    auto self = shared_from_this();
    std::shared_ptr<BaseAb> target = current().shared_from_this();
    const bool ok = co_await target->renameTag(oldName, newName);
    co_await pullNonLegacyAfterChange();
    // A refused rename leaves the filter as it was.
    if (ok) {
        // The filter is kept by name, so it has to follow the rename or it would select a tag that
        // no longer exists.
        current().selectedTagList.update([&](QStringList &selected) {
            for (QString &tag : selected) {
                if (tag == oldName)
                    tag = newName;
            }
        });
    }
    saveCache();
    co_return ok;
}

QCoro::Task<std::optional<QString>> AbModel::addIdToCurrent(QString id, QString alias, QString password, QStringList tags, QString note)
{
    auto self = shared_from_this();
    // Refused against the local index, before a request is made.
    if (idContainByCurrent(id))
        co_return id + QStringLiteral(" already exists in address book ") + currentBookName.value();
    QJsonObject peer{{QStringLiteral("id"), id}, {QStringLiteral("alias"), alias}, {QStringLiteral("tags"), QJsonArray::fromStringList(tags)}};
    // Empty password and note are left out, whereas alias and tags go in even when empty.
    if (!password.isEmpty())
        peer.insert(QStringLiteral("password"), password);
    if (!note.isEmpty())
        peer.insert(QStringLiteral("note"), note);
    QList<QJsonObject> peers{peer};
    const auto result = co_await addPeersTo(std::move(peers), currentBookName.value());
    syncAllPending = true;
    co_return result;
}

QCoro::Task<std::optional<QString>> AbModel::addPeersTo(QList<QJsonObject> peers, QString name)
{
    auto self = shared_from_this();
    std::shared_ptr<BaseAb> target = book(name);
    if (!target)
        co_return QStringLiteral("no such addressbook: ") + name;
    // Peers may come from another book, so tags that the target lacks are taken out first.
    for (QJsonObject &peer : peers)
        peer = target->removeNonExistentTags(peer);
    const auto result = co_await target->addPeers(peers);
    // Pulls the book that was named, which need not be the current one.
    co_await pullNonLegacyAfterChange(name);
    if (name == currentBookName.value())
        refreshTab();
    syncAllPending = true;
    saveCache();
    co_return result;
}

QCoro::Task<bool> AbModel::changeSharedPassword(QString abName, QString id, QString password)
{
    auto self = shared_from_this();
    std::shared_ptr<BaseAb> target = book(abName);
    if (!target)
        co_return false;
    const bool ok = co_await target->changeSharedPassword(id, password);
    // Pulls the named book directly, so the local records show what the server now holds.
    co_await target->pullAb(true);
    co_return ok;
}

QCoro::Task<bool> AbModel::changePersonalHashPassword(QString id, QString hash)
{
    auto self = shared_from_this();
    bool ok = false;
    // The personal book of a paged server comes first; the legacy book is the fallback and needs
    // no pull. With neither the answer is false.
    if (auto personal = book(kPersonalAbName)) {
        ok = co_await personal->changePersonalHashPassword(id, hash);
        co_await personal->pullAb(true);
    } else if (auto legacy = book(kLegacyAbName)) {
        ok = co_await legacy->changePersonalHashPassword(id, hash);
    }
    saveCache();
    co_return ok;
}

QCoro::Task<void> AbModel::setShouldAsync(bool on)
{
    auto self = shared_from_this();
    // Both "off" values read as off in optionIsYes; the custom client stores an explicit "N"
    // instead of an empty value.
    const QString value = on ? QStringLiteral("Y") : (shell::Options::instance(m_engine).isCustomClient() ? QStringLiteral("N") : QString());
    co_await m_core.mainSetLocalOption(QStringLiteral("sync-ab-with-recent-sessions"), value);
    syncAllPending = true;
    // Tick 0 is one that acts, so the new setting is tried on the next tick and not up to 3 s
    // later.
    m_timerTicks = 0;
}

void AbModel::unsetSelectedTags()
{
    current().selectedTagList.set({});
}

// ---- queries ----

bool AbModel::isCurrentAbFull()
{
    const BaseAb &book = current();
    if (book.isPlaceholder() || book.name() == kLegacyAbName)
        return false;
    // A limit of 0 means none. With a limit of 100, the 100th peer makes the book full, and the
    // question itself shows the toast.
    const bool full = perBookPeerLimit > 0 && book.bookPeers.value().size() >= perBookPeerLimit;
    if (full)
        showRedToast(m_engine, shell::translate(m_engine, QStringLiteral("exceed_max_devices")));
    return full;
}

QStringList AbModel::idExistIn(const QString &id) const
{
    QStringList names;
    for (const auto &[name, book] : m_books) {
        if (book->find(id))
            names.append(name);
    }
    return names;
}

QString AbModel::getPeerNote(const QString &id) const
{
    const PeerPtr peer = find(id);
    return peer ? peer->note : QString();
}

QStringList AbModel::getPeerTags(const QString &id) const
{
    const PeerPtr peer = find(id);
    return peer ? peer->tags : QStringList();
}

QList<PeerPtr> AbModel::allPeers() const
{
    QList<PeerPtr> peers;
    for (const auto &entry : m_books) {
        for (const PeerPtr &peer : entry.second->bookPeers.value())
            peers.append(copyPeer(*peer));
    }
    return peers;
}

QString AbModel::translatedName(const QString &name) const
{
    // The two fixed names are translation keys; a shared book's name is shown as it was given.
    if (name == kPersonalAbName || name == kLegacyAbName)
        return shell::translate(m_engine, name);
    return name;
}

qint64 AbModel::getCurrentAbTagColor(const QString &tag) const
{
    if (tag == QLatin1String("Untagged"))
        return kUntaggedColor;
    const TagColors &colors = current().tagColorMap.value();
    if (colors.contains(tag))
        return colors.value(tag);
    // A tag without a stored colour gets one from its name and the colours in use, by the same
    // call as in Ab::addTags.
    QList<QRgb> stored;
    for (const qint64 color : colors)
        stored.append(QRgb(color));
    return qint64(shell::str2color2(tag, stored).rgba());
}

std::optional<QString> AbModel::getdefaultSharedPassword() const
{
    // The placeholder and the legacy book are no Ab and give nothing, like the personal book. An
    // empty password counts as none.
    const auto *book = dynamic_cast<const Ab *>(&current());
    if (!book || book->isPersonal())
        return std::nullopt;
    const QJsonValue info = book->profile().info;
    if (!info.isObject())
        return std::nullopt;
    const QJsonValue password = info.toObject().value(QLatin1String("password"));
    if (!password.isString() || password.toString().isEmpty())
        return std::nullopt;
    return password.toString();
}

// ---- the sync from recent sessions ----

void AbModel::startSyncTimer(TimerSource source)
{
    std::weak_ptr<AbModel> weak = weak_from_this();
    // The model owns the timer through m_syncTimer, while the callback holds it weakly, so the two
    // do not keep each other alive.
    m_syncTimer = source(kSyncInterval, [weak] {
        if (auto self = weak.lock())
            self->onSyncTick();
    });
}

void AbModel::onSyncTick()
{
    // Counted before the other tests: ticks 0, 6, 12 and so on act, whatever the state of the
    // books.
    const int tick = m_timerTicks++;
    if (tick % 6 != 0)
        return;
    auto user = m_userModel.lock();
    // The book has to be read successfully and be writable, or the comparison would run against
    // stale peers or end in refused requests.
    if (!user || user->userName.value().isEmpty() || !bookListPulled || !current().pulledOk || current().isPlaceholder() || !current().canWrite())
        return;
    // Not waited for; m_syncRunning turns away a tick that comes while a slow sync is still out.
    syncFromRecent();
}

QCoro::Task<void> AbModel::syncFromRecent()
{
    if (m_syncRunning)
        co_return;
    auto self = shared_from_this();
    m_syncRunning = true;
    try {
        if (shouldSyncAb(m_core)) {
            const QList<PeerPtr> peers = co_await recentPeers();
            if (!peers.isEmpty()) {
                qCDebug(lcDirectory) << "sync from recent, len:" << peers.size();
                std::shared_ptr<BaseAb> target = current().shared_from_this();
                // Tested again, since the current book may have changed while the recent peers
                // were loaded.
                if (!target->isPlaceholder() && target->canWrite() && target->pulledOk)
                    co_await target->syncFromRecent(peers);
            }
        }
    } catch (const std::exception &error) {
        qCDebug(lcDirectory).noquote() << QStringLiteral("_syncFromRecentWithoutLock: ") + errorText(error);
    }
    // Reached after a caught exception too; left set, the flag would stop later syncs.
    m_syncRunning = false;
}

QCoro::Task<QList<PeerPtr>> AbModel::recentPeers()
{
    QList<PeerPtr> peers;
    try {
        QStringList ids;
        if (syncAllPending) {
            // Cleared before the wait, so a request for a full sync made during the load is kept
            // for the next run.
            syncAllPending = false;
        } else {
            const QString stored = co_await m_core.mainGetNewStoredPeers();
            ids = forms::parseStoredPeerIds(stored);
            // No new sessions end the run here, so the empty list "[]" goes to the core just when
            // a full sync was asked for.
            if (ids.isEmpty())
                co_return peers;
        }
        const QString text = co_await m_core.mainLoadRecentPeersForAb(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact)));
        peers = peersOfRecentSessions(text);
    } catch (const std::exception &error) {
        qCDebug(lcDirectory).noquote() << QStringLiteral("getRecentPeers: ") + errorText(error);
    }
    co_return peers;
}

} // namespace quillon::directory
