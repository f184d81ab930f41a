/*
 * Reads the stored shortcut option and filters its bindings. ShortcutConfig::parse and
 * filterDefaultBindingsForPlatform both pass their lists through shortcutBindingMapsFrom, so later
 * code can read "action", "key" and "mods" without checking their types again. The remaining
 * functions decide when defaults are seeded and give modifiers and keys the names used in
 * bindings.
 */
#include "input/shortcut_config.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quillon::input {

namespace {

// Serves both as the list of accepted modifiers and as the order they are saved in, so moving an
// entry changes the saved form.
constexpr const char *kModifierNames[] = {"primary", "ctrl", "alt", "shift"};

bool isModifierName(const QJsonValue &value)
{
    if (!value.isString())
        return false;
    const QString name = value.toString();
    for (const char *known : kModifierNames) {
        if (name == QLatin1String(known))
            return true;
    }
    return false;
}

bool isWellFormed(const QJsonValue &item)
{
    if (!item.isObject())
        return false;
    const QJsonObject binding = item.toObject();
    if (!binding.value(QLatin1String("action")).isString() || !binding.value(QLatin1String("key")).isString())
        return false;
    // A missing "mods" reads as undefined and fails the array test, while an empty array passes.
    // One unknown modifier rejects the whole binding, because dropping just that name would leave
    // a different key combination.
    const QJsonValue mods = binding.value(QLatin1String("mods"));
    if (!mods.isArray())
        return false;
    for (const QJsonValue &mod : mods.toArray()) {
        if (!isModifierName(mod))
            return false;
    }
    return true;
}

} // namespace

ShortcutConfig::ShortcutConfig(bool enabled, bool passThrough, QList<ShortcutBinding> bindings)
    : m_enabled(enabled)
    , m_passThrough(passThrough)
    , m_bindings(std::move(bindings))
{
}

ShortcutConfig ShortcutConfig::parse(const QString &text)
{
    if (text.isEmpty())
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return {};
    const QJsonObject option = document.object();
    // Comparing with a JSON true also compares the type: 1, "true" and an absent member all leave
    // the flag off.
    return {option.value(QLatin1String("enabled")) == QJsonValue(true), option.value(QLatin1String("pass_through")) == QJsonValue(true),
            shortcutBindingMapsFrom(option.value(QLatin1String("bindings")))};
}

ShortcutConfig ShortcutConfig::forPlatform(const ShortcutPlatformCapabilities &capabilities) const
{
    QSet<QString> unavailable;
    // The set is built from the catalogue, so an id missing there cannot enter it and its binding
    // is kept.
    for (const auto &entry : allActionEntries(kKeyboardShortcutActionGroups())) {
        if (!capabilities.isActionAvailable(entry.id))
            unavailable.insert(entry.id);
    }
    QList<ShortcutBinding> kept;
    for (const auto &binding : m_bindings) {
        if (!unavailable.contains(binding.value(QLatin1String("action")).toString()))
            kept.append(binding);
    }
    return {m_enabled, m_passThrough, std::move(kept)};
}

QList<ShortcutBinding> shortcutBindingMapsFrom(const QJsonValue &value)
{
    QList<ShortcutBinding> bindings;
    if (!value.isArray())
        return bindings;
    for (const QJsonValue &item : value.toArray()) {
        // JSON object keys are always text, so the whole object is the copy.
        if (isWellFormed(item))
            bindings.append(item.toObject());
    }
    return bindings;
}

QList<ShortcutBinding> filterDefaultBindingsForPlatform(const QJsonValue &list, const ShortcutPlatformCapabilities &capabilities)
{
    QList<ShortcutBinding> kept;
    for (const auto &binding : shortcutBindingMapsFrom(list)) {
        // Unlike forPlatform, this asks the capabilities about the id directly, whether or not the
        // catalogue lists it.
        if (capabilities.isActionAvailable(binding.value(QLatin1String("action")).toString()))
            kept.append(binding);
    }
    return kept;
}

bool shouldSeedDefaultShortcutBindings(const QJsonObject &option)
{
    // Presence alone counts: {} seeds the defaults, but {"bindings": null} does not, although it
    // parses to no bindings.
    return !option.contains(QLatin1String("bindings"));
}

QStringList canonicalShortcutModsForSave(const QSet<QString> &mods)
{
    QStringList ordered;
    // Walks the table because a QSet has no dependable order; {shift, ctrl} gives ctrl, shift, and
    // names outside the table are left out.
    for (const char *name : kModifierNames) {
        if (mods.contains(QLatin1String(name)))
            ordered.append(QString::fromLatin1(name));
    }
    return ordered;
}

std::optional<QString> physicalKeyName(uint32_t usage)
{
    // Usage 0x00070004 has page 0x07 and id 0x04, which gives "a".
    if (usage >> 16 != 0x07)
        return std::nullopt;
    const uint32_t id = usage & 0xFFFF;
    if (id >= 0x04 && id <= 0x1D)
        return QString(QChar(u'a' + (id - 0x04)));
    // HID places 1 to 9 before 0, so 0x26 gives digit9 and 0x27 needs its own case below.
    if (id >= 0x1E && id <= 0x26)
        return QStringLiteral("digit") + QString::number(id - 0x1E + 1);
    if (id >= 0x3A && id <= 0x45)
        return QStringLiteral("f") + QString::number(id - 0x3A + 1);
    switch (id) {
    case 0x27: return QStringLiteral("digit0");
    case 0x28:
    // Keypad Enter shares its name with the main Enter key, so a binding cannot tell them apart.
    case 0x58: return QStringLiteral("enter");
    case 0x2A: return QStringLiteral("backspace");
    case 0x2B: return QStringLiteral("tab");
    case 0x2C: return QStringLiteral("space");
    case 0x49: return QStringLiteral("insert");
    case 0x4A: return QStringLiteral("home");
    case 0x4B: return QStringLiteral("page_up");
    case 0x4C: return QStringLiteral("delete");
    case 0x4D: return QStringLiteral("end");
    case 0x4E: return QStringLiteral("page_down");
    case 0x4F: return QStringLiteral("arrow_right");
    case 0x50: return QStringLiteral("arrow_left");
    case 0x51: return QStringLiteral("arrow_down");
    case 0x52: return QStringLiteral("arrow_up");
    default: return std::nullopt;
    }
}

ShortcutPlatformCapabilities currentPlatformCapabilities()
{
    return {};
}

} // namespace quillon::input
