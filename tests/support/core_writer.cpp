// A writer of one option through the core's exports, without Qt so that it
// starts in a moment (tests start and kill hundreds of them):
//   core_writer LIBRARY KEY BYTES
// prints "writing", then sets KEY to BYTES long values ("aaa...", "bbb...",
// ...) one after the other, each awaited, until it is killed.
#include "quillon_wire_fn.h"

#include <quillon/wire_types.h>

#include <dlfcn.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
std::condition_variable g_replied;
int64_t g_lastReply = 0;

// The core's replies: only that one came matters here.
bool post(EnginePort port, EngineObject *)
{
    std::lock_guard lock(g_mutex);
    g_lastReply = port;
    g_replied.notify_all();
    return true;
}

template<typename F>
F resolve(void *library, const char *name)
{
    void *symbol = dlsym(library, name);
    if (!symbol) {
        std::fprintf(stderr, "no export %s\n", name);
        std::exit(1);
    }
    return reinterpret_cast<F>(symbol);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: core_writer LIBRARY KEY BYTES\n");
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    resolve<store_post_cobject_fn>(library, "store_post_cobject")(&post);
    auto newText = resolve<new_uint_8_list_0_fn>(library, "new_uint_8_list_0");
    auto setOption = resolve<wire_main_set_option_fn>(library, "wire_main_set_option");
    auto text = [&](const std::string &value) {
        wire_uint_8_list *list = newText(static_cast<int32_t>(value.size()));
        std::memcpy(list->ptr, value.data(), value.size());
        return list;
    };
    const std::string key = argv[2];
    const std::size_t bytes = std::strtoul(argv[3], nullptr, 10);
    std::printf("writing\n");
    std::fflush(stdout);
    for (int64_t port = 1;; ++port) {
        setOption(port, text(key), text(std::string(bytes, char('a' + port % 26))));
        std::unique_lock lock(g_mutex);
        g_replied.wait(lock, [port] { return g_lastReply == port; });
    }
}
