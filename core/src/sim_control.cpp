// The test control of the simulated peers (quillon/simulator.h).
#include "build_config.h"
#include "change_id.h"
#include "config_store.h"
#include "core_registry.h"
#include "recent_peers.h"
#include "sim_file_control.h"
#include "sim_journal.h"
#include "sim_keyboard_settings.h"
#include "sim_device.h"
#include "sim_log.h"
#include "sim_network.h"
#include "sim_session_flags.h"
#include "sim_side_features.h"
#include "sim_port_forward.h"
#include "sim_simulator.h"
#include "sim_system_cursor.h"
#include "sim_terminals.h"
#include "sim_visitors.h"
#include "failing_operations.h"
#include "trusted_devices.h"
#include "update_downloader.h"

#include <quillon/simulator.h>
#include <quillon/wire_types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace quillon::sim {

namespace {

using nlohmann::json;

// Thrown for a request that cannot be carried out. quillon_sim_control catches it with the other
// standard exceptions and answers {"error": text}, so the message is what the caller reads and
// should name the key or value at fault.
struct ControlError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The result is never null, so the ops use it without a check of their own. A "session" that is
// present but no text makes value() throw, which reaches the caller as an error in the same way.
std::shared_ptr<SimSession> sessionOf(const json &request)
{
    const std::string id = request.value("session", std::string());
    auto session = Simulator::instance().find(id);
    if (!session)
        throw ControlError("unknown session " + id);
    return session;
}

// The fallback stands only for an absent key. A null, a text or 3.0 is refused, since the parser
// keeps 3.0 as a floating-point number. The range is checked on 64 bits before narrowing:
// 3000000000 is above INT32_MAX (2147483647) and gives an error instead of a wrapped int.
int number(const json &request, const char *key, int fallback)
{
    auto it = request.find(key);
    if (it == request.end())
        return fallback;
    if (!it->is_number_integer() || it->get<int64_t>() < INT32_MIN || it->get<int64_t>() > INT32_MAX)
        throw ControlError(std::string("\"") + key + "\" is not a whole number");
    return it->get<int>();
}

json injectCursor(const json &request)
{
    auto session = sessionOf(request);
    const std::string id = request.value("id", std::string("9001"));
    const int width = number(request, "width", 32);
    const int height = number(request, "height", 32);
    // Four bytes a pixel unless told otherwise: 32 by 32 gives 4096. A "bytes" in the request wins
    // over that, so a test can send pixel data whose length does not fit the stated size.
    const int bytes = number(request, "bytes", width * height * 4);
    // Must come before the vector is made: a negative count cast to size_t would ask for an
    // enormous buffer.
    if (bytes < 0 || bytes > 64 * 1024 * 1024)
        throw ControlError("\"bytes\" is outside 0 to 64 MB");
    const json pixels = json::binary(std::vector<uint8_t>(static_cast<std::size_t>(bytes), 0xC0));
    const int hotx = number(request, "hotx", 0);
    const int hoty = number(request, "hoty", 0);
    // Remembered before the item is posted, so a receiver that asks for the shape by its id as
    // soon as the item arrives can already find it. The remembered array is the posted item
    // without its first two entries.
    session->connection()->rememberInjectedCursor(id, json::array({hotx, hoty, width, height, pixels}));
    return {{"posted", session->postItem(json::array({3, id, hotx, hoty, width, height, pixels}))}};
}

// Carries out one request and returns its answer. The request must already be an object, which
// quillon_sim_control checks. Failure is told only by exceptions, from ControlError or from
// value() on a value of the wrong type; an op that throws midway keeps what it had done until
// then, which is why several ops check their whole input first.
json handle(const json &request)
{
    const std::string op = request.value("op", std::string());
    Simulator &sim = Simulator::instance();
    if (op == "set_peers") {
        int skipped = 0;
        PeerSet peers = parsePeers(request.contains("peers") ? request["peers"] : json(), &skipped);
        // Counted before the set is moved into the simulator; afterwards its size would say
        // nothing reliable.
        const auto count = peers.size();
        sim.setPeers(std::move(peers));
        // A whole peers document may carry the trusted devices, as the file does.
        if (request.contains("peers"))
            core::seedTrustedDevices(request["peers"]);
        // Called with or without "peers", unlike the seeding above. A request without them hands
        // over null, just as reset does, so failing operations from an earlier document are not
        // simply left standing.
        core::setFailingOperations(request.contains("peers") ? request["peers"] : json());
        return {{"count", count}, {"skipped", skipped}};
    }
    if (op == "reset") {
        sim.reset();
        core::releaseReplies(std::string());
        core::setFailingOperations(json());
        resetFileControl();
        forgetLanPeers();
        // The same call that input_sources makes when it is given no sources.
        core::setSupportedInputSources(std::nullopt);
        core::setKbLayoutTypeStored(true);
        resetVisitors();
        return json::object();
    }
    if (op == "sessions") {
        // What the peers had due by now is done.
        sim.scheduler().flush();
        return {{"sessions", sim.list()}};
    }
    if (op == "inject_event") {
        auto session = sessionOf(request);
        const json event = request.value("event", json());
        if (!event.is_object() && !event.is_string())
            throw ControlError("\"event\" is neither an object nor a text");
        return {{"posted", session->postEvent(event)}};
    }
    if (op == "inject_cursor")
        return injectCursor(request);
    if (op == "forget_cursor") {
        auto session = sessionOf(request);
        const auto id = request.find("id");
        // There is no default id here, while inject_cursor falls back to "9001": to forget that
        // shape, a request has to name it.
        if (id == request.end() || !id->is_string())
            throw ControlError("\"id\" is not a text");
        session->connection()->forgetCursorShape(id->get<std::string>());
        return json::object();
    }
    if (op == "inject_item") {
        auto session = sessionOf(request);
        const json item = request.value("item", json());
        // The order of the tests matters: item[0] may be read only once the item is known to be an
        // array with at least one entry.
        if (!item.is_array() || item.empty() || !item[0].is_number_integer())
            throw ControlError("\"item\" is not a stream item");
        return {{"posted", session->postItem(item)}};
    }
    if (op == "broadcast") {
        const json event = request.value("event", json());
        if (!event.is_object() && !event.is_string())
            throw ControlError("\"event\" is neither an object nor a text");
        core::broadcastGlobalEvent(event, request.value("app_type", std::string()));
        return json::object();
    }
    if (op == "inject_frame") {
        auto session = sessionOf(request);
        const bool posted = session->injectFrame(number(request, "display", 0), number(request, "width", 0), number(request, "height", 0));
        return {{"posted", posted}};
    }
    // The peer acts on its own thread; the answer comes once it has.
    if (op == "drop") {
        sessionOf(request)->connection()->drop(request.value("offline", false));
        sim.scheduler().flush();
        return json::object();
    }
    if (op == "restore") {
        sessionOf(request)->connection()->restore();
        sim.scheduler().flush();
        return json::object();
    }
    if (op == "set_permissions") {
        auto session = sessionOf(request);
        std::map<std::string, bool> changes;
        // Kept in a local because items() only refers to the object. Called on the temporary that
        // value() returns, it would leave the loop reading a destroyed object under the language
        // rules before C++23.
        const json permissions = request.value("permissions", json::object());
        // The changes are gathered first and applied in one call below. One value that is no
        // boolean therefore refuses the request before any permission changes.
        for (const auto &[key, value] : permissions.items()) {
            if (!value.is_boolean())
                throw ControlError("permission \"" + key + "\" is not true or false");
            changes[key] = value.get<bool>();
        }
        session->connection()->setPermissions(changes);
        sim.scheduler().flush();
        return json::object();
    }
    if (op == "fixed_options") {
        // Without "keys" the empty list is handed over, and a key that is no text throws before
        // the setter is reached.
        std::vector<std::string> keys;
        for (const auto &key : request.value("keys", json::array())) {
            if (!key.is_string())
                throw ControlError("\"keys\" holds a key that is not a text");
            keys.push_back(key.get<std::string>());
        }
        core::setControlFixedOptions(std::move(keys));
        return json::object();
    }
    if (op == "buildin_options") {
        const json options = request.value("options", json::object());
        if (!options.is_object())
            throw ControlError("\"options\" is not an object");
        core::setControlBuildinOptions(options);
        return json::object();
    }
    if (op == "input_sources") {
        // A text is answered as it is, also when it is no JSON; none restores the default.
        auto it = request.find("sources");
        // An explicit null counts as absent. Anything else that is no text is passed on as its
        // JSON text: the array [1, 2] becomes "[1,2]", while a text goes on without quotes.
        if (it == request.end() || it->is_null())
            core::setSupportedInputSources(std::nullopt);
        else
            core::setSupportedInputSources(it->is_string() ? it->get<std::string>() : it->dump());
        return json::object();
    }
    if (op == "kb_layout_store") {
        core::setKbLayoutTypeStored(request.value("stored", true));
        return json::object();
    }
    if (op == "follow_display") {
        const std::string peer = request.value("id", std::string());
        return {{"posted", followDisplay(peer, number(request, "display", 0))}};
    }
    if (op == "system_cursor") {
        // Reset runs before the failures are set, so one request can clear the old state and arm
        // new failures; the answer shows the state after both.
        if (request.value("reset", false))
            resetSystemCursor();
        // Both counts are set together: a request with only "fail_clip" sets the one for positions
        // to 0.
        if (request.contains("fail_clip") || request.contains("fail_position"))
            failSystemCursor(number(request, "fail_clip", 0), number(request, "fail_position", 0));
        return systemCursorState();
    }
    if (op == "block_input") {
        sessionOf(request)->connection()->blockInput(request.value("type", std::string()));
        return json::object();
    }
    if (op == "move_cursor") {
        sessionOf(request)->connection()->movePeerCursor(number(request, "x", 0), number(request, "y", 0));
        sim.scheduler().flush();
        return json::object();
    }
    if (op == "step") {
        auto session = sessionOf(request);
        // Input due by now reaches the desktop first.
        sim.scheduler().flush();
        return {{"frames", session->step(number(request, "count", 1))}};
    }
    if (op == "desktop") {
        auto session = sessionOf(request);
        sim.scheduler().flush();
        return session->connection()->desktopState();
    }
    if (op == "host") {
        sim.scheduler().flush();
        return sim.hostState();
    }
    if (op == "port_forwards") {
        // Connections that were due are in by now.
        sim.scheduler().flush();
        return {{"listeners", PortForwarder::instance().describe(request.value("peer", std::string()))}};
    }
    if (op == "journal") {
        if (request.contains("enable")) {
            // A negative limit is raised to 0 before the cast, since -5 as a size_t would be a
            // huge number. A request with "enable" only switches the journal; reading it takes
            // another one without that key.
            journalEnable(request.value("enable", false), static_cast<std::size_t>(std::max(0, number(request, "limit", 0))));
            return json::object();
        }
        return journalRead(request.value("clear", false));
    }
    // The comparison is made here and only its outcome is answered, so the stored password does
    // not appear in the reply.
    if (op == "permanent_password_is")
        return {{"matches", core::deviceState().get("", "permanent-password") == request.value("password", std::string())}};
    if (op == "device")
        return {{"device", setDevice(request)}};
    if (op == "visitor_arrive")
        return visitorArrive(request);
    if (op == "visitor_do")
        return visitorDo(request);
    if (op == "visitors")
        return visitorRecords();
    // A recent session as a connected one leaves it; "password" is then
    // remembered for the peer.
    if (op == "record_recent") {
        // "count" generated peers ("id" the first of consecutive ids), in one write.
        if (request.contains("count")) {
            const int count = number(request, "count", 0);
            // atoll gives 0 for a text that does not start with a number, and the check below then
            // refuses it along with zero and negative ids.
            const long long first = std::atoll(request.value("id", std::string("100000000")).c_str());
            if (count <= 0 || count > 100000 || first <= 0)
                throw ControlError("\"count\" or \"id\" is out of range");
            std::vector<core::RecentPeer> peers;
            peers.reserve(static_cast<std::size_t>(count));
            // With id "100000000" and count 3 the ids are 100000000, 100000001 and 100000002. Host
            // names differ for each peer, but user names repeat after 500: peer 500 is "user0"
            // again.
            for (int i = 0; i < count; ++i)
                peers.push_back({std::to_string(first + i), "user" + std::to_string(i % 500), "host-" + std::to_string(i), "Linux"});
            core::recordRecentPeers(peers);
            return json::object();
        }
        const std::string id = request.value("id", std::string());
        if (id.empty())
            throw ControlError("\"id\" is missing");
        core::recordRecentPeer({id, request.value("username", std::string()), request.value("hostname", std::string()),
                                request.value("platform", std::string())});
        if (request.contains("password"))
            core::peerOptions().set(id, "password", request.value("password", std::string()));
        return json::object();
    }
    if (op == "printer_request") {
        const json job = issuePrintJob(sessionOf(request));
        if (job.is_null())
            throw ControlError("the session has no stream to send the job on");
        return job;
    }
    if (op == "print_jobs")
        return {{"jobs", printJobs()}};
    if (op == "set_printers") {
        const json names = request.value("printers", json::array());
        if (!names.is_array())
            throw ControlError("\"printers\" is not a list");
        std::vector<std::string> list;
        for (const json &name : names) {
            if (!name.is_string())
                throw ControlError("a printer name is not a text");
            list.push_back(name.get<std::string>());
        }
        setPrinterNames(std::move(list));
        return json::object();
    }
    if (op == "change_id_delay") {
        // Below 0: back to the default.
        core::setIdChangeDelay(number(request, "ms", -1));
        return json::object();
    }
    if (op == "hold_reply") {
        const std::string operation = request.value("operation", std::string());
        if (operation.empty())
            throw ControlError("\"operation\" is missing");
        auto delay = request.find("delay_ms");
        if (delay != request.end() && (!delay->is_number_integer() || delay->get<int64_t>() < 0))
            throw ControlError("\"delay_ms\" is not a whole number of 0 or more");
        // -1 stands for "no delay given". A request cannot send it, as negative delays are refused
        // above, so it stays distinct from a delay of 0.
        core::holdReplies(operation, delay == request.end() ? -1 : delay->get<int64_t>());
        return json::object();
    }
    if (op == "update_key") {
        const json key = request.value("key", json());
        if (!key.is_null() && !key.is_string())
            throw ControlError("\"key\" is not a text");
        // A missing or null key passes no value at all, while a text, even an empty one, is passed
        // as a value.
        core::setControlUpdateKey(key.is_string() ? std::optional(key.get<std::string>()) : std::nullopt);
        return json::object();
    }
    if (op == "hold_download_event") {
        core::holdNextDownloadEvent(number(request, "ms", 0));
        return json::object();
    }
    if (op == "release_reply")
        return {{"released", core::releaseReplies(request.value("operation", std::string()))}};
    // An empty result means the op is not one of theirs and the search goes on. Both are asked
    // only after the names above, so an op added above under the same name would hide theirs.
    if (auto answer = terminalControl(op, request))
        return *answer;
    if (auto answer = fileControl(op, request))
        return *answer;
    throw ControlError("unknown op \"" + op + "\"");
}

// The copy belongs to the caller and must go back through quillon_sim_free, because it comes from
// new[]. The extra byte takes the terminating zero.
char *copyText(const std::string &text)
{
    auto *out = new char[text.size() + 1];
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

} // namespace

} // namespace quillon::sim

