// The readers of the core's JSON and text answers. The first byte picks the
// reader, the rest is the answer.
#include "fuzz_support.h"

#include "bridge/core_result_forms.h"

#include <cstdio>
#include <cstdlib>

using namespace quillon::forms;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tavelin::fuzz::quietLog();
    return 0;
}

// Most results are dropped, so those readers fail a run only by crashing, letting an exception
// escape or tripping a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Without a first byte there is no selector, and size - 1 would wrap around.
    if (size == 0)
        return 0;
    const QString answer = tavelin::fuzz::text(data + 1, size - 1);
    // The low four bits choose: 0x31 is 49, and 49 % 16 = 1. Renumbering cases changes what saved
    // inputs exercise.
    switch (data[0] % 16) {
    case 0:
        parseGlobalOptions(answer);
        break;
    case 1:
        if (const auto record = parsePeerSync(answer)) {
            for (const PortForwardRule &rule : record->portForwards)
                FUZZ_CHECK(rule.localPort >= 0 && rule.localPort <= 65535 && rule.remotePort >= 0 && rule.remotePort <= 65535);
        }
        break;
    case 2:
        parseLangs(answer);
        break;
    case 3:
        parseHttpStatus(answer);
        break;
    case 4:
        // The absent answer can't be spelled as input text, so it is passed here.
        parseHttpStatus(std::nullopt);
        parseAsyncStatus(answer);
        break;
    case 5:
        // Splitting keeps empty parts, so an empty answer arrives as one empty string, not an
        // empty list.
        parseSocks(answer.split(QLatin1Char('\n')));
        break;
    case 6:
        if (const auto visible = parsePeerTabVisible(answer))
            FUZZ_CHECK(visible->size() == kPeerTabCount);
        break;
    case 7:
        if (const auto order = parsePeerTabOrder(answer))
            FUZZ_CHECK(order->size() == kPeerTabCount);
        break;
    case 8: {
        const int index = parsePeerTabIndex(answer);
        // A plain int can't signal refusal, so any text must yield a usable index.
        FUZZ_CHECK(index >= 0 && index < kPeerTabCount);
        break;
    }
    case 9:
        parseDraggablePosition(answer);
        break;
    case 10:
        parseMenubarPinned(answer);
        break;
    case 11:
        parseDownloadData(answer);
        break;
    case 12:
        parseResolvedApiServer(answer);
        break;
    case 13:
        // "a\nb\nc" gives "a" and "b\nc"; without a line feed the second is empty.
        labelWithHostname(answer.section(QLatin1Char('\n'), 0, 0), answer.section(QLatin1Char('\n'), 1));
        break;
    // Remainders 14 and 15 land here.
    default:
        jsonObject(answer);
        jsonArray(answer);
        break;
    }
    return 0;
}
