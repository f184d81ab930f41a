/*
 * Prepares the input of the service probe and of the elevated installation, runs both through
 * runWindowsPowerShell and turns the results into values or exceptions. For a probe, the
 * enrollment's marker, group and origin become TL_ variables, and the JSON the script prints is
 * read into a WindowsServiceStatus. A status with both keys can be passed to a later probe, which
 * may then start that existing agent. For an installation, settings and script are joined, encoded
 * and sent in a single variable, and the exit code alone decides the outcome.
 */
#include "account/windows_service.h"

#include "account/account_errors.h"
#include "ui/translate.h"
#include "account/desktop_agent_package.h"
#include "account/ordered_json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace quillon::account {

// Default-made, so the state is unavailable, automatic is false and both keys are absent. It says
// that nothing was learned, which is not the same as notInstalled.
const WindowsServiceStatus kWindowsServiceFallback{};

namespace {

// The states a report is matched against. A new enumerator must be added here as well as in
// windowsServiceStateName, or its reports end in the fallback.
constexpr WindowsServiceState kWindowsServiceStates[] = {
    WindowsServiceState::notInstalled, WindowsServiceState::needsBinding, WindowsServiceState::running,
    WindowsServiceState::starting,     WindowsServiceState::stopped,      WindowsServiceState::disabled,
    WindowsServiceState::needsPermission, WindowsServiceState::unavailable,
};

// The group id's last part in the service's alphabet ("@" for "+", "$" for "/")
// as the 96 upper-case hex digits of its 48 bytes; empty for any other id.
QString enrolledGroupHex(const std::optional<QString> &groupId)
{
    // 64 base64 characters of 6 bits are 384 bits, exactly 48 bytes, so no padding is needed. \A
    // and \z hold the match to the true ends of the text, where "$" would also accept a trailing
    // newline. The middle part may be empty.
    static const QRegularExpression pattern(QStringLiteral("\\Amesh/[A-Za-z0-9_-]*/([A-Za-z0-9@$]{64})\\z"));
    if (!groupId)
        return {};
    const auto match = pattern.match(*groupId);
    if (!match.hasMatch())
        return {};
    QString key = match.captured(1);
    // Restores the standard base64 alphabet before decoding, so "AA@$" becomes "AA+/". The pattern
    // admits ASCII only, which makes toLatin1 lossless.
    key.replace(u'@', u'+').replace(u'$', u'/');
    const auto decoded = QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 48)
        return {};
    return QString::fromLatin1(decoded.decoded.toHex()).toUpper();
}

// A missing key and a null one both mean that the service has no such key, while a number, flag or
// object breaks the report's format and throws. Empty text still counts as a key that is present.
std::optional<QString> probeKeyText(const QJsonObject &report, const QString &name)
{
    const QJsonValue value = report.value(name);
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    if (!value.isString())
        throw AccountTypeError("The service probe's \"" + name.toStdString() + "\" is neither text nor null.");
    return value.toString();
}

} // namespace

QString windowsServiceLabel(const WindowsServiceStatus &status)
{
    switch (status.state) {
    case WindowsServiceState::notInstalled:
        return shell::uiKey("尚未安装");
    case WindowsServiceState::needsBinding:
        return shell::uiKey("等待本机绑定确认");
    case WindowsServiceState::running:
        // Running is the one state whose text also depends on the automatic flag.
        return status.automatic ? shell::uiKey("运行中 · 随 Windows 启动") : shell::uiKey("运行中 · 手动启动");
    case WindowsServiceState::starting:
        return shell::uiKey("正在启动");
    case WindowsServiceState::stopped:
        return shell::uiKey("已停止");
    case WindowsServiceState::disabled:
        return shell::uiKey("已在 Windows 中禁用");
    case WindowsServiceState::needsPermission:
        return shell::uiKey("需要管理员确认");
    case WindowsServiceState::unavailable:
        // Shares the text after the switch with any value outside the enum.
        break;
    }
    return shell::uiKey("暂时无法读取");
}

