// A listing as the core or a peer delivers it ("file_dir" values): parsed
// strictly, then formatted and sorted in every order both ways. The first
// byte picks the path style and the order.
#include "fuzz_support.h"

#include "files/file_directory.h"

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
    if (size == 0)
        return 0;
    const bool windows = data[0] & 1;
    const auto sort = static_cast<SortBy>((data[0] >> 1) % 4);
    const bool ascending = data[0] & 8;
    const QString text = tavelin::fuzz::text(data + 1, size - 1);
    FileDirectory listing;
    try {
        listing = FileDirectory::fromJsonText(text);
    } catch (const FileError &) {
        return 0;
    }
    const qsizetype count = listing.entries.size();
    listing.format(windows, sort);
    listing.changeSortStyle(sort, ascending);
    // Sorting keeps every row, and the folders ahead of the files but by time.
    FUZZ_CHECK(listing.entries.size() == count);
    if (sort != SortBy::modified) {
        bool files = false;
        for (const EntryPtr &entry : listing.entries) {
            files = files || !entry->canOpen();
            FUZZ_CHECK(!(files && entry->canOpen()));
        }
    }
    FileDirEvent::decode({{"value", text}, {"is_local", "false"}});
    return 0;
}
