// Shells of the simulated peers in pseudo-terminals. Everything about a
// terminal happens on one I/O thread: the worker's handlers queue a job and
// wake it. The thread forks too, since the parent-death signal of a child
// follows the thread that forked it. Typed text and output are never
// logged (people type passwords into shells), only their lengths.
#include "sim_terminals.h"

#include "core_registry.h"
#include "sim_connection.h"
#include "sim_files.h"
#include "sim_log.h"
#include "sim_peers.h"
#include "sim_session.h"
#include "sim_simulator.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <optional>
#include <stdexcept>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace quillon::sim {

using nlohmann::json;

// Named: a unity build merges the anonymous namespaces of its files.
namespace terminals {

using Clock = std::chrono::steady_clock;

// A starting value: openOnIo() sets the history cap from the peer's description, and
// keepTerminalsOf() sets the replay cap.
constexpr std::size_t kReplayBytes = 65536;
constexpr auto kHangupGrace = std::chrono::seconds(2);

// Turns each three bytes into four characters of six bits and pads the rest with '=': "Man" gives
// "TWFu", "Ma" gives "TWE=" and "M" gives "TQ==". Empty input gives empty text.
std::string base64(const char *data, std::size_t size)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for fewer than two bytes.
    for (; i + 2 < size; i += 3) {
        // The casts to uint8_t matter: where char is signed, a byte from 0x80 up would spread its
        // sign over the other bits.
        const uint32_t v = uint32_t(uint8_t(data[i])) << 16 | uint32_t(uint8_t(data[i + 1])) << 8 | uint8_t(data[i + 2]);
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += table[v & 63];
    }
    if (i < size) {
        uint32_t v = uint32_t(uint8_t(data[i])) << 16;
        if (i + 1 < size)
            v |= uint32_t(uint8_t(data[i + 1])) << 8;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += i + 1 < size ? table[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

struct Terminal
{
    const Connection *connection = nullptr; // the key; never followed
    // Asked for phase and epoch before output is sent; the weak pointer does not keep the
    // connection alive.
    std::weak_ptr<Connection> weakConnection;
    std::weak_ptr<SimSession> session; // the one that opened or reattached it
    int id = 0;
    pid_t pid = -1;
    int master = -1;
    // The connection's epoch when the terminal was last opened or reattached. Once the connection
    // has moved on to another, output is held in replay until a window opens the terminal again.
    uint64_t attachedEpoch = 0;
    // The most that one read takes, and so the most output in one "data" event.
    std::size_t chunkBytes = 65536;
    int rows = 24;
    int cols = 80;
    // Input the terminal has not taken yet, in typed order.
    std::string toWrite;
    std::string replay; // made while the connection was away, newest last
    std::size_t replayCap = kReplayBytes;
    // The newest output shown, at most historyCap bytes: a kept terminal
    // replays it to the window that takes it next, whose screen is empty.
    std::string history;
    std::size_t historyCap = kReplayBytes;
    // Kept for the peer's next connection (connection is then null) until keepUntil.
    std::string keptPeer;
    // Has a meaning only while connection is null.
    Clock::time_point keepUntil;
};

// A shell that was hung up or ended, until it is reaped.
struct Ending
{
    pid_t pid = -1;
    // From this time on, reap() sends SIGKILL to a shell that is still there.
    Clock::time_point killAt;
    // Keeps SIGKILL to one sending; the entry stays until the process is reaped.
    bool killed = false;
    // A shell that ended by itself reports "closed" to its session.
    std::weak_ptr<SimSession> reportTo;
    int terminalId = 0;
};

json response(const char *type, int terminalId)
{
    return json{{"name", "terminal_response"}, {"type", type}, {"terminal_id", terminalId}};
}

void post(const std::weak_ptr<SimSession> &weak, const json &event)
{
    if (auto session = weak.lock())
        session->postEvent(event);
}

// The kept ids are sent on success only, and a failure carries an empty service_id.
void postOpened(const std::shared_ptr<SimSession> &session, int terminalId, bool success, const std::string &message,
                const std::vector<int> &kept = {})
{
    json event = response("opened", terminalId);
    event["success"] = success;
    event["message"] = message;
    event["service_id"] = success ? "terminal-" + std::to_string(terminalId) : std::string();
    if (success)
        event["persistent_sessions"] = kept;
    session->postEvent(event);
}

// What the child runs, made before the fork: the child only calls
// async-signal-safe functions.
struct Launch
{
    std::string shell;
    // Without the program's own name, which spawn() puts in front.
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string cwd;
};

// The connection must have a peer, as it is followed without a check; openOnIo() turns a null one
// away first. Answers false with a text in error when the working folder cannot be made.
bool launchFor(const Connection &connection, Launch &launch, std::string &error)
{
    const PeerDescription *peer = connection.peer();
    const TerminalDescription &t = peer->terminal;
    const bool hasBash = ::access("/bin/bash", X_OK) == 0;
    launch.shell = !t.shell.empty() ? t.shell : hasBash ? "/bin/bash" : "/bin/sh";
    // The list is optional, so an empty one given by the peer still counts. The default flags keep
    // bash from reading startup files, which could replace the prompt set below.
    if (t.args)
        launch.args = *t.args;
    else if (t.shell.empty() && hasBash)
        launch.args = {"--noprofile", "--norc"};
    // An exception must not leave this function: it runs in a job on the I/O thread, where nothing
    // catches it and the process would end.
    try {
        if (!t.cwd.empty()) {
            launch.cwd = t.cwd;
            std::filesystem::create_directories(launch.cwd);
        } else {
            const auto folder = PeerFolder::of(*peer);
            launch.cwd = folder->hostPath(folder->resolve(""));
        }
    } catch (const std::exception &e) {
        error = std::string("Cannot make the terminal's folder: ") + e.what();
        return false;
    }
    const bool admin = connection.terminalAdmin();
    // Bash replaces \w with the working folder and shows the home folder as ~. Since HOME is the
    // starting folder, user u on host h first sees "u@h:~$ ".
    const std::string prompt = admin ? (t.adminPrompt ? *t.adminPrompt : "Administrator@" + peer->hostname + ":\\w# ")
                                     : (t.prompt ? *t.prompt : peer->username + "@" + peer->hostname + ":\\w$ ");
    // The shell's whole environment: nothing is inherited from the core's process. The peer's own
    // entries are applied after these and replace those of the same name.
    std::map<std::string, std::string> env{
        {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"LANG", "C.UTF-8"}, {"HOME", launch.cwd},
        {"USER", peer->username},   {"LOGNAME", peer->username}, {"SHELL", launch.shell},
        {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"PS1", prompt}};
    for (const auto &[key, value] : t.env)
        env[key] = value;
    for (const auto &[key, value] : env)
        launch.env.push_back(key + "=" + value);
    return true;
}

// Forks the shell on a new pseudo-terminal; the master is non-blocking and
// closed on exec, so no other child keeps it.
bool spawn(const Launch &launch, int rows, int cols, pid_t &pid, int &master, std::string &error)
{
    // These arrays point into the strings of launch and are filled before the fork: between fork
    // and exec the child must not allocate, since another thread may have held the allocator's
    // lock.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(launch.shell.c_str()));
    for (const auto &arg : launch.args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const auto &entry : launch.env)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);
    static const char failedText[] = "The shell could not be started\r\n";

    // O_NOCTTY keeps the terminal from becoming the core's own controlling terminal. If a later
    // shell inherited this master, closing it here would no longer hang the terminal up.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        // The text is made before the close, which may change errno.
        error = std::string("Cannot open a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0)
            ::close(master);
        master = -1;
        return false;
    }
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        error = "Cannot name the pseudo-terminal";
        ::close(master);
        master = -1;
        return false;
    }
    // The parent needs this end only until the fork and closes it right after. While the core held
    // it open, reads from the master would not fail when the shell goes, and run() would not
    // notice its end.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = std::string("Cannot open the pseudo-terminal: ") + std::strerror(errno);
        ::close(master);
        master = -1;
        return false;
    }
    // Set before the fork, so the shell finds the right size at its start.
    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(slave, TIOCSWINSZ, &size);
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) {
        // Blocked and ignored signals survive an exec. A shell that inherited SIGHUP that way
        // would not react to hangUp(), so the mask is emptied and every handler set back.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP)
                sigaction(sig, &fallback, nullptr);
        }
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after the prctl call; a changed parent
        // id shows that it died before. The setsid call that follows makes the child the leader of
        // a session and process group of its own: this lets it take the terminal as its
        // controlling one, and lets hangUp() reach the whole group through the negative pid.
        if (::getppid() != parent)
            _exit(1);
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        // A number of 2 or less is already one of the standard descriptors and must stay open.
        if (slave > 2)
            ::close(slave);
        if (::chdir(launch.cwd.c_str()) == 0)
            ::execve(argv[0], argv.data(), envp.data());
        // Reached when the folder or the program cannot be used. spawn() has answered true by
        // then, so the user sees this text as output, followed by a "closed" event with exit code
        // 127. The size leaves out the final zero byte.
        ssize_t ignored = ::write(2, failedText, sizeof failedText - 1);
        (void)ignored;
        _exit(127);
    }
    ::close(slave);
    if (pid < 0) {
        error = std::string("Cannot start the shell: ") + std::strerror(errno);
        ::close(master);
        master = -1;
        return false;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
}

