/*
 * Plays the people who connect to this computer, as the connection-manager window sees them.
 * Visitors come from the peers document at the first cm_init or from the test control, and each
 * becomes a record in one state guarded by one mutex. Timeline steps, replies and transfer ticks
 * run later through the simulator's scheduler, which finds the record again by its token instead
 * of keeping a pointer. Steps and the window's own cm_ calls change the same records, and what the
 * window must learn goes out as events on "cm". File actions work on a real folder and report what
 * they did as log events.
 */
#include "sim_visitors.h"

#include "config_store.h"
#include "core_registry.h"
#include "sim_device.h"
#include "sim_files.h"
#include "sim_log.h"
#include "sim_peers.h"
#include "sim_simulator.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::sim {

namespace {

using nlohmann::json;

// The permission names of cm_switch_permission and the option each follows
// when the visitor's description leaves it unset.
constexpr const char *kVisitorPermissions[][2] = {
    {"keyboard", "enable-keyboard"},  {"clipboard", "enable-clipboard"},          {"audio", "enable-audio"},
    {"file", "enable-file-transfer"}, {"restart", "enable-remote-restart"},       {"recording", "enable-record-session"},
    {"block_input", "enable-block-input"}, {"privacy_mode", "enable-privacy-mode"},
};

// The match is exact. cm_switch_permission relies on it, because writing to the permissions map
// under an unknown name would add a new entry.
bool isVisitorPermission(const std::string &name)
{
    return std::any_of(std::begin(kVisitorPermissions), std::end(kVisitorPermissions), [&name](const auto &p) { return name == p[0]; });
}

// One connection. An authorized visitor that leaves stays listed with disconnected set; one still
// waiting for an answer is erased at once. Records live in a vector, so a pointer or reference to
// one is good only until a record is added or erased.
struct VisitorRecord
{
    // Automatic ids do not repeat before a reset, but a description may ask for an id that an
    // erased record had. That is why scheduled steps go by the token instead.
    int64_t id = 0;
    uint64_t token = 0; // scheduled steps act only on the record they were made for
    json description = json::object(); // the visitor as the peers file or the test control gave it
    std::string peerId;
    std::string name;
    std::string avatar;
    std::string kind = "remote";
    std::string portForward;
    bool authorized = false;
    bool disconnected = false;
    bool fromSwitch = false;
    bool inVoiceCall = false;
    bool incomingVoiceCall = false;
    std::map<std::string, bool> permissions;
};

// One per process. Functions whose names end in Locked, and visitorLater too, expect the caller to
// hold the mutex.
struct VisitorState
{
    // Not recursive: code that runs under it, scheduled steps included, must not call an entry
    // point that locks it again. It stays held while a record's events go out, so they leave in
    // the order of the changes.
    std::mutex mutex;
    std::vector<VisitorRecord> records; // in arrival order
    // Kept above every id given out since the last reset, also above those a description chose.
    int64_t nextId = 1;
    // A reset does not set this back, so a token names one record for the life of the process.
    uint64_t nextToken = 1;
    // Shared by all visitors; a file of a transfer takes one number, and so does a removal or a
    // new folder.
    int64_t nextJobId = 1;
    uint64_t epoch = 0; // a reset forgets the steps scheduled before it
    // Survives a reset, so the peers document's visitors do not arrive a second time.
    bool fileStarted = false;
    // The last input the peers injected, in milliseconds since the epoch
    // (0: none): a click into the connection-manager window, and the mouse.
    double clickTimeMs = 0;
    double mouseTimeMs = 0;
};

VisitorState &visitorState()
{
    static VisitorState s;
    return s;
}

// A missing key and a value that is not text both give the fallback; an empty text that is present
// is returned as it is.
std::string visitorText(const json &description, const char *key, const std::string &fallback = {})
{
    auto it = description.find(key);
    return it != description.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Only a JSON true counts: 1 or "true" reads as false.
bool visitorFlag(const json &description, const char *key)
{
    auto it = description.find(key);
    return it != description.end() && it->is_boolean() && it->get<bool>();
}

// Whole numbers from 0 up; a negative, fractional or textual value counts as not given, so each
// caller picks its own default. It also reads "conn_id".
std::optional<int64_t> visitorMs(const json &description, const char *key)
{
    auto it = description.find(key);
    if (it == description.end() || !it->is_number_integer() || it->get<int64_t>() < 0)
        return std::nullopt;
    return it->get<int64_t>();
}

// The Security tab's answer for a permission the description leaves unset.
bool visitorPermissionDefault(const char *option)
{
    // The access mode goes before the single options: "full" grants everything and "view" nothing,
    // whatever the option says.
    const std::string mode = core::globalOptions().get("", "access-mode");
    if (mode == "full")
        return true;
    if (mode == "view")
        return false;
    // Any value but "N" counts as allowed.
    return core::globalOptions().get("", option) != "N";
}

// The 21 keys of a client, in the order the app's record lists them.
std::string visitorClientText(const VisitorRecord &r)
{
    // The ordered type keeps the keys as inserted; plain json would sort them by name.
    nlohmann::ordered_json c;
    c["id"] = r.id;
    c["authorized"] = r.authorized;
    // The kind is spread over three flags and the port_forward text. "remote", or a kind not known
    // here, leaves all three false and the text empty.
    c["is_file_transfer"] = r.kind == "file";
    c["is_view_camera"] = r.kind == "camera";
    c["is_terminal"] = r.kind == "terminal";
    c["port_forward"] = r.kind == "port_forward" ? r.portForward : std::string();
    c["name"] = r.name;
    c["avatar"] = r.avatar;
    c["peer_id"] = r.peerId;
    // at() throws for a missing name, so a record must hold all the permissions before it is sent;
    // visitorArriveLocked fills them in.
    for (const auto &p : kVisitorPermissions)
        c[p[0]] = r.permissions.at(p[0]);
    c["disconnected"] = r.disconnected;
    c["from_switch"] = r.fromSwitch;
    c["in_voice_call"] = r.inVoiceCall;
    c["incoming_voice_call"] = r.incomingVoiceCall;
    return c.dump();
}

void sendToCm(const json &event)
{
    core::broadcastGlobalEvent(event, "cm");
}

// Also used for changes: accepting a visitor or its privacy-mode switch sends the whole record
// again under the same event name.
void sendVisitorAdded(const VisitorRecord &r)
{
    sendToCm({{"name", "add_connection"}, {"client", visitorClientText(r)}});
}

// Both values travel as text. close is true when the record has been erased and false when it
// stays listed as disconnected.
void sendVisitorRemoved(int64_t id, bool close)
{
    sendToCm({{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", close ? "true" : "false"}});
}

// The record goes first, then the bare event, so a listener told of the change already has the new
// flags. Callers must set the flags before calling.
void sendVoiceCallState(const VisitorRecord &r, const char *event)
{
    sendToCm({{"name", "update_voice_call_state"}, {"client", visitorClientText(r)}});
    sendToCm({{"name", event}});
}

// The call ends, whoever ends it.
void endVoiceCall(VisitorRecord &r)
{
    // Clearing both flags lets one function end a running call and turn down a ringing one.
    r.inVoiceCall = false;
    r.incomingVoiceCall = false;
    sendVoiceCallState(r, "on_voice_call_closed");
}

// Null when no record has the id. The pointer must not be kept past the lock or past a change of
// the list.
VisitorRecord *findVisitorLocked(VisitorState &s, int64_t id)
{
    for (VisitorRecord &r : s.records) {
        if (r.id == id)
            return &r;
    }
    return nullptr;
}

// For scheduled steps: a later visitor with the same id has another token and is not taken for the
// earlier one.
VisitorRecord *findVisitorTokenLocked(VisitorState &s, uint64_t token)
{
    for (VisitorRecord &r : s.records) {
        if (r.token == token)
            return &r;
    }
    return nullptr;
}

// Sends no event; that is left to the caller. The id comes by value, since the record it was read
// from is destroyed here, and an id that is not listed changes nothing.
void eraseVisitorLocked(VisitorState &s, int64_t id)
{
    s.records.erase(std::remove_if(s.records.begin(), s.records.end(), [id](const VisitorRecord &r) { return r.id == id; }), s.records.end());
}

bool visitorsCanElevate()
{
    const json value = deviceSnapshot().value("can_elevate", json(false));
    return value.is_boolean() && value.get<bool>();
}

// Declared ahead because visitorActLocked, which stands before the definition, brings a dropped
// visitor back through it.
void visitorArriveLocked(VisitorState &s, const json &description, bool silent, int64_t *connId, bool returning);

// Runs fn on the record after delay, unless it is gone or a reset came first.
void visitorLater(VisitorState &s, uint64_t token, int64_t delayMs, std::function<void(VisitorState &, VisitorRecord &)> fn)
{
    const uint64_t epoch = s.epoch;
    // The step takes the mutex itself while the caller of visitorLater still holds it, so it has
    // to run after this call returns, even with a delay of 0.
    Simulator::instance().scheduler().after(delayMs, [token, epoch, fn = std::move(fn)] {
        VisitorState &st = visitorState();
        std::lock_guard lock(st.mutex);
        if (st.epoch != epoch)
            return;
        // Looked up afresh, because the list may have moved or lost the record during the delay.
        if (VisitorRecord *r = findVisitorTokenLocked(st, token))
            fn(st, *r);
    });
}

// ---- The visitor's files: a real folder of this computer ("files" {"root"},
// by default visitor-files/<peer id> in the configuration folder). The
// folder is the visitor's whole world: a path that would leave it, or a
// step through a link, is refused and logged, and nothing is touched.

constexpr int64_t kVisitorTransferTickMs = 200;
// Limits both the components of a path and how deep a removal descends, where each level keeps a
// folder open.
constexpr int kVisitorMaxDepth = 64;

// True for a name that is exactly one path component. The backslash is refused because
// visitorPathParts treats it as a separator, and a NUL because it would cut the name short in a
// system call.
bool visitorSafeName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\\') == std::string::npos
        && name.find('\0') == std::string::npos;
}

// A "root" in the description is used as given. Otherwise peer id "10001" gives
// visitor-files/10001 in the configuration folder.
std::string visitorFilesRoot(const VisitorRecord &r)
{
    const json files = r.description.value("files", json::object());
    if (files.is_object()) {
        const std::string root = visitorText(files, "root");
        if (!root.empty())
            return root;
    }
    // The id comes from the description and becomes a folder name here, so one such as "../x"
    // would lead out of visitor-files.
    if (!visitorSafeName(r.peerId))
        throw FileError("the visitor's peer id names no folder");
    return core::configDir() + "/visitor-files/" + r.peerId;
}

// The visitor's folder, made with mode 0700 when missing.
Fd openVisitorFolder(const VisitorRecord &r)
{
    const std::string root = visitorFilesRoot(r);
    if (root.empty() || root.front() != '/')
        throw FileError("the visitor's folder is not an absolute path");
    // Makes each leading folder in turn: "/a/b" tries "/a", then "/a/b". Results are ignored
    // because an existing folder also reports an error; a real failure shows when the folder is
    // opened below.
    for (std::size_t i = 1; i <= root.size(); ++i) {
        if (i == root.size() || root[i] == '/')
            ::mkdir(root.substr(0, i).c_str(), 0700);
    }
    // O_DIRECTORY makes the open fail when something other than a folder has this path. The root
    // itself may be reached through links; they are refused only beneath it.
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throwSystemError(errno);
    return fd;
}

// The components of a path of the folder; one that is absolute or climbs
// out is refused.
std::vector<std::string> visitorPathParts(const std::string &path)
{
    if (path.empty() || path.front() == '/' || path.front() == '\\' || path.find('\0') != std::string::npos)
        throw FileError("Access denied: " + path);
    std::vector<std::string> parts;
    std::string part;
    // Runs one step past the end so that the last component is closed like the others.
    // "docs//./a.txt" gives "docs" and "a.txt".
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') {
            part += path[i];
            continue;
        }
        // Refused wherever it stands, so "a/../b" fails too, although it would end inside the
        // folder.
        if (part == "..")
            throw FileError("Access denied: " + path);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        part.clear();
    }
    // A path such as "./" leaves no component, and callers use parts.back(), which needs at least
    // one.
    if (parts.empty() || parts.size() > std::size_t(kVisitorMaxDepth))
        throw FileError("Access denied: " + path);
    return parts;
}

// The folder that holds the path's last component, entered without a link.
Fd visitorParentFolder(int rootFd, const std::vector<std::string> &parts, bool make, const std::string &path)
{
    // A second descriptor for the root: the loop replaces dir at each step, and the caller's own
    // descriptor must stay open.
    Fd dir(::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        throwSystemError(errno);
    // Stops before the last component, which the caller handles itself. A path of one component
    // gives the root folder.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        dir = enterFolderNoLink(dir.get(), parts[i], make, "Access denied: " + path);
    return dir;
}

// Removes a file, a link (not what it names) or a whole folder.
void removeVisitorEntry(int dirFd, const std::string &name, int depth)
{
    // A link is judged as itself, not by its target, so a link to a folder goes to unlinkat below
    // instead of being descended into.
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        throwSystemError(errno);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirFd, name.c_str(), 0) != 0)
            throwSystemError(errno);
        return;
    }
    // The first call passes depth 0. A throw here or further down does not bring back entries
    // already removed.
    if (depth > kVisitorMaxDepth)
        throw FileError("too deep: " + name);
    // O_NOFOLLOW makes the open fail if the folder was replaced by a link after the check above.
    Fd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub)
        throwSystemError(errno);
    for (const FolderEntry &entry : readFolder(sub.get(), true))
        removeVisitorEntry(sub.get(), entry.name, depth + 1);
    // A folder can be removed only when empty, hence after its entries; one added in the meantime
    // makes this fail.
    if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0)
        throwSystemError(errno);
}

