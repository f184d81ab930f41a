// One connection to a simulated peer: connecting step by step (password,
// second factor, acceptance), the peer's desktop state that input changes,
// its cursor, drops and reconnects. Several sessions (windows) can share
// one connection; what the peer says goes to all of them.
#pragma once

#include "sim_desktop.h"
#include "sim_peers.h"

#include <quillon/conn_type.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillon::sim {

class Scheduler;
class SimSession;

enum class Phase { idle, connecting, awaitingPassword, awaitingSecondFactor, awaitingAcceptance, awaitingSessionChoice, connected, lost, failed, closed };
const char *phaseName(Phase phase);

// Whether sessions of this kind show the peer's displays.
bool showsDisplays(ConnType kind);
// Desktop and camera sessions get frames.
bool streamsFrames(ConnType kind);

struct ConnectOptions
{
    std::string offeredPassword;    // from the add; empty when none
    std::string rememberedPassword; // the one stored for the peer
    bool forceRelay = false;
    // A live connection to the same peer vouched for this one by its token:
    // no access password and no second factor are asked.
    bool tokenAccepted = false;
    std::string loginMethod; // as the app added it; handed on to siblings
    bool terminalAdmin = false; // IS_TERMINAL_ADMIN was "Y" at the add: its shells are the administrator's
    bool rdp = false; // a port-forward session for an RDP tunnel: it serves no rules
};

class Connection : public std::enable_shared_from_this<Connection>
{
public:
    // peer is null for an id nobody describes: it is offline.
    Connection(Scheduler &scheduler, std::string peerId, std::shared_ptr<const PeerDescription> peer, ConnType kind,
               ConnectOptions options);

    const std::string &peerId() const { return m_peerId; }
    ConnType kind() const { return m_kind; }
    const PeerDescription *peer() const { return m_peer.get(); }
    int displayCount() const { return m_displayCount; }
    bool validDisplay(int64_t display) const { return display >= 0 && display < displayCount(); }
    int startDisplay() const;
    // A stepped peer (fps 0) stays stepped; else "custom-fps" when set.
    int fps() const
    {
        const int base = m_peer ? m_peer->fps : 0;
        const int custom = m_customFps.load();
        return base > 0 && custom > 0 ? custom : base;
    }
    void setCustomFps(int fps);
    int latencyMs() const { return m_peer ? m_peer->latencyMs : 0; }

    Phase phase() const { return m_phase.load(); }
    // Raised by every (re)connect and by the end: work of an older epoch is stale.
    uint64_t epoch() const { return m_epoch.load(); }
    std::string connSessionId() const;
    // Made when the connection first connects; empty before and once it ended.
    // It opens sibling connections to the same peer, so it is never logged.
    std::string connToken() const;
    std::string loginMethod() const;
    bool terminalAdmin() const;

    void attach(const std::shared_ptr<SimSession> &session);
    // Answers how many sessions still share the connection.
    std::size_t detach(const SimSession *session);
    std::vector<std::shared_ptr<SimSession>> sessions() const;

    // Requests of the app; each acts after the peer's latency.
    void start(); // the first stream came: connect, once
    void reconnect(bool forceRelay);
    bool passwordMatches(const std::string &password) const;
    // The OS account is checked only where the peer asks for it (administrator terminals).
    void login(const std::string &osUsername, const std::string &osPassword, const std::string &password);
    void sendSecondFactor(const std::string &code);
    bool trustedDevices() const { return m_peer && m_peer->trustedDevices; }
    // The Windows user session the app chose, by its "sid".
    void selectWindowsSession(const std::string &sid);
    // The note on this connection for the audit.
    void setAuditNote(const std::string &note);
    std::string auditNote() const;
    void sendMouse(const nlohmann::json &message);
    void inputText(const std::string &text);
    void uiKey(const std::string &character, int32_t usbHid, bool down);
    void inputKey(const std::string &name, bool down, bool press);
    // What the peer holds down, in press order.
    std::vector<std::string> heldKeys() const;
    // Offered sizes of a display: its resolutions and its original size.
    bool offersResolution(int display, int width, int height) const;
    void changeResolution(int display, int width, int height);

    // Elevation: an input block ("on-uac" or "on-foreground-elevated") that
    // the peer reports, lifted by an approved UAC prompt or an administrator
    // account. Passwords are checked, never logged.
    void blockInput(const std::string &type);
    std::string inputBlock() const;
    void elevateDirect();
    void elevateWithLogon(const std::string &username, const std::string &password);
    // Typed on the peer's lock screen: the right OS password unlocks it.
    void inputOsPassword(const std::string &password);
    // The peer's desktop locks, as after its user's lock key.
    void lockScreen();
    // The secure attention keys: the desktop state counts them.
    void ctrlAltDel();
    // The peer takes over the controlling side: this connection ends.
    void switchSides();