// No request makes an exception cross the C boundary by way of handle(): standard exceptions
// become an "error" answer. A null request is parsed as an empty text and ends in the same error
// as malformed JSON.
extern "C" QUILLON_EXPORT char *quillon_sim_control(const char *request)
{
    using nlohmann::json;
    json answer;
    try {
        // The false turns off parse exceptions: bad JSON yields a discarded value, which is no
        // object and so fails the next check.
        const json parsed = json::parse(request ? request : "", nullptr, false);
        if (!parsed.is_object())
            throw quillon::sim::ControlError("the request is not a JSON object");
        answer = quillon::sim::handle(parsed);
    } catch (const std::exception &e) {
        answer = {{"error", e.what()}};
    }
    // This runs outside the try block, so invalid UTF-8 in a text must not throw; the replace
    // handler writes a replacement character instead. The -1 keeps the answer on one line, with
    // line feeds inside texts escaped, which the control socket relies on to mark the end of a
    // reply.
    return quillon::sim::copyText(answer.dump(-1, ' ', false, json::error_handler_t::replace));
}

extern "C" QUILLON_EXPORT void quillon_sim_free(char *answer)
{
    delete[] answer;
}

namespace quillon::sim {

#if !defined(_WIN32)
namespace {

// One request per connection: a JSON text up to the first line feed, then
// the answer and a line feed.
void serveControl(int listener)
{
    // Clients are served one after another on this thread, so requests from the socket never
    // overlap each other. An interrupted accept is tried again; any other failure ends the loop
    // and the thread.
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        std::string request;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(n));
            // Reading stops at a line feed or once more than 1 MiB (1048576 bytes) is in. A client
            // that closes its sending side without a line feed is still answered, with whatever
            // arrived.
            if (request.find('\n') != std::string::npos || request.size() > (1u << 20))
                break;
        }
        // Anything after the first line feed is dropped, so a second request sent on the same
        // connection is not carried out.
        if (const auto end = request.find('\n'); end != std::string::npos)
            request.resize(end);
        char *answer = quillon_sim_control(request.c_str());
        std::string reply = answer;
        quillon_sim_free(answer);
        reply += '\n';
        // write may take only part of the data: if 4096 of 10000 bytes go out, the next round
        // starts at byte 4096. A failed write gives up on this client and goes on to close it.
        for (std::size_t sent = 0; sent < reply.size();) {
            const ssize_t n = ::write(client, reply.data() + sent, reply.size() - sent);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(client);
    }
}

} // namespace

