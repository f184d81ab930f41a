/*
 * Simulates one connection to a described peer, from connecting and login to drop, restart and
 * close, and keeps the state of its pretend desktop. Steps run as scheduler jobs in the order
 * ready, password, second factor, acceptance, connected; each attempt has an epoch number, and a
 * step queued for an older epoch does nothing. State shared with other threads changes under
 * m_mutex, and JSON events go to the attached sessions after it is released. Methods whose names
 * end in Locked expect the caller to hold m_mutex, while sessions and the broadcasts take it
 * themselves. Input is applied to the desktop fields, which scene copies out for drawing.
 */
#include "sim_connection.h"

#include "config_store.h"
#include "core_registry.h"
#include "recent_peers.h"
#include "sim_log.h"
#include "sim_port_forward.h"
#include "sim_scheduler.h"
#include "sim_side_features.h"
#include "sim_terminals.h"
#include "sim_session.h"
#include "sim_transfer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <random>
#include <stdexcept>

#include <sodium.h>

namespace quillon::sim {

using nlohmann::json;

namespace {

// Clicks kept on the desktop, newest last.
constexpr std::size_t kClickTrail = 16;
// What the text box keeps of the typed text, in bytes.
constexpr std::size_t kTypedLimit = 4096;

// The retry flag is the string "true", not a JSON boolean, and the key is absent when no retry is
// offered.
json box(const char *type, const char *title, const char *text, bool retry = false)
{
    json event{{"name", "msgbox"}, {"type", type}, {"title", title}, {"text", text}, {"link", ""}};
    if (retry)
        event["hasRetry"] = "true";
    return event;
}

// The generator is shared by the whole process, so it has its own mutex. Dropping the lowest bit
// keeps the number below 2^63, so the text also fits a signed 64-bit integer.
std::string newConnSessionId()
{
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    return std::to_string(random() >> 1);
}

// A stable fingerprint of the peer's id, as groups of four hex digits.
std::string fingerprintOf(const std::string &id)
{
    std::string out;
    // One 64-bit hash gives 16 hex digits, so the id is hashed twice from different starting
    // values. The result is 32 digits in eight groups with seven spaces, 39 characters, and the
    // same for the same id on each run.
    for (uint64_t seed : {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL}) {
        uint64_t h = seed;
        for (unsigned char c : id)
            h = (h ^ c) * 0x100000001b3ULL;
        // Sixteen digits and the terminating zero; %016llx pads with zeros, so the loop below can
        // cut four groups from it whatever the value is.
        char part[17];
        std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(h));
        for (int i = 0; i < 16; i += 4) {
            if (!out.empty())
                out += ' ';
            out.append(part + i, 4);
        }
    }
    return out;
}

// Reads a whole number that the message carries as a string. "-3" gives -3, while a missing key, a
// JSON number, "", "12px", "+5" and a value too large for int give nothing, so callers can tell a
// bad field from a real 0.
std::optional<int> decimal(const json &message, const char *key)
{
    auto it = message.find(key);
    if (it == message.end() || !it->is_string())
        return std::nullopt;
    const std::string &text = it->get_ref<const std::string &>();
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end is compared as well because from_chars stops at the first character it cannot use
    // and reports success for "12px".
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

// Every case returns, without a default branch, so a compiler can warn when a new phase has no
// name here. The empty string is left for a value outside the enumerators.
const char *phaseName(Phase phase)
{
    switch (phase) {
    case Phase::idle:
        return "idle";
    case Phase::connecting:
        return "connecting";
    case Phase::awaitingPassword:
        return "awaiting_password";
    case Phase::awaitingSecondFactor:
        return "awaiting_second_factor";
    case Phase::awaitingAcceptance:
        return "awaiting_acceptance";
    case Phase::awaitingSessionChoice:
        return "awaiting_session_choice";
    case Phase::connected:
        return "connected";
    case Phase::lost:
        return "lost";
    case Phase::failed:
        return "failed";
    case Phase::closed:
        return "closed";
    }
    return "";
}

// This decides whether there is a desktop with cursor, pointer position and Windows session
// choice. A camera connection streams frames but has none of these, which is why streamsFrames is
// a separate question.
bool showsDisplays(ConnType kind)
{
    return kind == ConnType::defaultConn;
}

bool streamsFrames(ConnType kind)
{
    return kind == ConnType::defaultConn || kind == ConnType::viewCamera;
}

namespace {

// Every simulated peer has one camera, shown as one display.
DisplayDescription cameraDisplay()
{
    DisplayDescription camera;
    camera.width = camera.originalWidth = 640;
    camera.height = camera.originalHeight = 480;
    return camera;
}

// Sixteen random bytes become 32 hex digits. sodium_init may be called again at any time and
// returns a negative number only on failure, so each call can start with it.
std::string newConnToken()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

} // namespace

// The peer may be null for an unknown id; the connection then has no displays and stepReady
// reports it as offline. An accepted token counts as both password and second factor. The two
// flags are initialised from m_options, so the class must declare m_options before them.
Connection::Connection(Scheduler &scheduler, std::string peerId, std::shared_ptr<const PeerDescription> peer, ConnType kind,
                       ConnectOptions options)
    : m_scheduler(scheduler)
    , m_peerId(std::move(peerId))
    , m_peer(std::move(peer))
    , m_kind(kind)
    , m_options(std::move(options))
    , m_passwordAccepted(m_options.tokenAccepted)
    , m_secondFactorAccepted(m_options.tokenAccepted)
{
    if (m_peer) {
        // Permissions, lock state and displays are copied because they change during the
        // connection, while the description is const.
        m_permissions = m_peer->permissions;
        m_locked = m_peer->locked;
        if (showsDisplays(kind))
            m_displays = m_peer->displays;
        else if (kind == ConnType::viewCamera)
            m_displays = {cameraDisplay()};
    }
    m_displayCount = static_cast<int>(m_displays.size());
    // Runs parallel to m_displays, one version for each display starting at 1; changeResolution
    // raises an entry, and scene hands it out so that a size change can be noticed.
    m_geometryVersions.assign(m_displays.size(), 1);
    try {
        // std::stoi throws both for text without leading digits and for a number out of range, and
        // the catch covers the two. A number that is read but lies outside the accepted range
        // becomes 0 in setCustomFps.
        setCustomFps(std::stoi(core::peerOptions().get(m_peerId, "custom-fps")));
    } catch (const std::exception &) {
        // None stored, or not a number: the description's rate.
    }
    if (!m_displays.empty()) {
        // The pointer starts in the middle of the start display, in coordinates shared by all
        // displays: with x 1920 and width 1280 it stands at 1920 + 640 = 2560.
        const auto &d = m_displays[static_cast<std::size_t>(startDisplay())];
        m_pointerX = d.x + d.width / 2;
        m_pointerY = d.y + d.height / 2;
    }
}

// The described display is used only if this connection has that many. A camera connection has one
// display, so a described display 1 becomes 0 there. The result is 0 without displays too, so
// callers must check for an empty list before indexing.
int Connection::startDisplay() const
{
    return m_peer && m_peer->currentDisplay < displayCount() ? m_peer->currentDisplay : 0;
}

std::string Connection::connSessionId() const
{
    std::lock_guard lock(m_mutex);
    return m_connSessionId;
}

// The token is made in stepConnected and is withheld once the connection has failed or closed. A
// lost connection still hands it out, since it may be connected again.
std::string Connection::connToken() const
{
    const Phase phase = m_phase.load();
    if (phase == Phase::closed || phase == Phase::failed)
        return {};
    std::lock_guard lock(m_mutex);
    return m_connToken;
}

// The options are read under the lock because reconnect and stepPassword write to them on the
// scheduler's thread.
bool Connection::terminalAdmin() const
{
    std::lock_guard lock(m_mutex);
    return m_options.terminalAdmin;
}

std::string Connection::loginMethod() const
{
    std::lock_guard lock(m_mutex);
    return m_options.loginMethod;
}

// The connection holds its sessions weakly and so does not keep them alive. The plain pointer
// beside the weak one is what detach compares.
void Connection::attach(const std::shared_ptr<SimSession> &session)
{
    std::lock_guard lock(m_mutex);
    m_sessions.push_back({session.get(), session});
}

// Comparing plain pointers works even when the session is already being destroyed and its weak
// pointer has expired. Members that have expired are removed in the same pass, and the returned
// count tells the caller whether others remain.
std::size_t Connection::detach(const SimSession *session)
{
    // NB: no session may be locked, and so none let go, under m_mutex: its
    // frame thread may be waiting for that lock.
    std::lock_guard lock(m_mutex);
    std::erase_if(m_sessions, [session](const Member &m) { return m.session == session || m.weak.expired(); });
    return m_sessions.size();
}

// Returns strong references so that callers can post to the sessions after m_mutex is released. If
// one of them turns out to be the last reference, the session is destroyed with the caller's list,
// outside the lock, as the note in detach demands.
std::vector<std::shared_ptr<SimSession>> Connection::sessions() const
{
    std::vector<std::shared_ptr<SimSession>> out;
    std::lock_guard lock(m_mutex);
    for (const auto &m : m_sessions) {
        if (auto s = m.weak.lock())
            out.push_back(std::move(s));
    }
    return out;
}

// Reads two atomics and takes no lock, so it can be called with or without m_mutex. The answer is
// sure to last only while the lock is held, because epoch and phase are changed under it.
bool Connection::current(uint64_t epoch) const
{
    return m_epoch.load() == epoch && m_phase.load() != Phase::closed;
}

// Phases change under the lock and only within their epoch, so that a step
// never undoes the end of the connection or a drop.
bool Connection::advance(Phase next, uint64_t epoch)
{
    // The test and the store share one critical section; if the lock were released between them,
    // an end or a drop could slip in and be overwritten. On false the caller must stop without
    // telling the sessions anything.
    std::lock_guard lock(m_mutex);
    if (!current(epoch))
        return false;
    m_phase.store(next);
    return true;
}

// Queues a step for its epoch. The weak pointer keeps a pending step from prolonging the
// connection's life, and requires that the connection is owned by a shared_ptr.
void Connection::later(int64_t delayMs, Step step, uint64_t epoch)
{
    std::weak_ptr<Connection> weak = weak_from_this();
    m_scheduler.after(delayMs, [weak, epoch, step] {
        auto self = weak.lock();
        if (self && self->current(epoch))
            ((*self).*step)(epoch);
    });
}

// Requests of the app and of the test control run on the scheduler's thread
// like the steps, in the order they came.
void Connection::soon(std::function<void(Connection &)> job)
{
    // There is no epoch here: a request belongs to the connection as a whole and is dropped only
    // when that is gone or closed.
    std::weak_ptr<Connection> weak = weak_from_this();
    m_scheduler.after(0, [weak, job = std::move(job)] {
        if (auto self = weak.lock(); self && self->phase() != Phase::closed)
            job(*self);
    });
}

// Repeated calls begin the connection once. The flag is set under the lock before the job is
// queued, so two threads calling together cannot both pass.
void Connection::start()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_started)
            return;
        m_started = true;
    }
    soon([](Connection &c) { c.beginConnecting(); });
}