    // The test control; these act without the peer's latency.
    void drop(bool offline);
    // The peer restarts: it says so and stays offline for its restart time.
    void restartPeer();
    void restore();
    void setPermissions(const std::map<std::string, bool> &changes);
    void movePeerCursor(int x, int y);
    void rememberInjectedCursor(const std::string &id, nlohmann::json shape);
    // The connection no longer keeps that shape: asking for it answers none.
    void forgetCursorShape(const std::string &id);

    // The connection ends with its last session.
    void end();

    // What a frame of the display shows now; false for a display it lacks.
    bool scene(int display, DisplayScene &scene, uint64_t &geometryVersion) const;
    nlohmann::json switchDisplayEvent(int display) const;
    // The cursor item of the current shape and the pointer's position.
    nlohmann::json cursorImageItem() const;
    nlohmann::json cursorPositionEvent() const;
    // [hotx, hoty, width, height, bytes] of a shape this connection sent, or null.
    nlohmann::json sentCursorShape(const std::string &id) const;
    nlohmann::json desktopState() const;

private:
    struct Pressed
    {
        int x;
        int y;
        int button;
    };

    // The steps of connecting, on the scheduler's thread. Each belongs to
    // the epoch it was started in and does nothing once that is over.
    using Step = void (Connection::*)(uint64_t epoch);
    void later(int64_t delayMs, Step step, uint64_t epoch);
    void soon(std::function<void(Connection &)> job);
    bool current(uint64_t epoch) const;
    bool advance(Phase next, uint64_t epoch);
    void beginConnecting();
    void stepReady(uint64_t epoch);
    void stepPassword(uint64_t epoch);
    void stepSecondFactor(uint64_t epoch);
    bool asksOsLogin() const;
    // "terminal-admin-login..." as the peer asks it now; with m_mutex held.
    std::string osLoginPromptLocked() const;
    void stepOsLoginAccepted(uint64_t epoch);
    void answerPrompt(Phase prompt, const char *stray, bool Connection::*accepted, bool right,
                      void (Connection::*next)(uint64_t), nlohmann::json wrong);
    void stepAcceptance(uint64_t epoch);
    void decideAcceptance(uint64_t epoch);
    void stepConnected(uint64_t epoch);
    void fail(const nlohmann::json &box, uint64_t epoch);
    void dropNow(bool offline);
    // A port-forward session listens on every rule stored for the peer.
    void listenOnStoredRules();

    void broadcast(const nlohmann::json &event);
    void broadcastItem(const nlohmann::json &item);
    void wakeSessions();
    nlohmann::json peerInfo(int currentDisplay) const;
    nlohmann::json permissionEvent() const;

    // With m_mutex held.
    void applyMouseLocked(const nlohmann::json &message, std::vector<nlohmann::json> &items);
    void appendTextLocked(const std::string &text);
    void backspaceLocked();
    void updateCursorLocked(std::vector<nlohmann::json> &items);
    CursorKind cursorAtLocked(int x, int y) const;
    nlohmann::json cursorItemLocked(CursorKind kind) const;
    nlohmann::json positionEventLocked() const;
    void inputLater(std::function<void(Connection &, std::vector<nlohmann::json> &)> change);

    Scheduler &m_scheduler;
    const std::string m_peerId;
    const std::shared_ptr<const PeerDescription> m_peer;
    const ConnType m_kind;
    int m_displayCount = 0; // fixed once made

    std::atomic<Phase> m_phase{Phase::idle};
    std::atomic<uint64_t> m_epoch{0};

    mutable std::mutex m_mutex;
    struct Member
    {
        const SimSession *session; // to find it without owning it
        std::weak_ptr<SimSession> weak;
    };
    std::vector<Member> m_sessions;
    bool m_started = false;
    ConnectOptions m_options;
    bool m_passwordAccepted = false;
    bool m_secondFactorAccepted = false;
    bool m_osLoginAccepted = false;
    std::string m_windowsSession; // the chosen one's name; empty: none chosen yet
    std::string m_auditNote;
    bool m_offline = false;
    std::string m_connSessionId;
    std::string m_connToken;
    std::map<std::string, bool> m_permissions;
    std::string m_inputBlock; // empty: the peer takes input
    bool m_locked = false;
    int m_ctrlAltDel = 0;
    std::atomic<int> m_customFps{0}; // 0: the description's rate

    // The peer's desktop, in its coordinates.
    std::vector<DisplayDescription> m_displays; // current sizes
    std::vector<uint64_t> m_geometryVersions;
    std::string m_typed;
    std::vector<std::string> m_heldKeys; // in press order: "0x04" for a usage, else the key's name
    int m_pointerX = 0;
    int m_pointerY = 0;
    unsigned m_heldButtons = 0;
    int64_t m_scrollX = 0; // wheel and trackpad steps so far
    int64_t m_scrollY = 0;
    bool m_relativeMode = false; // between the app's enable and disable markers
    std::deque<Pressed> m_clicks; // newest last
    std::map<int, Pressed> m_lastClicks;
    CursorKind m_cursor = CursorKind::arrow;
    std::set<std::string> m_sentShapes;
    std::map<std::string, nlohmann::json> m_injectedShapes;
    std::set<std::string> m_forgottenShapes;
};

} // namespace quillon::sim