// Opens the socket only if the environment variable names a path. Problems are logged and not
// reported to the caller, so the program goes on without a control socket.
void startControlSocket()
{
    const char *path = std::getenv("QUILLON_SIM_CONTROL_SOCKET");
    if (!path || !*path)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A length equal to the array is refused too, as the strcpy below also writes the terminating
    // zero.
    if (std::strlen(path) >= sizeof address.sun_path) {
        logLine("QUILLON_SIM_CONTROL_SOCKET: the path is too long; no control socket");
        return;
    }
    std::strcpy(address.sun_path, path);
    // Close-on-exec keeps programs started by this process from inheriting the listener. The
    // unlink that follows removes a socket file left by an earlier run, since bind fails on a path
    // that exists. A failed socket call is caught by the test on the listener below.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(path);
    // Only this user may drive the peers: the journal holds typed passwords.
    const mode_t old = ::umask(0077);
    // bind creates the socket file, so the umask has to be in force during this call. It applies
    // to the whole process, hence the old one is put back right after.
    const bool bound = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::umask(old);
    if (!bound || ::listen(listener, 8) != 0) {
        logLine(std::string("QUILLON_SIM_CONTROL_SOCKET: cannot listen on ") + path + ": " + std::strerror(errno));
        if (listener >= 0)
            ::close(listener);
        return;
    }
    // The thread takes over the listener and is never joined; it runs until accept fails or the
    // process ends.
    std::thread(serveControl, listener).detach();
}
#else
// Lets callers start the socket without a platform check; on Windows the exported
// quillon_sim_control remains the way in.
void startControlSocket() {}
#endif

} // namespace quillon::sim
