/*
 * Relays TCP connections made to local ports on to loopback addresses, with one I/O thread that
 * owns the listeners and relays. Public calls pass a closure to run(), which queues it, wakes the
 * thread through an eventfd and waits for the result, so the maps need no lock; the mutex guards
 * just the command queue and the stop flag. Within the thread, loop() waits on epoll, acceptAll()
 * turns a client into a relay with a second socket, and pump() moves bytes both ways until
 * closeRelay() ends it. The thread starts on first use of state() and ends through shutdown().
 */
#include "sim_port_forward.h"

#include "config_store.h"
#include "core_registry.h"
#include "sim_log.h"
#include "sim_simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quillon::sim {

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// The kind of descriptor an epoll event belongs to, kept in the top two bits of its 64-bit user
// data, so there is room for values 0 to 3.
constexpr uint64_t kTagWake = 0;
constexpr uint64_t kTagListener = 1;
constexpr uint64_t kTagRelay = 2;

// The value must fit in the low 62 bits. For side 1 of relay 5 it is (5 << 1) | 1 = 11; loop()
// gets the relay back as 11 >> 1 = 5 and the side as 11 & 1 = 1.
uint64_t tag(uint64_t type, uint64_t value) { return (type << 62) | value; }

std::string errorText(int error) { return std::strerror(error); }

