#include "files/file_directory.h"

#include "files/path_util.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPromise>
#include <QSet>
#include <QThreadPool>

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <utility>

namespace quillon::files {

namespace {

[[noreturn]] void bad(const QString &why)
{
    throw FileError(why);
}

QJsonValue required(const QJsonObject &json, QLatin1String key, const char *what)
{
    const auto it = json.constFind(key);
    if (it == json.constEnd())
        bad(QStringLiteral("%1 without \"%2\"").arg(QLatin1String(what), key));
    return *it;
}

qint64 wholeNumber(const QJsonObject &json, QLatin1String key, const char *what)
{
    const QJsonValue value = required(json, key, what);
    const double number = value.toDouble();
    // Beyond 2^63 no qint64 holds it.
    if (!value.isDouble() || !std::isfinite(number) || std::trunc(number) != number || std::fabs(number) >= 9.2e18)
        bad(QStringLiteral("\"%1\" of a %2 is not a whole number").arg(key, QLatin1String(what)));
    return value.toInteger(static_cast<qint64>(number));
}

QString text(const QJsonObject &json, QLatin1String key, const char *what)
{
    const QJsonValue value = required(json, key, what);
    if (!value.isString())
        bad(QStringLiteral("\"%1\" of a %2 is not a text").arg(key, QLatin1String(what)));
    return value.toString();
}

QJsonDocument parse(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        bad(QStringLiteral("not JSON: ") + error.errorString());
    return document;
}

// The whole numbers the full parser reads exactly, as any number of fewer
// digits is: larger ones, fractions and exponents are left to it.
bool listedWholeNumber(simdjson::dom::element value, qint64 &out)
{
    int64_t number = 0;
    constexpr int64_t kLimit = 1000000000000000; // 10^15
    if (!value.is_int64() || value.get_int64().get(number) || number <= -kLimit || number >= kLimit)
        return false;
    out = number;
    return true;
}

bool textOf(simdjson::dom::element value, QString &out)
{
    std::string_view text;
    if (value.get_string().get(text))
        return false;
    out = QString::fromUtf8(text.data(), qsizetype(text.size()));
    return true;
}

// Each of the keys exactly once and nothing else, read by the matching reader.
template<std::size_t N, typename Read>
bool readFields(simdjson::dom::element value, const std::array<std::string_view, N> &keys, Read &&read)
{
    simdjson::dom::object object;
    if (value.get_object().get(object))
        return false;
    unsigned seen = 0;
    for (const simdjson::dom::key_value_pair field : object) {
        std::size_t key = 0;
        while (key < N && keys[key] != field.key)
            ++key;
        const unsigned bit = 1u << key;
        if (key == N || (seen & bit) || !read(key, field.value))
            return false;
        seen |= bit;
    }
    return seen == (1u << N) - 1;
}

// A parser kept with its buffers for the next listing: fresh ones cost a
// listing of 100,000 entries some 5,000 first-touch page faults, more than
// the parse itself. A decode that finds it busy makes one of its own.
struct KeptParser
{
    std::mutex mutex;
    simdjson::dom::parser parser;
};

// A listing in the shape the core writes, read by simdjson: no document of
// Qt's and no object per entry. Anything else (another key, a key twice, a
// number not plainly whole) makes it give up, and the full parser decides
// and words the error.
std::optional<FileDirectory> readCoreListing(const QString &text)
{
    // The same UTF-8 the full parser reads.
    const QByteArray utf8 = text.toUtf8();
    static KeptParser kept;
    std::unique_lock lock(kept.mutex, std::try_to_lock);
    std::optional<simdjson::dom::parser> own;
    simdjson::dom::parser &parser = lock.owns_lock() ? kept.parser : own.emplace();
    simdjson::dom::element root;
    // The parser reads a little past the end: the text's own spare room
    // serves, where it has enough, instead of a padded copy.
    const bool copy = utf8.capacity() - utf8.size() < qsizetype(simdjson::SIMDJSON_PADDING);
    if (parser.parse(utf8.constData(), std::size_t(utf8.size()), copy).get(root))
        return std::nullopt;
    FileDirectory out;
    static constexpr std::array<std::string_view, 3> kListingKeys{"id", "path", "entries"};
    static constexpr std::array<std::string_view, 4> kEntryKeys{"name", "entry_type", "modified_time", "size"};
    const bool read = readFields(root, kListingKeys, [&](std::size_t key, simdjson::dom::element value) {
        if (key == 0)
            return listedWholeNumber(value, out.id);
        if (key == 1)
            return textOf(value, out.path);
        simdjson::dom::array entries;
        if (value.get_array().get(entries))
            return false;
        out.entries.reserve(qsizetype(entries.size()));
        for (const simdjson::dom::element item : entries) {
            auto entry = std::make_shared<Entry>();
            const bool whole = readFields(item, kEntryKeys, [&](std::size_t field, simdjson::dom::element v) {
                switch (field) {
                case 0:
                    return textOf(v, entry->name);
                case 1:
                    return listedWholeNumber(v, entry->entryType);
                case 2:
                    return listedWholeNumber(v, entry->modifiedTime);
                default:
                    return listedWholeNumber(v, entry->size);
                }
            });
            if (!whole)
                return false;
            out.entries.append(std::move(entry));
        }
        return true;
    });
    if (!read)
        return std::nullopt;
    return out;
}

QString extension(const QString &lowerName)
{
    const qsizetype dot = lowerName.lastIndexOf(u'.');
    return dot < 0 ? lowerName : lowerName.mid(dot + 1);
}

} // namespace

QString sortByDisplay(SortBy sort)
{
    switch (sort) {
    case SortBy::name:
        return QStringLiteral("Name");
    case SortBy::type:
        return QStringLiteral("Type");
    case SortBy::modified:
        return QStringLiteral("Modified");
    case SortBy::size:
        return QStringLiteral("Size");
    }
    return {};
}

std::shared_ptr<Entry> Entry::fromJson(const QJsonObject &json)
{
    auto entry = std::make_shared<Entry>();
    entry->entryType = wholeNumber(json, QLatin1String("entry_type"), "entry");
    entry->modifiedTime = wholeNumber(json, QLatin1String("modified_time"), "entry");
    entry->name = text(json, QLatin1String("name"), "entry");
    entry->size = wholeNumber(json, QLatin1String("size"), "entry");
    return entry;
}

FileDirectory FileDirectory::fromJson(const QJsonObject &json)
{
    FileDirectory out;
    out.id = wholeNumber(json, QLatin1String("id"), "listing");
    out.path = text(json, QLatin1String("path"), "listing");
    const QJsonValue entries = required(json, QLatin1String("entries"), "listing");
    if (!entries.isArray())
        bad(QStringLiteral("\"entries\" of a listing is not a list"));
    const QJsonArray list = entries.toArray();
    out.entries.reserve(list.size());
    for (const QJsonValue &entry : list) {
        if (!entry.isObject())
            bad(QStringLiteral("an entry is not an object"));
        out.entries.append(Entry::fromJson(entry.toObject()));
    }
    return out;
}

FileDirectory FileDirectory::fromJsonText(const QString &text)
{
    if (std::optional<FileDirectory> fast = readCoreListing(text))
        return std::move(*fast);
    const QJsonDocument document = parse(text);
    if (!document.isObject())
        bad(QStringLiteral("a listing is not an object"));
    return fromJson(document.object());
}

QList<FileDirectory> FileDirectory::listFromJsonText(const QString &text)
{
    const QJsonDocument document = parse(text);
    if (!document.isArray())
        bad(QStringLiteral("the listings are not a list"));
    QList<FileDirectory> out;
    for (const QJsonValue &listing : document.array()) {
        if (!listing.isObject())
            bad(QStringLiteral("a listing is not an object"));
        out.append(fromJson(listing.toObject()));
    }
    return out;
}

void FileDirectory::format(bool isWindows, std::optional<SortBy> sort)
{
    // Known here, where a large listing is formatted off the UI thread, it
    // spares a reload's reconcile a table of every path.
    QSet<QStringView> paths;
    paths.reserve(entries.size());
    eachPathOnce = true;
    for (const EntryPtr &entry : entries) {
        entry->path = PathUtil::join(path, entry->name, isWindows);
        if (eachPathOnce) {
            const qsizetype before = paths.size();
            paths.insert(entry->path);
            eachPathOnce = paths.size() > before;
        }
    }
    if (sort)
        changeSortStyle(*sort);
}

void FileDirectory::changeSortStyle(SortBy sort, bool ascending)
{
    struct Keyed
    {
        EntryPtr entry;
        QString key; // the lower-case name, or its extension
    };
    auto keyed = [sort](const EntryPtr &entry) {
        // By time alone, no name is compared.
        if (sort == SortBy::modified)
            return Keyed{entry, QString()};
        const QString lower = entry->name.toLower();
        return Keyed{entry, sort == SortBy::type && !entry->canOpen() ? extension(lower) : lower};
    };
    QList<Keyed> all;
    all.reserve(entries.size());
    for (const EntryPtr &entry : entries)
        all.append(keyed(entry));

    if (sort == SortBy::modified) {
        std::stable_sort(all.begin(), all.end(),
                         [](const Keyed &a, const Keyed &b) { return a.entry->modifiedTime > b.entry->modifiedTime; });
        if (!ascending)
            std::reverse(all.begin(), all.end());
        entries.clear();
        for (Keyed &k : all)
            entries.append(std::move(k.entry));
        return;
    }

    // Folders first, in place: two more lists of 100,000 rows cost more
    // in fresh pages than the partition does.
    const auto filesStart = std::stable_partition(all.begin(), all.end(), [](const Keyed &k) { return k.entry->canOpen(); });
    auto byKey = [](const Keyed &a, const Keyed &b) { return QString::compare(a.key, b.key, Qt::CaseSensitive) < 0; };
    std::stable_sort(all.begin(), filesStart, byKey);
    if (sort == SortBy::size)
        std::stable_sort(filesStart, all.end(), [](const Keyed &a, const Keyed &b) { return a.entry->size > b.entry->size; });
    else
        std::stable_sort(filesStart, all.end(), byKey);
    if (!ascending) {
        std::reverse(all.begin(), filesStart);
        std::reverse(filesStart, all.end());
    }
    entries.clear();
    for (Keyed &k : all)
        entries.append(std::move(k.entry));
}

void FileDirectory::clear()
{
    entries.clear();
    id = 0;
    path.clear();
    eachPathOnce = false;
}

FileDirEvent FileDirEvent::decode(const QJsonObject &event)
{
    FileDirEvent out;
    if (const QJsonValue value = event.value(QLatin1String("value")); value.isString())
        out.value = value.toString();
    if (const QJsonValue isLocal = event.value(QLatin1String("is_local")); isLocal.isString())
        out.isLocal = isLocal.toString();
    if (!out.value) {
        out.error = QStringLiteral("no \"value\"");
        return out;
    }
    try {
        out.listing = std::make_shared<const FileDirectory>(FileDirectory::fromJsonText(*out.value));
    } catch (const FileError &error) {
        out.error = error.text();
    }
    return out;
}

QCoro::Task<FileDirectory> decodeListing(QString text)
{
    if (text.size() <= FileDirDecoder::kInlineLimit)
        co_return FileDirectory::fromJsonText(text);
    auto promise = std::make_shared<QPromise<FileDirectory>>();
    QFuture<FileDirectory> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, text = std::move(text)] {
        try {
            promise->addResult(FileDirectory::fromJsonText(text));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    co_return co_await future;
}

QCoro::Task<FileDirectory> formatAndSort(FileDirectory listing, bool isWindows, SortBy sort, bool ascending)
{
    if (listing.entries.size() <= kInlineListingLimit) {
        listing.format(isWindows);
        listing.changeSortStyle(sort, ascending);
        co_return listing;
    }
    auto promise = std::make_shared<QPromise<FileDirectory>>();
    QFuture<FileDirectory> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, listing = std::move(listing), isWindows, sort, ascending]() mutable {
        // Rows of our own: whoever else asked for the same folder may read
        // theirs meanwhile. A row no one else holds (a listing decoded for
        // this open alone) is ours already; the list's own copy is detached
        // first, so a count of one means no other listing has it.
        for (EntryPtr &entry : listing.entries) {
            if (entry.use_count() != 1)
                entry = std::make_shared<Entry>(*entry);
        }
        listing.format(isWindows);
        listing.changeSortStyle(sort, ascending);
        promise->addResult(std::move(listing));
        promise->finish();
    });
    co_return co_await future;
}

