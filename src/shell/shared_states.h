// The small per-peer values that a tab, its session, its models and the
// window around them share: each is one observable value in the window's
// registry, under a tag made of a fixed prefix and the peer id. The classes
// only hold static operations; the registered value is the state.
#pragma once

#include "engine/object_registry.h"

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace quillon::shell {

// Looking up a state that was never made is a fault of the caller.
class SharedStateMissing : public std::runtime_error
{
public:
    explicit SharedStateMissing(const QString &tag);
};

// Stands for a part of a connection's kind that is not known yet.
inline constexpr char InvalidValueStr[] = "InvalidValueStr";

// The kind of one peer's connection: secure part, direct part (empty or
// "_relay") and the core's stream type.
class ConnectionType
{
public:
    engine::Observable<QString> secure{QStringLiteral("InvalidValueStr")};
    engine::Observable<QString> direct{QStringLiteral("InvalidValueStr")};
    engine::Observable<QString> streamType{QStringLiteral("InvalidValueStr")};

    void setSecure(bool value) { secure.set(value ? QStringLiteral("secure") : QStringLiteral("insecure")); }
    void setDirect(bool value) { direct.set(value ? QString() : QStringLiteral("_relay")); }
    void setStreamType(const QString &value) { streamType.set(value); }
    bool isValid() const;
};

namespace detail {

// One per-peer observable value: Traits give the tag prefix, the initial
// value and whether a second init resets it.
template<typename T, typename Traits>
struct PeerValueState
{
    using Value = engine::Observable<T>;

    static QString tag(const QString &peerId) { return QLatin1String(Traits::prefix) + peerId; }

    // Never replaces a registered value: views that watch it stay attached.
    static void init(engine::ObjectRegistry &registry, const QString &peerId)
    {
        if (auto value = registry.findValue<T>(tag(peerId))) {
            if (Traits::resets)
                value->set(Traits::initial());
            return;
        }
        registry.putValue<T>(tag(peerId), Traits::initial());
    }

    static std::shared_ptr<Value> find(const engine::ObjectRegistry &registry, const QString &peerId)
    {
        if (auto value = registry.findValue<T>(tag(peerId)))
            return value;
        throw SharedStateMissing(tag(peerId));
    }

    static void remove(engine::ObjectRegistry &registry, const QString &peerId) { registry.remove<Value>(tag(peerId)); }
};

#define QUILLON_PEER_STATE_TRAITS(Name, Type, Prefix, Initial, Resets)                                                 \
    struct Name##Traits                                                                                                \
    {                                                                                                                  \
        static constexpr char prefix[] = Prefix;                                                                       \
        static constexpr bool resets = Resets;                                                                         \
        static Type initial() { return Initial; }                                                                      \
    };

QUILLON_PEER_STATE_TRAITS(PrivacyMode, QString, "privacy_mode_", QString(), false)
QUILLON_PEER_STATE_TRAITS(BlockInput, bool, "block_input_", false, true)
QUILLON_PEER_STATE_TRAITS(CurrentDisplay, int, "current_display_", 0, true)
QUILLON_PEER_STATE_TRAITS(KeyboardEnabled, bool, "keyboard_enabled_", true, true)
QUILLON_PEER_STATE_TRAITS(ShowRemoteCursor, bool, "show_remote_cursor_", false, true)
QUILLON_PEER_STATE_TRAITS(ShowRemoteCursorLock, bool, "show_remote_cursor_lock_", false, true)
QUILLON_PEER_STATE_TRAITS(RemoteCursorMoved, bool, "remote_cursor_moved_", false, true)
QUILLON_PEER_STATE_TRAITS(Fingerprint, QString, "fingerprint_", QString(), true)
QUILLON_PEER_STATE_TRAITS(UnreadChatCount, int, "unread_chat_count_", 0, true)

#undef QUILLON_PEER_STATE_TRAITS

} // namespace detail

struct PrivacyModeState : detail::PeerValueState<QString, detail::PrivacyModeTraits> {};
struct BlockInputState : detail::PeerValueState<bool, detail::BlockInputTraits> {};
struct CurrentDisplayState : detail::PeerValueState<int, detail::CurrentDisplayTraits> {};
struct KeyboardEnabledState : detail::PeerValueState<bool, detail::KeyboardEnabledTraits> {};
struct ShowRemoteCursorState : detail::PeerValueState<bool, detail::ShowRemoteCursorTraits> {};
struct ShowRemoteCursorLockState : detail::PeerValueState<bool, detail::ShowRemoteCursorLockTraits> {};
struct RemoteCursorMovedState : detail::PeerValueState<bool, detail::RemoteCursorMovedTraits> {};
struct FingerprintState : detail::PeerValueState<QString, detail::FingerprintTraits> {};
struct UnreadChatCountState : detail::PeerValueState<int, detail::UnreadChatCountTraits> {};

// A per-peer flag named by an option key ("zoom-cursor").
struct PeerBoolOption
{
    using Value = engine::Observable<bool>;

    static QString tag(const QString &optionKey, const QString &peerId);
    static void init(engine::ObjectRegistry &registry, const QString &optionKey, const QString &peerId, const std::function<bool()> &initial);
    static std::shared_ptr<Value> find(const engine::ObjectRegistry &registry, const QString &optionKey, const QString &peerId);
    static void remove(engine::ObjectRegistry &registry, const QString &optionKey, const QString &peerId);
};

// The connection kind outlives a page rebuilt in its tab: a second init keeps it.
struct ConnectionTypeState
{
    static QString tag(const QString &peerId);
    static void init(engine::ObjectRegistry &registry, const QString &peerId);
    static std::shared_ptr<ConnectionType> find(const engine::ObjectRegistry &registry, const QString &peerId);
    static void remove(engine::ObjectRegistry &registry, const QString &peerId);
};

// The number of tabs of one window.
struct RemoteCountState
{
    using Value = engine::Observable<int>;

    static QString tag();
    static void init(engine::ObjectRegistry &registry);
    static std::shared_ptr<Value> find(const engine::ObjectRegistry &registry);
    static void remove(engine::ObjectRegistry &registry);
};

// The ten states a remote-control or camera page makes and removes.
void initSharedStates(engine::ObjectRegistry &registry, const QString &peerId);
void removeSharedStates(engine::ObjectRegistry &registry, const QString &peerId);

} // namespace quillon::shell
