#include "config_store.h"

#include "core_log.h"
#include "secret_box.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <thread>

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

std::string folderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string baseName(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes a rename in the folder last through a power cut.
void syncFolder(const std::string &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

constexpr const char *kTemporaryMark = ".tmp-";

// Temporary files are made only under the store's lock, so any found while
// holding it were left by a writer that died.
void removeStaleTemporaries(const std::string &path)
{
    const std::string prefix = baseName(path) + kTemporaryMark;
    DIR *dir = ::opendir(folderOf(path).c_str());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::string_view(entry->d_name).starts_with(prefix))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

bool readWholeFile(int fd, std::string &out)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Whether a store file of the folder may have changed since a count was
// read, so that a read checks its file only after a change instead of at
// every call (a stat costs more than the rest of a synchronous call). Two
// sources: a counter that every core writing to the folder bumps after its
// rename, shared by the processes through a small file each maps, which a
// read in any process sees at once; and a watch on the folder for writers
// that are not a core (an editor, a script), seen as soon as its thread
// wakes.
class StoreChanges
{
public:
    explicit StoreChanges(const std::string &folder)
    {
        const std::string path = folder + "/.store-changes";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return;
        struct stat info = {};
        // Never made smaller: another process may have it mapped.
        const bool sized = ::fstat(fd, &info) == 0 && (info.st_size >= off_t(sizeof(std::uint64_t)) || ::ftruncate(fd, sizeof(std::uint64_t)) == 0);
        void *mapped = sized ? ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        ::close(fd);
        if (mapped == MAP_FAILED)
            return;
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(),
                                             IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
                                                 | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
            if (watch >= 0)
                ::close(watch);
            ::munmap(mapped, sizeof(std::uint64_t));
            return;
        }
        m_shared = static_cast<std::uint64_t *>(mapped);
        std::thread([this, watch] { follow(watch); }).detach();
    }

    // 0 when changes cannot be followed here: every read checks its file.
    std::uint64_t count() const
    {
        if (!m_shared || m_watchLost.load(std::memory_order_acquire))
            return 0;
        return std::atomic_ref<std::uint64_t>(*m_shared).load(std::memory_order_acquire) + m_watched.load(std::memory_order_acquire);
    }

    // After a write of this process, once the file is in place.
    void bump()
    {
        if (m_shared)
            std::atomic_ref<std::uint64_t>(*m_shared).fetch_add(1, std::memory_order_acq_rel);
    }

private:
    void follow(int watch)
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            bool lost = n <= 0;
            for (ssize_t at = 0; !lost && at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                lost = event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
            // An overflowed queue counts as a change like any other.
            m_watched.fetch_add(1, std::memory_order_acq_rel);
            if (lost) {
                // The folder went: back to checking the files at every read.
                m_watchLost.store(true, std::memory_order_release);
                ::close(watch);
                return;
            }
        }
    }

    std::uint64_t *m_shared = nullptr;
    // From 1: a count of 0 means unknown.
    std::atomic<std::uint64_t> m_watched{1};
    std::atomic<bool> m_watchLost{false};
};

StoreChanges &storeChanges();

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

namespace {

StoreChanges &storeChanges()
{
    // Its thread runs until the process ends: never destroyed.
    static StoreChanges *changes = new StoreChanges(configDir());
    return *changes;
}

} // namespace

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
    std::string temp = path + kTemporaryMark + "XXXXXX";
    // mkstemp: a new file of this writer alone (O_EXCL), mode 0600.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        logWarning("cannot write " + path + ": " + systemError(errno));
        return false;
    }
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        logWarning("cannot write " + path + ": " + systemError(error));
        return false;
    };
    if (::fchmod(fd, 0600) != 0)
        return fail(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        logWarning("cannot write " + path + ": " + systemError(error));
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        logWarning("cannot write " + path + ": " + systemError(error));
        return false;
    }
    syncFolder(folderOf(path));
    return true;
}

FileLock::FileLock(const std::string &path)
{
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        logWarning("cannot open the lock file " + path + ": " + systemError(errno));
        return;
    }
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        logWarning("cannot lock " + path + ": " + systemError(errno));
        ::close(m_fd);
        m_fd = -1;
        return;
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

