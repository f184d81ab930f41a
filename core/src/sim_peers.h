// Descriptions of the simulated peers: what each peer id answers when a
// session connects to it. They come from the JSON file named by
// QUILLON_PEERS_FILE, else from the demo set compiled in.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon::sim {

struct DisplayDescription
{
    int x = 0;
    int y = 0;
    int width = 1920;
    int height = 1080;
    int scaledWidth = 0; // 0: not reported
    int originalWidth = 1920;
    int originalHeight = 1080;
    bool cursorEmbedded = false;
};

struct Resolution
{
    int width = 0;
    int height = 0;
    bool operator==(const Resolution &) const = default;
};

// A message box the peer sends instead of connecting.
struct ErrorBox
{
    std::string type = "error";
    std::string title = "Connection Error";
    std::string text;
    bool hasRetry = false;
};

struct TimelineEntry
{
    int64_t atMs = 0; // after connecting
    nlohmann::json event;
};

// An OS account of the peer that administrator terminals log in with.
struct OsAccount
{
    std::string username;
    std::string password;
    bool requestApproval = false; // the peer's user approves the login too
};

// The peer's files: a folder on this machine that the peer lists in its
// own path style (a Windows peer with drives).
struct FilesDescription
{
    std::string root; // empty: peer-files/<id> in the configuration folder
    std::string home; // a path of the peer; empty: its user's home
    std::vector<std::string> drives{"C:", "D:"}; // a Windows peer's, each the folder <root>/<letter>
    bool seed = true; // an empty root gets a demo tree
    int64_t rate = 0; // bytes per second the peer sends or takes; 0: no limit
    bool oneWay = false; // uploads are refused
};

// The peer's terminals: a shell per terminal in a pseudo-terminal.
struct TerminalDescription
{
    bool available = true; // false: every open is refused
    std::string shell; // empty: /bin/bash, or /bin/sh without bash
    std::optional<std::vector<std::string>> args; // none: the shell's defaults
    std::string cwd; // empty: the folder of the peer's files home
    std::map<std::string, std::string> env; // added to the fixed environment
    std::optional<std::string> prompt;
    std::optional<std::string> adminPrompt;
    int64_t chunkBytes = 65536; // the most output one "data" event carries
    int maxTerminals = 16; // open at once per connection
    // With "terminal-persistent" on, the shells outlive their connection this
    // long, their output kept in a ring of replayBytes.
    int64_t keepMs = 600000;
    int64_t replayBytes = 65536;
};

struct PeerDescription
{
    std::string id;
    std::string platform = "Windows";
    std::string version = "1.4.0";
    std::string hostname;
    std::string username = "demo";
    std::string password;  // empty: the peer asks for none
    std::string twoFactor; // empty: the peer asks for no code
    bool trustedDevices = false; // offers "Trust this device" with the code
    std::optional<OsAccount> osAccount;
    nlohmann::json windowsSessions = nlohmann::json::array(); // [{"sid", "name"}], kept as given
    int64_t acceptAfterMs = 0;
    bool refuse = false;
    std::optional<ErrorBox> error;
    int latencyMs = 40;
    int fps = 30; // 0: frames only when the test control steps them
    std::vector<DisplayDescription> displays;
    int currentDisplay = 0;
    std::vector<Resolution> resolutions;
    std::map<std::string, bool> permissions;
    nlohmann::json features;
    nlohmann::json platformAdditions;
    // Codecs besides VP9 the peer can send ({"vp8": true, ...}); none when empty.
    nlohmann::json alternativeCodecs;
    std::string streamType;
    std::string keyboardMode; // empty: the peer gives none
    std::vector<std::string> keyboardModes{"legacy", "map", "translate"}; // the modes it supports
    std::optional<int64_t> trackpadSpeed; // what the peer stored, any value; none: nothing stored
    bool trackpadSpeedStoreFails = false;  // sessionSetTrackpadSpeed fails
    int64_t dropAfterMs = 0; // 0: never
    int64_t restartMs = 0; // how long a restart keeps the peer offline
    std::string relayHint; // "relay-hint" or "relay-hint2": direct connections fail with that box
    std::vector<TimelineEntry> timeline;
    // Elevation: the administrator account the peer takes, whether every
    // elevation with an account is refused ("No permission"), and how long
    // the peer's user takes to approve its UAC prompt.
    std::optional<OsAccount> adminAccount;
    bool elevationDenied = false;
    int64_t uacMs = 1000;
    int64_t voiceCallAnswerMs = -1; // -1: its user never picks up
    // A locked desktop that typing the OS password unlocks.
    bool locked = false;
    std::string osPassword;
    bool relayed = false; // connections go through a relay server
    bool online = true; // what the rendezvous server answers about it
    bool lan = false; // on this computer's network: discovery finds it
    std::string mac; // "aa:bb:cc:dd:ee:ff", for wake-on-LAN
    bool sasEnabled = false; // accepts the secure attention sequence
    FilesDescription files;
    TerminalDescription terminal;
    bool portForward = true; // false: every new forwarding rule is refused
    // Names the peer resolves for its forwards, each to a loopback address.
    std::map<std::string, std::string> hosts;

    bool waitsForAcceptance() const { return acceptAfterMs > 0 || refuse; }
};

using PeerSet = std::map<std::string, std::shared_ptr<const PeerDescription>>;

// One entry of a peers document; nullopt with the reason when it is bad.
std::optional<PeerDescription> parsePeer(const nlohmann::json &entry, std::string &error);
// A peers document: {"peers": [...]} or the list alone. Bad entries are
// logged and skipped; skipped counts them.
PeerSet parsePeers(const nlohmann::json &document, int *skipped = nullptr);
// The peers of QUILLON_PEERS_FILE when it is set, else the demo set.
PeerSet startupPeers();
// The document of QUILLON_PEERS_FILE: nullopt when the variable is not set, a
// discarded value when the file cannot be read as JSON.
std::optional<nlohmann::json> peersFileDocument();

} // namespace quillon::sim
