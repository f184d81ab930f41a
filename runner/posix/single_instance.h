// One main window per user: a later start hands its command line to the
// running instance over a local socket in a per-user folder of mode 0700.
#pragma once

#include <QObject>
#include <QStringList>

#include <optional>

class QLocalServer;
class QLocalSocket;

namespace tavelin::runner {

// Makes sure the folder exists, is a real folder (no link) owned by this
// user, and has mode 0700. Nullopt when it cannot be made so.
std::optional<QString> ensurePrivateFolder(const QString &path);

// The per-user folder: $XDG_RUNTIME_DIR/tavelin, else a folder in /tmp named
// after the user id.
QString defaultInstanceFolder();

// The socket of the main window of the application with this name.
QString instanceSocketPath(const QString &folder, const QString &appName);

class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class HandOver {
        Taken,      // the running instance acknowledged the command line
        NoInstance, // nobody serves the socket
        NoAnswer    // an instance serves it but did not acknowledge in time
    };
    // Hands the arguments to a running instance. A busy instance may take a
    // while to answer: that is waited for, not taken as its absence.
    HandOver handOver(const QStringList &arguments, int answerTimeoutMs = 30000);

    // Listens for later starts. A socket file is replaced only when a
    // connection to it proves that nobody serves it.
    bool listen();

Q_SIGNALS:
    // A later start without arguments: bring the window forward.
    void showRequested();
    // A later start with arguments.
    void commandLineReceived(const QStringList &arguments);

private:
    void onConnection();
    void readRequest(QLocalSocket *socket);

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
};

} // namespace tavelin::runner
