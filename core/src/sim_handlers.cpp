// The session operations of the stand-in core, answered by the simulated
// peers. What the app sends is checked: an unknown session id or a display
// the session lacks is logged and ignored.
#include "config_store.h"
#include "core_environment.h"
#include "engine_message.h"
#include "core_registry.h"
#include "sim_log.h"
#include "sim_session_flags.h"
#include "sim_shortcuts.h"
#include "sim_simulator.h"

#include <quillon/pixelbuffer_texture.h>

#include <cstring>
#include <optional>

namespace quillon::core {

using nlohmann::json;
using sim::Simulator;

namespace {

// The simulated user types for a moment before answering a chat line, and
// quotes only short ones.
constexpr int kChatReplyDelayMs = 400;
// Counted in bytes of the text, not in characters, and inclusive: a line of 64 bytes is still
// quoted whole, one of 65 gets the bare answer, so no quoted text is cut in the middle of a
// character.
constexpr std::size_t kChatEchoBytes = 64;

// Looks the id up afresh on each call and returns null for one not found, so each caller must test
// the result before using it. The shared pointer keeps the session alive while the handler works
// with it. The op text serves only the log line.
std::shared_ptr<sim::SimSession> sessionOf(const Args &args, std::size_t index, const char *op)
{
    const std::string id = textArg(args, index);
    auto session = Simulator::instance().find(id);
    if (!session)
        sim::logLine(std::string(op) + ": unknown session " + (id.empty() ? std::string("(none)") : id) + " ignored");
    return session;
}

// A display index as it came: usize arguments arrive as unsigned 64-bit
// numbers, i32 ones as signed.
std::optional<int64_t> displayNumber(const Args &args, std::size_t index)
{
    // An absent argument gives none, as does one that is not an integer. That differs from -1,
    // which is a number that did arrive.
    if (index >= args.size())
        return std::nullopt;
    const json &value = args[index];
    // This test has to come before the signed one, because is_number_integer is also true for
    // unsigned values in nlohmann's json. The other way round, a huge unsigned number would be
    // read straight into a signed one.
    if (value.is_number_unsigned()) {
        const auto n = value.get<uint64_t>();
        // Whatever does not fit a signed 64-bit number becomes -1: 3 stays 3, while
        // 18446744073709551615, which is -1 sent as a usize, comes back as -1.
        return n <= static_cast<uint64_t>(INT64_MAX) ? std::optional<int64_t>(static_cast<int64_t>(n)) : std::optional<int64_t>(-1);
    }
    if (value.is_number_integer())
        return value.get<int64_t>();
    return std::nullopt;
}

// The display when the session's connection has it, else logged and none.
std::optional<int> checkedDisplay(const sim::SimSession &session, const Args &args, std::size_t index, const char *op)
{
    const auto display = displayNumber(args, index);
    // The 64-bit number is checked before it is narrowed to int below, so a large index is refused
    // instead of wrapping round to a display that exists.
    if (!display || !session.connection()->validDisplay(*display)) {
        sim::logLine(std::string(op) + ": session " + session.id() + " has no display "
                     + (display ? std::to_string(*display) : std::string("(none)")) + ", ignored");
        return std::nullopt;
    }
    // The narrowing relies on validDisplay having accepted the number just above.
    return static_cast<int>(*display);
}

// Frame calls are made per frame: check the range without logging.
std::optional<int> frameDisplay(const Args &args, std::size_t index)
{
    const auto display = displayNumber(args, index);
    // Accepts 0 to 1023 and turns away both -1 and a missing argument. Unlike checkedDisplay it
    // does not ask the connection, so a result here does not mean that the session has this
    // display.
    if (!display || *display < 0 || *display >= 1024)
        return std::nullopt;
    return static_cast<int>(*display);
}

// Reads the flags of session_add_sync by their position and lets the first one set win: with both
// 2 and 6 set the session is a file transfer. Position 5 is skipped on purpose, since the caller
// combines it with position 4 into options.rdp. With no flag set it is a default connection.
ConnType kindOf(const Args &a)
{
    // isFileTransfer, isViewCamera, isPortForward, isRdp, isTerminal
    if (boolArg(a, 2))
        return ConnType::fileTransfer;
    if (boolArg(a, 3))
        return ConnType::viewCamera;
    if (boolArg(a, 4))
        return ConnType::portForward; // an RDP tunnel too
    if (boolArg(a, 6))
        return ConnType::terminal;
    return ConnType::defaultConn;
}

// Serves both start calls. The optional keeps two cases apart for Simulator::start: session_start
// passes no display list at all, while session_start_with_displays passes one, which is an empty
// array when the argument is absent.
void startStream(EnginePort port, const Args &a, bool withDisplays)
{
    std::optional<json> displays;
    if (withDisplays)
        displays = a.size() > 2 ? a[2] : json::array();
    Simulator::instance().start(port, textArg(a, 0), textArg(a, 1), displays);
}

} // namespace

// Arguments are read by position, so an index used here must match the order in which the app
// passes them. Handlers with nothing to report return json(), which is null. They run after this
// function has returned, so what they capture is captured by value.
void installSessionHandlers()
{
    // Lifecycle.
    registerValueHandler("session_add_sync", [](const Args &a) {
        const std::string peerId = textArg(a, 1);
        sim::ConnectOptions options;
        // The password offered with this call and the one stored for the peer are handed over as
        // separate options, so the simulator can tell where each came from.
        options.offeredPassword = textArg(a, 9);
        options.rememberedPassword = peerOptions().get(peerId, "password");
        options.forceRelay = boolArg(a, 8);
        const std::string connToken = textArg(a, 11);
        // A token that is not accepted does not stop the session from being added; it only leaves
        // tokenAccepted false. The log line below is skipped for an empty token, since then none
        // was offered.
        options.tokenAccepted = Simulator::instance().vouches(peerId, connToken);
        if (!connToken.empty() && !options.tokenAccepted)
            sim::logLine("session " + textArg(a, 0) + ": the connection token is not one of peer " + peerId + "'s, the peer asks as usual");
        options.loginMethod = textArg(a, 12);
        options.terminalAdmin = CoreEnvironment::get("IS_TERMINAL_ADMIN") == "Y";
        // Position 5 counts only together with the port-forward flag at 4. For such a call kindOf
        // gives portForward, unless flag 2 or 3 is set as well, and this option is what marks the
        // tunnel as RDP.
        options.rdp = boolArg(a, 4) && boolArg(a, 5);
        return json(Simulator::instance().add(textArg(a, 0), peerId, kindOf(a), std::move(options)));
    });
    registerValueHandler("session_add_existed_sync", [](const Args &a) {
        // A missing display list is passed on as an empty array, not as null, so join gets an
        // array whenever the argument is left out.
        return json(Simulator::instance().join(textArg(a, 0), textArg(a, 1), a.size() > 2 ? a[2] : json::array(), boolArg(a, 3)));
    });
    registerStreamHandler("session_start", [](EnginePort port, const Args &a) { startStream(port, a, false); });
    registerStreamHandler("session_start_with_displays", [](EnginePort port, const Args &a) { startStream(port, a, true); });
    registerValueHandler("session_close", [](const Args &a) {
        // Both calls take the bare id without going through sessionOf, so this handler logs
        // nothing of its own about an unknown id.
        sim::forgetShortcutSession(textArg(a, 0));
        Simulator::instance().close(textArg(a, 0));
        return json();
    });
    registerValueHandler("will_session_close_close_session", [](const Args &a) {
        auto session = sessionOf(a, 0, "will_session_close_close_session");
        // True when no other session uses the same connection: a count of 1 gives true, a count of
        // 2 gives false. An unknown session also gives true. The null test must stay first,
        // because the right side dereferences the session.
        return json(!session || Simulator::instance().sharing(*session->connection()) <= 1);
    });
    registerValueHandler("session_is_multi_ui_session", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_is_multi_ui_session");
        // The opposite of the previous answer for a known session, but an unknown one gives false
        // here, so the two handlers are not plain negations of each other.
        return json(session && Simulator::instance().sharing(*session->connection()) > 1);
    });
    registerValueHandler("peer_get_sessions_count", [](const Args &a) {
        // The cast makes the count cross as an unsigned JSON number, whatever type count returns.
        return json(static_cast<uint64_t>(Simulator::instance().count(textArg(a, 0), intArg(a, 1))));
    });
    registerValueHandler("session_reconnect", [](const Args &a) {
        if (auto session = sessionOf(a, 0, "session_reconnect"))
            session->connection()->reconnect(boolArg(a, 1));
        return json();
    });
    registerValueHandler("session_get_conn_session_id", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_get_conn_session_id");
        // An unknown session gives an empty text here, whereas the token handler below gives null
        // both for an unknown session and for an empty token.
        return json(session ? session->connection()->connSessionId() : std::string());
    });
    registerValueHandler("session_get_conn_token", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_get_conn_token");
        const std::string token = session ? session->connection()->connToken() : std::string();
        return token.empty() ? json() : json(token);
    });
    registerValueHandler("session_get_platform", [](const Args &a) {
        // A false argument asks about this computer. That is settled when the core is built and
        // answered before any lookup, so the session id is neither checked nor logged in this
        // case.
        if (!boolArg(a, 1)) {
#if defined(_WIN32)
            return json("Windows");
#else
            return json("Linux");
#endif
        }
        auto session = sessionOf(a, 0, "session_get_platform");
        // The peer description can be null even when the session is known, so both are tested;
        // either one missing gives an empty text.
        const auto *peer = session ? session->connection()->peer() : nullptr;
        return json(peer ? peer->platform : std::string());
    });

    // Logging in.
    registerValueHandler("session_login", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_login");
        if (!session)
            return json();
        const auto &connection = session->connection();
        const std::string password = textArg(a, 3);
        // Only a password the peer took is remembered, sealed in the peer's options.
        if (connection->passwordMatches(password))
            peerOptions().set(connection->peerId(), "password", boolArg(a, 4) ? password : std::string());
        // Called whether or not the password matched, so the connection is what deals with a wrong
        // one; the test above decides only about storing.
        connection->login(textArg(a, 1), textArg(a, 2), password);
        return json();
    });
    registerValueHandler("session_restart_remote_device", [](const Args &a) {
        if (auto session = sessionOf(a, 0, "session_restart_remote_device"))
            session->connection()->restartPeer();
        return json();
    });
    registerValueHandler("session_switch_sides", [](const Args &a) {
        if (auto session = sessionOf(a, 0, "session_switch_sides"))
            session->connection()->switchSides();
        return json();
    });

    // Elevation and the peer's lock screen; the passwords are never logged.
    registerValueHandler("session_elevate_direct", [](const Args &a) {
        if (auto session = sessionOf(a, 0, "session_elevate_direct"))
            session->connection()->elevateDirect();
        return json();
    });
    registerValueHandler("session_elevate_with_logon", [](const Args &a) {
        if (auto session = sessionOf(a, 0, "session_elevate_with_logon"))
            session->connection()->elevateWithLogon(textArg(a, 1), textArg(a, 2));
        return json();
    });
    registerValueHandler("session_lock_screen", [](const Args &a) {
        if (auto session = sessionOf(a, 0, "session_lock_screen"))
            session->connection()->lockScreen();
        return json();
    });
    registerValueHandler("session_ctrl_alt_del", [](const Args &a) {
        if (auto session = sessionOf(a, 0, "session_ctrl_alt_del"))
            session->connection()->ctrlAltDel();
        return json();
    });
    // The host side: which session's window has the keys, and whether the
    // local system's shortcuts are held back for it.
    registerValueHandler("set_cur_session_id", [](const Args &a) {
        // The id is taken as it comes, without sessionOf. The flag set by the next handler carries
        // no session id at all.
        Simulator::instance().setCurrentSession(textArg(a, 0));
        return json();
    });
    registerValueHandler("host_stop_system_key_propagate", [](const Args &a) {
        Simulator::instance().setSystemKeysStopped(boolArg(a, 0));
        return json();
    });
    registerValueHandler("session_input_os_password", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_input_os_password");
        const std::string password = textArg(a, 1);
        // An empty password is dropped silently, so the peer is not sent an empty entry.
        if (session && !password.empty())
            session->connection()->inputOsPassword(password);
        return json();
    });

    // The peer's options; those named like a password are sealed at rest by the store.
    registerValueHandler("session_peer_option", [](const Args &a) {
        // Key and value come from the app as they are and go into the same store as the dedicated
        // handlers below. Setting "view_style" through this call therefore changes what
        // session_get_view_style answers.
        if (auto session = sessionOf(a, 0, "session_peer_option"))
            peerOptions().set(session->connection()->peerId(), textArg(a, 1), textArg(a, 2));
        return json();
    });
    registerValueHandler("session_get_peer_option", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_get_peer_option");
        return json(session ? peerOptions().get(session->connection()->peerId(), textArg(a, 1)) : std::string());
    });

    // Custom image quality and frame rate, kept per peer.
    registerValueHandler("session_get_custom_image_quality", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_get_custom_image_quality");
        if (!session)
            return json();
        const std::string value = peerOptions().get(session->connection()->peerId(), "custom_image_quality");
        // Null is returned for an unknown session, an empty value and a text that does not parse,
        // so the app sees one "not set" answer for them all.
        int32_t quality = 0;
        try {
            if (value.empty())
                return json();
            // std::stoi throws both for text that does not start with a number and for one out of
            // int's range; the catch turns either into null. Trailing characters are accepted:
            // "50x" reads as 50.
            quality = static_cast<int32_t>(std::stoi(value));
        } catch (const std::exception &) {
            return json();
        }
        // An Int32List crosses as typed data.
        std::vector<std::uint8_t> bytes(sizeof quality);
        // Copies the four bytes in the machine's own byte order, so 50 becomes 32 00 00 00 in hex
        // on a little-endian machine. The subtype given to json::binary marks them as 32-bit
        // integers and not as plain bytes.
        std::memcpy(bytes.data(), &quality, sizeof quality);
        return json::binary(std::move(bytes), kInt32TypedData);
    });
    registerValueHandler("session_set_custom_image_quality", [](const Args &a) {
        // Stored as decimal text, which is the form the getter above parses.
        if (auto session = sessionOf(a, 0, "session_set_custom_image_quality"))
            peerOptions().set(session->connection()->peerId(), "custom_image_quality", std::to_string(intArg(a, 1)));
        return json();
    });
    registerValueHandler("session_set_custom_fps", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_set_custom_fps");
        if (!session)
            return json();
        const auto fps = static_cast<int>(intArg(a, 1));
        // The rate goes to two places: the store keeps it for the peer, and the connection is told
        // so that it applies to the running one. Leaving out either step would make the two
        // disagree.
        peerOptions().set(session->connection()->peerId(), "custom-fps", std::to_string(fps));
        session->connection()->setCustomFps(fps);
        return json();
    });
    registerValueHandler("session_get_enable_trusted_devices", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_get_enable_trusted_devices");
        return json(session && session->connection()->trustedDevices());
    });
    registerValueHandler("session_send_selected_session_id", [](const Args &a) {
        if (auto session = sessionOf(a, 0, "session_send_selected_session_id"))
            session->connection()->selectWindowsSession(textArg(a, 1));
        return json();
    });
    // The note on a connection, kept with it.
    registerValueHandler("session_send_note", [](const Args &a) {
        // The note is set on the connection and not on the session, so sessions that share a
        // connection read the same note back.
        if (auto session = sessionOf(a, 0, "session_send_note"))
            session->connection()->setAuditNote(textArg(a, 1));
        return json();
    });
    registerValueHandler("session_get_last_audit_note", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_get_last_audit_note");
        return json(session ? session->connection()->auditNote() : std::string());
    });
    registerValueHandler("session_get_remember", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_get_remember");
        if (!session)
            return json();
        // Tells only whether a password is stored, never the password itself. An unknown session
        // gives null instead of false.
        return json(!peerOptions().get(session->connection()->peerId(), "password").empty());
    });
    registerValueHandler("session_send2fa", [](const Args &a) {
        if (auto session = sessionOf(a, 0, "session_send2fa"))
            session->connection()->sendSecondFactor(textArg(a, 1));
        return json();
    });

    // Displays.
    registerValueHandler("session_switch_display", [](const Args &a) {
        // The session id is argument 1 here, not argument 0 as in the calls around it, and the
        // displays are argument 2.
        auto session = sessionOf(a, 1, "session_switch_display");
        if (!session)
            return json();
        const auto displays = Simulator::validDisplays(*session->connection(), a.size() > 2 ? a[2] : json(), "session_switch_display");
        // When none of the requested displays is valid, the session goes on capturing what it did
        // before instead of being switched to an empty list.
        if (!displays.empty())
            session->capture(displays);
        return json();
    });
    registerValueHandler("session_change_resolution", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_change_resolution");
        if (!session)
            return json();
        // The display is settled first because the offered resolutions are looked up for that
        // display.
        const auto display = checkedDisplay(*session, a, 1, "session_change_resolution");
        if (!display)
            return json();
        const auto width = intArg(a, 2);
        const auto height = intArg(a, 3);
        // A size the display does not offer is logged and dropped here, so changeResolution is
        // only reached with one that offersResolution accepted.
        if (!session->connection()->offersResolution(*display, static_cast<int>(width), static_cast<int>(height))) {
            sim::logLine("session_change_resolution: " + std::to_string(width) + " x " + std::to_string(height) + " is not offered, ignored");
            return json();
        }
        session->connection()->changeResolution(*display, static_cast<int>(width), static_cast<int>(height));
        return json();
    });
    registerValueHandler("session_refresh", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_refresh");
        if (session) {
            if (const auto display = checkedDisplay(*session, a, 1, "session_refresh"))
                session->refresh(*display);
        }
        return json();
    });
    registerValueHandler("session_request_new_display_init_msgs", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_request_new_display_init_msgs");
        if (!session)
            return json();
        // -1 (all displays) arrives as the largest unsigned number.
        const auto number = displayNumber(a, 1);
        // Comparing an empty optional with -1 is false, so a missing or non-numeric argument does
        // not count as "all displays". It falls through to checkedDisplay, which logs it.
        if (number == -1) {
            // No display stands for all of them. This has to be decided before checkedDisplay is
            // asked, as that expects the number of a single display.
            session->resendDisplayInit(std::nullopt);
        } else if (const auto display = checkedDisplay(*session, a, 1, "session_request_new_display_init_msgs")) {
            session->resendDisplayInit(*display);
        }
        return json();
    });

    // Frames, read in place between a frame-ready item and the next call.
    registerValueHandler("session_get_rgba_size", [](const Args &a) {
        // Uses find directly instead of sessionOf, so a call made for each frame does not write a
        // log line each time once the session is gone.
        auto session = Simulator::instance().find(textArg(a, 0));
        const auto display = frameDisplay(a, 1);
        // A size of 0 covers an unknown session and a display number out of range. Both arms are
        // unsigned 64-bit, so the answer has one number type throughout.
        return json(session && display ? session->rgbaSize(*display) : uint64_t(0));
    });
    registerValueHandler("session_next_rgba", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_next_rgba");
        const auto display = frameDisplay(a, 1);
        if (session && display)
            session->nextRgba(*display);
        return json();
    });

    // Pixel-buffer textures: the app's address of a quillon_pixelbuffer_texture, 0 to unregister.
    registerValueHandler("session_register_pixelbuffer_texture", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_register_pixelbuffer_texture");
        const auto display = frameDisplay(a, 1);
        if (!session || !display)
            return json();
        // Anything but an unsigned number, a missing argument included, counts as 0 and becomes a
        // null pointer, which unregisters the texture.
        const uint64_t address = a.size() > 2 && a[2].is_number_unsigned() ? a[2].get<uint64_t>() : 0;
        // The texture-render setting is read at this moment and passed along, so the session gets
        // its value as of the registration.
        session->registerTexture(*display, reinterpret_cast<const quillon_pixelbuffer_texture *>(static_cast<uintptr_t>(address)),
                                 useTextureRender());
        return json();
    });
    registerValueHandler("session_register_gpu_texture", [](const Args &a) {
        sim::logLine("session_register_gpu_texture: this core renders no GPU textures, ignored");
        (void)a;
        return json();
    });

    // View and scroll style, edge thickness and the session's UI options, kept per peer.
    struct PeerText
    {
        // Each row yields one getter and one setter: the first two fields are the names they are
        // registered under, and key is the option both use in the peer's store. A further plain
        // text option needs only a new row.
        const char *get;
        const char *set;
        const char *key;
    };
    for (const PeerText &t : {PeerText{"session_get_view_style", "session_set_view_style", "view_style"},
                              PeerText{"session_get_scroll_style", "session_set_scroll_style", "scroll_style"},
                              PeerText{"session_get_displays_as_individual_windows",
                                       "session_set_displays_as_individual_windows", "displays_as_individual_windows"}}) {
        const std::string key = t.key;
        // The handlers outlive the row, which is gone after the loop. Copying the bare pointer is
        // enough because it points to a string literal, which lasts as long as the program.
        const char *get = t.get;
        registerValueHandler(get, [key, get](const Args &a) {
            auto session = sessionOf(a, 0, get);
            if (!session)
                return json();
            const std::string value = peerOptions().get(session->connection()->peerId(), key);
            if (!value.empty())
                return json(value);
            // Unset: the view fits the window; the scroll style is left to the app.
            return key == "view_style" ? json("adaptive") : json();
        });
        const char *set = t.set;
        // The text is stored without checking. Storing an empty one makes the getter treat the
        // option as unset again.
        registerValueHandler(set, [key, set](const Args &a) {
            if (auto session = sessionOf(a, 0, set))
                peerOptions().set(session->connection()->peerId(), key, textArg(a, 1));
            return json();
        });
    }
    // Image quality and codecs, kept per peer like the view style.
    registerValueHandler("session_get_image_quality", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_get_image_quality");
        if (!session)
            return json();
        const std::string value = peerOptions().get(session->connection()->peerId(), "image_quality");
        // The default is only answered, not written to the store, so the peer's option stays unset
        // until the app sets it.
        return json(value.empty() ? std::string("balanced") : value);
    });
    registerValueHandler("session_set_image_quality", [](const Args &a) {
        if (auto session = sessionOf(a, 0, "session_set_image_quality"))
            peerOptions().set(session->connection()->peerId(), "image_quality", textArg(a, 1));
        return json();
    });
    registerValueHandler("session_alternative_codecs", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_alternative_codecs");
        const sim::PeerDescription *peer = session ? session->connection()->peer() : nullptr;
        // Sent as JSON text inside a string, not as an object. An unknown session, a missing
        // description and a value that is not an object all give "{}", so the app can parse the
        // answer in each case.
        return json(peer && peer->alternativeCodecs.is_object() ? peer->alternativeCodecs.dump() : std::string("{}"));
    });
    registerValueHandler("session_change_prefer_codec", [](const Args &a) {
        // Only logs the preference already stored under "codec-preference"; the call itself
        // changes neither the store nor the connection.
        if (auto session = sessionOf(a, 0, "session_change_prefer_codec"))
            sim::logLine("session_change_prefer_codec: " + peerOptions().get(session->connection()->peerId(), "codec-preference"));
        return json();
    });
    registerValueHandler("session_get_displays_as_individual_windows", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_get_displays_as_individual_windows");
        return session ? json(peerOptions().get(session->connection()->peerId(), "displays_as_individual_windows")) : json();
    });
    registerValueHandler("session_set_displays_as_individual_windows", [](const Args &a) {
        if (auto session = sessionOf(a, 0, "session_set_displays_as_individual_windows"))
            peerOptions().set(session->connection()->peerId(), "displays_as_individual_windows", textArg(a, 1));
        return json();
    });
    // This computer as the stand-in describes it: local options set by a
    // test or a demo ("main-display" a JSON text, "wayland" "Y").
    registerValueHandler("main_get_main_display", [](const Args &) { return json(localOptions().get("", "main-display")); });
    registerValueHandler("main_current_is_wayland", [](const Args &) { return json(localOptions().get("", "wayland") == "Y"); });
    registerValueHandler("main_has_file_clipboard", [](const Args &) { return json(true); });
    registerValueHandler("session_get_edge_scroll_edge_thickness", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_get_edge_scroll_edge_thickness");
        if (!session)
            return json();
        const std::string value = peerOptions().get(session->connection()->peerId(), "edge-scroll-edge-thickness");
        try {
            // 100 is answered when nothing is stored, and the catch gives the same for text that
            // does not parse or is out of range. A stored "250" gives 250.
            return json(value.empty() ? 100 : std::stoi(value));
        } catch (const std::exception &) {
            return json(100);
        }
    });
    registerValueHandler("session_set_edge_scroll_edge_thickness", [](const Args &a) {
        if (auto session = sessionOf(a, 0, "session_set_edge_scroll_edge_thickness"))
            peerOptions().set(session->connection()->peerId(), "edge-scroll-edge-thickness", std::to_string(intArg(a, 1)));
        return json();
    });
    registerValueHandler("session_get_ui_option", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_get_ui_option");
        if (!session)
            return json();
        // Read through peerUiOptions, the store the setter below writes, while the other per-peer
        // handlers here use peerOptions. An empty value is reported as null.
        const std::string value = peerUiOptions().get(session->connection()->peerId(), textArg(a, 1));
        return value.empty() ? json() : json(value);
    });
    registerValueHandler("session_set_ui_option", [](const Args &a) {
        if (auto session = sessionOf(a, 0, "session_set_ui_option"))
            peerUiOptions().set(session->connection()->peerId(), textArg(a, 1), textArg(a, 2));
        return json();
    });

    // Session toggles, kept per peer: "Y" while on.
    registerValueHandler("session_toggle_option", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_toggle_option");
        const std::string key = textArg(a, 1);
        // The order matters: the session is tested before it is dereferenced, and
        // toggleSessionFlag gets the key before the store does. When it returns true the key has
        // been dealt with, and the store is not flipped here.
        if (!session || key.empty() || sim::toggleSessionFlag(*session, key))
            return json();
        const std::string peer = session->connection()->peerId();
        // Only an exact "Y" counts as on and is replaced by an empty text. Anything else, such as
        // "N" or nothing, counts as off and becomes "Y", so two calls in a row end up off.
        peerOptions().set(peer, key, peerOptions().get(peer, key) == "Y" ? std::string() : std::string("Y"));
        return json();
    });
    for (const char *op : {"session_get_toggle_option", "session_get_toggle_option_sync"}) {
        // One body serves both names; op is kept so that the log line shows the one that was
        // called. An unknown session reads as off.
        registerValueHandler(op, [op](const Args &a) {
            auto session = sessionOf(a, 0, op);
            return json(session && peerOptions().get(session->connection()->peerId(), textArg(a, 1)) == "Y");
        });
    }

    // Keyboard mode: the one set for the peer, else the one its description gives, else none.
    registerValueHandler("session_get_keyboard_mode", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_get_keyboard_mode");
        if (!session)
            return json();
        const auto &connection = session->connection();
        std::string mode = peerOptions().get(connection->peerId(), "keyboard_mode");
        // The description is consulted only when nothing is stored, and it may be absent. Storing
        // an empty mode through the setter therefore brings the description's mode back.
        if (mode.empty() && connection->peer())
            mode = connection->peer()->keyboardMode;
        return mode.empty() ? json() : json(mode);
    });
    registerValueHandler("session_set_keyboard_mode", [](const Args &a) {
        if (auto session = sessionOf(a, 0, "session_set_keyboard_mode"))
            peerOptions().set(session->connection()->peerId(), "keyboard_mode", textArg(a, 1));
        return json();
    });

    // Trackpad speed: the one stored for the peer, else the description's, else none.
    registerValueHandler("session_get_trackpad_speed", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_get_trackpad_speed");
        if (!session)
            return json();
        const auto &connection = session->connection();
        const std::string stored = peerOptions().get(connection->peerId(), "trackpad_speed");
        // A stored text hides the description's speed even when it cannot be parsed: the answer is
        // then null, with no fall back to the description.
        if (!stored.empty()) {
            try {
                return json(std::stoi(stored));
            } catch (const std::exception &) {
                return json();
            }
        }
        // Two things can be missing: the description, and the speed within it. Both are tested
        // before the value is taken.
        if (connection->peer() && connection->peer()->trackpadSpeed)
            return json(*connection->peer()->trackpadSpeed);
        return json();
    });
    registerValueHandler("session_set_trackpad_speed", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_set_trackpad_speed");
        if (!session)
            return json();
        const auto &connection = session->connection();
        // Lets a simulated peer play a failing store. The throw comes before the write, so the
        // speed stored earlier is kept.
        if (connection->peer() && connection->peer()->trackpadSpeedStoreFails)
            throw CoreError{"failed", "the trackpad speed could not be stored"};
        peerOptions().set(connection->peerId(), "trackpad_speed", std::to_string(intArg(a, 1)));
        return json();
    });

    // Cursor.
    registerValueHandler("session_get_cursor_shape", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_get_cursor_shape");
        // An unknown session gives null; otherwise the connection's answer for the given cursor id
        // is passed through unchanged.
        return session ? session->connection()->sentCursorShape(textArg(a, 1)) : json();
    });

    // Input.
    registerValueHandler("session_send_mouse", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_send_mouse");
        if (!session)
            return json();
        // The false argument turns exceptions off, so malformed text yields a discarded value.
        // That is not an object either, so the one test below catches broken JSON as well as valid
        // JSON of another kind, such as [1].
        const json message = json::parse(textArg(a, 1), nullptr, false);
        if (!message.is_object()) {
            sim::logLine("session_send_mouse: a message that is not a JSON object ignored");
            return json();
        }
        session->connection()->sendMouse(message);
        return json();
    });
    registerValueHandler("session_input_string", [](const Args &a) {
        if (auto session = sessionOf(a, 0, "session_input_string"))
            session->connection()->inputText(textArg(a, 1));
        return json();
    });
    registerValueHandler("session_handle_ui_key_event", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_handle_ui_key_event");
        if (!session)
            return json();
        const auto usbHid = static_cast<int32_t>(intArg(a, 2));
        // A key that fires one of the user's shortcuts never reaches the peer.
        bool consumed = false;
        // matchShortcut reports two separate things: the action decides whether the app gets an
        // event, and consumed alone decides whether the key is kept from the peer. A key can thus
        // be held back without an event being posted.
        if (const auto action = sim::matchShortcut(session->id(), usbHid, boolArg(a, 4), consumed))
            session->postEvent(json{{"name", "shortcut_triggered"}, {"action", *action}});
        if (!consumed)
            session->connection()->uiKey(textArg(a, 1), usbHid, boolArg(a, 4));
        return json();
    });
    registerValueHandler("session_input_key", [](const Args &a) {
        // Goes straight to the connection without matchShortcut, so keys sent this way do not fire
        // the user's shortcuts.
        if (auto session = sessionOf(a, 0, "session_input_key"))
            session->connection()->inputKey(textArg(a, 1), boolArg(a, 2), boolArg(a, 3));
        return json();
    });

    // Chat: the peer's user answers every line, a moment later, on the
    // session that sent it.
    registerValueHandler("session_send_chat", [](const Args &a) {
        auto session = sessionOf(a, 0, "session_send_chat");
        // A line sent before the connection is up, or after it has left the connected phase, gets
        // no reply and no log line.
        if (!session || session->connection()->phase() != sim::Phase::connected)
            return json();
        const std::string text = textArg(a, 1);
        const std::string reply = text.size() <= kChatEchoBytes ? "Got it: " + text : std::string("Got it.");
        // The connection's latency is added to the typing time: with a latency of 50 the reply is
        // due after 450 ms.
        const int delay = kChatReplyDelayMs + session->connection()->latencyMs();
        // A weak pointer, so a pending reply does not keep a closed session alive. If the session
        // is gone when the time comes, lock gives null and nothing is posted. The reply text is
        // copied into the task because this handler has long returned by then.
        std::weak_ptr<sim::SimSession> weak = session;
        Simulator::instance().scheduler().after(delay, [weak, reply] {
            if (auto target = weak.lock())
                target->postEvent(json{{"name", "chat_client_mode"}, {"text", reply}});
        });
        return json();
    });
}

} // namespace quillon::core

// Called directly as a C function and not through the handler registry, so the pixels are reached
// by pointer instead of being copied into JSON. Their length comes from session_get_rgba_size. The
// session pointer held here ends with the call, so it does not keep the returned memory alive for
// the caller.
extern "C" QUILLON_EXPORT const uint8_t *session_get_rgba(const char *sessionId, int32_t display)
{
    // A null id, a negative display and an unknown session all give null, without a log line, so
    // the caller must test the result before reading.
    if (!sessionId || display < 0)
        return nullptr;
    auto session = quillon::sim::Simulator::instance().find(sessionId);
    return session ? session->rgba(display) : nullptr;
}