// Owns the I/O thread and all that it works on. The mutex guards the job queue, the stop flag and
// the start of the thread. The terminals, the ending shells and the waiters have no lock: only
// run() and the jobs it calls may touch them, so other threads go through post() or ask().
class Io
{
public:
    static Io &instance()
    {
        static Io io;
        return io;
    }

    // Runs job on the I/O thread, started on first use; false after shutdown.
    bool post(std::function<void()> job)
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return false;
        // Checked under the lock, so two first callers cannot start two threads. The pipe has to
        // exist before the thread, which polls it from its first round.
        if (!m_thread.joinable()) {
            // Non-blocking on both ends: a caller does not hang on a full pipe, and the loop that
            // empties it stops when nothing is left.
            if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
                logLine("terminals: no wake pipe: " + std::string(std::strerror(errno)));
                return false;
            }
            m_thread = std::thread([this] { run(); });
        }
        m_jobs.push_back(std::move(job));
        const char byte = 1;
        // The result does not matter when the pipe is full: the bytes already in it wake the
        // thread just as well.
        ssize_t ignored = ::write(m_wake[1], &byte, 1);
        (void)ignored;
        return true;
    }

    // Runs job on the I/O thread and waits for its answer.
    template<typename T>
    std::optional<T> ask(std::function<T()> job)
    {
        // Shared because std::function needs a target that can be copied, and a promise cannot be.
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        if (!post([promise, job = std::move(job)] { promise->set_value(job()); }))
            return std::nullopt;
        // Must not be reached on the I/O thread itself: it would wait for a job that only it can
        // run.
        return future.get();
    }

    // Sets the flag and wakes the thread under the lock, but joins without it, because run() takes
    // the same lock to read the flag. A second call returns at once, and post() starts no thread
    // any more.
    void shutdown()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped)
                return;
            m_stopped = true;
            if (m_thread.joinable()) {
                const char byte = 1;
                ssize_t ignored = ::write(m_wake[1], &byte, 1);
                (void)ignored;
            }
        }
        if (m_thread.joinable())
            m_thread.join();
    }

    // Everything below runs on the I/O thread.
    std::list<Terminal> terminals;
    std::vector<Ending> ending;
    // Waiting for every shell to be gone (the reset).
    std::vector<std::shared_ptr<std::promise<void>>> idleWaiters;

    // The pointer stays good while other terminals come and go, as a list does not move its
    // elements; it ends with the terminal's own erase.
    Terminal *find(const Connection *connection, int id)
    {
        for (auto &t : terminals) {
            if (t.connection == connection && t.id == id)
                return &t;
        }
        return nullptr;
    }

    Terminal *findKept(const std::string &peerId, int id)
    {
        for (auto &t : terminals) {
            if (!t.connection && t.keptPeer == peerId && t.id == id)
                return &t;
        }
        return nullptr;
    }

    // The peer's kept terminal ids, ascending.
    std::vector<int> keptIds(const std::string &peerId) const
    {
        std::vector<int> ids;
        for (const auto &t : terminals) {
            if (!t.connection && t.keptPeer == peerId)
                ids.push_back(t.id);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Kept terminals whose time is up are hung up; answers the time to the next deadline.
    std::optional<Clock::duration> expireKept()
    {
        const auto now = Clock::now();
        std::optional<Clock::duration> next;
        for (auto it = terminals.begin(); it != terminals.end();) {
            // Taken beforehand, since hangUp() erases the current element.
            auto following = std::next(it);
            if (!it->connection) {
                if (it->keepUntil <= now) {
                    logLine("kept terminal " + std::to_string(it->id) + " of " + it->keptPeer + " ended after its keep time");
                    hangUp(it);
                } else if (!next || it->keepUntil - now < *next) {
                    next = it->keepUntil - now;
                }
            }
            it = following;
        }
        return next;
    }

    // Hangs the shell up: SIGHUP to its group and the terminal's hangup,
    // SIGKILL when it is still there after the grace.
    void hangUp(std::list<Terminal>::iterator it)
    {
        ::kill(-it->pid, SIGHUP);
        ::kill(it->pid, SIGHUP);
        ::close(it->master);
        // The empty session pointer means that no "closed" event follows a hangup that was asked
        // for. The entry is made before the erase, which ends the iterator and every pointer to
        // this terminal, along with its unsent input.
        ending.push_back({it->pid, Clock::now() + kHangupGrace, false, {}, 0});
        terminals.erase(it);
    }

    // Sends output to the session, or holds it back while no window can take it. Only output that
    // was sent goes into history; what is held joins it when openOnIo() replays it, so nothing is
    // in both.
    void deliver(Terminal &t, const char *data, std::size_t size)
    {
        auto connection = t.weakConnection.lock();
        auto session = t.session.lock();
        // All four must hold. A connection that was lost and made again is connected too, but its
        // epoch differs until the window has reopened the terminal.
        const bool attached = connection && session && connection->phase() == Phase::connected && connection->epoch() == t.attachedEpoch;
        if (!attached) {
            t.replay.append(data, size);
            // Drops the oldest bytes: with a cap of 65536, 65000 held and 1000 new ones, the first
            // 464 go.
            if (t.replay.size() > t.replayCap)
                t.replay.erase(0, t.replay.size() - t.replayCap);
            return;
        }
        t.history.append(data, size);
        if (t.history.size() > t.historyCap)
            t.history.erase(0, t.history.size() - t.historyCap);
        json event = response("data", t.id);
        // Encoded because JSON text has to be UTF-8, while shell output can be any bytes and a
        // read may cut a character in two.
        event["data"] = base64(data, size);
        session->postEvent(event);
    }

    // Writes as much as the terminal takes now and leaves the rest, in order, for a later round.
    // The master is non-blocking, so a program that does not read its input cannot stall the other
    // terminals.
    void flushInput(Terminal &t)
    {
        while (!t.toWrite.empty()) {
            const ssize_t n = ::write(t.master, t.toWrite.data(), t.toWrite.size());
            if (n > 0) {
                t.toWrite.erase(0, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return; // full: the next POLLOUT goes on
            }
        }
    }

private:
    Io() = default;
    // Needed for a thread that still runs at exit: destroying a joinable std::thread ends the
    // process.
    ~Io() { shutdown(); }

    // Each round polls, reads and writes the terminals, then runs the queued jobs and last looks
    // for shells that have exited. The stop flag is looked at right after the poll.
    void run()
    {
        std::vector<char> buffer;
        for (;;) {
            std::vector<pollfd> fds;
            // Slot 0 is the wake pipe; the terminals follow from slot 1 in list order.
            fds.push_back({m_wake[0], POLLIN, 0});
            for (const auto &t : terminals)
                fds.push_back({t.master, static_cast<short>(POLLIN | (t.toWrite.empty() ? 0 : POLLOUT)), 0});
            // Nothing wakes the poll when a child exits, so while shells are ending the loop comes
            // round every 20 ms for reap(). Otherwise it may sleep without limit.
            int timeout = ending.empty() ? -1 : 20;
            if (const auto keep = expireKept()) {
                // The cast cuts fractions off, so one is added: 1.4 ms left gives 2, not a wake-up
                // just short of the deadline. The cap of a minute keeps a long keep time within an
                // int; the loop then simply computes the rest again.
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*keep).count() + 1;
                timeout = timeout < 0 ? int(std::min<int64_t>(ms, 60000)) : std::min(timeout, int(std::min<int64_t>(ms, 60000)));
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
                logLine("terminals: poll failed: " + std::string(std::strerror(errno)));
            if (fds[0].revents) {
                // Emptied fully, or the next poll would return at once. Several posts can share
                // one wake-up, as the whole queue is taken below.
                char drain[64];
                while (::read(m_wake[0], drain, sizeof drain) > 0) {
                }
            }
            std::deque<std::function<void()>> jobs;
            bool stop = false;
            {
                std::lock_guard lock(m_mutex);
                // Swapped out so that the jobs run without the lock: callers can queue more
                // meanwhile, and a job that posts does not lock itself out.
                jobs.swap(m_jobs);
                stop = m_stopped;
            }
            // Jobs taken in this round are dropped without being run.
            if (stop)
                break;
            // The poll's answers hold for the terminals polled; jobs may
            // remove some, so they run after the reads.
            std::size_t index = 1;
            for (auto it = terminals.begin(); it != terminals.end() && index < fds.size(); ++index) {
                Terminal &t = *it;
                const short revents = fds[index].revents;
                bool ended = false;
                if (revents & POLLOUT)
                    flushInput(t);
                // A hangup is read as well, since output can still be waiting; the end shows when
                // a read brings none. One read a round keeps a busy shell from holding up the
                // others.
                if (revents & (POLLIN | POLLHUP | POLLERR)) {
                    buffer.resize(t.chunkBytes);
                    const ssize_t n = ::read(t.master, buffer.data(), buffer.size());
                    // errno is looked at only after a failed read. EAGAIN and EINTR mean nothing
                    // to read just now, not the end.
                    if (n > 0)
                        deliver(t, buffer.data(), static_cast<std::size_t>(n));
                    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                        ended = true; // EIO: the shell and all it started let go of the terminal
                }
                if (ended) {
                    ::close(t.master);
                    auto connection = t.weakConnection.lock();
                    const bool attached = connection && connection->phase() == Phase::connected && connection->epoch() == t.attachedEpoch;
                    // The shell has let go of its terminal but may still run, so it gets the same
                    // grace as one that was hung up. Its exit is reported only where the session
                    // still had the terminal; for a kept or detached one the pointer is empty.
                    ending.push_back({t.pid, Clock::now() + kHangupGrace, false, attached ? t.session : std::weak_ptr<SimSession>(), t.id});
                    it = terminals.erase(it);
                } else {
                    ++it;
                }
            }
            for (auto &job : jobs)
                job();
            reap();
        }
        // At exit no shell stays: killed, reaped, their terminals closed.
        for (auto &t : terminals) {
            ::kill(-t.pid, SIGKILL);
            ::kill(t.pid, SIGKILL);
            ::close(t.master);
            ::waitpid(t.pid, nullptr, 0);
        }
        terminals.clear();
        for (auto &e : ending) {
            ::kill(-e.pid, SIGKILL);
            ::kill(e.pid, SIGKILL);
            ::waitpid(e.pid, nullptr, 0);
        }
        ending.clear();
        // Answered here too, so that a reset waiting in endAllTerminals() does not sit out its
        // full time.
        for (auto &waiter : idleWaiters)
            waiter->set_value();
        idleWaiters.clear();
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }

    // Collects exited shells without blocking and kills those whose grace is over. When neither a
    // terminal nor an ending shell is left, it answers everyone waiting for that.
    void reap()
    {
        const auto now = Clock::now();
        for (auto it = ending.begin(); it != ending.end();) {
            int status = 0;
            const pid_t got = ::waitpid(it->pid, &status, WNOHANG);
            // ECHILD means there is no such child to wait for. The entry is dropped without a
            // report, as the exit code is not known.
            if (got == it->pid || (got < 0 && errno == ECHILD)) {
                if (got == it->pid) {
                    // Follows the shells' custom: exit 3 gives 3, and an end by SIGKILL, signal 9,
                    // gives 128 + 9 = 137.
                    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0;
                    if (auto session = it->reportTo.lock()) {
                        json event = response("closed", it->terminalId);
                        event["exit_code"] = code;
                        session->postEvent(event);
                    }
                }
                it = ending.erase(it);
                continue;
            }
            if (!it->killed && now >= it->killAt) {
                ::kill(-it->pid, SIGKILL);
                ::kill(it->pid, SIGKILL);
                it->killed = true;
            }
            ++it;
        }
        if (terminals.empty() && ending.empty()) {
            for (auto &waiter : idleWaiters)
                waiter->set_value();
            idleWaiters.clear();
        }
    }

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopped = false;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

// Looks first for a terminal the connection already has, then for one kept from an earlier
// connection to the peer, and only then starts a shell. The first two end alike: the session takes
// the terminal over and gets the held output. Runs on the I/O thread.
void openOnIo(const std::shared_ptr<SimSession> &session, int terminalId, int rows, int cols)
{
    Io &io = Io::instance();
    const std::shared_ptr<Connection> &connection = session->connection();
    if (connection->phase() != Phase::connected) {
        logLine("session_open_terminal: session " + session->id() + " is not connected, the peer cannot hear it");
        return;
    }
    Terminal *found = io.find(connection.get(), terminalId);
    if (!found) {
        if ((found = io.findKept(connection->peerId(), terminalId))) {
            // From here on the terminal is no longer a kept one: expireKept() passes it over, and
            // it counts towards the connection's limit.
            found->connection = connection.get();
            found->weakConnection = connection;
            found->keptPeer.clear();
            logLine("kept terminal " + std::to_string(terminalId) + " of " + connection->peerId() + " taken by session " + session->id());
        }
    }
    if (found) {
        Terminal *t = found;
        t->session = session;
        // With the current epoch, deliver() sends output again instead of holding it.
        t->attachedEpoch = connection->epoch();
        // The kernel tells the programs in the terminal of a new size by SIGWINCH, and many of
        // them redraw on it.
        if (t->rows != rows || t->cols != cols) {
            struct winsize size = {};
            size.ws_row = static_cast<unsigned short>(rows);
            size.ws_col = static_cast<unsigned short>(cols);
            ::ioctl(t->master, TIOCSWINSZ, &size);
            t->rows = rows;
            t->cols = cols;
        }
        json opened = response("opened", terminalId);
        opened["success"] = true;
        opened["message"] = "Reconnected to existing terminal with pending output";
        opened["service_id"] = "terminal-" + std::to_string(terminalId);
        opened["replay_terminal_output"] = true;
        opened["persistent_sessions"] = io.keptIds(connection->peerId());
        // Goes out before the data, so the window knows that the terminal is open when the old
        // output arrives.
        session->postEvent(opened);
        json data = response("data", terminalId);
        data["data"] = base64(t->replay.data(), t->replay.size());
        logLine("terminal " + std::to_string(terminalId) + " reattached, " + std::to_string(t->replay.size()) + " bytes replayed");
        // The replayed output is on the window's screen now, so it joins history, where
        // keepTerminalsOf() will look for it. Clearing replay afterwards keeps it from being sent
        // twice; until then its size is needed for the log and its bytes for the event.
        t->history += t->replay;
        if (t->history.size() > t->historyCap)
            t->history.erase(0, t->history.size() - t->historyCap);
        t->replay.clear();
        session->postEvent(data);
        return;
    }
    const PeerDescription *peer = connection->peer();
    if (!peer || !peer->terminal.available) {
        postOpened(session, terminalId, false, "Terminal is not available on this peer");
        return;
    }
    // Kept terminals have no connection and so do not count against the limit.
    const auto open = std::count_if(io.terminals.begin(), io.terminals.end(), [&](const Terminal &t) { return t.connection == connection.get(); });
    if (open >= peer->terminal.maxTerminals) {
        postOpened(session, terminalId, false, "Too many terminals are open on this peer");
        return;
    }
    Launch launch;
    std::string error;
    Terminal t;
    // The shell is forked only once its folder is there. A failed spawn() leaves no descriptor
    // open, so the local Terminal can just be dropped.
    if (!launchFor(*connection, launch, error) || !spawn(launch, rows, cols, t.pid, t.master, error)) {
        logLine("terminal " + std::to_string(terminalId) + " not opened: " + error);
        postOpened(session, terminalId, false, error);
        return;
    }
    t.connection = connection.get();
    t.weakConnection = connection;
    t.session = session;
    t.id = terminalId;
    t.attachedEpoch = connection->epoch();
    t.chunkBytes = static_cast<std::size_t>(peer->terminal.chunkBytes);
    t.historyCap = static_cast<std::size_t>(peer->terminal.replayBytes);
    t.rows = rows;
    t.cols = cols;
    io.terminals.push_back(std::move(t));
    logLine("terminal " + std::to_string(terminalId) + " opened for session " + session->id());
    postOpened(session, terminalId, true, "Terminal opened", io.keptIds(connection->peerId()));
}

void notFound(const std::shared_ptr<SimSession> &session, int terminalId)
{
    json event = response("error", terminalId);
    event["message"] = "Terminal " + std::to_string(terminalId) + " not found";
    session->postEvent(event);
}

} // namespace terminals

void openTerminal(const std::shared_ptr<SimSession> &session, int terminalId, int rows, int cols)
{
    // A size the terminal cannot take opens at the usual one.
    if (rows < 1 || rows > 65535)
        rows = 24;
    if (cols < 1 || cols > 65535)
        cols = 80;
    // The job holds the session, which therefore lives at least until the job has run or is
    // dropped.
    terminals::Io::instance().post([session, terminalId, rows, cols] { terminals::openOnIo(session, terminalId, rows, cols); });
}

void sendTerminalInput(const std::shared_ptr<SimSession> &session, int terminalId, std::string data)
{
    terminals::Io::instance().post([session, terminalId, data = std::move(data)]() mutable {
        terminals::Io &io = terminals::Io::instance();
        terminals::Terminal *t = io.find(session->connection().get(), terminalId);
        if (!t) {
            terminals::notFound(session, terminalId);
            return;
        }
        // Appended behind what is still unsent, so typed text keeps its order; what the flush
        // cannot write goes out when the terminal has room.
        t->toWrite += data;
        io.flushInput(*t);
    });
}

// Unlike openTerminal(), this refuses a bad size. The check is on the full 64-bit values, before
// they are cut to the terminal's 16 bits: 65537 would otherwise become 1. It throws on the
// caller's thread, before a job is queued.
void resizeTerminal(const std::shared_ptr<SimSession> &session, int terminalId, int64_t rows, int64_t cols)
{
    if (rows < 1 || rows > 65535 || cols < 1 || cols > 65535)
        throw core::CoreError{"invalid_size", "A terminal has 1 to 65535 rows and columns"};
    terminals::Io::instance().post([session, terminalId, rows, cols] {
        terminals::Terminal *t = terminals::Io::instance().find(session->connection().get(), terminalId);
        if (!t) {
            terminals::notFound(session, terminalId);
            return;
        }
        struct winsize size = {};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(cols);
        ::ioctl(t->master, TIOCSWINSZ, &size);
        t->rows = static_cast<int>(rows);
        t->cols = static_cast<int>(cols);
    });
}

// An id the session's connection does not have is passed over without an event, unlike input and
// resizing, which answer with an error.
void closeTerminal(const std::shared_ptr<SimSession> &session, int terminalId)
{
    terminals::Io::instance().post([session, terminalId] {
        terminals::Io &io = terminals::Io::instance();
        for (auto it = io.terminals.begin(); it != io.terminals.end(); ++it) {
            if (it->connection == session->connection().get() && it->id == terminalId) {
                logLine("terminal " + std::to_string(terminalId) + " of session " + session->id() + " hung up");
                io.hangUp(it);
                // Leaves the loop at once, because the hangup has erased the element that the
                // iterator stands on.
                return;
            }
        }
    });
}

// The pointer serves only as a key to compare with; the connection may be gone by the time the job
// runs.
void endTerminalsOf(const Connection *connection)
{
    terminals::Io::instance().post([connection] {
        terminals::Io &io = terminals::Io::instance();
        for (auto it = io.terminals.begin(); it != io.terminals.end();) {
            auto next = std::next(it);
            if (it->connection == connection)
                io.hangUp(it);
            it = next;
        }
    });
}

// Turns the connection's terminals into kept ones: their shells run on, and their output is held
// until openOnIo() hands them to a new connection or expireKept() ends them.
void keepTerminalsOf(const Connection *connection, const std::string &peerId, int64_t keepMs, std::size_t replayBytes)
{
    terminals::Io::instance().post([connection, peerId, keepMs, replayBytes] {
        terminals::Io &io = terminals::Io::instance();
        const auto until = terminals::Clock::now() + std::chrono::milliseconds(keepMs);
        for (auto &t : io.terminals) {
            if (t.connection != connection)
                continue;
            // A kept id of an older connection gives way to this one's.
            if (terminals::Terminal *older = io.findKept(peerId, t.id)) {
                // The older one cannot be this terminal, whose connection is still set. Erasing
                // another element of a list leaves the outer loop's place intact.
                for (auto it = io.terminals.begin(); it != io.terminals.end(); ++it) {
                    if (&*it == older) {
                        io.hangUp(it);
                        break;
                    }
                }
            }
            t.connection = nullptr;
            t.keptPeer = peerId;
            t.keepUntil = until;
            t.replayCap = replayBytes;
            // History holds what was shown before the held output, so it goes in front. It is
            // emptied in the same step; the reattach fills it again.
            t.replay = std::exchange(t.history, std::string()) + t.replay;
            // For example, 40000 bytes of history and 30000 held make 70000; with a limit of 65536
            // the oldest 4464 go.
            if (t.replay.size() > replayBytes)
                t.replay.erase(0, t.replay.size() - replayBytes);
            logLine("terminal " + std::to_string(t.id) + " of " + peerId + " kept for the next connection");
        }
    });
}

void endAllTerminals()
{
    // Hangs up every terminal, kept ones too, and waits for reap() to find none left: two seconds
    // of grace and three more. The shared promise lets a late answer still find its target after
    // the wait is given up. It must not be called on the I/O thread, which does the reaping.
    auto idle = std::make_shared<std::promise<void>>();
    auto future = idle->get_future();
    const bool posted = terminals::Io::instance().post([idle] {
        terminals::Io &io = terminals::Io::instance();
        while (!io.terminals.empty())
            io.hangUp(io.terminals.begin());
        io.idleWaiters.push_back(idle);
    });
    // The grace and the kill that follows it end every shell.
    if (posted && future.wait_for(terminals::kHangupGrace + std::chrono::seconds(3)) != std::future_status::ready)
        logLine("terminals: a shell outlived its hangup and kill");
}

void shutdownTerminals()
{
    terminals::Io::instance().shutdown();
}

// Answers the operations on terminals; any other gives nullopt, so the caller can tell that it was
// not handled. An unknown session is an exception.
std::optional<json> terminalControl(const std::string &op, const json &request)
{
    if (op == "terminals") {
        const std::string sessionId = request.value("session", std::string());
        std::shared_ptr<SimSession> session = sessionId.empty() ? nullptr : Simulator::instance().find(sessionId);
        if (!sessionId.empty() && !session)
            throw std::runtime_error("unknown session " + sessionId);
        const Connection *connection = session ? session->connection().get() : nullptr;
        // The bare pointer holds for the length of the call, since ask() waits here while the
        // session is still owned above. A null one lists all terminals, those kept for a peer
        // included.
        auto list = terminals::Io::instance().ask<json>([connection] {
            json out = json::array();
            for (const auto &t : terminals::Io::instance().terminals) {
                if (connection && t.connection != connection)
                    continue;
                json entry{{"id", t.id}, {"pid", t.pid}, {"rows", t.rows}, {"cols", t.cols}, {"replay_bytes", t.replay.size()}};
                if (!t.connection)
                    entry["kept"] = t.keptPeer;
                out.push_back(entry);
            }
            return json{{"terminals", out}, {"ending", terminals::Io::instance().ending.size()}};
        });
        return list ? *list : json{{"terminals", json::array()}, {"ending", 0}};
    }
    if (op == "signal_terminal") {
        auto session = Simulator::instance().find(request.value("session", std::string()));
        if (!session)
            throw std::runtime_error("unknown session");
        const int id = request.value("terminal_id", 0);
        const int sig = request.value("signal", int(SIGTERM));
        const Connection *connection = session->connection().get();
        auto sent = terminals::Io::instance().ask<bool>([connection, id, sig] {
            terminals::Terminal *t = terminals::Io::instance().find(connection, id);
            // Signals the shell alone, not its group as hangUp() does.
            return t && ::kill(t->pid, sig) == 0;
        });
        // False covers a missing terminal, a failed kill and an I/O thread that takes no more
        // jobs.
        return json{{"sent", sent.value_or(false)}};
    }
    return std::nullopt;
}

namespace terminals {

// Null for an unknown session, after logging it; the handlers then do nothing and still answer an
// empty value.
std::shared_ptr<SimSession> sessionFor(const core::Args &args, const char *op)
{
    const std::string id = core::textArg(args, 0);
    auto session = Simulator::instance().find(id);
    if (!session)
        logLine(std::string(op) + ": unknown session " + (id.empty() ? std::string("(none)") : id) + " ignored");
    return session;
}

} // namespace terminals

} // namespace quillon::sim

namespace quillon::core {

// Every handler takes the session id as argument 0 and the terminal id as argument 1; sizes follow
// as rows, then columns. They answer at once, since the work is queued for the I/O thread and its
// outcome comes as an event on the session's stream.
void installTerminalHandlers()
{
    using sim::terminals::sessionFor;
    registerValueHandler("session_open_terminal", [](const Args &a) {
        if (auto session = sessionFor(a, "session_open_terminal"))
            sim::openTerminal(session, static_cast<int>(intArg(a, 1)), static_cast<int>(intArg(a, 2)), static_cast<int>(intArg(a, 3)));
        return nlohmann::json();
    });
    registerValueHandler("session_send_terminal_input", [](const Args &a) {
        if (auto session = sessionFor(a, "session_send_terminal_input"))
            sim::sendTerminalInput(session, static_cast<int>(intArg(a, 1)), textArg(a, 2));
        return nlohmann::json();
    });
    registerValueHandler("session_resize_terminal", [](const Args &a) {
        if (auto session = sessionFor(a, "session_resize_terminal"))
            sim::resizeTerminal(session, static_cast<int>(intArg(a, 1)), intArg(a, 2), intArg(a, 3));
        return nlohmann::json();
    });
    registerValueHandler("session_close_terminal", [](const Args &a) {
        if (auto session = sessionFor(a, "session_close_terminal"))
            sim::closeTerminal(session, static_cast<int>(intArg(a, 1)));
        return nlohmann::json();
    });
}

} // namespace quillon::core
