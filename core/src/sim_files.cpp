/*
 * Turns folders into JSON listings, both for simulated peers and for this computer. A peer's path
 * is parsed in the peer's style, its links are resolved into a Place below the root, and the Place
 * is reopened step by step without following links; local paths are opened directly. From there
 * both sides share the same descriptor-based readers and walkers. PeerFolder::of must come first
 * for a peer, since it makes the root, drives and home that later calls rely on. Failures leave as
 * FileError, with errno read right after the failing call.
 */
#include "sim_files.h"

#include "config_store.h"
#include "sim_log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::sim {

using nlohmann::json;

// Named: a unity build merges the anonymous namespaces of its files.
namespace folder_walk {

// Bounds of a walk through a tree, so that a pathological one ends.
constexpr int kMaxDepth = 256;
// Caps the entries of one folder in readFolder and, separately, the results that one walk gathers
// over all its folders.
constexpr std::size_t kMaxEntries = 1000000;
// resolve gives up with ELOOP at the 33rd link of one path, which ends links that point at each
// other.
constexpr int kMaxLinkHops = 32;

[[noreturn]] void denied(const std::string &path)
{
    throw FileError("Access denied: " + path);
}

bool isHidden(const std::string &name)
{
    return !name.empty() && name.front() == '.';
}

// Expects st to be taken without following links, as readFolder does; otherwise the link branch is
// never reached. A folder keeps size 0, and a link gets the size of the link itself, not of its
// target.
FolderEntry describe(int dirFd, const char *name, const struct stat &st)
{
    FolderEntry entry;
    entry.name = name;
    entry.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
    if (S_ISDIR(st.st_mode)) {
        entry.type = entry_type::folder;
        return entry;
    }
    entry.size = static_cast<int64_t>(st.st_size);
    if (S_ISLNK(st.st_mode)) {
        // Only the kind of the target is looked at; nothing behind it is opened.
        struct stat target;
        // Flags 0 make this call follow the link. A dangling link fails here and so counts as a
        // fileLink.
        const bool folder = ::fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        entry.type = folder ? entry_type::folderLink : entry_type::fileLink;
        return entry;
    }
    entry.type = entry_type::file;
    entry.regular = S_ISREG(st.st_mode);
    return entry;
}

// O_NOFOLLOW makes the open fail if the folder was swapped for a link after it was listed. Failure
// comes back as an empty Fd, so the caller must read errno before making another call.
Fd openFolderAt(int dirFd, const std::string &name)
{
    return Fd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Depth-first walk in which prefix is one shared stack: it holds the names from the start folder
// down to dirFd, and each level pops what it pushed. Every level keeps its folder's descriptor
// open while the levels below it run.
void collectFiles(int dirFd, bool showHidden, bool withLinks, std::vector<std::string> &prefix, std::vector<TreeFile> &out,
                  int depth)
{
    // The start folder has depth 0, so folders down to 256 levels below it are read and the next
    // level throws.
    if (depth > kMaxDepth)
        throw FileError("Too many nested folders");
    for (FolderEntry &entry : readFolder(dirFd, showHidden)) {
        if (entry.type == entry_type::folder) {
            Fd sub = openFolderAt(dirFd, entry.name);
            if (!sub) {
                if (errno == ENOENT)
                    continue; // gone meanwhile
                throwSystemError(errno);
            }
            prefix.push_back(entry.name);
            collectFiles(sub.get(), showHidden, withLinks, prefix, out, depth + 1);
            prefix.pop_back();
            continue;
        }
        // Links carry regular == false, so this one test drops them together with sockets and
        // devices.
        if (!withLinks && !entry.regular)
            continue;
        if (out.size() >= kMaxEntries)
            throw FileError("Too many files");
        TreeFile file;
        file.parts = prefix;
        // The name is copied before entry is moved away in the next step; the other way round the
        // last part would be empty. With prefix {"a", "b"} and the entry "c", parts becomes {"a",
        // "b", "c"}.
        file.parts.push_back(entry.name);
        file.entry = std::move(entry);
        out.push_back(std::move(file));
    }
}

// Walks like collectFiles, but reports only folders that have no entries to show. If "a" holds
// nothing but the empty folder "b", the result is {"a", "b"} alone, because "a" itself has an
// entry.
void collectEmpty(int dirFd, bool showHidden, std::vector<std::string> &prefix, std::vector<std::vector<std::string>> &out,
                  int depth)
{
    if (depth > kMaxDepth)
        throw FileError("Too many nested folders");
    const std::vector<FolderEntry> entries = readFolder(dirFd, showHidden);
    // At the top level prefix is still empty, so an empty start folder is reported as an empty
    // list of parts; emptyListings relies on that.
    if (entries.empty()) {
        out.push_back(prefix);
        return;
    }
    for (const FolderEntry &entry : entries) {
        if (entry.type != entry_type::folder)
            continue;
        Fd sub = openFolderAt(dirFd, entry.name);
        if (!sub) {
            if (errno == ENOENT)
                continue;
            throwSystemError(errno);
        }
        if (out.size() >= kMaxEntries)
            throw FileError("Too many folders");
        prefix.push_back(entry.name);
        collectEmpty(sub.get(), showHidden, prefix, out, depth + 1);
        prefix.pop_back();
    }
}

json listingJson(int64_t id, const std::string &path, json entries)
{
    // nlohmann reads a braced list of pairs that each start with a string as an object, not as an
    // array.
    return {{"id", id}, {"path", path}, {"entries", std::move(entries)}};
}

// Text of plain printable ASCII is copied as it is; anything else goes to the JSON library for
// escaping. Nothing is written to out before the scan ends, so the slow branch can start afresh,
// and its result already includes the quotes.
void appendJsonString(std::string &out, const std::string &text)
{
    for (const char c : text) {
        // Bytes of 0x80 and above take the slow branch whether char is signed or not: as signed
        // they are negative and below 0x20, as unsigned they are above 0x7e.
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            out += jsonText(json(text));
            return;
        }
    }
    out += '"';
    out += text;
    out += '"';
}

// The text jsonText(listingJson(...)) gives, written straight: a hundred
// thousand JSON objects cost several times the folder's read.
std::string listingText(int64_t id, const std::string &path, const std::vector<FolderEntry> &entries, const json &added)
{
    std::string out;
    // An estimate that saves regrowing, not a limit: 100 entries reserve 64 + 8000 bytes, and
    // longer names still fit.
    out.reserve(64 + entries.size() * 80);
    out += "{\"entries\":[";
    bool first = true;
    for (const FolderEntry &entry : entries) {
        // Puts a comma before each item but the first. The flag carries over to the added items
        // below, so the commas are right even when the folder itself is empty.
        if (!std::exchange(first, false))
            out += ',';
        // The keys go out in alphabetical order, here and for entries, id and path, because
        // nlohmann's default object sorts them. A field added to entryJson or listingJson has to
        // be added here too, at its sorted place.
        out += "{\"entry_type\":";
        out += std::to_string(entry.type);
        out += ",\"modified_time\":";
        out += std::to_string(entry.modified);
        out += ",\"name\":";
        appendJsonString(out, entry.name);
        out += ",\"size\":";
        out += std::to_string(entry.size);
        out += '}';
    }
    for (const json &item : added) {
        if (!std::exchange(first, false))
            out += ',';
        out += jsonText(item);
    }
    out += "],\"id\":";
    out += std::to_string(id);
    out += ",\"path\":";
    appendJsonString(out, path);
    out += '}';
    return out;
}

// Gives one listing with id 0 and no entries for each empty folder. With base "/home/user" and
// parts {"a", "b"} the path is "/home/user/a/b"; empty parts stand for the base itself, which then
// keeps its spelling.
json emptyListings(int dirFd, bool showHidden, const std::string &base, const PathStyle &style)
{
    json out = json::array();
    for (const auto &parts : emptyFoldersBelow(dirFd, showHidden))
        out.push_back(listingJson(0, parts.empty() ? base : style.join(base, style.joinAll(parts)), json::array()));
    return out;
}

json removalJson(int dirFd, int64_t id, const std::string &path, bool showHidden, const PathStyle &style)
{
    json entries = json::array();
    for (TreeFile &file : filesBelow(dirFd, showHidden, true)) {
        // Replaces the bare name by the path relative to the listed folder, such as "sub/x.txt",
        // in the separator of the side that is listed. Links and sockets are included, as
        // filesBelow is asked for them.
        file.entry.name = style.joinAll(file.parts);
        entries.push_back(entryJson(file.entry));
    }
    return listingJson(id, path, std::move(entries));
}

// Peer ids name folders: anything but a plain id is written in hex.
std::string folderName(const std::string &id)
{
    // "." and ".." pass the character test but would name the parent folders, so they are ruled
    // out by hand. "/" is not among the allowed characters, hence an id always stays one path
    // component.
    const bool plain = !id.empty() && id.size() <= 64 && id != "." && id != ".."
        && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; });
    if (plain)
        return id;
    static const char digits[] = "0123456789abcdef";
    std::string out = "x";
    // Each byte becomes two digits, high half first: "a b" turns into "x612062", and an empty id
    // into "x". At most 64 bytes are used, so the name has at most 129 characters.
    for (unsigned char c : id.substr(0, 64)) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Makes each leading part of the path in turn. For "/a/b" the first part is empty and skipped,