// Works from a lost or failed connection as well as a live one; closed is final. Setting m_started
// makes a later start do nothing, so it cannot begin a second attempt on top of this one.
void Connection::reconnect(bool forceRelay)
{
    std::weak_ptr<Connection> weak = weak_from_this();
    m_scheduler.after(latencyMs(), [weak, forceRelay] {
        auto self = weak.lock();
        if (!self || self->phase() == Phase::closed)
            return;
        {
            std::lock_guard lock(self->m_mutex);
            self->m_options.forceRelay = forceRelay;
            self->m_started = true;
        }
        self->beginConnecting();
    });
}

// Opens a new epoch, which silently cancels all steps still waiting from the previous attempt.
// Accepted password, second factor, chosen Windows session and token are left as they are, so a
// reconnect does not ask for them again.
void Connection::beginConnecting()
{
    uint64_t epoch;
    {
        std::lock_guard lock(m_mutex);
        // Checked again under the lock because end runs on its caller's thread and may have closed
        // the connection since the job looked.
        if (m_phase.load() == Phase::closed)
            return;
        // fetch_add returns the old value, hence the + 1: from epoch 3 both the stored number and
        // the local one become 4.
        epoch = m_epoch.fetch_add(1) + 1;
        m_phase.store(Phase::connecting);
        m_connSessionId = newConnSessionId();
        // Cursor images count as sent per attempt. Without this, updateCursorLocked would send a
        // bare id for an image that the new attempt has not delivered.
        m_sentShapes.clear();
    }
    wakeSessions();
    broadcast(box("connecting", "Connecting...", "Connection in progress. Please wait."));
    later(latencyMs(), &Connection::stepReady, epoch);
}

// Failures are tested in a fixed order: unknown or offline peer, a relay hint on a direct attempt,
// then the described error. A peer with a relay hint fails at first, but after reconnect with
// forceRelay true, relayed is true and the step passes on.
void Connection::stepReady(uint64_t epoch)
{
    bool offline;
    bool relayed;
    {
        // Both values are copied out here because fail takes m_mutex again, through advance and
        // sessions.
        std::lock_guard lock(m_mutex);
        offline = m_offline;
        relayed = m_options.forceRelay || (m_peer && m_peer->relayed);
    }
    if (!m_peer || offline) {
        fail(box("error", "Connection Error", "Remote desktop is offline"), epoch);
        return;
    }
    if (!m_peer->relayHint.empty() && !relayed) {
        fail(box(m_peer->relayHint.c_str(), "Connection Error", "Failed to connect via rendezvous server"), epoch);
        return;
    }
    if (m_peer->error) {
        const ErrorBox &e = *m_peer->error;
        fail(box(e.type.c_str(), e.title.c_str(), e.text.c_str(), e.hasRetry), epoch);
        return;
    }
    broadcast({{"name", "connection_ready"}, {"secure", "true"}, {"direct", relayed ? "false" : "true"}, {"stream_type", m_peer->streamType}});
    later(latencyMs(), &Connection::stepPassword, epoch);
}

// A peer without a password matches nothing, not even an empty input. Callers therefore test for
// an empty peer password themselves when that should count as no password needed.
bool Connection::passwordMatches(const std::string &password) const
{
    return m_peer && !m_peer->password.empty() && password == m_peer->password;
}

