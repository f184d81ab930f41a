/*
 * Turns a JSON document into the set of simulated peers. parse reads one entry key by key with the
 * small read helpers: an absent key keeps the default of the struct, while a value of the wrong
 * type or range throws and rejects the whole entry. parsePeer turns that exception into a reason,
 * and parsePeers logs it and goes on with the next entry. startupPeers picks the document, from
 * the file or the demo set. Keys that no helper asks for are ignored.
 */
#include "sim_peers.h"

#include "sim_log.h"

#include <quillon/display_geometry.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillon::sim {

const char *demoPeersText(); // generated from core/peers/demo_peers.json

namespace {

using nlohmann::json;

// The largest display side a description may ask for; a frame of 8192 x
// 8192 already takes 256 MB.
constexpr int kMaxDisplaySide = QUILLON_DISPLAY_MAX_SIDE;
constexpr int kMaxDisplays = 16;
constexpr int64_t kMaxDelayMs = 24LL * 3600 * 1000;

// The permissions a peer grants unless its entry sets them to false.
const char *const kPermissionKeys[] = {"keyboard", "clipboard", "audio", "file", "restart", "recording", "block_input", "privacy_mode"};

// Thrown by need and caught in parsePeer, so it does not leave this code. It does not derive from
// std::exception, so a handler for that type would miss it.
struct BadEntry
{
    std::string reason;
};

// The reason is built before the call even when ok is true, so its expression must be valid for
// good input as well.
void need(bool ok, const std::string &reason)
{
    if (!ok)
        throw BadEntry{reason};
}

// Returns false only when the key is absent, and then leaves out as it was, which is how defaults
// survive. An empty text counts as present; a JSON null is refused as not being a text. readBool
// and readInt follow the same pattern.
bool readText(const json &object, const char *key, std::string &out)
{
    auto it = object.find(key);
    if (it == object.end())
        return false;
    need(it->is_string(), std::string("\"") + key + "\" is not a text");
    out = it->get<std::string>();
    return true;
}

bool readBool(const json &object, const char *key, bool &out)
{
    auto it = object.find(key);
    if (it == object.end())
        return false;
    need(it->is_boolean(), std::string("\"") + key + "\" is not true or false");
    out = it->get<bool>();
    return true;
}

template<typename T>
bool readInt(const json &object, const char *key, T &out, int64_t min, int64_t max)
{
    auto it = object.find(key);
    if (it == object.end())
        return false;
    // A number written with a fraction, such as 5.0, is stored as floating point and refused here.
    need(it->is_number_integer(), std::string("\"") + key + "\" is not a whole number");
    const auto value = it->get<int64_t>();
    // Both bounds are allowed values. The check runs on 64 bits before the cast, so callers must
    // pass bounds that fit T.
    need(value >= min && value <= max,
         std::string("\"") + key + "\" is outside " + std::to_string(min) + " to " + std::to_string(max));
    out = static_cast<T>(value);
    return true;
}

const json &readObject(const json &object, const char *key)
{
    // An absent key gives a reference to this shared null, which callers test with is_null() or
    // iterate as if it were empty. A null written in the document is refused instead. Otherwise
    // the reference points into the entry and lives only as long as that does.
    static const json none;
    auto it = object.find(key);
    if (it == object.end())
        return none;
    need(it->is_object(), std::string("\"") + key + "\" is not an object");
    return *it;
}

DisplayDescription parseDisplay(const json &entry)
{
    need(entry.is_object(), "a display is not an object");
    DisplayDescription d;
    readInt(entry, "x", d.x, -QUILLON_DISPLAY_MAX_OFFSET, QUILLON_DISPLAY_MAX_OFFSET);
    readInt(entry, "y", d.y, -QUILLON_DISPLAY_MAX_OFFSET, QUILLON_DISPLAY_MAX_OFFSET);
    readInt(entry, "width", d.width, 1, kMaxDisplaySide);
    readInt(entry, "height", d.height, 1, kMaxDisplaySide);
    readInt(entry, "scaled_width", d.scaledWidth, 1, kMaxDisplaySide);
    // The original size follows the size just read, before its own keys are looked at: a display
    // with only a width of 2560 gets an original width of 2560, not the default 1920.
    d.originalWidth = d.width;
    d.originalHeight = d.height;
    readInt(entry, "original_width", d.originalWidth, 0, kMaxDisplaySide);
    readInt(entry, "original_height", d.originalHeight, 0, kMaxDisplaySide);
    readBool(entry, "cursor_embedded", d.cursorEmbedded);
    return d;
}

std::vector<Resolution> parseResolutions(const json &list)
{
    need(list.is_array(), "\"resolutions\" is not a list");
    std::vector<Resolution> out;
    for (const auto &entry : list) {
        need(entry.is_object(), "a resolution is not an object");
        Resolution r;
        // Both sides are required here, and one bad resolution rejects the whole peer.
        need(readInt(entry, "width", r.width, 1, kMaxDisplaySide) && readInt(entry, "height", r.height, 1, kMaxDisplaySide),
             "a resolution lacks its width or height");
        out.push_back(r);
    }
    return out;
}

FilesDescription parseFiles(const json &files)
{
    FilesDescription f;
    readText(files, "root", f.root);
    need(f.root.empty() || f.root.front() == '/', "\"files\" has a \"root\" that is not an absolute path");
    readText(files, "home", f.home);
    if (auto it = files.find("drives"); it != files.end()) {
        need(it->is_array() && !it->empty() && it->size() <= 26, "\"drives\" is not a list of 1 to 26 drives");
        // A given list replaces the default C: and D: rather than adding to them.
        f.drives.clear();
        for (const auto &drive : *it) {
            need(drive.is_string(), "a drive is not a text");
            std::string name = drive.get<std::string>();
            need(name.size() == 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':',
                 "drive \"" + name + "\" is not a letter and a colon");
            // Upper case comes before the search for duplicates, so "c:" and "C:" in one list are
            // refused as the same drive.
            name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
            need(std::find(f.drives.begin(), f.drives.end(), name) == f.drives.end(), "drive " + name + " is listed twice");
            f.drives.push_back(name);
        }
    }
    readBool(files, "seed", f.seed);
    readInt(files, "rate", f.rate, 0, int64_t(1) << 40);
    readBool(files, "one_way", f.oneWay);
    return f;
}

TerminalDescription parseTerminal(const json &terminal)
{
    TerminalDescription t;
    // A plain true or false sets only availability and leaves the other defaults. The object form
    // has no key for it, so such a terminal stays available.
    if (terminal.is_boolean()) {
        t.available = terminal.get<bool>();
        return t;
    }
    need(terminal.is_object(), "\"terminal\" is neither false nor an object");
    readText(terminal, "shell", t.shell);
    need(t.shell.empty() || t.shell.front() == '/', "\"terminal\" has a \"shell\" that is not an absolute path");
    if (auto it = terminal.find("args"); it != terminal.end()) {
        need(it->is_array(), "\"args\" is not a list");
        // Set before the loop, so that an empty list means a shell without arguments, while a
        // missing key leaves args unset and means the shell's defaults.
        t.args.emplace();
        for (const auto &arg : *it) {
            need(arg.is_string(), "an argument is not a text");
            t.args->push_back(arg.get<std::string>());
        }
    }
    readText(terminal, "cwd", t.cwd);
    need(t.cwd.empty() || t.cwd.front() == '/', "\"terminal\" has a \"cwd\" that is not an absolute path");
    if (auto it = terminal.find("env"); it != terminal.end()) {
        need(it->is_object(), "\"env\" is not an object");
        for (const auto &[key, value] : it->items()) {
            // Environment entries take the form NAME=value, so a name that is empty or holds "="
            // could not be told apart from its value.
            need(value.is_string() && !key.empty() && key.find('=') == std::string::npos, "\"env\" has a bad entry " + key);
            t.env[key] = value.get<std::string>();
        }
    }
    std::string text;
    // The optional is filled only when the key exists, so an empty prompt stays distinct from
    // none.
    if (readText(terminal, "prompt", text))
        t.prompt = text;
    if (readText(terminal, "admin_prompt", text))
        t.adminPrompt = text;
    readInt(terminal, "chunk_bytes", t.chunkBytes, 1, 1 << 24);
    readInt(terminal, "max_terminals", t.maxTerminals, 0, 4096);
    readInt(terminal, "keep_ms", t.keepMs, 0, int64_t(24) * 3600 * 1000);
    readInt(terminal, "replay_bytes", t.replayBytes, 0, 1 << 24);
    return t;
}

// Takes 17 characters: colons at positions 2, 5, 8, 11 and 14 and hex digits elsewhere. This is
// stricter than parseMac in sim_network.cpp, which also reads "-", so an address accepted here can
// be read there.
bool isMacAddress(const std::string &text)
{
    if (text.size() != 17)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i % 3 == 2 ? c != ':' : !std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

PeerDescription parse(const json &entry)
{
    need(entry.is_object(), "not an object");
    PeerDescription p;
    need(readText(entry, "id", p.id) && !p.id.empty(), "no \"id\"");
    // Needs the id, so it comes after it, and before the hostname key that may replace it: id "42"
    // gives "peer-42".
    p.hostname = "peer-" + p.id;
    readText(entry, "platform", p.platform);
    readText(entry, "version", p.version);
    readText(entry, "hostname", p.hostname);
    readText(entry, "username", p.username);
    readText(entry, "password", p.password);
    readText(entry, "two_factor", p.twoFactor);
    readBool(entry, "trusted_devices", p.trustedDevices);
    if (const json &account = readObject(entry, "os_account"); !account.is_null()) {
        OsAccount os;
        need(readText(account, "username", os.username) && !os.username.empty(), "\"os_account\" has no \"username\"");
        readText(account, "password", os.password);
        readBool(account, "request_approval", os.requestApproval);
        p.osAccount = os;
    }
    if (auto it = entry.find("windows_sessions"); it != entry.end()) {
        need(it->is_array(), "\"windows_sessions\" is not a list");
        // Only the list itself is checked; its elements are kept unread.
        p.windowsSessions = *it;
    }
    readInt(entry, "accept_after_ms", p.acceptAfterMs, 0, kMaxDelayMs);
    readBool(entry, "refuse", p.refuse);
    if (const json &box = readObject(entry, "error"); !box.is_null()) {
        ErrorBox error;
        readText(box, "type", error.type);
        readText(box, "title", error.title);
        need(readText(box, "text", error.text), "\"error\" has no \"text\"");
        readBool(box, "hasRetry", error.hasRetry);
        p.error = error;
    }
    readInt(entry, "latency_ms", p.latencyMs, 0, 60000);
    readInt(entry, "fps", p.fps, 0, 240);
    if (auto it = entry.find("displays"); it != entry.end()) {
        need(it->is_array() && !it->empty() && it->size() <= kMaxDisplays,
             "\"displays\" is not a list of 1 to " + std::to_string(kMaxDisplays) + " displays");
        for (const auto &display : *it)
            p.displays.push_back(parseDisplay(display));
    } else {
        // Without the key the peer gets one default display, so displays is not empty from here
        // on.
        p.displays.push_back(DisplayDescription{});
    }
    // Depends on the displays read above: with two of them the index may be 0 or 1, with one only
    // 0.
    readInt(entry, "current_display", p.currentDisplay, 0, static_cast<int64_t>(p.displays.size()) - 1);
    if (auto it = entry.find("resolutions"); it != entry.end())
        p.resolutions = parseResolutions(*it);
    // Everything is granted first and the entry then overrides single keys: {"audio": false}
    // leaves the other seven true. Names outside the list are stored too.
    for (const char *key : kPermissionKeys)
        p.permissions[key] = true;
    for (const auto &[key, value] : readObject(entry, "permissions").items()) {
        need(value.is_boolean(), "permission \"" + key + "\" is not true or false");
        p.permissions[key] = value.get<bool>();
    }
    p.features = json{{"privacy_mode", false}};
    // The given object replaces the default as a whole, so features without "privacy_mode" has no
    // such key at all.
    if (const json &features = readObject(entry, "features"); !features.is_null())
        p.features = features;
    p.alternativeCodecs = readObject(entry, "alternative_codecs");
    // An absent key came back as null; an empty object lets readers treat both cases alike. The
    // platform additions get the same step.
    if (p.alternativeCodecs.is_null())
        p.alternativeCodecs = json::object();
    p.platformAdditions = readObject(entry, "platform_additions");
    if (p.platformAdditions.is_null())
        p.platformAdditions = json::object();
    readText(entry, "stream_type", p.streamType);
    readBool(entry, "sas_enabled", p.sasEnabled);
    readText(entry, "keyboard_mode", p.keyboardMode);
    if (auto it = entry.find("keyboard_modes"); it != entry.end()) {
        need(it->is_array(), "\"keyboard_modes\" is not a list");
        // The list replaces the three default modes, and an empty one leaves the peer with none.
        p.keyboardModes.clear();
        for (const auto &mode : *it) {
            need(mode.is_string(), "a keyboard mode is not a text");
            p.keyboardModes.push_back(mode.get<std::string>());
        }
    }
    // A speed of 0 is a stored value; only a missing key leaves the optional empty.
    if (int64_t speed = 0; readInt(entry, "trackpad_speed", speed, -1000000, 1000000))
        p.trackpadSpeed = speed;
    readBool(entry, "trackpad_speed_store_fails", p.trackpadSpeedStoreFails);
    readInt(entry, "drop_after_ms", p.dropAfterMs, 0, kMaxDelayMs);
    readInt(entry, "restart_ms", p.restartMs, 0, kMaxDelayMs);
    readText(entry, "relay_hint", p.relayHint);
    need(p.relayHint.empty() || p.relayHint == "relay-hint" || p.relayHint == "relay-hint2", "\"relay_hint\" is neither \"relay-hint\" nor \"relay-hint2\"");
    if (const json &account = readObject(entry, "admin_account"); !account.is_null()) {
        OsAccount admin;
        need(readText(account, "username", admin.username) && !admin.username.empty(), "\"admin_account\" has no \"username\"");
        readText(account, "password", admin.password);
        p.adminAccount = admin;
    }
    readBool(entry, "elevation_denied", p.elevationDenied);
    readInt(entry, "uac_ms", p.uacMs, 0, kMaxDelayMs);
    // The lower bound is 0, so the default of -1, a call nobody answers, is reached only by
    // leaving the key out.
    readInt(entry, "voice_call_answer_ms", p.voiceCallAnswerMs, 0, kMaxDelayMs);
    readBool(entry, "locked", p.locked);
    readText(entry, "os_password", p.osPassword);
    readBool(entry, "relayed", p.relayed);
    if (const json &files = readObject(entry, "files"); !files.is_null())
        p.files = parseFiles(files);
    // Looked up directly rather than through readObject, which would refuse the true or false that
    // parseTerminal accepts.
    if (auto it = entry.find("terminal"); it != entry.end())
        p.terminal = parseTerminal(*it);
    readBool(entry, "port_forward", p.portForward);
    for (const auto &[name, address] : readObject(entry, "hosts").items()) {
        need(address.is_string(), "host \"" + name + "\" is not a text");
        p.hosts[name] = address.get<std::string>();
    }
    readBool(entry, "online", p.online);
    readBool(entry, "lan", p.lan);
    readText(entry, "mac", p.mac);
    need(p.mac.empty() || isMacAddress(p.mac), "\"mac\" is not of the form aa:bb:cc:dd:ee:ff");
    if (auto it = entry.find("timeline"); it != entry.end()) {
        need(it->is_array(), "\"timeline\" is not a list");
        // The steps keep the order of the document; they are not sorted by at_ms.
        for (const auto &step : *it) {
            need(step.is_object(), "a timeline entry is not an object");
            TimelineEntry t;
            need(readInt(step, "at_ms", t.atMs, 0, kMaxDelayMs), "a timeline entry has no \"at_ms\"");
            auto event = step.find("event");
            need(event != step.end() && event->is_object() && event->contains("name"), "a timeline entry has no \"event\" with a \"name\"");
            t.event = *event;
            p.timeline.push_back(std::move(t));
        }
    }
    return p;
}

} // namespace

// error is written only on failure. Exceptions of the JSON library end up there too, so a bad
// entry costs just that entry.
std::optional<PeerDescription> parsePeer(const json &entry, std::string &error)
{
    try {
        return parse(entry);
    } catch (const BadEntry &bad) {
        error = bad.reason;
    } catch (const json::exception &e) {
        error = e.what();
    }
    return std::nullopt;
}

PeerSet parsePeers(const json &document, int *skipped)
{
    PeerSet peers;
    int bad = 0;
    const json *list = &document;
    // contains comes first because operator[] on a const object must not be given a missing key.
    if (document.is_object())
        list = document.contains("peers") ? &document["peers"] : nullptr;
    if (!list || !list->is_array()) {
        logLine("peer descriptions: no list of peers");
        list = nullptr;
    }
    // A null list ends the loop at once and gives an empty set, with skipped at 0 since no entry
    // was looked at. The index i in the log lines counts from 0.
    for (std::size_t i = 0; list && i < list->size(); ++i) {
        std::string error;
        auto peer = parsePeer((*list)[i], error);
        if (!peer) {
            logLine("peer description " + std::to_string(i) + " skipped: " + error);
            ++bad;
            continue;
        }
        // The first description of an id wins; later ones are logged and counted as skipped.
        if (peers.count(peer->id)) {
            logLine("peer description " + std::to_string(i) + " skipped: id " + peer->id + " is described twice");
            ++bad;
            continue;
        }
        // Copied before the move: an assignment evaluates its right side first, so peer->id would
        // already be moved from when used as the key.
        const std::string id = peer->id;
        peers[id] = std::make_shared<const PeerDescription>(std::move(*peer));
    }
    if (skipped)
        *skipped = bad;
    return peers;
}

std::optional<json> peersFileDocument()
{
    const char *path = std::getenv("QUILLON_PEERS_FILE");
    // A variable set to an empty text is treated like one that is not set.
    if (!path || !*path)
        return std::nullopt;
    std::ifstream file(path);
    // A file that cannot be opened gives the same discarded value as broken JSON. With nullopt
    // here, startupPeers would fall back to the demo peers.
    if (!file.is_open())
        return json(json::value_t::discarded);
    std::stringstream text;
    text << file.rdbuf();
    // The false turns exceptions off, so bad JSON comes back as a discarded value instead of being
    // thrown.
    return json::parse(text.str(), nullptr, false);
}

PeerSet startupPeers()
{
    const std::optional<json> document = peersFileDocument();
    if (!document)
        return parsePeers(json::parse(demoPeersText()));
    if (document->is_discarded()) {
        // The file replaces the demo set, so a broken one leaves no peers.
        logLine(std::string("peers file ") + std::getenv("QUILLON_PEERS_FILE") + " cannot be read as JSON: every peer is offline");
        return {};
    }
    return parsePeers(*document);
}

} // namespace quillon::sim
