// A real directory server on 127.0.0.1 for tests and demos: accounts,
// tokens and codes in memory, the account requests, the recent requests recorded,
// and faults by method and path (a status, a raw body, a delay, no answer,
// a connection cut mid-body). Further requests are added with route().
#pragma once

#include <QAbstractHttpServer>
#include <QHash>
#include <QJsonArray>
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
        Reply() = default;
        Reply(int status, QByteArray body, QByteArray contentType = "application/json")
            : status(status)
            , body(std::move(body))
            , contentType(std::move(contentType))
        {
        }

        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QByteArray contentEncoding; // "gzip": the body is packed as such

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
        QByteArray contentEncoding; // sent as the Content-Encoding header
        qint64 bodyMiB = 0;   // a JSON object text of this size instead
        int delayMs = 0;      // the reply leaves this much later
        bool held = false;    // the reply leaves when releaseHeld() is called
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

    // The device-group lists, GET "/api/device-group/accessible", "/api/users"
    // and "/api/peers", each paged by "current" and "pageSize" as
    // {"total", "data"}. Users are the accounts (those of status 1 when the
    // query asks "status=1") in the order they were added unless
    // setListedUsers names another.
    enum class UsersRefusal { none, adminRequired, ambiguousStatus };
    void setDeviceGroups(QStringList names) { m_deviceGroups = std::move(names); }
    void setListedUsers(QStringList names) { m_listedUsers = std::move(names); }
    // Peer records as the server lists them: {"id", "info": {"os",
    // "device_name", "username"}, "user_name", "device_group_name", "note", "status"}.
    void setGroupPeers(QList<QJsonObject> peers) { m_groupPeers = std::move(peers); }
    static QJsonObject groupPeer(const QString &id, const QString &userName, const QString &deviceGroup = {},
                                 const QString &deviceName = {}, const QString &os = QStringLiteral("Linux"));
    // adminRequired: {"error": "Admin required!"} to users who are not
    // administrators (newer servers); ambiguousStatus: an older server's
    // database error to everyone.
    void setUsersRefusal(UsersRefusal refusal) { m_usersRefusal = refusal; }
    // A server without device groups answers their list with 404.
    void setDeviceGroupsMissing(bool missing) { m_deviceGroupsMissing = missing; }

    // Adds or replaces a route; without needsToken the request is public. A
    // path ending in "/" also takes any one segment after it.
    void route(const QByteArray &method, const QString &path, Handler handler, bool needsToken = true);

    void addFault(Fault fault) { m_faults.append(std::move(fault)); }
    // Sends the replies that held faults keep back (of one path, or all);
    // how many there were.
    int releaseHeld(const QString &path = {});

    // ---- address books ----
    // The personal book of a user (made on first use); its guid.
    QString personalBook(const QString &user);
    // A book shared by owner; rules: user -> 1 read-only, 2 read/write, 3 full control.
    QString addSharedBook(const QString &name, const QString &owner, const QJsonValue &info, const QHash<QString, int> &rules,
                          const QString &guid = {});
    void addBookPeer(const QString &guid, const QJsonObject &peer);
    void addBookTag(const QString &guid, const QString &name, qint64 color);
    // count peers "gen-1".. with user, host and platform names, each with
    // one or two of tagCount tags "tag-1"..
    void generateBookPeers(const QString &guid, int count, int tagCount);
    QList<QJsonObject> bookPeers(const QString &guid) const;
    QJsonArray bookTags(const QString &guid) const;
    // "max_peer_one_ab" of the settings reply; 0: no limit.
    void setMaxPeersPerBook(int limit) { m_maxPeersPerBook = limit; }
    // An older server: 404 on "/api/ab/personal" and the paged book
    // requests; one book document per user behind GET and POST "/api/ab".
    void setLegacyServer(bool legacy) { m_legacyServer = legacy; }
    // The document text of a user's one-document book; none: "null".
    void setLegacyBook(const QString &user, const QString &document) { m_legacyBooks.insert(user, document); }
    std::optional<QString> legacyBook(const QString &user) const;
    // A gzip stream of the bytes.
    static QByteArray gzipped(const QByteArray &plain);
    void clearFaults() { m_faults.clear(); }

    // The most recent requests, oldest first: bodies and headers carry
    // passwords and tokens, so a long-running server keeps only these.
    static constexpr qsizetype kRecentRequests = 2000;
    const QList<Request> &requests() const { return m_requests; }
    QList<Request> requestsTo(const QByteArray &method, const QString &path) const;
    void clearRequests() { m_requests.clear(); }

    // Seeds users, login options, issued tokens, the device-group lists and
    // the address books from a JSON file: {"users": [{"name", "password",
    // "email", "display_name", "avatar", "status", "is_admin", "sign_in":
    // "password" | "email_code" | "second_factor"}], "login_options": [...],
    // "providers": [{"name", "icon", "account"}] (offered with their icons in
    // place of the login options), "tokens": {token: name}, "device_groups":
    // [name, ...], "peers": [peer record, ...], "books": [{"owner", "name"
    // (none: the owner's personal book), "info", "shared_with": {user: rule},
    // "peers": [...], "tags": [{"name", "color"}], "generated_peers": N,
    // "generated_tags": N}]}.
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
    struct Book
    {
        QString guid;
        QString name;
        QString owner;
        QJsonValue info;
        bool personal = false;
        int order = 0; // shared books are listed in the order they were made
        QHash<QString, int> rules;
        QList<QJsonObject> peers;
        QList<QPair<QString, qint64>> tags;
    };
    struct Challenge
    {
        QString user;
        QString code;
        SignInCheck check = SignInCheck::none;
        int wrongCodes = 0;
    };
    // Wrong codes a sign-in takes before it ends.
    static constexpr int kMaxWrongCodes = 3;

    struct ProviderSignIn
    {
        QString code;
        QString provider;
        enum class State { pending, approved, denied } state = State::pending;
    };

    Reply answer(const Request &request);
    void installGroupRoutes();
    static Reply page(const Request &request, const QJsonArray &all);
    void addBookRoutes();
    void addLegacyBookRoutes();
    // The book of the path's last segment the user may read (rule >= 1) or
    // write (rule >= 2); an error reply otherwise.
    Book *bookFor(const Request &request, const QString &guid, const QString &user, bool write, Reply *refused);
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
    QStringList m_userOrder; // as added
    QStringList m_deviceGroups;
    QStringList m_listedUsers;
    QList<QJsonObject> m_groupPeers;
    UsersRefusal m_usersRefusal = UsersRefusal::none;
    bool m_deviceGroupsMissing = false;
    QHash<QString, QString> m_tokens; // token -> user name
    QHash<QString, Challenge> m_challenges; // secret -> pending code
    QHash<QString, QString> m_lastCodes;
    QStringList m_loginOptions;
    QList<Provider> m_providers;
    QList<ProviderSignIn> m_signIns;
    QMap<QPair<QByteArray, QString>, Route> m_routes;
    QList<Fault> m_faults;
    QList<Request> m_requests;
    QMap<QString, Book> m_books; // guid -> book
    QHash<QString, QString> m_personalBooks; // user -> guid
    int m_maxPeersPerBook = 0;
    bool m_legacyServer = false;
    QHash<QString, QString> m_legacyBooks; // user -> document text
    QList<QPointer<QTcpSocket>> m_silent;
    struct HeldReply
    {
        QPointer<QTcpSocket> socket;
        Reply reply;
        Fault fault;
        QString path;
    };
    QList<HeldReply> m_held;
    std::function<void(const QString &line)> m_output;
};

} // namespace tavelin::test
