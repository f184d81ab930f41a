#include "sim_transfer.h"

#include "config_store.h"
#include "core_registry.h"
#include "sim_file_control.h"
#include "sim_files.h"
#include "sim_log.h"
#include "sim_simulator.h"

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::sim {

using nlohmann::json;

// Named: a unity build merges the anonymous namespaces of its files.
namespace transfer {

using Clock = std::chrono::steady_clock;

// The queue between the threads holds at most this many chunks: the
// memory of a copy stays bounded whatever the file's size.
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kBuffers = 8;
constexpr auto kProgressEvery = std::chrono::milliseconds(250);
constexpr std::size_t kHistory = 64;
const char *const kLastJobKey = "last_file_transfer_job";

struct Digest
{
    uint64_t low = 0;
    uint64_t high = 0;
    bool operator==(const Digest &) const = default;
};

// XXH3 with 128 bits over a stream of bytes.
class Hasher
{
public:
    Hasher() : m_state(XXH3_createState())
    {
        if (!m_state)
            throw std::bad_alloc();
        reset();
    }
    ~Hasher() { XXH3_freeState(m_state); }
    Hasher(const Hasher &) = delete;
    Hasher &operator=(const Hasher &) = delete;
    void reset() { XXH3_128bits_reset(m_state); }
    void update(const void *data, std::size_t size) { XXH3_128bits_update(m_state, data, size); }
    Digest digest() const
    {
        const XXH128_hash_t d = XXH3_128bits_digest(m_state);
        return {d.low64, d.high64};
    }

private:
    XXH3_state_t *m_state;
};

// Thrown inside a job's threads once it is stopped from outside.
struct Stopped
{
};

// A file of a job's list, named relative to the job's path in the
// sender's style ("" for a one-file job).
struct ListedFile
{
    std::string name;
    std::vector<std::string> parts; // where the sender finds it below its folder
    int64_t size = 0;
    int64_t modified = 0;
};

struct Message
{
    enum Kind { list, start, data, end, digest, failure };
    explicit Message(Kind kind = data, std::size_t file = 0, int64_t offset = 0) : kind(kind), file(file), offset(offset) {}
    Kind kind;
    std::size_t file;
    int64_t offset; // start: where the data begins
    std::vector<char> *buffer = nullptr;
    std::size_t size = 0;
    Digest hash;
    std::string text;
    std::vector<ListedFile> files;
};

struct Request
{
    enum Kind { file, digest, finish };
    explicit Request(Kind kind = file, std::size_t index = 0, int64_t offset = 0, Digest prefix = {})
        : kind(kind), index(index), offset(offset), prefix(prefix)
    {
    }
    Kind kind;
    std::size_t index;
    int64_t offset; // file: what the receiver has of it already
    Digest prefix;  // and that part's digest
};

// One side of a job: this computer (posix paths) or the peer's folder.
struct Side
{
    bool peer = false;
    PathStyle style;
    std::shared_ptr<PeerFolder> folder;

    Fd openFolder(const std::string &path) const
    {
        if (!peer)
            return openLocalFolder(path);
        return folder->open(folder->resolve(path), O_RDONLY | O_DIRECTORY);
    }
    // A selected file: its links are followed (on the peer only within its folder).
    Fd openFile(const std::string &path) const
    {
        if (peer)
            return folder->open(folder->resolve(path), O_RDONLY);
        if (path.empty() || path.front() != '/')
            throw FileError("Not an absolute path: " + path);
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd)
            throwSystemError(errno);
        return fd;
    }
    // Where a path's folder is on this machine, for the temporary files' record.
    std::string hostFolder(const std::string &path) const
    {
        return peer ? folder->hostPath(folder->resolve(path)) : path;
    }
    // The path's folder and its last name; refused when it has none.
    std::pair<std::string, std::string> splitLast(const std::string &path) const
    {
        std::string trimmed = path;
        while (trimmed.size() > 1 && style.isSeparator(trimmed.back()))
            trimmed.pop_back();
        std::size_t at = std::string::npos;
        for (std::size_t i = trimmed.size(); i-- > 0;) {
            if (style.isSeparator(trimmed[i])) {
                at = i;
                break;
            }
        }
        const std::string name = at == std::string::npos ? std::string() : trimmed.substr(at + 1);
        if (name.empty() || name == "." || name == "..")
            throw FileError(peer ? "Access denied: " + path : "Not a file or folder to write: " + path);
        std::string parent = trimmed.substr(0, at);
        if (parent.empty() || (style.windows && parent.size() == 2 && parent[1] == ':'))
            parent += style.separator();
        return {parent, name};
    }
};

bool windowsNameAllowed(const std::string &name)
{
    for (const unsigned char c : name) {
        if (c < 32 || std::strchr("<>:\"/\\|?*", c))
            return false;
    }
    if (name.back() == '.' || name.back() == ' ')
        return false;
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (auto &c : base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return false;
    return !((base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base.size() == 4 && base[3] >= '1' && base[3] <= '9');
}

// A relative name from the other side, as components; false when it has an
// empty, "." or ".." component, is absolute, names a drive or holds a NUL,
// or (windowsTarget) names what Windows refuses.
bool splitRelativeName(const std::string &name, bool bothSeparators, bool windowsTarget, std::vector<std::string> &parts)
{
    parts.clear();
    if (name.empty() || name.find('\0') != std::string::npos)
        return false;
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        return false;
    std::string part;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || (bothSeparators && name[i] == '\\')) {
            if (part.empty() || part == "." || part == ".." || (windowsTarget && !windowsNameAllowed(part)))
                return false;
            parts.push_back(std::move(part));
            part.clear();
        } else {
            part += name[i];
        }
    }
    return true;
}

std::string hex8()
{
    static std::mutex mutex;
    static std::mt19937 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    char out[9];
    std::snprintf(out, sizeof out, "%08x", static_cast<unsigned>(random()));
    return out;
}

// The temporary name beside a final one: hidden, and within NAME_MAX.
std::string tempNameFor(const std::string &name)
{
    return "." + name.substr(0, 200) + "." + hex8() + ".tavelin-part";
}

void writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError(errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

ssize_t readSome(int fd, char *data, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// A folder of an open folder, made when missing and never entered through
// a link. where names it in the side's style for the error.
Fd enterFolder(int dirFd, const std::string &name, const std::string &where)
{
    return enterFolderNoLink(dirFd, name, true, "Download directory contains a link: " + where);
}

// The final rename: over an existing file only when the user said so.
void renameInto(int dirFd, const std::string &temp, const std::string &name, bool overwrite)
{
    if (overwrite) {
        if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0)
            throwSystemError(errno);
        return;
    }
    if (::renameat2(dirFd, temp.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        throwSystemError(errno);
    // A file system without it: a link fails as well when the name is taken.
    if (::linkat(dirFd, temp.c_str(), dirFd, name.c_str(), 0) != 0)
        throwSystemError(errno);
    ::unlinkat(dirFd, temp.c_str(), 0);
}

json event(const char *name, int32_t id)
{
    return {{"name", name}, {"id", std::to_string(id)}};
}

struct JobOrder
{
    std::string sessionId;
    std::string peerId;
    int32_t id = 0;
    std::string path; // the source, on the sending side
    std::string to;   // the target, on the receiving side
    int32_t fileNum = 0;
    bool includeHidden = false;
    bool download = false; // the source is the peer
    std::optional<bool> isDir;
    // From the peer's last job: the temporary file of file fileNum.
    bool fromLastJob = false;
    std::string resumeTempName;
    std::string resumeTempPath;
    std::string lastJobSerial; // which of the peer's records it came from
};

// Rules of the test control for the next job.
struct NextJobRules
{
    int64_t holdAfter = -1; // stop sending after that many bytes until released
    bool corrupt = false;   // damage one chunk after its digest
};

class Job : public std::enable_shared_from_this<Job>
{
public:
    enum class Ending { running, done, failed, cancelled, cutOff };

    Job(JobOrder order, const std::shared_ptr<SimSession> &session, NextJobRules rules)
        : m_order(std::move(order))
        , m_session(session)
        , m_connection(session->connection())
        , m_holdAfter(rules.holdAfter)
        , m_corrupt(rules.corrupt)
    {
        const PeerDescription *peer = m_connection->peer();
        Side peerSide{true, PathStyle{}, nullptr};
        if (peer) {
            peerSide.folder = PeerFolder::of(*peer);
            peerSide.style = peerSide.folder->style();
            m_rate = peer->files.rate;
        }
        m_latencyMs = m_connection->latencyMs();
        Side local{false, PathStyle{}, nullptr};
        m_source = m_order.download ? peerSide : local;
        m_target = m_order.download ? local : peerSide;
        for (int i = 0; i < static_cast<int>(kBuffers); ++i) {
            m_buffers.push_back(std::make_unique<std::vector<char>>(kChunk));
            m_free.push_back(m_buffers.back().get());
        }
    }

    ~Job()
    {
        // The last owner may be one of the job's own threads.
        for (std::thread *thread : {&m_receiver, &m_sender}) {
            if (!thread->joinable())
                continue;
            if (thread->get_id() == std::this_thread::get_id())
                thread->detach();
            else
                thread->join();
        }
    }

    const JobOrder &order() const { return m_order; }
    bool started() const { return m_started; }

    void start()
    {
        std::lock_guard lock(m_mutex);
        if (m_started)
            return;
        m_started = true;
        m_begin = Clock::now();
        m_lastProgress = m_begin; // the first one after 250 ms
        auto self = shared_from_this();
        m_receiver = std::thread([self] { self->receiveLoop(); });
        m_sender = std::thread([self] { self->sendLoop(); });
    }

    // Waits for the threads; never from one of them.
    void join()
    {
        if (m_receiver.joinable() && m_receiver.get_id() != std::this_thread::get_id())
            m_receiver.join();
        if (m_sender.joinable() && m_sender.get_id() != std::this_thread::get_id())
            m_sender.join();
    }

    bool ended() const
    {
        std::lock_guard lock(m_mutex);
        return m_ending != Ending::running;
    }

    // The user's cancel: the job stops, says nothing more, and its temporary file goes.
    void cancel()
    {
        stop(Ending::cancelled, true);
        join();
    }

    // Cut off by a lost connection (said as "Connection lost") or by the
    // session's end; answers the record of the peer's last job, or null
    // when there is nothing to resume.
    json cutOff(bool connectionLost)
    {
        const bool stopped = stop(Ending::cutOff, !connectionLost);
        join();
        if (!stopped)
            return nullptr;
        if (connectionLost) {
            json e = event("job_error", m_order.id);
            e["err"] = "Connection lost";
            e["file_num"] = std::to_string(m_fileIndex.load());
            postAlways(e);
        }
        if (!m_order.isDir)
            return nullptr; // it never learnt what it sends
        std::lock_guard lock(m_mutex);
        const bool download = m_order.download;
        json record{{"remote", download ? m_order.path : m_order.to},
                    {"to", download ? m_order.to : m_order.path},
                    {"show_hidden", m_order.includeHidden},
                    {"file_num", m_fileIndex.load()},
                    {"is_remote", download},
                    {"is_dir", *m_order.isDir}};
        if (!m_tempName.empty()) {
            record["temp_name"] = m_tempName;
            record["temp_path"] = m_tempPath;
        }
        return record;
    }

    void answer(int32_t fileNum, bool overwrite, bool remember)
    {
        std::lock_guard lock(m_mutex);
        if (m_asking != fileNum) {
            logLine("job " + std::to_string(m_order.id) + ": an answer for file " + std::to_string(fileNum) + " nobody asked about, ignored");
            return;
        }
        m_answer = overwrite;
        if (remember)
            m_remembered = overwrite;
        m_wake.notify_all();
    }

    void release()
    {
        std::lock_guard lock(m_mutex);
        m_holdAfter = -1;
        m_wake.notify_all();
    }

    json describe() const
    {
        std::lock_guard lock(m_mutex);
        static const char *const names[] = {"running", "done", "error", "cancelled", "cut_off"};
        std::string state = m_started ? names[static_cast<int>(m_ending)] : "paused";
        if (m_ending == Ending::running && m_holdAfter >= 0 && m_bytesSent.load() >= m_holdAfter)
            state = "held";
        return {{"id", m_order.id},
                {"session", m_order.sessionId},
                {"peer", m_order.peerId},
                {"upload", !m_order.download},
                {"state", state},
                {"file_num", m_fileIndex.load()},
                {"bytes_sent", m_bytesSent.load()},
                {"bytes_written", m_bytesWritten.load()},
                {"temp", m_ending == Ending::running || m_ending == Ending::cutOff ? m_tempPath : std::string()},
                {"error", m_error}};
    }

private:
    // Sets the ending once; false when the job had ended already.
    bool stop(Ending how, bool silence)
    {
        std::lock_guard lock(m_mutex);
        if (m_ending != Ending::running)
            return false;
        m_ending = how;
        m_silenced = m_silenced || silence;
        m_wake.notify_all();
        return true;
    }

    bool stopping() const { return m_ending != Ending::running; }

    // With the lock held: waits for ready, or throws Stopped.
    template<typename Ready>
    void waitLocked(std::unique_lock<std::mutex> &lock, Ready &&ready)
    {
        m_wake.wait(lock, [&] { return stopping() || ready(); });
        if (stopping())
            throw Stopped{};
    }

    void sleepUntil(Clock::time_point due)
    {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_until(lock, due, [this] { return stopping(); }))
            throw Stopped{};
    }

    void post(const json &e)
    {
        std::lock_guard lock(m_mutex);
        if (!m_silenced)
            postAlways(e);
    }

    void postAlways(const json &e)
    {
        if (auto session = m_session.lock())
            session->postEvent(e);
    }

    // The peer's side pays its latency once and keeps to its rate.
    void peerStarts()
    {
        if (m_latencyMs > 0)
            sleepUntil(Clock::now() + std::chrono::milliseconds(m_latencyMs));
        m_rateStart = Clock::now();
    }
    void peerMoved(std::size_t bytes)
    {
        if (m_rate <= 0)
            return;
        m_rateBytes += static_cast<int64_t>(bytes);
        const auto due = m_rateStart + std::chrono::nanoseconds(static_cast<int64_t>(double(m_rateBytes) * 1e9 / double(m_rate)));
        if (due > Clock::now())
            sleepUntil(due);
    }

    // The queue.
    void push(Message message)
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(message));
        m_wake.notify_all();
    }
    Message pop()
    {
        std::unique_lock lock(m_mutex);
        waitLocked(lock, [this] { return !m_queue.empty(); });
        Message message = std::move(m_queue.front());
        m_queue.pop_front();
        return message;
    }
    std::vector<char> *takeBuffer()
    {
        std::unique_lock lock(m_mutex);
        waitLocked(lock, [this] { return !m_free.empty(); });
        auto *buffer = m_free.back();
        m_free.pop_back();
        return buffer;
    }
    void giveBack(std::vector<char> *buffer)
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(buffer);
        m_wake.notify_all();
    }
    void ask(Request request)
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        m_wake.notify_all();
    }
    Request nextRequest()
    {
        std::unique_lock lock(m_mutex);
        waitLocked(lock, [this] { return !m_requests.empty(); });
        Request request = m_requests.front();
        m_requests.pop_front();
        return request;
    }

    // Sender.

    std::vector<ListedFile> listFiles()
    {
        std::vector<ListedFile> files;
        if (!m_order.isDir) {
            // add_job without its record: what the source is tells.
            try {
                m_sourceFolder = m_source.openFolder(m_order.path);
                m_order.isDir = true;
            } catch (const FileError &) {
                m_order.isDir = false;
            }
        }
        if (!*m_order.isDir) {
            m_sourceFile = m_source.openFile(m_order.path);
            struct stat st;
            if (::fstat(m_sourceFile.get(), &st) != 0)
                throwSystemError(errno);
            if (!S_ISREG(st.st_mode))
                throw FileError("Not a file: " + m_order.path);
            files.push_back({std::string(), {}, static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec)});
            return files;
        }
        if (!m_sourceFolder)
            m_sourceFolder = m_source.openFolder(m_order.path);
        // Links met inside are neither followed nor sent.
        for (TreeFile &file : filesBelow(m_sourceFolder.get(), m_order.includeHidden, false))
            files.push_back({m_source.style.joinAll(file.parts), std::move(file.parts), file.entry.size, file.entry.modified});
        for (const json &added : takeAddedEntries("job_files")) {
            ListedFile file;
            file.name = added.value("name", std::string());
            file.parts = {file.name};
            file.size = added.value("size", int64_t(0));
            file.modified = added.value("modified_time", int64_t(0));
            files.push_back(std::move(file));
        }
        return files;
    }

    Fd openListed(const ListedFile &file)
    {
        if (!*m_order.isDir) {
            // Copies of one descriptor share its offset: each use starts at the beginning.
            Fd copy(::fcntl(m_sourceFile.get(), F_DUPFD_CLOEXEC, 0));
            if (copy && ::lseek(copy.get(), 0, SEEK_SET) < 0)
                throwSystemError(errno);
            return copy;
        }
        Fd at(::fcntl(m_sourceFolder.get(), F_DUPFD_CLOEXEC, 0));
        for (std::size_t i = 0; i < file.parts.size(); ++i) {
            const bool last = i + 1 == file.parts.size();
            at = Fd(::openat(at.get(), file.parts[i].c_str(), (last ? O_RDONLY : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC));
            if (!at)
                throwSystemError(errno);
        }
        return at;
    }

    void hashFile(int fd, int64_t upTo, Hasher &hasher)
    {
        std::vector<char> scratch(256 * 1024);
        int64_t done = 0;
        while (upTo < 0 || done < upTo) {
            const std::size_t want = upTo < 0 ? scratch.size() : static_cast<std::size_t>(std::min<int64_t>(upTo - done, int64_t(scratch.size())));
            const ssize_t n = readSome(fd, scratch.data(), want);
            if (n < 0)
                throwSystemError(errno);
            if (n == 0)
                break;
            hasher.update(scratch.data(), static_cast<std::size_t>(n));
            done += n;
        }
        if (upTo >= 0 && done != upTo)
            hasher.update("\xFF", 1); // shorter than the prefix: never equal
    }

    void sendFile(const std::vector<ListedFile> &files, const Request &request)
    {
        Fd fd = openListed(files.at(request.index));
        if (!fd)
            throwSystemError(errno);
        Hasher hasher;
        int64_t offset = 0;
        if (request.offset > 0) {
            hashFile(fd.get(), request.offset, hasher);
            if (hasher.digest() == request.prefix) {
                offset = request.offset;
            } else {
                hasher.reset();
                if (::lseek(fd.get(), 0, SEEK_SET) < 0)
                    throwSystemError(errno);
            }
        }
        push(Message(Message::start, request.index, offset));
        for (;;) {
            std::size_t want = kChunk;
            {
                std::unique_lock lock(m_mutex);
                waitLocked(lock, [this] { return m_holdAfter < 0 || m_bytesSent.load() < m_holdAfter; });
                if (m_holdAfter >= 0)
                    want = static_cast<std::size_t>(std::min<int64_t>(int64_t(want), m_holdAfter - m_bytesSent.load()));
            }
            std::vector<char> *buffer = takeBuffer();
            const ssize_t n = readSome(fd.get(), buffer->data(), want);
            if (n <= 0) {
                giveBack(buffer);
                if (n < 0)
                    throwSystemError(errno);
                break;
            }
            hasher.update(buffer->data(), static_cast<std::size_t>(n));
            if (m_corrupt) {
                (*buffer)[0] = static_cast<char>((*buffer)[0] ^ 0x5A);
                m_corrupt = false;
            }
            m_bytesSent += n;
            Message message(Message::data, request.index);
            message.buffer = buffer;
            message.size = static_cast<std::size_t>(n);
            push(std::move(message));
            if (m_source.peer)
                peerMoved(static_cast<std::size_t>(n));
        }
        Message end(Message::end, request.index);
        end.hash = hasher.digest();
        push(std::move(end));
    }

    void sendLoop()
    {
        try {
            if (m_source.peer)
                peerStarts();
            Message list(Message::list);
            list.files = listFiles();
            const std::vector<ListedFile> files = list.files;
            push(std::move(list));
            for (;;) {
                const Request request = nextRequest();
                if (request.kind == Request::finish)
                    return;
                if (request.kind == Request::digest) {
                    Fd fd = openListed(files.at(request.index));
                    if (!fd)
                        throwSystemError(errno);
                    Hasher hasher;
                    hashFile(fd.get(), -1, hasher);
                    Message answer(Message::digest, request.index);
                    answer.hash = hasher.digest();
                    push(std::move(answer));
                    continue;
                }
                sendFile(files, request);
            }
        } catch (const Stopped &) {
        } catch (const std::exception &error) {
            Message failure(Message::failure);
            const auto *fileError = dynamic_cast<const FileError *>(&error);
            failure.text = fileError ? fileError->text() : std::string(error.what());
            push(std::move(failure));
        }
    }

    // Receiver.

    Message expect(Message::Kind kind)
    {
        Message message = pop();
        if (message.kind == Message::failure)
            throw FileError(message.text);
        if (message.kind != kind)
            throw FileError("the sender went astray");
        return message;
    }

    std::string targetPathOf(const std::vector<std::string> &parts) const
    {
        return parts.empty() ? m_order.to : m_target.style.join(m_order.to, m_target.style.joinAll(parts));
    }

    void progress(std::size_t file, bool force = false)
    {
        const auto now = Clock::now();
        if (!force && now - m_lastProgress < kProgressEvery)
            return;
        m_lastProgress = now;
        json e = event("job_progress", m_order.id);
        e["file_num"] = std::to_string(file);
        e["speed"] = std::to_string(speed());
        e["finished_size"] = std::to_string(m_finished);
        post(e);
    }

    int64_t speed() const
    {
        const double seconds = std::chrono::duration<double>(Clock::now() - m_begin).count();
        return seconds > 0 ? static_cast<int64_t>(double(m_bytesWritten.load()) / seconds) : 0;
    }

    // The existing file of that name: whether to write over it.
    bool mayOverwrite(int dirFd, const std::string &name, const ListedFile &file, std::size_t index)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_remembered)
                return *m_remembered;
        }
        bool identical = false;
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_size == file.size) {
            Fd existing(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (existing) {
                Hasher hasher;
                hashFile(existing.get(), -1, hasher);
                ask(Request(Request::digest, index));
                identical = hasher.digest() == expect(Message::digest).hash;
            }
        }
        json e = event("override_file_confirm", m_order.id);
        e["read_path"] = targetPathOf(m_fileParts);
        e["is_identical"] = identical ? "true" : "false";
        e["file_num"] = std::to_string(index);
        e["is_upload"] = m_order.download ? "false" : "true";
        std::unique_lock lock(m_mutex);
        m_asking = static_cast<int32_t>(index);
        m_answer.reset();
        if (!m_silenced)
            postAlways(e);
        waitLocked(lock, [this] { return m_answer.has_value(); });
        m_asking = -1;
        const bool overwrite = *m_answer;
        m_answer.reset();
        return overwrite;
    }

    // Opens the job's target folder, or the folder of a one-file job's target.
    Fd openTarget(std::string &finalName)
    {
        const auto [parent, name] = m_target.splitLast(m_order.to);
        if (m_target.style.windows && !windowsNameAllowed(name))
            throw FileError("Invalid file name: " + name);
        m_targetHost = m_target.hostFolder(parent);
        Fd parentFd = m_target.openFolder(parent);
        if (!*m_order.isDir) {
            finalName = name;
            return parentFd;
        }
        m_targetHost += "/" + name;
        return enterFolder(parentFd.get(), name, m_order.to);
    }

    // The folder a file goes into, walked down from the target folder.
    Fd enterFileFolder(int targetFd, const std::vector<std::string> &parts, std::string &host)
    {
        Fd at(::fcntl(targetFd, F_DUPFD_CLOEXEC, 0));
        std::vector<std::string> sofar;
        host = m_targetHost;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            sofar.push_back(parts[i]);
            at = enterFolder(at.get(), parts[i], targetPathOf(sofar));
            host += "/" + parts[i];
        }
        return at;
    }

    // Reads what a temporary file holds; false when there is none.
    bool resumeFrom(int dirFd, const std::string &tempName, Fd &temp, int64_t &length, Hasher &hasher)
    {
        temp = Fd(::openat(dirFd, tempName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (!temp)
            return false;
        struct stat st;
        if (::fstat(temp.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            temp = Fd();
            return false;
        }
        hashFile(temp.get(), -1, hasher);
        length = static_cast<int64_t>(st.st_size);
        return true;
    }

    void receiveFile(int targetFd, const std::vector<ListedFile> &files, std::size_t index, const std::string &singleName)
    {
        const ListedFile &file = files[index];
        std::string host;
        Fd dir = *m_order.isDir ? enterFileFolder(targetFd, m_fileParts, host) : Fd(::fcntl(targetFd, F_DUPFD_CLOEXEC, 0));
        if (!*m_order.isDir)
            host = m_targetHost;
        const std::string name = *m_order.isDir ? m_fileParts.back() : singleName;

        bool overwrite = false;
        struct stat st;
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            overwrite = mayOverwrite(dir.get(), name, file, index);
            if (!overwrite) {
                if (!*m_order.isDir)
                    throw FileError("skipped");
                m_finished += file.size;
                return;
            }
        }

        Hasher hasher;
        Fd temp;
        int64_t have = 0;
        std::string tempName;
        if (index == static_cast<std::size_t>(m_order.fileNum) && !m_order.resumeTempName.empty()
            && resumeFrom(dir.get(), m_order.resumeTempName, temp, have, hasher))
            tempName = m_order.resumeTempName;
        if (!temp) {
            tempName = tempNameFor(name);
            temp = Fd(::openat(dir.get(), tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!temp)
                throwSystemError(errno);
        }
        {
            std::lock_guard lock(m_mutex);
            m_tempName = tempName;
            m_tempPath = host + "/" + tempName;
            m_tempDir = Fd(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
        }
        ask(Request(Request::file, index, have, hasher.digest()));
        const Message start = expect(Message::start);
        if (start.offset != have) {
            // The source's prefix changed: the file starts again.
            hasher.reset();
            if (::ftruncate(temp.get(), 0) != 0)
                throwSystemError(errno);
            have = 0;
        }
        if (::lseek(temp.get(), have, SEEK_SET) < 0)
            throwSystemError(errno);
        m_finished += have;
        int64_t length = have;
        for (;;) {
            Message message = pop();
            if (message.kind == Message::failure)
                throw FileError(message.text);
            if (message.kind == Message::end) {
                if (!(message.hash == hasher.digest()))
                    throw FileError("Checksum mismatch: " + targetPathOf(m_fileParts));
                // A file that grew or shrank while it was sent is not the one announced.
                if (length != file.size)
                    throw FileError("Size mismatch: " + targetPathOf(m_fileParts));
                break;
            }
            if (message.kind != Message::data)
                throw FileError("the sender went astray");
            try {
                writeAll(temp.get(), message.buffer->data(), message.size);
            } catch (...) {
                giveBack(message.buffer);
                throw;
            }
            hasher.update(message.buffer->data(), message.size);
            giveBack(message.buffer);
            if (m_target.peer)
                peerMoved(message.size);
            m_bytesWritten += static_cast<int64_t>(message.size);
            m_finished += static_cast<int64_t>(message.size);
            length += static_cast<int64_t>(message.size);
            progress(index);
        }
        temp = Fd();
        // Renamed only while the job still runs: a cancel that came first wins.
        std::lock_guard lock(m_mutex);
        if (stopping())
            throw Stopped{};
        renameInto(dir.get(), tempName, name, overwrite);
        m_tempName.clear();
        m_tempPath.clear();
        m_tempDir = Fd();
    }

    void receiveLoop()
    {
        std::string error;
        Ending how = Ending::done;
        try {
            if (m_target.peer)
                peerStarts();
            const Message list = expect(Message::list);
            const std::vector<ListedFile> &files = list.files;
            int64_t total = 0;
            for (const auto &file : files)
                total += file.size;
            if (*m_order.isDir && m_order.download) {
                json entries = json::array();
                for (const auto &file : files)
                    entries.push_back({{"entry_type", entry_type::file}, {"modified_time", file.modified}, {"name", file.name}, {"size", file.size}});
                const json listing{{"id", m_order.id}, {"path", m_order.path}, {"entries", std::move(entries)}};
                post({{"name", "file_dir"}, {"value", jsonText(listing)}, {"is_local", "false"}});
            }
            const json info{{"id", m_order.id}, {"num_entries", files.size()}, {"total_size", total}};
            post({{"name", "update_folder_files"}, {"info", jsonText(info)}});

            // Every name from the other side is checked before a byte is written.
            const bool both = m_source.style.windows || m_target.style.windows;
            std::vector<std::vector<std::string>> parts(files.size());
            if (*m_order.isDir) {
                for (std::size_t i = 0; i < files.size(); ++i) {
                    if (!splitRelativeName(files[i].name, both, m_target.style.windows, parts[i]))
                        throw FileError("Invalid file name: " + files[i].name);
                }
            }
            std::string singleName;
            Fd target = openTarget(singleName);
            for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(0, m_order.fileNum)) && i < files.size(); ++i)
                m_finished += files[i].size;
            for (std::size_t i = static_cast<std::size_t>(std::max(0, m_order.fileNum)); i < files.size(); ++i) {
                m_fileIndex = static_cast<int32_t>(i);
                m_fileParts = parts[i];
                receiveFile(target.get(), files, i, singleName);
            }
            ask(Request(Request::finish));
        } catch (const Stopped &) {
            how = Ending::cancelled; // whoever stopped it says how
        } catch (const FileError &e) {
            how = Ending::failed;
            error = e.text();
        } catch (const std::exception &e) {
            how = Ending::failed;
            error = e.what();
        }
        finish(how, error);
    }

    void finish(Ending how, const std::string &error)
    {
        std::lock_guard lock(m_mutex);
        const bool byItself = m_ending == Ending::running;
        if (byItself)
            m_ending = how;
        m_wake.notify_all();
        if (m_ending != Ending::cutOff && m_tempDir) {
            // A failed or cancelled file never stays, not even half.
            ::unlinkat(m_tempDir.get(), m_tempName.c_str(), 0);
            m_tempDir = Fd();
            m_tempName.clear();
            m_tempPath.clear();
        }
        if (!byItself || m_silenced)
            return;
        m_error = error;
        if (how == Ending::done) {
            json e = event("job_done", m_order.id);
            e["file_num"] = std::to_string(m_fileIndex.load());
            e["speed"] = std::to_string(speed());
            postAlways(e);
        } else {
            json e = event("job_error", m_order.id);
            e["err"] = error;
            e["file_num"] = std::to_string(m_fileIndex.load());
            postAlways(e);
        }
    }

    JobOrder m_order;
    const std::weak_ptr<SimSession> m_session;
    const std::shared_ptr<Connection> m_connection;
    Side m_source;
    Side m_target;
    int64_t m_rate = 0;
    int m_latencyMs = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_started = false;
    Ending m_ending = Ending::running;
    bool m_silenced = false;
    std::string m_error;
    int64_t m_holdAfter;
    bool m_corrupt;
    std::deque<Message> m_queue;
    std::deque<Request> m_requests;
    std::vector<std::unique_ptr<std::vector<char>>> m_buffers;
    std::vector<std::vector<char> *> m_free;
    int32_t m_asking = -1;
    std::optional<bool> m_answer;
    std::optional<bool> m_remembered;
    // The file being written.
    std::string m_tempName;
    std::string m_tempPath;
    Fd m_tempDir;

    // Sender only.
    Fd m_sourceFolder;
    Fd m_sourceFile;
    Clock::time_point m_rateStart;
    int64_t m_rateBytes = 0;
    // Receiver only.
    std::string m_targetHost;
    std::vector<std::string> m_fileParts;
    int64_t m_finished = 0;
    Clock::time_point m_begin;
    Clock::time_point m_lastProgress;

    std::atomic<int32_t> m_fileIndex{0};
    std::atomic<int64_t> m_bytesSent{0};
    std::atomic<int64_t> m_bytesWritten{0};

    std::thread m_receiver;
    std::thread m_sender;
};

struct Registry
{
    std::mutex mutex;
    std::map<std::pair<std::string, int32_t>, std::shared_ptr<Job>> jobs;
    std::deque<json> history;
    NextJobRules next;
    std::vector<std::weak_ptr<Job>> held;
};

Registry &registry()
{
    // Never destroyed: the peers' shutdown at exit still stops its jobs.
    static Registry &r = *new Registry;
    return r;
}

// Joins the jobs that ended by themselves; keeps what they did.
void reap()
{
    std::vector<std::shared_ptr<Job>> ended;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        for (auto it = r.jobs.begin(); it != r.jobs.end();) {
            if (it->second->started() && it->second->ended()) {
                ended.push_back(it->second);
                it = r.jobs.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto &job : ended) {
        job->join();
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        r.history.push_back(job->describe());
        while (r.history.size() > kHistory)
            r.history.pop_front();
    }
}

std::shared_ptr<Job> takeJob(const std::string &sessionId, int32_t id)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.jobs.find({sessionId, id});
    if (it == r.jobs.end())
        return nullptr;
    auto job = it->second;
    r.jobs.erase(it);
    return job;
}

std::shared_ptr<Job> findJob(const std::string &sessionId, int32_t id)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.jobs.find({sessionId, id});
    return it == r.jobs.end() ? nullptr : it->second;
}

