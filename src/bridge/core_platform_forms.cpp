/*
 * Turns JSON texts about the local machine into typed values, and install choices back into an
 * option string. A reader has jsonObject or jsonArray parse the text and fill a local error, then
 * logs a failure through lcBridge and returns an empty value, std::nullopt or defaults. Qt's
 * toObject, toArray and toString quietly give empty values for a wrong type, so types are tested
 * first where the difference matters. Bad list elements are skipped one by one, except in
 * parseDisplays, which stops there. Nothing is kept between calls, so their order does not matter.
 */
#include "core_platform_forms.h"

#include <climits>
#include <cmath>

namespace quillon::forms {

SvcStatus ConnectStatus::svcStatus() const
{
    switch (statusNum) {
    case 1:
        return SvcStatus::ready;
    case 0:
        return SvcStatus::connecting;
    default:
        return SvcStatus::notReady;
    }
}

std::optional<ConnectStatus> parseConnectStatus(const QString &text)
{
    QString error;
    const auto object = jsonObject(text, &error);
    // status is empty both when the text did not parse and when the number is missing or
    // fractional, so one test covers both cases; object then tells which reason to log.
    const auto status = object ? jsonInteger(object->value(QLatin1String("status_num"))) : std::nullopt;
    // The range test must come before the cast to int: 4294967297 would otherwise typically wrap
    // to 1 and read as ready.
    if (!status || *status < INT_MIN || *status > INT_MAX) {
        qCWarning(lcBridge).noquote() << "Failed to read the connect status: "
                                                  + (object ? QStringLiteral("no integer \"status_num\"") : error);
        return std::nullopt;
    }
    ConnectStatus result;
    result.statusNum = int(*status);
    result.videoConnCount = jsonInteger(object->value(QLatin1String("video_conn_count")));
    return result;
}

QList<QRectF> parseDisplays(const QString &text)
{
    if (text.isEmpty())
        return {};
    QString error;
    const auto items = jsonArray(text, &error);
    if (!items) {
        qCWarning(lcBridge).noquote() << "Failed to parse displays: " + error;
        return {};
    }
    QList<QRectF> rects;
    for (qsizetype i = 0; i < items->size(); ++i) {
        const QJsonObject item = items->at(i).toObject();
        double v[4];
        bool ok = true;
        const char *keys[4] = {"x", "y", "w", "h"};
        for (int k = 0; k < 4; ++k) {
            const QJsonValue value = item.value(QLatin1String(keys[k]));
            // A missing member is undefined and fails isDouble, so all four keys are required. ok
            // keeps an early failure through the remaining keys.
            ok = ok && value.isDouble() && std::isfinite(value.toDouble());
            v[k] = value.toDouble();
        }
        // Only the size must not be negative; x and y may be, as for a display left of or above
        // the origin. A zero width or height passes.
        if (!ok || v[2] < 0 || v[3] < 0) {
            qCWarning(lcBridge).noquote() << QStringLiteral("Failed to parse displays: item %1 is not a rectangle").arg(i);
            // Stopping instead of skipping keeps rects[i] equal to item i. If items 0 and 1 are
            // good and item 2 is bad, two rectangles are returned and item 3 is not looked at.
            break;
        }
        rects.append(QRectF(v[0], v[1], v[2], v[3]));
    }
    return rects;
}

std::optional<QSize> parseMainDisplay(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QString error;
    const auto object = jsonObject(text, &error);
    const auto logFailure = [&](const QString &why) {
        qCWarning(lcBridge).noquote() << "Failed to decode " + text + ", " + why;
    };
    if (!object) {
        logFailure(error);
        return std::nullopt;
    }
    const QJsonValue w = object->value(QLatin1String("w"));
    const QJsonValue h = object->value(QLatin1String("h"));
    // An absent member ends here without a log line. A member that is present but null is not
    // undefined, so it goes on to jsonInteger and is logged as a failure.
    if (w.isUndefined() || h.isUndefined())
        return std::nullopt;
    const auto width = jsonInteger(w);
    const auto height = jsonInteger(h);
    if (!width || !height || *width < 0 || *height < 0 || *width > INT_MAX || *height > INT_MAX) {
        logFailure(QStringLiteral("\"w\" and \"h\" must be whole numbers"));
        return std::nullopt;
    }
    return QSize(int(*width), int(*height));
}

InstallChoices parseInstallOptions(const QString &text)
{
    InstallChoices choices;
    QString error;
    const auto object = jsonObject(text, &error);
    if (!object) {
        qCWarning(lcBridge).noquote() << "Failed to read the install options: " + error;
        return choices;
    }
    // toString gives an empty text for a missing or non-text member. That is neither "0" nor "1",
    // so shortcuts stay ticked and the printer unticked, matching the defaults of InstallChoices.
    // A JSON number 0 therefore does not untick a shortcut; only the text "0" does.
    const auto member = [&](const char *key) { return object->value(QLatin1String(key)).toString(); };
    choices.startMenuShortcuts = member("STARTMENUSHORTCUTS") != QLatin1String("0");
    choices.desktopIcon = member("DESKTOPSHORTCUTS") != QLatin1String("0");
    choices.printer = member("PRINTER") == QLatin1String("1");
    return choices;
}

// Each word brings its own leading space, so the pieces join without a separator. The default
// choices give " startmenu desktopicon"; with nothing ticked the text is empty.
QString installOptionsText(const InstallChoices &choices)
{
    QString options;
    if (choices.startMenuShortcuts)
        options += QLatin1String(" startmenu");
    if (choices.desktopIcon)
        options += QLatin1String(" desktopicon");
    if (choices.printer)
        options += QLatin1String(" printer");
    return options;
}

std::optional<HwDecodings> parseSupportedHwdecodings(const QString &text)
{
    QString error;
    const auto object = jsonObject(text, &error);
    if (!object) {
        qCWarning(lcBridge).noquote() << "failed to parse supported hwdecodings, err=" + error;
        return std::nullopt;
    }
    // A missing or non-boolean member counts as false, so {} gives a value with both codecs off,
    // which stays distinct from the empty optional of an unreadable text.
    return HwDecodings{object->value(QLatin1String("h264")).toBool(false),
                       object->value(QLatin1String("h265")).toBool(false)};
}

QStringList parsePrinterNames(const QString &text, const QString &appName)
{
    if (text.isEmpty())
        return {};
    QString error;
    const auto items = jsonArray(text, &error);
    if (!items) {
        qCWarning(lcBridge).noquote() << "failed to parse printer names, err: " + error;
        return {};
    }
    const QString ownPrinter = appName + QLatin1String(" Printer");
    QStringList names;
    for (const QJsonValue &item : *items) {
        if (!item.isString()) {
            qCWarning(lcBridge) << "a printer name that is not a text; skipped";
            continue;
        }
        // The match is exact and case-sensitive: with appName "Demo", "Demo Printer" is left out
        // while "demo printer" and "Demo Printer 2" stay.
        if (item.toString() != ownPrinter)
            names.append(item.toString());
    }
    return names;
}

namespace {

// [key, label] pairs; pairs of another shape are skipped.
QList<KeyLabel> keyLabelPairs(const QJsonArray &items, const char *what)
{
    QList<KeyLabel> pairs;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QJsonArray pair = items[i].toArray();
        // An item that is not a list becomes an empty array, so the size test fails before pair[0]
        // and pair[1] are read. Empty texts pass as key or label.
        if (pair.size() != 2 || !pair[0].isString() || !pair[1].isString()) {
            qCWarning(lcBridge) << what << i << "is not [key, label]; skipped";
            continue;
        }
        pairs.append({pair[0].toString(), pair[1].toString()});
    }
    return pairs;
}

} // namespace

