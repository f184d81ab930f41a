/*
 * Edits the stored shortcut list and records one key combination from key presses.
 * setShortcutBinding() and resetShortcutsToDefaults() hand their edits to
 * updateKeyboardShortcutsOption(), so they take turns with the window's other writes.
 * ShortcutRecording stores nothing: press() replaces its modifiers, key and refusal label, the
 * const methods derive their answers from those, and binding() builds an object in the form
 * setShortcutBinding() takes.
 */
#include "input/shortcut_recording.h"

#include "input/shortcut_model.h"

#include "bridge/quillon_impl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QKeySequence>

#include <stdexcept>

namespace quillon::input {

namespace {

// Each modifier name by how it is shown.
const std::pair<const char *, const char *> kModifierLabels[] = {{"primary", "Ctrl"}, {"ctrl", "Ctrl"}, {"alt", "Alt"}, {"shift", "Shift"}};

// Fills in only what is missing or null; a value of another type, such as 1 for "enabled", stays
// as it is.
void normalise(QJsonObject &option)
{
    if (option.value(QLatin1String("bindings")).isUndefined() || option.value(QLatin1String("bindings")).isNull())
        option.insert(QStringLiteral("bindings"), QJsonArray());
    if (option.value(QLatin1String("enabled")).isUndefined() || option.value(QLatin1String("enabled")).isNull())
        option.insert(QStringLiteral("enabled"), false);
}

// Returns a set so that order and repeats in the stored array do not matter to conflictActionId():
// alt, primary equals primary, alt, alt.
QSet<QString> modsOf(const ShortcutBinding &binding)
{
    QSet<QString> mods;
    const QJsonValue value = binding.value(QLatin1String("mods"));
    if (!value.isArray())
        return mods;
    for (const QJsonValue &mod : value.toArray()) {
        if (mod.isString())
            mods.insert(mod.toString());
    }
    return mods;
}

} // namespace

QJsonObject readShortcutsPageOption(const QString &text)
{
    QJsonObject option;
    if (!text.isEmpty()) {
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        if (document.isObject())
            option = document.object();
    }
    normalise(option);
    return option;
}

// The change owns copies of its arguments because it may have to wait for other writers before it
// runs. engine is a reference and must outlive the task.
QCoro::Task<void> setShortcutBinding(engine::Engine &engine, QString actionId, std::optional<ShortcutBinding> binding,
                                     std::optional<QString> clearActionId)
{
    // NB: a named change; GCC 12 destroys temporaries of a co_await expression twice.
    ShortcutOptionChange change = [actionId, binding, clearActionId](QJsonObject &option, QuillonImpl &) {
        normalise(option);
        QJsonArray kept;
        for (const ShortcutBinding &existing : shortcutBindingMapsFrom(option.value(QLatin1String("bindings")))) {
            const QString action = existing.value(QLatin1String("action")).toString();
            if (action == actionId || (clearActionId && action == *clearActionId))
                continue;
            kept.append(existing);
        }
        // Without a binding the action ends up unbound. With one whose "action" is actionId, it is
        // the action's only entry and so the one ShortcutDisplay::formatFor() finds.
        if (binding)
            kept.append(*binding);
        option.insert(QStringLiteral("bindings"), kept);
    };
    co_await updateKeyboardShortcutsOption(engine, std::move(change));
}

QCoro::Task<void> resetShortcutsToDefaults(engine::Engine &engine)
{
    ShortcutOptionChange change = [](QJsonObject &option, QuillonImpl &core) {
        const QJsonDocument defaults = QJsonDocument::fromJson(core.mainGetDefaultKeyboardShortcuts().toUtf8());
        if (!defaults.isArray())
            throw std::runtime_error("the default shortcuts are not a JSON array");
        normalise(option);
        QJsonArray bindings;
        // The same platform filter as when setEnabled() seeds the list, so both give equal
        // bindings from the same defaults.
        for (const ShortcutBinding &binding : filterDefaultBindingsForPlatform(defaults.array(), currentPlatformCapabilities()))
            bindings.append(binding);
        option.insert(QStringLiteral("bindings"), bindings);
    };
    co_await updateKeyboardShortcutsOption(engine, std::move(change));
}

std::optional<QString> shortcutKeyNameForKey(int qtKey, bool keypad)
{
    // Qt's letter codes are consecutive: Key_C is Key_A + 2 and gives "c".
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return QString(QChar(u'a' + (qtKey - Qt::Key_A)));
    // Keypad digits are other keys than the digit row.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9 && !keypad)
        return QStringLiteral("digit") + QString::number(qtKey - Qt::Key_0);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return QStringLiteral("f") + QString::number(qtKey - Qt::Key_F1 + 1);
    // Keypad digits get this far, match no case and stay unnamed. The keys below ignore the keypad
    // flag, so both Enter keys share one name.
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return QStringLiteral("enter");
    case Qt::Key_Backspace: return QStringLiteral("backspace");
    // Qt reports Shift+Tab as Key_Backtab; without that case Tab would have no name while Shift is
    // held.
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return QStringLiteral("tab");
    case Qt::Key_Space: return QStringLiteral("space");
    case Qt::Key_Insert: return QStringLiteral("insert");
    case Qt::Key_Delete: return QStringLiteral("delete");
    case Qt::Key_Home: return QStringLiteral("home");
    case Qt::Key_End: return QStringLiteral("end");
    case Qt::Key_PageUp: return QStringLiteral("page_up");
    case Qt::Key_PageDown: return QStringLiteral("page_down");
    case Qt::Key_Left: return QStringLiteral("arrow_left");
    case Qt::Key_Right: return QStringLiteral("arrow_right");
    case Qt::Key_Up: return QStringLiteral("arrow_up");
    case Qt::Key_Down: return QStringLiteral("arrow_down");
    default: return std::nullopt;
    }
}