void remember(const std::shared_ptr<Job> &job)
{
    const json record = job->describe();
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.history.push_back(record);
    while (r.history.size() > kHistory)
        r.history.pop_front();
}

json lastJobOf(const std::string &peerId)
{
    const std::string text = core::peerOptions().get(peerId, kLastJobKey);
    const json record = json::parse(text, nullptr, false);
    return record.is_object() ? record : json();
}

void forgetLastJob(const std::string &peerId, bool deleteTemp)
{
    const json record = lastJobOf(peerId);
    if (deleteTemp && record.is_object() && record.value("temp_path", std::string()).size() > 0)
        ::unlink(record.value("temp_path", std::string()).c_str());
    core::peerOptions().set(peerId, kLastJobKey, std::string());
}

// One last job per peer: a newer one replaces the older and its temporary file.
void keepLastJob(const std::string &peerId, json record)
{
    const json older = lastJobOf(peerId);
    const std::string olderTemp = older.is_object() ? older.value("temp_path", std::string()) : std::string();
    if (!olderTemp.empty() && olderTemp != record.value("temp_path", std::string()))
        ::unlink(olderTemp.c_str());
    // A cut run that resumes the same temporary file keeps its name: the
    // serial tells the records apart.
    record["serial"] = hex8();
    core::peerOptions().set(peerId, kLastJobKey, record.dump());
}

