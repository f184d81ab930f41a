#include "config_store.h"

#include "secret_box.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace quillon::core {

namespace {

void makeDirs(const std::string &path)
{
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/')
            ::mkdir(path.substr(0, i).c_str(), 0700);
    }
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

std::string configDir()
{
    static const std::string dir = [] {
        std::string path;
        if (const char *env = std::getenv("QUILLON_CONFIG_DIR"); env && *env)
            path = env;
        else if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
            path = std::string(xdg) + "/Tavelin";
        else
            path = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/.config/Tavelin";
        makeDirs(path);
        ::chmod(path.c_str(), 0700);
        return path;
    }();
    return dir;
}

bool isSecretKey(const std::string &key)
{
    const std::string k = lower(key);
    return k.find("password") != std::string::npos || k.find("token") != std::string::npos
        || k.find("secret") != std::string::npos || k == "unlock-pin" || k == "2fa" || k == "bot"
        // the directory caches carry the access token they were written under
        || k == "ab_cache" || k == "group_cache";
}

bool writeFileAtomically(const std::string &path, const std::string &text)
{
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

ConfigStore::ConfigStore(std::string fileName)
    : m_fileName(std::move(fileName))
{
}

void ConfigStore::loadLocked()
{
    if (m_loaded)
        return;
    m_loaded = true;
    std::ifstream in(configDir() + "/" + m_fileName);
    if (!in)
        return;
    std::stringstream text;
    text << in.rdbuf();
    // A damaged file is set aside rather than lost on the next write.
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (parsed.is_object()) {
        m_data = std::move(parsed);
    } else {
        const std::string path = configDir() + "/" + m_fileName;
        std::rename(path.c_str(), (path + ".damaged").c_str());
    }
}

void ConfigStore::saveLocked()
{
    writeFileAtomically(configDir() + "/" + m_fileName, m_data.dump(1));
}

std::string ConfigStore::get(const std::string &section, const std::string &key)
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    auto s = m_data.find(section);
    if (s == m_data.end() || !s->is_object())
        return {};
    auto v = s->find(key);
    if (v == s->end() || !v->is_string())
        return {};
    return openSecret(v->get<std::string>());
}

void ConfigStore::set(const std::string &section, const std::string &key, const std::string &value)
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    auto &s = m_data[section];
    if (!s.is_object())
        s = nlohmann::json::object();
    if (value.empty())
        s.erase(key);
    else
        s[key] = isSecretKey(key) ? sealSecret(value) : value;
    if (s.empty())
        m_data.erase(section);
    saveLocked();
}

nlohmann::json ConfigStore::section(const std::string &section)
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    nlohmann::json out = nlohmann::json::object();
    auto s = m_data.find(section);
    if (s == m_data.end() || !s->is_object())
        return out;
    for (auto it = s->begin(); it != s->end(); ++it) {
        if (it->is_string())
            out[it.key()] = openSecret(it->get<std::string>());
    }
    return out;
}

void ConfigStore::removeSection(const std::string &section)
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    if (m_data.erase(section))
        saveLocked();
}

std::vector<std::string> ConfigStore::sections()
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    std::vector<std::string> out;
    for (auto it = m_data.begin(); it != m_data.end(); ++it)
        out.push_back(it.key());
    return out;
}

ConfigStore &globalOptions()
{
    static ConfigStore s("options.json");
    return s;
}
ConfigStore &localOptions()
{
    static ConfigStore s("local.json");
    return s;
}
ConfigStore &localUiOptions()
{
    static ConfigStore s("local_ui.json");
    return s;
}
ConfigStore &peerOptions()
{
    static ConfigStore s("peers.json");
    return s;
}
ConfigStore &peerUiOptions()
{
    static ConfigStore s("peers_ui.json");
    return s;
}
ConfigStore &userDefaults()
{
    static ConfigStore s("user_default.json");
    return s;
}
ConfigStore &deviceState()
{
    static ConfigStore s("device.json");
    return s;
}

} // namespace quillon::core
