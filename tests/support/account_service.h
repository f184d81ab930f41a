// A real account service on 127.0.0.1 for tests and demos: HTTPS and WSS
// on one port, users and sessions in memory, the sign-in pages, the control
// socket's first answer, a journal, and fault rules by path.
#pragma once

#include "test_certificate_authority.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

class QSslServer;
class QSslSocket;
class QWebSocket;
class QWebSocketServer;

namespace tavelin::test {

class AccountService : public QObject
{
    Q_OBJECT

public:
    struct User
    {
        QString name;
        QString password;
        QString id; // "user/<domain>/<64 chars>"
        qint64 siteadmin = 0;
        bool codeStep = false;
        QStringList codes;
    };

    struct Session
    {
        QString userId;
        QString xid;
        QString signature;
        std::optional<QDateTime> expiry;
        bool revoked = false;
    };

    struct Request
    {
        QByteArray method;
        QString path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        bool upgrade = false;
    };

    struct Fault
    {
        enum class Kind {
            status, // status with location and body
            rawBody, // 200 with body (or bodySize bytes of 'x'), withLength or not
            delay, // answered after delayMs
            stallAfterHead, // the head, then nothing
            stallMidBody, // the head and half of the body, then nothing
            noAnswer,
            cut, // the head and half of the body, then the connection is cut
            refuseUpgrade, // an upgrade answered with status
            silentSocket, // an upgrade accepted, nothing sent
            dropSocket, // an upgrade accepted, then cut without a close frame
            firstMessage, // an upgrade accepted, then body sent as text (binary: as binary)
        };
        Kind kind = Kind::status;
        int status = 500;
        QByteArray location;
        QByteArray body;
        qint64 bodySize = -1;
        bool withLength = true;
        bool binary = false;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
        int times = 1; // -1: every request
    };

    explicit AccountService(const IssuedCertificate &certificate, QObject *parent = nullptr);
    ~AccountService() override;

    bool listen(quint16 port = 0);
    quint16 port() const;
    QString origin() const; // "https://127.0.0.1:P"

    void addUser(User user);
    // {"users":[{"name","password","siteadmin","codes":[...]}]}; false when unreadable.
    bool loadSeed(const QString &path, QString *error = nullptr);
    const QList<User> &users() const { return m_users; }
    void addFault(const QString &path, Fault fault);
    void clearFaults() { m_faults.clear(); }
    void setJournal(const QString &path) { m_journalPath = path; }

    // Settings.
    int maxAgeSeconds = 30 * 86400;
    bool noExpiry = false; // remembered cookies without any expiry
    bool redirectAfterSignIn = false;

    QList<Request> requests; // HTTP requests and upgrades, in arrival order
    QList<Session> sessions;
    int socketsOpened = 0;
    int socketsClosedByPeer = 0;
    // Control messages received after the first answer.
    QStringList controlMessages;

Q_SIGNALS:
    void requestSeen();
    void socketClosed();

private:
    struct Connection;
    void onConnection(QSslSocket *socket);
    void onData(Connection *connection);
    void handleHttp(Connection *connection, const Request &request);
    void handleUpgrade(Connection *connection, const Request &request);
    void onWebSocket();
    std::optional<Fault> takeFault(const QString &path, bool upgrade);
    const User *userNamed(const QString &name) const;
    const User *userById(const QString &id) const;
    Session *sessionOf(const QByteArray &cookieHeader);
    void journal(const Request &request, int status);

    std::unique_ptr<QSslServer> m_server;
    std::unique_ptr<QWebSocketServer> m_sockets;
    QList<User> m_users;
    QMultiHash<QString, Fault> m_faults;
    QHash<QString, QString> m_pending; // hwstate -> user id
    QString m_journalPath;
    QList<std::optional<Fault>> m_socketFaults; // by upgrade order
};

} // namespace tavelin::test
