/*
 * Passes the command line of a later start to the instance already running, over a local socket
 * named after the application. handOver is the sending side: it writes the arguments as one line
 * of JSON and blocks until a one-byte answer, a lost connection or a timeout. listen is the
 * receiving side: it binds the same path, and onConnection and readRequest turn each request into
 * a signal. The receiving side works only while an event loop runs. The folder functions supply a
 * place that belongs to this user alone.
 */
#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSingleInstance, "tavelin.runner.instance")

namespace tavelin::runner {

namespace {

// A command line is small; anything bigger is not one of ours.
constexpr qsizetype kMaxRequestBytes = 256 * 1024;
constexpr char kAcknowledge = '1';

// The kernel records these credentials when the connection is made, so the peer cannot choose
// them. A failed query counts as another user.
bool peerIsThisUser(QLocalSocket *socket)
{
    struct ucred cred = {};
    socklen_t length = sizeof(cred);
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == getuid();
}

} // namespace

std::optional<QString> ensurePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // Parents as the user's defaults make them; the folder itself private.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // An existing entry is no error yet; the checks below decide whether it can be used.
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcSingleInstance) << "cannot create" << path << strerror(errno);
        return std::nullopt;
    }
    struct stat info = {};
    // lstat looks at the entry itself, so a symbolic link is refused even when it leads to a
    // folder of this user. That matters in a shared temporary folder, where others can create
    // names.
    if (lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        qCWarning(lcSingleInstance) << path << "is not a folder of this user";
        return std::nullopt;
    }
    // The mask includes the setuid, setgid and sticky bits, so a folder of mode 02700 is also set
    // to 0700.
    if ((info.st_mode & 07777) != 0700 && chmod(native.constData(), 0700) != 0) {
        qCWarning(lcSingleInstance) << "cannot restrict" << path << strerror(errno);
        return std::nullopt;
    }
    return path;
}

QString defaultInstanceFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative value would depend on the working directory, and two starts could then miss each
    // other.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return QDir(runtime).filePath(QStringLiteral("tavelin"));
    // The user id keeps users apart in the shared folder: id 1000 gets tavelin-1000.
    return QDir(QDir::tempPath()).filePath(QStringLiteral("tavelin-%1").arg(getuid()));
}

QString instanceSocketPath(const QString &folder, const QString &appName)
{
    // The name may hold any character; its digest names the socket.
    const QByteArray digest = QCryptographicHash::hash(appName.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    // With 16 hex digits the file name is always 26 characters, which helps to stay within the
    // short limit for Unix socket paths.
    return QDir(folder).filePath(QStringLiteral("main-%1.sock").arg(QString::fromLatin1(digest)));
}

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    // m_server is null unless listen was called. Closing a listening server also removes its
    // socket file, so the next start does not meet a stale one.
    if (m_server)
        m_server->close();
}

SingleInstance::HandOver SingleInstance::handOver(const QStringList &arguments, int answerTimeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(3000)) {
        const auto error = socket.error();
        // Either there is no socket file or nobody accepts on it. Other errors, a timeout among
        // them, may mean that an instance runs but hangs, so they must not count as NoInstance.
        if (error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError)
            return HandOver::NoInstance;
        qCWarning(lcSingleInstance) << "cannot reach the running instance:" << socket.errorString();
        return HandOver::NoAnswer;
    }
    QByteArray request = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    // Compact JSON escapes line breaks inside texts, so this is the only one and marks the end of
    // the request.
    request.append('\n');
    socket.write(request);
    socket.flush();
    QElapsedTimer waited;
    waited.start();
    // Only an answer proves that the running instance took the command line.
    while (socket.bytesAvailable() < 1) {
        // The time is shared by all rounds: of 5000 ms with 1200 gone, the next wait gets 3800.
        // The connect above has its own limit and is not counted.
        const qint64 left = answerTimeoutMs - waited.elapsed();
        // A peer that closes without answering ends the wait at once. One that answers and then
        // closes still counts, because the loop condition looks for bytes first.
        if (left <= 0 || socket.state() != QLocalSocket::ConnectedState) {
            qCWarning(lcSingleInstance) << "the running instance did not take the start";
            return HandOver::NoAnswer;
        }
        socket.waitForReadyRead(int(left));
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == kAcknowledge ? HandOver::Taken : HandOver::NoAnswer;
}

bool SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    // NB: no socket options. With them Qt binds elsewhere and renames over
    // the path, replacing a socket that another instance serves. The folder
    // is private to the user, and every peer's user is checked.
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    if (m_server->listen(m_socketPath))
        return true;
    if (m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // Left by an instance that ended without closing it, or served by
        // one that runs: only a refused connection tells them apart.
        QLocalSocket probe;
        probe.connectToServer(m_socketPath);
        if (probe.waitForConnected(3000)) {
            probe.abort();
            qCDebug(lcSingleInstance) << "another instance serves" << m_socketPath;
            return false;
        }
        // Refused means the file is a leftover, so it is removed and the path bound once more.
        // After any other error the file stays, as a live instance may own it.
        if (probe.error() == QLocalSocket::ConnectionRefusedError || probe.error() == QLocalSocket::ServerNotFoundError) {
            QLocalServer::removeServer(m_socketPath);
            if (m_server->listen(m_socketPath))
                return true;
        }
    }
    qCWarning(lcSingleInstance) << "cannot listen on" << m_socketPath << m_server->errorString();
    return false;
}

void SingleInstance::onConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Connected before the user check, so a refused socket is deleted as well.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            qCWarning(lcSingleInstance) << "refused a start of another user";
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        // Bytes that came before readyRead was connected would raise no signal, so they are read
        // directly.
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void SingleInstance::readRequest(QLocalSocket *socket)
{
    // A request may arrive in pieces; an incomplete line stays buffered until the next readyRead.
    // The size test stops a peer that never sends a line break.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestBytes) {
            qCWarning(lcSingleInstance) << "dropped an oversized request";
            socket->abort();
        }
        return;
    }
    // A line above the limit is cut, which leaves the JSON array unclosed and gets it dropped as
    // malformed.
    const QByteArray line = socket->readLine(kMaxRequestBytes);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        qCWarning(lcSingleInstance) << "dropped a malformed request";
        socket->abort();
        return;
    }
    QStringList arguments;
    for (const QJsonValue &value : document.array())
        arguments.append(value.toString());
    // Answered before the signals are emitted, so the waiting start can end without waiting for
    // the handlers.
    socket->putChar(kAcknowledge);
    socket->flush();
    socket->disconnectFromServer();
    // An empty array is a start without arguments, which only asks for the window.
    if (arguments.isEmpty())
        Q_EMIT showRequested();
    else
        Q_EMIT commandLineReceived(arguments);
}

} // namespace tavelin::runner
