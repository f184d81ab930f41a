/*
 * Plays the part of a Windows computer for the account code, with a JSON state file in place of
 * services, registry and drives. A run reads the file, applies a fault set for that script, acts
 * the script out on the state in memory, adds a journal entry and writes the file back. The probe,
 * registration and registry helpers change only that memory, so nothing they do to the state lasts
 * until the run saves it. Nothing is cached between calls, so an edit to the file counts from the
 * next read. The host exists only when an environment variable names the file.
 */
#include "account/simulated_windows_host.h"

#include "account/account_errors.h"
#include "account/ordered_json.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

namespace quillon::account {

namespace {

// Throws when the file cannot be opened or is not a JSON object, so that a caller never goes on
// with an empty state and then writes it over the real one.
QJsonObject readSimulatedState(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AccountProcessError("The simulated Windows host cannot read " + path.toStdString());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw AccountProcessError("The simulated Windows host's state is not a JSON object: " + path.toStdString());
    return document.object();
}

// The text goes to a temporary file that replaces the old one at commit(), so a failed write
// leaves the earlier state in place.
void writeSimulatedState(const QString &path, const QJsonObject &state)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(state).toJson()) < 0 || !file.commit())
        throw AccountProcessError("The simulated Windows host cannot write " + path.toStdString());
}

// Qt hands out JSON arrays as copies, so the longer journal has to be put back. A state without a
// journal starts one here.
void appendSimulatedJournal(QJsonObject &state, QJsonObject entry)
{
    QJsonArray journal = state.value(QStringLiteral("journal")).toArray();
    journal.append(entry);
    state.insert(QStringLiteral("journal"), journal);
}

// Acts out the service probe over the state; what it changes goes into state and actions.
class SimulatedProbe
{
public:
    SimulatedProbe(QJsonObject &state, const QString &stateFile, const WindowsScriptEnvironment &environment,
                   QJsonArray &actions)
        : m_state(state)
        , m_stateFile(stateFile)
        , m_env(environment)
        , m_actions(actions)
    {
    }