// then "/a" and "/a/b" are made; parts that exist already are passed over.
void makeFolders(const std::string &path, mode_t mode)
{
    std::string sofar;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        sofar += part;
        if (!sofar.empty() && ::mkdir(sofar.c_str(), mode) != 0 && errno != EEXIST)
            throwSystemError(errno);
        if (end == std::string::npos)
            break;
        sofar += '/';
        start = end + 1;
    }
}

// A folder of an open folder, made when missing; never through a link.
Fd makeFolderAt(int dirFd, const std::string &name)
{
    if (::mkdirat(dirFd, name.c_str(), 0755) != 0 && errno != EEXIST)
        throwSystemError(errno);
    // EEXIST above may also mean a file or a link of that name. This open tells them apart, since
    // it succeeds for a real folder only.
    Fd fd = openFolderAt(dirFd, name);
    if (!fd)
        throwSystemError(errno);
    return fd;
}

// Deterministic bytes for the demo files.
std::string demoBytes(std::size_t size, uint32_t seed, const char *magic = "")
{
    std::string out(magic);
    out.resize(std::max(size, out.size()));
    // The + 1 keeps seed 0 from starting the generator at zero, a state that xorshift never
    // leaves.
    uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = std::strlen(magic); i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x & 0xFF);
    }
    // Matters only when size is shorter than magic, which is then cut to fit.
    out.resize(size);
    return out;
}

