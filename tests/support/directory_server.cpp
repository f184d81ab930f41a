/*
 * Answers HTTP requests on the local host as a directory service with accounts, sign-ins and
 * address books, all held in memory. handleRequest records a request and asks takeFault whether a
 * prepared fault replaces, holds, delays or drops the answer. Otherwise answer finds a handler in
 * the route table, checks the token where the route wants one, and passes on the user name the
 * token stands for. The resulting Reply goes through send to a BodyWriter, which feeds the socket
 * piece by piece and closes it. The constructor fills the route table, so accounts, books and
 * faults can be set up before or after start, but url is only meaningful once start has succeeded.
 */
#include "directory_server.h"

#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <zlib.h>

#include <algorithm>

namespace tavelin::test {

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// The result is compared byte for byte with the method given to route() and with Fault::method, so
// those must use the same upper-case spelling. Methods without a case here share the name "OTHER".
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "OTHER";
    }
}

// The text is twice as long as the byte count: randomHex(32) gives 64 characters. The buffer may
// start uninitialized because generate() overwrites it from begin to end.
QString randomHex(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(data.begin(), data.end());
    return QString::fromLatin1(data.toHex());
}

// bounded(1000000) yields 0 to 999999, and the padding keeps the length at six digits: 42 becomes
// "000042".
QString randomCode()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
}

// Gives the text after the number in the status line. A status without a case, such as the 202 of
// a pending provider sign-in, goes out as "Status"; HTTP clients decide by the number.
QByteArray reasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    default:
        return "Status";
    }
}

// Writes a body of any size a chunk at a time, as the socket drains, and
// closes the connection after `stopAt` bytes.
class BodyWriter : public QObject
{
public:
    // The socket is the parent, so the writer lives exactly as long as the connection can use it
    // and nobody else has to delete it. The first call of more() fills the buffer; after that
    // bytesWritten drives it. The chunk function must therefore stay usable after the constructor
    // returns.
    BodyWriter(QTcpSocket *socket, const QByteArray &head, qint64 stopAt, std::function<QByteArray(qint64 from, qint64 length)> chunk)
        : QObject(socket)
        , m_socket(socket)
        , m_stopAt(stopAt)
        , m_chunk(std::move(chunk))
    {
        m_socket->write(head);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &BodyWriter::more);
        more();
    }

private:
    void more()
    {
        // Refilling stops once 4 MiB are queued. As a step adds at most 1 MiB, the socket buffer
        // stays below 5 MiB even for a body of hundreds of MiB.
        while (m_written < m_stopAt && m_socket->bytesToWrite() < 4 * kMiB) {
            // The last piece is cut to what is left: a stopAt of 2.5 MiB is written as 1, 1 and
            // 0.5 MiB.
            const qint64 length = std::min<qint64>(kMiB, m_stopAt - m_written);
            m_socket->write(m_chunk(m_written, length));
            m_written += length;
        }
        // bytesWritten goes on firing while the queued bytes drain, so the flag makes sure the
        // close is requested once. disconnectFromHost() sends what is still queued before it
        // closes. With a stopAt of 0 this is reached straight from the constructor.
        if (m_written >= m_stopAt && !m_closing) {
            m_closing = true;
            m_socket->disconnectFromHost();
        }
    }

    QTcpSocket *m_socket;
    qint64 m_stopAt;
    std::function<QByteArray(qint64, qint64)> m_chunk;
    qint64 m_written = 0;
    bool m_closing = false;
};

} // namespace

// A body that is malformed or not an object gives an empty object, so handlers see missing values
// instead of a parse error. login parses the body itself because it answers that case with 400.
QJsonObject DirectoryServer::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

DirectoryServer::Reply DirectoryServer::Reply::json(const QJsonValue &value, int status)
{
    // A value that is neither an array nor an object becomes "{}", since toObject() returns an
    // empty object for it.
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return {status, document.toJson(QJsonDocument::Compact)};
}

// The status may well be 200: many handlers report a refusal such as a wrong password that way,
// and the client has to look for "error" in the body.
DirectoryServer::Reply DirectoryServer::Reply::error(int status, const QString &text)
{
    return json(QJsonObject{{QStringLiteral("error"), text}}, status);
}

// The handlers capture this and read the members when a request comes, so later changes to users,
// providers or login options show up without registering anything again. The routes passed false
// are the ones a client calls before it has a token.
DirectoryServer::DirectoryServer()
{
    route("POST", QStringLiteral("/api/login"), [this](const Request &request, const QString &) { return login(request); }, false);
    route("GET", QStringLiteral("/api/login-options"),
          [this](const Request &, const QString &) { return Reply::json(QJsonArray::fromStringList(m_loginOptions)); }, false);
    route("POST", QStringLiteral("/api/currentUser"), [this](const Request &, const QString &name) {
        // The token can outlive or precede its account, for example when loadData reads a token
        // for a name that is not among the users. Such a token gets 401 here.
        const auto found = user(name);
        return found ? Reply::json(userRecord(*found)) : Reply::error(401, QStringLiteral("Unauthorized"));
    });
    route("POST", QStringLiteral("/api/auth/provider/begin"),
          [this](const Request &request, const QString &) { return beginProviderSignIn(request); }, false);
    route("GET", QStringLiteral("/api/auth/provider/poll"),
          [this](const Request &request, const QString &) { return pollProviderSignIn(request); }, false);
    route("GET", QStringLiteral("/oidc/page"), [this](const Request &request, const QString &) { return providerPage(request); }, false);
    route("POST", QStringLiteral("/oidc/approve"),
          [this](const Request &request, const QString &) { return decideProviderSignIn(request, true); }, false);
    route("POST", QStringLiteral("/oidc/deny"),
          [this](const Request &request, const QString &) { return decideProviderSignIn(request, false); }, false);
    route("POST", QStringLiteral("/api/logout"), [this](const Request &request, const QString &) {
        // mid(7) drops the seven characters of "Bearer ", leaving the key under which the token is
        // stored. Other tokens of the same user stay in place.
        revokeToken(QString::fromUtf8(request.headers.value("authorization").mid(7)));
        return Reply{200, {}};
    });
    installGroupRoutes();
    addBookRoutes();
    addLegacyBookRoutes();
}

// Connections that were left without an immediate answer (silent, held or delayed ones) are
// gathered in m_silent. They are aborted here so that a waiting client sees the connection end.
DirectoryServer::~DirectoryServer()
{
    for (const auto &socket : std::as_const(m_silent)) {
        if (socket)
            socket->abort();
    }
}