// Decides between three outcomes: prompt for the OS account, prompt for the access password, or go
// straight on. The choice is made under the lock and the box is sent after it, because broadcast
// locks m_mutex itself.
void Connection::stepPassword(uint64_t epoch)
{
    bool ask = false;
    std::string osPrompt;
    {
        std::lock_guard lock(m_mutex);
        if (!current(epoch))
            return;
        // A terminal on a peer with an OS account asks for the account first. The passwords at
        // hand are dropped untried, since this prompt collects the access password as well when
        // one is due.
        if (asksOsLogin() && !m_osLoginAccepted) {
            m_options.offeredPassword.clear();
            m_options.rememberedPassword.clear();
            m_phase.store(Phase::awaitingPassword);
            osPrompt = osLoginPromptLocked();
        }
        // The password of the add or the remembered one is tried first, once.
        else if (!m_peer->password.empty() && !m_passwordAccepted
            && (passwordMatches(m_options.offeredPassword) || passwordMatches(m_options.rememberedPassword)))
            m_passwordAccepted = true;
        // An empty prompt means the OS branch was not taken. The passwords are erased whether they
        // matched or not, so a wrong one is not tried again at the next attempt.
        if (osPrompt.empty()) {
            m_options.offeredPassword.clear();
            m_options.rememberedPassword.clear();
            ask = !m_peer->password.empty() && !m_passwordAccepted;
            if (ask)
                m_phase.store(Phase::awaitingPassword);
        }
    }
    if (!osPrompt.empty())
        broadcast(box(osPrompt.c_str(), "Password Required", "Please enter your password"));
    else if (ask)
        broadcast(box("input-password", "Password Required", "Please enter your password"));
    else
        stepSecondFactor(epoch);
}

bool Connection::asksOsLogin() const
{
    return m_kind == ConnType::terminal && m_peer && m_peer->osAccount;
}

// Call this only when asksOsLogin is true, because the account is dereferenced. An access password
// still due takes precedence over the approval variant; the approval is then still asked for in
// stepAcceptance.
std::string Connection::osLoginPromptLocked() const
{
    if (!m_peer->password.empty() && !m_passwordAccepted)
        return "terminal-admin-login-password";
    return m_peer->osAccount->requestApproval ? "terminal-admin-login-request-approval" : "terminal-admin-login";
}

// answerPrompt can set a single flag, here the one for the OS login. This step sets the password
// flag too before the chain goes on, otherwise a later attempt would ask for the access password
// again.
void Connection::stepOsLoginAccepted(uint64_t epoch)
{
    {
        std::lock_guard lock(m_mutex);
        if (!current(epoch))
            return;
        // The access password, when the prompt asked for it, was checked with the account.
        m_passwordAccepted = true;
    }
    stepSecondFactor(epoch);
}

// Judges the answer at once but lets answerPrompt deliver it after the latency, and only there is
// it checked that a prompt is open. Once the OS login has been accepted, the call is treated as a
// plain password answer.
void Connection::login(const std::string &osUsername, const std::string &osPassword, const std::string &password)
{
    if (asksOsLogin()) {
        const OsAccount &account = *m_peer->osAccount;
        std::string prompt;
        bool right;
        {
            std::lock_guard lock(m_mutex);
            // The access password counts only while it is due: with none set, or one already
            // accepted, the account name and its password are enough.
            right = osUsername == account.username && osPassword == account.password
                    && (m_peer->password.empty() || m_passwordAccepted || passwordMatches(password));
            prompt = m_osLoginAccepted ? std::string() : osLoginPromptLocked();
        }
        if (!prompt.empty()) {
            // A wrong answer repeats the same prompt type with another text, so the same fields
            // can be filled in again.
            answerPrompt(Phase::awaitingPassword, "login without a prompt ignored", &Connection::m_osLoginAccepted, right,
                         &Connection::stepOsLoginAccepted, box(prompt.c_str(), "Password Required", "Wrong Password"));
            return;
        }
    }
    answerPrompt(Phase::awaitingPassword, "login without a password prompt ignored", &Connection::m_passwordAccepted,
                 passwordMatches(password), &Connection::stepSecondFactor,
                 box("re-input-password", "Wrong Password", "Wrong Password"));
}

// Reached from stepPassword directly or from an answered prompt. When nothing is asked it calls
// the next step in the same job, so a peer without any login passes from password to connected
// without further delay.
void Connection::stepSecondFactor(uint64_t epoch)
{
    bool ask;
    {
        std::lock_guard lock(m_mutex);
        if (!current(epoch))
            return;
        ask = !m_peer->twoFactor.empty() && !m_secondFactorAccepted;
        if (ask)
            m_phase.store(Phase::awaitingSecondFactor);
    }
    if (ask)
        broadcast(box("input-2fa", "2FA code", "Please enter your 2FA code"));
    else
        stepAcceptance(epoch);
}

void Connection::sendSecondFactor(const std::string &code)
{
    const bool right = m_peer && !m_peer->twoFactor.empty() && code == m_peer->twoFactor;
    answerPrompt(Phase::awaitingSecondFactor, "second factor without a prompt ignored", &Connection::m_secondFactorAccepted,
                 right, &Connection::stepAcceptance, box("input-2fa", "2FA code", "Wrong 2FA Code"));
}

// Answers the prompt the connection waits on after the peer's latency: a right
// answer goes on to the next step, a wrong one asks again.
void Connection::answerPrompt(Phase prompt, const char *stray, bool Connection::*accepted, bool right,
                              void (Connection::*next)(uint64_t), json wrong)
{
    // The texts passed as stray are kept as plain pointers until the job runs, so they must be
    // literals or live as long.
    std::weak_ptr<Connection> weak = weak_from_this();
    m_scheduler.after(latencyMs(), [weak, prompt, stray, accepted, right, next, wrong = std::move(wrong)] {
        auto self = weak.lock();
        if (!self)
            return;
        uint64_t epoch;
        {
            std::lock_guard lock(self->m_mutex);
            // The phase is tested when the answer arrives, not when it was given. If two right
            // answers are on their way, the first moves the phase on within its own job and the
            // second is logged as stray.
            if (self->m_phase.load() != prompt) {
                logLine(stray);
                return;
            }
            // The epoch is taken here because the open prompt belongs to the current attempt; a
            // drop that follows raises it and stops the next step.
            epoch = self->m_epoch.load();
            (*self).*accepted = right;
        }
        // After a wrong answer the phase stays at the prompt, so another answer can follow without
        // a new attempt.
        if (right)
            ((*self).*next)(epoch);
        else
            self->broadcast(wrong);
    });
}

// Two separate reasons lead to waiting: the peer's own acceptance setting, or a terminal account
// that requests approval. With neither, the connection is completed in the same job.
void Connection::stepAcceptance(uint64_t epoch)
{
    const bool approval = asksOsLogin() && m_peer->osAccount->requestApproval;
    if (!m_peer->waitsForAcceptance() && !approval) {
        stepConnected(epoch);
        return;
    }
    if (!advance(Phase::awaitingAcceptance, epoch))
        return;
    broadcast(box("wait-remote-accept-nook", "Prompt", "Please wait for the remote side to accept your session request..."));
    later(m_peer->acceptAfterMs, &Connection::decideAcceptance, epoch);
}

void Connection::decideAcceptance(uint64_t epoch)
{
    if (m_peer->refuse)
        fail(box("error", "Connection Error", "The remote side refused your session request"), epoch);
    else
        stepConnected(epoch);
}

