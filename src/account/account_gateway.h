// The client of the account service for one HTTPS origin: its own cookie
// jar, form requests with manual redirects, sign-in, restore, sign-out, and
// the control WebSocket whose first answer decides a sign-in. Its members
// are spread by concern over account_gateway.cpp (state, cookies, origin),
// account_gateway_https.cpp, account_control_socket.cpp,
// account_control_requests.cpp, account_credit_commands.cpp,
// account_device_groups.cpp, desktop_agent_download.cpp and
// account_desktop_relay.cpp; account_gateway_private.h holds what they share.
#pragma once

#include "account/account_cookies.h"
#include "account/account_records.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class QWebSocket;

namespace quillon::account {

// Every wait of the gateway; the defaults are the product's, tests shorten them.
struct AccountTimeouts
{
    std::chrono::milliseconds requestOpen{8000}; // until the request is sent
    std::chrono::milliseconds head{8000};
    std::chrono::milliseconds body{8000};
    std::chrono::milliseconds socketOpen{10000};
    std::chrono::milliseconds firstAnswer{8000};
    std::chrono::milliseconds socketClose{8000};
    std::chrono::milliseconds protocolPing{20000};
    std::chrono::milliseconds applicationPing{25000};
    std::chrono::milliseconds computers{8000};
    std::chrono::milliseconds report{10000};
    std::chrono::milliseconds tagged{8000};
    std::chrono::milliseconds password{12000};
    std::chrono::milliseconds relayCookies{8000};
    std::chrono::milliseconds credit{5000}; // each credit command
    // The agent download: until the request is sent, then to the head, then between chunks.
    std::chrono::milliseconds agentOpen{10000};
    std::chrono::milliseconds agentHead{12000};
    std::chrono::milliseconds agentChunk{15000};
    // The cloud desktop's wait for its first tile and its application ping.
    std::chrono::milliseconds desktopConnect{45000};
    std::chrono::milliseconds desktopPing{18000};
    // A computer that has answered a ping and then sends nothing for this long is taken as gone.
    std::chrono::milliseconds desktopSilence{45000};
    // The cloud desktop page's one reopening after a connected session drops.
    std::chrono::milliseconds desktopRetry{1000};
};

// Control message fields in the order they are sent.
using AccountFields = QList<std::pair<QString, QJsonValue>>;

using AccountForm = QList<std::pair<QString, QString>>;

// UTF-8; letters, digits and "-._~" kept, space "+", the rest %XX upper case.
QByteArray encodeAccountForm(const AccountForm &form);
// Scheme, host (an IPv6 host in brackets) and the port unless it is the scheme's default.
QString accountOriginText(const QUrl &origin);
// An https origin without user information, path (but "/"), query or fragment.
bool isAccountOrigin(const QUrl &origin);

inline constexpr const char *kAccountPortal = "https://account.tavelin.example/";
// The service's origin: kAccountPortal, or on Linux TAVELIN_ACCOUNT_PORTAL when it is a valid origin.
QUrl accountPortal();
// On Linux the CAs of the PEM file TAVELIN_ACCOUNT_CA; nothing elsewhere.
QList<QSslCertificate> accountExtraCertificates();

class AccountGateway : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxBodyBytes = qint64(64) * 1024 * 1024;
    static constexpr const char *kBodyTooLarge = "The reply is larger than 64 MiB";
    static constexpr const char *kClientTag = "windows-v1";

    // AccountArgumentError "The account server requires an HTTPS origin." for a bad origin.
    // extraCas are trusted beside the system's.
    AccountGateway(const QUrl &origin, const QList<QSslCertificate> &extraCas, AccountTimeouts timeouts = {},
                   QObject *parent = nullptr);
    ~AccountGateway() override;

    QUrl origin() const;
    QString originText() const;
    const AccountTimeouts &timeouts() const;
    bool remember() const;
    void setRemember(bool remember);

    QCoro::Task<AccountLogin> login(QString username, QString password);
    QCoro::Task<AccountLogin> verify(QString code);
    QCoro::Task<bool> restore(AccountSession session);
    std::optional<AccountSession> sessionForStorage() const;
    QCoro::Task<void> signOut();
    void dispose();
    bool disposed() const;

    // One exchange with redirects; GET without a form, POST with one. The final body.
    QCoro::Task<QString> request(QString path, std::optional<AccountForm> form = std::nullopt);

