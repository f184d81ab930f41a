/*
 * Turns matched key presses into local actions and consumes the rest of each such key. tryDispatch
 * marks the pressed key as fired in state shared by the window's sessions, then runs the action at
 * once or stores it until the key-up. The stored entries point back at their dispatcher, so a
 * dispatcher withdraws its own before it goes away. After a view-only shortcut,
 * resumeModifiersAfterViewOnly collects the held modifiers and takeModifiersToRestore hands them
 * out once.
 */
#include "input/local_ui_shortcut_dispatcher.h"

#include "input/input_log.h"

#include "bridge/core_call_error.h"
#include "engine/engine.h"

namespace quillon::input {

std::shared_ptr<LocalShortcutWindowState> LocalShortcutWindowState::of(engine::Engine &engine)
{
    if (auto state = engine.registry().find<LocalShortcutWindowState>())
        return state;
    return engine.registry().put(std::make_shared<LocalShortcutWindowState>());
}

void LocalShortcutWindowState::noteKey(const UiKeyEvent &event)
{
    if (event.kind == KeyKind::up) {
        m_physical.removeAll(event.usage);
        m_logical.remove(event.qtKey);
        return;
    }
    // Repeats arrive here too; the check keeps one entry per key and its place in press order.
    if (!m_physical.contains(event.usage))
        m_physical.append(event.usage);
    m_logical.insert(event.qtKey);
}

LocalUiShortcutDispatcher::LocalUiShortcutDispatcher(std::shared_ptr<LocalShortcutWindowState> window, std::function<void(const QString &)> onAction)
    : m_window(std::move(window))
    , m_onAction(std::move(onAction))
{
}

LocalUiShortcutDispatcher::~LocalUiShortcutDispatcher()
{
    clear();
}

bool LocalUiShortcutDispatcher::isDeferred(const QString &action)
{
    static const QSet<QString> deferred{QStringLiteral("close_tab"),      QStringLiteral("switch_tab_next"), QStringLiteral("switch_tab_prev"),
                                        QStringLiteral("restart_remote"), QStringLiteral("switch_sides"),    QStringLiteral("toggle_chat"),
                                        QStringLiteral("send_clipboard_keystrokes")};
    return deferred.contains(action);
}

bool LocalUiShortcutDispatcher::tryDispatch(const UiKeyEvent &event, const Matcher &match, bool viewOnly)
{
    auto &fired = m_window->firedKeys;
    if (event.kind == KeyKind::up) {
        // A key that fired nothing is left to the caller; one that did loses its mark here, so its
        // next press can match again.
        if (!fired.remove(event.usage))
            return false;
        // The key-up may reach another session of the window: the action
        // runs on the dispatcher that recorded it.
        const auto deferred = m_window->keyUpActions.take(event.usage);
        // Null when nothing waits for this key: the action already ran on the press, or its
        // dispatcher was cleared.
        if (deferred.dispatcher)
            deferred.dispatcher->run(deferred.action);
        return true;
    }
    // Comes before the matcher, so repeats of a fired key are swallowed without running the action
    // again.
    if (fired.contains(event.usage))
        return true;
    if (event.kind == KeyKind::repeat || !match)
        return false;
    const auto action = match(event);
    if (!action)
        return false;
    // Marked before the action runs, so key events handled during the action already see the key
    // as fired.
    fired.insert(event.usage);
    if (viewOnly)
        m_firedInViewOnly = true;
    if (isDeferred(*action)) {
        m_window->keyUpActions.insert(event.usage, {this, *action});
    } else {
        m_window->keyUpActions.remove(event.usage);
        run(*action);
    }
    return true;
}

void LocalUiShortcutDispatcher::run(const QString &action)
{
    try {
        m_onAction(action);
    } catch (...) {
        // The exception ends here, and the key still counts as consumed.
        qCWarning(lcInput).noquote() << QStringLiteral("Local shortcut failed for ") + action + QStringLiteral(": ")
                + errorText(std::current_exception());
    }
}

void LocalUiShortcutDispatcher::clear()
{
    for (auto it = m_window->keyUpActions.begin(); it != m_window->keyUpActions.end();) {
        if (it->dispatcher == this)
            it = m_window->keyUpActions.erase(it);
        else
            ++it;
    }
    m_modifiersToRestore.clear();
    m_firedInViewOnly = false;
}

bool LocalUiShortcutDispatcher::resumeModifiersAfterViewOnly(uint32_t usage, const QList<uint32_t> &held)
{
    if (!m_firedInViewOnly)
        return false;
    m_firedInViewOnly = false;
    // With 0x700E0, 0x700E1 and 0x70017 held and usage 0x700E1, only 0x700E0 is added: 0x70017 is
    // no modifier, and the event's own key is left out.
    for (const uint32_t key : held) {
        if (isModifier(key) && key != usage && !m_modifiersToRestore.contains(key))
            m_modifiersToRestore.append(key);
    }
    return true;
}

QList<uint32_t> LocalUiShortcutDispatcher::takeModifiersToRestore(const UiKeyEvent &event, const QList<uint32_t> &held)
{
    // Runs on every event, key-ups included, so a modifier released meanwhile is not handed out.
    m_modifiersToRestore.removeIf([&held](uint32_t key) { return !held.contains(key); });
    if (event.kind == KeyKind::up || isModifier(event.usage))
        return {};
    // The first press of a non-modifier key gets the list and empties it; until then it is kept.
    return std::exchange(m_modifiersToRestore, {});
}

} // namespace quillon::input
