/*
 * Turns a window's launch arguments into a LaunchDecision, and holds the helpers start-up needs
 * around it: names, log-ready arguments, the locale list and the per-window globals. decideLaunch
 * tests the forms in a fixed order, session window, connection manager, install, then main, and
 * the first match wins. For a session window it reads the id and the JSON text, then sessionKind
 * maps the window type to the desktop type and the bridge's app type. Malformed session arguments
 * end in NoApp, never in a main window.
 */
#include "launch.h"

#include "engine/engine.h"
#include "shell/deep_links.h"
#include "shell/shell_log.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quillon::shell {

QString desktopTypeName(DesktopType type)
{
    switch (type) {
    case DesktopType::main:
        return QStringLiteral("main");
    case DesktopType::cm:
        return QStringLiteral("cm");
    case DesktopType::remote:
        return QStringLiteral("remote");
    case DesktopType::fileTransfer:
        return QStringLiteral("fileTransfer");
    case DesktopType::viewCamera:
        return QStringLiteral("viewCamera");
    case DesktopType::portForward:
        return QStringLiteral("portForward");
    case DesktopType::terminal:
        return QStringLiteral("terminal");
    }
    return {};
}

namespace {

struct SessionKind
{
    DesktopType desktopType;
    const char *appType;
};

// Pairs the two names a session kind goes by: appType is spelled with spaces ("file transfer"),
// while desktopTypeName gives "fileTransfer". Main and Unknown have no session kind, and
// decideLaunch relies on the nullopt to start nothing.
std::optional<SessionKind> sessionKind(WindowType type)
{
    switch (type) {
    case WindowType::RemoteDesktop:
        return SessionKind{DesktopType::remote, "remote"};
    case WindowType::FileTransfer:
        return SessionKind{DesktopType::fileTransfer, "file transfer"};
    case WindowType::ViewCamera:
        return SessionKind{DesktopType::viewCamera, "view camera"};
    case WindowType::PortForward:
        return SessionKind{DesktopType::portForward, "port forward"};
    case WindowType::Terminal:
        return SessionKind{DesktopType::terminal, "terminal"};
    case WindowType::Main:
    case WindowType::Unknown:
        break;
    }
    return std::nullopt;
}

} // namespace

LaunchDecision decideLaunch(const QStringList &args)
{
    LaunchDecision decision;
    if (!args.isEmpty() && args.first() == QLatin1String("multi_window")) {
        // Set first, so that each early return below, and a type that is no session kind, leaves
        // NoApp in place of the default Main.
        decision.kind = LaunchDecision::Kind::NoApp;
        bool ok = false;
        // value(1) gives an empty string when the argument is missing, so a missing id and one
        // that is no number both fail here.
        const qlonglong id = args.value(1).toLongLong(&ok);
        if (!ok) {
            qCWarning(lcShell) << "multi_window without a window id: no app started";
            return decision;
        }
        decision.windowId = id;
        const QString text = args.value(2);
        QJsonObject object;
        // No JSON text is accepted as an empty object, but it has no "type", so the decision still
        // ends as NoApp, now with the window id filled in.
        if (!text.isEmpty()) {
            const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
            if (!document.isObject()) {
                qCWarning(lcShell) << "multi_window arguments are not a JSON object: no app started";
                return decision;
            }
            object = document.object();
        }
        const QJsonValue type = object.value(QLatin1String("type"));
        // The type must be a JSON number: {"type": "2"} holds a string and gives -1, while
        // {"type": 2} gives 2.
        const int typeIndex = type.isDouble() ? type.toInt() : -1;
        // Replaces any "windowId" in the JSON, so the id given on the command line wins.
        object.insert(QStringLiteral("windowId"), id);
        decision.arguments = object;
        decision.windowType = windowTypeFromIndex(typeIndex);
        if (auto kind = sessionKind(*decision.windowType)) {
            decision.kind = LaunchDecision::Kind::Session;
            decision.desktopType = kind->desktopType;
            decision.appType = QLatin1String(kind->appType);
        }
        return decision;
    }
    // Tested before "--install", so "--cm --install" starts the connection manager, while
    // "--install --cm" starts the install window.
    if (!args.isEmpty() && args.first() == QLatin1String("--cm")) {
        decision.kind = LaunchDecision::Kind::ConnectionManager;
        decision.desktopType = DesktopType::cm;
        decision.appType = QStringLiteral("cm");
        return decision;
    }
    if (args.contains(QLatin1String("--install"))) {
        decision.kind = LaunchDecision::Kind::Install;
        decision.appType = QStringLiteral("main");
        return decision;
    }
    decision.desktopType = DesktopType::main;
    decision.appType = QStringLiteral("main");
    return decision;
}

