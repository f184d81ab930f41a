// The file operations of the stand-in core that read folders: the peer's
// answer as a session event after its latency, this computer's at once.
#include "core_registry.h"
#include "sim_file_control.h"
#include "sim_files.h"
#include "sim_log.h"
#include "sim_simulator.h"
#include "sim_transfer.h"

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace quillon::sim {

using nlohmann::json;

// Named: a unity build merges the anonymous namespaces of its files.
namespace file_reads {

// The kind decides three things in answer(): which call reads the peer's folder, which kind of
// added entries is taken, and how a failure is told. A failed listing or removal sends
// "job_error"; a failed emptyDirs read is only logged.
enum class ReadKind { listing, emptyDirs, removal };

// A read as it was asked, kept by value so that a held one can be answered later with the same
// arguments.
struct RemoteRead
{
    ReadKind kind = ReadKind::listing;
    std::string path;
    bool showHidden = false;
    // Set for a removal only; the other handlers pass 0.
    int64_t actId = 0;
};

struct HeldRead
{
    // Weak, so that a held read does not keep its session alive; a release skips the ones whose
    // session has ended.
    std::weak_ptr<SimSession> session;
    RemoteRead read;
};

// What the test control has set up, shared by all sessions. The mutex guards every field and is
// not recursive: answer() takes it through the take functions, so nothing may call answer() while
// holding it.
struct Rules
{
    std::mutex mutex;
    // Paths are compared as exact text, and only remote reads look here. It is a set: holding a
    // path twice still needs one release.
    std::set<std::string> heldPaths;
    std::vector<HeldRead> held;
    // One text per path, shared by remote and local reads: whichever reads the path first uses it
    // up.
    std::map<std::string, std::string> failures;
    std::map<std::string, json> added;
};

Rules &rules()
{
    static Rules r;
    return r;
}

// The entries are taken by value so that they can be moved out one by one. The list has to be an
// array or null; push_back turns null into an array.
void appendTo(json &list, json extra)
{
    for (auto &entry : extra)
        list.push_back(std::move(entry));
}

json jobError(int64_t id, const std::string &text)
{
    return {{"name", "job_error"}, {"id", std::to_string(id)}, {"err", text}};
}

// The peer's answer to a read, or nothing (an empty-folder read that
// failed: the app has no error for it and gives up after its time-out).
std::optional<json> answer(const SimSession &session, const RemoteRead &read)
{
    // Only a removal has an act id to fail; an error of a listing goes out with the id "0".
    const int64_t id = read.kind == ReadKind::removal ? read.actId : 0;
    try {
        // Taken before the peer is looked up, so a planned failure is used up even when the peer
        // turns out to be offline.
        if (auto failure = takeReadFailure(read.path))
            throw FileError(*failure);
        const PeerDescription *peer = session.connection()->peer();
        if (!peer)
            throw FileError("Remote desktop is offline");
        const auto folder = PeerFolder::of(*peer);
        switch (read.kind) {
        case ReadKind::listing: {
            // The text is moved in, not copied: a big folder's is megabytes.
            json event{{"name", "file_dir"}, {"is_local", "false"}};
            // The added entries are taken before listingText runs, so a listing that then throws
            // has used them up.
            event["value"] = folder->listingText(read.path, read.showHidden, takeAddedEntries("listing"));
            return std::optional<json>(std::move(event));
        }
        case ReadKind::emptyDirs: {
            json dirs = folder->emptyDirs(read.path, read.showHidden);
            // Taken only once the folder is read: a read that fails leaves the added entries for
            // the next one.
            appendTo(dirs, takeAddedEntries("empty_dirs"));
            const json value{{"path", read.path}, {"empty_dirs", std::move(dirs)}};
            return json{{"name", "empty_dirs"}, {"value", jsonText(value)}, {"is_local", "false"}};
        }
        case ReadKind::removal: {
            json listing = folder->removalListing(read.path, read.actId, read.showHidden);
            appendTo(listing["entries"], takeAddedEntries("job_files"));
            json event{{"name", "file_dir"}, {"is_local", "false"}};
            event["value"] = jsonText(listing);
            return std::optional<json>(std::move(event));
        }
        }
    } catch (const FileError &error) {
        if (read.kind == ReadKind::emptyDirs) {
            logLine("empty folders of " + read.path + " not read: " + error.text());
            return std::nullopt;
        }
        return jobError(id, error.text());
    }
    // Each case above returns; this is reached only by a value outside the enum.
    return std::nullopt;
}

// Reads the peer's folder now and sends the answer after the peer's latency.
void answerLater(const std::shared_ptr<SimSession> &session, const RemoteRead &read)
{
    auto event = answer(*session, read);
    if (!event)
        return;
    // The waiting task must not keep the session alive; if it is gone when the latency is over,
    // the answer is dropped.
    std::weak_ptr<SimSession> weak = session;
    Simulator::instance().scheduler().after(session->connection()->latencyMs(), [weak, event = std::move(*event)] {
        if (auto target = weak.lock())
            target->postEvent(event);
    });
}

// An unconnected session's read is dropped here without an event, and before the hold is looked
// at, so it is never held either. A release does not come back through this check.
void remoteRead(const std::shared_ptr<SimSession> &session, RemoteRead read, const char *op)
{
    if (session->connection()->phase() != Phase::connected) {
        logLine(std::string(op) + ": session " + session->id() + " is not connected, the peer cannot hear it");
        return;
    }
    {
        Rules &r = rules();
        std::lock_guard lock(r.mutex);
        // Looked up and queued under one lock: otherwise a release between the two steps would
        // miss this read and leave it waiting.
        if (r.heldPaths.count(read.path)) {
            r.held.push_back({session, std::move(read)});
            return;
        }
    }
    answerLater(session, read);
}

std::shared_ptr<SimSession> sessionOf(const core::Args &args, const char *op)
{
    const std::string id = core::textArg(args, 0);
    auto session = Simulator::instance().find(id);
    if (!session)
        logLine(std::string(op) + ": unknown session " + (id.empty() ? std::string("(none)") : id) + " ignored");
    return session;
}

// Local reads answer their call: an unknown session fails it.
std::shared_ptr<SimSession> localSessionOf(const core::Args &args, const char *op)
{
    auto session = sessionOf(args, op);
    if (!session)
        throw core::CoreError{"unknown_session", "unknown session"};
    return session;
}

// A local read that fails answers the system's error text.
template<typename Read>
json localRead(const std::string &path, Read &&read)
{
    try {
        // A planned failure comes first, so the read does not run and any added entries stay for a
        // later answer.
        if (auto failure = takeReadFailure(path))
            throw FileError(*failure);
        return read();
    } catch (const FileError &error) {
        throw core::CoreError{"io", error.text()};
    }
}

std::string textOf(const json &request, const char *key)
{
    auto it = request.find(key);
    if (it == request.end() || !it->is_string())
        throw std::runtime_error(std::string("\"") + key + "\" is not a text");
    return it->get<std::string>();
}

} // namespace file_reads


// The entries go to one answer only. An array is returned even when there are none, so callers can
// append it unchecked.
json takeAddedEntries(const std::string &kind)
{
    file_reads::Rules &r = file_reads::rules();
    std::lock_guard lock(r.mutex);
    auto it = r.added.find(kind);
    if (it == r.added.end())
        return json::array();
    json out = std::move(it->second);
    r.added.erase(it);
    return out;
}

// An empty text still counts as a failure; only nullopt lets the read go on.
std::optional<std::string> takeReadFailure(const std::string &path)
{
    file_reads::Rules &r = file_reads::rules();
    std::lock_guard lock(r.mutex);
    auto it = r.failures.find(path);
    if (it == r.failures.end())
        return std::nullopt;
    std::string text = std::move(it->second);
    r.failures.erase(it);
    return text;
}

// Asks the transfer and act controls first, then its own ops. A known op with a bad field throws,
// while nullopt means that the op belongs to none of them.
std::optional<json> fileControl(const std::string &op, const json &request)
{
    if (auto answer = transferControl(op, request))
        return answer;
    if (auto answer = actControl(op, request))
        return answer;
    file_reads::Rules &r = file_reads::rules();
    if (op == "hold_reads") {
        std::lock_guard lock(r.mutex);
        r.heldPaths.insert(file_reads::textOf(request, "path"));
        return json::object();
    }
    if (op == "release_reads") {
        const std::string path = file_reads::textOf(request, "path");
        std::vector<file_reads::HeldRead> released;
        {
            std::lock_guard lock(r.mutex);
            r.heldPaths.erase(path);
            // Takes out this path's reads in the order they came and leaves the rest. With A, B, A
            // held, releasing A answers both of its reads and keeps B.
            for (auto it = r.held.begin(); it != r.held.end();) {
                if (it->read.path == path) {
                    released.push_back(std::move(*it));
                    it = r.held.erase(it);
                } else {
                    ++it;
                }
            }
        }
        int answered = 0;
        // Outside the lock, since answerLater takes the same mutex. Failures and added entries are
        // therefore taken now, at the release, not when the read was asked.
        for (const auto &held : released) {
            if (auto session = held.session.lock()) {
                file_reads::answerLater(session, held.read);
                // Counts the reads whose session still lives, even an empty-folder read that fails
                // and sends no event.
                ++answered;
            }
        }
        Simulator::instance().scheduler().flush();
        return json{{"released", answered}};
    }
    if (op == "fail_read") {
        const std::string path = file_reads::textOf(request, "path");
        const std::string error = file_reads::textOf(request, "error");
        std::lock_guard lock(r.mutex);
        // A second text for the same path replaces the first; the path still fails only once.
        r.failures[path] = error;
        return json::object();
    }
    if (op == "add_entries") {
        const std::string kind = file_reads::textOf(request, "kind");
        // These have to match the texts passed to takeAddedEntries; entries under another kind
        // would never be taken.
        if (kind != "listing" && kind != "empty_dirs" && kind != "job_files")
            throw std::runtime_error("\"kind\" is none of \"listing\", \"empty_dirs\" and \"job_files\"");
        auto entries = request.find("entries");
        if (entries == request.end() || !entries->is_array())
            throw std::runtime_error("\"entries\" is not a list");
        std::lock_guard lock(r.mutex);
        json &list = r.added[kind];
        // A new key starts as null. Later calls add to the same list: two entries and then one
        // more give the next answer three.
        if (!list.is_array())
            list = json::array();
        file_reads::appendTo(list, *entries);
        return json::object();
    }
    return std::nullopt;
}

// Held reads are dropped without an answer. The act control is reset before this lock is taken, so
// the two mutexes are never held together.
void resetFileControl()
{
    resetActControl();
    file_reads::Rules &r = file_reads::rules();
    std::lock_guard lock(r.mutex);
    r.heldPaths.clear();
    r.held.clear();
    r.failures.clear();
    r.added.clear();
}

} // namespace quillon::sim

