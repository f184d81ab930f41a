// A real account service on 127.0.0.1 for tests and demos: HTTPS and WSS
// on one port, users and sessions in memory, the sign-in pages, the control
// socket's first answer, a journal, and fault rules by path.
#pragma once

#include "test_certificate_authority.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QSslServer;
class QSslSocket;
class QWebSocket;
class QWebSocketServer;

namespace tavelin::test {

// A computer's end of a relay: it dials the address it is given like any
// client of the service (Origin, X-Tavelin-Client, the service's CA).
class RelayAgent : public QObject
{
    Q_OBJECT

public:
    RelayAgent(const QUrl &address, const QList<QSslCertificate> &cas, QObject *parent = nullptr);
    ~RelayAgent() override;
    QUrl address() const { return m_address; }
    QWebSocket *socket() const { return m_socket.get(); }

protected:
    QUrl m_address;
    std::unique_ptr<QWebSocket> m_socket;
};

// Records every frame in order; tests answer through socket().
class RecordingAgent : public RelayAgent
{
    Q_OBJECT

public:
    RecordingAgent(const QUrl &address, const QList<QSslCertificate> &cas, QObject *parent = nullptr);
    ~RecordingAgent() override;
    struct Frame
    {
        bool binary = false;
        QByteArray data;
    };
    QList<Frame> frames;
    bool ended = false;
    int closeCode = 0;

Q_SIGNALS:
    void frameSeen();
    void closed();
};

using RelayAgentFactory = std::function<RelayAgent *(const QUrl &address, const QList<QSslCertificate> &cas)>;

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
        bool emailVerified = true; // else "createmesh" answers "Email verification required"
        bool mayAddComputers = true; // else "createmesh" answers "Permission denied"
    };

    struct Computer
    {
        QString id; // "node/<domain>/<key>"
        QString name;
        QString groupId; // "mesh/<domain>/<key>"
        QString userId; // the account it belongs to
        int conn = 1; // bit 1: the agent is connected
        QString agentTag;
        bool recorded = false; // the relay answers "cr" instead of "c"
    };

    struct UsageEntry
    {
        QString userId;
        QDateTime end;
        qint64 length = 0; // seconds
        int protocol = 2;
    };

    // A top-up pack and an order of one, as the credit commands list them.
    struct CreditPack
    {
        QString id;
        double points = 0;
        double amountFen = 0;
    };
    struct CreditOrder
    {
        QString id;
        QString packId;
        double points = 0;
        double amountFen = 0;
        QString status = QStringLiteral("pending"); // "pending", "paid", "cancelled"
        QString requestId; // the client's; a repeated order gets the order it made
    };
    // One account's credits. A user without an entry has credits disabled.
    struct Credits
    {
        bool enabled = true;
        bool administrator = false;
        QString freePeriod = QStringLiteral("day"); // or "month"
        QString currentTier; // "basic" or "high" with a monthly allowance
        qint64 freeSeconds = 0;
        double points = 0;
        int secondsPerPoint = 60; // what a point buys; "paidSeconds" follows the points
        QString purchaseNote;
        bool manualOrders = false;
        QList<CreditPack> packs;
        QList<CreditOrder> orders;

        // The seed's object, with the keys of the balance reply.
        static Credits fromJson(const QJsonObject &object);
        // The balance reply's fields.
        QJsonObject toJson() const;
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
        QByteArray query; // as sent, after "?"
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
            withholdPongs, // an upgrade accepted on the raw socket: the first answer, then no pong to any ping
            // Control actions (the rule's key is the action):
            reply, // body sent (as binary when binary) instead of the answer
            twice, // the answer sent two times
        };
        Kind kind = Kind::status;
        int status = 500;
        QByteArray location;
        QByteArray body;
        qint64 bodySize = -1;
        bool withLength = true;
        qint64 declaredLength = -1; // announced in place of the body's own length
        QByteArray contentType; // in place of the path's own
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
    // {"users":[{"name","password","siteadmin","codes":[...],"credits":{...}}], "computers":[...]}; false when unreadable.
    // A computer with a "desktop" object answers its relays with a simulated computer of that description.
    bool loadSeed(const QString &path, QString *error = nullptr);
    const QList<User> &users() const { return m_users; }
    void addFault(const QString &path, Fault fault);
    void clearFaults() { m_faults.clear(); }
    void setJournal(const QString &path) { m_journalPath = path; }

    // The account's data, as the control socket's actions read it.
    void addComputer(Computer computer);
    void setComputerOnline(const QString &id, bool online);
    void removeComputer(const QString &id);
    const QList<Computer> &computers() const { return m_computers; }
    QSet<QString> simulatedComputers; // ids of the seed's computers with a "desktop" object
    QList<UsageEntry> usage;
    // Credits by user id; the three credit commands read and change them.
    QHash<QString, Credits> credits;
    // Marks a pending order paid and adds its points: what an administrator
    // does once the money has arrived. False for an unknown or settled order.
    bool confirmOrder(const QString &orderId);
    // Changes a user's rights and pushes an "accountchange" event to every control socket.
    void setRights(const QString &userId, qint64 siteadmin);
    // Revokes the user's sessions and pushes {"action":"close","cause":"noauth"} to its control sockets.
    void revokeSessions(const QString &userId);
    // Sends a frame on every confirmed control socket.
    void pushControl(const QByteArray &frame, bool binary = false);
    // The agent started for a computer by a valid tunnel message (an online computer of the user, a live relay cookie).
    void registerAgent(const QString &computerId, RelayAgentFactory factory);
    QList<QSslCertificate> agentCas; // given to agents: the service's CA
    int relayPairingMs = 10000; // an end left unpaired this long is closed
    int relaysPaired = 0;
    int withheldPongCloseCode = 0; // the close code a client sent on a socket whose pongs were withheld
    // Cuts every confirmed control socket without a close frame.
    void dropControl();
    // Each confirmed control socket gets its user's "nodes".
    void pushNodes();
    const User *userNamed(const QString &name) const;
    int controlSocketCount() const { return int(m_control.size()); }

    // A device group as "meshes" lists it.
    struct DeviceGroup
    {
        QString id;
        QString name;
        QString creatorId;
        QString desc;
        int mtype = 2;
        QJsonObject links; // user id -> {"rights"}; the creator with every right
    };
    QList<DeviceGroup> &deviceGroups() { return m_groups; }
    // When set, "createmesh" answers this "result" (and no group is made).
    QString createMeshResult;
    // Adds the computer whose agent an enrollment installed: in its group, of
    // its creator, with the package's tag as agent tag, online. Its id.
    QString enrollComputer(const QString &groupId, const QString &tag);
    // Each package download enrolls its computer this long afterwards (-1: never),
    // standing in for the agent's own connection.
    int agentOnlineAfterMs = -1;

    // Device groups: made here until the control socket creates them. The key's
    // 48 bytes are random unless given; the id is "mesh/tavelin/<key>" in the
    // service's base64 ("@" for "+", "$" for "/").
    QString addDeviceGroup(const QString &creatorId, const QString &name, QByteArray keyBytes = {});
    // "/meshagents" answers a group's creator with the synthetic agent build of
    // the architecture, this policy, its length and the trailer.
    static QByteArray syntheticAgent(const QString &architecture); // empty for an unknown one
    QString agentPolicy(const QString &groupId, const QString &tag) const;
    static QByteArray agentPackage(QByteArrayView executable, QByteArrayView policy);
    QString serverId() const; // 96 upper-case hex digits: SHA-384 of the service's certificate

    // Settings.
    int maxAgeSeconds = 30 * 86400;
    bool noExpiry = false; // remembered cookies without any expiry
    bool redirectAfterSignIn = false;
    int minPasswordLength = 8;
    QStringList commonPasswords{QStringLiteral("password"), QStringLiteral("12345678"), QStringLiteral("qwertyuiop"),
                                QStringLiteral("password1"), QStringLiteral("iloveyou")};
    int relayCookieSeconds = 60;
    QHash<QString, QStringList> previousPasswords; // by user id, newest last

    QList<Request> requests; // HTTP requests and upgrades, in arrival order
    QList<Session> sessions;
    int socketsOpened = 0;
    int socketsClosedByPeer = 0;
    // Control messages received after the first answer.
    QStringList controlMessages;
    // Control actions answered, in order (what the journal holds for them).
    QStringList controlActions;