// Port 0 lets the system pick a free port; listen() returns the port really used, or 0 on failure.
// url() builds on this value, so it has to be called after a successful start.
bool DirectoryServer::start(quint16 port)
{
    m_port = listen(QHostAddress::LocalHost, port);
    return m_port != 0;
}

QString DirectoryServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void DirectoryServer::addUser(User user)
{
    // Copied before the record is moved into the map below, as the name is needed as the key.
    // Adding a name again replaces the record but keeps its first place in m_userOrder.
    const QString name = user.name;
    if (!m_users.contains(name))
        m_userOrder.append(name);
    m_users.insert(name, std::move(user));
}

// Returns a copy, so a caller may keep it while accounts are added or replaced.
std::optional<DirectoryServer::User> DirectoryServer::user(const QString &name) const
{
    auto it = m_users.constFind(name);
    if (it == m_users.cend())
        return std::nullopt;
    return *it;
}

// Each call adds another token; the ones issued earlier for the same user are not removed. That
// lets one account be signed in several times at once.
QString DirectoryServer::issueToken(const QString &userName)
{
    const QString token = randomHex(32);
    m_tokens.insert(token, userName);
    return token;
}

void DirectoryServer::revokeToken(const QString &token)
{
    m_tokens.remove(token);
}

// Registering the same method and path again replaces the earlier handler. A path that ends in "/"
// also serves requests with one more segment behind it, see answer().
void DirectoryServer::route(const QByteArray &method, const QString &path, Handler handler, bool needsToken)
{
    m_routes.insert({method, path}, Route{std::move(handler), needsToken});
}

// Searches the kept requests, oldest first. Since handleRequest drops the oldest beyond
// kRecentRequests, a long run may have had more matches than this returns. The path is compared in
// its percent-encoded form, without the query.
QList<DirectoryServer::Request> DirectoryServer::requestsTo(const QByteArray &method, const QString &path) const
{
    QList<Request> out;
    for (const Request &request : m_requests) {
        if (request.method == method && request.path == path)
            out.append(request);
    }
    return out;
}

// The public view of an account: the password and the kind of sign-in check are left out. Both the
// sign-in replies and /api/currentUser use it.
QJsonObject DirectoryServer::userRecord(const User &user)
{
    return {{QStringLiteral("name"), user.name},
            {QStringLiteral("display_name"), user.displayName},
            {QStringLiteral("avatar"), user.avatar},
            {QStringLiteral("email"), user.email},
            {QStringLiteral("note"), QString()},
            {QStringLiteral("verifier"), QJsonValue::Null},
            {QStringLiteral("status"), user.status},
            {QStringLiteral("is_admin"), user.isAdmin}};
}

// Has a side effect: building the reply issues a new token. It must be called only once a sign-in
// is fully decided.
DirectoryServer::Reply DirectoryServer::tokenReply(const User &user)
{
    return Reply::json(QJsonObject{{QStringLiteral("type"), QStringLiteral("access_token")},
                                   {QStringLiteral("access_token"), issueToken(user.name)},
                                   {QStringLiteral("user"), userRecord(user)}});
}

// Serves both steps of a sign-in, told apart by "type". "account" checks the password and either
// returns a token or opens a challenge; "email_code" answers that challenge by its secret and then
// returns the token. Refusals carry status 200 with an "error" text, while requests that make no
// sense get 400.
DirectoryServer::Reply DirectoryServer::login(const Request &request)
{
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    if (!document.isObject())
        return Reply::error(400, QStringLiteral("Bad request"));
    const QJsonObject body = document.object();
    const QString type = body.value(QLatin1String("type")).toString();
    if (type == QLatin1String("account")) {
        const auto found = user(body.value(QLatin1String("username")).toString());
        // An account stored without a password cannot sign in this way at all; otherwise a request
        // with an empty or missing password would match it. An unknown name and a wrong password
        // get the same answer.
        if (!found || found->password.isEmpty() || found->password != body.value(QLatin1String("password")).toString())
            return Reply::error(200, QStringLiteral("Wrong username or password"));
        // Comes after the password check, so a disabled account is reported as such only to
        // someone who sent the right password.
        if (found->status == 0)
            return Reply::error(200, QStringLiteral("The account is disabled"));
        if (found->check == SignInCheck::none)
            return tokenReply(*found);
        // The secret goes to the client and names the challenge in the second step. The code is
        // not part of the reply: it is reachable through m_lastCodes and, when set, m_output.
        const QString secret = randomHex(16);
        const QString code = randomCode();
        m_challenges.insert(secret, Challenge{found->name, code, found->check});
        m_lastCodes.insert(found->name, code);
        const bool email = found->check == SignInCheck::emailCode;
        if (m_output)
            m_output(QStringLiteral("code for %1 (%2): %3").arg(found->name, email ? QStringLiteral("e-mail") : QStringLiteral("second factor"), code));
        // "type" is "email_check" for both kinds of check; "tfa_type" tells an e-mailed code from
        // a second factor, and with it the field in which the second step expects the code.
        return Reply::json(QJsonObject{{QStringLiteral("type"), QStringLiteral("email_check")},
                                       {QStringLiteral("tfa_type"), email ? QStringLiteral("email_check") : QStringLiteral("tfa_check")},
                                       {QStringLiteral("secret"), secret},
                                       {QStringLiteral("user"), userRecord(*found)}});
    }
    if (type == QLatin1String("email_code")) {
        auto it = m_challenges.find(body.value(QLatin1String("secret")).toString());
        if (it == m_challenges.end())
            return Reply::error(200, QStringLiteral("The sign-in has expired, please sign in again"));
        // The user name is optional in this step, as the secret already identifies the account.
        // When it is sent, it has to match.
        const QString name = body.value(QLatin1String("username")).toString();
        if (!name.isEmpty() && name != it->user)
            return Reply::error(200, QStringLiteral("Wrong username"));
        // The field read depends on the check the challenge was opened for, so a correct code sent
        // in the other field counts as a wrong one.
        const char *codeKey = it->check == SignInCheck::emailCode ? "verificationCode" : "tfaCode";
        if (body.value(QLatin1String(codeKey)).toString() != it->code) {
            // Six digits are guessed in time when the guesses never end.
            if (++it->wrongCodes < kMaxWrongCodes)
                return Reply::error(200, QStringLiteral("Wrong code"));
            // Reached by the wrong code that brings the count to kMaxWrongCodes. With a limit of
            // 5, four wrong codes are answered with "Wrong code" and the fifth ends here; even the
            // right code then finds no challenge.
            m_challenges.erase(it);
            return Reply::error(200, QStringLiteral("Too many wrong codes, please sign in again"));
        }
        // The lookup has to come before the erase, which invalidates it. Erasing before the token
        // is issued makes a code good for one sign-in.
        const auto found = user(it->user);
        m_challenges.erase(it);
        if (!found)
            return Reply::error(200, QStringLiteral("Wrong username"));
        return tokenReply(*found);
    }
    return Reply::error(400, QStringLiteral("Unknown sign-in type"));
}

