// Values and answers of the runner's method channels, in the kinds of the
// engine's standard method-call codec.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavelin::win32 {

// Holds a channel value as a variant and a call's answer as a kind with a value or an error code
// and message. The forward declaration lets the list and map aliases name the type before it is
// complete, which makes values nest. Maps are vectors of pairs, so they keep their order and don't
// reject duplicate keys.
struct ChannelValue;
using ChannelList = std::vector<ChannelValue>;
using ChannelMap = std::vector<std::pair<ChannelValue, ChannelValue>>;

struct ChannelValue
{
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, ChannelList, ChannelMap> value;

    ChannelValue() = default;
    template<typename T>
    ChannelValue(T v) : value(std::move(v)) {}
    // Without this overload a literal would reach the template as a pointer, which a variant may
    // turn into bool.
    ChannelValue(const char *text) : value(std::string(text)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(value); }
    // The kind must match exactly: an int64_t holding 5 gives null for as<int32_t>().
    template<typename T>
    const T *as() const { return std::get_if<T>(&value); }

    // The entry of a map under a text key, or null.
    const ChannelValue *find(std::string_view key) const
    {
        if (const auto *map = as<ChannelMap>()) {
            // The first matching key wins, and keys that aren't text are skipped. The result
            // points into this value and lasts only as long as the map is unchanged.
            for (const auto &[k, v] : *map) {
                if (const auto *text = k.as<std::string>(); text && *text == key)
                    return &v;
            }
        }
        return nullptr;
    }
};

struct MethodReply
{
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    ChannelValue value;
    std::string code;
    std::string message;

    static MethodReply success(ChannelValue v = {}) { return {Kind::Success, std::move(v), {}, {}}; }
    static MethodReply error(std::string code, std::string message) { return {Kind::Error, {}, std::move(code), std::move(message)}; }
    static MethodReply notImplemented() { return {}; }
};

} // namespace tavelin::win32