// Lines are numbered from 1, as in "1. service started"; zero lines give an empty text.
std::string demoText(const std::string &line, std::size_t lines)
{
    std::string out;
    for (std::size_t i = 1; i <= lines; ++i)
        out += std::to_string(i) + ". " + line + "\n";
    return out;
}

void makeDemoFile(int dirFd, const std::string &name, const std::string &content, int ageDays)
{
    // O_EXCL refuses a name that exists, so seeding never overwrites a file.
    Fd fd(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd)
        throwSystemError(errno);
    // write may take fewer bytes than offered, so the loop goes on from what is done and repeats a
    // call broken by a signal. Empty content skips the loop and leaves an empty file.
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // Files of different ages, so that sorting by time shows something.
    const time_t base = 1735689600; // 2025-01-01
    // Set after the content, because a write would move the modification time to now. An age of 3
    // days gives 1735689600 - 259200 = 1735430400, which is 2024-12-29.
    const struct timespec times[2] = {{base - ageDays * 86400L, 0}, {base - ageDays * 86400L, 0}};
    ::futimens(fd.get(), times);
}

// Expects a home without these files, since makeDemoFile throws on an existing name. The
// descriptor stays the caller's. Archive and Downloads are left empty and so turn up in the
// empty-folder listings, while .settings shows only with showHidden.
void seedHome(int home)
{
    Fd documents = makeFolderAt(home, "Documents");
    makeDemoFile(documents.get(), "report.txt", demoText("The quarter in numbers: sales, costs and plans.", 60), 3);
    makeDemoFile(documents.get(), "budget.csv", demoText("item,amount,month", 20), 12);
    Fd projects = makeFolderAt(documents.get(), "Projects");
    makeDemoFile(projects.get(), "plan.md", demoText("- [ ] a step of the plan", 25), 40);
    makeFolderAt(projects.get(), "Archive");
    Fd pictures = makeFolderAt(home, "Pictures");
    makeDemoFile(pictures.get(), "sunset.png", demoBytes(48 * 1024, 1, "\x89PNG\r\n\x1a\n"), 90);
    Fd music = makeFolderAt(home, "Music");
    makeDemoFile(music.get(), "theme.mp3", demoBytes(320 * 1024, 2, "ID3"), 200);
    makeFolderAt(home, "Downloads");
    makeDemoFile(home, "setup.zip", demoBytes(1024 * 1024 + 123, 3, "PK\x03\x04"), 30);
    makeDemoFile(home, "todo.txt", std::string(), 1);
    makeDemoFile(home, ".settings", "theme=dark\n", 5);
}

} // namespace folder_walk