namespace {

// Hands the value to a worker, which drops it; the caller keeps no reference.
template<typename T>
void dropOnWorker(T value)
{
    auto holder = std::make_shared<std::optional<T>>(std::move(value));
    QThreadPool::globalInstance()->start([holder] { holder->reset(); });
}

} // namespace

void releaseRows(QList<EntryPtr> rows)
{
    if (rows.size() > kInlineListingLimit)
        dropOnWorker(std::move(rows));
}

void releaseListing(std::shared_ptr<const FileDirectory> listing)
{
    if (listing && listing->entries.size() > kInlineListingLimit)
        dropOnWorker(std::move(listing));
}

QCoro::Task<FileDirectory> sortListing(FileDirectory listing, SortBy sort, bool ascending)
{
    if (listing.entries.size() <= kInlineListingLimit) {
        listing.changeSortStyle(sort, ascending);
        co_return listing;
    }
    auto promise = std::make_shared<QPromise<FileDirectory>>();
    QFuture<FileDirectory> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, listing = std::move(listing), sort, ascending]() mutable {
        listing.changeSortStyle(sort, ascending);
        promise->addResult(std::move(listing));
        promise->finish();
    });
    co_return co_await future;
}

QCoro::Task<FileDirEvent> FileDirDecoder::decode(QJsonObject event, qsizetype textSize)
{
    // Each decode finishes after the one before it.
    const auto before = std::exchange(m_last, SharedResult<>::make());
    const auto mine = m_last;
    FileDirEvent decoded;
    const bool small = textSize >= 0 ? textSize <= kInlineLimit : event.value(QLatin1String("value")).toString().size() <= kInlineLimit;
    if (small) {
        decoded = FileDirEvent::decode(event);
    } else {
        auto promise = std::make_shared<QPromise<FileDirEvent>>();
        QFuture<FileDirEvent> future = promise->future();
        promise->start();
        QThreadPool::globalInstance()->start([promise, event] {
            promise->addResult(FileDirEvent::decode(event));
            promise->finish();
        });
        decoded = co_await future;
    }
    if (before && !before->isDone())
        co_await before->wait();
    // The next one goes on once this one is with its caller.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [mine] { mine->complete(); }, Qt::QueuedConnection);
    co_return decoded;
}

} // namespace quillon::files
