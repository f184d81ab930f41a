// Window-wide shortcut state: the configuration read from the stored option,
// the display cache and the one writer of the option. One per window, in the
// engine's registry; every session of the window shares it.
#pragma once

#include "input/shortcut_config.h"

#include "session/model_slots.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
}
} // namespace quillon

namespace quillon::input {

class ShortcutWindowState
{
public:
    static std::shared_ptr<ShortcutWindowState> of(engine::Engine &engine);

    // Caches keyed by the full option text: they never go stale.
    std::optional<QString> lastConfigText;
    std::shared_ptr<const ShortcutConfig> config = std::make_shared<const ShortcutConfig>();
    std::shared_ptr<const ShortcutConfig> activeConfig = config;

    std::optional<QString> lastDisplayText;
    std::shared_ptr<const QJsonObject> displayMap; // null when that text was no JSON object

    // Writes take turns: the next starts only when the one before has stored
    // and reloaded, so none reads a text another is about to replace.
    struct Turn
    {
        ShortcutWindowState *state;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter) { state->m_waiting.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    Turn takeTurn() { return Turn{this}; }
    void endTurn();

private:
    bool m_writing = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};

// Changes the decoded option object in place; may throw to store nothing.
using ShortcutOptionChange = std::function<void(QJsonObject &option, QuillonImpl &core)>;

// The one way to write "keyboard-shortcuts" in a window: read the option
// (anything but a JSON object starts from an empty one), change it, store it,
// then have the core reload its shortcuts. Completes when all of that is done.
QCoro::Task<void> updateKeyboardShortcutsOption(engine::Engine &engine, ShortcutOptionChange change);

} // namespace quillon::input

namespace quillon::session {
class FFI;
}

namespace quillon::input {

// The shortcut model: per session, the handlers of its actions and the one
// entry point through which a fired shortcut runs one; window-wide (the
// static operations), the stored configuration and its switches.
class ShortcutModel : public session::SessionShortcutModel, public std::enable_shared_from_this<ShortcutModel>
{
public:
    using Handler = std::function<QCoro::Task<void>()>;
    using Refresher = std::function<QCoro::Task<void>()>;

    explicit ShortcutModel(std::weak_ptr<session::FFI> session) : m_session(std::move(session)) {}

    // Nothing once the session is gone or closed; a second registration replaces the first.
    void registerHandler(const QString &action, Handler handler);
    // Run before the handler of each of these actions, to bring it up to date.
    void registerRefresher(const QStringList &actions, Refresher refresher);
    void removeHandler(const QString &action) { m_handlers.remove(action); }
    bool hasHandler(const QString &action) const { return m_handlers.contains(action); }
    // session::SessionShortcutModel: starts the refresher and the handler and returns.
    void onTriggered(const QString &action) override;
    void clear() override;

    // Reads the option on every call; parses and filters only when its text
    // changed, and otherwise gives the very same objects again. active: the
    // configuration filtered for this platform.
    static std::shared_ptr<const ShortcutConfig> config(engine::Engine &engine, bool active = false);
    static bool isEnabled(engine::Engine &engine);
    static bool isPassThrough(engine::Engine &engine);

    // Enabling seeds the core's defaults only when "bindings" is missing.
    // Throws when the core's defaults are not a JSON array; nothing is stored then.
    static QCoro::Task<void> setEnabled(engine::Engine &engine, bool enabled);
    static QCoro::Task<void> setPassThrough(engine::Engine &engine, bool passThrough);

    static ShortcutPlatformCapabilities currentPlatformCapabilities() { return input::currentPlatformCapabilities(); }

private:
    bool sessionOpen() const;
    static QCoro::Task<void> run(std::shared_ptr<ShortcutModel> self, QString action);

    std::weak_ptr<session::FFI> m_session;
    QHash<QString, Handler> m_handlers;
    QHash<QString, std::shared_ptr<Refresher>> m_refreshers;
};

// The factory the app hands the session objects.
std::shared_ptr<session::SessionShortcutModel> makeShortcutModel(std::weak_ptr<session::FFI> session);

// Display texts of stored bindings ("Ctrl+Alt+F").
class ShortcutDisplay
{
public:
    // The first binding of the action, or none; with requireEnabled, also
    // none while shortcuts are off or passed through.
    static std::optional<QString> formatFor(engine::Engine &engine, const QString &actionId, bool requireEnabled = true);
    static QString keyDisplay(const QString &key);
};

} // namespace quillon::input