QString windowsServiceStateName(WindowsServiceState state)
{
    switch (state) {
    case WindowsServiceState::notInstalled:
        return QStringLiteral("notInstalled");
    case WindowsServiceState::needsBinding:
        return QStringLiteral("needsBinding");
    case WindowsServiceState::running:
        return QStringLiteral("running");
    case WindowsServiceState::starting:
        return QStringLiteral("starting");
    case WindowsServiceState::stopped:
        return QStringLiteral("stopped");
    case WindowsServiceState::disabled:
        return QStringLiteral("disabled");
    case WindowsServiceState::needsPermission:
        return QStringLiteral("needsPermission");
    case WindowsServiceState::unavailable:
        return QStringLiteral("unavailable");
    }
    return {};
}

WindowsScriptEnvironment windowsProbeEnvironment(const std::optional<QString> &marker,
                                                 const std::optional<QString> &groupId, const QUrl &origin,
                                                 bool start, bool identifyExisting,
                                                 const std::optional<WindowsServiceStatus> &verifiedExisting)
{
    QString host = origin.host();
    if (host.contains(u':'))
        host = u'[' + host + u']';
    const int port = origin.port(443);
    const bool verified = verifiedExisting && verifiedExisting->nodeKey && verifiedExisting->groupKey;

    WindowsScriptEnvironment environment;
    environment.insert(QStringLiteral("TL_ENROLLED_GROUP"), enrolledGroupHex(groupId));
    environment.insert(QStringLiteral("TL_ENROLLED_SERVER"),
                       QStringLiteral("wss://%1:%2/agent.ashx").arg(host).arg(port));
    // Port 443 can be left out of a wss address, so both spellings are passed for it. With port
    // 8443 this one stays empty and only the full form remains.
    environment.insert(QStringLiteral("TL_ENROLLED_SERVER_DEFAULT_PORT"),
                       port == 443 ? QStringLiteral("wss://%1/agent.ashx").arg(host) : QString());
    environment.insert(QStringLiteral("TL_ENROLLED_MARKER"), marker.value_or(QString()));
    // A start is requested for the enrollment's own service, or, when identifying an existing
    // agent, only if both its node key and its group key are known. With start and
    // identifyExisting true but only a node key, this is "0".
    environment.insert(QStringLiteral("TL_ENROLLED_START"),
                       start && (!identifyExisting || verified) ? QStringLiteral("1") : QStringLiteral("0"));
    environment.insert(QStringLiteral("TL_IDENTIFY_AGENT"), identifyExisting ? QStringLiteral("1") : QStringLiteral("0"));
    // The expected keys are passed even when only one is known. All eight names are set for each
    // probe, with empty text for what is unknown.
    environment.insert(QStringLiteral("TL_EXPECTED_NODE"),
                       verifiedExisting ? verifiedExisting->nodeKey.value_or(QString()) : QString());
    environment.insert(QStringLiteral("TL_EXPECTED_GROUP"),
                       verifiedExisting ? verifiedExisting->groupKey.value_or(QString()) : QString());
    return environment;
}

WindowsServiceStatus readWindowsServiceStatus(const WindowsScriptResult &result)
{
    // A failed script is an answer here, not an error, and its output is not looked at.
    if (result.exitCode != 0)
        return kWindowsServiceFallback;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(result.standardOutput.trimmed().toUtf8(), &error);
    // Exit code 0 promises a report, so output that does not parse, empty output included, throws.
    // Valid JSON of another shape, such as an array, only gives the fallback.
    if (error.error != QJsonParseError::NoError)
        throw AccountFormatError("The service probe's output is not JSON.");
    if (!document.isObject())
        return kWindowsServiceFallback;
    const QJsonObject report = document.object();
    const QJsonValue state = report.value(QStringLiteral("state"));
    for (const WindowsServiceState candidate : kWindowsServiceStates) {
        // The match is exact and case-sensitive: "Running" or a number matches no candidate and
        // ends in the fallback below.
        if (state.isString() && state.toString() == windowsServiceStateName(candidate)) {
            WindowsServiceStatus status;
            status.state = candidate;
            // Only the JSON value true counts; 1, "true" or a missing entry reads as false.
            status.automatic = report.value(QStringLiteral("automatic")) == QJsonValue(true);
            // The keys are read only for a known state. One of the wrong type throws, and the
            // whole report is lost although its state was recognized.
            status.nodeKey = probeKeyText(report, QStringLiteral("nodeKey"));
            status.groupKey = probeKeyText(report, QStringLiteral("groupKey"));
            return status;
        }
    }
    return kWindowsServiceFallback;
}

