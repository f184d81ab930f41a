/*
 * Decides where a downloaded directory goes and whether the way there passes through links.
 * mapDirectory works on text alone and takes the path rules of both sides as flags, so the two
 * systems may differ. ensureNoLinks looks at the real file system and uses the rules of the system
 * it runs on. Both refuse by throwing DownloadPathError.
 */
#include "files/download_paths.h"

#include "files/path_util.h"

#include <QFileInfo>
#include <QRegularExpression>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace quillon::files {

// Named: a unity build merges the anonymous namespaces of its files.
namespace download_parts {

#ifdef Q_OS_WIN
constexpr bool kThisIsWindows = true;
#else
constexpr bool kThisIsWindows = false;
#endif

// The components as written, nothing resolved: ".." must be seen, not applied.
QStringList rawComponents(const QString &path, bool isWindows)
{
    // A backslash separates only on Windows: "a\b" is two components there and one elsewhere.
    // Empty parts are dropped, so "/a//b/" gives a and b.
    static const QRegularExpression windowsSeparators(QStringLiteral("[/\\\\]"));
    return isWindows ? path.split(windowsSeparators, Qt::SkipEmptyParts) : path.split(u'/', Qt::SkipEmptyParts);
}

bool isLink(const QString &path)
{
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    return info.isSymLink() || info.isJunction();
#else
    struct stat st;
    // lstat looks at the link itself, so a link whose target is missing is still found. A path
    // that does not exist counts as no link, which lets directories not yet created pass.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
#endif
}

} // namespace download_parts

bool DownloadPaths::validName(const QString &name, bool isWindows)
{
    return PathUtil::validName(name, isWindows);
}

QString DownloadPaths::mapDirectory(const QString &sourceRoot, const QString &sourceDir, const QString &targetRoot,
                                    bool targetIsWindows, bool sourceIsWindows)
{
    const auto refuse = [&sourceDir]() { return DownloadPathError(QStringLiteral("Invalid download directory: ") + sourceDir); };
    // Any ".." is refused, even where the result would stay inside the root, as in "/src/a/../b"
    // under "/src".
    if (sourceDir.contains(QChar(0)) || download_parts::rawComponents(sourceDir, sourceIsWindows).contains(QStringLiteral("..")))
        throw refuse();
    if (!PathUtil::equals(sourceRoot, sourceDir, sourceIsWindows) && !PathUtil::within(sourceRoot, sourceDir, sourceIsWindows))
        throw refuse();
    const std::optional<QString> relative = PathUtil::relative(sourceDir, sourceRoot, sourceIsWindows);
    if (!relative)
        throw refuse();
    if (*relative == u".")
        return targetRoot;
    QString mapped = targetRoot;
    for (const QString &part : download_parts::rawComponents(*relative, sourceIsWindows)) {
        if (part == u".")
            continue;
        // Each name is checked by the target's rules, since one that is legal on the source may
        // not be on the target. With root "/src", "/src/a/b" adds a and then b to targetRoot.
        if (!validName(part, targetIsWindows))
            throw refuse();
        mapped = PathUtil::join(mapped, part, targetIsWindows);
    }
    return mapped;
}

QCoro::Task<void> DownloadPaths::ensureNoLinks(QString root, QString path)
{
    // The parameters are taken by value, so the coroutine owns its paths.
    constexpr bool windows = download_parts::kThisIsWindows;
    const std::optional<QString> relative = PathUtil::relative(path, root, windows);
    if (path.contains(QChar(0)) || download_parts::rawComponents(path, windows).contains(QStringLiteral(".."))
        || (!PathUtil::equals(root, path, windows) && !PathUtil::within(root, path, windows)) || !relative)
        throw DownloadPathError(QStringLiteral("Invalid download directory: ") + path);
    QString step = root;
    for (const QString &part : download_parts::rawComponents(*relative, windows)) {
        if (part == u".")
            continue;
        // Joined before the test, so the root itself is not checked, only each step below it: for
        // root/a/b, first root/a and then root/a/b.
        step = PathUtil::join(step, part, windows);
        if (download_parts::isLink(step))
            throw DownloadPathError(QStringLiteral("Download directory contains a link: ") + step);
    }
    co_return;
}

} // namespace quillon::files