// The event goes out only if the phase could be changed, so an attempt that was dropped, closed or
// replaced in the meantime shows no late error box.
void Connection::fail(const json &event, uint64_t epoch)
{
    if (advance(Phase::failed, epoch))
        broadcast(event);
}

// Describes the peer to each session and then opens the connection. It can run twice in one
// attempt: a desktop with several Windows sessions stops at the choice, and selectWindowsSession
// calls it again with the name stored.
void Connection::stepConnected(uint64_t epoch)
{
    if (!current(epoch))
        return;
    const bool desktop = showsDisplays(m_kind);
    if (desktop && !m_peer->windowsSessions.empty()) {
        bool choose;
        {
            std::lock_guard lock(m_mutex);
            // The chosen name survives a drop, so a reconnect finds it here and does not ask
            // again.
            choose = m_windowsSession.empty();
        }
        // The peer has several user sessions: the app picks one before the peer describes itself.
        if (choose) {
            if (advance(Phase::awaitingSessionChoice, epoch))
                broadcast({{"name", "set_multiple_windows_session"}, {"windows_sessions", m_peer->windowsSessions.dump()}});
            return;
        }
    }
    json cursorItem;
    json position;
    {
        std::lock_guard lock(m_mutex);
        m_cursor = cursorAtLocked(m_pointerX, m_pointerY);
        // Made once per connection object and kept over reconnects, so a token handed out earlier
        // stays the same.
        if (m_connToken.empty())
            m_connToken = newConnToken();
        if (desktop) {
            cursorItem = cursorItemLocked(m_cursor);
            position = positionEventLocked();
            // The first cursor image goes out below with the peer's description, so it is marked
            // as sent; when the cursor returns to this shape, its id alone is posted.
            m_sentShapes.insert(cursorShape(m_cursor).id);
        }
    }
    // Queued before the app hears of the connection: a call it makes then
    // finds the peer among the recent ones.
    core::postToWorker([peer = core::RecentPeer{m_peerId, m_peer->username, m_peer->hostname, m_peer->platform}] {
        // The job runs later on a worker, so it holds its own copy of the peer's data. A failure
        // to record is logged there and does not touch the connection.
        try {
            core::recordRecentPeer(peer);
        } catch (const std::exception &error) {
            logLine(std::string("recording the recent peer ") + peer.id + " failed: " + error.what());
        }
    });
    const json fingerprint{{"name", "fingerprint"}, {"fingerprint", fingerprintOf(m_peerId)}};
    const json permission = permissionEvent();
    for (const auto &session : sessions()) {
        // peer_info is built anew for each session because each may look at another display; the
        // other events are the same for all and are built once.
        session->postEvent(peerInfo(session->currentDisplay()));
        session->postEvent(fingerprint);
        session->postEvent(permission);
        if (m_kind == ConnType::fileTransfer)
            offerLastJob(*session, m_peerId);
        if (desktop) {
            session->postEvent(box("success", "Successful", "Connected, waiting for image..."));
            session->postItem(cursorItem);
            session->postEvent(position);
        }
    }
    // Frames only after everything above.
    if (!advance(Phase::connected, epoch))
        return;
    wakeSessions();
    if (m_kind == ConnType::portForward && !m_options.rdp)
        listenOnStoredRules();
    if (m_peer->dropAfterMs > 0) {
        std::weak_ptr<Connection> weak = weak_from_this();
        // The timer is tied to this epoch: if the connection is lost and made again earlier, the
        // old timer does nothing and the new attempt sets its own. A delay of 0 or less means no
        // scheduled drop.
        m_scheduler.after(m_peer->dropAfterMs, [weak, epoch] {
            if (auto self = weak.lock(); self && self->current(epoch))
                self->dropNow(false);
        });
    }
    std::weak_ptr<Connection> weak = weak_from_this();
    // The timeline starts over at each successful attempt, with times counted from here. An entry
    // is first offered to sendTimelineEvent and is broadcast as it stands only if that returns
    // false.
    for (const auto &entry : m_peer->timeline) {
        m_scheduler.after(entry.atMs, [weak, epoch, event = entry.event] {
            auto self = weak.lock();
            if (self && self->current(epoch) && self->phase() == Phase::connected && !sendTimelineEvent(*self, event))
                self->broadcast(event);
        });
    }
}

// An empty string from listen means success. A rule that fails is logged and skipped, and the
// remaining rules and sessions still get their turn.
void Connection::listenOnStoredRules()
{
    const auto rules = storedRules(m_peerId);
    for (const auto &session : sessions()) {
        for (const ForwardRule &rule : rules) {
            const std::string error = PortForwarder::instance().listen(session->id(), m_peerId, rule, m_peer->hosts);
            if (!error.empty())
                logLine("session " + session->id() + ": the rule of port " + std::to_string(rule.localPort) + " is skipped: " + error);
        }
    }
}

void Connection::dropNow(bool offline)
{
    {
        std::lock_guard lock(m_mutex);
        // The offline mark is set before the early return, so dropping an idle or failed
        // connection still makes the next attempt fail as offline. A drop without offline does not
        // clear an earlier mark; that takes restore or the end of a restart.
        m_offline = m_offline || offline;
        const Phase phase = m_phase.load();
        if (phase == Phase::idle || phase == Phase::lost || phase == Phase::failed || phase == Phase::closed)
            return;
        // Steps still pending belong to the connection that was lost.
        m_epoch.fetch_add(1);
        m_phase.store(Phase::lost);
    }
    logLine("connection to " + m_peerId + " lost");
    broadcast(box("error", "Connection Error", "Connection lost", true));
    wakeSessions();
    loseConnectionTransfers(*this);
}

// Unlike dropNow, this always marks the peer offline and sends a restarting box instead of an
// error with retry. With restartMs at 5000, a reconnect that reaches stepReady after 3000 ms fails
// as offline, and one after 6000 ms passes that check.
void Connection::restartPeer()
{
    soon([](Connection &c) {
        {
            std::lock_guard lock(c.m_mutex);
            const Phase phase = c.m_phase.load();
            if (phase != Phase::connected)
                return;
            c.m_epoch.fetch_add(1);
            c.m_phase.store(Phase::lost);
            c.m_offline = true;
        }
        logLine("peer " + c.m_peerId + " restarting");
        c.broadcast(box("restarting", "Restarting remote device", "remote_restarting_tip"));
        c.wakeSessions();
        std::weak_ptr<Connection> weak = c.weak_from_this();
        // No epoch is checked here: attempts made during the restart raise it, and the peer must
        // still come back online after them.
        c.m_scheduler.after(c.m_peer->restartMs, [weak] {
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->m_mutex);
                self->m_offline = false;
            }
        });
    });
}

// Rates from 5 to 120 are kept, both ends included; anything else becomes 0, meaning no custom
// rate. So 60 stays 60, while 4 and 121 give 0.
void Connection::setCustomFps(int fps)
{
    m_customFps.store(fps >= 5 && fps <= 120 ? fps : 0);
}