// The inputs are taken by value so that the coroutine keeps its own copies across the await. The
// host is a reference and must stay alive until the task has ended.
QCoro::Task<WindowsServiceStatus> checkWindowsAccountService(WindowsHost &host, std::optional<QString> marker,
                                                             std::optional<QString> groupId, QUrl origin, bool start,
                                                             bool identifyExisting,
                                                             std::optional<WindowsServiceStatus> verifiedExisting,
                                                             std::chrono::milliseconds timeout)
{
    const WindowsScriptEnvironment environment =
        windowsProbeEnvironment(marker, groupId, origin, start, identifyExisting, verifiedExisting);
    const WindowsScriptResult result =
        co_await runWindowsPowerShell(host, WindowsScript::serviceProbe, environment, timeout);
    co_return readWindowsServiceStatus(result);
}

// The installation script is appended after arg() has filled in the settings, so a "%1" in its own
// text stays as it is.
QString windowsRegistrationScript(const QString &executable, const QString &policy, const DesktopAgentPackage &package)
{
    const QByteArray settings = jsonBytes({{"exe", jsonString(executable)},
                                           {"exeHash", jsonString(package.executableHash())},
                                           {"policy", jsonString(policy)},
                                           {"policyHash", jsonString(package.policyHash())}});
    // Base64 holds no quote, so nothing in the paths can end the literal.
    return QStringLiteral("$settings = [Text.Encoding]::UTF8.GetString([Convert]::FromBase64String('%1')) | ConvertFrom-Json\n")
               .arg(QString::fromLatin1(settings.toBase64()))
        + windowsInstallationScriptText();
}

QString windowsRegistrationCommand(const QString &executable, const QString &policy, const DesktopAgentPackage &package)
{
    const QString script = windowsRegistrationScript(executable, policy, package);
    // Written byte by byte, so the low byte comes first on any machine: "A" (U+0041) becomes 41 00
    // and "€" (U+20AC) becomes AC 20. A character beyond U+FFFF is two QChars and gives four
    // bytes. No byte order mark is added.
    QByteArray utf16;
    utf16.reserve(script.size() * 2);
    for (const QChar unit : script) {
        utf16.append(char(unit.unicode() & 0xFF));
        utf16.append(char(unit.unicode() >> 8));
    }
    return QString::fromLatin1(utf16.toBase64());
}

QCoro::Task<void> registerWindowsAccountService(WindowsHost &host, QString executable, QString policy,
                                                const DesktopAgentPackage &package, std::chrono::milliseconds timeout)
{
    // Built before the first suspension: the package need not outlive the call.
    WindowsScriptEnvironment environment;
    environment.insert(QStringLiteral("TL_DESKTOP_REGISTER_COMMAND"), windowsRegistrationCommand(executable, policy, package));
    const WindowsScriptResult result =
        co_await runWindowsPowerShell(host, WindowsScript::registerService, std::move(environment), timeout);
    // The three accepted codes complete alike, so the caller cannot tell them apart; the service's
    // actual state has to come from a later probe.
    switch (result.exitCode) {
    case 0:
    case 17:
    case 20:
        co_return;
    case 13:
        throw DesktopEnrollmentError(DesktopEnrollmentFailure::cancelled);
    case 16:
        throw DesktopEnrollmentError(DesktopEnrollmentFailure::blocked);
    default:
        throw WindowsServiceRegistrationFailure(result.exitCode);
    }
}

} // namespace quillon::account