// A paused last job cancelled: the peer's record goes with its temporary
// file, unless the record is a newer one or another job still waits to
// resume from it.
void dropLastJob(const Job &cancelled)
{
    const JobOrder &order = cancelled.order();
    const json record = lastJobOf(order.peerId);
    if (!record.is_object() || record.value("serial", std::string()) != order.lastJobSerial)
        return;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto &[key, job] : r.jobs) {
            const JobOrder &other = job->order();
            if (job.get() != &cancelled && other.fromLastJob && other.peerId == order.peerId && other.lastJobSerial == order.lastJobSerial
                && !job->ended())
                return;
        }
    }
    forgetLastJob(order.peerId, true);
}

void cutOff(const std::shared_ptr<Job> &job, bool connectionLost)
{
    const json record = job->cutOff(connectionLost);
    remember(job);
    if (record.is_object())
        keepLastJob(job->order().peerId, record);
}

std::shared_ptr<SimSession> sessionOf(const core::Args &args, const char *op)
{
    const std::string id = core::textArg(args, 0);
    auto session = Simulator::instance().find(id);
    if (!session)
        logLine(std::string(op) + ": unknown session " + (id.empty() ? std::string("(none)") : id) + " ignored");
    return session;
}

void postError(SimSession &session, int32_t id, const std::string &text)
{
    session.postEvent({{"name", "job_error"}, {"id", std::to_string(id)}, {"err", text}, {"file_num", "0"}});
}

