// Paths of one side of a file-transfer session, in that side's style: the
// Windows style (separator "\", "/" taken as one too, drive roots such as
// "C:\", shares such as "\\server\share\") or the posix style ("/"). Our
// own code for both: Qt's path functions follow the host only.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quillon::files {

struct PathUtil
{
    // One separator between the two unless path is empty or ends in one; an
    // absolute name replaces the path (a root-relative "\x" keeps its
    // drive). "C:" is relative: join("/", "C:") is "/C:".
    static QString join(const QString &path, const QString &name, bool isWindows);
    // The components, an absolute path's root first ("C:\", "\\server\share\", "/").
    static QStringList split(const QString &path, bool isWindows);
    // Without its last component; a root's parent is the root, and a path
    // without a separator gives ".".
    static QString dirname(const QString &path, bool isWindows);
    // The root of an absolute path, empty for a relative one.
    static QString rootPrefix(const QString &path, bool isWindows);
    static bool isAbsolute(const QString &path, bool isWindows) { return !rootPrefix(path, isWindows).isEmpty(); }

    // Comparisons of normalised paths ("." and ".." resolved, separators
    // alike), case-insensitive in the Windows style. Relative paths are
    // taken from ".".
    static bool equals(const QString &a, const QString &b, bool isWindows);
    // child lies strictly below parent.
    static bool within(const QString &parent, const QString &child, bool isWindows);
    // path relative to from ("." for the same place); none when the two
    // have different roots or from climbs above what it names.
    static std::optional<QString> relative(const QString &path, const QString &from, bool isWindows);

    // The path on the other side that corresponds to fullPath below thisDir:
    // its components relative to thisDir, each joined in turn onto otherDir
    // in the other side's style. None when fullPath is not at or below thisDir.
    static std::optional<QString> getOtherSidePath(const QString &thisDir, const QString &fullPath, bool thisIsWindows,
                                                   const QString &otherDir, bool otherIsWindows);

    // Whether a name typed by the user may name a new entry. Never empty,
    // ".", ".." or with a NUL; no "/" in the posix style; in the Windows
    // style none of <>:"/\|?* and no "." or blank at the end (Windows would
    // drop it and name the entry otherwise).
    static bool validName(const QString &name, bool isWindows);
};

// Document-tree paths of a peer running Android, under "/@quillon/".
struct AndroidDocuments
{
    static bool isPath(const QString &path);
    // The root of one tree: "/@quillon/tree/" and exactly two components more.
    static bool isRoot(const QString &path);
};

} // namespace quillon::files
