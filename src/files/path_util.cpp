/*
 * Parses paths purely as text in the style that isWindows names. rootLength() cuts a path into a
 * root and a rest, and components() splits the rest; join, split and dirname work on these pieces
 * as written. The comparing functions first run both paths through normalize() and then count the
 * shared leading components with commonPrefix(). getOtherSidePath() chains relative(), split() and
 * join() to carry a path from one style to the other.
 */
#include "files/path_util.h"

namespace quillon::files {

namespace {

bool isSeparator(QChar c, bool isWindows)
{
    return c == u'/' || (isWindows && c == u'\\');
}

QChar separator(bool isWindows)
{
    return isWindows ? u'\\' : u'/';
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Counts the leading characters that make up the root, 0 for a relative path. In
// "\\server\share\x" the first scan stops at 8 and the second at 14, so the root is 15 characters,
// its closing separator included; a bare "\\server" is root as a whole.
qsizetype rootLength(const QString &path, bool isWindows)
{
    if (path.isEmpty())
        return 0;
    if (!isWindows)
        return path.front() == u'/' ? 1 : 0;
    if (isSeparator(path[0], true)) {
        if (path.size() < 2 || !isSeparator(path[1], true))
            return 1; // root-relative: "\x"
        // A share: "\\server\share\".
        qsizetype i = 2;
        while (i < path.size() && !isSeparator(path[i], true))
            ++i;
        if (i >= path.size())
            return path.size();
        ++i;
        while (i < path.size() && !isSeparator(path[i], true))
            ++i;
        return i < path.size() ? i + 1 : i;
    }
    if (path.size() >= 3 && isAsciiLetter(path[0]) && path[1] == u':' && isSeparator(path[2], true))
        return 3;
    return 0; // "C:" and "C:x" are relative
}

QStringList components(QStringView rest, bool isWindows)
{
    QStringList out;
    qsizetype start = 0;
    // The loop runs one step past the end so that the last component is closed too, and an empty
    // run adds nothing: "a//b/" gives "a" and "b".
    for (qsizetype i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || isSeparator(rest[i], isWindows)) {
            if (i > start)
                out.append(rest.mid(start, i - start).toString());
            start = i + 1;
        }
    }
    return out;
}

struct Normal
{
    QString root;
    QStringList parts;
};

// Resolves "." and "..", leaving ".." only at the front of a relative path's parts. "/a/../../b"
// gives the root "/" and "b", while "a/../../b" gives ".." and "b".
Normal normalize(const QString &path, bool isWindows)
{
    const qsizetype length = rootLength(path, isWindows);
    Normal out;
    out.root = path.left(length);
    // One spelling of the root, or "C:/" and "C:\" would compare as different.
    if (isWindows)
        out.root.replace(u'/', u'\\');
    for (const QString &part : components(QStringView(path).mid(length), isWindows)) {
        if (part == u".")
            continue;
        if (part == u"..") {
            // A ".." removes the part before it, unless that is itself a kept "..": "../.." must
            // stay two steps up.
            if (!out.parts.isEmpty() && out.parts.last() != u"..")
                out.parts.removeLast();
            else if (out.root.isEmpty())
                out.parts.append(part);
            continue; // above a root is the root
        }
        out.parts.append(part);
    }
    return out;
}

bool same(const QString &a, const QString &b, bool isWindows)
{
    return a.compare(b, isWindows ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

qsizetype commonPrefix(const QStringList &a, const QStringList &b, bool isWindows)
{
    qsizetype k = 0;
    while (k < a.size() && k < b.size() && same(a[k], b[k], isWindows))
        ++k;
    return k;
}

} // namespace

QString PathUtil::rootPrefix(const QString &path, bool isWindows)
{
    return path.left(rootLength(path, isWindows));
}

QString PathUtil::join(const QString &path, const QString &name, bool isWindows)
{
    if (name.isEmpty())
        return path;
    if (path.isEmpty())
        return name;
    const qsizetype nameRoot = rootLength(name, isWindows);
    if (nameRoot > 0) {
        // "\x" on a drive or share stays on it.
        const qsizetype pathRoot = rootLength(path, isWindows);
        // "C:\a" with "\x": the root "C:\" is cut to "C:" and the name added, giving "C:\x". The
        // name brings its own separator, so the root's must go.
        if (isWindows && nameRoot == 1 && pathRoot > 1) {
            QString root = path.left(pathRoot);
            while (!root.isEmpty() && isSeparator(root.back(), true))
                root.chop(1);
            return root + name;
        }
        return name;
    }
    return isSeparator(path.back(), isWindows) ? path + name : path + separator(isWindows) + name;
}

QStringList PathUtil::split(const QString &path, bool isWindows)
{
    const qsizetype length = rootLength(path, isWindows);
    QStringList out;
    if (length > 0)
        out.append(path.left(length));
    out += components(QStringView(path).mid(length), isWindows);
    return out;
}

QString PathUtil::dirname(const QString &path, bool isWindows)
{
    const qsizetype length = rootLength(path, isWindows);
    const QString root = path.left(length);
    QStringView rest = QStringView(path).mid(length);
    // Trailing separators go first, or "/a/b/" would give "/a/b" instead of "/a".
    while (!rest.isEmpty() && isSeparator(rest.back(), isWindows))
        rest.chop(1);
    qsizetype last = rest.size() - 1;
    while (last >= 0 && !isSeparator(rest[last], isWindows))
        --last;
    if (last < 0)
        return root.isEmpty() ? QStringLiteral(".") : root;
    QStringView parent = rest.left(last);
    while (!parent.isEmpty() && isSeparator(parent.back(), isWindows))
        parent.chop(1);
    return root + parent.toString();
}

bool PathUtil::equals(const QString &a, const QString &b, bool isWindows)
{
    const Normal na = normalize(a, isWindows);
    const Normal nb = normalize(b, isWindows);
    // The size check is needed because commonPrefix() stops at the shorter list: "a" and "a/b"
    // share one part, which is all of the first.
    return same(na.root, nb.root, isWindows) && na.parts.size() == nb.parts.size()
        && commonPrefix(na.parts, nb.parts, isWindows) == na.parts.size();
}

bool PathUtil::within(const QString &parent, const QString &child, bool isWindows)
{
    const Normal np = normalize(parent, isWindows);
    const Normal nc = normalize(child, isWindows);
    // The child must have more parts than the parent, which also keeps the at() below in range.
    if (!same(np.root, nc.root, isWindows) || nc.parts.size() <= np.parts.size()
        || commonPrefix(np.parts, nc.parts, isWindows) != np.parts.size())
        return false;
    // A relative path keeps its leading ".." parts: one past the parent's climbs out of it.
    return nc.parts.at(np.parts.size()) != u"..";
}

std::optional<QString> PathUtil::relative(const QString &path, const QString &from, bool isWindows)
{
    const Normal np = normalize(path, isWindows);
    const Normal nf = normalize(from, isWindows);
    if (!same(np.root, nf.root, isWindows))
        return std::nullopt;
    const qsizetype k = commonPrefix(np.parts, nf.parts, isWindows);
    QStringList parts;
    // One ".." for each part of from beyond the shared ones: "/a/b/c" from "/a/d" shares one part
    // and gives "../b/c".
    for (qsizetype i = k; i < nf.parts.size(); ++i) {
        if (nf.parts[i] == u"..")
            return std::nullopt; // what lies above is unknown
        parts.append(QStringLiteral(".."));
    }
    parts += np.parts.mid(k);
    return parts.isEmpty() ? QStringLiteral(".") : parts.join(separator(isWindows));
}

std::optional<QString> PathUtil::getOtherSidePath(const QString &thisDir, const QString &fullPath, bool thisIsWindows,
                                                  const QString &otherDir, bool otherIsWindows)
{
    const std::optional<QString> rel = relative(fullPath, thisDir, thisIsWindows);
    if (!rel)
        return std::nullopt;
    QString out = otherDir;
    for (const QString &part : split(*rel, thisIsWindows)) {
        // A ".." here means that fullPath lies outside thisDir; a lone "." adds nothing, so
        // thisDir itself maps to otherDir.
        if (part == u"..")
            return std::nullopt;
        if (part != u".")
            out = join(out, part, otherIsWindows);
    }
    return out;
}

bool PathUtil::validName(const QString &name, bool isWindows)
{
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(QChar(0)))
        return false;
    if (!isWindows)
        return !name.contains(u'/');
    for (const QChar c : name) {
        if (QStringView(u"<>:\"/\\|?*").contains(c))
            return false;
    }
    return !name.endsWith(u'.') && !name.endsWith(u' ');
}

bool AndroidDocuments::isPath(const QString &path)
{
    return path.startsWith(QLatin1String("/@quillon/"));
}

bool AndroidDocuments::isRoot(const QString &path)
{
    static const QLatin1String prefix("/@quillon/tree/");
    if (!path.startsWith(prefix))
        return false;
    const QStringView rest = QStringView(path).mid(prefix.size());
    const qsizetype slash = rest.indexOf(u'/');
    // The first slash may neither open nor end the rest, and no second may follow: "a/b" passes,
    // "/b", "a/" and "a/b/c" do not.
    return slash > 0 && slash < rest.size() - 1 && rest.indexOf(u'/', slash + 1) < 0;
}

} // namespace quillon::files
