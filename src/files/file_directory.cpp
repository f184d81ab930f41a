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

// A listing in the shape the core writes, read straight from the text: no
// UTF-8 copy, no document, no object per entry. Anything else (another key,
// a key twice, a fraction, an escaped surrogate, a bad character) makes it
// give up, and the full parser decides and words the error.
class ListingScanner
{
public:
    explicit ListingScanner(QStringView text) : m_at(text.utf16()), m_end(text.utf16() + text.size()) {}

    bool read(FileDirectory &out)
    {
        if (!take(u'{'))
            return false;
        bool haveId = false, havePath = false, haveEntries = false;
        do {
            QStringView key;
            if (!readKey(key))
                return false;
            if (key == u"id") {
                if (std::exchange(haveId, true) || !readInteger(out.id))
                    return false;
            } else if (key == u"path") {
                if (std::exchange(havePath, true) || !readString(out.path))
                    return false;
            } else if (key == u"entries") {
                if (std::exchange(haveEntries, true) || !readEntries(out.entries))
                    return false;
            } else {
                return false;
            }
        } while (take(u','));
        if (!take(u'}') || !haveId || !havePath || !haveEntries)
            return false;
        skipSpace();
        return m_at == m_end;
    }

private:
    void skipSpace()
    {
        while (m_at < m_end && (*m_at == u' ' || *m_at == u'\n' || *m_at == u'\r' || *m_at == u'\t'))
            ++m_at;
    }
    bool take(char16_t c)
    {
        skipSpace();
        if (m_at < m_end && *m_at == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    // A key without escapes, and its colon.
    bool readKey(QStringView &key)
    {
        if (!take(u'"'))
            return false;
        const char16_t *start = m_at;
        while (m_at < m_end && *m_at != u'"') {
            if (*m_at == u'\\' || *m_at < 0x20)
                return false;
            ++m_at;
        }
        if (m_at == m_end)
            return false;
        key = QStringView(start, m_at - start);
        ++m_at;
        return take(u':');
    }

    // Up to 15 digits: exact in a double, as the full parser reads them.
    bool readInteger(qint64 &value)
    {
        skipSpace();
        const bool negative = m_at < m_end && *m_at == u'-';
        if (negative)
            ++m_at;
        const char16_t *start = m_at;
        qint64 number = 0;
        while (m_at < m_end && *m_at >= u'0' && *m_at <= u'9') {
            // More digits are refused below; adding them up would overflow first.
            if (m_at - start < 15)
                number = number * 10 + (*m_at - u'0');
            ++m_at;
        }
        const qsizetype digits = m_at - start;
        if (digits == 0 || digits > 15 || (digits > 1 && *start == u'0'))
            return false;
        if (m_at < m_end && (*m_at == u'.' || *m_at == u'e' || *m_at == u'E'))
            return false;
        value = negative ? -number : number;
        return true;
    }

    static int hexDigit(char16_t c)
    {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    }

    bool readString(QString &out)
    {
        if (!take(u'"'))
            return false;
        const char16_t *start = m_at;
        // The plain run first; most names have no escape at all.
        while (m_at < m_end && *m_at != u'"' && *m_at != u'\\') {
            if (!plainUnit())
                return false;
        }
        if (m_at == m_end)
            return false;
        if (*m_at == u'"') {
            out = QString(reinterpret_cast<const QChar *>(start), m_at - start);
            ++m_at;
            return true;
        }
        QString built(reinterpret_cast<const QChar *>(start), m_at - start);
        while (m_at < m_end && *m_at != u'"') {
            if (*m_at != u'\\') {
                const char16_t *run = m_at;
                if (!plainUnit())
                    return false;
                built.append(reinterpret_cast<const QChar *>(run), m_at - run);
                continue;
            }
            if (++m_at == m_end)
                return false;
            const char16_t c = *m_at++;
            switch (c) {
            case u'"': built.append(u'"'); break;
            case u'\\': built.append(u'\\'); break;
            case u'/': built.append(u'/'); break;
            case u'b': built.append(u'\b'); break;
            case u'f': built.append(u'\f'); break;
            case u'n': built.append(u'\n'); break;
            case u'r': built.append(u'\r'); break;
            case u't': built.append(u'\t'); break;
            case u'u': {
                if (m_end - m_at < 4)
                    return false;
                int unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = hexDigit(*m_at++);
                    if (digit < 0)
                        return false;
                    unit = unit * 16 + digit;
                }
                if (unit >= 0xD800 && unit <= 0xDFFF)
                    return false;
                built.append(QChar(char16_t(unit)));
                break;
            }
            default:
                return false;
            }
        }
        if (m_at == m_end)
            return false;
        ++m_at;
        out = std::move(built);
        return true;
    }

    // One character of a string's plain run: a control character or a lone
    // surrogate gives up (the full parser sees them through UTF-8).
    bool plainUnit()
    {
        const char16_t c = *m_at;
        if (c < 0x20)
            return false;
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c > 0xDBFF || m_end - m_at < 2 || m_at[1] < 0xDC00 || m_at[1] > 0xDFFF)
                return false;
            m_at += 2;
            return true;
        }
        ++m_at;
        return true;
    }

    bool readEntries(QList<EntryPtr> &entries)
    {
        if (!take(u'['))
            return false;
        if (take(u']'))
            return true;
        do {
            auto entry = std::make_shared<Entry>();
            if (!readEntry(*entry))
                return false;
            entries.append(std::move(entry));
        } while (take(u','));
        return take(u']');
    }

    bool readEntry(Entry &entry)
    {
        if (!take(u'{'))
            return false;
        unsigned seen = 0;
        do {
            QStringView key;
            if (!readKey(key))
                return false;
            unsigned bit;
            bool ok;
            if (key == u"name") {
                bit = 1;
                ok = readString(entry.name);
            } else if (key == u"entry_type") {
                bit = 2;
                ok = readInteger(entry.entryType);
            } else if (key == u"modified_time") {
                bit = 4;
                ok = readInteger(entry.modifiedTime);
            } else if (key == u"size") {
                bit = 8;
                ok = readInteger(entry.size);
            } else {
                return false;
            }
            if (!ok || (seen & bit))
                return false;
            seen |= bit;
        } while (take(u','));
        return take(u'}') && seen == 15;
    }

    const char16_t *m_at;
    const char16_t *m_end;
};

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
    {
        FileDirectory fast;
        if (ListingScanner(text).read(fast))
            return fast;
    }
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
