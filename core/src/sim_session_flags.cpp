/*
 * Handles the app's session switches: privacy mode, input blocking, voice calls, virtual displays
 * and some stored options. The session handlers find their session by the first argument, read or
 * change an option or a small table, and post an event where windows have to follow. Session
 * options are kept per peer, so all sessions of a peer share them, while ringing calls belong to a
 * session and virtual displays to a connection. Each of the two tables has its own mutex, which is
 * not held while events are posted.
 */
#include "sim_session_flags.h"

#include "config_store.h"
#include "core_registry.h"
#include "sim_device.h"
#include "sim_log.h"
#include "sim_simulator.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace quillon::sim {

using nlohmann::json;

namespace {

const char *const kPrivacyMode = "privacy-mode";
const char *const kPrivacyImplKey = "privacy-mode-impl-key";
const char *const kUseAllMyDisplays = "use-all-my-displays-for-the-remote-session";

// A null result has already been logged, so a caller only has to answer its default.
std::shared_ptr<SimSession> flagSessionOf(const core::Args &args, const char *op)
{
    const std::string id = core::textArg(args, 0);
    auto session = Simulator::instance().find(id);
    if (!session)
        logLine(std::string(op) + ": unknown session " + (id.empty() ? std::string("(none)") : id) + " ignored");
    return session;
}

// The ringing calls by session: a closed or newer call is never answered.
struct VoiceCalls
{
    std::mutex mutex;
    std::map<std::string, uint64_t> ringing;
    uint64_t serial = 0;
};

VoiceCalls &voiceCalls()
{
    static VoiceCalls calls;
    return calls;
}

uint64_t ringVoiceCall(const std::string &sessionId)
{
    VoiceCalls &calls = voiceCalls();
    std::lock_guard lock(calls.mutex);
    // The serial is shared by all sessions and only goes up, so each ring has a number of its own.
    // It replaces a call still ringing in the same session.
    return calls.ringing[sessionId] = ++calls.serial;
}

bool answerVoiceCall(const std::string &sessionId, uint64_t call)
{
    VoiceCalls &calls = voiceCalls();
    std::lock_guard lock(calls.mutex);
    auto it = calls.ringing.find(sessionId);
    // If call 7 is closed and call 8 then rings, the delayed answer to 7 finds 8 and returns
    // false; after a plain close it finds no entry. Erasing on success keeps a call from being
    // answered twice.
    if (it == calls.ringing.end() || it->second != call)
        return false;
    calls.ringing.erase(it);
    return true;
}

void endVoiceCall(const std::string &sessionId)
{
    VoiceCalls &calls = voiceCalls();
    std::lock_guard lock(calls.mutex);
    calls.ringing.erase(sessionId);
}

std::vector<std::shared_ptr<SimSession>> runningSessions()
{
    std::vector<std::shared_ptr<SimSession>> out;
    // A session can be gone between the listing and the lookup; find() then gives null and it is
    // left out.
    for (const json &entry : Simulator::instance().list()) {
        if (auto session = Simulator::instance().find(entry.value("session", std::string())))
            out.push_back(std::move(session));
    }
    return out;
}

void postToConnection(SimSession &session, const json &event)
{
    // The results are ignored, so a member without a stream simply misses the event.
    for (const auto &member : session.connection()->sessions())
        member->postEvent(event);
}

bool supportsPrivacyMode(const SimSession &session)
{
    const PeerDescription *peer = session.connection()->peer();
    // A missing peer description or a missing feature counts as not supported.
    return peer && peer->features.is_object() && peer->features.value("privacy_mode", false) == true;
}

// Kept in the peer's options, so that the toggle reads it back at once.
void setPrivacyMode(SimSession &session, const std::string &implKey, bool on)
{
    // The refusal goes to the asking session alone and leaves the stored options untouched.
    if (!supportsPrivacyMode(session)) {
        session.postEvent({{"name", "msgbox"}, {"type", "custom-nocancel-error"}, {"title", "Privacy mode"}, {"text", "Unsupported"}, {"link", ""}});
        return;
    }
    const std::string peer = session.connection()->peerId();
    // Stored before the event goes out, so a window that reads the option on hearing it finds the
    // new value. Off is stored as an empty text, which reads like an option never set.
    core::peerOptions().set(peer, kPrivacyMode, on ? "Y" : "");
    // Turning the mode off also clears the key given when it was turned on.
    core::peerOptions().set(peer, kPrivacyImplKey, on ? implKey : std::string());
    postToConnection(session, {{"name", "update_privacy_mode"}});
}

// Virtual displays added per connection, by index.
struct VirtualDisplays
{
    std::mutex mutex;
    std::map<std::string, std::vector<int>> added; // by connection id: a reconnect starts without
};

VirtualDisplays &virtualDisplays()
{
    static VirtualDisplays state;
    return state;
}

} // namespace

