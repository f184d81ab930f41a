// The tab arguments' reader and the window's table of sessions left open.
#include "remote/tab_arguments.h"

#include "engine/engine.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QUuid>

namespace quillon::remote {

namespace {

// A missing key reads as an undefined value, which is no string, so absent, null and wrongly typed
// entries all give none. Empty text is still a value.
std::optional<QString> tabTextOf(const QJsonObject &arguments, const char *key)
{
    const QJsonValue value = arguments.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<bool> tabFlagOf(const QJsonObject &arguments, const char *key)
{
    const QJsonValue value = arguments.value(QLatin1String(key));
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

QString closeMapTag(shell::WindowType kind)
{
    // The kind's number is part of the tag, so two page kinds in one registry never share a table.
    return QStringLiteral("close_session_on_dispose_") + QString::number(int(kind));
}

} // namespace

std::optional<int64_t> tabIntegerOf(const QJsonObject &arguments, const char *key)
{
    const QJsonValue value = arguments.value(QLatin1String(key));
    // toInteger gives 0 for a number that is not whole or does not fit, and the comparison catches
    // it: 2.5 becomes 0, differs, and gives none, while 3.0 gives 3.
    if (!value.isDouble() || value.toDouble() != double(value.toInteger()))
        return std::nullopt;
    return value.toInteger();
}

std::shared_ptr<CloseSessionOnDispose> CloseSessionOnDispose::of(engine::Engine &engine, shell::WindowType kind)
{
    const QString tag = closeMapTag(kind);
    // Look up before creating, so that a later caller finds the entries an earlier one left.
    if (auto found = engine.registry().find<CloseSessionOnDispose>(tag))
        return found;
    return engine.registry().put(std::make_shared<CloseSessionOnDispose>(), tag);
}

std::optional<TabArguments> TabArguments::parse(const QJsonObject &arguments)
{
    TabArguments tab;
    tab.raw = arguments;
    tab.id = arguments.value(QLatin1String("id")).toString();
    if (const std::optional<QString> sessionId = tabTextOf(arguments, "session_id")) {
        // Text that cannot be parsed yields the null UUID, and the whole parse fails instead of
        // going on without a session.
        if (QUuid::fromString(*sessionId).isNull())
            return std::nullopt;
        tab.sessionId = sessionId->toLower();
        // The raw object gets the lower-cased id too, so both ways of reading it agree.
        tab.raw.insert(QLatin1String("session_id"), *tab.sessionId);
    }
    tab.tabWindowId = tabIntegerOf(arguments, "tab_window_id");
    // The range is checked before narrowing: 3000000000 leaves display unset instead of wrapping
    // to another number.
    if (const auto display = tabIntegerOf(arguments, "display"); display && *display >= INT32_MIN && *display <= INT32_MAX)
        tab.display = int(*display);
    const QJsonValue displays = arguments.value(QLatin1String("displays"));
    if (displays.isArray()) {
        // An empty array gives an empty list, which is not the same as none. Entries that are no
        // numbers are dropped, so [0, "x", 2] becomes [0, 2].
        QList<int> list;
        for (const QJsonValue &display : displays.toArray()) {
            if (display.isDouble())
                list.append(display.toInt());
        }
        tab.displays = list;
    }
    tab.password = tabTextOf(arguments, "password");
    tab.loginMethod = tabTextOf(arguments, "loginMethod").value_or(QString());
    tab.switchUuid = tabTextOf(arguments, "switch_uuid");
    tab.forceRelay = tabFlagOf(arguments, "forceRelay");
    tab.isSharedPassword = tabFlagOf(arguments, "isSharedPassword");
    return tab;
}

} // namespace quillon::remote