namespace quillon::core {

using nlohmann::json;
using sim::FileError;
using sim::jsonText;
using sim::localEmptyDirs;
using sim::localListingText;
using sim::localRemovalListing;
using sim::takeAddedEntries;
using sim::takeReadFailure;
namespace fr = quillon::sim::file_reads;

// Argument 0 is the session id throughout. Remote reads reply null and answer by event; the local
// listing and empty-folder reads reply with the JSON text itself.
void installFileHandlers()
{
    registerValueHandler("session_read_remote_dir", [](const Args &a) {
        if (auto session = fr::sessionOf(a, "session_read_remote_dir"))
            fr::remoteRead(session, {fr::ReadKind::listing, textArg(a, 1), boolArg(a, 2), 0}, "session_read_remote_dir");
        return json();
    });
    registerValueHandler("session_read_remote_empty_dirs_recursive_sync", [](const Args &a) {
        if (auto session = fr::sessionOf(a, "session_read_remote_empty_dirs_recursive_sync"))
            fr::remoteRead(session, {fr::ReadKind::emptyDirs, textArg(a, 1), boolArg(a, 2), 0}, "session_read_remote_empty_dirs_recursive_sync");
        return json();
    });
    registerValueHandler("session_read_local_dir_sync", [](const Args &a) {
        // Called only for its throw on an unknown session; the read itself does not need the
        // session.
        fr::localSessionOf(a, "session_read_local_dir_sync");
        const std::string path = textArg(a, 1);
        return json(fr::localRead(path, [&] {
            return localListingText(path, boolArg(a, 2), takeAddedEntries("listing"));
        }));
    });
    registerValueHandler("session_read_local_empty_dirs_recursive_sync", [](const Args &a) {
        fr::localSessionOf(a, "session_read_local_empty_dirs_recursive_sync");
        const std::string path = textArg(a, 1);
        return json(fr::localRead(path, [&] {
            // The reply is the bare list, while the peer's event wraps its list together with the
            // path.
            json dirs = localEmptyDirs(path, boolArg(a, 2));
            fr::appendTo(dirs, takeAddedEntries("empty_dirs"));
            return jsonText(dirs);
        }));
    });
    // The tree to remove: the peer's after its latency, this computer's at
    // once; in both cases as a session event, which may come before the
    // call's reply.
    registerValueHandler("session_read_dir_to_remove_recursive", [](const Args &a) {
        auto session = fr::sessionOf(a, "session_read_dir_to_remove_recursive");
        if (!session)
            return json();
        const int64_t actId = intArg(a, 1);
        const std::string path = textArg(a, 2);
        const bool showHidden = boolArg(a, 4);
        // Argument 3 tells the peer's side from this computer's, and 4 is the hidden flag, unlike
        // the other reads, which have that flag at 2.
        if (boolArg(a, 3)) {
            fr::remoteRead(session, {fr::ReadKind::removal, path, showHidden, actId}, "session_read_dir_to_remove_recursive");
            return json();
        }
        json event;
        // Not through localRead: a failure here has to reach the app as "job_error" for the act
        // id, not fail the call.
        try {
            if (auto failure = takeReadFailure(path))
                throw FileError(*failure);
            json listing = localRemovalListing(path, actId, showHidden);
            fr::appendTo(listing["entries"], takeAddedEntries("job_files"));
            event = {{"name", "file_dir"}, {"value", jsonText(listing)}, {"is_local", "true"}};
        } catch (const FileError &error) {
            event = fr::jobError(actId, error.text());
        }
        session->postEvent(event);
        return json();
    });
}

} // namespace quillon::core
