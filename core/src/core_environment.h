// The environment the core answers and hands to its HTTP code: the
// process's own, with the values set through the core kept in a guarded map
// of their own. setenv() would race the getenv() of HTTP worker threads.
#pragma once

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quillon::core {

class CoreEnvironment
{
public:
    static std::string get(const std::string &name)
    {
        if (std::optional<std::string> value = overridden(name))
            return *value;
        const char *value = std::getenv(name.c_str());
        return value ? value : "";
    }

    // Only a value set through the core; nullopt leaves the process's own.
    static std::optional<std::string> overridden(const std::string &name)
    {
        State &s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.values.find(name);
        return it == s.values.end() ? std::nullopt : std::optional(it->second);
    }

    static void set(const std::string &name, const std::string &value)
    {
        State &s = state();
        std::lock_guard lock(s.mutex);
        s.values[name] = value;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::map<std::string, std::string> values;
    };
    static State &state()
    {
        static State s;
        return s;
    }
};

} // namespace quillon::core