// Acts on the caller's thread without latency. The block stays until elevateDirect or
// elevateWithLogon succeeds; a drop does not lift it.
void Connection::blockInput(const std::string &type)
{
    if (type != "on-uac" && type != "on-foreground-elevated") {
        logLine("input block \"" + type + "\" is neither on-uac nor on-foreground-elevated, ignored");
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_phase.load() != Phase::connected)
            return;
        m_inputBlock = type;
    }
    broadcast(box(type.c_str(), "Prompt", type == "on-uac" ? "Please wait for confirmation of UAC..." : "elevated_foreground_window_tip"));
}

std::string Connection::inputBlock() const
{
    std::lock_guard lock(m_mutex);
    return m_inputBlock;
}

// Works in two stages: the box appears after the latency, and the approval follows uacMs later.
// The second stage checks the epoch taken at the first, so a connection lost in between is not
// elevated.
void Connection::elevateDirect()
{
    std::weak_ptr<Connection> weak = weak_from_this();
    m_scheduler.after(latencyMs(), [weak] {
        auto self = weak.lock();
        if (!self || self->phase() != Phase::connected)
            return;
        const uint64_t epoch = self->epoch();
        // The peer shows its UAC prompt; its user approves it a moment later.
        self->broadcast(box("wait-uac", "Wait", "wait_accept_uac_tip"));
        self->m_scheduler.after(self->m_peer->uacMs, [weak, epoch] {
            auto again = weak.lock();
            if (!again || !again->current(epoch))
                return;
            {
                std::lock_guard lock(again->m_mutex);
                again->m_inputBlock.clear();
            }
            logLine("peer " + again->m_peerId + " elevated by its user");
            // The tag repeats the type of the box shown above, which tells the app which box to
            // close.
            again->broadcast({{"name", "cancel_msgbox"}, {"tag", "wait-uac"}});
        });
    });
}

// A peer without an administrator account refuses every login. A peer that denies elevation
// refuses even the right account, and then the text says "No permission" rather than blaming the
// password.
void Connection::elevateWithLogon(const std::string &username, const std::string &password)
{
    std::weak_ptr<Connection> weak = weak_from_this();
    m_scheduler.after(latencyMs(), [weak, username, password] {
        auto self = weak.lock();
        if (!self || self->phase() != Phase::connected)
            return;
        const std::optional<OsAccount> &admin = self->m_peer->adminAccount;
        const bool right = admin && username == admin->username && password == admin->password;
        if (self->m_peer->elevationDenied || !right) {
            logLine("peer " + self->m_peerId + " refused an elevation");
            self->broadcast(box("elevation-error", "Elevation Error",
                                self->m_peer->elevationDenied ? "No permission" : "Wrong username or password"));
            return;
        }
        {
            std::lock_guard lock(self->m_mutex);
            self->m_inputBlock.clear();
        }
        logLine("peer " + self->m_peerId + " elevated with an administrator account");
        self->broadcast({{"name", "cancel_msgbox"}, {"tag", "wait-uac"}});
    });
}

// A peer without an OS password stays locked whatever is typed. No event is sent in either case:
// the sessions see the change in the next picture, since scene copies the lock state.
void Connection::inputOsPassword(const std::string &password)
{
    std::weak_ptr<Connection> weak = weak_from_this();
    m_scheduler.after(latencyMs(), [weak, password] {
        auto self = weak.lock();
        if (!self || self->phase() != Phase::connected)
            return;
        std::lock_guard lock(self->m_mutex);
        if (!self->m_locked)
            return;
        if (!self->m_peer->osPassword.empty() && password == self->m_peer->osPassword) {
            self->m_locked = false;
            logLine("peer " + self->m_peerId + " unlocked");
        } else {
            logLine("peer " + self->m_peerId + " stays locked: wrong OS password");
        }
    });
}

void Connection::lockScreen()
{
    std::weak_ptr<Connection> weak = weak_from_this();
    m_scheduler.after(latencyMs(), [weak] {
        auto self = weak.lock();
        if (!self || self->phase() != Phase::connected)
            return;
        std::lock_guard lock(self->m_mutex);
        if (self->m_locked)
            return;
        self->m_locked = true;
        logLine("peer " + self->m_peerId + " locked");
    });
}

// The keys have no effect on the desktop; they are counted, and desktopState reports the count.
void Connection::ctrlAltDel()
{
    std::weak_ptr<Connection> weak = weak_from_this();
    m_scheduler.after(latencyMs(), [weak] {
        auto self = weak.lock();
        if (!self || self->phase() != Phase::connected)
            return;
        std::lock_guard lock(self->m_mutex);
        ++self->m_ctrlAltDel;
        logLine("peer " + self->m_peerId + " received Ctrl+Alt+Del");
    });
}

// Closes the connection without a message box. The raised epoch stops pending steps, and closed is
// final, so a reconnect queued earlier does nothing either.
void Connection::switchSides()
{
    soon([](Connection &c) {
        {
            std::lock_guard lock(c.m_mutex);
            if (c.m_phase.load() != Phase::connected)
                return;
            c.m_epoch.fetch_add(1);
            c.m_phase.store(Phase::closed);
        }
        logLine("peer " + c.m_peerId + " switched sides: this connection ends");
        c.wakeSessions();
    });
}

void Connection::drop(bool offline)
{
    soon([offline](Connection &c) { c.dropNow(offline); });
}

// Makes the peer reachable again but does not reconnect; the next attempt has to come from the
// app.
void Connection::restore()
{
    soon([](Connection &c) {
        std::lock_guard lock(c.m_mutex);
        c.m_offline = false;
    });
}

// Closes at once on the caller's thread instead of queuing, so jobs that run afterwards already
// find the connection closed. The terminals are dealt with after the lock is released.
void Connection::end()
{
    {
        std::lock_guard lock(m_mutex);
        m_epoch.fetch_add(1);
        m_phase.store(Phase::closed);
    }
    // A kept terminal waits on the peer for the next connection.
    if (m_kind == ConnType::terminal && m_peer && core::peerOptions().get(m_peerId, "terminal-persistent") == "Y")
        keepTerminalsOf(this, m_peerId, m_peer->terminal.keepMs, static_cast<std::size_t>(m_peer->terminal.replayBytes));
    else
        endTerminalsOf(this);
}

// Must not be called with m_mutex held, since sessions locks it. The list is a snapshot: a session
// attached during the loop does not get this event.
void Connection::broadcast(const json &event)
{
    for (const auto &session : sessions())
        session->postEvent(event);
}

// An item is a JSON array led by a number that tells its form: 0 is followed by an event as text,
// 3 by the parts of a cursor image. broadcast takes the bare event object instead.
void Connection::broadcastItem(const json &item)
{
    for (const auto &session : sessions())
        session->postItem(item);
}

void Connection::wakeSessions()
{
    for (const auto &session : sessions())
        session->wake();
}