// Replaces the whole list of login options, in one of two forms. With icons there is a single
// option, "common-oidc/" followed by a JSON array such as [{"name":"x"}]; without them there is
// one option per provider, such as "oidc/x".
void DirectoryServer::setProviders(QList<Provider> providers, bool withIcons)
{
    m_providers = std::move(providers);
    QStringList options;
    if (withIcons) {
        QJsonArray list;
        for (const Provider &provider : std::as_const(m_providers)) {
            QJsonObject entry{{QStringLiteral("name"), provider.name}};
            if (!provider.icon.isEmpty())
                entry.insert(QStringLiteral("icon"), provider.icon);
            list.append(entry);
        }
        options.append(QStringLiteral("common-oidc/") + QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    } else {
        for (const Provider &provider : std::as_const(m_providers))
            options.append(QStringLiteral("oidc/") + provider.name);
    }
    setLoginOptions(options);
}

// Lists the codes in the order the sign-ins were begun; these are the values approveSignIn and
// denySignIn take.
QStringList DirectoryServer::pendingSignIns() const
{
    QStringList codes;
    for (const ProviderSignIn &signIn : m_signIns) {
        if (signIn.state == ProviderSignIn::State::pending)
            codes.append(signIn.code);
    }
    return codes;
}

// The pointer leads into m_signIns and is good only until an entry is added or removed.
DirectoryServer::ProviderSignIn *DirectoryServer::providerSignIn(const QString &code)
{
    for (ProviderSignIn &signIn : m_signIns) {
        if (signIn.code == code)
            return &signIn;
    }
    return nullptr;
}

// Only a pending sign-in can be decided, so a second decision returns false and leaves the first
// in force. No token is issued here; that happens when the client polls next.
bool DirectoryServer::approveSignIn(const QString &code)
{
    ProviderSignIn *signIn = providerSignIn(code);
    if (!signIn || signIn->state != ProviderSignIn::State::pending)
        return false;
    signIn->state = ProviderSignIn::State::approved;
    return true;
}

bool DirectoryServer::denySignIn(const QString &code)
{
    ProviderSignIn *signIn = providerSignIn(code);
    if (!signIn || signIn->state != ProviderSignIn::State::pending)
        return false;
    signIn->state = ProviderSignIn::State::denied;
    return true;
}

// First of three steps: this hands out a code and a page address, the page or a direct call
// decides the sign-in, and pollProviderSignIn reports the outcome. "op" is the provider's name
// without the "oidc/" prefix of the login options.
DirectoryServer::Reply DirectoryServer::beginProviderSignIn(const Request &request)
{
    const QString op = request.json().value(QLatin1String("op")).toString();
    const bool known = std::any_of(m_providers.cbegin(), m_providers.cend(), [&](const Provider &p) { return p.name == op; });
    if (!known)
        return Reply::error(200, QStringLiteral("No such identity provider"));
    ProviderSignIn signIn;
    signIn.code = randomHex(16);
    signIn.provider = op;
    m_signIns.append(signIn);
    if (m_output)
        m_output(QStringLiteral("sign-in with %1: %2/oidc/page?code=%3").arg(op, url(), signIn.code));
    return Reply::json(QJsonObject{{QStringLiteral("code"), signIn.code},
                                   {QStringLiteral("url"), url() + QStringLiteral("/oidc/page?code=") + signIn.code}});
}

// Answers 202 with an empty body as long as nobody has decided. A decided sign-in is reported once
// and forgotten, so another poll with the same code is told that it has expired.
DirectoryServer::Reply DirectoryServer::pollProviderSignIn(const Request &request)
{
    const QString code = QUrlQuery(request.query).queryItemValue(QStringLiteral("code"));
    for (qsizetype i = 0; i < m_signIns.size(); ++i) {
        // A copy, because the entry is removed below while its state and provider are still
        // needed.
        const ProviderSignIn signIn = m_signIns[i];
        if (signIn.code != code)
            continue;
        if (signIn.state == ProviderSignIn::State::pending)
            return Reply{202, {}};
        m_signIns.removeAt(i);
        if (signIn.state == ProviderSignIn::State::denied)
            return Reply::error(200, QStringLiteral("The identity provider refused the sign-in"));
        // Turns the provider into a directory account through Provider::account. If the provider
        // has been taken out of the list since the start, or its account does not exist, the loop
        // ends without a token and the error below is sent.
        for (const Provider &provider : std::as_const(m_providers)) {
            if (provider.name != signIn.provider)
                continue;
            if (const auto found = user(provider.account))
                return tokenReply(*found);
        }
        return Reply::error(200, QStringLiteral("No account for this identity"));
    }
    return Reply::error(200, QStringLiteral("The sign-in has expired, please sign in again"));
}

DirectoryServer::Reply DirectoryServer::providerPage(const Request &request)
{
    const QString code = QUrlQuery(request.query).queryItemValue(QStringLiteral("code"));
    ProviderSignIn *signIn = providerSignIn(code);
    Reply reply;
    reply.contentType = "text/html; charset=utf-8";
    // Unknown codes and sign-ins that are already decided get the same page, so reloading after a
    // decision no longer offers the buttons.
    if (!signIn || signIn->state != ProviderSignIn::State::pending) {
        reply.status = 404;
        reply.body = "<!DOCTYPE html><html><head><title>Sign-in</title></head><body><p>This sign-in has ended.</p></body></html>";
        return reply;
    }
    // The provider's name is placed in HTML text and needs HTML escaping, whereas the code becomes
    // part of a form address and is percent-encoded.
    const QString provider = signIn->provider.toHtmlEscaped();
    const QString query = QStringLiteral("?code=") + QString::fromLatin1(QUrl::toPercentEncoding(code));
    // Both values are given to one arg() call, which replaces the markers in a single pass.
    // Chained calls could take a "%2" inside the provider's name or the encoded code for a marker.
    reply.body = QStringLiteral("<!DOCTYPE html><html><head><title>Sign in with %1</title></head><body>"
                                "<h1>Sign in with %1</h1><p>A device asks to sign in to the directory.</p>"
                                "<form method=\"post\" action=\"/oidc/approve%2\"><button type=\"submit\">Approve</button></form>"
                                "<form method=\"post\" action=\"/oidc/deny%2\"><button type=\"submit\">Deny</button></form>"
                                "</body></html>")
                     .arg(provider, query)
                     .toUtf8();
    return reply;
}

// A sign-in that is unknown or already decided gives 404 and the "has ended" page, whichever
// button was pressed.
DirectoryServer::Reply DirectoryServer::decideProviderSignIn(const Request &request, bool approve)
{
    const QString code = QUrlQuery(request.query).queryItemValue(QStringLiteral("code"));
    const bool done = approve ? approveSignIn(code) : denySignIn(code);
    Reply reply;
    reply.contentType = "text/html; charset=utf-8";
    reply.status = done ? 200 : 404;
    reply.body = done ? (approve ? QByteArray("<!DOCTYPE html><html><body><p>Signed in. You can close this page.</p></body></html>")
                                 : QByteArray("<!DOCTYPE html><html><body><p>The sign-in was denied.</p></body></html>"))
                      : QByteArray("<!DOCTYPE html><html><body><p>This sign-in has ended.</p></body></html>");
    return reply;
}

// Looks up the route, checks the token and runs the handler, in that order. An unknown path is
// therefore 404 even without a token, and a handler that asks for a token never runs without a
// live one.
DirectoryServer::Reply DirectoryServer::answer(const Request &request)
{
    auto it = m_routes.constFind({request.method, request.path});
    if (it == m_routes.cend()) {
        // Second try with the last segment cut off: "/api/ab/tags/17" is looked up as
        // "/api/ab/tags/", and the handler takes "17" from the path itself. Only one segment is
        // dropped. A path that already ends in "/" was covered by the exact lookup.
        const qsizetype slash = request.path.lastIndexOf(QLatin1Char('/'));
        if (slash + 1 < request.path.size())
            it = m_routes.constFind({request.method, request.path.left(slash + 1)});
    }
    if (it == m_routes.cend())
        return Reply::error(404, QStringLiteral("Not found"));
    // Stays empty for routes that need no token, so their handlers must not rely on it.
    QString name;
    if (it->needsToken) {
        const QByteArray authorization = request.headers.value("authorization");
        // The prefix is compared with its exact case and its one space. Anything else leaves the
        // token empty and ends in 401.
        const QString token = authorization.startsWith("Bearer ") ? QString::fromUtf8(authorization.mid(7)) : QString();
        if (token.isEmpty() || !isLive(token))
            return Reply::error(401, QStringLiteral("Unauthorized"));
        name = m_tokens.value(token);
    }
    return it->handler(request, name);
}

// The first fault in the list that fits wins, so a broad one placed early hides narrower ones
// behind it. Matching uses up one of its counted uses.
std::optional<DirectoryServer::Fault> DirectoryServer::takeFault(const Request &request)
{
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        Fault &fault = m_faults[i];
        // A trailing "*" matches by prefix: "/api/ab*" covers "/api/ab" and "/api/ab/tags/17".
        // Without it the encoded path must be equal.
        const bool pathMatches = fault.path.endsWith(QLatin1Char('*')) ? request.path.startsWith(fault.path.chopped(1))
                                                                        : request.path == fault.path;
        if (fault.method != request.method || !pathMatches)
            continue;
        // Copied before the count changes, because fault refers to a list entry that removeAt()
        // may destroy. A fault with times 2 is used, kept with 1, used again and then removed; one
        // with times 0 is not counted and stays.
        Fault taken = fault;
        if (fault.times > 0 && --fault.times == 0)
            m_faults.removeAt(i);
        return taken;
    }
    return std::nullopt;
}