// Files the job; false (said as a job error) when the session cannot run it.
std::shared_ptr<Job> addJob(const std::shared_ptr<SimSession> &session, JobOrder order)
{
    reap();
    const PeerDescription *peer = session->connection()->peer();
    if (!peer || session->connection()->phase() != Phase::connected) {
        postError(*session, order.id, "Connection lost");
        return nullptr;
    }
    if (!order.download && peer->files.oneWay) {
        postError(*session, order.id, "one-way-file-transfer-tip");
        return nullptr;
    }
    if (order.id <= 0) {
        postError(*session, order.id, "Invalid job id");
        return nullptr;
    }
    order.sessionId = session->id();
    order.peerId = session->connection()->peerId();
    Registry &r = registry();
    NextJobRules rules;
    {
        std::lock_guard lock(r.mutex);
        if (r.jobs.count({order.sessionId, order.id})) {
            logLine("job " + std::to_string(order.id) + " of session " + order.sessionId + " exists already, refused");
            return nullptr;
        }
        rules = std::exchange(r.next, NextJobRules{});
    }
    std::shared_ptr<Job> job;
    try {
        job = std::make_shared<Job>(std::move(order), session, rules);
    } catch (const FileError &error) {
        postError(*session, order.id, error.text());
        return nullptr;
    }
    std::lock_guard lock(r.mutex);
    r.jobs[{job->order().sessionId, job->order().id}] = job;
    if (rules.holdAfter >= 0)
        r.held.push_back(job);
    return job;
}

} // namespace transfer