[[noreturn]] void throwSystemError(int error)
{
    throw FileError(std::error_code(error, std::generic_category()).message());
}

// Adds a separator only where dir does not end in one: "C:\" and "Users" give "C:\Users", not a
// doubled backslash. If either side is empty, the other is returned unchanged.
std::string PathStyle::join(const std::string &dir, const std::string &name) const
{
    if (dir.empty())
        return name;
    if (name.empty())
        return dir;
    return isSeparator(dir.back()) ? dir + name : dir + separator() + name;
}

std::string PathStyle::joinAll(const std::vector<std::string> &parts) const
{
    std::string out;
    for (const auto &part : parts) {
        if (!out.empty())
            out += separator();
        out += part;
    }
    return out;
}

Fd::~Fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Fd &Fd::operator=(Fd &&other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

// Hands ownership to the caller: the Fd is left at -1, and its destructor then closes nothing.
// Both moves are built on this.
int Fd::release()
{
    return std::exchange(m_fd, -1);
}

json entryJson(const FolderEntry &entry)
{
    return {{"entry_type", entry.type}, {"modified_time", entry.modified}, {"name", entry.name}, {"size", entry.size}};
}

std::string jsonText(const json &value)
{
    // The replace handler is needed because file names are arbitrary bytes; the default one throws
    // on invalid UTF-8, and a single such name would fail the whole listing.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<FolderEntry> readFolder(int dirFd, bool showHidden)
{
    // fdopendir takes over the descriptor it is given and closedir closes it, so a copy is used
    // and dirFd stays open for the caller. The copy shares its read position with dirFd, hence the
    // rewind below: without it a second read of the same folder would find nothing.
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        throwSystemError(errno);
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        // close may change errno, so the reason is saved first.
        const int error = errno;
        ::close(copy);
        throwSystemError(error);
    }
    ::rewinddir(dir);
    std::vector<FolderEntry> out;
    while (const dirent *item = ::readdir(dir)) {
        const char *name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (!showHidden && folder_walk::isHidden(name))
            continue;
        struct stat st;
        // Does not follow links, so that describe sees the link itself.
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        if (out.size() >= folder_walk::kMaxEntries) {
            ::closedir(dir);
            throw FileError("Too many entries");
        }
        out.push_back(folder_walk::describe(dirFd, name, st));
    }
    ::closedir(dir);
    return out;
}

std::vector<TreeFile> filesBelow(int dirFd, bool showHidden, bool withLinks)
{
    std::vector<TreeFile> out;
    std::vector<std::string> prefix;
    folder_walk::collectFiles(dirFd, showHidden, withLinks, prefix, out, 0);
    return out;
}

std::vector<std::vector<std::string>> emptyFoldersBelow(int dirFd, bool showHidden)
{
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> prefix;
    folder_walk::collectEmpty(dirFd, showHidden, prefix, out, 0);
    return out;
}

// Keeps one PeerFolder per distinct description for the life of the program. Any change to a field
// in the key leads to a new object and another prepare.
std::shared_ptr<PeerFolder> PeerFolder::of(const PeerDescription &peer)
{
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<PeerFolder>> prepared;
    const std::string root = peer.files.root.empty() ? core::configDir() + "/peer-files/" + folder_walk::folderName(peer.id) : peer.files.root;
    std::string key = peer.id + '\n' + root + '\n' + peer.platform + '\n' + peer.username + '\n' + peer.files.home + '\n'
        + (peer.files.seed ? "seed" : "");
    for (const auto &drive : peer.files.drives)
        key += drive;
    // Held through prepare as well, so two threads asking for the same peer cannot both seed its
    // root. If prepare throws, nothing has been stored and the next call tries again.
    std::lock_guard lock(mutex);
    if (auto it = prepared.find(key); it != prepared.end())
        return it->second;
    auto folder = std::make_shared<PeerFolder>(peer, root);
    folder->prepare(peer);
    prepared[key] = folder;
    return folder;
}

// Leaves the object half ready: m_home is empty and m_root unresolved until prepare has run. Other
// platforms keep m_drives empty even if drives are described.
PeerFolder::PeerFolder(const PeerDescription &peer, std::string root)
    : m_root(std::move(root))
{
    m_style.windows = peer.platform == "Windows";
    if (m_style.windows)
        m_drives = peer.files.drives;
}

void PeerFolder::prepare(const PeerDescription &peer)
{
    folder_walk::makeFolders(m_root, 0700);
    // resolve compares absolute link targets with m_root as text, so the root must be free of
    // links itself. realpath allocates the result, which is why it is released with free.
    char *real = ::realpath(m_root.c_str(), nullptr);
    if (!real)
        throwSystemError(errno);
    m_root = real;
    std::free(real);
    Fd root = openRoot();
    // Must be read before the drive folders are made; after that a new Windows root would never
    // look empty and would not be seeded.
    const bool empty = readFolder(root.get(), true).empty();
    for (const auto &drive : m_drives)
        folder_walk::makeFolderAt(root.get(), drive.substr(0, 1));

    const std::string user = peer.username.empty() ? std::string("user") : peer.username;
    // front() requires a Windows peer to have at least one drive.
    const std::string fallback = m_style.windows ? m_drives.front() + "\\" : std::string("/");
    m_home = !peer.files.home.empty() ? peer.files.home : m_style.windows ? m_drives.front() + "\\Users\\" + user : "/home/" + user;
    if (m_style.windows && peer.files.home.empty()
        && std::find(m_drives.begin(), m_drives.end(), std::string("C:")) != m_drives.end())
        m_home = "C:\\Users\\" + user;
    // The home is made step by step from the root; one the peer refuses
    // (outside the root, a drive it lacks) gives way to its first root.
    Place home;
    try {
        // The missing tail is allowed because the home may not exist yet; the loop after the
        // fallback makes its folders. The drives list is no folder, so it is refused and caught
        // just below like any other bad home.
        home = resolve(m_home, true);
        if (home.drivesList)
            folder_walk::denied(m_home);
    } catch (const FileError &error) {
        logLine("peer " + peer.id + ": home " + m_home + " refused (" + error.what() + "), " + fallback + " instead");
        m_home = fallback;
        home = resolve(m_home, true);
    }
    Fd at = openRoot();
    // The parts come from resolve with their links already replaced, so makeFolderAt, which
    // refuses links, can walk them. Assigning closes the parent's descriptor only once the child
    // is open.
    for (const auto &part : home.parts)
        at = folder_walk::makeFolderAt(at.get(), part);

    // Drives and home are made for every new description, demo files only in a root that was empty
    // at the start and only if asked for.
    if (!empty || !peer.files.seed)
        return;
    folder_walk::seedHome(at.get());
    if (m_style.windows && m_drives.size() > 1) {
        Fd drive = folder_walk::openFolderAt(root.get(), m_drives[1].substr(0, 1));
        Fd data = folder_walk::makeFolderAt(drive.get(), "Data");
        folder_walk::makeDemoFile(data.get(), "backup.bin", folder_walk::demoBytes(256 * 1024, 4), 60);
        folder_walk::makeDemoFile(data.get(), "log.txt", folder_walk::demoText("service started", 40), 2);
    }
    if (peer.platform == "Android") {
        // This tree hangs from the root, not from the home.
        Fd at2 = openRoot();
        for (const char *part : {"@quillon", "tree", "primary", "Documents"})
            at2 = folder_walk::makeFolderAt(at2.get(), part);
        folder_walk::makeDemoFile(at2.get(), "welcome.txt", folder_walk::demoText("Shared from the phone's Documents folder.", 5), 7);
    }
    logLine("peer " + peer.id + ": demo files made in " + m_root);
}

Fd PeerFolder::openRoot() const
{
    // Links need no guard here, as prepare has already resolved m_root.
    Fd fd(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throwSystemError(errno);
    return fd;
}

// Splits a path by its text alone, without touching the disk. On a Windows peer "c:/Users//x"
// becomes {"C", "Users", "x"}: the drive letter is the first part, in upper case, and doubled
// separators vanish. A posix "/" gives no parts, which means the root.
std::vector<std::string> PeerFolder::parse(const std::string &path, bool &drivesList) const
{
    drivesList = false;
    // System calls stop at a NUL, so they would act on a shorter path than the one asked for.
    if (path.find('\0') != std::string::npos)
        folder_walk::denied(path);
    std::vector<std::string> parts;
    std::size_t rest = 0;
    if (m_style.windows) {
        if (path == "/" || path == "\\") {
            drivesList = true;
            return parts;
        }
        // Accepts "C:" and "C:\x" but not "C:x", which Windows takes as relative to that drive's
        // current folder.
        const bool drive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':'
            && (path.size() == 2 || m_style.isSeparator(path[2]));
        if (!drive)
            folder_walk::denied(path); // relative, root-relative or a share
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        // The comparison is exact, so drives must be described as an upper-case letter and a
        // colon.
        if (std::find(m_drives.begin(), m_drives.end(), std::string{letter, ':'}) == m_drives.end())
            folder_walk::denied(path);
        parts.emplace_back(1, letter);
        rest = 2;
    } else if (path.empty() || path.front() != '/') {
        folder_walk::denied(path);
    }
    std::string part;
    auto flush = [&] {
        if (part.empty())
            return;
        // An alternate data stream on Windows; "." and ".." anywhere.
        if (part == "." || part == ".." || (m_style.windows && part.find(':') != std::string::npos))
            folder_walk::denied(path);
        parts.push_back(std::move(part));
        part.clear();
    };
    for (std::size_t i = rest; i < path.size(); ++i) {
        if (m_style.isSeparator(path[i]))
            flush();
        else
            part += path[i];
    }
    // The last component has no separator after it and would be lost without this call.
    flush();
    return parts;
}

// Works through a queue of components and keeps place.parts free of links at each step. If "a" is
// a link to "d/e", then "/a/f" starts as [a, f], becomes [d, e, f] when the link is met, and ends
// as {d, e, f}.
PeerFolder::Place PeerFolder::resolve(const std::string &asked, bool missingTail) const
{
    const std::string &path = asked.empty() ? m_home : asked;
    Place place;
    std::deque<std::string> todo;
    {
        const auto parts = parse(path, place.drivesList);
        todo.assign(parts.begin(), parts.end());
    }
    int hops = 0;
    bool missing = false;
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // Only a link's target gets here: the path's own were refused.
            if (place.parts.empty())
                folder_walk::denied(path);
            place.parts.pop_back();
            continue;
        }
        // Below a missing component nothing can exist, so the rest is taken over without asking
        // the disk.
        if (missing) {
            place.parts.push_back(std::move(part));
            continue;
        }
        const std::string host = hostPath(place) + "/" + part;
        struct stat st;
        if (::lstat(host.c_str(), &st) != 0) {
            const int error = errno;
            // Only "no such file" counts as missing. A plain file in the middle of the path gives
            // ENOTDIR at the next step and is still an error.
            if (error != ENOENT || !missingTail)
                throwSystemError(error);
            missing = true;
            place.parts.push_back(std::move(part));
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            place.parts.push_back(std::move(part));
            continue;
        }
        if (++hops > folder_walk::kMaxLinkHops)
            throwSystemError(ELOOP);
        // Some file systems report size 0 for a link, so 4096 is used then. readlink adds no
        // terminator but returns a length, to which the buffer is cut afterwards.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(host.c_str(), target.data(), target.size());
        if (n < 0)
            throwSystemError(errno);
        target.resize(static_cast<std::size_t>(n));
        // A link is followed only as far as the root reaches.
        if (!target.empty() && target.front() == '/') {
            // Comparing with the "/" included keeps neighbours out: for the root "/r", the target
            // "/r/x" passes and "/r2/x" is denied.
            if (target != m_root && target.compare(0, m_root.size() + 1, m_root + "/") != 0)
                folder_walk::denied(path);
            // An absolute target starts again at the root. Cutting "/r" from "/r/x" leaves "/x",
            // whose empty first piece the loop above skips.
            place.parts.clear();
            target.erase(0, m_root.size());
        }
        std::vector<std::string> next;
        std::size_t start = 0;
        // A link's text is a path of this machine, so it is split at "/" alone, even for a Windows
        // peer.
        while (start <= target.size()) {
            const std::size_t end = target.find('/', start);
            next.push_back(target.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        // The target goes before what is left of the path. Since the link's own name was not added
        // to place.parts, a relative target counts from the folder that holds the link.
        todo.insert(todo.begin(), next.begin(), next.end());
    }
    return place;
}

// Checks only the form of the path; whether it exists, or has a link in it, shows when open is
// called on the result.
PeerFolder::Place PeerFolder::components(const std::string &path) const
{
    Place place;
    place.parts = parse(path.empty() ? m_home : path, place.drivesList);
    return place;
}

// A place without parts returns the root and ignores flags. The drives list is such a place too,
// so callers test drivesList first. No mode is passed to openat, so flags must not ask for
// creating a file.
Fd PeerFolder::open(const Place &place, int flags) const
{
    Fd fd = openRoot();
    for (std::size_t i = 0; i < place.parts.size(); ++i) {
        const bool last = i + 1 == place.parts.size();
        fd = Fd(::openat(fd.get(), place.parts[i].c_str(), (last ? flags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC));
        if (!fd)
            throwSystemError(errno);
    }
    return fd;
}

std::string PeerFolder::hostPath(const Place &place) const
{
    std::string out = m_root;
    for (const auto &part : place.parts)
        out += "/" + part;
    return out;
}

json PeerFolder::drives() const
{
    json entries = json::array();
    // A drive whose folder cannot be looked up is still listed, with time 0.
    for (const auto &drive : m_drives) {
        FolderEntry entry;
        entry.type = entry_type::drive;
        entry.name = drive;
        struct stat st;
        if (::stat((m_root + "/" + drive.substr(0, 1)).c_str(), &st) == 0)
            entry.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
        entries.push_back(entryJson(entry));
    }
    return entries;
}

std::string PeerFolder::listingText(const std::string &path, bool showHidden, const json &added) const
{
    const Place place = resolve(path);
    if (place.drivesList) {
        // The asked path can be used as it is: it is not empty here, because prepare never accepts
        // the drives list as a home.
        json listing = folder_walk::listingJson(0, path, drives());
        for (const json &item : added)
            listing["entries"].push_back(item);
        return jsonText(listing);
    }
    Fd fd = open(place, O_RDONLY | O_DIRECTORY);
    return folder_walk::listingText(0, shown(path), readFolder(fd.get(), showHidden), added);
}

json PeerFolder::emptyDirs(const std::string &path, bool showHidden) const
{
    const Place place = resolve(path);
    if (!place.drivesList) {
        Fd fd = open(place, O_RDONLY | O_DIRECTORY);
        return folder_walk::emptyListings(fd.get(), showHidden, shown(path), m_style);
    }
    json out = json::array();
    for (const auto &drive : m_drives) {
        // Each drive is walked on its own and the results are joined in one flat array. The base
        // "C:\" already ends in a separator, so the paths come out as "C:\a".
        Fd fd = open(Place{false, {drive.substr(0, 1)}}, O_RDONLY | O_DIRECTORY);
        for (auto &listing : folder_walk::emptyListings(fd.get(), showHidden, drive + "\\", m_style))
            out.push_back(std::move(listing));
    }
    return out;
}

json PeerFolder::removalListing(const std::string &path, int64_t id, bool showHidden) const
{
    const Place place = resolve(path);
    // The drives list is not a folder whose content could be listed for removal.
    if (place.drivesList)
        folder_walk::denied(path);
    Fd fd = open(place, O_RDONLY | O_DIRECTORY);
    return folder_walk::removalJson(fd.get(), id, shown(path), showHidden, m_style);
}

// Unlike a peer's path, a local one has no root to stay within, and links in it are followed, the
// last component included.
Fd openLocalFolder(const std::string &path)
{
    if (path.empty() || path.front() != '/')
        throw FileError("Not an absolute path: " + path);
    // c_str() would end at the NUL, and "/a" would be opened in place of the path asked for.
    if (path.find('\0') != std::string::npos)
        throwSystemError(EINVAL);
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throwSystemError(errno);
    return fd;
}

std::string localListingText(const std::string &path, bool showHidden, const json &added)
{
    Fd fd = openLocalFolder(path);
    return folder_walk::listingText(0, path, readFolder(fd.get(), showHidden), added);
}

json localEmptyDirs(const std::string &path, bool showHidden)
{
    Fd fd = openLocalFolder(path);
    // A default PathStyle is the posix one, so names are joined with "/".
    return folder_walk::emptyListings(fd.get(), showHidden, path, PathStyle{});
}

json localRemovalListing(const std::string &path, int64_t id, bool showHidden)
{
    Fd fd = openLocalFolder(path);
    return folder_walk::removalJson(fd.get(), id, path, showHidden, PathStyle{});
}

Fd enterFolderNoLink(int dirFd, const std::string &name, bool make, const std::string &linkError)
{
    // EEXIST is let through even when the name belongs to a file or a link; the open below sorts
    // these out.
    if (make && ::mkdirat(dirFd, name.c_str(), 0755) != 0 && errno != EEXIST)
        throwSystemError(errno);
    Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd)
        return fd;
    // Saved because the lookup that follows may overwrite errno. That lookup is needed as the
    // open's own error, which may be just ENOTDIR, does not tell a link from a plain file.
    const int error = errno;
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        throw FileError(linkError);
    throwSystemError(error);
}

} // namespace quillon::sim