std::optional<QString> shortcutKeyNameForEvent(const UiKeyEvent &event)
{
    return physicalKeyName(event.usage);
}

bool isShortcutModifierKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_AltGr:
        return true;
    default:
        return false;
    }
}

QString unsupportedKeyLabel(int qtKey)
{
    const QString label = QKeySequence(qtKey).toString(QKeySequence::NativeText);
    return label.isEmpty() ? QStringLiteral("this key") : label;
}

// Starts from nothing each time, so the modifiers are those held at this press, not a sum over
// earlier ones.
void ShortcutRecording::press(const ShortcutKeyPress &key)
{
    m_modifiers.clear();
    if (key.alt)
        m_modifiers.insert(QStringLiteral("alt"));
    if (key.shift)
        m_modifiers.insert(QStringLiteral("shift"));
    if (key.control)
        m_modifiers.insert(QStringLiteral("primary"));
    // AltGr is refused both when held and when pressed alone. Clearing the key makes canSave()
    // false, so a combination recorded earlier does not stay savable behind the refusal.
    if (key.altGr || key.qtKey == Qt::Key_AltGr) {
        m_key.reset();
        m_unsupportedLabel = unsupportedKeyLabel(Qt::Key_AltGr);
        return;
    }
    m_key = key.usage ? physicalKeyName(key.usage) : shortcutKeyNameForKey(key.qtKey, key.keypad);
    m_unsupportedLabel.reset();
    // A modifier key without a name leaves key and label both unset, so status() goes on asking
    // for keys instead of refusing.
    if (!m_key && !isShortcutModifierKey(key.qtKey))
        m_unsupportedLabel = unsupportedKeyLabel(key.qtKey);
}

std::optional<QString> ShortcutRecording::conflictActionId() const
{
    if (!m_key || m_modifiers.isEmpty())
        return std::nullopt;
    for (const ShortcutBinding &binding : m_existing) {
        const QJsonValue action = binding.value(QLatin1String("action"));
        // The action's own bindings are skipped, so its present combination can be recorded again
        // without a conflict.
        if (!action.isString() || action.toString() == m_actionId)
            continue;
        // The modifier sets must be equal, not just overlap: primary with k does not clash with
        // primary, shift with k.
        if (binding.value(QLatin1String("key")).toString() == *m_key && modsOf(binding) == m_modifiers)
            return action.toString();
    }
    return std::nullopt;
}

ShortcutRecording::Status ShortcutRecording::status() const
{
    // Tested first because a refused press has no key either and would otherwise read as
    // pressKeys. Conflict comes last, as it needs both a key and a modifier. It only flags the
    // combination: canSave() does not look at it.
    if (m_unsupportedLabel)
        return Status::unsupported;
    if (!m_key)
        return Status::pressKeys;
    if (m_modifiers.isEmpty())
        return Status::mustIncludeModifiers;
    return conflictActionId() ? Status::conflict : Status::valid;
}

QString ShortcutRecording::combo() const
{
    QStringList parts;
    // The table supplies the order, since a QSet has none. Two names share the label Ctrl, so a
    // label already listed is skipped. Shift and primary with key "k" give "Ctrl+Shift+K".
    for (const auto &[name, label] : kModifierLabels) {
        if (m_modifiers.contains(QLatin1String(name)) && !parts.contains(QLatin1String(label)))
            parts.append(QLatin1String(label));
    }
    if (m_key)
        parts.append(ShortcutDisplay::keyDisplay(*m_key));
    return parts.join(QLatin1Char('+'));
}

// Meant for a recording that canSave() accepts; without a key the "key" member would be an empty
// string.
ShortcutBinding ShortcutRecording::binding() const
{
    return ShortcutBinding{{QStringLiteral("action"), m_actionId},
                           {QStringLiteral("mods"), QJsonArray::fromStringList(canonicalShortcutModsForSave(m_modifiers))},
                           {QStringLiteral("key"), m_key.value_or(QString())}};
}

} // namespace quillon::input