void endSessionTransfers(const std::string &sessionId)
{
    using namespace transfer;
    std::vector<std::shared_ptr<Job>> jobs;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        for (auto it = r.jobs.begin(); it != r.jobs.end();) {
            if (it->first.first == sessionId) {
                jobs.push_back(it->second);
                it = r.jobs.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto &job : jobs) {
        if (job->started())
            cutOff(job, false);
    }
}

void loseConnectionTransfers(const Connection &connection)
{
    using namespace transfer;
    std::vector<std::pair<std::string, std::shared_ptr<Job>>> running;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto &[key, job] : r.jobs) {
            if (job->started() && !job->ended())
                running.emplace_back(key.first, job);
        }
    }
    for (const auto &[sessionId, job] : running) {
        auto session = Simulator::instance().find(sessionId);
        if (session && session->connection().get() == &connection)
            cutOff(job, true);
    }
    reap();
}

void offerLastJob(SimSession &session, const std::string &peerId)
{
    const json record = transfer::lastJobOf(peerId);
    if (!record.is_object())
        return;
    const json value{{"remote", record.value("remote", std::string())},
                     {"to", record.value("to", std::string())},
                     {"show_hidden", record.value("show_hidden", false)},
                     {"file_num", record.value("file_num", 0)},
                     {"is_remote", record.value("is_remote", false)}};
    session.postEvent({{"name", "load_last_job"}, {"value", jsonText(value)}});
}