// The key names the kind of action, and the record goes under it as JSON text, not as a nested
// object.
void sendFileLog(const char *key, const json &record)
{
    sendToCm({{"name", "cm_file_transfer_log"}, {key, record.dump()}});
}

// One file of a running transfer.
struct VisitorTransferFile
{
    int64_t jobId = 0;
    std::string path; // of the folder, as the log names it
    Fd fd;
    int64_t total = 0;
    int64_t finished = 0;
    bool ended = false;
};

// Held by the shared pointer that the next scheduled tick carries. If the visitor's record is gone
// or a reset came, that tick does nothing and the transfer is released with it.
struct VisitorTransfer
{
    int64_t connId = 0;
    bool isRemote = false; // the visitor reads ("Send" in the log)
    bool list = false; // reported as lists
    int64_t rate = 1 << 20; // bytes per second, for the whole transfer
    // This and errorAt count the bytes of a single file, not of the whole transfer; unset means it
    // does not happen.
    std::optional<int64_t> cancelAt;
    std::optional<int64_t> errorAt;
    std::vector<VisitorTransferFile> files;
};

// The finished bytes appear under two keys. While a file is still moving, done and cancel are
// false and the error is empty.
json visitorTransferRecord(const VisitorTransfer &t, const VisitorTransferFile &f, bool done, bool cancel, const std::string &error)
{
    return {{"connId", t.connId}, {"id", f.jobId}, {"dataSource", f.path}, {"isRemote", t.isRemote}, {"totalSize", f.total},
            {"finishedSize", f.finished}, {"transferred", f.finished}, {"done", done}, {"cancel", cancel}, {"error", error}};
}

