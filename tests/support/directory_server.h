// A real directory server on 127.0.0.1 for tests and demos: accounts,
// tokens and codes in memory, the account requests, every request recorded,
// and faults by method and path (a status, a raw body, a delay, no answer,
// a connection cut mid-body). Further requests are added with route().
#pragma once

#include <QAbstractHttpServer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QTcpSocket;

namespace tavelin::test {

class DirectoryServer : public QAbstractHttpServer
{
public:
    // What a sign-in with the password asks for next.
    enum class SignInCheck { none, emailCode, secondFactor };

    struct User
    {
        QString name;
        QString password;
        QString email;
        QString displayName;
        QString avatar;
        int status = 1; // 0 disabled, -1 unverified
        bool isAdmin = false;
        SignInCheck check = SignInCheck::none;

        static User make(QString name, QString password, QString displayName = {}, SignInCheck check = SignInCheck::none)
        {
            User user;
            user.name = std::move(name);
            user.password = std::move(password);
            user.displayName = std::move(displayName);
            user.check = check;
            return user;
        }
    };

    struct Request
    {
        QByteArray method; // "GET", "POST", ...
        QString path;
        QString query;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        QJsonObject json() const;
    };

    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";

        static Reply json(const QJsonValue &value, int status = 200);
        static Reply error(int status, const QString &text);
    };

    // Applies to the requests of one method and path ("*" at the end of the
    // path matches any rest), for the next `times` of them (-1: all).
    struct Fault
    {
        QByteArray method;
        QString path;
        int times = -1;
        std::optional<int> status;      // answered instead of the route's reply ...
        std::optional<QByteArray> body; // ... with this body (default: empty)
        QByteArray contentType = "application/json";
        qint64 bodyMiB = 0;   // a JSON object text of this size instead
        int delayMs = 0;      // the reply leaves this much later
        bool noAnswer = false; // the connection stays open, silent
        bool cutMidBody = false; // half the body, then the connection closes
    };

    // The signed-in user's name is empty for requests that need no token.
    using Handler = std::function<Reply(const Request &request, const QString &user)>;

    DirectoryServer();
    ~DirectoryServer() override;

    // On 127.0.0.1; 0 picks a free port. False when it cannot listen.
    bool start(quint16 port = 0);
    quint16 port() const { return m_port; }
    QString url() const;

    void addUser(User user);
    std::optional<User> user(const QString &name) const;
    QString issueToken(const QString &userName);
    void revokeToken(const QString &token);
    bool isLive(const QString &token) const { return m_tokens.contains(token); }
    // The texts GET "/api/login-options" answers.
    void setLoginOptions(QStringList options) { m_loginOptions = std::move(options); }

    // An identity provider: its sign-in page signs `account` in once approved.
    struct Provider
    {
        QString name;
        QString icon;    // SVG text; empty: none
        QString account; // a user's name
    };
    // Offers the providers: "common-oidc/" with names and icons when
    // withIcons, else one "oidc/<name>" each (login options set earlier go).
    void setProviders(QList<Provider> providers, bool withIcons);
    // Provider sign-ins begun and not yet answered, oldest first: their codes.
    QStringList pendingSignIns() const;
    // Answers a pending sign-in as the provider page's buttons do; false
    // for an unknown code.
    bool approveSignIn(const QString &code);
    bool denySignIn(const QString &code);
    // The last code the server asked of a user (e-mail or second factor).
    QString lastCode(const QString &userName) const { return m_lastCodes.value(userName); }

    // Adds or replaces a route; without needsToken the request is public.
    void route(const QByteArray &method, const QString &path, Handler handler, bool needsToken = true);

    void addFault(Fault fault) { m_faults.append(std::move(fault)); }
    void clearFaults() { m_faults.clear(); }

    const QList<Request> &requests() const { return m_requests; }
    QList<Request> requestsTo(const QByteArray &method, const QString &path) const;
    void clearRequests() { m_requests.clear(); }

    // Seeds users, login options and issued tokens from a JSON file:
    // {"users": [{"name", "password", "email", "display_name", "avatar",
    // "status", "is_admin", "sign_in": "password" | "email_code" |
    // "second_factor"}], "login_options": [...], "providers": [{"name",
    // "icon", "account"}] (offered with their icons in place of the login
    // options), "tokens": {token: name}}.
    bool loadData(const QString &file, QString *error);
    // One line per account and what its sign-in asks for.
    QStringList describeAccounts() const;
    // Lines the server has to say (the codes it sends); default: none.
    void setOutput(std::function<void(const QString &line)> output) { m_output = std::move(output); }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Route
    {
        Handler handler;
        bool needsToken = true;
    };
    struct Challenge
    {
        QString user;
        QString code;
        SignInCheck check = SignInCheck::none;
    };

    struct ProviderSignIn
    {
        QString code;
        QString provider;
        enum class State { pending, approved, denied } state = State::pending;
    };

    Reply answer(const Request &request);
    Reply beginProviderSignIn(const Request &request);
    Reply pollProviderSignIn(const Request &request);
    Reply providerPage(const Request &request);
    Reply decideProviderSignIn(const Request &request, bool approve);
    ProviderSignIn *providerSignIn(const QString &code);
    Reply login(const Request &request);
    Reply tokenReply(const User &user);
    static QJsonObject userRecord(const User &user);
    std::optional<Fault> takeFault(const Request &request);
    void send(QTcpSocket *socket, const Reply &reply, const Fault &fault);

    quint16 m_port = 0;
    QHash<QString, User> m_users;
    QHash<QString, QString> m_tokens; // token -> user name
    QHash<QString, Challenge> m_challenges; // secret -> pending code
    QHash<QString, QString> m_lastCodes;
    QStringList m_loginOptions;
    QList<Provider> m_providers;
    QList<ProviderSignIn> m_signIns;
    QMap<QPair<QByteArray, QString>, Route> m_routes;
    QList<Fault> m_faults;
    QList<Request> m_requests;
    QList<QPointer<QTcpSocket>> m_silent;
    std::function<void(const QString &line)> m_output;
};

} // namespace tavelin::test
