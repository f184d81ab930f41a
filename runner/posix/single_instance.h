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

    // Hands the arguments to a running instance. True when one took them.
    bool handOver(const QStringList &arguments, int timeoutMs = 3000);

    // Listens for later starts. Replaces a socket file that nobody serves.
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