// Returns whether the key was handled here; false leaves it to the caller. Privacy mode counts as
// handled even when the peer does not support it, since the user has been told.
bool toggleSessionFlag(SimSession &session, const std::string &key)
{
    if (key == kPrivacyMode) {
        // Any value but "Y" counts as off, so the first toggle of an unset option turns the mode
        // on. A toggle carries no key, so an empty one is stored.
        setPrivacyMode(session, std::string(), core::peerOptions().get(session.connection()->peerId(), kPrivacyMode) != "Y");
        return true;
    }
    if (key == "block-input" || key == "unblock-input") {
        // Nothing is stored for input blocking; the event alone carries the state to the windows.
        postToConnection(session, {{"name", "update_block_input_state"}, {"input_state", key == "block-input" ? "on" : "off"}});
        return true;
    }
    return false;
}

// textureRenderBefore has to be read before the option is written. Comparing it with the value now
// in force keeps a write of the same choice from posting events.
void localOptionChanged(const std::string &key, bool textureRenderBefore)
{
    if (key != "use-texture-render")
        return;
    const bool on = core::useTextureRender();
    if (on == textureRenderBefore)
        return;
    for (const auto &session : runningSessions()) {
        if (!streamsFrames(session->connection()->kind()))
            continue;
        session->setTextureRender(on);
        session->postEvent({{"name", "use_texture_render"}, {"v", on ? "Y" : "N"}});
    }
}

// Counts accepted posts, not matching sessions: with three that match, one of them without a
// stream, the answer is 2.
int followDisplay(const std::string &peerId, int display)
{
    int posted = 0;
    for (const auto &session : runningSessions()) {
        if (session->connection()->peerId() != peerId || !showsDisplays(session->connection()->kind()))
            continue;
        posted += session->postEvent({{"name", "follow_current_display"}, {"display_idx", std::to_string(display)}}) ? 1 : 0;
    }
    return posted;
}

} // namespace quillon::sim