    // Decides in the order presence, binding, start type, running state, and returns at the first
    // one that settles the answer. Those early returns leave the state as it was; only the path to
    // the last line stores the service again.
    QString run()
    {
        static const QString names[] = {QStringLiteral("Mesh Agent"), QStringLiteral("MeshAgent")};
        QJsonObject services = m_state.value(QStringLiteral("services")).toObject();
        QStringList found;
        for (const QString &name : names) {
            if (services.contains(name))
                found.append(name);
        }
        if (found.isEmpty()) {
            // A name listed in serviceKeys but absent from services gives "unavailable", not
            // "notInstalled". The registration counts such a key as an agent that is present.
            const QJsonArray keys = m_state.value(QStringLiteral("serviceKeys")).toArray();
            for (const QString &name : names) {
                if (keys.contains(name))
                    return report(QStringLiteral("unavailable"));
            }
            return report(QStringLiteral("notInstalled"));
        }
        const QString group = env("TL_ENROLLED_GROUP");
        const bool identify = env("TL_IDENTIFY_AGENT") == QLatin1String("1");
        const bool startAsked = env("TL_ENROLLED_START") == QLatin1String("1");
        // With both names installed there is no telling which one is meant, and with neither a
        // group to compare nor a request to identify there is nothing to judge by.
        if (found.size() > 1 || (group.isEmpty() && !identify))
            return report(QStringLiteral("needsBinding"));
        const QString name = found.first();
        QJsonObject service = services.value(name).toObject();

        const std::optional<QStringList> lines = policyLines(service.value(QStringLiteral("ImagePath")).toString());
        if (!lines)
            return report(QStringLiteral("needsBinding"));
        const QStringList serverLines = linesStarting(*lines, QStringLiteral("MeshServer="));
        const QStringList idLines = linesStarting(*lines, QStringLiteral("MeshID="));
        const QStringList tagLines = linesStarting(*lines, QStringLiteral("Tag="));
        // Exactly one server line and one ID line are required, since with two the one in force
        // would be unclear. Tag lines are counted further down, and only when a group is given.
        if (serverLines.size() != 1 || idLines.size() != 1)
            return report(QStringLiteral("needsBinding"));
        const QString serverLine = serverLines.first().trimmed();
        const QString defaultPort = env("TL_ENROLLED_SERVER_DEFAULT_PORT");
        // The server may be written in either of two forms. The second is compared only when its
        // variable is set; otherwise a bare "MeshServer=" line would match it.
        if (!same(serverLine, "MeshServer=" + env("TL_ENROLLED_SERVER"))
            && (defaultPort.isEmpty() || !same(serverLine, "MeshServer=" + defaultPort)))
            return report(QStringLiteral("needsBinding"));
        const QString idLine = idLines.first().trimmed();

        if (!group.isEmpty()) {
            // With a known group the ID must match it. The tag may be missing, but a tag that is
            // there must be the only one and equal the marker.
            if (!same(idLine, "MeshID=0x" + group) || tagLines.size() > 1
                || (tagLines.size() == 1 && !same(tagLines.first().trimmed(), "Tag=" + env("TL_ENROLLED_MARKER"))))
                return report(QStringLiteral("needsBinding"));
        } else {
            // The two lengths belong together: 96 hex digits are 48 bytes, and 48 bytes make 64
            // base64 characters without padding, the length of a node ID.
            static const QRegularExpression nodePattern(QStringLiteral("\\A[A-Za-z0-9@$+/]{64}\\z"));
            static const QRegularExpression idPattern(QStringLiteral("\\AMeshID=0x([0-9A-F]{96})\\z"),
                                                      QRegularExpression::CaseInsensitiveOption);
            const QString nodeId = m_state.value(QStringLiteral("software"))
                                       .toObject()
                                       .value(name)
                                       .toObject()
                                       .value(QStringLiteral("NodeId"))
                                       .toString();
            const auto idMatch = idPattern.match(idLine);
            if (!nodePattern.match(nodeId).hasMatch() || !idMatch.hasMatch())
                return report(QStringLiteral("needsBinding"));
            QString node = nodeId;
            // Node and group keys are brought to one alphabet, with @ for + and $ for /, so "ab+/"
            // becomes "ab@$". The expected values are compared in that form, letter case included.
            node.replace(u'+', u'@').replace(u'/', u'$');
            QString groupKey = QString::fromLatin1(QByteArray::fromHex(idMatch.captured(1).toLatin1()).toBase64());
            groupKey.replace(u'+', u'@').replace(u'/', u'$');
            const QString expectedNode = env("TL_EXPECTED_NODE");
            // Without an expected node any well-formed identity is accepted and reported; with
            // one, node and group must both match.
            if (!expectedNode.isEmpty() && (node != expectedNode || groupKey != env("TL_EXPECTED_GROUP")))
                return report(QStringLiteral("needsBinding"));
            // Set only after the checks have passed. The "needsBinding" reports above therefore
            // carry null keys, while all reports from here on, "disabled" included, name the
            // agent.
            m_nodeKey = node;
            m_groupKey = groupKey;
        }

        // Windows start types: 2 is automatic, 3 is manual and 4 is disabled. A missing value
        // reads as 0 and matches none of them.
        const int startType = service.value(QStringLiteral("Start")).toInt();
        bool automatic = startType == 2;
        if (startType == 4)
            return report(QStringLiteral("disabled"));
        // Only a request to start raises a manual service to automatic; a plain look changes
        // nothing. The raise is kept even when the start below is denied.
        if (startAsked && startType == 3) {
            service.insert(QStringLiteral("Start"), 2);
            m_actions.append(QStringLiteral("set %1 to automatic start").arg(name));
            automatic = true;
        }
        const QString state = service.value(QStringLiteral("state")).toString();
        QString result;
        if (state == QLatin1String("running")) {
            result = QStringLiteral("running");
        } else if (state == QLatin1String("startPending")) {
            result = QStringLiteral("starting");
        } else if (state != QLatin1String("stopped") || !startAsked) {
            // Reached by a stopped service that nobody asked to start, and by any state name not
            // listed here, which is reported as stopped without a start attempt.
            result = QStringLiteral("stopped");
        } else {
            m_actions.append(QStringLiteral("start %1").arg(name));
            // The state file decides how a start turns out. Without an entry the start succeeds.
            const QString onStart = service.value(QStringLiteral("onStart")).toString(QStringLiteral("runs"));
            if (onStart == QLatin1String("runs")) {
                service.insert(QStringLiteral("state"), QStringLiteral("running"));
                result = QStringLiteral("running");
            } else if (onStart == QLatin1String("startPending")) {
                service.insert(QStringLiteral("state"), QStringLiteral("startPending"));
                result = QStringLiteral("starting");
            } else if (onStart == QLatin1String("denied")) {
                result = QStringLiteral("needsPermission");
            } else {
                // Any other outcome counts as a start that did not take: the attempt is in the
                // actions, but the service keeps its state.
                result = QStringLiteral("stopped");
            }
        }
        // service and services are copies, so both have to be put back, the inner one first, or
        // the new start type and state would be lost.
        services.insert(name, service);
        m_state.insert(QStringLiteral("services"), services);
        return report(result, automatic);
    }

private:
    QString env(const char *name) const { return m_env.value(QString::fromLatin1(name)); }
    static bool same(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

    // Builds the one-line JSON answer. The keys are null unless run() has identified the agent,
    // and automatic is false on all early returns.
    QString report(const QString &state, bool automatic = false) const
    {
        return QString::fromUtf8(jsonBytes({{"state", jsonString(state)},
                                            {"automatic", automatic},
                                            {"nodeKey", jsonString(m_nodeKey)},
                                            {"groupKey", jsonString(m_groupKey)}}));
    }

    // Skips white space before the prefix but returns the line whole, so callers trim it. The
    // prefix must match in letter case, although the values are later compared without regard to
    // it.
    static QStringList linesStarting(const QStringList &lines, const QString &prefix)
    {
        QStringList out;
        for (const QString &line : lines) {
            qsizetype i = 0;
            while (i < line.size() && line.at(i).isSpace())
                ++i;
            if (QStringView(line).mid(i).startsWith(prefix))
                out.append(line);
        }
        return out;
    }

    // The policy file beside the ImagePath's program, split into lines; none
    // when the path cannot be read from the ImagePath or the file is missing.
    std::optional<QStringList> policyLines(const QString &imagePath) const
    {
        // The quoted form is tried first. Unquoted, the path ends at the first ".exe" followed by
        // white space or the end, so C:\a b\x.exe --run gives C:\a b\x.exe, spaces and all.
        static const QRegularExpression quoted(QStringLiteral("\\A\\s*\"([^\"]*\\.exe)\""),
                                               QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression unquoted(QStringLiteral("\\A\\s*([^\"]*?\\.exe)(?=\\s|\\z)"),
                                                 QRegularExpression::CaseInsensitiveOption);
        auto match = quoted.match(imagePath);
        if (!match.hasMatch())
            match = unquoted.match(imagePath);
        if (!match.hasMatch())
            return std::nullopt;
        QString program = expanded(match.captured(1));
        // Both patterns end in ".exe", and expansion cannot touch those four characters because a
        // variable ends in a percent sign. C:\a\x.exe thus gives C:\a\x.msh.
        const QString policy = program.left(program.size() - 4) + QStringLiteral(".msh");
        static const QRegularExpression drivePath(QStringLiteral("\\A([A-Za-z]):\\\\(.*)\\z"));
        const auto drive = drivePath.match(policy);
        if (!drive.hasMatch())
            return std::nullopt;
        // The folder is taken relative to the state file, and an absolute name is used as it is.
        // Each drive is a subfolder named by its capital letter: c:\a\x.msh is read from C/a/x.msh
        // below it.
        const QString drives = QFileInfo(m_stateFile).dir().filePath(
            m_state.value(QStringLiteral("drives")).toString(QStringLiteral("drives")));
        QString relative = drive.captured(2);
        relative.replace(u'\\', u'/');
        // Checked after the backslashes are turned, so that both kinds of separator count. A name
        // with a ".." part would lead out of the drive's folder.
        if (relative.split(u'/').contains(QStringLiteral("..")))
            return std::nullopt;
        QFile file(drives + u'/' + drive.captured(1).toUpper() + u'/' + relative);
        if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        for (QString &line : lines) {
            // Lets files with Windows line ends and files with plain ones give the same lines.
            if (line.endsWith(u'\r'))
                line.chop(1);
        }
        return lines;
    }

    // Replaces each %name% once, from left to right, so %SystemRoot%\x.exe becomes
    // C:\Windows\x.exe. Text that was put in is not searched again.
    QString expanded(const QString &path) const
    {
        QJsonObject variables{{QStringLiteral("SystemRoot"), QStringLiteral("C:\\Windows")},
                              {QStringLiteral("ProgramFiles"), QStringLiteral("C:\\Program Files")}};
        const QJsonObject given = m_state.value(QStringLiteral("environment")).toObject();
        // Variables from the state come after the two defaults and replace a default of the same
        // spelling.
        for (auto it = given.begin(); it != given.end(); ++it)
            variables.insert(it.key(), it.value());
        static const QRegularExpression variable(QStringLiteral("%([^%]+)%"));
        QString out;
        qsizetype last = 0;
        for (auto it = variable.globalMatch(path); it.hasNext();) {
            const auto match = it.next();
            out += path.mid(last, match.capturedStart() - last);
            QString value;
            for (auto v = variables.begin(); v != variables.end(); ++v) {
                if (v.key().compare(match.captured(1), Qt::CaseInsensitive) == 0)
                    value = v.value().toString();
            }
            // A variable that is unknown or has no text stays in the path as written, percent
            // signs included.
            out += value.isEmpty() ? match.captured(0) : value;
            last = match.capturedEnd();
        }
        return out + path.mid(last);
    }

    // Borrowed from the run that made this object, as are the other references. Changes to the
    // state and the actions show up there at once and are saved there.
    QJsonObject &m_state;
    const QString &m_stateFile;
    const WindowsScriptEnvironment &m_env;
    QJsonArray &m_actions;
    std::optional<QString> m_nodeKey;
    std::optional<QString> m_groupKey;
};

// Acts out the registration: the outer script's elevation, then the
// installation script over the state's services and the stand-in drives.
class SimulatedRegistration
{
public:
    SimulatedRegistration(QJsonObject &state, const QString &stateFile, const WindowsScriptEnvironment &environment,
                          QJsonArray &actions)
        : m_state(state)
        , m_stateFile(stateFile)
        , m_env(environment)
        , m_actions(actions)
    {
    }

    // Returns the exit code of the outer script. The command is checked first, then the elevation
    // answer from the state, and only an accepted elevation goes on to install().
    int run()
    {
        // What the elevated PowerShell would run: the settings line, then exactly the shipped script.
        const auto decoded = QByteArray::fromBase64Encoding(m_env.value(QStringLiteral("TL_DESKTOP_REGISTER_COMMAND")).toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        // UTF-16 takes two bytes a unit, so an odd number of bytes cannot be a whole text.
        if (!decoded || decoded.decoded.size() % 2 != 0)
            return refuse(QStringLiteral("the command is not UTF-16LE in base64"));
        const QString script = QString::fromUtf16(reinterpret_cast<const char16_t *>(decoded.decoded.constData()),
                                                  decoded.decoded.size() / 2);
        // The first line break parts the settings from the script. Without one the whole text
        // lands in the match, which is why lineEnd is tested as well.
        const qsizetype lineEnd = script.indexOf(u'\n');
        static const QRegularExpression settingsLine(
            QStringLiteral("\\A\\$settings = \\[Text\\.Encoding\\]::UTF8\\.GetString\\(\\[Convert\\]::FromBase64String\\("
                           "'([A-Za-z0-9+/=]*)'\\)\\) \\| ConvertFrom-Json\\z"));
        const auto match = settingsLine.match(script.left(lineEnd));
        // The rest must equal the shipped script character for character. install() acts that
        // script out by hand and does not interpret it, so with any other text its result would
        // mean nothing.
        if (lineEnd < 0 || !match.hasMatch() || script.mid(lineEnd + 1) != windowsInstallationScriptText())
            return refuse(QStringLiteral("the command is not the settings line and the installation script"));
        // Settings that do not parse become an empty object. The file names are then empty and the
        // staging copy in install() fails.
        const QJsonObject settings = QJsonDocument::fromJson(QByteArray::fromBase64(match.captured(1).toLatin1())).object();

        const QString elevation = m_state.value(QStringLiteral("elevation")).toString(QStringLiteral("accepted"));
        if (elevation == QLatin1String("declined"))
            return finish(QStringLiteral("elevation declined (1223)"), 13);
        // mid(7) drops the seven letters of "blocked" and leaves the number for the journal:
        // "blocked577" gives 577.
        if (elevation == QLatin1String("blocked577") || elevation == QLatin1String("blocked1260"))
            return finish(QStringLiteral("elevation blocked (%1)").arg(elevation.mid(7)), 16);
        if (elevation != QLatin1String("accepted"))
            return finish(QStringLiteral("elevated process not started"), 14);
        m_actions.append(QStringLiteral("elevated"));
        return install(settings);
    }

private:
    // Copies the two files into a new folder, checks the copies, moves the folder to its final
    // name and only then registers and starts the service. Exits go through finish(), which clears
    // up whatever was made so far, so a new step should leave the same way.
    int install(const QJsonObject &settings)
    {
        if (agentPresent())
            return finish(QStringLiteral("an agent service is present"), 17);
        const QString programFiles = m_state.value(QStringLiteral("environment"))
                                         .toObject()
                                         .value(QStringLiteral("ProgramFiles"))
                                         .toString(QStringLiteral("C:\\Program Files"));
        const QString root = local(programFiles);
        const QFileInfo rootInfo(root);
        // An empty root means that the path climbed out of its drive. A link is refused even when
        // it leads to a folder.
        if (root.isEmpty() || !rootInfo.isDir() || rootInfo.isSymLink())
            return finish(QStringLiteral("no usable program-files folder"), 18);
        const QString target = root + QStringLiteral("/Tavelin Account Service");
        // exists() follows links and says no for one whose target is gone, so a link is asked
        // about separately.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            return finish(QStringLiteral("the target folder exists"), 19);

        // The random part gives each attempt a name of its own, so the files of another attempt
        // are not mixed in.
        const QString stagingName =
            QStringLiteral("Tavelin Setup ") + QUuid::createUuid().toString(QUuid::Id128);
        const QString staging = root + u'/' + stagingName;
        if (!QDir().mkdir(staging))
            return finish(QStringLiteral("staging folder not made"), 18);
        // Set only once the folder has been made here. Until then finish() has nothing to remove,
        // so a target folder that was already there is left alone.
        m_holder = staging;
        m_actions.append(QStringLiteral("staged in ") + stagingName);
        const QString stagedExe = staging + QStringLiteral("/MeshAgent.exe");
        const QString stagedPolicy = staging + QStringLiteral("/MeshAgent.msh");
        // finish() removes exactly these two file names, so a change to the names here has to be
        // made there too.
        if (!QFile::copy(local(settings.value(QStringLiteral("exe")).toString()), stagedExe)
            || !QFile::copy(local(settings.value(QStringLiteral("policy")).toString()), stagedPolicy))
            return finish(QStringLiteral("staging failed"), 18);
        // The digests are taken from the staged copies and not from the sources, so they cover the
        // very files that will be installed.
        if (fileHash(stagedExe).compare(settings.value(QStringLiteral("exeHash")).toString(), Qt::CaseInsensitive) != 0
            || fileHash(stagedPolicy).compare(settings.value(QStringLiteral("policyHash")).toString(), Qt::CaseInsensitive) != 0)
            return finish(QStringLiteral("a staged digest differs"), 11);
        if (agentPresent())
            return finish(QStringLiteral("an agent service appeared"), 17);
        if (!QDir().rename(staging, target))
            return finish(QStringLiteral("the staging folder was not moved"), 19);
        // The files moved along with the folder. With the old name kept here, a failed
        // registration would look for them in the wrong place and leave them behind.
        m_holder = target;
        m_actions.append(QStringLiteral("moved to Tavelin Account Service"));

        const QJsonObject registration = m_state.value(QStringLiteral("registration")).toObject();
        QJsonObject services = m_state.value(QStringLiteral("services")).toObject();
        // The path is kept in its Windows form, not as the local file, and quoted because it has
        // spaces. The probe reads it back from there and finds the policy file beside it. The
        // service begins as stopped and automatic.
        QJsonObject service{
            {QStringLiteral("ImagePath"), u'"' + programFiles + QStringLiteral("\\Tavelin Account Service\\MeshAgent.exe\"")},
            {QStringLiteral("DisplayName"), QStringLiteral("Tavelin远控服务")},
            {QStringLiteral("Start"), 2},
            {QStringLiteral("state"), QStringLiteral("stopped")},
            {QStringLiteral("onStart"), registration.value(QStringLiteral("onStart")).toString(QStringLiteral("runs"))},
        };
        if (registration.contains(QStringLiteral("error"))) {
            // The service exists in spite of the error and points at the installed files, so it is
            // recorded as registered and the files stay.
            if (registration.value(QStringLiteral("registeredAnyway")).toBool()) {
                services.insert(QStringLiteral("Mesh Agent"), service);
                m_state.insert(QStringLiteral("services"), services);
                m_registered = true;
                return finish(QStringLiteral("registration failed, yet the service exists"), 17);
            }
            const int error = registration.value(QStringLiteral("error")).toInt(0);
            // The error travels inside the exit code: 5 becomes 10005. The limits keep such codes
            // between 10001 and 19999, apart from the small fixed ones, and an error outside them
            // falls through to the general code.
            if (error >= 1 && error <= 9999)
                return finish(QStringLiteral("registration failed with %1").arg(error), 10000 + error);
            return finish(QStringLiteral("registration failed without a code"), 15);
        }
        services.insert(QStringLiteral("Mesh Agent"), service);
        m_state.insert(QStringLiteral("services"), services);
        // From here on finish() keeps the files, even when the start below fails.
        m_registered = true;
        m_actions.append(QStringLiteral("registered Mesh Agent"));

        const QString onStart = service.value(QStringLiteral("onStart")).toString();
        if (onStart == QLatin1String("runs") || onStart == QLatin1String("startPending")) {
            service.insert(QStringLiteral("state"), onStart == QLatin1String("runs") ? QStringLiteral("running")
                                                                                     : QStringLiteral("startPending"));
            // services still holds the stopped copy put in above, so the changed service has to go
            // in again.
            services.insert(QStringLiteral("Mesh Agent"), service);
            m_state.insert(QStringLiteral("services"), services);
            return finish(QStringLiteral("started Mesh Agent"), 0);
        }
        // The service stays registered and stopped, with its files in place; only the exit code
        // tells of the failed start.
        return finish(QStringLiteral("Mesh Agent did not start"), 20);
    }

    // True for either service name, whether it is a full service or only a key listed in
    // serviceKeys.
    bool agentPresent() const
    {
        const QJsonObject services = m_state.value(QStringLiteral("services")).toObject();
        const QJsonArray keys = m_state.value(QStringLiteral("serviceKeys")).toArray();
        for (const QString &name : {QStringLiteral("Mesh Agent"), QStringLiteral("MeshAgent")}) {
            if (services.contains(name) || keys.contains(name))
                return true;
        }
        return false;
    }

    // "C:\a\b" on the stand-in drives; any other path is a file of this system
    // (the caller's temporary folder). Empty for a path that climbs out.
    QString local(const QString &path) const
    {
        static const QRegularExpression drivePath(QStringLiteral("\\A([A-Za-z]):\\\\(.*)\\z"));
        const auto drive = drivePath.match(path);
        if (!drive.hasMatch())
            return path;
        QString relative = drive.captured(2);
        relative.replace(u'\\', u'/');
        // The empty answer is what install() tests for when it looks up the program-files folder.
        if (relative.split(u'/').contains(QStringLiteral("..")))
            return {};
        const QString drives = QFileInfo(m_stateFile).dir().filePath(
            m_state.value(QStringLiteral("drives")).toString(QStringLiteral("drives")));
        return drives + u'/' + drive.captured(1).toUpper() + (relative.isEmpty() ? QString() : u'/' + relative);
    }

    // The SHA-256 of the content as capital hex digits, or an empty text when the file cannot be
    // read.
    static QString fileHash(const QString &path)
    {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            return {};
        return QString::fromLatin1(hash.result().toHex().toUpper());
    }

    // For a command that is not accepted at all. It does no clearing up, since nothing has been
    // created by then.
    int refuse(const QString &why)
    {
        m_actions.append(why);
        return 1;
    }

    // Every exit: the files of a service that was not registered go, then their folder when it is empty.
    int finish(const QString &why, int exitCode)
    {
        m_actions.append(why);
        if (!m_holder.isEmpty() && !m_registered) {
            QFile::remove(m_holder + QStringLiteral("/MeshAgent.exe"));
            QFile::remove(m_holder + QStringLiteral("/MeshAgent.msh"));
            // rmdir takes only an empty folder, so one that holds anything else stays, and the
            // journal then has no "removed" entry.
            if (QDir().rmdir(m_holder))
                m_actions.append(QStringLiteral("removed ") + QFileInfo(m_holder).fileName());
        }
        return exitCode;
    }

    QJsonObject &m_state;
    const QString &m_stateFile;
    const WindowsScriptEnvironment &m_env;
    QJsonArray &m_actions;
    // The folder that finish() clears: empty at first, then the staging folder, then the target.
    QString m_holder;
    // Once true, the files belong to a service and finish() leaves them.
    bool m_registered = false;
};

// The current user's registry in the state: keys and value names ignore
// letter case, as they do on Windows.
class SimulatedRegistry
{
public:
    explicit SimulatedRegistry(QJsonObject &state)
        : m_state(state)
    {
    }

    // None when either the key or the value is missing. The empty text from existing() stands for
    // "not found".
    std::optional<QJsonValue> value(const QString &key, const QString &name) const
    {
        const QJsonObject values = keyValues(key);
        const QString found = existing(values, name);
        return found.isEmpty() ? std::nullopt : std::optional(values.value(found));
    }
    void set(const QString &key, const QString &name, const QJsonValue &value)
    {
        QJsonObject values = keyValues(key);
        const QString found = existing(values, name);
        // An entry already there keeps its spelling: setting "run" where "Run" exists changes
        // "Run" and adds no second entry.
        values.insert(found.isEmpty() ? name : found, value);
        store(key, values);
    }
    void remove(const QString &key, const QString &name)
    {
        QJsonObject values = keyValues(key);
        values.remove(existing(values, name));
        store(key, values);
    }

private:
    // Returns the name as it is spelled in the object, which the case-sensitive JSON lookups need.
    static QString existing(const QJsonObject &object, const QString &name)
    {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key().compare(name, Qt::CaseInsensitive) == 0)
                return it.key();
        }
        return {};
    }
    QJsonObject keyValues(const QString &key) const
    {
        const QJsonObject registry = m_state.value(QStringLiteral("registry")).toObject();
        return registry.value(existing(registry, key)).toObject();
    }
    // Writes the values back through both levels of copies, and creates the key when it is not
    // there yet.
    void store(const QString &key, const QJsonObject &values)
    {
        QJsonObject registry = m_state.value(QStringLiteral("registry")).toObject();
        const QString found = existing(registry, key);
        registry.insert(found.isEmpty() ? key : found, values);
        m_state.insert(QStringLiteral("registry"), registry);
    }

    QJsonObject &m_state;
};

// The launch-preference script: the preference written when asked, then the
// Run value brought in line with it; prints the wanted state.
WindowsScriptResult simulatedLaunchPreference(QJsonObject &state, const WindowsScriptEnvironment &environment,
                                              QJsonArray &actions)
{
    const QString prefs = environment.value(QStringLiteral("TL_START_PREFS"));
    const QString run = environment.value(QStringLiteral("TL_START_RUN"));
    const QString enabled = environment.value(QStringLiteral("TL_START_ENABLED"));
    if (prefs.isEmpty() || run.isEmpty()) {
        actions.append(QStringLiteral("no registry key named"));
        return {1, {}, {}};
    }
    SimulatedRegistry registry(state);
    if (!enabled.isEmpty()) {
        // Refused before anything is written, so a bad value changes neither the preference nor
        // the Run value.
        if (enabled != QLatin1String("0") && enabled != QLatin1String("1"))
            return {1, {}, {}};
        registry.set(prefs, QStringLiteral("LaunchOnSignIn"), enabled.toInt());
        actions.append(QStringLiteral("LaunchOnSignIn = ") + enabled);
    }
    // Read after the write above, so setting the preference and merely asking for it go the same
    // way from here.
    const std::optional<QJsonValue> preference = registry.value(prefs, QStringLiteral("LaunchOnSignIn"));
    // A value that is missing or not a number counts as on, so launching at sign-in is the default
    // and a stored 0 turns it off.
    const bool on = !(preference && preference->isDouble() && preference->toInt() == 0);
    const std::optional<QJsonValue> runValue = registry.value(run, QStringLiteral("TavelinDesktop"));
    if (on) {
        const QString command = u'"' + environment.value(QStringLiteral("TL_START_EXECUTABLE")) + u'"';
        // The comparison is exact, so a program that has moved gets its new path written. A value
        // that already matches is left alone and adds no action.
        if (!runValue || !runValue->isString() || runValue->toString() != command) {
            registry.set(run, QStringLiteral("TavelinDesktop"), command);
            actions.append(QStringLiteral("TavelinDesktop = ") + command);
        }
    } else if (runValue) {
        registry.remove(run, QStringLiteral("TavelinDesktop"));
        actions.append(QStringLiteral("removed TavelinDesktop"));
    }
    return {0, on ? QStringLiteral("1\n") : QStringLiteral("0\n"), {}};
}

// The product-service script: starts "Tavelin" only when it is registered for
// this program, not disabled, and stopped.
void simulatedStartDesktopService(QJsonObject &state, const WindowsScriptEnvironment &environment, QJsonArray &actions)
{
    // Reports no outcome to its caller: whichever way it goes, only the actions in the journal
    // tell what was done.
    QJsonObject services = state.value(QStringLiteral("services")).toObject();
    if (!services.contains(QStringLiteral("Tavelin"))) {
        actions.append(QStringLiteral("no Tavelin service"));
        return;
    }
    QJsonObject service = services.value(QStringLiteral("Tavelin")).toObject();
    // The whole command line must match, the quotes and the argument included, though letter case
    // and outer white space are ignored. A service of another copy of the program is thus not
    // started.
    const QString expected = u'"' + environment.value(QStringLiteral("TL_START_EXECUTABLE")) + QStringLiteral("\" --service");
    if (service.value(QStringLiteral("ImagePath")).toString().trimmed().compare(expected, Qt::CaseInsensitive) != 0) {
        actions.append(QStringLiteral("Tavelin is registered for another program"));
        return;
    }
    // Start type 4 is disabled. The state must read exactly "stopped", so a service that is
    // starting, or has no state at all, is left alone too.
    if (service.value(QStringLiteral("Start")).toInt() == 4 || service.value(QStringLiteral("state")).toString() != QLatin1String("stopped")) {
        actions.append(QStringLiteral("Tavelin left as it is"));
        return;
    }
    service.insert(QStringLiteral("state"), QStringLiteral("running"));
    services.insert(QStringLiteral("Tavelin"), service);
    state.insert(QStringLiteral("services"), services);
    actions.append(QStringLiteral("start Tavelin"));
}

// Reads the file anew each time, so the answer follows edits to it. A missing entry gives an empty
// text, while an unreadable file throws.
QString simulatedHostValue(const QString &stateFile, const char *name)
{
    return readSimulatedState(stateFile)
        .value(QStringLiteral("host"))
        .toObject()
        .value(QString::fromLatin1(name))
        .toString();
}

} // namespace

