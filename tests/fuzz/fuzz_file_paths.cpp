// Paths of both styles: the input is two texts split at the first line
// feed. split, join, within, relative and the other side's path must keep
// their promises for any text.
#include "fuzz_support.h"

#include "files/path_util.h"

#include <cstdio>
#include <cstdlib>

using namespace quillon::files;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tavelin::fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = tavelin::fuzz::text(data, size);
    const QString a = input.section(QLatin1Char('\n'), 0, 0);
    const QString b = input.section(QLatin1Char('\n'), 1);
    for (const bool windows : {false, true}) {
        const QStringList parts = PathUtil::split(a, windows);
        // The root comes first and only first.
        for (qsizetype i = 1; i < parts.size(); ++i)
            FUZZ_CHECK(!PathUtil::isAbsolute(parts[i], windows) && !parts[i].isEmpty());
        const QString joined = PathUtil::join(a, b, windows);
        if (!b.isEmpty() && !PathUtil::isAbsolute(b, windows))
            FUZZ_CHECK(joined.endsWith(b));
        const QString parent = PathUtil::dirname(a, windows);
        FUZZ_CHECK(!parent.isEmpty());
        FUZZ_CHECK(PathUtil::dirname(parent, windows).size() <= parent.size());
        if (PathUtil::within(a, b, windows)) {
            FUZZ_CHECK(!PathUtil::equals(a, b, windows));
            FUZZ_CHECK(!PathUtil::within(b, a, windows));
            const auto rel = PathUtil::relative(b, a, windows);
            // Its first part never climbs; a name like "..x" is a name.
            FUZZ_CHECK(rel && rel->section(windows ? QLatin1Char('\\') : QLatin1Char('/'), 0, 0) != QLatin1String(".."));
        }
        // A path mapped to the other side never climbs out of its folder.
        if (const auto other = PathUtil::getOtherSidePath(a, b, windows, QStringLiteral("/base"), false))
            FUZZ_CHECK(*other == QLatin1String("/base") || PathUtil::within(QStringLiteral("/base"), *other, false)
                       || other->startsWith(QLatin1String("/base/")));
        PathUtil::validName(b, windows);
    }
    return 0;
}
