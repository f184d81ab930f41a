// Deep links from other programs: the URI reader, the switches a link
// stands for and the log forms, which must never show a query.
#include "fuzz_support.h"

#include "shell/deep_links.h"

#include <cstdio>
#include <cstdlib>

using namespace quillon::shell;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tavelin::fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString link = tavelin::fuzz::text(data, size);
    const QString logged = linkForLog(link);
    FUZZ_CHECK(!logged.contains(QLatin1Char('?')) && !logged.contains(QLatin1Char('#')));
    QStringList args = link.split(QLatin1Char(' '));
    if (const std::optional<UriLink> uri = UriLink::parse(link)) {
        if (const std::optional<QStringList> switches = urlLinkToCmdArgs(*uri))
            args += *switches;
    }
    // Logged switches never show a password or a link's query.
    const QStringList shown = cmdArgsForLog(args);
    FUZZ_CHECK(shown.size() == args.size());
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i - 1] == QLatin1String("--password"))
            FUZZ_CHECK(shown[i] == QLatin1String("***"));
    }
    const QString encoded = encodeQueryValue(link);
    FUZZ_CHECK(!encoded.contains(QLatin1Char('+')) && !encoded.contains(QLatin1Char('&')) && !encoded.contains(QLatin1Char(' ')));
    return 0;
}