Q_SIGNALS:
    void requestSeen();
    void socketClosed();
    void controlMessageSeen();
    // A credit command made a new top-up order.
    void orderPlaced(const QString &orderId);

private:
    struct Connection;
    void onConnection(QSslSocket *socket);
    void onData(Connection *connection);
    void handleHttp(Connection *connection, const Request &request);
    void handleUpgrade(Connection *connection, const Request &request);
    void onWebSocket();
    void answerWithoutPongs(QSslSocket *socket, const Request &request);
    std::optional<Fault> takeFault(const QString &path, bool upgrade);
    const User *userById(const QString &id) const;
    void onControlMessage(QWebSocket *socket, const QString &text);
    QJsonObject nodesOf(const QString &userId) const;
    QJsonObject creditAnswer(const User &user, const QString &action, const QJsonObject &message);
    void journalControl(const QString &action);
    Session *sessionOf(const QByteArray &cookieHeader);
    void journal(const Request &request, int status);
    // What a simulated computer received: its meaning, and the frame (cut) or the text.
    void journalComputer(const QString &computerId, const QString &meaning, bool binary, const QByteArray &data, qint64 size);

    std::unique_ptr<QSslServer> m_server;
    std::unique_ptr<QWebSocketServer> m_sockets;
    QList<User> m_users;
    QMultiHash<QString, Fault> m_faults;
    QHash<QString, QString> m_pending; // hwstate -> user id
    QString m_journalPath;
    QList<std::optional<Fault>> m_socketFaults; // by upgrade order
    QList<Computer> m_computers;
    QList<DeviceGroup> m_groups;
    QSslCertificate m_certificate;
    QByteArray agentDownload(const Request &request, int &status);
    QHash<QWebSocket *, QString> m_control; // confirmed control sockets and their users
    struct RelayCookie
    {
        QString userId;
        QDateTime expiry;
        bool agent = false;
    };
    QHash<QString, RelayCookie> m_relayCookies;
    // A relay cookie is good once: for its kind, its user, before its expiry.
    std::optional<QString> takeRelayCookie(const QString &cookie, bool agent);
    void startTunnel(const User &user, const QJsonObject &message);
    void onRelaySocket(QWebSocket *socket);
    void pairRelay(const QString &id);
    struct Relay
    {
        QString userId;
        QString computerId;
        QString agentCookie; // from the tunnel message
        QPointer<QWebSocket> browser;
        QPointer<QWebSocket> agent;
        bool paired = false;
    };
    QHash<QString, Relay> m_relays; // by relay id
    QHash<QString, RelayAgentFactory> m_agents;
};

} // namespace tavelin::test