// Needs a peer. Display sizes come from the connection's own copy, so a changed resolution shows
// up here, while the list of offered resolutions comes from the description. Lists and objects are
// embedded as dumped JSON text.
json Connection::peerInfo(int currentDisplay) const
{
    json displays = json::array();
    {
        std::lock_guard lock(m_mutex);
        for (const auto &d : m_displays) {
            json display{{"x", d.x},
                         {"y", d.y},
                         {"width", d.width},
                         {"height", d.height},
                         {"cursor_embedded", d.cursorEmbedded ? 1 : 0},
                         {"original_width", d.originalWidth},
                         {"original_height", d.originalHeight}};
            if (d.scaledWidth > 0)
                display["scaled_width"] = d.scaledWidth;
            displays.push_back(std::move(display));
        }
    }
    json resolutions = json::array();
    for (const auto &r : m_peer->resolutions)
        resolutions.push_back({{"width", r.width}, {"height", r.height}});
    return {{"name", "peer_info"},
            {"version", m_peer->version},
            {"username", m_peer->username},
            {"hostname", m_peer->hostname},
            {"platform", m_peer->platform},
            {"sas_enabled", m_peer->sasEnabled ? "true" : "false"},
            {"current_display", std::to_string(displays.empty() ? 0 : currentDisplay)},
            {"displays", displays.dump()},
            {"features", m_peer->features.dump()},
            {"resolutions", resolutions.dump()},
            {"platform_additions", m_peer->platformAdditions.dump()}};
}

// Lists every permission, for a session that has just connected. setPermissions afterwards
// broadcasts the changed keys alone.
json Connection::permissionEvent() const
{
    json event{{"name", "permission"}};
    std::lock_guard lock(m_mutex);
    for (const auto &[key, granted] : m_permissions)
        event[key] = granted ? "true" : "false";
    return event;
}

void Connection::setPermissions(const std::map<std::string, bool> &changes)
{
    soon([changes](Connection &c) {
        json event{{"name", "permission"}};
        {
            std::lock_guard lock(c.m_mutex);
            for (const auto &[key, granted] : changes) {
                c.m_permissions[key] = granted;
                event[key] = granted ? "true" : "false";
            }
        }
        c.broadcast(event);
    });
}

// An invalid display gives a JSON null, which callers have to test for. The numbers are sent as
// strings here, unlike the display entries in peer_info, where they are JSON numbers.
json Connection::switchDisplayEvent(int display) const
{
    if (!validDisplay(display))
        return nullptr;
    json resolutions = json::array();
    for (const auto &r : m_peer->resolutions)
        resolutions.push_back({{"width", r.width}, {"height", r.height}});
    std::lock_guard lock(m_mutex);
    const auto &d = m_displays[static_cast<std::size_t>(display)];
    return {{"name", "switch_display"},
            {"display", std::to_string(display)},
            {"x", std::to_string(d.x)},
            {"y", std::to_string(d.y)},
            {"width", std::to_string(d.width)},
            {"height", std::to_string(d.height)},
            {"cursor_embedded", d.cursorEmbedded ? "1" : "0"},
            {"original_width", std::to_string(d.originalWidth)},
            {"original_height", std::to_string(d.originalHeight)},
            {"resolutions", resolutions.dump()}};
}

bool Connection::offersResolution(int display, int width, int height) const
{
    if (!validDisplay(display))
        return false;
    // The original size is read from the description and not from m_displays, whose width and
    // height change, so going back to it is always possible. Otherwise the exact pair must be
    // listed: 1280 wide with another height does not count.
    const auto &original = m_peer->displays[static_cast<std::size_t>(display)];
    if (width == original.originalWidth && height == original.originalHeight)
        return true;
    return std::find(m_peer->resolutions.begin(), m_peer->resolutions.end(), Resolution{width, height}) != m_peer->resolutions.end();
}

// The display must be a valid index, because it is used without a check when the job runs. Asking
// for the present size changes nothing and leaves the version as it is, so no new size is
// announced.
void Connection::changeResolution(int display, int width, int height)
{
    std::weak_ptr<Connection> weak = weak_from_this();
    m_scheduler.after(latencyMs(), [weak, display, width, height] {
        auto self = weak.lock();
        if (!self || self->m_phase.load() == Phase::closed)
            return;
        {
            std::lock_guard lock(self->m_mutex);
            auto &d = self->m_displays[static_cast<std::size_t>(display)];
            if (d.width == width && d.height == height)
                return;
            d.width = width;
            d.height = height;
            ++self->m_geometryVersions[static_cast<std::size_t>(display)];
        }
        // Each session capturing it announces the new size before its next frame.
        self->wakeSessions();
    });
}

// Copies what the drawing needs under one lock, so a frame does not mix states from before and
// after an input. On false the outputs are untouched; for a camera the desktop fields are left
// alone.
bool Connection::scene(int display, DisplayScene &scene, uint64_t &geometryVersion) const
{
    std::lock_guard lock(m_mutex);
    if (display < 0 || display >= static_cast<int>(m_displays.size()))
        return false;
    const auto &d = m_displays[static_cast<std::size_t>(display)];
    geometryVersion = m_geometryVersions[static_cast<std::size_t>(display)];
    scene.index = display;
    scene.width = d.width;
    scene.height = d.height;
    if (m_kind == ConnType::viewCamera) {
        // The camera's picture: moving bars, whose camera, the frame counter.
        scene.camera = true;
        scene.title = "Camera " + m_peerId;
        return true;
    }
    if (scene.title.empty() || scene.width != d.width || scene.height != d.height)
        scene.title = DisplayScene::titleOf(display, d.width, d.height);
    scene.typed = m_typed;
    scene.heldKeys = m_heldKeys;
    scene.locked = m_locked;
    scene.pointerShown = true;
    // Shared coordinates become coordinates of this display: a pointer at 2000 is at 80 on a
    // display starting at 1920. On the other displays the result falls outside the picture.
    scene.pointerX = m_pointerX - d.x;
    scene.pointerY = m_pointerY - d.y;
    int held = -1;
    // With several buttons held, the one with the lowest index sets the colour: bits 1 and 2 give
    // 1. With none held, -1 is passed on.
    for (int b = 0; b < kButtonCount && held < 0; ++b) {
        if (m_heldButtons & (1u << b))
            held = b;
    }
    scene.pointerColour = buttonColour(held);
    scene.clicks.clear();
    for (const auto &c : m_clicks)
        scene.clicks.push_back({c.x - d.x, c.y - d.y, c.button});
    // The cursor is drawn into the picture only for displays that embed it; for others the app has
    // the cursor items and position events.
    scene.cursorShown = d.cursorEmbedded;
    scene.cursor = m_cursor;
    return true;
}

// Finds the display under the point and compares local coordinates with its layout. The text box
// is tested before the title, so it wins if they overlap, and a point outside all displays gives
// the arrow.
CursorKind Connection::cursorAtLocked(int x, int y) const
{
    for (std::size_t i = 0; i < m_displays.size(); ++i) {
        const auto &d = m_displays[i];
        if (!Rect{d.x, d.y, d.width, d.height}.contains(x, y))
            continue;
        const DisplayLayout layout = DisplayLayout::of(d.width, d.height, DisplayScene::titleOf(static_cast<int>(i), d.width, d.height));
        if (layout.textBox.contains(x - d.x, y - d.y))
            return CursorKind::ibeam;
        if (layout.title.contains(x - d.x, y - d.y))
            return CursorKind::hand;
        // The first display that contains the point decides; later ones are not looked at even if
        // they overlap it.
        break;
    }
    return CursorKind::arrow;
}

json Connection::cursorItemLocked(CursorKind kind) const
{
    const CursorShape &shape = cursorShape(kind);
    return json::array({3, shape.id, shape.hotx, shape.hoty, shape.width, shape.height, json::binary(shape.rgba)});
}

json Connection::positionEventLocked() const
{
    return {{"name", "cursor_position"}, {"x", std::to_string(m_pointerX)}, {"y", std::to_string(m_pointerY)}};
}