SimulatedWindowsHost::SimulatedWindowsHost(QString stateFile)
    : m_stateFile(std::move(stateFile))
{
}

// Acts out one script with the faults set for it, and throws a timeout error where the real script
// would have overrun its time. The timeout is used only by the two overrun faults; an ordinary
// takesMs wait is not held against it.
QCoro::Task<WindowsScriptResult> SimulatedWindowsHost::run(WindowsScript script, WindowsScriptEnvironment environment,
                                                           std::chrono::milliseconds timeout)
{
    QJsonObject state = readSimulatedState(m_stateFile);
    const QString name = windowsScriptName(script);
    QJsonObject variables;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        variables.insert(it.key(), it.value());
    QJsonObject entry{{QStringLiteral("script"), name}, {QStringLiteral("environment"), variables}};

    // Faults are looked up by script name. One copy serves the whole run, so an edit made during a
    // wait affects the next run only.
    QJsonObject fault = state.value(QStringLiteral("faults")).toObject().value(name).toObject();
    std::chrono::milliseconds takes{fault.value(QStringLiteral("takesMs")).toInt(0)};
    if (fault.value(QStringLiteral("takesMs")).isArray()) {
        // This run's wait is the first of the list, taken off it now.
        QJsonArray waits = fault.value(QStringLiteral("takesMs")).toArray();
        // With [200, 0] the first run waits 200 ms and the second not at all; once the list is
        // empty, later runs do not wait either.
        takes = std::chrono::milliseconds(waits.isEmpty() ? 0 : waits.first().toInt(0));
        if (!waits.isEmpty())
            waits.removeFirst();
        fault.insert(QStringLiteral("takesMs"), waits);
        QJsonObject faults = state.value(QStringLiteral("faults")).toObject();
        faults.insert(name, fault);
        state.insert(QStringLiteral("faults"), faults);
        // Saved before the wait begins, so that a second run started meanwhile takes the next
        // entry and not the same one again.
        writeSimulatedState(m_stateFile, state);
    }
    if (takes.count() > 0) {
        co_await QCoro::sleepFor(takes);
        // Other runs may have saved while this one slept. Going on with the older copy would wipe
        // out their changes and journal entries.
        state = readSimulatedState(m_stateFile);
    }
    if (fault.value(QStringLiteral("neverEnds")).toBool()) {
        entry.insert(QStringLiteral("timedOut"), true);
        // The entry is saved before the wait, so the journal shows the run while it is still
        // hanging. The script itself has no effect in this case.
        appendSimulatedJournal(state, entry);
        writeSimulatedState(m_stateFile, state);
        co_await QCoro::sleepFor(timeout);
        throw AccountTimeoutError("The Windows script did not finish in time.");
    }
    // The script outlives the caller's wait yet still does its work: an elevated
    // process runs outside the caller's job.
    const bool finishesLate = fault.value(QStringLiteral("finishesLate")).toBool();
    if (finishesLate) {
        co_await QCoro::sleepFor(timeout);
        // Read again after the wait for the same reason as above, and the script then works on the
        // newer state.
        state = readSimulatedState(m_stateFile);
        entry.insert(QStringLiteral("timedOut"), true);
    }
    WindowsScriptResult result;
    // A fixed exit code or output replaces the script: the state gets only the journal entry,
    // which then has no actions. A late run skips this, since its work must still happen and its
    // result is never returned.
    if ((fault.contains(QStringLiteral("exitCode")) || fault.contains(QStringLiteral("output"))) && !finishesLate) {
        result.exitCode = fault.value(QStringLiteral("exitCode")).toInt(0);
        result.standardOutput = fault.value(QStringLiteral("output")).toString();
    } else {
        QJsonArray actions;
        switch (script) {
        case WindowsScript::serviceProbe:
            result.standardOutput = SimulatedProbe(state, m_stateFile, environment, actions).run() + u'\n';
            break;
        case WindowsScript::registerService:
            result.exitCode = SimulatedRegistration(state, m_stateFile, environment, actions).run();
            break;
        case WindowsScript::agentPresence: {
            // Looks at the services alone; a name found only in serviceKeys does not count here.
            const QJsonObject services = state.value(QStringLiteral("services")).toObject();
            result.exitCode = services.contains(QStringLiteral("Mesh Agent")) || services.contains(QStringLiteral("MeshAgent"))
                ? 10
                : 0;
            break;
        }
        case WindowsScript::launchPreference:
            result = simulatedLaunchPreference(state, environment, actions);
            break;
        case WindowsScript::startDesktopService:
            simulatedStartDesktopService(state, environment, actions);
            break;
        }
        entry.insert(QStringLiteral("actions"), actions);
    }
    entry.insert(QStringLiteral("exitCode"), result.exitCode);
    // The journal entry and the script's changes go out in a single write, so the file does not
    // show one without the other.
    appendSimulatedJournal(state, entry);
    writeSimulatedState(m_stateFile, state);
    // Thrown only after the save: the caller sees a timeout although the work is done and stands
    // in the file.
    if (finishesLate)
        throw AccountTimeoutError("The Windows script did not finish in time.");
    co_return result;
}

