// Directory listings of both sides of a file-transfer session, as the core
// delivers them ({"id", "path", "entries"}), and the orders they sort in.
#pragma once

#include "files/pending_result.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace quillon::files {

// The columns a listing sorts by, in this order.
enum class SortBy { name, type, modified, size };
// "Name", "Type", "Modified", "Size".
QString sortByDisplay(SortBy sort);

// One row of a listing. Rows are shared objects: a selection holds the
// very rows of the listing shown, compared by identity.
struct Entry
{
    qint64 entryType = 4; // below 3 a folder kind, 3 a drive, 4 and above a file kind
    qint64 modifiedTime = 0; // seconds since 1970-01-01 UTC
    QString name;
    QString path; // not in the JSON: set by FileDirectory::format
    qint64 size = 0;

    bool isDirectory() const { return entryType < 3; }
    bool isDrive() const { return entryType == 3; }
    bool isFile() const { return entryType > 3; }
    // Folders and drives open.
    bool canOpen() const { return entryType < 4; }
    QDateTime lastModified() const { return QDateTime::fromSecsSinceEpoch(modifiedTime); }

    // Every key present with its type and whole numbers; throws FileError.
    static std::shared_ptr<Entry> fromJson(const QJsonObject &json);
};
using EntryPtr = std::shared_ptr<Entry>;

struct FileDirectory
{
    QList<EntryPtr> entries; // in the order shown
    qint64 id = 0; // below 1: a listing asked for by browsing; else the job it belongs to
    QString path;
    // Set by format: no two entries have the same path.
    bool eachPathOnce = false;

    // Strict: a key missing or of another type, or a number that is not
    // whole, fails the whole listing (FileError).
    static FileDirectory fromJson(const QJsonObject &json);
    // The same from a JSON text holding the object.
    static FileDirectory fromJsonText(const QString &text);
    // A JSON text holding a list of listings (the empty folders of a tree).
    static QList<FileDirectory> listFromJsonText(const QString &text);

    // Sets every entry's path (the listing's path joined with its name in
    // the side's style) and eachPathOnce, then sorts by sort ascending when
    // given.
    void format(bool isWindows, std::optional<SortBy> sort = std::nullopt);
    // Folders and drives before files (both groups reversed when
    // descending), except by modified: all together, newest first. Names
    // compare lower-cased, without a locale, by UTF-16 code units; the
    // sort is stable.
    void changeSortStyle(SortBy sort, bool ascending = true);
    void clear();
};

// A listing's JSON text, decoded on a worker when it is large (FileError
// for a bad one).
QCoro::Task<FileDirectory> decodeListing(QString text);

// Listings up to this many entries are formatted and sorted on the caller's
// thread; larger ones on a worker, so the UI does not stall.
constexpr qsizetype kInlineListingLimit = 2000;

// format, then changeSortStyle: on a worker thread, over rows of its own,
// for a large listing.
QCoro::Task<FileDirectory> formatAndSort(FileDirectory listing, bool isWindows, SortBy sort, bool ascending);
// changeSortStyle, on a worker thread for a large listing (the rows are only read).
QCoro::Task<FileDirectory> sortListing(FileDirectory listing, SortBy sort, bool ascending);

// Large listings' rows are freed on a worker: a hundred thousand of them
// hold the UI thread for tens of milliseconds. Small ones go at once.
void releaseRows(QList<EntryPtr> rows);
void releaseListing(std::shared_ptr<const FileDirectory> listing);

// A "file_dir" event, decoded once for everyone who reads it (the remote
// pane, then the fetcher).
struct FileDirEvent
{
    std::optional<QString> value;   // "value", when a text
    std::optional<QString> isLocal; // "is_local", when a text
    // None when the value is absent or no listing; error says why.
    std::shared_ptr<const FileDirectory> listing;
    QString error;

    static FileDirEvent decode(const QJsonObject &event);
};

// Decodes "file_dir" events and hands them back in the order they came;
// a large listing is decoded on a worker thread, so the UI does not stall.
class FileDirDecoder
{
public:
    // Values up to this many characters are decoded at once.
    static constexpr qsizetype kInlineLimit = 64 * 1024;

    // textSize, when known (0 or more), is the length of the event's whole
    // text: it decides at once, where reading the value to measure it would
    // copy it on the caller's thread.
    QCoro::Task<FileDirEvent> decode(QJsonObject event, qsizetype textSize = -1);

private:
    std::shared_ptr<SharedResult<>> m_last;
};

} // namespace quillon::files
