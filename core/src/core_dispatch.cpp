// Dispatch of wire calls to the stand-in core's handlers.
#include "config_store.h"
#include "core_registry.h"
#include "engine_message.h"
#include "failing_operations.h"
#include "quillon_operations.h"
#include "sim_journal.h"
#include "sim_network.h"
#include "sim_simulator.h"
#include "sim_visitors.h"
#include "worker.h"

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quillon::core {

namespace {

// Handlers by operation name. Lookups copy the handler out and drop the mutex before it is called,
// so a slow handler does not block registration or other lookups.
struct Handlers
{
    std::mutex mutex;
    std::map<std::string, ValueHandler> values;
    std::map<std::string, StreamHandler> streams;
};

// Answers a test withholds or delays, by operation: -1 withholds until
// released, else the delay in milliseconds. The call waits as a job of its
// own, never as a handler asleep on the worker.
struct ReplyHolds
{
    std::mutex mutex;
    std::map<std::string, int64_t> rules;
    // Jobs withheld so far, each with its operation's name, in order of arrival; releaseReplies
    // queues them in that order.
    std::vector<std::pair<std::string, std::function<void()>>> held;
};

ReplyHolds &replyHolds()
{
    static ReplyHolds h;
    return h;
}

Handlers &handlers()
{
    static Handlers h;
    return h;
}

Worker &worker()
{
    // Its destructor runs the jobs still queued, which may write the stores:
    // made after them, it is destroyed before them.
    static Worker &w = []() -> Worker & {
        makeStores();
        static Worker made;
        return made;
    }();
    return w;
}

// Runs the installers once; other threads arriving meanwhile wait until all are done. Call it
// before locking handlers().mutex, since registering a handler takes that same non-recursive
// mutex.
void ensureInstalled()
{
    static std::once_flag once;
    std::call_once(once, [] {
        installStartupHandlers();
        installOptionHandlers();
        installIdentityHandlers();
        installIdChangeHandlers();
        installPlatformHandlers();
        installHttpHandlers();
        installSessionHandlers();
        installPortForwardHandlers();
        installTrustedDeviceHandlers();
        sim::startControlSocket();
        installAccountAuthHandlers();
        installSideFeatureHandlers();
        installSessionFlagHandlers();
        installFileHandlers();
        installTransferHandlers();
        installFileActHandlers();
        installTerminalHandlers();
        sim::installNetworkHandlers();
        sim::installVisitorHandlers();
    });
}

// The answer for an operation that has no handler, in the JSON type its result kind calls for:
// "bool" gives false, "i64" gives 0, "text_list" an empty array. A kind not named here gives null.
nlohmann::json emptyResult(const char *result)
{
    const std::string r = result;
    if (r == "text")
        return "";
    if (r == "bool")
        return false;
    if (r == "i32" || r == "i64" || r == "usize")
        return 0;
    if (r == "f64")
        return 0.0;
    if (r == "text_list")
        return nlohmann::json::array();
    return nullptr; // nothing and every optional result
}

ValueHandler findValueHandler(const ops::Descriptor &op)
{
    ensureInstalled();
    std::lock_guard lock(handlers().mutex);
    auto it = handlers().values.find(op.name);
    return it == handlers().values.end() ? ValueHandler() : it->second;
}

} // namespace

void registerValueHandler(const std::string &op, ValueHandler handler)
{
    std::lock_guard lock(handlers().mutex);
    handlers().values[op] = std::move(handler);
}

void registerStreamHandler(const std::string &op, StreamHandler handler)
{
    std::lock_guard lock(handlers().mutex);
    handlers().streams[op] = std::move(handler);
}

void postToWorker(std::function<void()> job)
{
    worker().post(std::move(job));
}

void startWorker()
{
    worker();
}

namespace {

struct ReplyDelays
{
    std::mutex mutex;
    std::map<std::string, ReplyDelay> rules;
};

ReplyDelays &replyDelays()
{
    static ReplyDelays d;
    return d;
}

// The rule is copied and called outside the lock, so it may itself register a delay without
// deadlock. No value means there is no rule; dispatchAsync treats that and a delay of 0 or less
// alike.
std::optional<int64_t> replyDelayFor(const std::string &op, const Args &args)
{
    ReplyDelay rule;
    {
        ReplyDelays &d = replyDelays();
        std::lock_guard lock(d.mutex);
        auto it = d.rules.find(op);
        if (it == d.rules.end())
            return std::nullopt;
        rule = it->second;
    }
    return rule(args);
}

} // namespace

void registerReplyDelay(const std::string &op, ReplyDelay delay)
{
    ReplyDelays &d = replyDelays();
    std::lock_guard lock(d.mutex);
    d.rules[op] = std::move(delay);
}

// Replaces the operation's earlier rule and turns any negative delay into -1, so -5 withholds too.
// It governs later calls only: jobs already withheld stay so until releaseReplies, even if the new
// rule is 200 ms.
void holdReplies(const std::string &op, int64_t delayMs)
{
    ReplyHolds &h = replyHolds();
    std::lock_guard lock(h.mutex);
    h.rules[op] = delayMs < 0 ? -1 : delayMs;
}

namespace {

struct OwnThreads
{
    std::mutex mutex;
    std::map<std::string, std::function<bool(const Args &)>> rules;
};

OwnThreads &ownThreads()
{
    static OwnThreads t;
    return t;
}

bool runsOnOwnThread(const std::string &op, const Args &args)
{
    std::function<bool(const Args &)> rule;
    {
        std::lock_guard lock(ownThreads().mutex);
        auto it = ownThreads().rules.find(op);
        if (it == ownThreads().rules.end())
            return false;
        rule = it->second;
    }
    return rule(args);
}

} // namespace

void registerOwnThread(const std::string &op, std::function<bool(const Args &)> matches)
{
    std::lock_guard lock(ownThreads().mutex);
    ownThreads().rules[op] = std::move(matches);
}

// An empty op matches every operation. The rules go too, so later calls are no longer withheld.
// With two jobs held for one operation and one for another, naming the first returns 2 and leaves
// the other's rule and job alone. Jobs waiting on the scheduler are neither hurried nor counted.
int releaseReplies(const std::string &op)
{
    std::vector<std::function<void()>> released;
    {
        ReplyHolds &h = replyHolds();
        std::lock_guard lock(h.mutex);
        for (auto it = h.rules.begin(); it != h.rules.end();)
            it = op.empty() || it->first == op ? h.rules.erase(it) : std::next(it);
        for (auto it = h.held.begin(); it != h.held.end();) {
            if (op.empty() || it->first == op) {
                released.push_back(std::move(it->second));
                it = h.held.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &job : released)
        worker().post(std::move(job));
    return static_cast<int>(released.size());
}

// Builds one job and gives it one route: a hold rule wins, then the operation's own delay, then
// its own thread, then the worker. A held or delayed job ends on the worker even if its operation
// has a matching thread rule.
void dispatchAsync(EnginePort port, const ops::Descriptor &op, Args &&args)
{
    sim::journalCall(op, args);
    ValueHandler handler = findValueHandler(op);
    const char *result = op.result;
    // Both rules must read args here, before the job's capture moves them away.
    const std::optional<int64_t> ownDelay = replyDelayFor(op.name, args);
    const bool ownThread = runsOnOwnThread(op.name, args);
    // result is captured as a bare pointer, so the descriptor's text must outlive the job; the
    // name is copied.
    std::function<void()> job = [port, result, name = std::string(op.name), handler = std::move(handler), args = std::move(args)] {
        try {
            // Checked when the job runs, not when the call arrives, and ahead of the handler,
            // which is then not called.
            failIfAsked(name);
        } catch (const CoreError &error) {
            postError(port, error.code, error.message);
            return;
        }
        if (!handler) {
            postValue(port, emptyResult(result));
            return;
        }
        try {
            postValue(port, handler(args));
        } catch (const CoreError &error) {
            postError(port, error.code, error.message);
        } catch (const std::exception &error) {
            postError(port, "internal", error.what());
        }
    };
    {
        // Finding the rule and adding to held happen under one lock. Otherwise releaseReplies
        // could run in between, and the job would be withheld with no rule left.
        ReplyHolds &h = replyHolds();
        std::lock_guard lock(h.mutex);
        auto rule = h.rules.find(op.name);
        if (rule != h.rules.end()) {
            if (rule->second < 0) {
                h.held.emplace_back(op.name, std::move(job));
                return;
            }
            // The timer only queues the job, so the handler runs on the worker, not in the
            // scheduler's callback.
            sim::Simulator::instance().scheduler().after(rule->second, [job = std::move(job)]() mutable { worker().post(std::move(job)); });
            return;
        }
    }
    if (ownDelay && *ownDelay > 0) {
        sim::Simulator::instance().scheduler().after(*ownDelay, [job = std::move(job)]() mutable { worker().post(std::move(job)); });
        return;
    }
    if (ownThread) {
        std::thread(std::move(job)).detach();
        return;
    }
    worker().post(std::move(job));
}

// Runs the handler on the calling thread and returns its answer directly; hold rules, delays and
// thread rules play no part. An error comes back as its message with false, without the code that
// dispatchAsync posts.
WireSyncReturn dispatchSync(const ops::Descriptor &op, Args &&args)
{
    sim::journalCall(op, args);
    ValueHandler handler = findValueHandler(op);
    try {
        failIfAsked(op.name);
    } catch (const CoreError &error) {
        return newSyncReturn(error.message, false);
    }
    if (!handler)
        return newSyncReturn(emptyResult(op.result), true);
    try {
        return newSyncReturn(handler(args), true);
    } catch (const CoreError &error) {
        return newSyncReturn(error.message, false);
    } catch (const std::exception &error) {
        return newSyncReturn(error.what(), false);
    }
}

// The stream handler is called on the calling thread and given the port. Without one, the worker
// posts the end, so the stream does not stay open without an answer.
void dispatchStream(EnginePort port, const ops::Descriptor &op, Args &&args)
{
    sim::journalCall(op, args);
    ensureInstalled();
    StreamHandler handler;
    {
        std::lock_guard lock(handlers().mutex);
        auto it = handlers().streams.find(op.name);
        if (it != handlers().streams.end())
            handler = it->second;
    }
    if (handler)
        handler(port, args);
    else
        worker().post([port] { postEnd(port); });
}

void onSyncReturnFreed()
{
}

} // namespace quillon::core
