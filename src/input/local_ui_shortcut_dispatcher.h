// Shortcuts the input model matches and fires itself, while a view-only
// session sends no key to the core; and the bookkeeping that keeps a fired
// shortcut clean: the rest of its key never reaches the peer, some actions
// wait for the key-up, and modifiers held through a view-only shortcut are
// pressed again on the peer before the next key.
#pragma once

#include "input/key_usage.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::input {

class LocalUiShortcutDispatcher;

// What every session of one window shares, in the engine's registry: the
// keys held now (Qt cannot be asked which are down), the keys whose
// shortcut fired, and the actions waiting for a key-up.
class LocalShortcutWindowState
{
public:
    static std::shared_ptr<LocalShortcutWindowState> of(engine::Engine &engine);

    // Fed by the window's key events.
    void noteKey(const UiKeyEvent &event);
    // The window lost the keyboard: nothing is held any more.
    void releaseAll() { m_physical.clear(); m_logical.clear(); }
    // The window lost the focus: a shortcut key released elsewhere must not
    // stay fired, and its deferred action must not run later.
    void forgetFired()
    {
        firedKeys.clear();
        keyUpActions.clear();
    }

    const QList<uint32_t> &physicalKeysHeld() const { return m_physical; }
    bool isHeld(uint32_t usage) const { return m_physical.contains(usage); }
    bool isLogicalKeyHeld(int qtKey) const { return m_logical.contains(qtKey); }

    struct Deferred
    {
        LocalUiShortcutDispatcher *dispatcher;
        QString action;
    };
    QSet<uint32_t> firedKeys;
    QHash<uint32_t, Deferred> keyUpActions;

private:
    QList<uint32_t> m_physical; // in press order
    QSet<int> m_logical;
};

class LocalUiShortcutDispatcher
{
public:
    using Matcher = std::function<std::optional<QString>(const UiKeyEvent &)>;

    LocalUiShortcutDispatcher(std::shared_ptr<LocalShortcutWindowState> window, std::function<void(const QString &)> onAction);
    ~LocalUiShortcutDispatcher();
    LocalUiShortcutDispatcher(const LocalUiShortcutDispatcher &) = delete;
    LocalUiShortcutDispatcher &operator=(const LocalUiShortcutDispatcher &) = delete;

    // True when the event is consumed.
    bool tryDispatch(const UiKeyEvent &event, const Matcher &match = {}, bool viewOnly = false);
    // Forgets this dispatcher's deferred actions and modifiers to restore;
    // the fired keys stay, so their key-ups are still consumed.
    void clear();
    bool resumeModifiersAfterViewOnly(uint32_t usage, const QList<uint32_t> &held);
    QList<uint32_t> takeModifiersToRestore(const UiKeyEvent &event, const QList<uint32_t> &held);

    static bool isModifier(uint32_t usage) { return usage >= 0x700E0 && usage <= 0x700E7; }
    static bool isDeferred(const QString &action);

    bool firedInViewOnly() const { return m_firedInViewOnly; }

private:
    void run(const QString &action);

    std::shared_ptr<LocalShortcutWindowState> m_window;
    std::function<void(const QString &)> m_onAction;
    QList<uint32_t> m_modifiersToRestore; // insertion order, no repeats
    bool m_firedInViewOnly = false;
};

} // namespace quillon::input
