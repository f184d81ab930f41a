// Readers of the core's answers about this computer: service status,
// displays, install choices, codecs, printers, privacy mode, input sources,
// default shortcuts and app-wide events.
#pragma once

#include "core_result_forms.h"

#include <QRectF>
#include <QSize>

namespace quillon::forms {

enum class SvcStatus { ready, connecting, notReady };

struct ConnectStatus
{
    int statusNum = -1;
    std::optional<qint64> videoConnCount; // absent: leave the known count as it is
    // 1 ready, 0 connecting, anything else not ready.
    SvcStatus svcStatus() const;
};

// mainGetConnectStatus: nothing (logged) when the text is not an object with
// an integer "status_num"; a "video_conn_count" that is not an integer is
// left out.
std::optional<ConnectStatus> parseConnectStatus(const QString &text);

// mainGetDisplays: one rectangle per {"x","y","w","h"}, in order. The empty
// text gives none; at the first item that does not read, "Failed to parse
// displays: " is logged and the rectangles read before it remain.
QList<QRectF> parseDisplays(const QString &text);

// mainGetMainDisplay: {"w","h"} integers. Nothing for the empty text or a
// missing member; an unreadable text or a member that is not an integer is
// logged as "Failed to decode " + text + ", " + error.
std::optional<QSize> parseMainDisplay(const QString &text);

struct InstallChoices
{
    bool startMenuShortcuts = true;
    bool desktopIcon = true;
    bool printer = false;
    bool operator==(const InstallChoices &) const = default;
};

// installInstallOptions: shortcuts ticked unless "0", printer only when "1".
InstallChoices parseInstallOptions(const QString &text);
// installInstallMe's options: " startmenu", " desktopicon", " printer" in order.
QString installOptionsText(const InstallChoices &choices);

struct HwDecodings
{
    bool h264 = false;
    bool h265 = false;
    bool operator==(const HwDecodings &) const = default;
};

// mainSupportedHwdecodings; nothing (logged after "failed to parse supported
// hwdecodings, err=") when the text does not read.
std::optional<HwDecodings> parseSupportedHwdecodings(const QString &text);

// mainGetPrinterNames without the app's own printer (appName + " Printer").
QStringList parsePrinterNames(const QString &text, const QString &appName);

struct KeyLabel
{
    QString key;
    QString label;
    bool operator==(const KeyLabel &) const = default;
};

// mainSupportedPrivacyModeImpls: [key, name] pairs; "[]" is an empty list (no
// implementation); nothing (logged, the card hidden) when the text does not read.
std::optional<QList<KeyLabel>> parsePrivacyModeImpls(const QString &text);

// mainSupportedInputSource: [key, label] pairs; the empty or an unreadable
// text (logged as "Failed to decode " + text + ", " + error) gives none.
QList<KeyLabel> parseInputSources(const QString &text);

// mainGetDefaultKeyboardShortcuts: the binding objects with a text "action",
// without "reset_canvas"; the caller drops the actions its platform lacks.
QJsonArray parseDefaultShortcutBindings(const QString &text);

struct AppEvent
{
    QString name;
    QJsonObject fields; // the whole event, "name" included
};

// One item of the app-wide event stream (or a session's JSON event): an
// object with a text "name"; nothing (logged) otherwise.
std::optional<AppEvent> parseAppEvent(const QString &text);

} // namespace quillon::forms
