// The identity-provider sign-in of the stand-in core: the API server hands
// out a sign-in URL and a code, then the core asks it once a second how the
// sign-in went. The core never opens a browser: the app does.
#include "config_store.h"
#include "core_log.h"
#include "core_registry.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace quillon::core {

using nlohmann::json;

namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 1s;

// Lives until the process ends: a polling thread may still wait on it then.
struct AuthRun
{
    // Guards generation and state. It is never held across an HTTP request, so a cancel or a
    // result call does not wait for the network.
    std::mutex mutex;
    std::condition_variable wake;
    uint64_t generation = 0; // raised by every start and cancel
    json state;              // null: nothing to report
};

AuthRun &run()
{
    static AuthRun *r = new AuthRun;
    return *r;
}

// Changes the state only while the sign-in is still the current one.
template<typename F>
bool update(uint64_t generation, F &&change)
{
    // The check and the change share one lock, so no cancel can come between them. The mutex is
    // not recursive: change must not call update, fail or pause.
    std::lock_guard lock(run().mutex);
    if (run().generation != generation || !run().state.is_object())
        return false;
    change(run().state);
    return true;
}

void fail(uint64_t generation, const std::string &text)
{
    // Only failed_msg changes; state_msg keeps the step reached, so a failed poll still shows
    // "Waiting account auth" beside the error.
    update(generation, [&](json &state) { state["failed_msg"] = text; });
}

// Sleeps one interval; false when the sign-in was cancelled or replaced meanwhile.
bool pause(uint64_t generation)
{
    std::unique_lock lock(run().mutex);
    // The predicate covers spurious wakeups and also a cancel that came before the wait began: the
    // generation already differs, so the wait ends at once.
    run().wake.wait_for(lock, kPollInterval, [&] { return run().generation != generation; });
    return run().generation == generation;
}

std::string percentEncoded(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Each byte is taken as unsigned, which keeps bytes from 0x80 up valid for isalnum and as
    // table indexes. For example '/' is 0x2F: the high half gives '2', the low half 15 gives 'F',
    // so "%2F" is appended.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

struct Answer
{
    long status = 0;
    json body; // discarded when it is not JSON
};

// No value means that no usable reply came back at all; an HTTP error status is still an Answer,
// and the caller judges it.
std::optional<Answer> request(const std::string &url, const std::string &method, const json &body)
{
    const json headers = body.is_null() ? json::object() : json{{"Content-Type", "application/json"}};
    const auto text = httpPerform(url, method, body.is_null() ? json() : json(body.dump()), headers.dump());
    if (!text)
        return std::nullopt;
    const json reply = json::parse(*text, nullptr, false);
    if (!reply.is_object())
        return std::nullopt;
    Answer answer;
    answer.status = reply.value("status_code", 0L);
    // The body travels as text inside the reply, hence the second parse. Callers must test
    // is_object() before reading keys from it.
    answer.body = json::parse(reply.value("body", std::string()), nullptr, false);
    return answer;
}

// The server's "error" text, else "HTTP <status>".
std::string refusal(const Answer &answer)
{
    if (answer.body.is_object() && answer.body.contains("error") && answer.body["error"].is_string())
        return answer.body["error"].get<std::string>();
    return "HTTP " + std::to_string(answer.status);
}

// Runs on its own detached thread and blocks in its requests. It carries its generation to every
// state change, so whatever a replaced sign-in still produces is dropped.
void signIn(uint64_t generation, std::string op, bool rememberMe)
{
    const std::string api = globalOptions().get("", "api-server");
    if (api.empty()) {
        fail(generation, "No API server");
        return;
    }
    json info = json::parse(loginDeviceInfo(), nullptr, false);
    const json begin = {{"op", op}, {"id", thisDeviceId()}, {"uuid", thisDeviceUuid()}, {"deviceInfo", info}};
    const auto started = request(api + "/api/auth/provider/begin", "post", begin);
    if (!started) {
        fail(generation, "Failed to connect to the API server");
        return;
    }
    const json &reply = started->body;
    // is_object() comes before value(), which throws on anything else. A missing key reads as null
    // and so fails is_string() just as a wrong type does.
    if (started->status != 200 || !reply.is_object() || reply.contains("error") || !reply.value("code", json()).is_string()
        || !reply.value("url", json()).is_string()) {
        // A 200 without an "error" but lacking the code or URL gets its own text, since refusal
        // would report a puzzling "HTTP 200".
        fail(generation, started->status == 200 && !(reply.is_object() && reply.contains("error")) ? "Failed, bad response from server"
                                                                                                   : refusal(*started));
        return;
    }
    const std::string code = reply["code"].get<std::string>();
    const std::string url = reply["url"].get<std::string>();
    // From here the app can read the URL. False means the sign-in was cancelled or replaced during
    // the begin request, so polling never starts.
    if (!update(generation, [&](json &state) {
            state["state_msg"] = "Waiting account auth";
            state["url"] = url;
        }))
        return;

    while (pause(generation)) {
        const auto polled = request(api + "/api/auth/provider/poll?code=" + percentEncoded(code), "get", json());
        if (!polled) {
            fail(generation, "Failed to connect to the API server");
            return;
        }
        // 202 means the user has not finished yet. Any other status but 200 ends the sign-in.
        if (polled->status == 202)
            continue;
        const json &body = polled->body;
        if (polled->status != 200 || !body.is_object() || body.contains("error")) {
            fail(generation, refusal(*polled));
            return;
        }
        // One lock spans the check, the token's storage and the final state: a cancel either comes
        // first and nothing is stored, or waits until all of it is done. Calling update or fail in
        // here would deadlock.
        std::lock_guard lock(run().mutex);
        if (run().generation != generation || !run().state.is_object())
            return;
        const json token = body.value("access_token", json());
        if (rememberMe && token.is_string() && !token.get<std::string>().empty())
            localOptions().set("", "access_token", token.get<std::string>());
        run().state["state_msg"] = "Successful";
        run().state["auth_body"] = body;
        return;
    }
}

} // namespace

void installAccountAuthHandlers()
{
    registerValueHandler("main_account_auth", [](const Args &a) {
        const std::string op = textArg(a, 0);
        const bool rememberMe = boolArg(a, 1);
        uint64_t generation = 0;
        {
            // A sign-in already running ends here: its thread finds itself replaced.
            std::lock_guard lock(run().mutex);
            // If the running sign-in holds 4, this one gets 5, and every later update made with 4
            // returns false.
            generation = ++run().generation;
            // The state must be an object before the thread starts, because update refuses to
            // touch a null one.
            run().state = {{"state_msg", "Requesting account auth"},
                           {"failed_msg", ""},
                           {"url", nullptr},
                           {"url_launched", false},
                           {"auth_body", nullptr}};
        }
        // Wakes a thread of the earlier sign-in out of its pause, so that it ends now instead of
        // at the next interval.
        run().wake.notify_all();
        std::thread(signIn, generation, op, rememberMe).detach();
        return json();
    });
    registerValueHandler("main_account_auth_cancel", [](const Args &) {
        {
            std::lock_guard lock(run().mutex);
            ++run().generation;
            // With a null state the result reads as empty text. A token that was already stored
            // stays.
            run().state = json();
        }
        run().wake.notify_all();
        return json();
    });
    // A finished or failed state is kept until the next start or cancel, so repeated reads get the
    // same answer.
    registerValueHandler("main_account_auth_result", [](const Args &) {
        std::lock_guard lock(run().mutex);
        return json(run().state.is_object() ? run().state.dump() : std::string());
    });
}

} // namespace quillon::core
