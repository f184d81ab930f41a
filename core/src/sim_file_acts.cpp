// Changes to files that the app asks for under an act id: making a folder,
// renaming an entry, removing a file, removing the empty folders of a tree;
// on the peer (always inside its folder, answered after its latency) or on
// this computer (answered at once). Each ends with "job_done" or
// "job_error" {"id", "err", "file_num"} for the act id. None of them passes
// through a link: every step is opened with O_NOFOLLOW from the top.
#include "core_registry.h"
#include "sim_file_control.h"
#include "sim_files.h"
#include "sim_log.h"
#include "sim_simulator.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::sim {

using nlohmann::json;

// Named: a unity build merges the anonymous namespaces of its files.
namespace file_acts {

constexpr int kMaxDepth = 256;

// Answers of act ids the test control holds back.
struct Holds
{
    struct Held
    {
        std::weak_ptr<SimSession> session;
        json event;
    };
    std::mutex mutex;
    std::map<int64_t, int> counts; // answers still to hold; 0: every one until released
    std::map<int64_t, std::vector<Held>> held;
};

Holds &holds()
{
    static Holds h;
    return h;
}

// Where an act happens: the path's components below a folder opened at
// the top (the peer's root, or "/" of this computer).
struct Target
{
    Fd top;
    std::vector<std::string> parts;
    bool windows = false;
    std::string path; // as asked, for the texts
};

Target peerTarget(const PeerFolder &folder, const std::string &path)
{
    const PeerFolder::Place place = folder.components(path);
    if (place.drivesList)
        throw FileError("Access denied: " + path);
    return Target{folder.openRoot(), place.parts, folder.style().windows, path};
}

Target localTarget(const std::string &path)
{
    if (path.empty() || path.front() != '/')
        throw FileError("Not an absolute path: " + path);
    if (path.find('\0') != std::string::npos)
        throwSystemError(EINVAL);
    Target target{Fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), {}, false, path};
    if (!target.top)
        throwSystemError(errno);
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "." || part == "..")
            throw FileError("Access denied: " + path);
        if (!part.empty())
            target.parts.push_back(std::move(part));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return target;
}

// A folder of an open folder, never through a link; made first when make.
Fd enter(int dirFd, const std::string &name, bool make, const std::string &where)
{
    return enterFolderNoLink(dirFd, name, make, "Path contains a link: " + where);
}

// Walks the first count components (all when count is the size), making
// the missing ones when make.
Fd walk(const Target &target, std::size_t count, bool make)
{
    Fd at(::fcntl(target.top.get(), F_DUPFD_CLOEXEC, 0));
    if (!at)
        throwSystemError(errno);
    for (std::size_t i = 0; i < count; ++i)
        at = enter(at.get(), target.parts[i], make, target.path);
    return at;
}

// The parent of the path's last component and that name.
std::pair<Fd, std::string> parentOf(const Target &target)
{
    // A root or a drive is not changed.
    if (target.parts.empty() || (target.windows && target.parts.size() == 1))
        throw FileError("Access denied: " + target.path);
    return {walk(target, target.parts.size() - 1, false), target.parts.back()};
}

bool plainName(const std::string &name, bool windows)
{
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos || name.find('/') != std::string::npos)
        return false;
    if (!windows)
        return true;
    for (const unsigned char c : name) {
        if (c < 32 || std::strchr("<>:\"\\|?*", c))
            return false;
    }
    return name.back() != '.' && name.back() != ' ';
}

void makeFolder(const Target &target)
{
    walk(target, target.parts.size(), true);
}

