/*
 * Creates, finds and removes observable values in a window's registry, each filed under a text tag
 * that is rebuilt on every access. A page runs initSharedStates before anything looks a state up,
 * because find throws SharedStateMissing instead of creating one, and removeSharedStates takes the
 * same tags out again. Both work on one peer id, so the values of other peers are left alone. The
 * connection kind and the tab count have init and remove calls of their own outside that pair.
 */
#include "shell/shared_states.h"

namespace quillon::shell {

namespace {

const QString zoomCursor = QStringLiteral("zoom-cursor");

} // namespace

SharedStateMissing::SharedStateMissing(const QString &tag)
    : std::runtime_error("no shared state \"" + tag.toStdString() + "\"")
{
}

// Valid once none of the three parts is the placeholder. An empty direct part counts as known,
// since setDirect(true) stores an empty text.
bool ConnectionType::isValid() const
{
    const QString invalid = QLatin1String(InvalidValueStr);
    return secure.value() != invalid && direct.value() != invalid && streamType.value() != invalid;
}

// Option "zoom-cursor" for peer "123" gives "peer_{zoom-cursor}_123"; the braces are literal text.
QString PeerBoolOption::tag(const QString &optionKey, const QString &peerId)
{
    return QStringLiteral("peer_{") + optionKey + QStringLiteral("}_") + peerId;
}

void PeerBoolOption::init(engine::ObjectRegistry &registry, const QString &optionKey, const QString &peerId, const std::function<bool()> &initial)
{
    const QString key = tag(optionKey, peerId);
    // An existing value is set in place, so holders of the pointer see the reset; either branch
    // calls initial exactly once.
    if (auto value = registry.findValue<bool>(key))
        value->set(initial());
    else
        registry.putValue<bool>(key, initial());
}

std::shared_ptr<PeerBoolOption::Value> PeerBoolOption::find(const engine::ObjectRegistry &registry, const QString &optionKey, const QString &peerId)
{
    if (auto value = registry.findValue<bool>(tag(optionKey, peerId)))
        return value;
    throw SharedStateMissing(tag(optionKey, peerId));
}

void PeerBoolOption::remove(engine::ObjectRegistry &registry, const QString &optionKey, const QString &peerId)
{
    registry.remove<Value>(tag(optionKey, peerId));
}

QString ConnectionTypeState::tag(const QString &peerId)
{
    return QStringLiteral("connection_type_") + peerId;
}

void ConnectionTypeState::init(engine::ObjectRegistry &registry, const QString &peerId)
{
    registry.put(std::make_shared<ConnectionType>(), tag(peerId));
}

std::shared_ptr<ConnectionType> ConnectionTypeState::find(const engine::ObjectRegistry &registry, const QString &peerId)
{
    if (auto value = registry.find<ConnectionType>(tag(peerId)))
        return value;
    throw SharedStateMissing(tag(peerId));
}

void ConnectionTypeState::remove(engine::ObjectRegistry &registry, const QString &peerId)
{
    registry.remove<ConnectionType>(tag(peerId));
}

QString RemoteCountState::tag()
{
    return QStringLiteral("remote_count_");
}

void RemoteCountState::init(engine::ObjectRegistry &registry)
{
    // The tag has no peer id, so a registry holds one count; a second init puts it back to 1.
    if (auto value = registry.findValue<int>(tag()))
        value->set(1);
    else
        registry.putValue<int>(tag(), 1);
}

std::shared_ptr<RemoteCountState::Value> RemoteCountState::find(const engine::ObjectRegistry &registry)
{
    if (auto value = registry.findValue<int>(tag()))
        return value;
    throw SharedStateMissing(tag());
}

void RemoteCountState::remove(engine::ObjectRegistry &registry)
{
    registry.remove<Value>(tag());
}

void initSharedStates(engine::ObjectRegistry &registry, const QString &peerId)
{
    PrivacyModeState::init(registry, peerId);
    BlockInputState::init(registry, peerId);
    CurrentDisplayState::init(registry, peerId);
    KeyboardEnabledState::init(registry, peerId);
    ShowRemoteCursorState::init(registry, peerId);
    ShowRemoteCursorLockState::init(registry, peerId);
    RemoteCursorMovedState::init(registry, peerId);
    FingerprintState::init(registry, peerId);
    // The option key is the same constant that removeSharedStates uses; a different spelling there
    // would leave the value registered.
    PeerBoolOption::init(registry, zoomCursor, peerId, [] { return false; });
    UnreadChatCountState::init(registry, peerId);
}

void removeSharedStates(engine::ObjectRegistry &registry, const QString &peerId)
{
    PrivacyModeState::remove(registry, peerId);
    BlockInputState::remove(registry, peerId);
    CurrentDisplayState::remove(registry, peerId);
    ShowRemoteCursorState::remove(registry, peerId);
    ShowRemoteCursorLockState::remove(registry, peerId);
    KeyboardEnabledState::remove(registry, peerId);
    RemoteCursorMovedState::remove(registry, peerId);
    FingerprintState::remove(registry, peerId);
    PeerBoolOption::remove(registry, zoomCursor, peerId);
    UnreadChatCountState::remove(registry, peerId);
}

} // namespace quillon::shell
