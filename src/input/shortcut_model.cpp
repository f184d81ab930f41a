/*
 * Reads and changes the keyboard-shortcut option, a JSON text held by the core, and turns its
 * bindings into display strings. Readers fetch the text on each call and compare it with the one
 * their cached result came from, so a write needs no step to clear the caches. Both switches write
 * through updateKeyboardShortcutsOption(), which makes coroutines queue for a turn. The caches and
 * that queue live in the ShortcutWindowState found through the engine's registry.
 */
#include "input/shortcut_model.h"

#include "bridge/platform_ffi.h"
#include "engine/engine.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <exception>
#include <stdexcept>

namespace quillon::input {

namespace {

QString shortcutsOptionKey()
{
    return QString::fromLatin1(kKeyboardShortcutsOption);
}

QuillonImpl &shortcutCore(engine::Engine &engine)
{
    return PlatformFFI::instance(engine).ffiBind();
}

// Empty text, text that does not parse and JSON with another top level, such as [], all give
// nothing, so callers treat them alike.
std::optional<QJsonObject> decodeOptionObject(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

QJsonArray bindingArray(const QList<ShortcutBinding> &bindings)
{
    QJsonArray array;
    for (const auto &binding : bindings)
        array.append(binding);
    return array;
}

// Throws rather than returning an empty list, which setEnabled() would store as the bindings. It
// runs there inside the change, before the store.
QJsonArray defaultBindings(QuillonImpl &core)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(core.mainGetDefaultKeyboardShortcuts().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("the default keyboard shortcuts do not read: " + error.errorString().toStdString());
    if (!document.isArray())
        throw std::runtime_error("the default keyboard shortcuts are not a JSON array");
    return bindingArray(filterDefaultBindingsForPlatform(document.array(), currentPlatformCapabilities()));
}

} // namespace

std::shared_ptr<ShortcutWindowState> ShortcutWindowState::of(engine::Engine &engine)
{
    auto &registry = engine.registry();
    if (auto state = registry.find<ShortcutWindowState>())
        return state;
    return registry.put(std::make_shared<ShortcutWindowState>());
}

// Claims a free turn in the same step that tests for it, and the coroutine goes on without
// suspending; false sends it to await_suspend() to queue. Nothing here is locked, so a window's
// writers must share a thread.
bool ShortcutWindowState::Turn::await_ready() const noexcept
{
    if (state->m_writing)
        return false;
    state->m_writing = true;
    return true;
}

// To be called once for each turn taken. When a waiter takes over, m_writing stays true, so a
// writer arriving meanwhile queues instead of starting beside it.
void ShortcutWindowState::endTurn()
{
    if (m_waiting.empty()) {
        m_writing = false;
        return;
    }
    // The turn passes straight to the oldest waiter.
    const auto next = m_waiting.front();
    // Popped before resuming: the waiter may reach its own endTurn() inside resume() and would
    // otherwise find itself still at the front.
    m_waiting.pop_front();
    next.resume();
}

QCoro::Task<void> updateKeyboardShortcutsOption(engine::Engine &engine, ShortcutOptionChange change)
{
    const auto state = ShortcutWindowState::of(engine);
    co_await state->takeTurn();
    std::exception_ptr failure;
    try {
        QuillonImpl &bind = shortcutCore(engine);
        QJsonObject option = decodeOptionObject(bind.mainGetLocalOption(shortcutsOptionKey())).value_or(QJsonObject());
        // Runs before the store, so a change that throws skips both the store and the reload.
        change(option, bind);
        const QString text = QString::fromUtf8(QJsonDocument(option).toJson(QJsonDocument::Compact));
        co_await bind.mainSetLocalOption(shortcutsOptionKey(), text);
        bind.mainReloadKeyboardShortcuts();
    } catch (...) {
        // Held until the turn has been passed on; leaving at once would keep m_writing true and
        // later writers would wait for good.
        failure = std::current_exception();
    }
    state->endTurn();
    if (failure)
        std::rethrow_exception(failure);
}

std::shared_ptr<const ShortcutConfig> ShortcutModel::config(engine::Engine &engine, bool active)
{
    const auto state = ShortcutWindowState::of(engine);
    const QString text = shortcutCore(engine).mainGetLocalOption(shortcutsOptionKey());
    // lastConfigText starts without a value, which differs from any string, so the first call
    // parses even an empty text.
    if (state->lastConfigText != text) {
        auto parsed = std::make_shared<const ShortcutConfig>(ShortcutConfig::parse(text));
        state->activeConfig = std::make_shared<const ShortcutConfig>(parsed->forPlatform(currentPlatformCapabilities()));
        state->config = std::move(parsed);
        // Set last, so if parsing or filtering throws, the old key remains and the next call tries
        // again.
        state->lastConfigText = text;
    }
    return active ? state->activeConfig : state->config;
}

bool ShortcutModel::isEnabled(engine::Engine &engine)
{
    return config(engine)->enabled();
}

bool ShortcutModel::isPassThrough(engine::Engine &engine)
{
    return config(engine)->passThrough();
}

QCoro::Task<void> ShortcutModel::setEnabled(engine::Engine &engine, bool enabled)
{
    co_await updateKeyboardShortcutsOption(engine, [enabled](QJsonObject &option, QuillonImpl &bind) {
        option.insert(QLatin1String("enabled"), enabled);
        const QLatin1String bindings("bindings");
        // Defaults go in only when enabling and the option calls for seeding. Otherwise an
        // existing list is rewritten with just the entries shortcutBindingMapsFrom() returns, and
        // a missing one stays missing.
        if (enabled && shouldSeedDefaultShortcutBindings(option))
            option.insert(bindings, defaultBindings(bind));
        else if (option.contains(bindings))
            option.insert(bindings, bindingArray(shortcutBindingMapsFrom(option.value(bindings))));
    });
}

QCoro::Task<void> ShortcutModel::setPassThrough(engine::Engine &engine, bool passThrough)
{
    co_await updateKeyboardShortcutsOption(engine, [passThrough](QJsonObject &option, QuillonImpl &) {
        option.insert(QLatin1String("pass_through"), passThrough);
    });
}

std::optional<QString> ShortcutDisplay::formatFor(engine::Engine &engine, const QString &actionId, bool requireEnabled)
{
    const QString text = shortcutCore(engine).mainGetLocalOption(shortcutsOptionKey());
    if (text.isEmpty())
        return std::nullopt;
    const auto state = ShortcutWindowState::of(engine);
    // This cache has its own key, apart from config(). Text that is no JSON object is remembered
    // as null and not parsed again.
    if (state->lastDisplayText != text) {
        const auto decoded = decodeOptionObject(text);
        state->displayMap = decoded ? std::make_shared<const QJsonObject>(*decoded) : nullptr;
        state->lastDisplayText = text;
    }
    const auto map = state->displayMap;
    if (!map)
        return std::nullopt;
    // Compared with a real JSON true: a missing "enabled" or the string "true" counts as off,
    // while a missing "pass_through" hides nothing.
    if (requireEnabled
        && (map->value(QLatin1String("enabled")) != QJsonValue(true) || map->value(QLatin1String("pass_through")) == QJsonValue(true)))
        return std::nullopt;
    for (const auto &binding : shortcutBindingMapsFrom(map->value(QLatin1String("bindings")))) {
        if (binding.value(QLatin1String("action")).toString() != actionId)
            continue;
        QSet<QString> mods;
        for (const QJsonValue &mod : binding.value(QLatin1String("mods")).toArray())
            mods.insert(mod.toString());
        QStringList parts;
        // primary is the Control key on the platforms we offer.
        for (const QString &mod : canonicalShortcutModsForSave(mods)) {
            // Whatever is not primary, ctrl or alt shows as Shift, so this relies on
            // canonicalShortcutModsForSave() giving no further names.
            if (mod == QLatin1String("primary") || mod == QLatin1String("ctrl"))
                parts.append(QStringLiteral("Ctrl"));
            else if (mod == QLatin1String("alt"))
                parts.append(QStringLiteral("Alt"));
            else
                parts.append(QStringLiteral("Shift"));
        }
        parts.append(keyDisplay(binding.value(QLatin1String("key")).toString()));
        return parts.join(QLatin1Char('+'));
    }
    return std::nullopt;
}

QString ShortcutDisplay::keyDisplay(const QString &key)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("delete"), QStringLiteral("Del")},       {QStringLiteral("backspace"), QStringLiteral("Backspace")},
        {QStringLiteral("enter"), QStringLiteral("Enter")},      {QStringLiteral("tab"), QStringLiteral("Tab")},
        {QStringLiteral("space"), QStringLiteral("Space")},      {QStringLiteral("arrow_left"), QStringLiteral("Left")},
        {QStringLiteral("arrow_right"), QStringLiteral("Right")}, {QStringLiteral("arrow_up"), QStringLiteral("Up")},
        {QStringLiteral("arrow_down"), QStringLiteral("Down")},  {QStringLiteral("home"), QStringLiteral("Home")},
        {QStringLiteral("end"), QStringLiteral("End")},          {QStringLiteral("page_up"), QStringLiteral("PgUp")},
        {QStringLiteral("page_down"), QStringLiteral("PgDn")},   {QStringLiteral("insert"), QStringLiteral("Ins")},
    };
    if (const auto it = names.constFind(key); it != names.constEnd())
        return *it;
    // "digit" is five characters long, so "digit7" gives "7". Names that are neither digits nor in
    // the table are upper-cased: "f5" gives "F5".
    if (key.startsWith(QLatin1String("digit")))
        return key.mid(5);
    return key.toUpper();
}

} // namespace quillon::input