void stopAllTransfers()
{
    using namespace transfer;
    std::map<std::pair<std::string, int32_t>, std::shared_ptr<Job>> jobs;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        jobs.swap(r.jobs);
        r.history.clear();
        r.held.clear();
        r.next = NextJobRules{};
    }
    for (auto &[key, job] : jobs)
        job->cancel();
}

std::optional<json> transferControl(const std::string &op, const json &request)
{
    using namespace transfer;
    Registry &r = registry();
    if (op == "hold_jobs") {
        auto it = request.find("after_bytes");
        if (it == request.end() || !it->is_number_integer() || it->get<int64_t>() < 0)
            throw std::runtime_error("\"after_bytes\" is not a whole number of bytes");
        std::lock_guard lock(r.mutex);
        r.next.holdAfter = it->get<int64_t>();
        return json::object();
    }
    if (op == "release_jobs") {
        std::vector<std::weak_ptr<Job>> held;
        {
            std::lock_guard lock(r.mutex);
            held.swap(r.held);
            r.next.holdAfter = -1;
        }
        int released = 0;
        for (const auto &weak : held) {
            if (auto job = weak.lock()) {
                job->release();
                ++released;
            }
        }
        return json{{"released", released}};
    }
    if (op == "corrupt_next_job") {
        std::lock_guard lock(r.mutex);
        r.next.corrupt = true;
        return json::object();
    }
    if (op == "jobs") {
        reap();
        json out = json::array();
        std::lock_guard lock(r.mutex);
        for (const auto &entry : r.history)
            out.push_back(entry);
        for (const auto &[key, job] : r.jobs)
            out.push_back(job->describe());
        return json{{"jobs", std::move(out)}};
    }
    return std::nullopt;
}

} // namespace quillon::sim