namespace quillon::core {

using nlohmann::json;

void installSessionFlagHandlers()
{
    registerValueHandler("session_toggle_privacy_mode", [](const Args &a) {
        // The wanted state comes with the call, unlike in toggleSessionFlag(), so repeating a call
        // stores the same values again.
        if (auto session = sim::flagSessionOf(a, "session_toggle_privacy_mode"))
            sim::setPrivacyMode(*session, textArg(a, 1), boolArg(a, 2));
        return json();
    });
    // Session options are kept in the peer's options, like the toggles.
    registerValueHandler("session_get_option", [](const Args &a) {
        auto session = sim::flagSessionOf(a, "session_get_option");
        if (!session)
            return json();
        const std::string value = core::peerOptions().get(session->connection()->peerId(), textArg(a, 1));
        // An option never set and one stored as empty text both answer null, so storing an empty
        // text serves to clear it.
        return value.empty() ? json() : json(value);
    });
    registerValueHandler("session_get_use_all_my_displays_for_the_remote_session", [](const Args &a) {
        auto session = sim::flagSessionOf(a, "session_get_use_all_my_displays_for_the_remote_session");
        if (!session)
            return json();
        const std::string value = core::peerOptions().get(session->connection()->peerId(), sim::kUseAllMyDisplays);
        return value.empty() ? json() : json(value);
    });
    registerValueHandler("session_set_use_all_my_displays_for_the_remote_session", [](const Args &a) {
        if (auto session = sim::flagSessionOf(a, "session_set_use_all_my_displays_for_the_remote_session"))
            core::peerOptions().set(session->connection()->peerId(), sim::kUseAllMyDisplays, textArg(a, 1));
        return json();
    });
    registerValueHandler("session_is_keyboard_mode_supported", [](const Args &a) {
        auto session = sim::flagSessionOf(a, "session_is_keyboard_mode_supported");
        // An unknown session and a connection without a peer description both end in a null
        // pointer and answer false.
        const sim::PeerDescription *peer = session ? session->connection()->peer() : nullptr;
        if (!peer)
            return json(false);
        const std::string mode = textArg(a, 1);
        return json(std::find(peer->keyboardModes.begin(), peer->keyboardModes.end(), mode) != peer->keyboardModes.end());
    });
    // The reverse wheel is kept per peer; nothing stored answers none.
    registerValueHandler("session_get_reverse_mouse_wheel_sync", [](const Args &a) {
        auto session = sim::flagSessionOf(a, "session_get_reverse_mouse_wheel_sync");
        if (!session)
            return json();
        const std::string value = core::peerOptions().get(session->connection()->peerId(), "reverse_mouse_wheel");
        return value.empty() ? json() : json(value);
    });
    registerValueHandler("session_set_reverse_mouse_wheel", [](const Args &a) {
        if (auto session = sim::flagSessionOf(a, "session_set_reverse_mouse_wheel"))
            core::peerOptions().set(session->connection()->peerId(), "reverse_mouse_wheel", textArg(a, 1));
        return json();
    });
    // A voice call rings until the peer's user picks up ("voice_call_answer_ms"
    // of its description; never without it) or the call is closed.
    registerValueHandler("session_request_voice_call", [](const Args &a) {
        auto session = sim::flagSessionOf(a, "session_request_voice_call");
        if (!session)
            return json();
        // Recorded before anything is scheduled, so an answer that is due after 0 ms still finds
        // its call.
        const uint64_t call = sim::ringVoiceCall(session->id());
        session->postEvent({{"name", "on_voice_call_waiting"}});
        const auto *peer = session->connection()->peer();
        // With a negative time no answer is scheduled: the call rings until it is closed or a new
        // one takes its place.
        if (peer && peer->voiceCallAnswerMs >= 0) {
            // Weak, so a waiting answer does not keep the session alive; if the session is gone by
            // then, the job does nothing.
            std::weak_ptr<sim::SimSession> weak = session;
            sim::Simulator::instance().scheduler().after(peer->voiceCallAnswerMs, [weak, call] {
                auto self = weak.lock();
                // The check and the removal are one locked step, so when a close and an answer
                // meet, just one of them finds the call.
                if (self && sim::answerVoiceCall(self->id(), call))
                    self->postEvent({{"name", "on_voice_call_started"}});
            });
        }
        return json();
    });
    registerValueHandler("session_close_voice_call", [](const Args &a) {
        if (auto session = sim::flagSessionOf(a, "session_close_voice_call")) {
            // The closed event follows whether or not a call was still ringing, so this also ends
            // a call already answered.
            sim::endVoiceCall(session->id());
            session->postEvent({{"name", "on_voice_call_closed"}});
        }
        return json();
    });
    // Two sound inputs unless the device names its own (none: a computer
    // without a microphone); the voice call's input is kept like a local option.
    registerValueHandler("main_get_sound_inputs", [](const Args &) {
        const json named = sim::deviceSnapshot().value("sound_inputs", json());
        // An empty array is returned as it is; only a missing value or one that is not an array
        // falls back to the two names below.
        if (named.is_array())
            return named;
        return json::array({"Built-in Microphone", "USB Headset Microphone"});
    });
    registerValueHandler("main_audio_support_loopback", [](const Args &) { return json(false); });
    registerValueHandler("get_voice_call_input_device", [](const Args &a) {
        // The flag picks one of two separate options, and the setter below picks by the same rule.
        // Unlike the session options, an empty value is not turned into null.
        return json(core::localOptions().get("", boolArg(a, 0) ? "voice-call-input-cm" : "voice-call-input"));
    });
    registerValueHandler("set_voice_call_input_device", [](const Args &a) {
        core::localOptions().set("", boolArg(a, 0) ? "voice-call-input-cm" : "voice-call-input", textArg(a, 1));
        return json();
    });
    // Virtual displays appear in the platform additions as a list of indices.
    registerValueHandler("session_toggle_virtual_display", [](const Args &a) {
        auto session = sim::flagSessionOf(a, "session_toggle_virtual_display");
        if (!session)
            return json();
        const int index = static_cast<int>(intArg(a, 1));
        const bool on = boolArg(a, 2);
        const auto &connection = session->connection();
        // A copy, so the indices go into the event only and the peer's description stays as it
        // was.
        json additions = connection->peer() && connection->peer()->platformAdditions.is_object() ? connection->peer()->platformAdditions
                                                                                                  : json::object();
        {
            sim::VirtualDisplays &state = sim::virtualDisplays();
            std::lock_guard lock(state.mutex);
            // The first use makes an empty list. Sessions that share the connection work on the
            // same one.
            std::vector<int> &added = state.added[connection->connSessionId()];
            const auto it = std::find(added.begin(), added.end(), index);
            // Repeating a state changes nothing: starting empty, 1 on, 2 on, 2 on again and 1 off
            // leave [2].
            if (on && it == added.end())
                added.push_back(index);
            else if (!on && it != added.end())
                added.erase(it);
            // With no index left the key is taken out altogether, not sent as an empty list.
            if (!added.empty())
                additions["quillon_virtual_displays"] = added;
            else
                additions.erase("quillon_virtual_displays");
        }
        // Sent with the mutex free, even when the list did not change. It carries the complete
        // additions, so a window can replace what it had.
        sim::postToConnection(*session, {{"name", "sync_platform_additions"}, {"platform_additions", additions.dump()}});
        return json();
    });
}

} // namespace quillon::core