json Connection::cursorImageItem() const
{
    std::lock_guard lock(m_mutex);
    return cursorItemLocked(m_cursor);
}

json Connection::cursorPositionEvent() const
{
    std::lock_guard lock(m_mutex);
    return positionEventLocked();
}

// Appends to the caller's list instead of sending, because the lock is held. An unchanged shape
// adds nothing, so ordinary pointer moves cause no traffic.
void Connection::updateCursorLocked(std::vector<json> &items)
{
    const CursorKind kind = cursorAtLocked(m_pointerX, m_pointerY);
    if (kind == m_cursor)
        return;
    m_cursor = kind;
    const CursorShape &shape = cursorShape(kind);
    // The image goes once per connection; later only its id.
    if (m_sentShapes.insert(shape.id).second)
        items.push_back(cursorItemLocked(kind));
    else
        items.push_back(json::array({0, json{{"name", "cursor_id"}, {"id", shape.id}}.dump()}));
}

// Looks a cursor up by id: a forgotten id gives null even if it was injected or sent, then
// injected shapes count, then built-in ones already sent in this attempt. The array lacks the
// leading number and the id that a cursor item has.
json Connection::sentCursorShape(const std::string &id) const
{
    std::lock_guard lock(m_mutex);
    if (m_forgottenShapes.count(id))
        return nullptr;
    if (auto it = m_injectedShapes.find(id); it != m_injectedShapes.end())
        return it->second;
    if (!m_sentShapes.count(id))
        return nullptr;
    for (CursorKind kind : {CursorKind::arrow, CursorKind::ibeam, CursorKind::hand}) {
        const CursorShape &shape = cursorShape(kind);
        if (shape.id == id)
            return json::array({shape.hotx, shape.hoty, shape.width, shape.height, json::binary(shape.rgba)});
    }
    return nullptr;
}

void Connection::rememberInjectedCursor(const std::string &id, json shape)
{
    std::lock_guard lock(m_mutex);
    m_injectedShapes[id] = std::move(shape);
}

void Connection::forgetCursorShape(const std::string &id)
{
    std::lock_guard lock(m_mutex);
    m_forgottenShapes.insert(id);
}

// Here the peer moves its own pointer, so the new position is broadcast. Moves made by the app's
// mouse messages send a cursor change at most, not a position.
void Connection::movePeerCursor(int x, int y)
{
    soon([x, y](Connection &c) {
        std::vector<json> items;
        {
            std::lock_guard lock(c.m_mutex);
            c.m_pointerX = x;
            c.m_pointerY = y;
            items.push_back(json::array({0, c.positionEventLocked().dump()}));
            c.updateCursorLocked(items);
        }
        for (const auto &item : items)
            c.broadcastItem(item);
    });
}

// Input reaches the peer after its latency, in the order sent, and only
// while it is connected.
void Connection::inputLater(std::function<void(Connection &, std::vector<json> &)> change)
{
    std::weak_ptr<Connection> weak = weak_from_this();
    m_scheduler.after(latencyMs(), [weak, change = std::move(change)] {
        auto self = weak.lock();
        if (!self || self->m_phase.load() != Phase::connected)
            return;
        std::vector<json> items;
        {
            std::lock_guard lock(self->m_mutex);
            change(*self, items);
        }
        for (const auto &item : items)
            self->broadcastItem(item);
    });
}

void Connection::sendMouse(const json &message)
{
    inputLater([message](Connection &c, std::vector<json> &items) { c.applyMouseLocked(message, items); });
}

void Connection::applyMouseLocked(const json &message, std::vector<json> &items)
{
    const std::string type = message.value("type", std::string());
    if (type == "down" || type == "up") {
        // An unknown button name gives a negative index, and the message is dropped before the
        // index is used as a shift count.
        const int button = buttonIndex(message.value("buttons", std::string()));
        if (button < 0)
            return;
        if (type == "up") {
            // A release clears one bit and records no click, as the press already did: with
            // buttons 0 and 1 held, releasing 1 turns the mask from 3 to 1.
            m_heldButtons &= ~(1u << button);
            return;
        }
        m_heldButtons |= 1u << button;
        // A press is made where the pointer is; its "x" and "y" are 0.
        const Pressed click{m_pointerX, m_pointerY, button};
        // The trail is what scene draws and is bounded: the 17th press pushes out the oldest.
        // m_lastClicks keeps the last press of each button apart from it, for desktopState.
        m_clicks.push_back(click);
        if (m_clicks.size() > kClickTrail)
            m_clicks.pop_front();
        m_lastClicks[button] = click;
        return;
    }
    // The mode is read before the message type is looked at, so a relative move carrying the
    // marker both sets the mode and moves the pointer.
    if (auto marker = message.find("relative_mouse_mode"); marker != message.end() && marker->is_string())
        m_relativeMode = marker->get<std::string>() == "1";
    if (type == "move_relative") {
        const auto dx = decimal(message, "x");
        const auto dy = decimal(message, "y");
        if (!dx || !dy) {
            logLine("relative move without a delta ignored");
            return;
        }
        if (*dx == 0 && *dy == 0)
            return;
        // The pointer stays on the peer's displays, like a real one.
        int left = 0, top = 0, right = 0, bottom = 0;
        for (std::size_t i = 0; i < m_displays.size(); ++i) {
            const auto &d = m_displays[i];
            // Takes the box around all displays, with the first one giving the starting values.
            // The last pixel is inclusive: displays 0 to 1919 and 1920 to 3199 give right = 1920 +
            // 1280 - 1 = 3199.
            left = i == 0 ? d.x : std::min(left, d.x);
            top = i == 0 ? d.y : std::min(top, d.y);
            right = i == 0 ? d.x + d.width - 1 : std::max(right, d.x + d.width - 1);
            bottom = i == 0 ? d.y + d.height - 1 : std::max(bottom, d.y + d.height - 1);
        }
        // A pointer at 3190 moved by 50 stops at 3199. std::clamp requires its upper bound not to
        // be below the lower one, which the std::max ensures for a display of width 0. Without
        // displays the pointer goes to 0.
        m_pointerX = std::clamp(m_pointerX + *dx, left, std::max(left, right));
        m_pointerY = std::clamp(m_pointerY + *dy, top, std::max(top, bottom));
        updateCursorLocked(items);
        return;
    }
    // A message with the marker and no relative move ends here; without this return it would fall
    // through and be reported as a mouse message lacking a position.
    if (message.contains("relative_mouse_mode"))
        return;
    if (type == "wheel" || type == "trackpad") {
        // Steps, each one notch or one scroll unit; positive scrolls up and left.
        const auto x = decimal(message, "x");
        const auto y = decimal(message, "y");
        if (!x || !y) {
            logLine("scroll message without steps ignored");
            return;
        }
        // The steps are summed over the connection's life and are not limited; scrolling does not
        // change the picture.
        m_scrollX += *x;
        m_scrollY += *y;
        return;
    }
    if (!type.empty())
        return; // other kinds leave this desktop as it is
    const auto x = decimal(message, "x");
    const auto y = decimal(message, "y");
    if (!x || !y) {
        logLine("mouse message without a position ignored");
        return;
    }
    // A message without a type is an absolute move. The position is taken as it is, without the
    // limits that apply to relative moves.
    m_pointerX = *x;
    m_pointerY = *y;
    updateCursorLocked(items);
}

