// The stand-in core's table of operation handlers. Operations without a
// handler answer the empty value of their result type.
#pragma once

#include "core_dispatch.h"

#include <functional>
#include <optional>
#include <string>

namespace quillon::core {

// Thrown by a handler to fail its call with a code and message.
struct CoreError
{
    std::string code;
    std::string message;
};

// Async handlers run on the core's worker thread, sync handlers on the
// caller's thread; both answer the reply value or throw CoreError.
using ValueHandler = std::function<nlohmann::json(const Args &)>;
// Stream handlers keep the port and post items to it for as long as they like.
using StreamHandler = std::function<void(EnginePort, const Args &)>;

void registerValueHandler(const std::string &op, ValueHandler handler);
void registerStreamHandler(const std::string &op, StreamHandler handler);

// Registration of each family's handlers, run once before the first call.
void installStartupHandlers();
void installOptionHandlers();
void installIdentityHandlers();
void installIdChangeHandlers(); // main_change_id, main_get_async_status
void installPlatformHandlers();
void installHttpHandlers();
void installSessionHandlers(); // the simulated peers
void installPortForwardHandlers(); // the simulated peers' port forwards
void installTrustedDeviceHandlers();
void installAccountAuthHandlers(); // the identity-provider sign-in
void installSessionFlagHandlers(); // privacy mode, blocked input, keyboard modes, virtual displays, session options
void installSideFeatureHandlers(); // quality, recording, audit id, printing, screenshots
void installFileHandlers(); // folder listings of the peers and this computer
void installTransferHandlers(); // copies between this computer and a peer's folder
void installFileActHandlers(); // making folders, renaming and removing, on the peer or this computer
void installTerminalHandlers(); // the peers' shells

// Runs job on the core's worker thread, after the jobs posted before it.
// Threads of the core that are not a caller's post their store writes here.
// Queued jobs still run when the worker is destroyed at exit, so a thread
// that posts must end before: its owner calls startWorker before it is made.
void postToWorker(std::function<void()> job);
// Test control: the answers of an asynchronous operation withheld (delayMs
// -1) or delayed; releaseReplies lifts the rule of op (every rule for "")
// and answers what it held, answering how many.
void holdReplies(const std::string &op, int64_t delayMs);
// The answer of an asynchronous operation comes after the delay this rule
// gives for its arguments (none: at once), without holding the worker.
using ReplyDelay = std::function<std::optional<int64_t>(const Args &)>;
void registerReplyDelay(const std::string &op, ReplyDelay delay);
int releaseReplies(const std::string &op);
// The answers of op whose arguments match run on a thread of their own, for
// calls that may wait long on the network and must not hold the worker.
void registerOwnThread(const std::string &op, std::function<bool(const Args &)> matches);
void startWorker();

// Reading decoded arguments; a missing or mistyped one reads as empty.
inline std::string textArg(const Args &args, std::size_t index)
{
    return index < args.size() && args[index].is_string() ? args[index].get<std::string>() : std::string();
}
inline bool boolArg(const Args &args, std::size_t index)
{
    return index < args.size() && args[index].is_boolean() && args[index].get<bool>();
}
inline int64_t intArg(const Args &args, std::size_t index)
{
    return index < args.size() && args[index].is_number() ? args[index].get<int64_t>() : 0;
}

// App-wide events: posted to every open app-wide stream whose app type
// starts with appTypePrefix (empty: every window).
void broadcastGlobalEvent(const nlohmann::json &event, const std::string &appTypePrefix = {});

// What the windows handed over at start-up (empty until then).
std::string startupDeviceName();
std::string startupHomeDir();

// This device's ID (made once), UUID and sign-in device details (JSON text).
std::string thisDeviceId();
std::string thisDeviceUuid();
std::string loginDeviceInfo();

// One HTTP request (http and https only, 30 s deadline): the answer as
// {"status_code", "headers", "body"} text, or nothing when it failed.
std::optional<std::string> httpPerform(const std::string &url, const std::string &method, const nlohmann::json &body,
                                       const std::string &headerText);

std::string translateText(const std::string &name, const std::string &locale);

// The local option "use-texture-render": on unless it is "N".
bool useTextureRender();

} // namespace quillon::core