// One step of a transfer: each file not ended moves its share of the rate;
// every file's record goes out, a last one as it ends.
void visitorTransferTick(VisitorState &s, VisitorRecord &r, std::shared_ptr<VisitorTransfer> t)
{
    json records = json::array();
    bool running = false;
    std::size_t open = 0;
    // Counted before anything moves, so the share stays the same through this tick even if files
    // end during it.
    for (const VisitorTransferFile &f : t->files)
        open += f.ended ? 0 : 1;
    // At the default rate of 1048576 bytes per second a tick of 200 ms moves 209715 bytes, or
    // 69905 each for three files. At least 1 byte keeps a slow transfer from standing still, and
    // the test of open avoids a division by zero.
    const int64_t share = open ? std::max<int64_t>(1, t->rate * kVisitorTransferTickMs / 1000 / int64_t(open)) : 0;
    for (VisitorTransferFile &f : t->files) {
        if (f.ended)
            continue;
        // Never more than what is left; an empty file gets 0 and ends as done in its first tick.
        const int64_t step = std::min(share, f.total - f.finished);
        bool cancel = false;
        std::string error;
        // Tested before the move, so the share that would reach the mark is not moved: with 1000
        // bytes at the default rate and cancel_at 500, the file is cancelled with 0 finished. When
        // both marks are reached, the cancel wins. A mark beyond the file's size is not reached.
        if (t->cancelAt && f.finished + step >= *t->cancelAt) {
            cancel = true;
        } else if (t->errorAt && f.finished + step >= *t->errorAt) {
            error = "No space left on device";
        } else if (step > 0) {
            // An upload writes these filler bytes; a download reads over them and the data is
            // dropped.
            std::vector<char> chunk(std::size_t(step), 'v');
            if (t->isRemote) {
                if (::read(f.fd.get(), chunk.data(), chunk.size()) < 0)
                    error = std::strerror(errno);
            } else if (::write(f.fd.get(), chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
                error = std::strerror(errno);
            }
            if (error.empty())
                f.finished += step;
        }
        const bool done = error.empty() && !cancel && f.finished >= f.total;
        f.ended = done || cancel || !error.empty();
        // Let go of here, so a file that ended early does not stay open until the last one is
        // through.
        if (f.ended)
            f.fd = Fd();
        running = running || !f.ended;
        records.push_back(visitorTransferRecord(*t, f, done, cancel, error));
    }
    // A folder upload sends a list even when one file is left; a single file goes out as a bare
    // record.
    if (!records.empty())
        sendFileLog("transfer", t->list ? records : records.front());
    // Each tick schedules the next, so the chain stops by itself once every file has ended.
    if (running)
        visitorLater(s, r.token, kVisitorTransferTickMs, [t](VisitorState &st, VisitorRecord &rec) { visitorTransferTick(st, rec, t); });
}

// Like visitorMs, with a default in place of none: a negative, fractional or textual value gives
// the fallback.
int64_t visitorSize(const json &step, const char *key, int64_t fallback)
{
    auto it = step.find(key);
    return it != step.end() && it->is_number_integer() && it->get<int64_t>() >= 0 ? it->get<int64_t>() : fallback;
}

// A file action of a visitor's timeline; false when it is none.
bool visitorFileActLocked(VisitorState &s, VisitorRecord &r, const json &step, const std::string &what)
{
    // A known action that is refused still returns true; false tells the caller only that the name
    // is not a file action and others may be tried.
    static const char *const kActs[] = {"download", "upload", "upload_folder", "remove", "create_dir", "rename"};
    if (std::find_if(std::begin(kActs), std::end(kActs), [&what](const char *a) { return what == a; }) == std::end(kActs))
        return false;
    // A missing name or path reads as empty text, which visitorPathParts refuses.
    const std::string path = visitorText(step, what == "upload" || what == "upload_folder" ? "name" : "path");
    try {
        Fd root = openVisitorFolder(r);
        const std::vector<std::string> parts = visitorPathParts(path);
        if (what == "remove" || what == "create_dir" || what == "rename") {
            Fd dir = visitorParentFolder(root.get(), parts, false, path);
            if (what == "remove") {
                removeVisitorEntry(dir.get(), parts.back(), 0);
                // Sent after the removal succeeded: a throw above skips the event and uses up no
                // job number. "dir" repeats what the step says, not what was found on disk.
                sendFileLog("remove", {{"id", s.nextJobId++}, {"connId", r.id}, {"path", path}, {"dir", visitorFlag(step, "dir")}});
            } else if (what == "create_dir") {
                if (::mkdirat(dir.get(), parts.back().c_str(), 0755) != 0)
                    throwSystemError(errno);
                sendFileLog("create_dir", {{"id", s.nextJobId++}, {"connId", r.id}, {"path", path}, {"dir", true}});
            } else {
                const std::string newName = visitorText(step, "new_name");
                // The new name must be a single component, so a rename cannot move the entry to
                // another folder.
                if (!visitorSafeName(newName))
                    throw FileError("Access denied: " + newName);
                // An existing file with the new name is replaced, as renameat does.
                if (::renameat(dir.get(), parts.back().c_str(), dir.get(), newName.c_str()) != 0)
                    throwSystemError(errno);
                sendFileLog("rename", {{"connId", r.id}, {"path", path}, {"newName", newName}});
            }
            return true;
        }
        // A skipped file is never opened for writing: a skip over a file
        // already there leaves it as it was.
        const bool skip = visitorFlag(step, "skip");
        auto t = std::make_shared<VisitorTransfer>();
        t->connId = r.id;
        t->isRemote = what == "download";
        t->rate = std::max<int64_t>(1, visitorSize(step, "rate", 1 << 20));
        // The key's presence sets the mark: a value that is not a whole number from 0 up counts as
        // 0 and cancels in the first tick. "error_at" works the same way.
        if (step.contains("cancel_at"))
            t->cancelAt = visitorSize(step, "cancel_at", 0);
        if (step.contains("error_at"))
            t->errorAt = visitorSize(step, "error_at", 0);
        if (what == "download") {
            Fd dir = visitorParentFolder(root.get(), parts, false, path);
            VisitorTransferFile f;
            f.jobId = s.nextJobId++;
            f.path = path;
            f.fd = Fd(::openat(dir.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            struct stat st;
            // Missing files, links and folders get the same answer. Kind and size are read from
            // the open descriptor, so they belong to the very file that will be read, even if the
            // name changes hands.
            if (!f.fd || ::fstat(f.fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
                throw FileError("Access denied: " + path);
            f.total = st.st_size;
            t->files.push_back(std::move(f));
        } else {
            const bool folder = what == "upload_folder";
            // Three files when "files" is not given; otherwise the number is held between 1 and
            // 100000.
            const int64_t count = folder ? std::clamp<int64_t>(visitorSize(step, "files", 3), 1, 100000) : 1;
            const int64_t size = visitorSize(step, "size", 1000);
            Fd dir;
            // With skip, dir stays empty and no folder is made; the loop below then only fills in
            // the records.
            if (!skip) {
                dir = visitorParentFolder(root.get(), parts, true, path);
                // For a folder upload the path names the folder itself, so its last component is
                // entered too.
                if (folder)
                    dir = enterFolderNoLink(dir.get(), parts.back(), true, "Access denied: " + path);
            }
            t->list = folder;
            for (int64_t i = 0; i < count; ++i) {
                // Path "docs" with two files gives docs/file1 and docs/file2.
                const std::string name = folder ? "file" + std::to_string(i + 1) : parts.back();
                VisitorTransferFile f;
                f.jobId = s.nextJobId++;
                f.path = folder ? path + "/" + name : path;
                f.total = size;
                if (!skip) {
                    // O_TRUNC drops the old content at the start of the upload, before the first
                    // byte arrives, and a link in the file's place makes the open fail.
                    f.fd = Fd(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
                    if (!f.fd)
                        throwSystemError(errno);
                }
                t->files.push_back(std::move(f));
            }
        }
        // A skipped transfer is one report and no tick. "skipped" stands in the error field, with
        // done and cancel false.
        if (skip) {
            json records = json::array();
            for (VisitorTransferFile &f : t->files)
                records.push_back(visitorTransferRecord(*t, f, false, false, "skipped"));
            sendFileLog("transfer", t->list ? records : records.front());
            return true;
        }
        // The first step runs right here under the lock already held, so the first report goes out
        // without a delay.
        visitorTransferTick(s, r, t);
    } catch (const FileError &error) {
        // A refusal goes to the log only; the window gets no event for it.
        logLine("visitor " + std::to_string(r.id) + ": " + what + " refused: " + error.text());
    }
    return true;
}

// One timeline action; false when the action is not known.
bool visitorActLocked(VisitorState &s, VisitorRecord &r, const json &step)
{
    // A leave can erase the record behind r, so a caller may use r afterwards only when this
    // returned false.
    const std::string what = visitorText(step, "do");
    if (visitorFileActLocked(s, r, step, what))
        return true;
    if (what == "leave" || what == "drop") {
        if (r.disconnected)
            return true;
        // Copied because erasing the record destroys what r refers to.
        const int64_t id = r.id;
        if (!r.authorized) {
            // A waiting visitor that goes is gone for good.
            eraseVisitorLocked(s, id);
            sendVisitorRemoved(id, true);
            return true;
        }
        // An accepted visitor stays in the list as disconnected until the user removes it or its
        // return replaces it.
        r.disconnected = true;
        sendVisitorRemoved(id, false);
        if (what == "drop") {
            const json description = r.description;
            const int64_t back = visitorMs(step, "reconnect_ms").value_or(1000);
            const uint64_t epoch = s.epoch;
            // Scheduled directly and not through visitorLater, which does nothing once the record
            // is gone: the visitor must come back even if the user removed its ended record first.
            // For the same reason the description is copied.
            Simulator::instance().scheduler().after(back, [description, epoch, id] {
                VisitorState &st = visitorState();
                std::lock_guard lock(st.mutex);
                if (st.epoch != epoch)
                    return;
                // The peer's return replaces its ended record.
                if (VisitorRecord *old = findVisitorLocked(st, id); old && old->disconnected)
                    eraseVisitorLocked(st, id);
                visitorArriveLocked(st, description, false, nullptr, true);
            });
        }
        return true;
    }
    if (what == "privacy_mode") {
        // Unlike cm_switch_permission, this change comes from the visitor's side, so the window is
        // sent the new record.
        r.permissions["privacy_mode"] = visitorFlag(step, "on");
        sendVisitorAdded(r);
        return true;
    }
    if (what == "chat") {
        sendToCm({{"name", "chat_server_mode"}, {"id", std::to_string(r.id)}, {"text", visitorText(step, "text")}});
        return true;
    }
    if (what == "voice_call") {
        // The call only rings here; cm_handle_incoming_voice_call turns it into a running call or
        // ends it.
        r.incomingVoiceCall = true;
        sendVoiceCallState(r, "on_voice_call_incoming");
        return true;
    }
    if (what == "hang_up") {
        endVoiceCall(r);
        return true;
    }
    if (what == "click" || what == "mouse") {
        // "time_ms" names the moment; without it, now.
        auto at = step.find("time_ms");
        // A given number is taken as it is, past or future.
        const double ms = at != step.end() && at->is_number()
            ? at->get<double>()
            : double(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
        (what == "click" ? s.clickTimeMs : s.mouseTimeMs) = ms;
        return true;
    }
    if (what == "request_elevation") {
        if (visitorsCanElevate())
            sendToCm({{"name", "show_elevation"}, {"show", "true"}});
        return true;
    }
    return false;
}

// Schedules the timeline steps that count from "from".
void startVisitorTimelineLocked(VisitorState &s, const VisitorRecord &r, const std::string &from)
{
    const json timeline = r.description.value("timeline", json::array());
    if (!timeline.is_array())
        return;
    for (const json &step : timeline) {
        // A step without "from" counts from the accept, so it does not run while the visitor is
        // still waiting.
        if (!step.is_object() || visitorText(step, "from", "accept") != from)
            continue;
        // All steps are scheduled at once and their delays count from this moment, not from the
        // step before: at_ms 500 and 800 run 300 ms apart.
        visitorLater(s, r.token, visitorMs(step, "at_ms").value_or(0), [step](VisitorState &st, VisitorRecord &rec) {
            if (!visitorActLocked(st, rec, step))
                logLine("visitor " + std::to_string(rec.id) + ": unknown timeline action \"" + visitorText(step, "do") + "\"");
        });
    }
}

void visitorArriveLocked(VisitorState &s, const json &description, bool silent, int64_t *connId, bool returning)
{
    VisitorRecord r;
    r.description = description;
    std::optional<int64_t> wanted = visitorMs(description, "conn_id");
    // A wish for an id holds only if it is at least 1 and free, and not for a return. With nextId
    // at 1, conn_id 7 is granted and nextId becomes 8; a second visitor asking for 7 while the
    // first is listed gets 8.
    if (returning || !wanted || *wanted < 1 || findVisitorLocked(s, *wanted))
        wanted = s.nextId;
    r.id = *wanted;
    s.nextId = std::max(s.nextId, r.id + 1);
    r.token = s.nextToken++;
    r.peerId = visitorText(description, "peer_id", "1000" + std::to_string(r.id));
    r.name = visitorText(description, "name", "Visitor " + std::to_string(r.id));
    r.avatar = visitorText(description, "avatar");
    r.kind = visitorText(description, "kind", "remote");
    r.portForward = visitorText(description, "port_forward");
    // A returning visitor was accepted before its connection dropped and is not asked about again.
    r.authorized = returning || visitorFlag(description, "authorized");
    r.fromSwitch = visitorFlag(description, "from_switch");
    const json permissions = description.value("permissions", json::object());
    for (const auto &p : kVisitorPermissions) {
        auto it = permissions.is_object() ? permissions.find(p[0]) : permissions.end();
        // A boolean in the description wins; otherwise the options are read now, and changing them
        // later does not alter this record.
        r.permissions[p[0]] = it != permissions.end() && it->is_boolean() ? it->get<bool>() : visitorPermissionDefault(p[1]);
    }
    // Stores a copy and may move the other records, which makes pointers to them stale. The local
    // r stays valid for the lines below.
    s.records.push_back(r);
    if (connId)
        *connId = r.id;
    // silent holds back only this event; the timeline and the give-up timer still start.
    if (!silent)
        sendVisitorAdded(r);
    // The timeline is not played again for a return; otherwise a "drop" step in it would repeat
    // without end.
    if (returning)
        return;
    startVisitorTimelineLocked(s, r, "arrive");
    // A visitor that arrives authorized will not be accepted by hand, so its arrival counts as the
    // accept.
    if (r.authorized) {
        startVisitorTimelineLocked(s, r, "accept");
    } else if (auto giveUp = visitorMs(description, "give_up_ms")) {
        // The timer is not called off on an accept, so it checks for one when it fires.
        visitorLater(s, r.token, *giveUp, [](VisitorState &st, VisitorRecord &rec) {
            if (rec.authorized)
                return;
            const int64_t id = rec.id;
            eraseVisitorLocked(st, id);
            sendVisitorRemoved(id, true);
        });
    }
}

int64_t visitorConnIdArg(const core::Args &args)
{
    return core::intArg(args, 0);
}

// A close by the local user: the peer is told and the record goes.
json visitorClosedByUser(const core::Args &args)
{
    // Shared by three handlers. An unknown id sends no event, so closing twice reports once.
    VisitorState &s = visitorState();
    std::lock_guard lock(s.mutex);
    const int64_t id = visitorConnIdArg(args);
    if (!findVisitorLocked(s, id))
        return json();
    eraseVisitorLocked(s, id);
    sendVisitorRemoved(id, true);
    return json();
}

// The file's visitors, once per process, counted from the first cm_init.
void startFileVisitors()
{
    VisitorState &s = visitorState();
    {
        std::lock_guard lock(s.mutex);
        if (s.fileStarted)
            return;
        // Set before the document is read, so two overlapping calls cannot both start the
        // visitors. A missing document is not tried again.
        s.fileStarted = true;
    }
    const std::optional<json> document = peersFileDocument();
    if (!document || !document->is_object() || !document->contains("visitors"))
        return;
    const json &visitors = (*document)["visitors"];
    if (!visitors.is_array()) {
        logLine("peers document: \"visitors\" is not a list; ignored");
        return;
    }
    std::lock_guard lock(s.mutex);
    for (const json &description : visitors) {
        if (!description.is_object()) {
            logLine("peers document: a visitor is not an object; skipped");
            continue;
        }
        const uint64_t epoch = s.epoch;
        // No record exists yet, so visitorLater cannot be used and the epoch is checked by hand.
        // Without "arrive_ms" the delay is 0.
        Simulator::instance().scheduler().after(visitorMs(description, "arrive_ms").value_or(0), [description, epoch] {
            VisitorState &st = visitorState();
            std::lock_guard inner(st.mutex);
            if (st.epoch == epoch)
                visitorArriveLocked(st, description, false, nullptr, false);
        });
    }
}

} // namespace

void installVisitorHandlers()
{
    core::registerValueHandler("cm_init", [](const core::Args &) {
        startFileVisitors();
        return json();
    });
    core::registerValueHandler("cm_get_clients_state", [](const core::Args &) {
        VisitorState &s = visitorState();
        std::lock_guard lock(s.mutex);
        json list = json::array();
        // Parsing into plain json sorts the keys by name, so the order visitorClientText gives is
        // not kept in this list. The answer is the list as text.
        for (const VisitorRecord &r : s.records)
            list.push_back(json::parse(visitorClientText(r)));
        return json(list.dump());
    });
    core::registerValueHandler("cm_get_clients_length", [](const core::Args &) {
        VisitorState &s = visitorState();
        std::lock_guard lock(s.mutex);
        return json(s.records.size());
    });
    core::registerValueHandler("cm_check_clients_length", [](const core::Args &args) {
        VisitorState &s = visitorState();
        std::lock_guard lock(s.mutex);
        const int64_t length = core::intArg(args, 0);
        // Null means the caller's count is right; otherwise it gets the true count, as text.
        if (length == static_cast<int64_t>(s.records.size()))
            return json();
        return json(std::to_string(s.records.size()));
    });
    core::registerValueHandler("cm_login_res", [](const core::Args &args) {
        VisitorState &s = visitorState();
        std::lock_guard lock(s.mutex);
        const int64_t id = visitorConnIdArg(args);
        VisitorRecord *r = findVisitorLocked(s, id);
        if (!r)
            return json();
        // A refusal erases the record whatever its state, an accepted one included.
        if (!core::boolArg(args, 1)) {
            eraseVisitorLocked(s, id);
            sendVisitorRemoved(id, true);
            return json();
        }
        // A second accept would otherwise start the "accept" timeline again.
        if (r->authorized || r->disconnected)
            return json();
        r->authorized = true;
        sendVisitorAdded(*r);
        startVisitorTimelineLocked(s, *r, "accept");
        return json();
    });
    core::registerValueHandler("cm_close_connection", visitorClosedByUser);
    core::registerValueHandler("cm_close_connection_window", visitorClosedByUser);
    core::registerValueHandler("cm_switch_back", visitorClosedByUser);
    // Touches only ended records and sends no event; a visitor still connected is left alone.
    core::registerValueHandler("cm_remove_disconnected_connection", [](const core::Args &args) {
        VisitorState &s = visitorState();
        std::lock_guard lock(s.mutex);
        const int64_t id = visitorConnIdArg(args);
        if (VisitorRecord *r = findVisitorLocked(s, id); r && r->disconnected)
            eraseVisitorLocked(s, id);
        return json();
    });
    core::registerValueHandler("cm_switch_permission", [](const core::Args &args) -> json {
        VisitorState &s = visitorState();
        std::lock_guard lock(s.mutex);
        VisitorRecord *r = findVisitorLocked(s, visitorConnIdArg(args));
        // An unknown connection or permission is an error here, while the neighbouring handlers
        // answer an unknown connection with null.
        if (!r)
            throw core::CoreError{"failed", "no connection " + std::to_string(visitorConnIdArg(args))};
        const std::string name = core::textArg(args, 1);
        if (!isVisitorPermission(name))
            throw core::CoreError{"failed", "no permission \"" + name + "\""};
        r->permissions[name] = core::boolArg(args, 2);
        return json();
    });
    core::registerValueHandler("cm_send_chat", [](const core::Args &args) {
        VisitorState &s = visitorState();
        std::lock_guard lock(s.mutex);
        VisitorRecord *r = findVisitorLocked(s, visitorConnIdArg(args));
        if (!r || r->disconnected)
            return json();
        // A visitor described with a "reply" answers every line with it.
        const json reply = r->description.value("reply", json());
        // "reply" may be plain text or an object with "text"; any other form gives no answer.
        const std::string text = reply.is_object() ? visitorText(reply, "text") : reply.is_string() ? reply.get<std::string>() : std::string();
        if (text.empty())
            return json();
        const int64_t id = r->id;
        visitorLater(s, r->token, visitorMs(r->description, "latency_ms").value_or(0), [id, text](VisitorState &, VisitorRecord &rec) {
            // The record can outlive the connection, so a visitor that left during the delay must
            // be kept from answering.
            if (!rec.disconnected)
                sendToCm({{"name", "chat_server_mode"}, {"id", std::to_string(id)}, {"text", text}});
        });
        return json();
    });
    core::registerValueHandler("cm_handle_incoming_voice_call", [](const core::Args &args) {
        VisitorState &s = visitorState();
        std::lock_guard lock(s.mutex);
        VisitorRecord *r = findVisitorLocked(s, visitorConnIdArg(args));
        // Only a ringing call can be answered, so a second answer changes nothing.
        if (!r || !r->incomingVoiceCall)
            return json();
        if (core::boolArg(args, 1)) {
            r->incomingVoiceCall = false;
            r->inVoiceCall = true;
            sendVoiceCallState(*r, "on_voice_call_started");
        } else {
            endVoiceCall(*r);
        }
        return json();
    });
    core::registerValueHandler("cm_close_voice_call", [](const core::Args &args) {
        VisitorState &s = visitorState();
        std::lock_guard lock(s.mutex);
        // Does not ask whether a call is on: the closed event goes out for any listed visitor.
        if (VisitorRecord *r = findVisitorLocked(s, visitorConnIdArg(args)))
            endVoiceCall(*r);
        return json();
    });
    core::registerValueHandler("cm_check_click_time", [](const core::Args &) { return json(); });
    core::registerValueHandler("cm_get_click_time", [](const core::Args &) {
        VisitorState &s = visitorState();
        std::lock_guard lock(s.mutex);
        return json(s.clickTimeMs);
    });
    core::registerValueHandler("main_get_mouse_time", [](const core::Args &) {
        VisitorState &s = visitorState();
        std::lock_guard lock(s.mutex);
        return json(s.mouseTimeMs);
    });
    core::registerValueHandler("cm_can_elevate", [](const core::Args &) { return json(visitorsCanElevate()); });
    core::registerValueHandler("cm_elevate_portable", [](const core::Args &) {
        // Nothing here elevates: the offer goes away.
        sendToCm({{"name", "show_elevation"}, {"show", "false"}});
        return json();
    });
}

// Without "visitor" in the request a visitor made of defaults arrives: kind "remote", waiting to
// be accepted, with the next free id. Returns the id actually given, which may differ from the one
// asked for.
json visitorArrive(const json &request)
{
    const json description = request.value("visitor", json::object());
    if (!description.is_object())
        throw std::runtime_error("\"visitor\" is not an object");
    VisitorState &s = visitorState();
    std::lock_guard lock(s.mutex);
    int64_t id = 0;
    visitorArriveLocked(s, description, request.value("silent", false), &id, false);
    return {{"conn_id", id}};
}

// The request itself serves as the timeline step, so "do" and its fields stand beside "conn_id".
// The action runs at once. A refused file action is only logged and still answers with an empty
// object.
json visitorDo(const json &request)
{
    auto id = request.find("conn_id");
    if (id == request.end() || !id->is_number_integer())
        throw std::runtime_error("\"conn_id\" is not a whole number");
    VisitorState &s = visitorState();
    std::lock_guard lock(s.mutex);
    VisitorRecord *r = findVisitorLocked(s, id->get<int64_t>());
    if (!r)
        throw std::runtime_error("no visitor with connection " + std::to_string(id->get<int64_t>()));
    if (!visitorActLocked(s, *r, request))
        throw std::runtime_error("unknown action \"" + visitorText(request, "do") + "\"");
    return json::object();
}

json visitorRecords()
{
    VisitorState &s = visitorState();
    std::lock_guard lock(s.mutex);
    json list = json::array();
    for (const VisitorRecord &r : s.records)
        list.push_back(json::parse(visitorClientText(r)));
    return {{"visitors", list}};
}

// Sends no removal events. Token and job numbers run on, and raising the epoch makes steps already
// scheduled do nothing, returns and arrivals without a record among them.
void resetVisitors()
{
    VisitorState &s = visitorState();
    std::lock_guard lock(s.mutex);
    s.records.clear();
    s.nextId = 1;
    s.clickTimeMs = 0;
    s.mouseTimeMs = 0;
    ++s.epoch;
}

} // namespace quillon::sim