void Connection::appendTextLocked(const std::string &text)
{
    m_typed += text;
    if (m_typed.size() > kTypedLimit) {
        // Cuts from the front but not inside a UTF-8 character: bytes of the form 10xxxxxx
        // continue one and are skipped too. If 4097 bytes begin with a two-byte character, cut
        // goes from 1 to 2 and 4095 bytes remain.
        std::size_t cut = m_typed.size() - kTypedLimit;
        while (cut < m_typed.size() && (static_cast<unsigned char>(m_typed[cut]) & 0xC0) == 0x80)
            ++cut;
        m_typed.erase(0, cut);
    }
}

void Connection::backspaceLocked()
{
    if (m_typed.empty())
        return;
    // Steps back over continuation bytes to the start of the last UTF-8 character. In "a€", four
    // bytes long, cut goes from 3 to 1, and erasing from there leaves "a".
    std::size_t cut = m_typed.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(m_typed[cut]) & 0xC0) == 0x80)
        --cut;
    m_typed.erase(cut);
}

void Connection::inputText(const std::string &text)
{
    inputLater([text](Connection &c, std::vector<json> &) { c.appendTextLocked(text); });
}

namespace {

// Only the low 16 bits are shown, so 0x70028 and 0x28 both read "0x28". A press and its release
// therefore get the same name and match in holdKey.
std::string usageName(int32_t usbHid)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(usbHid) & 0xFFFFu);
    return text;
}

// Keeps each held key once, in the order pressed: a repeated down adds nothing, and an up for a
// key that is not held is ignored.
void holdKey(std::vector<std::string> &held, const std::string &key, bool down)
{
    const auto it = std::find(held.begin(), held.end(), key);
    if (down && it == held.end())
        held.push_back(key);
    else if (!down && it != held.end())
        held.erase(it);
}

} // namespace

void Connection::uiKey(const std::string &character, int32_t usbHid, bool down)
{
    inputLater([character, usbHid, down](Connection &c, std::vector<json> &) {
        holdKey(c.m_heldKeys, usageName(usbHid), down);
        if (!down)
            return;
        constexpr int32_t kHidEnter = 0x28, kHidBackspace = 0x2A, kHidKeypadEnter = 0x58;
        // "ui_key" names a key by its usage alone (the mobile keys).
        if (character.empty() || character == "ui_key") {
            // Without a character only Backspace and the two Enter keys change the text; other
            // usages just count as held.
            if (usbHid == kHidBackspace)
                c.backspaceLocked();
            else if (usbHid == kHidEnter || usbHid == kHidKeypadEnter)
                c.appendTextLocked("\n");
            return;
        }
        // The text may hold several characters, so it is taken apart one code point at a time, and
        // nextCodePoint moves i past each. Both line breaks become "\n"; other control characters
        // and 0x7F are dropped.
        for (std::size_t i = 0; i < character.size();) {
            const std::size_t start = i;
            const char32_t ch = nextCodePoint(character, i);
            if (ch == U'\b')
                c.backspaceLocked();
            else if (ch == U'\r' || ch == U'\n')
                c.appendTextLocked("\n");
            else if (ch >= 0x20 && ch != 0x7F)
                c.appendTextLocked(character.substr(start, i - start));
        }
    });
}

void Connection::inputKey(const std::string &name, bool down, bool press)
{
    inputLater([name, down, press](Connection &c, std::vector<json> &) {
        // A press is a tap; otherwise down holds the key and up lets it go.
        if (!press)
            holdKey(c.m_heldKeys, name, down);
        if (!down && !press)
            return;
        // Runs for a tap and for a down, but not for an up, so a key that is pressed and released
        // types once.
        if (name == "VK_BACK") {
            c.backspaceLocked();
        } else if (name == "VK_RETURN" || name == "VK_ENTER") {
            c.appendTextLocked("\n");
        } else if (name == "VK_SPACE") {
            c.appendTextLocked(" ");
        } else {
            // If one code point uses up the whole name, the name is a character and is typed as
            // such: "a" adds "a", whereas "VK_F5" adds "[VK_F5]".
            std::size_t i = 0;
            nextCodePoint(name, i);
            // A single character is typed; other names show as they came.
            c.appendTextLocked(i == name.size() ? name : "[" + name + "]");
        }
    });
}

std::vector<std::string> Connection::heldKeys() const
{
    std::lock_guard lock(m_mutex);
    return m_heldKeys;
}

// One lock covers the whole snapshot, so its fields belong together. A button that was not pressed
// yet has no entry under clicks.
json Connection::desktopState() const
{
    std::lock_guard lock(m_mutex);
    json clicks = json::object();
    for (const auto &[button, click] : m_lastClicks)
        clicks[kButtonNames[button]] = {{"x", click.x}, {"y", click.y}};
    json held = json::array();
    for (int b = 0; b < kButtonCount; ++b) {
        if (m_heldButtons & (1u << b))
            held.push_back(kButtonNames[b]);
    }
    return {{"typed", m_typed},
            {"keys", m_heldKeys},
            {"pointer", {{"x", m_pointerX}, {"y", m_pointerY}}},
            {"buttons", held},
            {"clicks", clicks},
            {"scroll", {{"x", m_scrollX}, {"y", m_scrollY}}},
            {"cursor", cursorShape(m_cursor).id},
            {"windows_session", m_windowsSession},
            {"relative_mouse_mode", m_relativeMode},
            {"input_block", m_inputBlock},
            {"locked", m_locked},
            {"ctrl_alt_del", m_ctrlAltDel}};
}

// Turns the sid into the session's name and resumes the connection. A choice made in another
// phase, or for a sid that is not listed, is logged and changes nothing, so after a wrong sid the
// app can choose again.
void Connection::selectWindowsSession(const std::string &sid)
{
    std::weak_ptr<Connection> weak = weak_from_this();
    m_scheduler.after(latencyMs(), [weak, sid] {
        auto self = weak.lock();
        if (!self)
            return;
        std::string name;
        for (const auto &entry : self->m_peer ? self->m_peer->windowsSessions : json::array()) {
            // The sid is compared as a JSON string, so an entry whose sid is a number does not
            // match. If a sid occurs twice, the later name is kept.
            if (entry.is_object() && entry.value("sid", json()) == json(sid) && entry.contains("name") && entry["name"].is_string())
                name = entry["name"].get<std::string>();
        }
        uint64_t epoch;
        {
            std::lock_guard lock(self->m_mutex);
            if (self->m_phase.load() != Phase::awaitingSessionChoice) {
                logLine("a Windows session chosen without a choice ignored");
                return;
            }
            if (name.empty()) {
                logLine("the chosen Windows session is not one of the peer's, ignored");
                return;
            }
            self->m_windowsSession = name;
            epoch = self->m_epoch.load();
        }
        // Called after the lock is released, since stepConnected locks m_mutex again; with the
        // name now set it goes past the choice.
        self->stepConnected(epoch);
    });
}

void Connection::setAuditNote(const std::string &note)
{
    std::lock_guard lock(m_mutex);
    m_auditNote = note;
}

std::string Connection::auditNote() const
{
    std::lock_guard lock(m_mutex);
    return m_auditNote;
}

} // namespace quillon::sim
