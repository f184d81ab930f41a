// Sealed secrets as found in a store: opened without a crash, and whatever
// is sealed opens to itself.
#include "config_store.h"
#include "fuzz_key_folder.h"
#include "secret_box.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace quillon::core;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tavelin::fuzz::useKeyFolder("fuzz-secret");
    sealSecret("seed");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text = size ? std::string(reinterpret_cast<const char *>(data), size) : std::string();
    const std::optional<std::string> opened = openSecret(text);
    if (!isSealed(text) && opened != text)
        std::abort();
    if (openSecret(sealSecret(text)) != text)
        std::abort();
    return 0;
}