// Returning true tells the Qt HTTP server that the request is taken care of and that the socket
// will be answered from here, now or later.
bool DirectoryServer::handleRequest(const QHttpServerRequest &httpRequest, QTcpSocket *socket)
{
    Request request;
    request.method = methodName(httpRequest.method());
    // As sent: an encoded "/" in a segment stays one segment.
    request.path = httpRequest.url().path(QUrl::FullyEncoded);
    request.query = httpRequest.url().query(QUrl::FullyEncoded);
    // Header names are case-insensitive in HTTP; storing them in lower case lets handlers look up
    // "authorization" or "accept-encoding" directly.
    for (const auto &[name, value] : httpRequest.headers())
        request.headers.insert(name.toLower(), value);
    request.body = httpRequest.body();
    // Recorded before faults are looked at, so requestsTo also shows requests that got no answer
    // or a faulty one. The limit below keeps a long-running server from growing with every
    // request.
    m_requests.append(request);
    if (m_requests.size() > kRecentRequests)
        m_requests.removeFirst();

    // With no matching fault a default Fault stands in, so the code below and send() need no
    // separate path.
    const Fault fault = takeFault(request).value_or(Fault{});
    if (fault.noAnswer) {
        m_silent.append(socket);
        return true;
    }
    Reply reply;
    // A fault that brings its own status, body or body size replaces the handler, which then does
    // not run and changes nothing. Parts it leaves out become status 200 and an empty body. With
    // other faults the handler runs right away, so its changes stand even if the client gets the
    // reply late or cut short.
    if (fault.status || fault.body || fault.bodyMiB > 0)
        reply = Reply{fault.status.value_or(200), fault.body.value_or(QByteArray()), fault.contentType};
    else
        reply = answer(request);
    // The reply is already made at this point: releaseHeld later sends the state as it was when
    // the request came, not as it is at release.
    if (fault.held) {
        m_silent.append(socket);
        m_held.append(HeldReply{socket, reply, fault, request.path});
        return true;
    }
    if (fault.delayMs > 0) {
        // The client may hang up during the delay, which can delete the socket; the guarded
        // pointer turns null then and nothing is sent. With this as the context object, the timer
        // does not fire into a destroyed server.
        QPointer<QTcpSocket> guard(socket);
        m_silent.append(socket);
        QTimer::singleShot(fault.delayMs, this, [this, guard, reply, fault] {
            if (guard)
                send(guard, reply, fault);
        });
        return true;
    }
    send(socket, reply, fault);
    return true;
}

// An empty path releases every held reply, otherwise just those with the same encoded path. The
// count includes replies whose client has gone in the meantime, although nothing is sent for them.
int DirectoryServer::releaseHeld(const QString &path)
{
    // The entries leave m_held before anything is sent, so sending cannot disturb the loop that
    // walks m_held, and no reply can be released twice.
    QList<HeldReply> released;
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (path.isEmpty() || it->path == path) {
            released.append(*it);
            it = m_held.erase(it);
        } else {
            ++it;
        }
    }
    for (const HeldReply &entry : std::as_const(released)) {
        if (entry.socket)
            send(entry.socket, entry.reply, entry.fault);
    }
    return int(released.size());
}

