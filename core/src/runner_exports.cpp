// Exports the runner calls before any window exists.
#include "build_config.h"

#include <quillon/wire_types.h>

#include <algorithm>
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

// Strict UTF-8 to UTF-16; empty for a text that is not valid UTF-8.
std::u16string utf16Of(const std::string &text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const int extra = byte < 0x80 ? 0 : (byte >> 5) == 0x6 ? 1 : (byte >> 4) == 0xE ? 2 : (byte >> 3) == 0x1E ? 3 : -1;
        if (extra < 0 || text.size() - i <= static_cast<std::size_t>(extra))
            return {};
        char32_t code = extra == 0 ? byte : byte & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                return {};
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return {};
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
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
    return quillon::core::buildConfig().disableInstallation ? 1 : 0;
}

// The build's application name, as the app's build queries answer it.
// Nonzero (the runner keeps its default) when it does not fit the buffer
// or is not valid UTF-8.
QUILLON_EXPORT int32_t get_quillon_app_name(uint16_t *buffer, int32_t length)
{
    if (!buffer || length <= 1)
        return -1;
    const std::u16string name = utf16Of(quillon::core::buildConfig().appName);
    if (name.empty() || name.size() >= static_cast<std::size_t>(length))
        return -1;
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    return 0;
}

} // extern "C"
