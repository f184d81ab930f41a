// The client of the account service for one HTTPS origin: its own cookie
// jar, form requests with manual redirects, sign-in, restore, sign-out, and
// the control WebSocket whose first answer decides a sign-in.
#pragma once

#include "account/account_cookies.h"
#include "account/account_records.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class QSslCertificate;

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
};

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

    // Taken from one response's Set-Cookie headers.
    void receiveCookies(const QList<ReceivedCookie> &cookies);
    void clearCookies();

    struct Private;

private:
    QCoro::Task<AccountLogin> evaluateLogin(QString page);
    QCoro::Task<bool> openControl(bool verifySavedLogin);
    QCoro::Task<void> closeControl();

    std::unique_ptr<Private> d;
};

} // namespace quillon::account