void DirectoryServer::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    send(socket, Reply::error(404, QStringLiteral("Not found")), Fault{});
}

// Describes the body as a function from a range to its bytes, which lets BodyWriter fetch it piece
// by piece. A generated body of many MiB thus never exists in memory as a whole.
void DirectoryServer::send(QTcpSocket *socket, const Reply &reply, const Fault &fault)
{
    std::function<QByteArray(qint64, qint64)> chunk;
    qint64 size = reply.body.size();
    if (fault.bodyMiB > 0) {
        // {"name":"xxxx...x"} of exactly the asked size.
        size = fault.bodyMiB * kMiB;
        chunk = [size](qint64 from, qint64 length) {
            QByteArray out(length, 'x');
            const QByteArray start = "{\"name\":\"";
            // Overlays the part of the opening that falls in this range. The opening is 9 bytes
            // long, so this does nothing for pieces that start at 9 or later.
            for (qint64 i = from; i < std::min<qint64>(from + length, start.size()); ++i)
                out[i - from] = start[i];
            // Overlays the last two bytes, the closing quote and brace. For 1 MiB, size is
            // 1048576: the quote lands at 1048574 and the brace at 1048575. Pieces that end
            // earlier skip the loop and stay filled with "x".
            for (qint64 i = std::max(from, size - 2); i < from + length; ++i)
                out[i - from] = i == size - 2 ? '"' : '}';
            return out;
        };
    } else {
        // The lambda keeps its own copy of the body, since it is called as the socket drains,
        // after the caller's reply may be gone.
        const QByteArray body = reply.body;
        chunk = [body](qint64 from, qint64 length) { return body.mid(from, length); };
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonOf(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    // The fault's encoding changes the header alone and leaves the bytes as they are, so a reply
    // can claim "gzip" over a plain body.
    const QByteArray encoding = fault.contentEncoding.isEmpty() ? reply.contentEncoding : fault.contentEncoding;
    if (!encoding.isEmpty())
        head += "Content-Encoding: " + encoding + "\r\n";
    // Announces the full size even when the body will be cut, which is how the client can tell
    // that it received too little. "Connection: close" matches BodyWriter, which ends the
    // connection after one reply.
    head += "Content-Length: " + QByteArray::number(size) + "\r\nConnection: close\r\n\r\n";
    // The socket owns the writer, so it needs no delete here. A body cut in the middle stops at
    // half its size, rounded down: 101 bytes end after 50.
    new BodyWriter(socket, head, fault.cutMidBody ? size / 2 : size, std::move(chunk));
}

// ---- address books ----

namespace {

constexpr int kDefaultPageSize = 100;

// One page of a list as {"total", "data"}; "current" from 1, any "pageSize".
QJsonObject pageOf(const QList<QJsonObject> &all, const QString &queryText)
{
    const QUrlQuery query(queryText);
    // A missing or unreadable number converts to 0, which becomes page 1 here and kDefaultPageSize
    // below.
    const int page = std::max(1, query.queryItemValue(QStringLiteral("current")).toInt());
    int size = query.queryItemValue(QStringLiteral("pageSize")).toInt();
    if (size <= 0)
        size = kDefaultPageSize;
    QJsonArray data;
    // Computed in 64 bits because page and size come from the client and their product may not fit
    // an int. Page 3 of size 100 covers the entries 200 to 299. A page past the end gives an empty
    // "data" with the true "total".
    const qint64 from = qint64(page - 1) * size;
    for (qint64 i = from; i < std::min<qint64>(from + size, all.size()); ++i)
        data.append(all[i]);
    return {{QStringLiteral("total"), all.size()}, {QStringLiteral("data"), data}};
}

// The path is split while still encoded and decoded afterwards, so an encoded slash stays inside
// the segment: "/api/ab/tags/a%2Fb" gives "a/b".
QString lastSegment(const DirectoryServer::Request &request)
{
    return QUrl::fromPercentEncoding(request.path.mid(request.path.lastIndexOf(QLatin1Char('/')) + 1).toLatin1());
}

} // namespace

// Creates the book on the first call for a user and returns the same guid from then on, so asking
// for it is also how a personal book comes into being. It does not check that the account exists.
QString DirectoryServer::personalBook(const QString &user)
{
    auto it = m_personalBooks.constFind(user);
    if (it != m_personalBooks.cend())
        return *it;
    Book book;
    book.guid = randomHex(8);
    book.name = QStringLiteral("My address book");
    book.owner = user;
    book.personal = true;
    m_personalBooks.insert(user, book.guid);
    m_books.insert(book.guid, book);
    return book.guid;
}

QString DirectoryServer::addSharedBook(const QString &name, const QString &owner, const QJsonValue &info, const QHash<QString, int> &rules,
                                       const QString &guid)
{
    Book book;
    // Without a guid a random one is made. A given guid that is already in use replaces that book,
    // its peers and tags included.
    book.guid = guid.isEmpty() ? randomHex(8) : guid;
    book.name = name;
    book.owner = owner;
    book.info = info;
    book.rules = rules;
    // The number of books so far serves as a rising sequence number, by which the profiles route
    // sorts. Personal books count too, so the numbers of shared books may have gaps.
    book.order = int(m_books.size());
    m_books.insert(book.guid, book);
    return book.guid;
}

// The guid must belong to an existing book, as m_books[guid] would otherwise create an empty one
// without a name or owner. Unlike the add route, this checks neither duplicates nor the peer
// limit.
void DirectoryServer::addBookPeer(const QString &guid, const QJsonObject &peer)
{
    m_books[guid].peers.append(peer);
}

void DirectoryServer::addBookTag(const QString &guid, const QString &name, qint64 color)
{
    m_books[guid].tags.append({name, color});
}

// Fills a book with made-up peers that are the same on every run. With 4 tags, peer 15 becomes
// "gen-15" on platform 15 % 4 = 3, "Android", with the alias "Desk 15" and the tags "tag-4" (1 +
// 15 % 4) and "tag-2" (1 + 5 % 4).
void DirectoryServer::generateBookPeers(const QString &guid, int count, int tagCount)
{
    static const char *const platforms[] = {"Windows", "Linux", "Mac OS", "Android"};
    Book &book = m_books[guid];
    // The colours are fully opaque and differ from tag to tag: tag-1 gets 0xFF010305 and tag-2
    // gets 0xFF02060A.
    for (int t = 1; t <= tagCount; ++t)
        book.tags.append({QStringLiteral("tag-%1").arg(t), qint64(0xFF000000u | quint32(t * 0x10305))});
    for (int i = 1; i <= count; ++i) {
        QJsonArray tags;
        // Also guards the divisions by tagCount below: with no tags, peers get an empty array.
        if (tagCount > 0) {
            tags.append(QStringLiteral("tag-%1").arg(1 + i % tagCount));
            if (i % 3 == 0)
                tags.append(QStringLiteral("tag-%1").arg(1 + (i / 3) % tagCount));
        }
        book.peers.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("gen-%1").arg(i)},
                                      {QStringLiteral("username"), QStringLiteral("user%1").arg(i % 97)},
                                      {QStringLiteral("hostname"), QStringLiteral("host-%1").arg(i)},
                                      {QStringLiteral("platform"), QLatin1String(platforms[i % 4])},
                                      {QStringLiteral("alias"), i % 5 == 0 ? QStringLiteral("Desk %1").arg(i) : QString()},
                                      {QStringLiteral("tags"), tags}});
    }
}