QStringList redactedArguments(const QStringList &args)
{
    static const QString hidden = QStringLiteral("***");
    QStringList out;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // Looks back at the original list, not at out, so the value is hidden whatever it looks
        // like, even a link or JSON. The switch itself stays visible.
        if (i > 0 && args[i - 1] == QLatin1String("--password")) {
            out.append(hidden);
            continue;
        }
        QString arg = args[i];
        // A link carries its password and key in its query.
        if (arg.contains(QLatin1String("://"))) {
            out.append(linkForLog(arg));
            continue;
        }
        const QJsonDocument document = QJsonDocument::fromJson(arg.toUtf8());
        if (document.isObject()) {
            QJsonObject object = document.object();
            // Just the keys present are replaced; inserting unconditionally would log a password
            // that was never passed.
            for (const char *key : {"password", "connToken"}) {
                if (object.contains(QLatin1String(key)))
                    object.insert(QLatin1String(key), hidden);
            }
            // Writing the object back compactly can change spacing and key order, so the logged
            // text may differ from the argument received.
            arg = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
        }
        out.append(arg);
    }
    return out;
}

const QStringList &supportedLocales()
{
    // Built once, on the first call, so the returned reference stays valid for the rest of the
    // run.
    static const QStringList locales{
        QStringLiteral("en_US"), QStringLiteral("zh_CN"), QStringLiteral("zh_TW"), QStringLiteral("zh_SG"), QStringLiteral("fr"),
        QStringLiteral("de"),    QStringLiteral("it"),    QStringLiteral("ja"),    QStringLiteral("cs"),    QStringLiteral("pl"),
        QStringLiteral("ko"),    QStringLiteral("hu"),    QStringLiteral("pt"),    QStringLiteral("ru"),    QStringLiteral("sk"),
        QStringLiteral("id"),    QStringLiteral("da"),    QStringLiteral("eo"),    QStringLiteral("tr"),    QStringLiteral("kz"),
        QStringLiteral("es"),    QStringLiteral("nl"),    QStringLiteral("nb"),    QStringLiteral("et"),    QStringLiteral("eu"),
        QStringLiteral("bg"),    QStringLiteral("be"),    QStringLiteral("vn"),    QStringLiteral("uk"),    QStringLiteral("fa"),
        QStringLiteral("ca"),    QStringLiteral("el"),    QStringLiteral("sv"),    QStringLiteral("sq"),    QStringLiteral("sr"),
        QStringLiteral("th"),    QStringLiteral("sl"),    QStringLiteral("ro"),    QStringLiteral("lt"),    QStringLiteral("lv"),
        QStringLiteral("ar"),    QStringLiteral("he"),    QStringLiteral("hr"),
    };
    return locales;
}

WindowGlobals &WindowGlobals::of(engine::Engine &engine)
{
    auto globals = engine.registry().find<WindowGlobals>();
    // Created on first use and filed in the registry, which must keep its owner: the local pointer
    // ends with this function, and callers hold a plain reference.
    if (!globals)
        globals = engine.registry().put(std::make_shared<WindowGlobals>());
    return *globals;
}

} // namespace quillon::shell
