#include "files/file_directory.h"

#include "files/path_util.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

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
    for (const EntryPtr &entry : entries)
        entry->path = PathUtil::join(path, entry->name, isWindows);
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
        for (const Keyed &k : all)
            entries.append(k.entry);
        return;
    }

    QList<Keyed> folders;
    QList<Keyed> files;
    for (Keyed &k : all)
        (k.entry->canOpen() ? folders : files).append(std::move(k));
    auto byKey = [](const Keyed &a, const Keyed &b) { return QString::compare(a.key, b.key, Qt::CaseSensitive) < 0; };
    std::stable_sort(folders.begin(), folders.end(), byKey);
    if (sort == SortBy::size)
        std::stable_sort(files.begin(), files.end(), [](const Keyed &a, const Keyed &b) { return a.entry->size > b.entry->size; });
    else
        std::stable_sort(files.begin(), files.end(), byKey);
    if (!ascending) {
        std::reverse(folders.begin(), folders.end());
        std::reverse(files.begin(), files.end());
    }
    entries.clear();
    for (const Keyed &k : folders)
        entries.append(k.entry);
    for (const Keyed &k : files)
        entries.append(k.entry);
}

void FileDirectory::clear()
{
    entries.clear();
    id = 0;
    path.clear();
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

QCoro::Task<FileDirEvent> FileDirDecoder::decode(QJsonObject event)
{
    // Each decode finishes after the one before it.
    const auto before = std::exchange(m_last, SharedResult<>::make());
    const auto mine = m_last;
    FileDirEvent decoded;
    if (event.value(QLatin1String("value")).toString().size() <= kInlineLimit) {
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
