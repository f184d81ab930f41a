// The side features of the simulated sessions. Nothing here records video,
// prints or touches a clipboard: recording only reports its state, a print
// job is recorded, and a screenshot is written as a PNG file only.
#include "sim_side_features.h"

#include "config_store.h"
#include "core_registry.h"
#include "sim_log.h"
#include "sim_peers.h"
#include "sim_simulator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace quillon::sim {

const char *demoPeersText(); // generated from core/peers/demo_peers.json

namespace {

using nlohmann::json;

constexpr int64_t kQualityIntervalMs = 1000;

// Rows are tightly packed at four bytes per pixel; encodePng relies on rgba holding width * height
// * 4 bytes.
struct Screenshot
{
    std::vector<uint8_t> rgba;
    int width = 0;
    int height = 0;
};

struct PrintJob
{
    int32_t id = 0;
    std::string session;
    std::string path;
    // Moves once from "spooled" to "printed"; printer stays empty until then.
    std::string state; // "spooled", "printed"
    std::string printer;
};

// Shared by the handlers and the functions here, with the mutex guarding every field. Events are
// posted and files written after the lock is released.
struct SideState
{
    std::mutex mutex;
    // Tells a list that was never loaded from one that is deliberately empty.
    bool printersSet = false;
    std::vector<std::string> printers;
    std::map<std::string, bool> recording;         // by connection's first session's peer + conn id
    std::map<std::string, std::string> auditGuids; // by session id
    std::map<std::string, Screenshot> screenshots; // by session id
    std::vector<PrintJob> jobs;
    int32_t nextJob = 1;
};

SideState &state()
{
    static SideState s;
    return s;
}

std::vector<std::string> startupPrinters()
{
    // The demo text stands in only when there is no peers file document at all. A document without
    // "printers" gives an empty list, not the demo printers.
    const json document = peersFileDocument().value_or(json::parse(demoPeersText(), nullptr, false));
    std::vector<std::string> names;
    if (!document.is_object() || !document.contains("printers"))
        return names;
    const json &list = document["printers"];
    if (!list.is_array()) {
        logLine("peer descriptions: \"printers\" is not a list");
        return names;
    }
    for (const json &name : list) {
        if (name.is_string())
            names.push_back(name.get<std::string>());
        else
            logLine("peer descriptions: a printer name that is not a text skipped");
    }
    return names;
}

// Finds the session named by the first argument; op only labels the log line. Callers must handle
// a null result.
std::shared_ptr<SimSession> sessionOf(const core::Args &args, const char *op)
{
    const std::string id = core::textArg(args, 0);
    auto session = Simulator::instance().find(id);
    if (!session)
        logLine(std::string(op) + ": unknown session " + (id.empty() ? std::string("(none)") : id) + " ignored");
    return session;
}

// Recording belongs to the connection: every window of it sees the same state.
std::string recordingKey(const Connection &connection)
{
    return connection.peerId() + "/" + connection.connSessionId();
}

// One "update_quality_status" per connected session that shows displays.
void postQuality(SimSession &session)
{
    const auto &connection = session.connection();
    if (connection->phase() != Phase::connected || !showsDisplays(connection->kind()))
        return;
    const int fps = connection->fps();
    // Each captured display reports the connection's one rate: displays 0 and 1 at 30 fps give
    // {"0":30,"1":30}, which is sent as text through dump().
    json rates = json::object();
    for (int display : session.captured())
        rates[std::to_string(display)] = fps;
    char speed[32];
    // The speed is made up from the frame rate, so 30 fps shows as "1275.00 kB/s" and a rate of 0
    // as "0.00 kB/s".
    std::snprintf(speed, sizeof speed, "%.2f kB/s", fps * 42.5);
    // The preferred codec when the peer offers it, else VP9.
    std::string codec = "VP9";
    const std::string preferred = core::peerOptions().get(connection->peerId(), "codec-preference");
    const PeerDescription *peer = connection->peer();
    // A codec the peer does not list falls back to false here and leaves "VP9" in place. A
    // preference of "av1" listed as true is reported as "AV1".
    if (peer && peer->alternativeCodecs.is_object() && peer->alternativeCodecs.value(preferred, false) == true) {
        codec = preferred;
        std::transform(codec.begin(), codec.end(), codec.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    }
    session.postEvent({{"name", "update_quality_status"},
                       {"speed", speed},
                       {"fps", rates.dump()},
                       {"delay", std::to_string(connection->latencyMs())},
                       {"target_bitrate", std::to_string(fps > 0 ? 2000 : 0)},
                       {"codec_format", codec},
                       {"chroma", "4:2:0"}});
}

// Each entry is looked up again by id and skipped if the session can no longer be found. The tick
// re-arms itself at the end, so it has to be started only once.
void qualityTick()
{
    Simulator &sim = Simulator::instance();
    for (const json &entry : sim.list()) {
        if (auto session = sim.find(entry.value("session", std::string())))
            postQuality(*session);
    }
    sim.scheduler().after(kQualityIntervalMs, qualityTick);
}

// PNG without compression: stored deflate blocks, so no library is needed.
uint32_t crc32(const uint8_t *data, std::size_t size, uint32_t crc = 0)
{
    // The table for the reflected CRC-32 polynomial that PNG uses is built on the first call and
    // reused afterwards.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Inverting on entry and on exit lets a previous result be passed in as crc to continue over
    // further data.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void putBig32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// Appends length, type, data and checksum. The length counts the data alone, while the checksum
// also covers the four type bytes, which is why start is taken after the length has been written.
// The type must have at least four characters.
void chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data)
{
    putBig32(out, static_cast<uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBig32(out, crc32(out.data() + start, out.size() - start));
}

// Builds the file in three layers: the pixel rows each get a filter byte, the result is wrapped as
// a zlib stream of stored blocks, and that stream becomes the single IDAT chunk.
std::vector<uint8_t> encodePng(const Screenshot &shot)
{
    const std::size_t row = static_cast<std::size_t>(shot.width) * 4;
    std::vector<uint8_t> raw;
    raw.reserve((row + 1) * shot.height);
    for (int y = 0; y < shot.height; ++y) {
        raw.push_back(0); // no filter
        raw.insert(raw.end(), shot.rgba.begin() + y * row, shot.rgba.begin() + (y + 1) * row);
    }
    // The two-byte zlib header; read as a big-endian number it must be a multiple of 31, and
    // 0x7801 is 31 * 991.
    std::vector<uint8_t> z{0x78, 0x01};
    // The two running sums of Adler-32, taken over the uncompressed bytes with their filter bytes.
    // Zlib readers check them at the end of the stream.
    uint32_t a = 1;
    uint32_t b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block carries at most 65535 bytes because its length field has 16 bits. A 100 x 200
    // image has 401 * 200 = 80200 raw bytes, hence blocks of 65535 and 14665. The at == 0 case
    // still emits one final block when there is no data.
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t len = std::min<std::size_t>(65535, raw.size() - at);
        const bool last = at + len >= raw.size();
        z.push_back(last ? 1 : 0);
        // The length goes low byte first, followed by its complement, as deflate requires: 14665
        // is 0x3949 and is written as 49 39 B6 C6.
        z.push_back(static_cast<uint8_t>(len));
        z.push_back(static_cast<uint8_t>(len >> 8));
        z.push_back(static_cast<uint8_t>(~len));
        z.push_back(static_cast<uint8_t>(~len >> 8));
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + len);
        if (last)
            break;
    }
    // Unlike the block lengths, the Adler-32 sum is stored high byte first.
    putBig32(z, (b << 16) | a);

    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    putBig32(header, static_cast<uint32_t>(shot.width));
    putBig32(header, static_cast<uint32_t>(shot.height));
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

// An empty text when written, else what went wrong.
std::string writePng(const std::string &path, const Screenshot &shot)
{
    const std::vector<uint8_t> png = encodePng(shot);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return "Failed to save the screenshot to " + path + ": " + std::strerror(errno);
    // The close result counts as well, since buffered bytes may reach the disk only then and a
    // full disk can show up that late.
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    const int closed = std::fclose(file);
    if (!written || closed != 0) {
        // Removes the partial file so that a failed save does not leave a truncated image behind.
        std::remove(path.c_str());
        return "Failed to save the screenshot to " + path + ": " + std::strerror(errno);
    }
    return {};
}

std::string spoolFolder()
{
    // The result of mkdir is ignored because the folder usually exists already; if it cannot be
    // created, opening the job file in it fails and is reported there.
    const std::string folder = core::configDir() + "/spool";
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

} // namespace

std::vector<std::string> printerNames()
{
    SideState &s = state();
    std::lock_guard lock(s.mutex);
    // The startup list is read at the first request only, under the lock, so two first callers
    // cannot both load it.
    if (!s.printersSet) {
        s.printers = startupPrinters();
        s.printersSet = true;
    }
    return s.printers;
}

void setPrinterNames(std::vector<std::string> names)
{
    SideState &s = state();
    std::lock_guard lock(s.mutex);
    s.printers = std::move(names);
    // Also set when no list was loaded yet, so a later printerNames() does not replace these names
    // with the startup ones.
    s.printersSet = true;
}

// Reserves an id, writes a placeholder file, records the job and only then tells the session. Null
// also comes back when the file cannot be written; no job is recorded in that case and its id is
// not used again.
json issuePrintJob(const std::shared_ptr<SimSession> &session)
{
    if (!session || !session->hasStream())
        return nullptr;
    SideState &s = state();
    PrintJob job;
    {
        std::lock_guard lock(s.mutex);
        // The lock covers just the counter, so the file is written without blocking other users of
        // the state.
        job.id = s.nextJob++;
    }
    job.session = session->id();
    job.path = spoolFolder() + "/job-" + std::to_string(job.id) + ".pdf";
    job.state = "spooled";
    {
        std::ofstream file(job.path, std::ios::binary | std::ios::trunc);
        file << "%PDF-1.4\n% print job " << job.id << " of " << session->connection()->peerId() << "\n%%EOF\n";
        if (!file) {
            logLine("print job " + std::to_string(job.id) + ": cannot spool to " + job.path);
            return nullptr;
        }
    }
    ::chmod(job.path.c_str(), 0600);
    {
        std::lock_guard lock(s.mutex);
        // Must come before the event: session_printer_response refuses a job it cannot find in
        // this list, and an answer may follow the event at once.
        s.jobs.push_back(job);
    }
    session->postEvent({{"name", "printer_request"}, {"id", job.id}, {"path", job.path}});
    return {{"id", job.id}, {"path", job.path}};
}

json printJobs()
{
    SideState &s = state();
    std::lock_guard lock(s.mutex);
    json out = json::array();
    for (const PrintJob &job : s.jobs)
        out.push_back({{"id", job.id}, {"session", job.session}, {"path", job.path}, {"state", job.state}, {"printer", job.printer}});
    return out;
}

// The session must not be null. A later frame replaces the one kept for the same session, while a
// failed attempt leaves the earlier frame in place and reports its error in "msg".
bool takeScreenshot(const std::shared_ptr<SimSession> &session, int64_t display)
{
    Screenshot shot;
    std::string msg;
    // The display is checked at its full 64-bit width before it is narrowed to int for the
    // snapshot.
    if (!session->connection()->validDisplay(display) || !session->snapshot(static_cast<int>(display), shot.rgba, shot.width, shot.height))
        msg = "Failed to take screenshot: display " + std::to_string(display) + " has no image";
    if (msg.empty()) {
        SideState &s = state();
        std::lock_guard lock(s.mutex);
        s.screenshots[session->id()] = std::move(shot);
    }
    return session->postEvent({{"name", "screenshot"}, {"msg", msg}});
}

bool sendTimelineEvent(Connection &connection, const json &event)
{
    // The event must be a JSON object, since value() throws on other kinds.
    const std::string name = event.value("name", std::string());
    // The peer's input gets blocked: it keeps the block until it is elevated.
    if (name == "input_block") {
        connection.blockInput(event.value("type", std::string()));
        return true;
    }
    if (name == "printer_request") {
        // Each window of the connection gets a job with its own id and file; windows without a
        // stream are passed over, and the event still counts as handled.
        for (const auto &session : connection.sessions())
            issuePrintJob(session);
        return true;
    }
    // The peer moves its own cursor, which changes its shape over the text box and the title.
    if (name == "cursor_position") {
        // Accepts an integer or a text that starts with one, so 12 and "12" both give 12. A
        // missing key, a fraction such as 1.5, or text that does not convert gives 0.
        const auto coordinate = [&event](const char *key) {
            const auto it = event.find(key);
            if (it != event.end() && it->is_number_integer())
                return it->get<int>();
            try {
                return it != event.end() && it->is_string() ? std::stoi(it->get<std::string>()) : 0;
            } catch (const std::exception &) {
                return 0;
            }
        };
        connection.movePeerCursor(coordinate("x"), coordinate("y"));
        return true;
    }
    // As if the user had asked for one, of the display each window shows.
    if (name == "screenshot" && event.value("msg", std::string()).empty()) {
        // A screenshot event that already carries a "msg" does not get here and returns false,
        // leaving it to the caller.
        for (const auto &session : connection.sessions())
            takeScreenshot(session, session->currentDisplay());
        return true;
    }
    return false;
}

} // namespace quillon::sim

namespace quillon::core {

using nlohmann::json;
using sim::Simulator;

// Starts the quality tick and registers the handlers, which take their arguments by position. One
// call is enough because the tick keeps itself going.
void installSideFeatureHandlers()
{
    Simulator::instance().scheduler().after(sim::kQualityIntervalMs, sim::qualityTick);

    // Recording: no video is written; the state is reported as a real peer would.
    registerValueHandler("session_record_screen", [](const Args &a) {
        auto session = sim::sessionOf(a, "session_record_screen");
        if (!session)
            return json();
        const bool start = boolArg(a, 1);
        {
            sim::SideState &s = sim::state();
            std::lock_guard lock(s.mutex);
            // Stored under the connection's key rather than the session's, so a query from another
            // window of the connection finds the same value. The lock ends before the events are
            // posted.
            s.recording[sim::recordingKey(*session->connection())] = start;
        }
        for (const auto &member : session->connection()->sessions())
            member->postEvent({{"name", "record_status"}, {"start", start ? "true" : "false"}});
        return json();
    });
    registerValueHandler("session_get_is_recording", [](const Args &a) {
        auto session = sim::sessionOf(a, "session_get_is_recording");
        if (!session)
            return json(false);
        sim::SideState &s = sim::state();
        std::lock_guard lock(s.mutex);
        // A connection that never started recording has no entry and counts as not recording.
        auto it = s.recording.find(sim::recordingKey(*session->connection()));
        return json(it != s.recording.end() && it->second);
    });

    // The audit id of a connection, kept per session.
    registerValueHandler("session_get_audit_server_sync", [](const Args &a) {
        // Without a configured server the answer is an empty text; otherwise the second argument
        // ends the path. The session is not looked up.
        const std::string api = globalOptions().get("", "api-server");
        return json(api.empty() ? std::string() : api + "/api/audit/" + textArg(a, 1));
    });
    registerValueHandler("session_get_audit_guid", [](const Args &a) {
        sim::SideState &s = sim::state();
        std::lock_guard lock(s.mutex);
        auto it = s.auditGuids.find(textArg(a, 0));
        return json(it == s.auditGuids.end() ? std::string() : it->second);
    });
    registerValueHandler("session_set_audit_guid", [](const Args &a) {
        // Only a session that exists may store an id, whereas the getter answers an empty text for
        // an unknown one.
        if (!sim::sessionOf(a, "session_set_audit_guid"))
            return json();
        sim::SideState &s = sim::state();
        std::lock_guard lock(s.mutex);
        s.auditGuids[textArg(a, 0)] = textArg(a, 1);
        return json();
    });

    // Printing. Only a job issued to the session is answered, and only with
    // its own spooled file: a peer must not get any other local file printed.
    registerValueHandler("main_get_printer_names", [](const Args &) { return json(json(sim::printerNames()).dump()); });
    // The lock is held over the whole search and the change of state, so two answers to the same
    // job cannot both find it "spooled".
    registerValueHandler("session_printer_response", [](const Args &a) {
        const std::string sessionId = textArg(a, 0);
        const int64_t id = intArg(a, 1);
        const std::string path = textArg(a, 2);
        sim::SideState &s = sim::state();
        std::lock_guard lock(s.mutex);
        for (sim::PrintJob &job : s.jobs) {
            // Both the id and the session must match, so one window cannot answer a job issued to
            // another.
            if (job.id != id || job.session != sessionId)
                continue;
            if (job.state != "spooled") {
                sim::logLine("print job " + std::to_string(id) + " was answered before, ignored");
                return json();
            }
            // The text must equal the spooled path exactly. A refused path leaves the job
            // "spooled", so a correct answer can still follow.
            if (job.path != path) {
                sim::logLine("print job " + std::to_string(id) + ": a file other than the job's own refused");
                return json();
            }
            job.state = "printed";
            job.printer = textArg(a, 3);
            // Only the file goes; the job stays in the list, where printJobs() shows it and a
            // second answer is recognised.
            std::remove(job.path.c_str());
            return json();
        }
        sim::logLine("print job " + std::to_string(id) + " was not issued to session " + sessionId + ", refused");
        return json();
    });

    // Screenshots: the frame of the display is kept until the app says what to do.
    registerValueHandler("session_take_screenshot", [](const Args &a) {
        auto session = sim::sessionOf(a, "session_take_screenshot");
        if (!session)
            return json();
        // The handler returns null either way; success or failure reaches the app through the
        // "screenshot" event.
        sim::takeScreenshot(session, intArg(a, 1));
        return json();
    });
    // Takes the kept frame out of the state and then acts on it. An empty text means done, other
    // text is the error to show.
    registerValueHandler("session_handle_screenshot", [](const Args &a) {
        const std::string sessionId = textArg(a, 0);
        const std::string action = textArg(a, 1);
        sim::Screenshot shot;
        {
            sim::SideState &s = sim::state();
            std::lock_guard lock(s.mutex);
            auto it = s.screenshots.find(sessionId);
            if (it == s.screenshots.end())
                return json(std::string("No screenshot to handle"));
            // The frame is copied only for saving, as the other actions just drop it.
            if (action.rfind("0:", 0) == 0)
                shot = it->second;
            // Kept for another try only when saving fails.
            s.screenshots.erase(it);
        }
        if (action.rfind("0:", 0) == 0) {
            // What follows the two-character prefix is the target path: "0:/tmp/a.png" saves to
            // /tmp/a.png. The write runs outside the lock.
            const std::string error = sim::writePng(action.substr(2), shot);
            if (!error.empty()) {
                sim::SideState &s = sim::state();
                std::lock_guard lock(s.mutex);
                // emplace does not overwrite, so a newer screenshot taken during the failed save
                // is kept instead of this one.
                s.screenshots.emplace(sessionId, std::move(shot));
            }
            return json(error);
        }
        // "1": there is no clipboard in the stand-in; "2": discarded.
        return json(std::string());
    });
    registerValueHandler("session_get_common_sync", [](const Args &a) {
        if (textArg(a, 1) == "is_screenshot_supported")
            return json("true");
        if (textArg(a, 1) == "login_method") {
            // Looked up directly rather than through sessionOf, so an unknown session gives null
            // without a log line.
            auto session = sim::Simulator::instance().find(textArg(a, 0));
            return session ? json(session->connection()->loginMethod()) : json();
        }
        return json();
    });
}

} // namespace quillon::core