// An unknown guid gives an empty list and, unlike m_books[guid], does not add a book.
QList<QJsonObject> DirectoryServer::bookPeers(const QString &guid) const
{
    return m_books.value(guid).peers;
}

QJsonArray DirectoryServer::bookTags(const QString &guid) const
{
    QJsonArray out;
    for (const auto &[name, color] : m_books.value(guid).tags)
        out.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("color"), color}});
    return out;
}

// Finds a book and checks the user's access; the book routes that work on a guid go through it. It
// returns null and fills *refused when access is denied, and the handler sends that reply on. A
// rule of 1 allows reading, 2 and up also writing, and the owner counts as 3. The pointer leads
// into m_books and must not be kept beyond the request.
DirectoryServer::Book *DirectoryServer::bookFor(const Request &request, const QString &guid, const QString &user, bool write, Reply *refused)
{
    auto it = m_books.find(guid);
    if (it == m_books.end()) {
        *refused = Reply::error(404, QStringLiteral("No such address book"));
        return nullptr;
    }
    Q_UNUSED(request)
    const int rule = it->personal ? (it->owner == user ? 3 : 0) : (it->owner == user ? 3 : it->rules.value(user));
    // A user whom the rules do not mention gets 0 from value() and ends here. For a personal book
    // the rules are not consulted, so anyone but the owner ends here too.
    if (rule < 1) {
        *refused = Reply::error(403, QStringLiteral("No access to this address book"));
        return nullptr;
    }
    if (write && rule < 2) {
        *refused = Reply::error(403, QStringLiteral("The address book is read-only"));
        return nullptr;
    }
    return &*it;
}

