// Exports the runner calls before any window exists.
#include <quillon/wire_types.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::string> processArguments()
{
    std::vector<std::string> args;
#if defined(__linux__)
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
#endif
    return args;
}

} // namespace

extern "C" {

// The stand-in core has no service of its own: a "--service" start is done
// here and needs no window. Any other start gets no extra texts.
QUILLON_EXPORT char **quillon_core_main_args(int32_t *count)
{
    *count = 0;
    const auto args = processArguments();
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--service")
            return nullptr;
    }
    return new char *[1]{nullptr};
}

QUILLON_EXPORT void free_c_args(char **args, int32_t count)
{
    if (!args)
        return;
    for (int32_t i = 0; i < count; ++i)
        delete[] args[i];
    delete[] args;
}

QUILLON_EXPORT int32_t quillon_is_disable_installation(void)
{
    const char *value = std::getenv("QUILLON_DISABLE_INSTALLATION");
    return value && std::strcmp(value, "1") == 0 ? 1 : 0;
}

// Nonzero keeps the runner's default name unless QUILLON_APP_NAME names another.
QUILLON_EXPORT int32_t get_quillon_app_name(uint16_t *buffer, int32_t length)
{
    const char *name = std::getenv("QUILLON_APP_NAME");
    if (!name || !*name || !buffer || length <= 1)
        return -1;
    // ASCII names only: the stand-in has no UTF-16 converter.
    int32_t i = 0;
    for (; name[i] && i < length - 1; ++i)
        buffer[i] = static_cast<unsigned char>(name[i]);
    buffer[i] = 0;
    return 0;
}

} // extern "C"