    const CookieJar &cookieJar() const;
    std::optional<QString> hwstate() const;
    std::optional<QString> userId() const;
    std::optional<AccountIdentity> identity() const;
    bool controlOpen() const;
    std::optional<AccountSession> authenticatedCookiePair() const;
    static std::optional<QString> loginMode(const QString &page);

    // Over the control socket; each first makes sure a confirmed socket is open.
    QCoro::Task<QList<AccountComputer>> computers();
    QCoro::Task<AccountUsage> usage();
    // Sorted by lower-cased name.
    QCoro::Task<QList<AccountIdentity>> managedUsers();
    QCoro::Task<AccountPasswordChange> changeOwnPassword(QString oldPassword, QString newPassword);
    // One tagged request ("users", "meshes", "createmesh") and its whole reply.
    QCoro::Task<QJsonObject> requestEnrollment(QString action, AccountFields fields);
    // Waits for the credit reply with this response id until the control socket ends; the command is sent by the caller.
    QCoro::Task<QJsonObject> creditReply(QString responseId);
    // One credit command ("tlCreditBalance", "tlCreditOrder", "tlCreditCancel")
    // under a fresh response id, and its whole reply. A reply's "error" word
    // fails with AccountCreditFailure, so does an order or cancel reply
    // without an "order" object ("ordersdisabled"); no reply in time is an
    // AccountTimeoutError. Commands may overlap.
    QCoro::Task<QJsonObject> creditCommand(QString action, AccountFields fields = {});
    // The balance when credits are enabled; none when they are not or the
    // reply did not come in time. Other failures pass on.
    QCoro::Task<std::optional<QJsonObject>> credits();
    // Orders one top-up pack; the reply once the service has accepted it.
    QCoro::Task<QJsonObject> createCreditOrder(QString packId);
    // Cancels a pending order.
    QCoro::Task<QJsonObject> cancelCreditOrder(QString orderId);
    // Sends one message on the open control socket; AccountStateError when there is none.
    void sendControl(const AccountFields &fields);
    QStringList knownComputerIds() const;
    // Credit commands waiting for their reply.
    qsizetype creditRequestCount() const;
    // A relay socket to an online computer of the account, paired with the computer's agent by the service.
    // The caller owns it; the gateway closes it when the next one opens or the control socket ends.
    QCoro::Task<QWebSocket *> connectDesktop(AccountComputer computer);

    // Streams the agent package of the device group to file (created or
    // truncated), never more than DesktopAgentPackage::kMaxBytes. Refusals are
    // DesktopEnrollmentError (installer; group for a bad group id), checked
    // before any request where they can be; AccountTimeoutError,
    // AccountHttpError and AccountFileError pass on as they come. The file is
    // closed after a failure, with what arrived; the caller removes it.
    QCoro::Task<void> downloadDesktopAgent(QString groupId, QString marker, QString architecture, QString file);
    // value when it is a device group id, else DesktopEnrollmentError(group).
    static QString validatedGroupId(const QJsonValue &value);
    // The signed-in user's id once a confirmed control socket is open;
    // DesktopEnrollmentError(account) when there is none.
    QCoro::Task<QString> desktopEnrollmentAccount();
    // Finds this computer's device group by its description and creator, or
    // creates it, and gives its id. AccountArgumentError for a bad marker;
    // DesktopEnrollmentError email, permissions or group for a refusal.
    QCoro::Task<QString> prepareDesktopEnrollment(QString marker, QString computerName);

    // Taken from one response's Set-Cookie headers.
    void receiveCookies(const QList<ReceivedCookie> &cookies);
    void clearCookies();

    struct Private;

private:
    QCoro::Task<AccountLogin> evaluateLogin(QString page);
    QCoro::Task<bool> openControl(bool verifySavedLogin);
    QCoro::Task<void> closeControl();
    QCoro::Task<void> ensureControl();
    QCoro::Task<QWebSocket *> openRelay(QUrl address);
    QCoro::Task<void> closeSocket(QPointer<QWebSocket> socket);
    QWebSocket *activeControl() const;
    void controlClosed();
    void handleControl(QWebSocket *socket, const QJsonObject &message);

    std::unique_ptr<Private> d;
};

} // namespace quillon::account