namespace quillon::core {

using nlohmann::json;
namespace tr = quillon::sim::transfer;

namespace {

// The arguments session_send_files and session_add_job share: id, path, to,
// file number, hidden files, direction.
tr::JobOrder jobOrderOf(const Args &a)
{
    tr::JobOrder order;
    order.id = static_cast<int32_t>(intArg(a, 1));
    order.path = textArg(a, 2);
    order.to = textArg(a, 3);
    order.fileNum = static_cast<int32_t>(intArg(a, 4));
    order.includeHidden = boolArg(a, 5);
    order.download = boolArg(a, 6);
    return order;
}

} // namespace

void installTransferHandlers()
{
    registerValueHandler("session_send_files", [](const Args &a) {
        auto session = tr::sessionOf(a, "session_send_files");
        if (!session)
            return json();
        tr::JobOrder order = jobOrderOf(a);
        order.isDir = boolArg(a, 7);
        if (auto job = tr::addJob(session, std::move(order)))
            job->start();
        return json();
    });
    // The last job, taken into the list without starting it.
    registerValueHandler("session_add_job", [](const Args &a) {
        auto session = tr::sessionOf(a, "session_add_job");
        if (!session)
            return json();
        tr::JobOrder order = jobOrderOf(a);
        const json record = tr::lastJobOf(session->connection()->peerId());
        const std::string remote = order.download ? order.path : order.to;
        const std::string local = order.download ? order.to : order.path;
        if (record.is_object() && record.value("remote", std::string()) == remote && record.value("to", std::string()) == local
            && record.value("is_remote", false) == order.download) {
            order.fromLastJob = true;
            order.isDir = record.value("is_dir", false);
            order.resumeTempName = record.value("temp_name", std::string());
            order.resumeTempPath = record.value("temp_path", std::string());
            order.lastJobSerial = record.value("serial", std::string());
        }
        tr::addJob(session, std::move(order));
        return json();
    });
    registerValueHandler("session_resume_job", [](const Args &a) {
        auto session = tr::sessionOf(a, "session_resume_job");
        if (!session)
            return json();
        const auto id = static_cast<int32_t>(intArg(a, 1));
        auto job = tr::findJob(session->id(), id);
        if (!job) {
            sim::logLine("session_resume_job: no job " + std::to_string(id) + ", ignored");
            return json();
        }
        // The resumed job is the peer's last job no more: it ends one way or another.
        if (job->order().fromLastJob && !job->started())
            tr::forgetLastJob(job->order().peerId, false);
        job->start();
        return json();
    });
    registerValueHandler("session_cancel_job", [](const Args &a) {
        auto session = tr::sessionOf(a, "session_cancel_job");
        if (!session)
            return json();
        auto job = tr::takeJob(session->id(), static_cast<int32_t>(intArg(a, 1)));
        if (!job)
            return json();
        // A paused last job is forgotten with its temporary file.
        const bool pausedLastJob = job->order().fromLastJob && !job->started();
        job->cancel();
        tr::remember(job);
        if (pausedLastJob)
            tr::dropLastJob(*job);
        return json();
    });
    registerValueHandler("session_set_confirm_override_file", [](const Args &a) {
        auto session = tr::sessionOf(a, "session_set_confirm_override_file");
        if (!session)
            return json();
        if (auto job = tr::findJob(session->id(), static_cast<int32_t>(intArg(a, 1))))
            job->answer(static_cast<int32_t>(intArg(a, 2)), boolArg(a, 3), boolArg(a, 4));
        return json();
    });
}

} // namespace quillon::core