bool keepDamagedAside(const std::string &path, const std::string &why)
{
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + ".damaged-" + stamp;
    std::string target = base;
    // Never replace an earlier copy: each damage keeps its own.
    for (int n = 2; ::access(target.c_str(), F_OK) == 0; ++n)
        target = base + "-" + std::to_string(n);
    if (::rename(path.c_str(), target.c_str()) != 0) {
        logWarning(baseName(path) + " is damaged (" + why + ") and cannot be kept aside: " + systemError(errno));
        return false;
    }
    storeChanges().bump();
    // It may still hold sealed values: for this user only, like the stores.
    ::chmod(target.c_str(), 0600);
    logWarning(baseName(path) + " is damaged (" + why + "): kept as " + baseName(target));
    return true;
}

struct ConfigStore::Snapshot
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    std::shared_ptr<const nlohmann::json> data;
    // The version read, held open: its inode number cannot go to a later
    // version meanwhile, which a coarse clock could give the same size and
    // time of change.
    int fd = -1;

    Snapshot() = default;
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
    ~Snapshot()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool sameFile(const struct stat &info) const
    {
        return info.st_dev == device && info.st_ino == inode && info.st_size == size && info.st_mtim.tv_sec == modified.tv_sec
            && info.st_mtim.tv_nsec == modified.tv_nsec;
    }
};

ConfigStore::ConfigStore(std::string fileName)
    : m_fileName(std::move(fileName))
{
}

std::string ConfigStore::path() const
{
    return configDir() + "/" + m_fileName;
}

namespace {

const std::shared_ptr<const nlohmann::json> &emptyContent()
{
    static const auto empty = std::make_shared<const nlohmann::json>(nlohmann::json::object());
    return empty;
}

} // namespace

std::shared_ptr<const nlohmann::json> ConfigStore::load(bool lockHeld)
{
    const auto &empty = emptyContent();
    // A write reads what is there under its lock; a read trusts what it
    // checked last while nothing in the folder changed since.
    const std::uint64_t seen = lockHeld ? 0 : storeChanges().count();
    {
        std::lock_guard lock(m_mutex);
        if (seen != 0 && seen == m_checkedAt)
            return m_cache ? m_cache->data : empty;
    }
    const std::string file = path();
    struct stat info = {};
    {
        std::lock_guard lock(m_mutex);
        if (::stat(file.c_str(), &info) != 0) {
            m_cache.reset();
            m_checkedAt = seen;
            return empty;
        }
        if (m_cache && m_cache->sameFile(info)) {
            m_checkedAt = seen;
            return m_cache->data;
        }
    }
    // Writers replace the file whole, so what this descriptor reads is one
    // complete version, and fstat names that version.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return empty;
    std::string text;
    const bool whole = ::fstat(fd, &info) == 0 && readWholeFile(fd, text);
    const int error = errno;
    if (!whole) {
        ::close(fd);
        logWarning("cannot read " + file + ": " + systemError(error));
        return empty;
    }
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object() && !text.empty()) {
        ::close(fd);
        // Set aside rather than lost on the next write; only if it is still
        // the version read, which the lock keeps from changing meanwhile.
        std::unique_ptr<FileLock> fileLock;
        if (!lockHeld)
            fileLock = std::make_unique<FileLock>(file + ".lock");
        struct stat now = {};
        Snapshot damaged;
        damaged.device = info.st_dev;
        damaged.inode = info.st_ino;
        damaged.size = info.st_size;
        damaged.modified = info.st_mtim;
        if (::stat(file.c_str(), &now) == 0 && damaged.sameFile(now))
            keepDamagedAside(file, "not a JSON object");
        else if (!lockHeld)
            return load(false); // replaced meanwhile: read the new version
        return empty;
    }
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->device = info.st_dev;
    snapshot->inode = info.st_ino;
    snapshot->size = info.st_size;
    snapshot->modified = info.st_mtim;
    snapshot->fd = fd;
    snapshot->data = parsed.is_object() ? std::make_shared<const nlohmann::json>(std::move(parsed)) : empty;
    std::lock_guard lock(m_mutex);
    m_cache = snapshot;
    m_checkedAt = seen;
    return snapshot->data;
}