bool isLoopbackV4(const std::string &host)
{
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool isLoopbackV6(const std::string &host)
{
    in6_addr address{};
    return inet_pton(AF_INET6, host.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
}

// The buffer of one direction: bytes in [head, tail). Its memory is taken
// when bytes come and given back once they are sent, so an idle
// connection holds none.
struct Buffer
{
    std::unique_ptr<char[]> data;
    std::size_t head = 0;
    std::size_t tail = 0;

    std::size_t size() const { return tail - head; }
    // Counts the bytes already sent at the front as free too, so it can exceed the room after
    // tail; pump() compacts before it reads in that case.
    std::size_t space() const { return PortForwarder::kBufferBytes - size(); }
    char *take()
    {
        if (!data)
            data.reset(new char[PortForwarder::kBufferBytes]); // not zeroed: only received bytes are read
        return data.get();
    }
    // Call only when the buffered bytes are sent or no longer wanted: whatever is left is dropped.
    void drained()
    {
        head = tail = 0;
        data.reset();
    }
    // Moves the unsent bytes to the front so that the free space lies in one piece after tail.
    // With head 200000 and tail 262144, the 62144 bytes move to 0 and tail becomes 62144. The
    // ranges may overlap, hence memmove.
    void compact()
    {
        if (head == 0)
            return;
        std::memmove(data.get(), data.get() + head, size());
        tail -= head;
        head = 0;
    }
};

} // namespace

std::optional<std::string> loopbackAddress(const std::string &host, const std::map<std::string, std::string> &hosts)
{
    // Answered before the map is looked at, so an entry for "localhost" in hosts has no effect.
    if (host == "localhost")
        return std::string("127.0.0.1");
    if (isLoopbackV4(host) || isLoopbackV6(host))
        return host;
    // The mapped text must itself be a numeric loopback address. It is not resolved a second time,
    // so a name mapped to "localhost" gives none.
    auto mapped = hosts.find(host);
    if (mapped != hosts.end() && (isLoopbackV4(mapped->second) || isLoopbackV6(mapped->second)))
        return mapped->second;
    return std::nullopt;
}

struct PortForwarder::State
{
    // One accepted connection and the one it made as the peer: side 0 is
    // the accepted one, side 1 the peer's. buffer[s] holds what side s sent.
    struct Relay
    {
        uint64_t id = 0;
        int localPort = 0;
        int fd[2] = {-1, -1};
        Buffer buffer[2];
        // eof[s]: side s has sent its last byte, though buffer[s] may still hold some of them.
        bool eof[2] = {false, false};
        // shut[s]: nothing more will be written to side s. The relay is finished once both are
        // set.
        bool shut[2] = {false, false};
        // Hung up both ways: nothing more can be written to it.
        bool dead[2] = {false, false};
        // The mask last given to epoll for each side. It must match what epoll holds, or pump()
        // would skip a change that is needed.
        uint32_t events[2] = {0, 0};
        // True until side 1 is connected. The deadline counts only during that time; afterwards a
        // relay may stay idle without limit.
        bool connecting = true;
        Clock::time_point deadline;
    };

    struct Listener
    {
        int fd = -1;
        std::string sessionId;
        std::string peerId;
        ForwardRule rule;
        // The peer's host names as they were when listen() was called, looked up anew for each
        // accepted connection.
        std::map<std::string, std::string> hosts;
        // Ids of the live relays accepted here. closeRelay() takes them out, so the size is the
        // current connection count that the limit is checked against.
        std::set<uint64_t> relays;
    };

    int epoll = -1;
    int wake = -1;
    std::thread thread;
    std::thread::id threadId;
    // Guarded by mutex, like commands. The listeners, the relays and nextRelay are used on the I/O
    // thread alone.
    bool stop = false;
    std::mutex mutex;
    std::deque<std::function<void()>> commands;
    std::map<int, Listener> listeners; // by local port
    std::map<uint64_t, std::unique_ptr<Relay>> relays;
    // Ids are not reused, so an event still waiting in a batch for a closed relay finds nothing in
    // relays instead of hitting a newer one. A descriptor number would not give that, as the
    // system hands it out again.
    uint64_t nextRelay = 1;

    void start()
    {
        epoll = epoll_create1(EPOLL_CLOEXEC);
        wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = tag(kTagWake, 0);
        epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &event);
        thread = std::thread([this] { loop(); });
        threadId = thread.get_id();
    }

    // Runs work on the I/O thread and waits for it.
    template<typename Work>
    auto run(Work work) -> decltype(work())
    {
        using Result = decltype(work());
        // Work started from the I/O thread runs at once; queueing it would make the thread wait
        // for itself.
        if (std::this_thread::get_id() == threadId)
            return work();
        // std::function needs a callable that can be copied and a packaged_task can only be moved,
        // so the queue holds a shared pointer to it.
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
        std::future<Result> done = task->get_future();
        {
            std::lock_guard lock(mutex);
            // Once stop is set the work is not run and a default value comes back. Checking under
            // the lock that also guards the queue means a command is either refused here or seen
            // by loop() before it exits, so done.get() does not wait forever.
            if (stop)
                return Result();
            commands.emplace_back([task] { (*task)(); });
        }
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
        return done.get();
    }

    void loop()
    {
        std::vector<epoll_event> events(128);
        for (;;) {
            const int n = epoll_wait(epoll, events.data(), int(events.size()), timeoutMs());
            // A failed wait, such as one interrupted by a signal, gives n = -1 and this loop is
            // skipped. The wake event matches neither branch; it only ends the wait.
            for (int i = 0; i < n; ++i) {
                const uint64_t data = events[i].data.u64;
                const uint64_t type = data >> 62;
                const uint64_t value = data & ((uint64_t(1) << 62) - 1);
                if (type == kTagListener)
                    acceptAll(int(value));
                else if (type == kTagRelay)
                    pump(value >> 1, int(value & 1), events[i].events);
            }
            std::deque<std::function<void()>> pending;
            {
                // The eventfd is cleared under the lock that guards the queue. A command added
                // after this block writes its wake after this read, so its signal stays pending
                // and the next wait returns at once. The read does not block when there was no
                // wake.
                std::lock_guard lock(mutex);
                pending.swap(commands);
                uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(wake, &count, sizeof count);
            }
            // Commands run after the events of the batch and without the lock, so listeners are
            // not closed halfway through a batch and other threads can queue more work meanwhile.
            for (auto &command : pending)
                command();
            expireConnects();
            std::lock_guard lock(mutex);
            // Commands queued before stop was set still have callers waiting, so the loop goes
            // round again until the queue is empty.
            if (stop && commands.empty())
                break;
        }
        closeEverything();
    }

    // How long epoll may sleep: until the nearest connect deadline, or without limit (-1) when no
    // relay is connecting.
    int timeoutMs() const
    {
        std::optional<Clock::time_point> next;
        for (const auto &[id, relay] : relays) {
            if (relay->connecting && (!next || relay->deadline < *next))
                next = relay->deadline;
        }
        if (!next)
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
        // The cast cuts off fractions, so one millisecond is added: 4.6 ms left becomes 4, then 5,
        // and the wait ends after the deadline, not just before it. A deadline already past must
        // give 0, as a negative value would wait forever.
        return int(std::clamp<int64_t>(left + 1, 0, PortForwarder::kConnectTimeoutMs));
    }

    void expireConnects()
    {
        const auto now = Clock::now();
        // The ids are gathered first because closeRelay() erases from relays, which would break
        // the iteration above.
        std::vector<uint64_t> late;
        for (const auto &[id, relay] : relays) {
            if (relay->connecting && relay->deadline <= now)
                late.push_back(id);
        }
        for (uint64_t id : late) {
            auto &relay = *relays.at(id);
            logLine("port forward " + std::to_string(relay.localPort) + ": connecting as the peer timed out, connection closed");
            closeRelay(id, false);
        }
    }

    void acceptAll(int localPort)
    {
        auto found = listeners.find(localPort);
        if (found == listeners.end())
            return;
        Listener &listener = found->second;
        for (;;) {
            const int client = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                    logLine("port forward " + std::to_string(localPort) + ": accept failed: " + errorText(errno));
                // These two concern a signal or one client that gave up, not the listener, so the
                // next waiting client is tried. EAGAIN means the queue is empty and ends the loop.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            // Taken from the queue and closed, so that a client over the limit sees its connection
            // end instead of hanging in the backlog.
            if (listener.relays.size() >= PortForwarder::kMaxConnections) {
                ::close(client);
                continue;
            }
            const std::optional<std::string> address = loopbackAddress(listener.rule.remoteHost, listener.hosts);
            if (!address) {
                logLine("port forward " + std::to_string(localPort) + ": the peer reaches only loopback, not " + listener.rule.remoteHost
                        + "; connection closed");
                ::close(client);
                continue;
            }
            const int target = connectTo(*address, listener.rule.remotePort);
            if (target < 0) {
                logLine("port forward " + std::to_string(localPort) + ": connecting to " + listener.rule.remoteHost + ":"
                        + std::to_string(listener.rule.remotePort) + " failed: " + errorText(errno) + "; connection closed");
                ::close(client);
                continue;
            }
            auto relay = std::make_unique<Relay>();
            relay->id = nextRelay++;
            relay->localPort = localPort;
            relay->fd[0] = client;
            relay->fd[1] = target;
            relay->deadline = Clock::now() + std::chrono::milliseconds(PortForwarder::kConnectTimeoutMs);
            const uint64_t id = relay->id;
            for (int side = 0; side < 2; ++side) {
                // Registered with an empty mask, which matches the zeros in relay->events; epoll
                // still reports errors and hang-ups. The pump() below asks for the events that are
                // needed.
                epoll_event event{};
                event.data.u64 = tag(kTagRelay, (id << 1) | uint64_t(side));
                epoll_ctl(epoll, EPOLL_CTL_ADD, relay->fd[side], &event);
            }
            // Both entries must exist before pump(), which looks the relay up by id and may close
            // it straight away.
            listener.relays.insert(id);
            relays.emplace(id, std::move(relay));
            pump(id);
        }
    }

    // Starts a non-blocking connect and returns the descriptor, usually before the connection is
    // up; pump() finds out how it ended. Returns -1 with errno set for the caller's log. The
    // address must be numeric, IPv4 or IPv6.
    static int connectTo(const std::string &address, int port)
    {
        sockaddr_storage storage{};
        socklen_t length = 0;
        int family = AF_INET;
        if (auto *v4 = reinterpret_cast<sockaddr_in *>(&storage); inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(uint16_t(port));
            length = sizeof(sockaddr_in);
        } else {
            auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
            if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) != 1) {
                errno = EINVAL;
                return -1;
            }
            family = AF_INET6;
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(uint16_t(port));
            length = sizeof(sockaddr_in6);
        }
        const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&storage), length) < 0 && errno != EINPROGRESS) {
            // close() may overwrite errno, so the reason for the failed connect is kept across it.
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }

    // Moves what can move without blocking, then asks epoll for what the
    // relay waits on; closes it when both directions are done or one failed.
    void pump(uint64_t id, int hungSide = -1, uint32_t hungEvents = 0)
    {
        auto found = relays.find(id);
        if (found == relays.end())
            return;
        Relay &relay = *found->second;
        // An error on side 1 while it is still connecting is left to the SO_ERROR check below,
        // which logs the reason and closes without a reset.
        if (hungSide >= 0 && (hungEvents & EPOLLERR) && (hungSide == 0 || !relay.connecting)) {
            closeRelay(id, true);
            return;
        }
        if (relay.connecting) {
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(relay.fd[1], SOL_SOCKET, SO_ERROR, &error, &length) < 0)
                error = errno;
            if (error != 0) {
                logLine("port forward " + std::to_string(relay.localPort) + ": connecting as the peer failed: " + errorText(error)
                        + "; connection closed");
                closeRelay(id, false);
                return;
            }
            // No error does not yet mean connected, as pump() also runs for client events during
            // the connect. getpeername() succeeds only once there is a peer.
            sockaddr_storage peer{};
            socklen_t peerLength = sizeof peer;
            if (getpeername(relay.fd[1], reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0)
                relay.connecting = false;
        }
        for (int side = 0; side < 2; ++side) {
            const int other = 1 - side;
            Buffer &buffer = relay.buffer[side];
            // The client's bytes are read even during the connect and wait in the buffer. Nothing
            // is read for a dead receiver, and what was held for it is dropped.
            const bool canRead = (side == 0 || !relay.connecting) && !relay.dead[other];
            if (relay.dead[other])
                buffer.drained();
            while (canRead && !relay.eof[side] && buffer.space() > 0) {
                if (!buffer.data) {
                    // A connection with nothing to say takes no buffer.
                    char probe = 0;
                    const ssize_t peeked = ::recv(relay.fd[side], &probe, 1, MSG_PEEK);
                    if (peeked < 0 && errno == EINTR)
                        continue;
                    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        break;
                    // Bytes, the end or an error: the read below takes it.
                }
                // True whenever head is above 0. Without the move, a buffer with tail at its end
                // would ask recv() for 0 bytes, and the 0 it returns would be taken for the end of
                // the stream.
                if (PortForwarder::kBufferBytes - buffer.tail < buffer.space())
                    buffer.compact();
                const ssize_t got = ::recv(relay.fd[side], buffer.take() + buffer.tail, PortForwarder::kBufferBytes - buffer.tail, 0);
                if (got > 0) {
                    buffer.tail += std::size_t(got);
                } else if (got == 0) {
                    relay.eof[side] = true;
                } else if (errno == EINTR) {
                    continue;
                } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    break;
                } else {
                    closeRelay(id, true);
                    return;
                }
            }
            while (!relay.connecting && buffer.size() > 0) {
                const ssize_t sent = ::send(relay.fd[other], buffer.data.get() + buffer.head, buffer.size(), MSG_NOSIGNAL);
                if (sent > 0) {
                    buffer.head += std::size_t(sent);
                } else if (sent < 0 && errno == EINTR) {
                    continue;
                } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    break;
                } else {
                    closeRelay(id, true);
                    return;
                }
            }
            if (buffer.size() == 0)
                buffer.drained();
            // The end of one side is passed on only after its last buffered byte, and for writing
            // only, so the other direction goes on. A client that sends a request and half-closes
            // sets eof[0], then shut[1]; the reply still flows through buffer[1], and its end sets
            // shut[0].
            if (!relay.connecting && (relay.eof[side] || relay.dead[other]) && buffer.size() == 0 && !relay.shut[other]) {
                if (!relay.dead[other])
                    ::shutdown(relay.fd[other], SHUT_WR);
                relay.shut[other] = true;
            }
        }
        // A side that hung up and has nothing left to read leaves epoll,
        // which would report it again and again.
        if (hungSide >= 0 && (hungEvents & EPOLLHUP) && !relay.connecting && relay.eof[hungSide] && !relay.dead[hungSide]) {
            relay.dead[hungSide] = true;
            epoll_ctl(epoll, EPOLL_CTL_DEL, relay.fd[hungSide], nullptr);
            pump(id);
            return;
        }
        if (relay.shut[0] && relay.shut[1]) {
            closeRelay(id, false);
            return;
        }
        for (int side = 0; side < 2; ++side) {
            const int other = 1 - side;
            if (relay.dead[side])
                continue;
            // EPOLLIN is left out when the buffer is full, which makes a fast sender wait for a
            // slow receiver. EPOLLOUT is asked for only during the connect or with bytes waiting,
            // since an idle socket is nearly always writable and would wake the loop constantly.
            uint32_t wanted = 0;
            const bool canRead = (side == 0 || !relay.connecting) && !relay.dead[other];
            if (canRead && !relay.eof[side] && relay.buffer[side].space() > 0)
                wanted |= EPOLLIN | EPOLLRDHUP;
            if ((side == 1 && relay.connecting) || (!relay.connecting && relay.buffer[other].size() > 0))
                wanted |= EPOLLOUT;
            if (wanted != relay.events[side]) {
                epoll_event event{};
                event.events = wanted;
                event.data.u64 = tag(kTagRelay, (id << 1) | uint64_t(side));
                epoll_ctl(epoll, EPOLL_CTL_MOD, relay.fd[side], &event);
                relay.events[side] = wanted;
            }
        }
    }

    // reset: a side failed; the other is reset too rather than ended cleanly.
    void closeRelay(uint64_t id, bool reset)
    {
        auto found = relays.find(id);
        if (found == relays.end())
            return;
        Relay &relay = *found->second;
        for (int fd : relay.fd) {
            if (fd < 0)
                continue;
            if (reset) {
                // Lingering with a time of zero makes close() drop unsent data and send a reset
                // instead of a normal end.
                linger hard{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
            ::close(fd);
        }
        if (auto listener = listeners.find(relay.localPort); listener != listeners.end())
            listener->second.relays.erase(id);
        // Comes last, as it destroys the Relay that the reference above points to. Callers must
        // not touch their own reference after closeRelay().
        relays.erase(found);
    }

    // Returns the error text, or an empty string once the listener is in the map. Runs on the I/O
    // thread.
    std::string listen(const std::string &sessionId, const std::string &peerId, const ForwardRule &rule, std::map<std::string, std::string> hosts)
    {
        if (listeners.count(rule.localPort))
            return "port " + std::to_string(rule.localPort) + " is already forwarded";
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return errorText(errno);
        const int on = 1;
        // Lets a rule be bound again soon after removal, while old connections on the port are
        // still in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(rule.localPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0 || ::listen(fd, 128) < 0) {
            const int error = errno;
            ::close(fd);
            return "cannot listen on 127.0.0.1:" + std::to_string(rule.localPort) + ": " + errorText(error);
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = tag(kTagListener, uint64_t(rule.localPort));
        epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
        listeners.emplace(rule.localPort, Listener{fd, sessionId, peerId, rule, std::move(hosts), {}});
        return {};
    }

    void closeListener(std::map<int, Listener>::iterator it)
    {
        ::close(it->second.fd);
        // A copy, because closeRelay() erases each id from the listener's own set while this loop
        // runs.
        const std::set<uint64_t> live = it->second.relays;
        for (uint64_t id : live)
            closeRelay(id, false);
        listeners.erase(it);
    }

    void closeEverything()
    {
        // Each close erases the entry it was given, so the first one is taken afresh every time.
        while (!listeners.empty())
            closeListener(listeners.begin());
        while (!relays.empty())
            closeRelay(relays.begin()->first, false);
    }
};

PortForwarder &PortForwarder::instance()
{
    // Allocated and not freed, so no destructor runs at exit while the I/O thread may still be
    // using the object.
    static PortForwarder *forwarder = new PortForwarder;
    return *forwarder;
}

PortForwarder::State &PortForwarder::state()
{
    // The thread is started once, even when several callers arrive together. Methods that test
    // m_state first avoid starting it when there is nothing to close or list.
    static std::once_flag once;
    std::call_once(once, [this] {
        m_state = new State;
        m_state->start();
    });
    return *m_state;
}

std::string PortForwarder::listen(const std::string &sessionId, const std::string &peerId, const ForwardRule &rule,
                                  std::map<std::string, std::string> hosts)
{
    State &s = state();
    // The closure can hold references to the arguments because run() returns only after the work
    // is done.
    std::string result = s.run([&] { return s.listen(sessionId, peerId, rule, std::move(hosts)); });
    if (result.empty())
        logLine("port forward: session " + sessionId + " listens on 127.0.0.1:" + std::to_string(rule.localPort) + " for "
                + rule.remoteHost + ":" + std::to_string(rule.remotePort) + " of " + peerId);
    return result;
}

bool PortForwarder::close(const std::string &peerId, int localPort)
{
    State &s = state();
    return s.run([&] {
        auto it = s.listeners.find(localPort);
        // The owner is compared as well, so one peer cannot close a port that another peer's
        // session has bound.
        if (it == s.listeners.end() || it->second.peerId != peerId)
            return false;
        s.closeListener(it);
        return true;
    });
}

void PortForwarder::closeSession(const std::string &sessionId)
{
    if (!m_state)
        return;
    State &s = state();
    s.run([&] {
        for (auto it = s.listeners.begin(); it != s.listeners.end();) {
            // Taken before the close, which erases it and makes that iterator invalid; the other
            // iterators of a map stay valid.
            auto next = std::next(it);
            if (it->second.sessionId == sessionId)
                s.closeListener(it);
            it = next;
        }
        return 0;
    });
}

void PortForwarder::closeAll()
{
    if (!m_state)
        return;
    State &s = state();
    s.run([&] {
        s.closeEverything();
        return 0;
    });
}

// Sets the flag, wakes the thread and waits for it to end; loop() closes the sockets on its way
// out. A second call finds stop set and returns without joining.
void PortForwarder::shutdown()
{
    if (!m_state)
        return;
    State &s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.stop)
            return;
        s.stop = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(s.wake, &one, sizeof one);
    if (s.thread.joinable())
        s.thread.join();
}

