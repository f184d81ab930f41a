#include "files/file_controller.h"

#include "files/file_fetcher.h"
#include "files/files_log.h"
#include "files/job_controller.h"
#include "files/path_util.h"

#include "bridge/core_call_error.h"
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "session/session_clock.h"

#include <chrono>
#include <limits>
#include <utility>

namespace quillon::files {

// Named: a unity build merges the anonymous namespaces of its files.
namespace controller_parts {

#ifdef Q_OS_WIN
constexpr bool kThisIsWindows = true;
#else
constexpr bool kThisIsWindows = false;
#endif

constexpr std::chrono::milliseconds kStartDelay{100};
constexpr std::chrono::milliseconds kRetryDelay{1000};

// The peer's sizes added up: a sum past the range stays at its end.
qint64 addSizes(qint64 total, qint64 size)
{
    qint64 sum = 0;
    if (!__builtin_add_overflow(total, size, &sum))
        return sum;
    return size > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace controller_parts

FileController::FileController(bool isLocal, Context context)
    : isLocal(isLocal)
    , m_context(std::move(context))
{
}

FileController::~FileController()
{
    // Tasks that resume from here on (the fetcher failing its reads as it
    // goes) find the controller gone.
    m_alive.reset();
}

QuillonImpl &FileController::core() const
{
    return PlatformFFI::instance(*m_context.engine).ffiBind();
}

session::SessionClock &FileController::clock() const
{
    return session::SessionClock::of(*m_context.engine);
}

void FileController::setHomePath(const QString &home)
{
    DirectoryOptions next = options.value();
    next.home = home;
    options.set(next);
}

shell::OverlayDialogManager *FileController::dialogManager() const
{
    auto ffi = m_context.parent.lock();
    return ffi ? &ffi->dialogManager() : nullptr;
}

SelectedItems &FileController::selectedItems()
{
    if (!m_selectedItems)
        m_selectedItems = std::make_unique<SelectedItems>(isLocal);
    return *m_selectedItems;
}

QString FileController::optionKey(const char *what) const
{
    return (isLocal ? QStringLiteral("local_") : QStringLiteral("remote_")) + QLatin1String(what);
}

void FileController::show(FileDirectory listing)
{
    if (m_selectedItems)
        m_selectedItems->reconcile(listing.entries, listing.eachPathOnce);
    ++m_shownVersion;
    QList<EntryPtr> previous;
    directory.update([&](FileDirectory &shown) {
        previous = std::exchange(shown.entries, {});
        shown = std::move(listing);
    });
    m_shownListing = true;
    // The views let go of the old rows while they were told.
    releaseRows(std::move(previous));
}

QCoro::Task<void> FileController::onReady()
{
    const std::weak_ptr<char> alive = m_alive;
    QuillonImpl &core = this->core();
    session::SessionClock &clock = this->clock();
    try {
        const QString session = sessionId();
        if (isLocal) {
            const QString home = co_await core.mainGetHomeDir();
            if (alive.expired())
                co_return;
            setHomePath(home);
        }
        const QString hidden = co_await core.sessionGetPeerOption(session, optionKey("show_hidden"));
        if (alive.expired())
            co_return;
        DirectoryOptions next = options.value();
        next.showHidden = !hidden.isEmpty();
        if (isLocal) {
            next.isWindows = controller_parts::kThisIsWindows;
        } else {
            const auto ffi = m_context.parent.lock();
            next.isWindows = ffi && ffi->ffiModel->pi.platform == u"Windows";
        }
        options.set(next);
        if (!co_await session::sleepFor(clock, controller_parts::kStartDelay) || alive.expired())
            co_return;
        const QString saved = co_await core.sessionGetPeerOption(session, optionKey("dir"));
        if (alive.expired())
            co_return;
        const bool opened = co_await tryStartDirectories(saved);
        if (alive.expired())
            co_return;
        if (!co_await session::sleepFor(clock, controller_parts::kRetryDelay) || alive.expired())
            co_return;
        if (!opened)
            co_await tryStartDirectories(saved);
    } catch (...) {
        if (!alive.expired())
            qCWarning(lcFiles).noquote() << QStringLiteral("Failed to ready the %1 pane: ").arg(isLocal ? u"local" : u"remote")
                    + errorText(std::current_exception());
    }
}

QCoro::Task<bool> FileController::tryStartDirectories(QString saved)
{
    const std::weak_ptr<char> alive = m_alive;
    QStringList candidates;
    const auto add = [&candidates](const QString &path) {
        if (!candidates.contains(path))
            candidates.append(path);
    };
    if (!directory.value().path.isEmpty())
        add(directory.value().path);
    if (!saved.isEmpty())
        add(saved);
    // Also "": reading it asks the peer for its home.
    add(homePath());
    for (const QString &path : candidates) {
        const bool opened = co_await open(path, true);
        if (alive.expired())
            co_return false;
        if (opened)
            co_return true;
    }
    co_return false;
}

QCoro::Task<void> FileController::close()
{
    const std::weak_ptr<char> alive = m_alive;
    // A pane that never showed a folder (a session that did not connect)
    // keeps what the last session saved.
    if (m_shownListing) {
        try {
            QuillonImpl &core = this->core();
            const QString session = sessionId();
            const QString path = directory.value().path;
            const QString hidden = options.value().showHidden ? QStringLiteral("Y") : QString();
            co_await core.sessionPeerOption(session, optionKey("dir"), path);
            co_await core.sessionPeerOption(session, optionKey("show_hidden"), hidden);
        } catch (...) {
            if (!alive.expired())
                qCWarning(lcFiles).noquote() << QStringLiteral("Failed to save the %1 pane's folder: ").arg(isLocal ? u"local" : u"remote")
                        + errorText(std::current_exception());
        }
        if (alive.expired())
            co_return;
    }
    directory.update([](FileDirectory &shown) { shown.clear(); });
    options.set(DirectoryOptions());
}

QCoro::Task<bool> FileController::openDirectory(QString path, bool isBack)
{
    if (!isBack) {
        if (path == u".")
            return refresh();
        if (path == u"..")
            return goToParentDirectory();
    }
    return open(std::move(path), isBack);
}

QCoro::Task<bool> FileController::open(QString path, bool isBack)
{
    if (!isBack)
        pushHistory();
    const DirectoryOptions asked = options.value();
    // "/C:", a drive of the computer list, is the drive's root.
    if (asked.isWindows && path.size() > 1 && path.startsWith(u'/')) {
        path.remove(0, 1);
        if (!path.endsWith(u'\\'))
            path.append(u'\\');
    }
    const int generation = ++m_openGeneration;
    const std::weak_ptr<char> alive = m_alive;
    m_opening = path;
    // However this open ends, it is no longer under way unless a newer one is.
    struct OpeningGuard
    {
        FileController *controller;
        std::weak_ptr<char> alive;
        int generation;
        ~OpeningGuard()
        {
            if (!alive.expired() && generation == controller->m_openGeneration)
                controller->m_opening.reset();
        }
    } openingGuard{this, alive, generation};
    FileDirectory listing;
    try {
        listing = co_await fileFetcher().fetchDirectory(path, isLocal, asked.showHidden);
    } catch (...) {
        if (alive.expired())
            co_return false;
        // A newer open has the pane: this one's failure is not the user's business.
        if (generation != m_openGeneration)
            co_return true;
        qCWarning(lcFiles).noquote() << QStringLiteral("Failed to openDirectory %1: ").arg(path) + errorText(std::current_exception());
        co_return false;
    }
    if (alive.expired())
        co_return false;
    // Overtaken: the newer open sets the listing.
    if (generation != m_openGeneration)
        co_return true;
    SortBy sort = sortBy.value();
    bool ascending = sortAscending;
    listing = co_await formatAndSort(std::move(listing), options.value().isWindows, sort, ascending);
    if (alive.expired())
        co_return false;
    if (generation != m_openGeneration)
        co_return true;
    // The user picked another order meanwhile.
    while (sort != sortBy.value() || ascending != sortAscending) {
        sort = sortBy.value();
        ascending = sortAscending;
        listing = co_await sortListing(std::move(listing), sort, ascending);
        if (alive.expired())
            co_return false;
        if (generation != m_openGeneration)
            co_return true;
    }
    show(std::move(listing));
    co_return true;
}

QCoro::Task<bool> FileController::refresh()
{
    // While the user's open is under way, its folder is the one to reload:
    // the folder still shown would overtake it.
    return open(m_opening.value_or(directory.value().path), true);
}

void FileController::pushHistory()
{
    const QString path = directory.value().path;
    if (!history.value().isEmpty() && history.value().last() == path)
        return;
    history.update([&path](QStringList &list) { list.append(path); });
}

QCoro::Task<bool> FileController::goBack()
{
    for (;;) {
        if (history.value().isEmpty())
            co_return false;
        QString last;
        history.update([&last](QStringList &list) { last = list.takeLast(); });
        // "" is what a pane showed before its first folder: nothing to go back to.
        if (last.isEmpty())
            co_return false;
        if (last != directory.value().path)
            co_return co_await open(last, true);
    }
}

QCoro::Task<bool> FileController::goToParentDirectory()
{
    const QString current = directory.value().path;
    const bool isWindows = options.value().isWindows;
    // A pane without a folder has no parent; a document tree's root is as
    // high as the peer lets us go.
    if (current.isEmpty() || AndroidDocuments::isRoot(current))
        co_return false;
    const QString parent = PathUtil::dirname(current, isWindows);
    // Above a Windows drive is the list of the computer's drives.
    if (parent == current && isWindows)
        co_return co_await open(QStringLiteral("/"), false);
    co_return co_await open(parent, false);
}

QCoro::Task<bool> FileController::goToHomeDirectory()
{
    if (isLocal)
        return open(homePath(), false);
    // The peer answers "" with its home, which becomes the new home.
    setHomePath(QString());
    return open(QString(), false);
}

QCoro::Task<bool> FileController::toggleShowHidden()
{
    DirectoryOptions next = options.value();
    next.showHidden = !next.showHidden;
    options.set(next);
    return refresh();
}

QCoro::Task<void> FileController::changeSortStyleLater(SortBy sort, bool ascending)
{
    if (directory.value().entries.size() <= kInlineListingLimit) {
        changeSortStyle(sort, ascending);
        co_return;
    }
    // The arrows follow at once; the rows when they are sorted.
    sortAscending = ascending;
    sortBy.set(sort);
    const int version = ++m_shownVersion;
    const std::weak_ptr<char> alive = m_alive;
    FileDirectory sorted = co_await sortListing(directory.value(), sort, ascending);
    if (alive.expired() || version != m_shownVersion)
        co_return;
    directory.update([&](FileDirectory &shown) { shown.entries = std::move(sorted.entries); });
}

void FileController::changeSortStyle(SortBy sort, bool ascending)
{
    ++m_shownVersion;
    sortAscending = ascending;
    sortBy.set(sort);
    directory.update([&](FileDirectory &shown) { shown.changeSortStyle(sort, ascending); });
}

DirectoryData FileController::directoryData() const
{
    return DirectoryData{directory.value(), options.value()};
}

void FileController::initDirAndHome(const FileDirEvent &event)
{
    try {
        if (!event.listing)
            throw FileError(event.error);
        const FileDirectory &listing = *event.listing;
        // Asked before the fetcher completes any read with this listing.
        const bool homeAnswer = fileFetcher().isLikelyRemoteHomeResponse(listing.path);
        if (listing.id >= 1) {
            JobController &jobs = jobController();
            if (jobs.getJob(listing.id) < 0)
                return;
            qint64 total = 0;
            for (const EntryPtr &entry : listing.entries)
                total = controller_parts::addSizes(total, entry->size);
            jobs.setReceiveDetails(listing.id, total, listing.entries.size());
            qCDebug(lcFiles).noquote() << QStringLiteral("update receive details: ") + listing.path;
            return;
        }
        if (!homePath().isEmpty() || !homeAnswer)
            return;
        setHomePath(listing.path);
        qCDebug(lcFiles).noquote() << QStringLiteral("init remote home: ") + listing.path;
        if (m_openGeneration != 0)
            return;
        // The pane's own copy: the fetcher hands the same rows to whoever asked.
        FileDirectory shown;
        shown.id = listing.id;
        shown.path = listing.path;
        for (const EntryPtr &entry : listing.entries)
            shown.entries.append(std::make_shared<Entry>(*entry));
        shown.format(options.value().isWindows);
        shown.changeSortStyle(sortBy.value(), sortAscending);
        show(std::move(shown));
    } catch (...) {
        qCWarning(lcFiles).noquote() << QStringLiteral("initDirAndHome err=") + errorText(std::current_exception());
    }
}

} // namespace quillon::files