// Paths that end in "/" take the book's guid as a further segment, which answer() strips for the
// lookup and lastSegment() reads back. A change that succeeds is answered with 200 and an empty
// body; many refusals are also 200 but carry an "error" text, so the body makes the difference.
void DirectoryServer::addBookRoutes()
{
    route("POST", QStringLiteral("/api/ab/personal"), [this](const Request &, const QString &user) {
        // With m_legacyServer set, this route and the settings route are reported as missing while
        // GET and POST on /api/ab work; without it, it is the other way round.
        if (m_legacyServer)
            return Reply::error(404, QStringLiteral("Not found"));
        return Reply::json(QJsonObject{{QStringLiteral("guid"), personalBook(user)}});
    });
    route("POST", QStringLiteral("/api/ab/settings"), [this](const Request &, const QString &) {
        if (m_legacyServer)
            return Reply::error(404, QStringLiteral("Not found"));
        return Reply::json(QJsonObject{{QStringLiteral("max_peer_one_ab"), m_maxPeersPerBook}});
    });
    route("POST", QStringLiteral("/api/ab/shared/profiles"), [this](const Request &request, const QString &user) {
        QList<Book> books = m_books.values();
        // values() follows the map's order, not that of creation. Sorting gives a fixed order,
        // without which a client fetching page after page could miss or repeat books.
        std::sort(books.begin(), books.end(), [](const Book &a, const Book &b) { return a.order < b.order; });
        QList<QJsonObject> profiles;
        for (const Book &book : std::as_const(books)) {
            // Personal books are left out even for their owner, who learns of them through
            // /api/ab/personal. Filtering happens before paging, so "total" counts what this user
            // can see.
            if (book.personal || (book.owner != user && !book.rules.contains(user)))
                continue;
            profiles.append(QJsonObject{{QStringLiteral("guid"), book.guid},
                                        {QStringLiteral("name"), book.name},
                                        {QStringLiteral("owner"), book.owner},
                                        {QStringLiteral("note"), QJsonValue::Null},
                                        {QStringLiteral("info"), book.info},
                                        {QStringLiteral("rule"), book.owner == user ? 3 : book.rules.value(user)}});
        }
        return Reply::json(pageOf(profiles, request.query));
    });
    route("POST", QStringLiteral("/api/ab/peers"), [this](const Request &request, const QString &user) {
        Reply refused;
        // One query string carries both the book's guid in "ab" and the paging values that pageOf
        // reads. It is stored encoded, hence the request for the decoded form.
        const Book *book = bookFor(request, QUrlQuery(request.query).queryItemValue(QStringLiteral("ab"), QUrl::FullyDecoded), user, false, &refused);
        return book ? Reply::json(pageOf(book->peers, request.query)) : refused;
    });
    route("POST", QStringLiteral("/api/ab/tags/"), [this](const Request &request, const QString &user) {
        Reply refused;
        const Book *book = bookFor(request, lastSegment(request), user, false, &refused);
        return book ? Reply::json(bookTags(book->guid)) : refused;
    });
    route("POST", QStringLiteral("/api/ab/peer/add/"), [this](const Request &request, const QString &user) {
        Reply refused;
        Book *book = bookFor(request, lastSegment(request), user, true, &refused);
        if (!book)
            return refused;
        const QJsonObject peer = request.json();
        const QString id = peer.value(QLatin1String("id")).toString();
        if (id.isEmpty())
            return Reply::error(400, QStringLiteral("A peer needs an id"));
        // Checked before the limit, so a peer that is already in a full book is reported as a
        // duplicate and not as one too many.
        for (const QJsonObject &known : std::as_const(book->peers)) {
            if (known.value(QLatin1String("id")).toString() == id)
                return Reply::error(200, QStringLiteral("The peer is already in the address book"));
        }
        // A limit of 0 or less means there is none. With a limit of 2 the third peer is refused.
        if (m_maxPeersPerBook > 0 && book->peers.size() >= m_maxPeersPerBook)
            return Reply::error(200, QStringLiteral("exceed_max_devices"));
        book->peers.append(peer);
        return Reply{200, {}};
    });
    route("PUT", QStringLiteral("/api/ab/peer/update/"), [this](const Request &request, const QString &user) {
        Reply refused;
        Book *book = bookFor(request, lastSegment(request), user, true, &refused);
        if (!book)
            return refused;
        const QJsonObject change = request.json();
        for (QJsonObject &peer : book->peers) {
            // The ids are compared as JSON values, so a number does not match a text with the same
            // digits.
            if (peer.value(QLatin1String("id")) != change.value(QLatin1String("id")))
                continue;
            // Merges the change into the stored peer: fields that were sent overwrite or add, the
            // others keep their values. A request with just "id" and "alias" leaves the tags
            // alone.
            for (auto it = change.begin(); it != change.end(); ++it)
                peer.insert(it.key(), it.value());
            return Reply{200, {}};
        }
        return Reply::error(200, QStringLiteral("No such peer"));
    });
    route("DELETE", QStringLiteral("/api/ab/peer/"), [this](const Request &request, const QString &user) {
        Reply refused;
        Book *book = bookFor(request, lastSegment(request), user, true, &refused);
        if (!book)
            return refused;
        // The body is a JSON array of ids. Ids that are not in the book are ignored, and a body
        // that is not an array reads as empty, so nothing is removed; the answer is 200 in these
        // cases as well.
        const QJsonArray ids = QJsonDocument::fromJson(request.body).array();
        book->peers.removeIf([&](const QJsonObject &peer) { return ids.contains(peer.value(QLatin1String("id"))); });
        return Reply{200, {}};
    });
    route("POST", QStringLiteral("/api/ab/tag/add/"), [this](const Request &request, const QString &user) {
        Reply refused;
        Book *book = bookFor(request, lastSegment(request), user, true, &refused);
        if (!book)
            return refused;
        const QJsonObject tag = request.json();
        const QString name = tag.value(QLatin1String("name")).toString();
        for (const auto &known : std::as_const(book->tags)) {
            if (known.first == name)
                return Reply::error(200, QStringLiteral("The tag already exists"));
        }
        // A missing or non-numeric colour is stored as 0.
        book->tags.append({name, tag.value(QLatin1String("color")).toInteger()});
        return Reply{200, {}};
    });
    route("PUT", QStringLiteral("/api/ab/tag/rename/"), [this](const Request &request, const QString &user) {
        Reply refused;
        Book *book = bookFor(request, lastSegment(request), user, true, &refused);
        if (!book)
            return refused;
        const QJsonObject names = request.json();
        const QString from = names.value(QLatin1String("old")).toString();
        const QString to = names.value(QLatin1String("new")).toString();
        // Peers refer to tags by name, so a rename has to reach both the book's tag list and the
        // tags of its peers; otherwise peers would point to a tag that no longer exists.
        for (auto &tag : book->tags) {
            if (tag.first == from)
                tag.first = to;
        }
        for (QJsonObject &peer : book->peers) {
            // This array is a copy of the peer's value, so the changed names take effect only when
            // it is inserted again below. A peer without "tags" comes out with an empty array.
            QJsonArray tags = peer.value(QLatin1String("tags")).toArray();
            for (qsizetype i = 0; i < tags.size(); ++i) {
                if (tags[i].toString() == from)
                    tags[i] = to;
            }
            peer.insert(QStringLiteral("tags"), tags);
        }
        return Reply{200, {}};
    });
    route("PUT", QStringLiteral("/api/ab/tag/update/"), [this](const Request &request, const QString &user) {
        Reply refused;
        Book *book = bookFor(request, lastSegment(request), user, true, &refused);
        if (!book)
            return refused;
        const QJsonObject tag = request.json();
        // Changes the colour alone; names are the business of the rename route. A name that
        // matches nothing changes nothing and still gets 200.
        for (auto &known : book->tags) {
            if (known.first == tag.value(QLatin1String("name")).toString())
                known.second = tag.value(QLatin1String("color")).toInteger();
        }
        return Reply{200, {}};
    });
    route("DELETE", QStringLiteral("/api/ab/tag/"), [this](const Request &request, const QString &user) {
        Reply refused;
        Book *book = bookFor(request, lastSegment(request), user, true, &refused);
        if (!book)
            return refused;
        const QJsonArray names = QJsonDocument::fromJson(request.body).array();
        book->tags.removeIf([&](const QPair<QString, qint64> &tag) { return names.contains(tag.first); });
        return Reply{200, {}};
    });
}

