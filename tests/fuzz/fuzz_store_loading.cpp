// The core's store files as found on disk (another process, another
// version, a damaged disk): read, listed and opened without a crash.
#include "config_store.h"
#include "fuzz_key_folder.h"
#include "secret_box.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace quillon::core;

namespace {

std::filesystem::path g_folder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_folder = tavelin::fuzz::useKeyFolder("fuzz-store");
    // A key, so that sealed values can open.
    sealSecret("seed");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        std::ofstream out(g_folder / "options.json", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    }
    ConfigStore store("options.json");
    for (const std::string &name : store.sections()) {
        const nlohmann::json plain = store.section(name, false);
        for (auto it = plain.begin(); it != plain.end(); ++it) {
            if (store.get(name, it.key()) != it->get<std::string>())
                std::abort();
        }
        try {
            store.section(name, true);
        } catch (const UnreadableSecret &) {
        }
        for (const char *key : {"password", "unlock-pin", "id", ""}) {
            store.has(name, key);
            try {
                store.get(name, key);
            } catch (const UnreadableSecret &) {
            }
        }
    }
    // Damaged copies kept aside would pile up over a run.
    for (const auto &entry : std::filesystem::directory_iterator(g_folder)) {
        if (entry.path().filename().string().rfind("options.json", 0) == 0)
            std::filesystem::remove(entry.path());
    }
    return 0;
}