// Unlike parseInputSources, this has no early return for the empty text: it fails to parse, is
// logged and gives nothing.
std::optional<QList<KeyLabel>> parsePrivacyModeImpls(const QString &text)
{
    QString error;
    const auto items = jsonArray(text, &error);
    if (!items) {
        qCWarning(lcBridge).noquote() << "failed to parse supported privacy mode impls, err=" + error;
        return std::nullopt;
    }
    return keyLabelPairs(*items, "privacy mode implementation");
}

QList<KeyLabel> parseInputSources(const QString &text)
{
    if (text.isEmpty())
        return {};
    QString error;
    const auto items = jsonArray(text, &error);
    if (!items) {
        qCWarning(lcBridge).noquote() << "Failed to decode " + text + ", " + error;
        return {};
    }
    return keyLabelPairs(*items, "input source");
}

QJsonArray parseDefaultShortcutBindings(const QString &text)
{
    QString error;
    const auto items = jsonArray(text, &error);
    if (!items) {
        qCWarning(lcBridge).noquote() << "Failed to read the default keyboard shortcuts: " + error;
        return {};
    }
    QJsonArray bindings;
    for (const QJsonValue &item : *items) {
        // An item that is not an object becomes an empty one here, so its action is undefined and
        // the test below skips it too.
        const QJsonValue action = item.toObject().value(QLatin1String("action"));
        if (!action.isString()) {
            qCWarning(lcBridge) << "a default shortcut binding without an action; skipped";
            continue;
        }
        // This binding is well formed, so it is dropped without a log line. For the others the
        // whole item is appended, and members besides "action" reach the caller unchanged.
        if (action.toString() != QLatin1String("reset_canvas"))
            bindings.append(item);
    }
    return bindings;
}

std::optional<AppEvent> parseAppEvent(const QString &text)
{
    QString error;
    const auto object = jsonObject(text, &error);
    // Testing the type here ensures that the toString below returns a name the event really holds;
    // an empty name still passes.
    if (!object || !object->value(QLatin1String("name")).isString()) {
        // Events can carry secrets: log the failure, not the text.
        qCWarning(lcBridge).noquote() << "An event that is not an object with a name: "
                                                  + (object ? QStringLiteral("no \"name\"") : error);
        return std::nullopt;
    }
    return AppEvent{object->value(QLatin1String("name")).toString(), *object};
}

} // namespace quillon::forms