template<typename Change>
bool ConfigStore::update(Change &&change)
{
    const std::string file = path();
    FileLock lock(file + ".lock");
    if (!lock) {
        logWarning("cannot write " + file + ": its lock file cannot be taken");
        return false;
    }
    removeStaleTemporaries(file);
    nlohmann::json data = *load(true);
    if (!change(data))
        return true;
    if (!writeFileAtomically(file, data.dump(1)))
        return false;
    storeChanges().bump();
    return true;
}

std::string ConfigStore::get(const std::string &section, const std::string &key)
{
    const auto data = load(false);
    auto s = data->find(section);
    if (s == data->end() || !s->is_object())
        return {};
    auto v = s->find(key);
    if (v == s->end() || !v->is_string())
        return {};
    if (!isSecretKey(key))
        return v->get<std::string>();
    std::optional<std::string> opened = openSecret(v->get<std::string>());
    if (!opened)
        throw UnreadableSecret(key);
    return std::move(*opened);
}

bool ConfigStore::has(const std::string &section, const std::string &key)
{
    const auto data = load(false);
    auto s = data->find(section);
    if (s == data->end() || !s->is_object())
        return false;
    auto v = s->find(key);
    return v != s->end() && v->is_string() && !v->get_ref<const std::string &>().empty();
}

namespace {

// An empty value removes the key, and an emptied section goes with it.
void putValue(nlohmann::json &data, const std::string &section, const std::string &key, const std::string &value)
{
    auto &s = data[section];
    if (!s.is_object())
        s = nlohmann::json::object();
    if (value.empty())
        s.erase(key);
    else
        s[key] = value;
    if (s.empty())
        data.erase(section);
}

} // namespace

bool ConfigStore::set(const std::string &section, const std::string &key, const std::string &value)
{
    std::string stored = value;
    if (!value.empty() && isSecretKey(key)) {
        try {
            stored = sealSecret(value);
        } catch (const std::exception &error) {
            logWarning("cannot store " + key + " in " + m_fileName + ": " + error.what());
            return false;
        }
    }
    return update([&](nlohmann::json &data) {
        putValue(data, section, key, stored);
        return true;
    });
}

bool ConfigStore::setMany(const std::vector<Entry> &entries)
{
    for (const Entry &entry : entries) {
        if (!entry.value.empty() && isSecretKey(entry.key)) {
            logWarning("cannot store " + entry.key + " in " + m_fileName + " without sealing it");
            return false;
        }
    }
    return update([&](nlohmann::json &data) {
        for (const Entry &entry : entries)
            putValue(data, entry.section, entry.key, entry.value);
        return true;
    });
}

bool ConfigStore::change(const std::string &section, const std::string &key,
                         const std::function<std::optional<std::string>(const std::string &current)> &change)
{
    return update([&](nlohmann::json &data) {
        std::string current;
        if (auto s = data.find(section); s != data.end() && s->is_object()) {
            if (auto v = s->find(key); v != s->end() && v->is_string())
                current = v->get<std::string>();
        }
        std::optional<std::string> next = change(current);
        if (!next)
            return false;
        putValue(data, section, key, *next);
        return true;
    });
}

nlohmann::json ConfigStore::section(const std::string &section, bool withSecrets)
{
    const auto data = load(false);
    nlohmann::json out = nlohmann::json::object();
    auto s = data->find(section);
    if (s == data->end() || !s->is_object())
        return out;
    for (auto it = s->begin(); it != s->end(); ++it) {
        if (!it->is_string())
            continue;
        if (!isSecretKey(it.key())) {
            out[it.key()] = *it;
        } else if (withSecrets) {
            std::optional<std::string> opened = openSecret(it->get<std::string>());
            if (!opened)
                throw UnreadableSecret(it.key());
            out[it.key()] = std::move(*opened);
        }
    }
    return out;
}

bool ConfigStore::removeSection(const std::string &section)
{
    return update([&](nlohmann::json &data) { return data.erase(section) > 0; });
}

std::vector<std::string> ConfigStore::sections()
{
    const auto data = load(false);
    std::vector<std::string> out;
    for (auto it = data->begin(); it != data->end(); ++it)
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

void makeStores()
{
    configDir();
    storeChanges();
    emptyContent();
    for (ConfigStore &(*store)() : {globalOptions, localOptions, localUiOptions, peerOptions, peerUiOptions, userDefaults, deviceState})
        store();
}

} // namespace quillon::core
