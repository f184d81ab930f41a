/*
 * Does the part of script running that is the same for every host: it checks the environment,
 * passes the run to the host's virtual method, and maps a WindowsScript value to its name or text.
 * The texts are Qt resources, registered on the first lookup. The switches have no default, so a
 * compiler can warn about a new enumerator left out of them.
 */
#include "account/windows_host.h"

#include "account/account_errors.h"

#include <QFile>

#include <mutex>

// When resources sit in a static library the linker can drop their self-registration, and paths
// under ":/account" would then not open; the explicit call prevents that.
static void initAccountScripts() // outside any namespace, as Qt's resource macro needs
{
    Q_INIT_RESOURCE(account_scripts);
}

namespace quillon::account {

// Not a coroutine: a bad environment throws at the call itself, before there is a task to await.
// Only a reference to the host is passed on, so the host must outlive the returned task.
QCoro::Task<WindowsScriptResult> runWindowsPowerShell(WindowsHost &host, WindowsScript script,
                                                      WindowsScriptEnvironment environment,
                                                      std::chrono::milliseconds timeout)
{
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        // A Windows environment block stores NAME=value entries, each ended by a NUL. A name
        // "TL_A=B" with the value "1" would define TL_A as "B=1", and a NUL would cut the entry
        // short.
        if (!it.key().startsWith(QLatin1String("TL_")) || it.key().contains(QChar(u'\0')) || it.key().contains(u'='))
            throw AccountArgumentError("A script's environment name must begin with TL_: " + it.key().toStdString());
        if (it.value().contains(QChar(u'\0')))
            throw AccountArgumentError("A script's environment value holds a NUL: " + it.key().toStdString());
    }
    return host.run(script, std::move(environment), timeout);
}

QString windowsScriptName(WindowsScript script)
{
    switch (script) {
    case WindowsScript::serviceProbe:
        return QStringLiteral("serviceProbe");
    case WindowsScript::registerService:
        return QStringLiteral("registerService");
    case WindowsScript::agentPresence:
        return QStringLiteral("agentPresence");
    case WindowsScript::launchPreference:
        return QStringLiteral("launchPreference");
    case WindowsScript::startDesktopService:
        return QStringLiteral("startDesktopService");
    }
    return {};
}

namespace {

QString accountScriptResource(const QString &file)
{
    static std::once_flag resources;
    // Threads that make the first lookup together wait here until one of them has registered the
    // resources.
    std::call_once(resources, initAccountScripts);
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(source.readAll());
}

} // namespace

QString windowsScriptText(WindowsScript script)
{
    switch (script) {
    case WindowsScript::serviceProbe:
        return accountScriptResource(QStringLiteral(":/account/scripts/service_probe.ps1"));
    case WindowsScript::registerService:
        return accountScriptResource(QStringLiteral(":/account/scripts/register_service.ps1"));
    case WindowsScript::agentPresence:
        return accountScriptResource(QStringLiteral(":/account/scripts/agent_presence.ps1"));
    case WindowsScript::launchPreference:
        return accountScriptResource(QStringLiteral(":/account/scripts/launch_preference.ps1"));
    case WindowsScript::startDesktopService:
        return accountScriptResource(QStringLiteral(":/account/scripts/start_desktop_service.ps1"));
    }
    return {};
}

QString windowsInstallationScriptText()
{
    return accountScriptResource(QStringLiteral(":/account/scripts/install_agent.ps1"));
}

} // namespace quillon::account