void rename(const Target &target, const std::string &newName)
{
    if (!plainName(newName, target.windows))
        throw FileError("Invalid file name");
    auto [parent, name] = parentOf(target);
    if (name == newName)
        return;
    if (::renameat2(parent.get(), name.c_str(), parent.get(), newName.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno == EEXIST)
        throw FileError("Already exists");
    if (errno != EINVAL && errno != ENOSYS)
        throwSystemError(errno);
    // A file system without it: looked at first, then renamed.
    struct stat st;
    if (::fstatat(parent.get(), newName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        throw FileError("Already exists");
    if (::renameat(parent.get(), name.c_str(), parent.get(), newName.c_str()) != 0)
        throwSystemError(errno);
}

// A file, or a link itself; never a folder, never what a link points to.
void removeFile(const Target &target)
{
    auto [parent, name] = parentOf(target);
    if (::unlinkat(parent.get(), name.c_str(), 0) != 0)
        throwSystemError(errno);
}

// The empty folders below an open folder, deepest first; links are not entered.
void removeEmptyBelow(int dirFd, int depth)
{
    if (depth > kMaxDepth)
        throw FileError("Too many nested folders");
    for (const FolderEntry &entry : readFolder(dirFd, true)) {
        if (entry.type != entry_type::folder)
            continue;
        Fd sub(::openat(dirFd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub)
            continue; // gone, or replaced by a link meanwhile
        removeEmptyBelow(sub.get(), depth + 1);
        // One that still holds something stays.
        ::unlinkat(dirFd, entry.name.c_str(), AT_REMOVEDIR);
    }
}

void removeAllEmptyDirs(const Target &target)
{
    auto [parent, name] = parentOf(target);
    Fd folder = enter(parent.get(), name, false, target.path);
    removeEmptyBelow(folder.get(), 0);
    folder = Fd();
    if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST)
        throwSystemError(errno);
}

json done(int64_t id, int64_t fileNum)
{
    return {{"name", "job_done"}, {"id", std::to_string(id)}, {"file_num", std::to_string(fileNum)}};
}

json failed(int64_t id, int64_t fileNum, const std::string &text)
{
    return {{"name", "job_error"}, {"id", std::to_string(id)}, {"err", text}, {"file_num", std::to_string(fileNum)}};
}

// Sends the answer, unless the test control holds this act id's answers.
void post(const std::shared_ptr<SimSession> &session, int64_t id, json event)
{
    {
        Holds &h = holds();
        std::lock_guard lock(h.mutex);
        auto it = h.counts.find(id);
        if (it != h.counts.end()) {
            h.held[id].push_back({session, std::move(event)});
            if (it->second > 0 && --it->second == 0)
                h.counts.erase(it);
            return;
        }
    }
    session->postEvent(event);
}

using Act = std::function<void(const Target &target)>;

// Runs the act on its side and answers it: the peer's after its latency,
// this computer's at once.
void run(const core::Args &args, const char *op, int64_t fileNum, bool isRemote, const std::string &path, const Act &act)
{
    const std::string sessionId = core::textArg(args, 0);
    auto session = Simulator::instance().find(sessionId);
    if (!session) {
        logLine(std::string(op) + ": unknown session " + (sessionId.empty() ? std::string("(none)") : sessionId) + " ignored");
        return;
    }
    const int64_t id = core::intArg(args, 1);
    if (isRemote && session->connection()->phase() != Phase::connected) {
        logLine(std::string(op) + ": session " + sessionId + " is not connected, the peer cannot hear it");
        return;
    }
    json answer;
    try {
        if (isRemote) {
            const PeerDescription *peer = session->connection()->peer();
            if (!peer)
                throw FileError("Remote desktop is offline");
            act(peerTarget(*PeerFolder::of(*peer), path));
        } else {
            act(localTarget(path));
        }
        answer = done(id, fileNum);
    } catch (const FileError &error) {
        answer = failed(id, fileNum, error.text());
    }
    if (!isRemote) {
        post(session, id, std::move(answer));
        return;
    }
    std::weak_ptr<SimSession> weak = session;
    Simulator::instance().scheduler().after(session->connection()->latencyMs(), [weak, id, answer = std::move(answer)] {
        if (auto target = weak.lock())
            post(target, id, answer);
    });
}

} // namespace file_acts

std::optional<json> actControl(const std::string &op, const json &request)
{
    file_acts::Holds &h = file_acts::holds();
    if (op != "hold_acts" && op != "release_acts")
        return std::nullopt;
    auto id = request.find("id");
    if (id == request.end() || !id->is_number_integer())
        throw std::runtime_error("\"id\" is not an act id");
    if (op == "hold_acts") {
        int count = 0;
        if (auto it = request.find("count"); it != request.end()) {
            if (!it->is_number_integer() || it->get<int>() < 0)
                throw std::runtime_error("\"count\" is not a number of answers");
            count = it->get<int>();
        }
        std::lock_guard lock(h.mutex);
        h.counts[id->get<int64_t>()] = count;
        return json::object();
    }
    std::vector<file_acts::Holds::Held> released;
    {
        std::lock_guard lock(h.mutex);
        h.counts.erase(id->get<int64_t>());
        if (auto it = h.held.find(id->get<int64_t>()); it != h.held.end()) {
            released = std::move(it->second);
            h.held.erase(it);
        }
    }
    int sent = 0;
    for (const auto &held : released) {
        if (auto session = held.session.lock())
            sent += session->postEvent(held.event) ? 1 : 0;
    }
    return json{{"released", sent}};
}

void resetActControl()
{
    file_acts::Holds &h = file_acts::holds();
    std::lock_guard lock(h.mutex);
    h.counts.clear();
    h.held.clear();
}

} // namespace quillon::sim

namespace quillon::core {

namespace fa = quillon::sim::file_acts;

void installFileActHandlers()
{
    // An existing folder counts as made: an empty folder's parents may still
    // be on their way in a transfer.
    registerValueHandler("session_create_dir", [](const Args &a) {
        fa::run(a, "session_create_dir", 0, boolArg(a, 3), textArg(a, 2), fa::makeFolder);
        return nlohmann::json();
    });
    registerValueHandler("session_rename_file", [](const Args &a) {
        const std::string newName = textArg(a, 3);
        fa::run(a, "session_rename_file", 0, boolArg(a, 4), textArg(a, 2), [&newName](const fa::Target &target) { fa::rename(target, newName); });
        return nlohmann::json();
    });
    registerValueHandler("session_remove_file", [](const Args &a) {
        fa::run(a, "session_remove_file", intArg(a, 3), boolArg(a, 4), textArg(a, 2), fa::removeFile);
        return nlohmann::json();
    });
    registerValueHandler("session_remove_all_empty_dirs", [](const Args &a) {
        fa::run(a, "session_remove_all_empty_dirs", 0, boolArg(a, 3), textArg(a, 2), fa::removeAllEmptyDirs);
        return nlohmann::json();
    });
}

} // namespace quillon::core