// Reads accounts, sign-in options, tokens, groups and books from one JSON file. Sections that are
// missing read as empty. If the file cannot be opened or is not a JSON object, *error says why and
// nothing has been changed, so error must not be null.
bool DirectoryServer::loadData(const QString &file, QString *error)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = in.errorString();
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(in.readAll(), &parseError);
    if (!document.isObject()) {
        *error = parseError.error != QJsonParseError::NoError ? parseError.errorString() : QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject data = document.object();
    for (const QJsonValue &value : data.value(QLatin1String("users")).toArray()) {
        const QJsonObject record = value.toObject();
        User user;
        user.name = record.value(QLatin1String("name")).toString();
        // The name is the key of the account, so records without one are skipped, with no error
        // reported.
        if (user.name.isEmpty())
            continue;
        user.password = record.value(QLatin1String("password")).toString();
        user.email = record.value(QLatin1String("email")).toString();
        user.displayName = record.value(QLatin1String("display_name")).toString();
        user.avatar = record.value(QLatin1String("avatar")).toString();
        // An account without "status" is enabled, because login refuses just the value 0.
        user.status = record.value(QLatin1String("status")).toInt(1);
        user.isAdmin = record.value(QLatin1String("is_admin")).toBool();
        // Picks the second step of the sign-in; a missing or unknown word leaves the password as
        // the sole check.
        const QString signIn = record.value(QLatin1String("sign_in")).toString();
        user.check = signIn == QLatin1String("email_code")      ? SignInCheck::emailCode
                     : signIn == QLatin1String("second_factor") ? SignInCheck::secondFactor
                                                                 : SignInCheck::none;
        addUser(std::move(user));
    }
    QStringList options;
    for (const QJsonValue &option : data.value(QLatin1String("login_options")).toArray())
        options.append(option.toString());
    setLoginOptions(options);
    QList<Provider> providers;
    for (const QJsonValue &value : data.value(QLatin1String("providers")).toArray()) {
        const QJsonObject record = value.toObject();
        Provider provider{record.value(QLatin1String("name")).toString(), record.value(QLatin1String("icon")).toString(),
                          record.value(QLatin1String("account")).toString()};
        if (!provider.name.isEmpty())
            providers.append(provider);
    }
    // Has to follow setLoginOptions, since setProviders replaces the options: a file with both
    // "login_options" and "providers" ends up with the provider option alone. An empty list is
    // skipped so that the plain options survive.
    if (!providers.isEmpty())
        setProviders(providers, true);
    const QJsonObject tokens = data.value(QLatin1String("tokens")).toObject();
    // The file maps a token to a user name, which gives a client a token that is known in advance
    // and needs no sign-in.
    for (auto it = tokens.begin(); it != tokens.end(); ++it)
        m_tokens.insert(it.key(), it.value().toString());
    QStringList groups;
    for (const QJsonValue &group : data.value(QLatin1String("device_groups")).toArray())
        groups.append(group.toString());
    setDeviceGroups(groups);
    QList<QJsonObject> peers;
    for (const QJsonValue &peer : data.value(QLatin1String("peers")).toArray())
        peers.append(peer.toObject());
    setGroupPeers(peers);
    for (const QJsonValue &value : data.value(QLatin1String("books")).toArray()) {
        const QJsonObject record = value.toObject();
        const QString owner = record.value(QLatin1String("owner")).toString();
        const QString name = record.value(QLatin1String("name")).toString();
        QString guid;
        // A book without a name means the owner's personal book. Several such records for one
        // owner therefore add to the same book.
        if (name.isEmpty()) {
            guid = personalBook(owner);
        } else {
            // "shared_with" maps user names to the access numbers bookFor checks: {"reader": 1,
            // "editor": 2} lets the first look and the second also change the book.
            QHash<QString, int> rules;
            const QJsonObject shared = record.value(QLatin1String("shared_with")).toObject();
            for (auto it = shared.begin(); it != shared.end(); ++it)
                rules.insert(it.key(), it.value().toInt());
            guid = addSharedBook(name, owner, record.value(QLatin1String("info")), rules);
        }
        for (const QJsonValue &peer : record.value(QLatin1String("peers")).toArray())
            addBookPeer(guid, peer.toObject());
        for (const QJsonValue &tag : record.value(QLatin1String("tags")).toArray())
            addBookTag(guid, tag.toObject().value(QLatin1String("name")).toString(), tag.toObject().value(QLatin1String("color")).toInteger());
        // Comes after the listed peers and tags, so the generated ones follow them in the book.
        // Missing counts read as 0 and add nothing.
        generateBookPeers(guid, record.value(QLatin1String("generated_peers")).toInt(), record.value(QLatin1String("generated_tags")).toInt());
    }
    return true;
}

// Gives one line per account, sorted by name so that the output does not depend on the map's
// order. The lines say which check follows the password but do not show the password itself.
QStringList DirectoryServer::describeAccounts() const
{
    QStringList names = m_users.keys();
    names.sort();
    QStringList lines;
    for (const QString &name : std::as_const(names)) {
        const User &user = m_users[name];
        const QString check = user.check == SignInCheck::emailCode      ? QStringLiteral("password, then a code sent by e-mail")
                              : user.check == SignInCheck::secondFactor ? QStringLiteral("password, then a second-factor code")
                                                                         : QStringLiteral("password");
        lines.append(QStringLiteral("account %1: %2").arg(name, check));
    }
    return lines;
}

} // namespace tavelin::test

namespace tavelin::test {

QByteArray DirectoryServer::gzipped(const QByteArray &plain)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format, which is what "Content-Encoding: gzip" calls for.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the settings made just above, so it is asked for after them. A buffer
    // of that size lets a single deflate() call with Z_FINISH complete the stream; the real length
    // is set afterwards from total_out.
    QByteArray out(int(deflateBound(&stream, uLong(plain.size()))), Qt::Uninitialized);
    // zlib declares its input pointer without const but does not write through it, hence the cast.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData()));
    stream.avail_in = uInt(plain.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// No value means that the user has not stored a book yet, as distinct from a stored "{}".
std::optional<QString> DirectoryServer::legacyBook(const QString &user) const
{
    auto it = m_legacyBooks.constFind(user);
    if (it == m_legacyBooks.cend())
        return std::nullopt;
    return *it;
}

// The older protocol keeps a user's whole book as one JSON text, wrapped as a string in "data".
// The server stores that text and does not connect it with the books in m_books.
void DirectoryServer::addLegacyBookRoutes()
{
    route("GET", QStringLiteral("/api/ab"), [this](const Request &request, const QString &user) {
        if (!m_legacyServer)
            return Reply::error(404, QStringLiteral("Not found"));
        Reply reply;
        auto it = m_legacyBooks.constFind(user);
        // A user who has stored nothing gets the JSON value null instead of an object with "data".
        if (it == m_legacyBooks.cend())
            reply.body = "null";
        else
            reply = Reply::json(QJsonObject{{QStringLiteral("data"), *it}});
        // Compresses only for clients that name gzip among the encodings they accept. send() takes
        // the size from the body, so Content-Length is that of the compressed bytes.
        if (request.headers.value("accept-encoding").toLower().contains("gzip")) {
            reply.body = gzipped(reply.body);
            reply.contentEncoding = "gzip";
        }
        return reply;
    });
    route("POST", QStringLiteral("/api/ab"), [this](const Request &request, const QString &user) {
        if (!m_legacyServer)
            return Reply::error(404, QStringLiteral("Not found"));
        const QJsonValue data = request.json().value(QLatin1String("data"));
        // Two layers are checked: "data" has to be a string, and the string itself has to parse as
        // a JSON object. This keeps a book that was damaged on the way from replacing a good one.
        if (!data.isString())
            return Reply::error(400, QStringLiteral("\"data\" must be a text"));
        QJsonParseError error;
        if (!QJsonDocument::fromJson(data.toString().toUtf8(), &error).isObject())
            return Reply::error(400, QStringLiteral("\"data\" is not a JSON object"));
        // Replaces the whole book without merging and keeps the text exactly as sent, so a later
        // GET returns the same string.
        m_legacyBooks.insert(user, data.toString());
        return Reply{200, {}};
    });
}

} // namespace tavelin::test