json PortForwarder::describe(const std::string &peerId)
{
    json out = json::array();
    if (!m_state)
        return out;
    State &s = state();
    return s.run([&] {
        json list = json::array();
        for (const auto &[port, listener] : s.listeners) {
            // An empty peerId lists the listeners of every peer.
            if (!peerId.empty() && listener.peerId != peerId)
                continue;
            list.push_back({{"session", listener.sessionId},
                            {"peer", listener.peerId},
                            {"local_port", port},
                            {"remote_host", listener.rule.remoteHost},
                            {"remote_port", listener.rule.remotePort},
                            {"connections", listener.relays.size()}});
        }
        return list;
    });
}

std::vector<ForwardRule> storedRules(const std::string &peerId)
{
    std::vector<ForwardRule> rules;
    // With exceptions turned off, text that is not JSON gives a discarded value, which is no
    // object, so a missing or damaged record yields no rules.
    const json record = json::parse(core::deviceState().get("peers", peerId), nullptr, false);
    if (!record.is_object())
        return rules;
    const auto list = record.find("port_forwards");
    if (list == record.end() || !list->is_array())
        return rules;
    for (const json &entry : *list) {
        // An entry is [local port, host, remote port], such as [8080, "localhost", 80]. Further
        // elements are ignored.
        if (!entry.is_array() || entry.size() < 3 || !entry[0].is_number_integer() || !entry[1].is_string() || !entry[2].is_number_integer())
            continue;
        rules.push_back({entry[0].get<int>(), entry[1].get<std::string>(), entry[2].get<int>()});
    }
    return rules;
}

} // namespace quillon::sim
