// Link detection in message-box texts, which come from peers and servers:
// only web links are ever found.
#include "fuzz_support.h"

#include "ui/msg_box.h"

#include <QUrl>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tavelin::fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (const std::optional<QUrl> link = quillon::shell::parseWebLink(tavelin::fuzz::text(data, size))) {
        const QString scheme = link->scheme().toLower();
        FUZZ_CHECK(scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    }
    return 0;
}