QString SimulatedWindowsHost::processorArchitecture()
{
    return simulatedHostValue(m_stateFile, "PROCESSOR_ARCHITECTURE");
}

QString SimulatedWindowsHost::processorArchitectureW6432()
{
    return simulatedHostValue(m_stateFile, "PROCESSOR_ARCHITEW6432");
}

QString SimulatedWindowsHost::localHostName()
{
    return simulatedHostValue(m_stateFile, "name");
}

QString SimulatedWindowsHost::executablePath()
{
    return simulatedHostValue(m_stateFile, "executable");
}

QCoro::Task<void> SimulatedWindowsHost::openServicesConsole()
{
    QJsonObject state = readSimulatedState(m_stateFile);
    // A failing console throws before the journal is touched, so the journal lists only the
    // openings that worked.
    if (state.value(QStringLiteral("host")).toObject().value(QStringLiteral("servicesConsoleFails")).toBool())
        throw AccountProcessError("The services console cannot be started.");
    appendSimulatedJournal(state, QJsonObject{{QStringLiteral("program"), QStringLiteral("services console")}});
    writeSimulatedState(m_stateFile, state);
    co_return;
}

// Null when the variable is unset or empty, so callers must be ready for no host. Each call makes
// a new object, and hosts on the same file share everything through it.
std::shared_ptr<WindowsHost> WindowsHost::platform()
{
    const QString stateFile = qEnvironmentVariable("TAVELIN_WINDOWS_HOST_FILE");
    if (stateFile.isEmpty())
        return nullptr;
    return std::make_shared<SimulatedWindowsHost>(stateFile);
}

} // namespace quillon::account
