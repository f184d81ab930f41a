/*
 * Runs a local account server for tests: a TLS listener on loopback peeks at each request's head,
 * answers plain HTTP itself and passes accepted WebSocket upgrades, still unread, to a
 * QWebSocketServer, unless a fault has them answered by hand. Signing in makes a session whose
 * cookie pair later opens the control socket. Messages on that socket list computers, change
 * passwords, handle credits and issue the one-time cookies a relay needs. A relay joins a
 * browser's socket and an agent's socket under one id and forwards frames once both are there.
 * Queued faults, looked up by path or action, replace, delay or spoil the answers.
 */
#include "account_service.h"
#include "simulated_account_computer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <functional>

namespace tavelin::test {

namespace {

// Upper bound for a request head, 64 * 1024 = 65536 bytes. onData peeks four bytes more, so a head
// of exactly this size is still found when the blank line that ends it has arrived with it.
constexpr qsizetype kMaxHead = 64 * 1024;

// Gives two lowercase hex digits for each byte asked for, so randomHex(24) is 48 characters long.
// The values differ on each run; tests have to read them back instead of expecting fixed ones.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toHex());
}

// Reason phrase for the status line. A fault may set a status outside this list; it then gets the
// word "Status", so 500 goes out as "HTTP/1.1 500 Status" and the line keeps its three parts.
QByteArray statusText(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

// Builds the sign-in page. loginMode tells the client which step comes next: callers pass "0" for
// name and password and "4" for a one-time code. The values are inserted as they are, which works
// because the modes are literals and hwstate is text this service generated.
QByteArray loginPage(const QString &mode, const QString &hwstate = {})
{
    QByteArray page = "<!doctype html><html><head><script>var loginMode = '" + mode.toUtf8()
        + "';</script></head><body><form method=\"post\">";
    // Null, the default argument, leaves the hidden field out. An empty string that is not null
    // would still write the field, with an empty value.
    if (!hwstate.isNull())
        page += "<input type=\"hidden\" name=\"hwstate\" value=\"" + hwstate.toUtf8() + "\">";
    page += "</form></body></html>";
    return page;
}

// The part of a user that clients may see, used for userinfo, users and accountchange; password
// and codes stay out. siteadmin becomes a JSON number through double, which holds whole numbers
// exactly up to 2^53, so 4294967295 arrives unchanged.
QJsonObject identityOf(const AccountService::User &user)
{
    return {{QStringLiteral("_id"), user.id}, {QStringLiteral("name"), user.name}, {QStringLiteral("siteadmin"), double(user.siteadmin)}};
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The right is the bit of value 2. Both full-rights values pass without a special case: 4294967295
// has its low 32 bits set, and -1 has every bit set.
bool mayManageUsers(qint64 siteadmin)
{
    return (siteadmin & 2) != 0;
}

// Here a set bit takes the right away, the reverse of mayManageUsers. The two full-rights values
// contain 0x400 as well, so they have to be let through before the bit is tested: 0 passes, 0x400
// does not, 4294967295 does.
bool mayChangePassword(qint64 siteadmin)
{
    return siteadmin == 4294967295LL || siteadmin == -1 || (siteadmin & 0x400) == 0;
}

// It carries no loginMode script, which is what sets it apart from the pages loginPage builds.
const QByteArray kSignedInPage = "<!doctype html><html><body><div id=\"main\">Signed in</div></body></html>";

// Splits a Cookie header into names and values. Only the first '=' of a part divides it, so
// "a=b=c" gives "b=c" for a. Parts without a name are dropped, and when a name comes twice the
// later value replaces the earlier one.
QMap<QString, QString> cookiesOf(const QByteArray &header)
{
    QMap<QString, QString> cookies;
    for (const QByteArray &part : header.split(';')) {
        const qsizetype equals = part.indexOf('=');
        if (equals > 0)
            cookies.insert(QString::fromUtf8(part.left(equals).trimmed()), QString::fromUtf8(part.mid(equals + 1).trimmed()));
    }
    return cookies;
}

} // namespace

// State of one accepted connection, kept by the readyRead slot from onConnection. Once answered is
// true, onData ignores further bytes, so a connection carries a single request.
struct AccountService::Connection
{
    // Becomes null when the socket is deleted, which onData checks before it uses it.
    QPointer<QSslSocket> socket;
    QByteArray buffer;
    bool answered = false;
};

// Sets up two servers, of which only the TLS one is made to listen. The WebSocket server receives
// its sockets through handleConnection in handleUpgrade; they are encrypted already, which is why
// it runs in NonSecureMode.
AccountService::AccountService(const IssuedCertificate &certificate, QObject *parent)
    : QObject(parent)
    , m_server(std::make_unique<QSslServer>())
    , m_sockets(std::make_unique<QWebSocketServer>(QStringLiteral("account"), QWebSocketServer::NonSecureMode))
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    m_certificate = certificate.certificate;
    ssl.setLocalCertificate(certificate.certificate);
    ssl.setPrivateKey(certificate.key);
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone); // clients are not asked for certificates
    m_server->setSslConfiguration(ssl);
    m_server->setHandshakeTimeout(5000);
    // The queue is emptied on each signal, so no connection is left waiting if there are several.
    // The cast holds because QSslServer creates QSslSocket objects and only hands them out as
    // QTcpSocket pointers.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            onConnection(static_cast<QSslSocket *>(socket));
    });
    // Allows more finished handshakes to wait at once than Qt's default of 30, for tests that open
    // many sockets together.
    m_sockets->setMaxPendingConnections(64);
    connect(m_sockets.get(), &QWebSocketServer::newConnection, this, &AccountService::onWebSocket);
}

AccountService::~AccountService() = default;

// Binds to loopback only, so other machines cannot reach the server. Port 0 lets the system pick a
// free port, which port() then reports. False means the address could not be bound.
bool AccountService::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 AccountService::port() const
{
    return m_server->serverPort();
}

// handleUpgrade compares a client's Origin header with this text byte for byte. It contains the
// real port, so it is useful only after listen has succeeded.
QString AccountService::origin() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

// An empty id is replaced by a random one, so every stored user has an id. Appending may move the
// list's storage: pointers from userNamed or userById must not be kept across this call.
void AccountService::addUser(User user)
{
    if (user.id.isEmpty())
        user.id = QStringLiteral("user/tavelin/") + randomHex(32);
    m_users.append(std::move(user));
}

// Fills the service from a JSON file. The order matters: users come first, because computers and
// usage find their owner by name. The first error ends the load with false and, if error is given,
// a reason; entries added before that stay in place.
bool AccountService::loadSeed(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // A parse failure gives a null document, which is not an object either, so this one test stops
    // both broken JSON and a file whose top level is an array.
    if (!document.isObject()) {
        if (error)
            *error = parseError.errorString();
        return false;
    }
    for (const QJsonValue &value : document.object().value(QLatin1String("users")).toArray()) {
        const QJsonObject object = value.toObject();
        User user;
        user.name = object.value(QLatin1String("name")).toString();
        user.password = object.value(QLatin1String("password")).toString();
        // JSON numbers are read as double here because toInt would turn values beyond the int
        // range, such as 4294967295, into its default 0.
        user.siteadmin = qint64(object.value(QLatin1String("siteadmin")).toDouble());
        for (const QJsonValue &code : object.value(QLatin1String("codes")).toArray())
            user.codes.append(code.toString());
        // Both flags default to true, so a seed needs to name them only when createmesh should
        // refuse this user.
        user.emailVerified = object.value(QLatin1String("emailVerified")).toBool(true);
        user.mayAddComputers = object.value(QLatin1String("mayAddComputers")).toBool(true);
        // A user with at least one code has to pass the tokenlogin step after the password; a user
        // without codes is signed in at once.
        user.codeStep = !user.codes.isEmpty();
        if (user.name.isEmpty()) {
            if (error)
                *error = QStringLiteral("a user without a name");
            return false;
        }
        addUser(user);
        // Credits are keyed by user id, and addUser may have made that id up on its own copy, so
        // it is read back from the entry just appended.
        if (object.value(QLatin1String("credits")).isObject())
            credits.insert(m_users.last().id, Credits::fromJson(object.value(QLatin1String("credits")).toObject()));
    }
    // Computers and usage name their user by name; ids are made at run time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QJsonValue &value : document.object().value(QLatin1String("computers")).toArray()) {
        const QJsonObject object = value.toObject();
        const User *owner = userNamed(object.value(QLatin1String("user")).toString());
        if (!owner) {
            if (error)
                *error = QStringLiteral("a computer of an unknown user");
            return false;
        }
        Computer computer;
        computer.id = object.value(QLatin1String("id")).toString();
        computer.name = object.value(QLatin1String("name")).toString();
        computer.groupId = object.value(QLatin1String("group")).toString();
        computer.userId = owner->id;
        // The lowest bit of conn means online. setComputerOnline flips the same bit, and
        // startTunnel requires it.
        computer.conn = object.value(QLatin1String("online")).toBool() ? 1 : 0;
        computer.agentTag = object.value(QLatin1String("tag")).toString();
        computer.recorded = object.value(QLatin1String("recorded")).toBool();
        // A described desktop makes the computer more than a list entry: it gets an agent factory,
        // so a tunnel request starts an agent that works from this description. A desktop without
        // a name takes the computer's.
        if (object.contains(QLatin1String("desktop"))) {
            QJsonObject described = object.value(QLatin1String("desktop")).toObject();
            if (!described.contains(QLatin1String("name")))
                described.insert(QStringLiteral("name"), computer.name);
            QString why;
            const std::optional<ComputerDescription> description = ComputerDescription::fromJson(described, &why);
            // The id has to be in the seed here, because the factory and simulatedComputers are
            // keyed by it below, before addComputer would have a chance to make one up.
            if (!description || computer.id.isEmpty()) {
                if (error)
                    *error = QStringLiteral("a computer with a bad desktop: ") + (description ? QStringLiteral("no id") : why);
                return false;
            }
            const QString id = computer.id;
            simulatedComputers.insert(id);
            // The factory runs for each tunnel that passes the checks in startTunnel, so each
            // relay gets an agent of its own built from the same description. The agent is made
            // without a parent; startTunnel makes the service its parent.
            registerAgent(id, [this, id, description = *description](const QUrl &address, const QList<QSslCertificate> &cas) {
                auto *agent = new SimulatedAccountComputer(address, cas, description);
                // Each signal is taken to mean one new entry at the end of the agent's journal.
                // Entries not marked as received are passed over, so the file shows what reached
                // the computer.
                connect(agent, &SimulatedAccountComputer::journalGrew, this, [this, agent, id] {
                    const SimulatedAccountComputer::Entry &entry = agent->journal().last();
                    if (entry.received)
                        journalComputer(id, entry.meaning, entry.binary, entry.data, entry.size);
                });
                return agent;
            });
        }
        addComputer(computer);
    }
    for (const QJsonValue &value : document.object().value(QLatin1String("usage")).toArray()) {
        // {"user", "days": n, "minutes": [..]}: one entry a day for n days, ending at this time of day.
        const QJsonObject object = value.toObject();
        const User *owner = userNamed(object.value(QLatin1String("user")).toString());
        // Unlike a computer, usage of an unknown user is skipped and does not fail the load.
        if (!owner)
            continue;
        const QJsonArray minutes = object.value(QLatin1String("minutes")).toArray();
        const int days = object.value(QLatin1String("days")).toInt();
        // The minutes repeat when there are more days than values: days 3 with minutes [10, 20]
        // gives lengths of 600, 1200 and 600 seconds, for today, yesterday and the day before.
        // Testing for an empty list also keeps the modulo from dividing by zero.
        for (int day = 0; day < days && !minutes.isEmpty(); ++day)
            usage.append({owner->id, now.addDays(-day).addSecs(-60), qint64(minutes.at(day % minutes.size()).toInt()) * 60, 2});
    }
    return true;
}

// Defaults keep a short seed usable: enabled, a free period of "day" and 60 seconds for a point.
// manualOrders defaults to false, and tlCreditOrder then gives a bare answer, so a seed has to set
// it if orders are wanted.
AccountService::Credits AccountService::Credits::fromJson(const QJsonObject &object)
{
    Credits c;
    c.enabled = object.value(QLatin1String("enabled")).toBool(true);
    c.administrator = object.value(QLatin1String("administrator")).toBool();
    c.freePeriod = object.value(QLatin1String("freePeriod")).toString(QStringLiteral("day"));
    c.currentTier = object.value(QLatin1String("currentTier")).toString();
    c.freeSeconds = qint64(object.value(QLatin1String("freeSeconds")).toDouble());
    c.points = object.value(QLatin1String("points")).toDouble();
    c.secondsPerPoint = object.value(QLatin1String("secondsPerPoint")).toInt(60);
    c.purchaseNote = object.value(QLatin1String("purchaseNote")).toString();
    c.manualOrders = object.value(QLatin1String("manualOrders")).toBool();
    for (const QJsonValue &value : object.value(QLatin1String("packs")).toArray()) {
        const QJsonObject pack = value.toObject();
        c.packs.append({pack.value(QLatin1String("id")).toString(), pack.value(QLatin1String("points")).toDouble(),
                        pack.value(QLatin1String("amountFen")).toDouble()});
    }
    for (const QJsonValue &value : object.value(QLatin1String("orders")).toArray()) {
        const QJsonObject order = value.toObject();
        // An order without a status counts as pending and so blocks new orders until it is paid or
        // cancelled. requestId is not read from the seed, so a seeded order is not taken for the
        // repeat of a client's request.
        CreditOrder o;
        o.id = order.value(QLatin1String("id")).toString();
        o.packId = order.value(QLatin1String("pack")).toString();
        o.points = order.value(QLatin1String("points")).toDouble();
        o.amountFen = order.value(QLatin1String("amountFen")).toDouble();
        o.status = order.value(QLatin1String("status")).toString(QStringLiteral("pending"));
        c.orders.append(o);
    }
    return c;
}

namespace {

// The form of an order that clients see. packId and requestId are for the service's own use and
// stay out.
QJsonObject orderJson(const AccountService::CreditOrder &order)
{
    return {{QStringLiteral("id"), order.id},
            {QStringLiteral("points"), order.points},
            {QStringLiteral("amountFen"), order.amountFen},
            {QStringLiteral("status"), order.status}};
}

} // namespace

// Turns the account into balance fields. paidSeconds is worked out here and not stored: 2.5 points
// at 60 seconds a point give 150, and the cast to qint64 cuts off any fraction of a second.
QJsonObject AccountService::Credits::toJson() const
{
    QJsonArray packList;
    for (const CreditPack &pack : packs)
        packList.append(QJsonObject{{QStringLiteral("id"), pack.id}, {QStringLiteral("points"), pack.points},
                                    {QStringLiteral("amountFen"), pack.amountFen}});
    QJsonArray orderList;
    for (const CreditOrder &order : orders)
        orderList.append(orderJson(order));
    QJsonObject balance{{QStringLiteral("enabled"), enabled},
                        {QStringLiteral("administrator"), administrator},
                        {QStringLiteral("freePeriod"), freePeriod},
                        {QStringLiteral("freeSeconds"), double(freeSeconds)},
                        {QStringLiteral("paidSeconds"), double(qint64(points * secondsPerPoint))},
                        {QStringLiteral("points"), points},
                        {QStringLiteral("manualOrders"), manualOrders},
                        {QStringLiteral("packs"), packList},
                        {QStringLiteral("orders"), orderList}};
    // The two optional texts are left out when empty, so a client sees a missing key and not an
    // empty string.
    if (!currentTier.isEmpty())
        balance.insert(QStringLiteral("currentTier"), currentTier);
    if (!purchaseNote.isEmpty())
        balance.insert(QStringLiteral("purchaseNote"), purchaseNote);
    return balance;
}

// Marks an order as paid and adds its points, so the next balance shows more paid time. All
// accounts are searched. Only a pending order can be confirmed: a second call, a cancelled order
// or an unknown id returns false and adds nothing.
bool AccountService::confirmOrder(const QString &orderId)
{
    for (Credits &account : credits) {
        for (CreditOrder &order : account.orders) {
            if (order.id != orderId)
                continue;
            if (order.status != QLatin1String("pending"))
                return false;
            order.status = QStringLiteral("paid");
            account.points += order.points;
            return true;
        }
    }
    return false;
}

// Answers the tlCredit actions for one user. A refusal has two shapes: an "error" word when the
// request was understood but cannot be met, and a bare answer with neither order nor error when
// the account is not offered credits or orders. onControlMessage adds the responseid afterwards.
QJsonObject AccountService::creditAnswer(const User &user, const QString &action, const QJsonObject &message)
{
    QJsonObject answer{{QStringLiteral("action"), action}};
    const auto found = credits.find(user.id);
    // A user without an entry and one whose credits are switched off are treated alike.
    if (found == credits.end() || !found->enabled) {
        if (action == QLatin1String("tlCreditBalance"))
            answer.insert(QStringLiteral("enabled"), false);
        return answer; // an order or a cancellation without "order"
    }
    Credits &account = *found;
    if (action == QLatin1String("tlCreditBalance")) {
        const QJsonObject balance = account.toJson();
        // The balance fields are laid flat beside "action", which survives because toJson has no
        // key of that name.
        for (auto it = balance.begin(); it != balance.end(); ++it)
            answer.insert(it.key(), it.value());
        return answer;
    }
    auto refuse = [&answer](const char *word) {
        answer.insert(QStringLiteral("error"), QString::fromLatin1(word));
        return answer;
    };
    if (action == QLatin1String("tlCreditOrder")) {
        if (!account.manualOrders || account.administrator)
            return answer;
        const QString requestId = message.value(QLatin1String("requestId")).toString();
        // A repeated requestId gets the order made the first time, whatever its status is now, so
        // a client that lost the answer can ask again without ordering twice. This has to come
        // before the pending check, which would refuse the repeat because of its own order. An
        // empty requestId never matches.
        for (const CreditOrder &order : std::as_const(account.orders)) {
            if (!requestId.isEmpty() && order.requestId == requestId) {
                answer.insert(QStringLiteral("order"), orderJson(order));
                return answer;
            }
        }
        // An account may have one pending order at a time. It has to be paid through confirmOrder
        // or cancelled before the next one is accepted.
        if (std::any_of(account.orders.cbegin(), account.orders.cend(),
                        [](const CreditOrder &order) { return order.status == QLatin1String("pending"); }))
            return refuse("pendingorder");
        const QString packId = message.value(QLatin1String("pack")).toString();
        const auto pack = std::find_if(account.packs.cbegin(), account.packs.cend(),
                                       [&packId](const CreditPack &p) { return p.id == packId; });
        if (pack == account.packs.cend())
            return refuse("packunavailable");
        // Points and price are copied from the pack, so a later change to the packs does not alter
        // an order already placed.
        CreditOrder order;
        order.id = QStringLiteral("TL") + randomHex(8).toUpper();
        order.packId = pack->id;
        order.points = pack->points;
        order.amountFen = pack->amountFen;
        order.requestId = requestId;
        // Newest first, which is also the order in which toJson lists them.
        account.orders.prepend(order);
        answer.insert(QStringLiteral("order"), orderJson(order));
        // Emitted when the order is already stored, so a connected slot may call confirmOrder at
        // once. The answer was filled before that and still says pending.
        Q_EMIT orderPlaced(order.id);
        return answer;
    }
    // tlCreditCancel
    const QString id = message.value(QLatin1String("id")).toString();
    for (CreditOrder &order : account.orders) {
        if (order.id != id)
            continue;
        // Paid is the one status that stops a cancellation. Cancelling an order that is already
        // cancelled succeeds again with the same answer.
        if (order.status == QLatin1String("paid"))
            return refuse("alreadypaid");
        order.status = QStringLiteral("cancelled");
        answer.insert(QStringLiteral("order"), orderJson(order));
        return answer;
    }
    return refuse("unknownorder");
}

// Missing ids are made up. No DeviceGroup is added for a made-up groupId, so that group shows in a
// nodes answer but not in a meshes answer. Clients are not told of the new computer until
// pushNodes is called or they ask.
void AccountService::addComputer(Computer computer)
{
    if (computer.id.isEmpty())
        computer.id = QStringLiteral("node/tavelin/") + randomHex(32);
    if (computer.groupId.isEmpty())
        computer.groupId = QStringLiteral("mesh/tavelin/") + randomHex(32);
    m_computers.append(std::move(computer));
}

// Changes only the lowest bit of conn and keeps the others: 5 becomes 4 when taken offline and 5
// again when put back. Clients are not told; that takes pushNodes.
void AccountService::setComputerOnline(const QString &id, bool online)
{
    for (Computer &computer : m_computers) {
        if (computer.id == id)
            computer.conn = online ? (computer.conn | 1) : (computer.conn & ~1);
    }
}

// Takes the computer out of the list, so later tunnel requests for it fail. Its agent factory and
// any relay already running are left alone.
void AccountService::removeComputer(const QString &id)
{
    m_computers.removeIf([&id](const Computer &computer) { return computer.id == id; });
}

// The change is announced on every open control socket, whoever is signed in there; the _id inside
// "account" tells whose rights changed. Later messages on open sockets go by the new rights, since
// onControlMessage looks the user up each time.
void AccountService::setRights(const QString &userId, qint64 siteadmin)
{
    for (User &user : m_users) {
        if (user.id != userId)
            continue;
        user.siteadmin = siteadmin;
        const QJsonObject event{{QStringLiteral("action"), QStringLiteral("accountchange")}, {QStringLiteral("account"), identityOf(user)}};
        pushControl(compact({{QStringLiteral("action"), QStringLiteral("event")}, {QStringLiteral("event"), event}}).toUtf8());
    }
}

// Sessions are marked, not deleted, so a later connection with the old cookie is still recognised
// and told "expired", where an unknown cookie gets "noauth". Open sockets receive a close message,
// but the connection itself is left for the client to end.
void AccountService::revokeSessions(const QString &userId)
{
    for (Session &session : sessions) {
        if (session.userId == userId)
            session.revoked = true;
    }
    for (auto it = m_control.begin(); it != m_control.end(); ++it) {
        if (it.value() == userId)
            it.key()->sendTextMessage(QStringLiteral("{\"action\":\"close\",\"cause\":\"noauth\"}"));
    }
}

// Sends the same frame to every control socket without looking at its content, so it need not be
// valid JSON. Text passes through fromUtf8, which replaces invalid bytes; use binary when the
// bytes must arrive untouched.
void AccountService::pushControl(const QByteArray &frame, bool binary)
{
    for (QWebSocket *socket : m_control.keys()) {
        // One frame however large: a client then refuses it by its header instead of reading it all.
        if (quint64(frame.size()) > socket->outgoingFrameSize())
            socket->setOutgoingFrameSize(quint64(frame.size()));
        if (binary)
            socket->sendBinaryMessage(frame);
        else
            socket->sendTextMessage(QString::fromUtf8(frame));
    }
}

// A second call for the same computer replaces the factory. Without one, startTunnel still notes
// the agent's cookie but starts nothing, and unless an agent's end arrives some other way, the
// browser's end waits until its pairing deadline.
void AccountService::registerAgent(const QString &computerId, RelayAgentFactory factory)
{
    m_agents.insert(computerId, std::move(factory));
}

// Spends a relay cookie and returns its owner's id. Success erases it, so it opens one end of one
// relay. The kind has to match: a browser's cookie does not open the agent's end, nor the other
// way round. A failed attempt leaves the cookie where it is.
std::optional<QString> AccountService::takeRelayCookie(const QString &cookie, bool agent)
{
    const auto it = m_relayCookies.constFind(cookie);
    if (cookie.isEmpty() || it == m_relayCookies.constEnd() || it->agent != agent
        || !(it->expiry > QDateTime::currentDateTimeUtc()))
        return std::nullopt;
    const QString userId = it->userId;
    m_relayCookies.erase(it);
    return userId;
}

// Handles a browser's request to reach a computer: checks it against the computer list, the agent
// cookie and the waiting relay, then lets the computer's agent dial in. A failed check returns
// without an answer, so the browser only notices when its relay socket is closed at the pairing
// deadline. The relay socket must therefore be open before this message is sent.
void AccountService::startTunnel(const User &user, const QJsonObject &message)
{
    const QString computerId = message.value(QLatin1String("nodeid")).toString();
    const auto computer = std::find_if(m_computers.cbegin(), m_computers.cend(), [&](const Computer &c) {
        return c.id == computerId && c.userId == user.id;
    });
    if (computer == m_computers.cend() || !(computer->conn & 1))
        return;
    // The '*' stands where the server's own address belongs; it is replaced further down.
    static const QString prefix = QStringLiteral("*/meshrelay.ashx?");
    const QString value = message.value(QLatin1String("value")).toString();
    if (!value.startsWith(prefix))
        return;
    // QUrlQuery leaves '+' as it is, so it is turned into %20 first and then read as a space.
    const QUrlQuery query(value.mid(prefix.size()).replace(QLatin1Char('+'), QLatin1String("%20")));
    auto field = [&query](const char *name) { return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded); };
    const QString id = field("id");
    const QString rauth = field("rauth");
    // The agent cookie is only looked at here. It is spent in onRelaySocket when the agent arrives
    // with it, so it must still be valid at that time too.
    const auto cookie = m_relayCookies.constFind(rauth);
    if (field("p") != QLatin1String("2") || field("nodeid") != computerId || query.hasQueryItem(QStringLiteral("auth"))
        || cookie == m_relayCookies.constEnd() || !cookie->agent || cookie->userId != user.id
        || !(cookie->expiry > QDateTime::currentDateTimeUtc()))
        return;
    // The browser's end is waiting for this id, opened by the same user for the same computer.
    const auto relay = m_relays.find(id);
    // An agentCookie already set means a tunnel was asked for under this id before; a repeated
    // message does not start a second agent.
    if (relay == m_relays.end() || !relay->browser || relay->paired || !relay->agentCookie.isEmpty()
        || relay->userId != user.id || relay->computerId != computerId)
        return;
    // Stored before the factory runs, because onRelaySocket lets the agent's end in only with this
    // exact cookie.
    relay->agentCookie = rauth;
    const RelayAgentFactory factory = m_agents.value(computerId);
    if (!factory)
        return;
    const QUrl address = QUrl::fromEncoded(QStringLiteral("wss://127.0.0.1:%1").arg(port()).toUtf8() + value.mid(1).toUtf8());
    // A factory may return null, which leaves the browser's end waiting. Otherwise the service
    // becomes the agent's owner.
    if (RelayAgent *agent = factory(address, agentCas))
        agent->setParent(this);
}

// Admits one end of a relay and then tries to pair it. The browser comes first and creates the
// entry under an id it chose; the agent's end is let in only where startTunnel has stored its
// cookie. An end that does not fit is closed as a policy violation.
void AccountService::onRelaySocket(QWebSocket *socket)
{
    const QUrlQuery query(socket->requestUrl());
    auto field = [&query](const char *name) { return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded); };
    const QString id = field("id");
    const QString computerId = field("nodeid");
    auto refuse = [socket] { socket->close(QWebSocketProtocol::CloseCodePolicyViolated); };
    if (id.isEmpty() || field("p") != QLatin1String("2")) {
        refuse();
        return;
    }
    // The mere presence of "browser" decides which end this is; any value but "1" then leaves
    // userId empty and the end is refused. The cookie is spent before ownership and id are
    // checked, so a browser refused for those needs a new one.
    if (query.hasQueryItem(QStringLiteral("browser"))) {
        const std::optional<QString> userId = field("browser") == QLatin1String("1") ? takeRelayCookie(field("auth"), false) : std::nullopt;
        const bool owned = userId && std::any_of(m_computers.cbegin(), m_computers.cend(), [&](const Computer &c) {
            return c.id == computerId && c.userId == *userId;
        });
        if (!owned || m_relays.contains(id)) {
            refuse();
            return;
        }
        m_relays.insert(id, {*userId, computerId, {}, socket, {}, false});
    } else {
        const auto relay = m_relays.find(id);
        // takeRelayCookie stands last so that a request failing an earlier check does not use the
        // cookie up.
        if (relay == m_relays.end() || relay->agent || relay->agentCookie.isEmpty() || field("rauth") != relay->agentCookie
            || computerId != relay->computerId || !takeRelayCookie(field("rauth"), true)) {
            refuse();
            return;
        }
        relay->agent = socket;
    }
    // Each end has its own deadline, counted from its arrival. If the relay is still unpaired
    // then, its entry is removed as well, so the other end cannot join later. With the socket as
    // context the timer lapses when the socket is deleted.
    QTimer::singleShot(relayPairingMs, socket, [this, socket, id] {
        if (!m_relays.value(id).paired) {
            m_relays.remove(id);
            socket->close(QWebSocketProtocol::CloseCodeNormal);
        }
    });
    pairRelay(id);
}

// Joins the two ends. It is called after each arrival, so the first call finds one end missing and
// returns. The entry has to exist already, since operator[] would create an empty one. Forwarding
// is connected before the hello goes out, so an end that replies at once finds its frames passed
// on.
void AccountService::pairRelay(const QString &id)
{
    Relay &relay = m_relays[id];
    if (!relay.browser || !relay.agent || relay.paired)
        return;
    relay.paired = true;
    ++relaysPaired;
    const bool recorded = std::any_of(m_computers.cbegin(), m_computers.cend(),
                                      [&](const Computer &c) { return c.id == relay.computerId && c.recorded; });
    // Frames go on unchanged and in order; a close is passed on: 4000-4999 as it is, an abort as an abort, the rest as 1000.
    auto forward = [this, id](QWebSocket *from, QWebSocket *to) {
        QPointer<QWebSocket> target(to);
        connect(from, &QWebSocket::textMessageReceived, to, [target](const QString &text) { target->sendTextMessage(text); });
        connect(from, &QWebSocket::binaryMessageReceived, to, [target](const QByteArray &data) { target->sendBinaryMessage(data); });
        // Only a close frame (received or sent) announces the end: without one the end was cut.
        auto closing = std::make_shared<bool>(false);
        connect(from, &QWebSocket::aboutToClose, this, [closing] { *closing = true; });
        connect(from, &QWebSocket::disconnected, this, [this, from, target, id, closing] {
            // The end that goes first frees the id and closes the other. When the other's own
            // signal comes, its target is gone or unconnected and the return below stops it, so
            // the close does not travel back.
            m_relays.remove(id);
            if (!target || target->state() == QAbstractSocket::UnconnectedState)
                return;
            const int code = from->closeCode();
            if (!*closing)
                target->abort();
            else if (code >= 4000 && code <= 4999)
                target->close(QWebSocketProtocol::CloseCode(code), from->closeReason());
            else
                target->close(QWebSocketProtocol::CloseCodeNormal);
        });
    };
    forward(relay.browser, relay.agent);
    forward(relay.agent, relay.browser);
    // Both ends learn from the hello whether the computer is marked as recorded: "cr" if so, "c"
    // if not. It comes from the service itself and is not a forwarded frame.
    const QString hello = recorded ? QStringLiteral("cr") : QStringLiteral("c");
    relay.browser->sendTextMessage(hello);
    relay.agent->sendTextMessage(hello);
}

// Dials the relay from the agent's side. handleUpgrade answers 403 unless Origin is the service's
// own and X-Tavelin-Client is present, so both are set here. open only starts the connection; a
// subclass can still connect to the socket's signals in its own constructor before anything
// arrives.
RelayAgent::RelayAgent(const QUrl &address, const QList<QSslCertificate> &cas, QObject *parent)
    : QObject(parent)
    , m_address(address)
{
    QUrl origin;
    origin.setScheme(QStringLiteral("https"));
    origin.setHost(address.host());
    origin.setPort(address.port());
    m_socket = std::make_unique<QWebSocket>(origin.toString(), QWebSocketProtocol::VersionLatest);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // An agent only dials the service that made it, so the service's CA is all it trusts.
    // Reading the system's roots here blocked the service's loop for seconds under load,
    // long enough for its pairing deadline to close the waiting browser end.
    ssl.setCaCertificates(cas);
    m_socket->setSslConfiguration(ssl);
    QNetworkRequest request(address);
    request.setRawHeader("X-Tavelin-Client", "agent");
    m_socket->open(request);
}

RelayAgent::~RelayAgent()
{
    // The socket still reports its end while it is deleted, after the subclass is gone.
    m_socket->disconnect(this);
}

// Keeps the frames in order of arrival with a flag for binary, starting with the relay's hello.
// Lists and fields are filled before the matching signal is emitted, so a slot can read the last
// frame or closeCode directly.
RecordingAgent::RecordingAgent(const QUrl &address, const QList<QSslCertificate> &cas, QObject *parent)
    : RelayAgent(address, cas, parent)
{
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        frames.append({false, text.toUtf8()});
        Q_EMIT frameSeen();
    });
    connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &data) {
        frames.append({true, data});
        Q_EMIT frameSeen();
    });
    connect(m_socket.get(), &QWebSocket::disconnected, this, [this] {
        ended = true;
        closeCode = m_socket->closeCode();
        Q_EMIT closed();
    });
}

RecordingAgent::~RecordingAgent()
{
    // The socket outlives this part of the object: its last signals must not reach it.
    m_socket->disconnect(this);
}

// Cuts the control connections without a close frame, as a lost network would. keys() returns a
// copy, which the loop needs: abort can run the disconnected slot at once, and that removes the
// socket from m_control.
void AccountService::dropControl()
{
    for (QWebSocket *socket : m_control.keys())
        socket->abort();
}

// Sends each control socket the computers of its own user. Call it after adding, removing or
// switching a computer, as those methods inform nobody.
void AccountService::pushNodes()
{
    for (auto it = m_control.begin(); it != m_control.end(); ++it)
        it.key()->sendTextMessage(compact(nodesOf(it.value())));
}

// Sorts one user's computers into arrays by group: two in group g give {"g": [a, b]}. A value read
// from a QJsonObject is a copy, so the array is taken out, extended and inserted again; appending
// to it alone would change nothing.
QJsonObject AccountService::nodesOf(const QString &userId) const
{
    QJsonObject groups;
    for (const Computer &computer : m_computers) {
        if (computer.userId != userId)
            continue;
        QJsonObject node{{QStringLiteral("_id"), computer.id}, {QStringLiteral("name"), computer.name}, {QStringLiteral("conn"), computer.conn}};
        if (!computer.agentTag.isEmpty())
            node.insert(QStringLiteral("agent"), QJsonObject{{QStringLiteral("tag"), computer.agentTag}});
        QJsonArray list = groups.value(computer.groupId).toArray();
        list.append(node);
        groups.insert(computer.groupId, list);
    }
    return {{QStringLiteral("action"), QStringLiteral("nodes")}, {QStringLiteral("nodes"), groups}};
}

// Notes the action in memory and, when a journal path is set, as one JSON line in the file. A file
// that cannot be opened is passed over, so journalling does not disturb the traffic.
void AccountService::journalControl(const QString &action)
{
    controlActions.append(action);
    if (m_journalPath.isEmpty())
        return;
    QFile file(m_journalPath);
    if (!file.open(QIODevice::Append))
        return;
    // The action only: its fields carry passwords and relay cookies.
    const QJsonObject line{{QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                           {QStringLiteral("control"), action}};
    file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

// Handles one text frame. Broken JSON reads as an empty object and so has no action. Answers are
// collected first and sent from one place at the end, where a fault can delay, double or replace
// them. Unknown actions, and those the user has no right to, mostly end without an answer;
// createmesh instead names its refusal.
void AccountService::onControlMessage(QWebSocket *socket, const QString &text)
{
    // Recorded ahead of every check, so tests also see pings, messages from sockets that are not
    // signed in and the text frames of relay ends, which arrive through the same slot.
    controlMessages.append(text);
    Q_EMIT controlMessageSeen();
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString action = message.value(QLatin1String("action")).toString();
    // Answered before the sign-in check and not journalled, so keep-alive works on sockets that
    // are not signed in.
    if (action == QLatin1String("ping")) {
        socket->sendTextMessage(QStringLiteral("{\"action\":\"pong\"}"));
        return;
    }
    if (!m_control.contains(socket) || action.isEmpty() || action == QLatin1String("pong"))
        return;
    journalControl(action);
    // The user is looked up again for each message, so changed rights or a new password count at
    // once on sockets already open.
    const User *user = userById(m_control.value(socket));
    if (!user)
        return;
    // Control actions share the fault table with request paths, with the action name as key. The
    // fault is taken before rights are checked, so a message that ends without an answer uses it
    // up too.
    const std::optional<Fault> fault = takeFault(action, false);
    if (fault && fault->kind == Fault::Kind::noAnswer)
        return;
    QList<QJsonObject> answers;
    // Copies the client's tag or responseid into the answer so that it can match the two, and adds
    // nothing if the client sent none.
    auto tagged = [&message](QJsonObject answer, const char *key) {
        if (message.contains(QLatin1String(key)))
            answer.insert(QLatin1String(key), message.value(QLatin1String(key)));
        return answer;
    };
    if (action == QLatin1String("nodes")) {
        answers.append(nodesOf(user->id));
    } else if (action == QLatin1String("report")) {
        QJsonObject groups;
        for (const UsageEntry &entry : std::as_const(usage)) {
            // Users who may manage users see everybody's usage; others see only their own.
            if (entry.userId != user->id && !mayManageUsers(user->siteadmin))
                continue;
            QJsonObject group = groups.value(entry.userId).toObject();
            QJsonArray entries = group.value(QLatin1String("entries")).toArray();
            entries.append(QJsonObject{{QStringLiteral("protocol"), entry.protocol},
                                       {QStringLiteral("length"), double(entry.length)},
                                       {QStringLiteral("time"), double(entry.end.toMSecsSinceEpoch())}});
            group.insert(QStringLiteral("entries"), entries);
            groups.insert(entry.userId, group);
        }
        answers.append({{QStringLiteral("action"), QStringLiteral("report")},
                        {QStringLiteral("data"), QJsonObject{{QStringLiteral("groups"), groups}}}});
    } else if (action == QLatin1String("users")) {
        if (!mayManageUsers(user->siteadmin))
            return;
        QJsonArray list;
        for (const User &other : std::as_const(m_users))
            list.append(identityOf(other));
        answers.append(tagged({{QStringLiteral("action"), QStringLiteral("users")}, {QStringLiteral("users"), list}}, "tag"));
    } else if (action == QLatin1String("meshes")) {
        QJsonArray list;
        for (const DeviceGroup &group : std::as_const(m_groups)) {
            // Listing goes by links, not by creatorId. addDeviceGroup enters the creator there, so
            // a new group shows up for its creator alone.
            if (!group.links.contains(user->id))
                continue;
            list.append(QJsonObject{{QStringLiteral("_id"), group.id},
                                    {QStringLiteral("name"), group.name},
                                    {QStringLiteral("desc"), group.desc},
                                    {QStringLiteral("creatorid"), group.creatorId},
                                    {QStringLiteral("mtype"), group.mtype},
                                    {QStringLiteral("links"), group.links}});
        }
        answers.append(tagged({{QStringLiteral("action"), QStringLiteral("meshes")}, {QStringLiteral("meshes"), list}}, "tag"));
    } else if (action == QLatin1String("createmesh")) {
        QJsonObject answer{{QStringLiteral("action"), QStringLiteral("createmesh")}};
        // A result set by the test comes before the checks on the user, and no group is made then,
        // whatever the text says.
        if (!createMeshResult.isEmpty()) {
            answer.insert(QStringLiteral("result"), createMeshResult);
        } else if (!user->emailVerified) {
            answer.insert(QStringLiteral("result"), QStringLiteral("Email verification required"));
        } else if (!user->mayAddComputers) {
            answer.insert(QStringLiteral("result"), QStringLiteral("Permission denied"));
        } else {
            // addDeviceGroup appends, so last() is the group just made, and the remaining fields
            // can be filled in there.
            const QString id = addDeviceGroup(user->id, message.value(QLatin1String("meshname")).toString());
            m_groups.last().desc = message.value(QLatin1String("desc")).toString();
            m_groups.last().mtype = message.value(QLatin1String("meshtype")).toInt();
            answer.insert(QStringLiteral("result"), QStringLiteral("ok"));
            answer.insert(QStringLiteral("meshid"), id);
        }
        answers.append(tagged(answer, "responseid"));
    } else if (action == QLatin1String("changepassword")) {
        if (!mayChangePassword(user->siteadmin))
            return;
        const QString oldPassword = message.value(QLatin1String("oldpass")).toString();
        const QString newPassword = message.value(QLatin1String("newpass")).toString();
        // Outcome of the change: 20 done, 21 wrong old password, 17 the current or an earlier
        // password, 18 a common one, 19 too short. The first match wins, so a password that is
        // both common and short gets 18. The answer carries no tag or responseid.
        int msgid = 20;
        if (oldPassword != user->password)
            msgid = 21;
        else if (newPassword == user->password || previousPasswords.value(user->id).contains(newPassword))
            msgid = 17;
        else if (commonPasswords.contains(newPassword, Qt::CaseInsensitive))
            msgid = 18;
        else if (newPassword.size() < minPasswordLength)
            msgid = 19;
        if (msgid == 20) {
            // userById gives a const pointer, so its distance from the start of the list is used
            // as the index for writing. The old password is remembered before it is overwritten;
            // otherwise it could be chosen again.
            User &changed = m_users[int(user - m_users.constData())];
            previousPasswords[changed.id].append(changed.password);
            changed.password = newPassword;
        }
        answers.append({{QStringLiteral("action"), QStringLiteral("msg")},
                        {QStringLiteral("type"), QStringLiteral("notify")},
                        {QStringLiteral("tag"), QStringLiteral("ServerNotify")},
                        {QStringLiteral("titleid"), 4},
                        {QStringLiteral("msgid"), msgid},
                        {QStringLiteral("userid"), user->id}});
    } else if (action == QLatin1String("authcookie")) {
        // Issues a pair with the same expiry. "cookie" opens the browser's end of a relay as auth;
        // "rcookie" comes back inside the tunnel message as rauth and opens the agent's end. Each
        // is spent on use.
        const QDateTime expiry = QDateTime::currentDateTimeUtc().addSecs(relayCookieSeconds);
        const QString browser = randomHex(24);
        const QString agent = randomHex(24);
        m_relayCookies.insert(browser, {user->id, expiry, false});
        m_relayCookies.insert(agent, {user->id, expiry, true});
        answers.append({{QStringLiteral("action"), QStringLiteral("authcookie")},
                        {QStringLiteral("cookie"), browser},
                        {QStringLiteral("rcookie"), agent}});
    } else if (action == QLatin1String("tlCreditBalance") || action == QLatin1String("tlCreditOrder")
               || action == QLatin1String("tlCreditCancel")) {
        answers.append(tagged(creditAnswer(*user, action, message), "responseid"));
    } else if (action == QLatin1String("msg") && message.value(QLatin1String("type")).toString() == QLatin1String("tunnel")) {
        // A tunnel request gets no answer on this socket; its success shows on the relay, when
        // both ends receive the hello.
        startTunnel(*user, message);
        return;
    } else {
        return;
    }
    // A scripted reply may answer the request's own tag.
    const QByteArray tag = message.value(message.contains(QLatin1String("tag")) ? QLatin1String("tag") : QLatin1String("responseid"))
                               .toString()
                               .toUtf8();
    // A delayed send runs after this method has returned, so answers, fault and tag are copied,
    // and the socket is watched in case it has gone by then.
    auto send = [socket = QPointer<QWebSocket>(socket), answers, fault, tag] {
        if (!socket)
            return;
        for (const QJsonObject &answer : answers) {
            if (fault && fault->kind == Fault::Kind::reply) {
                // A bodySize of 0 or more asks for that many 'x' bytes; otherwise the fault's text
                // is sent with "$tag" replaced by the request's own. Each collected answer is
                // replaced this way, so an action that has no answer gets no scripted reply
                // either.
                const QByteArray body = fault->bodySize >= 0 ? QByteArray(fault->bodySize, 'x') : QByteArray(fault->body).replace("$tag", tag);
                if (fault->binary)
                    socket->sendBinaryMessage(body);
                else
                    socket->sendTextMessage(QString::fromUtf8(body));
                continue;
            }
            socket->sendTextMessage(compact(answer));
            if (fault && fault->kind == Fault::Kind::twice)
                socket->sendTextMessage(compact(answer));
        }
    };
    if (fault && fault->kind == Fault::Kind::delay)
        QTimer::singleShot(fault->delayMs, socket, send);
    else
        send();
}

// Adds a rule for a request path or a control action. Several may wait under the same key, and
// takeFault uses them in the order they were added.
void AccountService::addFault(const QString &path, Fault fault)
{
    m_faults.insert(path, fault);
}

// Picks the rule that applies now and counts its use. With times 2, two requests get it and the
// second erases it; a count of 0 from the start never runs out. upgrade separates rules for
// sockets from rules for answers, since both may wait under one path.
std::optional<AccountService::Fault> AccountService::takeFault(const QString &path, bool upgrade)
{
    auto it = m_faults.find(path);
    // The oldest rule first: QMultiHash keeps the newest in front.
    auto chosen = m_faults.end();
    for (; it != m_faults.end() && it.key() == path; ++it) {
        const bool socketRule = it->kind == Fault::Kind::refuseUpgrade || it->kind == Fault::Kind::silentSocket
            || it->kind == Fault::Kind::dropSocket || it->kind == Fault::Kind::firstMessage
            || it->kind == Fault::Kind::withholdPongs;
        // Overwritten at each fit, so the last one met, which is the oldest, remains.
        if (socketRule == upgrade)
            chosen = it;
    }
    if (chosen == m_faults.end())
        return std::nullopt;
    // Copied before the rule may be erased, as that would leave the iterator unusable.
    Fault fault = *chosen;
    if (chosen->times > 0 && --chosen->times == 0)
        m_faults.erase(chosen);
    return fault;
}

// The first user of that name wins, and null means there is none. The pointer leads into m_users
// and is good only until the list changes.
const AccountService::User *AccountService::userNamed(const QString &name) const
{
    for (const User &user : m_users) {
        if (user.name == name)
            return &user;
    }
    return nullptr;
}

const AccountService::User *AccountService::userById(const QString &id) const
{
    for (const User &user : m_users) {
        if (user.id == id)
            return &user;
    }
    return nullptr;
}

// Finds the session for which both cookies match; the xid alone is not enough. A revoked or
// expired session is returned as well, so the caller has to check for that: onWebSocket tells such
// a client something other than an unknown one.
AccountService::Session *AccountService::sessionOf(const QByteArray &cookieHeader)
{
    const QMap<QString, QString> cookies = cookiesOf(cookieHeader);
    const QString xid = cookies.value(QStringLiteral("xid"));
    if (xid.isEmpty())
        return nullptr;
    for (Session &session : sessions) {
        if (session.xid == xid && session.signature == cookies.value(QStringLiteral("xid.sig")))
            return &session;
    }
    return nullptr;
}

// The id ends in the key's base64 with '+' and '/' written as '@' and '$'. That leaves '/' as a
// separator only, which agentPolicy relies on to cut the key off. 48 bytes give 64 characters
// without padding. Passing keyBytes makes the id predictable.
QString AccountService::addDeviceGroup(const QString &creatorId, const QString &name, QByteArray keyBytes)
{
    if (keyBytes.isEmpty()) {
        keyBytes.resize(48);
        QRandomGenerator::system()->generate(keyBytes.begin(), keyBytes.end());
    }
    const QString id = QStringLiteral("mesh/tavelin/") + QString::fromLatin1(keyBytes.toBase64().replace('+', '@').replace('/', '$'));
    DeviceGroup group;
    group.id = id;
    group.name = name;
    group.creatorId = creatorId;
    group.links = QJsonObject{{creatorId, QJsonObject{{QStringLiteral("rights"), 4294967295.0}}}};
    m_groups.append(group);
    return id;
}

// Adds an online computer as if an agent had just reported in. It takes the group's name and
// belongs to the group's creator. With an unknown group both stay empty, and the computer appears
// in nobody's list.
QString AccountService::enrollComputer(const QString &groupId, const QString &tag)
{
    QString creator;
    QString name;
    for (const DeviceGroup &group : std::as_const(m_groups)) {
        if (group.id == groupId) {
            creator = group.creatorId;
            name = group.name;
        }
    }
    QByteArray key(48, Qt::Uninitialized);
    QRandomGenerator::system()->generate(key.begin(), key.end());
    Computer computer;
    computer.id = QStringLiteral("node/tavelin/") + QString::fromLatin1(key.toBase64().replace('+', '@').replace('/', '$'));
    computer.name = name;
    computer.groupId = groupId;
    computer.userId = creator;
    computer.conn = 1;
    computer.agentTag = tag;
    addComputer(computer);
    return computer.id;
}

// Produces 64 KiB that are the same on every run, for the architectures "3", "4" and "43". Other
// numbers, and text that is not a number, give an empty array, which agentDownload turns into 404.
QByteArray AccountService::syntheticAgent(const QString &architecture)
{
    bool number = false;
    const quint64 seed = architecture.toULongLong(&number);
    if (!number || (seed != 3 && seed != 4 && seed != 43))
        return {};
    // "MZ" and a fixed stream per architecture (splitmix64), so the digests never change.
    quint64 state = (seed * 0x9E3779B97F4A7C15ULL) ^ 0x7461766531ULL;
    QByteArray agent("MZ");
    agent.reserve(64 * 1024);
    while (agent.size() < 64 * 1024) {
        state += 0x9E3779B97F4A7C15ULL;
        quint64 z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        // The lowest byte goes first whatever the machine's own byte order, which keeps the stream
        // the same everywhere.
        for (int i = 0; i < 8; ++i)
            agent.append(char((z >> (8 * i)) & 0xFF));
    }
    // The loop adds 8 bytes at a time after the 2 of "MZ", so it ends at 65538 and the last two
    // are cut off.
    agent.truncate(64 * 1024);
    return agent;
}

// SHA-384 of the server's certificate as 96 upper-case hex digits, which agentPolicy writes into
// the ServerID line.
QString AccountService::serverId() const
{
    return QString::fromLatin1(m_certificate.digest(QCryptographicHash::Sha384).toHex().toUpper());
}

// The settings that agentDownload attaches to the agent, in lines ending with CRLF. The group's
// key is won back from its id: the part after the last '/', with '@' and '$' turned back into '+'
// and '/', is decoded from base64 and written as hex, 96 digits for a 48-byte key. An unknown
// group keeps the default name.
QString AccountService::agentPolicy(const QString &groupId, const QString &tag) const
{
    QString name = QStringLiteral("Tavelin");
    for (const DeviceGroup &group : m_groups) {
        if (group.id == groupId)
            name = group.name;
    }
    QByteArray key = groupId.mid(groupId.lastIndexOf(u'/') + 1).toLatin1();
    key.replace('@', '+').replace('$', '/');
    const QString hex = QString::fromLatin1(QByteArray::fromBase64(key).toHex().toUpper());
    return QStringLiteral("MeshName=%1\r\nMeshType=2\r\nMeshID=0x%2\r\nServerID=%3\r\nMeshServer=wss://127.0.0.1:%4/agent.ashx\r\nTag=%5\r\n")
        .arg(name, hex, serverId())
        .arg(port())
        .arg(tag);
}

// Lays out the executable, the policy, the policy's length in four bytes with the highest first,
// and a 16-byte marker. A reader starts at the end: marker, then length, then back by that length
// to the policy. A policy of 300 bytes has the length bytes 00 00 01 2C.
QByteArray AccountService::agentPackage(QByteArrayView executable, QByteArrayView policy)
{
    QByteArray package;
    package.reserve(executable.size() + policy.size() + 20);
    package.append(executable);
    package.append(policy);
    const auto length = quint32(policy.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        package.append(char((length >> shift) & 0xFF));
    package.append(QByteArray::fromHex("b996015880544a19b7f7e9be44914c19"));
    return package;
}

// Builds the download for one group. status has to come in as 200: it becomes 403 without a live
// session and 404 when the group, its creator, the architecture, the flags or the tag do not fit,
// and the body is then empty.
QByteArray AccountService::agentDownload(const Request &request, int &status)
{
    const Session *session = sessionOf(request.headers.value("cookie"));
    const QUrlQuery query(QString::fromLatin1(request.query));
    auto field = [&query](const char *name) { return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded); };
    const QString key = field("meshid");
    const DeviceGroup *group = nullptr;
    for (const DeviceGroup &candidate : m_groups) {
        // The query carries only the key, so it is compared with the end of the id. The slash is
        // included because otherwise the mere tail of a key would match too.
        if (!key.isEmpty() && candidate.id.endsWith(u'/' + key))
            group = &candidate;
    }
    const QByteArray agent = syntheticAgent(field("id"));
    if (!session || session->revoked || (session->expiry && *session->expiry <= QDateTime::currentDateTimeUtc()))
        status = 403;
    else if (!group || group->creatorId != session->userId || agent.isEmpty()
             || field("installflags") != QLatin1String("0") || field("tag").isEmpty())
        status = 404;
    if (status != 200)
        return {};
    // A value of 0 or more plays the installation through: that many milliseconds after the
    // download a computer joins the group with this tag. Group id and tag are copied, since the
    // pointers used here do not last that long. A negative value turns this off.
    if (agentOnlineAfterMs >= 0) {
        QTimer::singleShot(agentOnlineAfterMs, this, [this, groupId = group->id, tag = field("tag")] {
            enrollComputer(groupId, tag);
        });
    }
    return agentPackage(agent, agentPolicy(group->id, field("tag")).toUtf8());
}

// Writes one line for a message a simulated computer received. Binary data goes under "frame" as
// hex, because raw bytes would not survive as JSON text; text goes under "text". size is written
// as passed, not measured from data.
void AccountService::journalComputer(const QString &computerId, const QString &meaning, bool binary, const QByteArray &data,
                                     qint64 size)
{
    if (m_journalPath.isEmpty())
        return;
    QFile file(m_journalPath);
    if (!file.open(QIODevice::Append))
        return;
    QJsonObject line{{QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                     {QStringLiteral("computer"), computerId},
                     {QStringLiteral("received"), meaning},
                     {QStringLiteral("size"), size}};
    if (binary)
        line.insert(QStringLiteral("frame"), QString::fromLatin1(data.toHex()));
    else
        line.insert(QStringLiteral("text"), QString::fromUtf8(data));
    file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

void AccountService::recordCookies(const QStringList &values)
{
    if (m_cookieRecordPath.isEmpty())
        return;
    QFile file(m_cookieRecordPath);
    if (!file.open(QIODevice::Append))
        return;
    // The file holds working session values, so it is restricted to its owner before anything is
    // written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write((values.join(u'\n') + u'\n').toLatin1());
}

// Writes one line for a request with the status decided for it, 101 for an accepted upgrade.
// handleHttp calls it before it looks at noAnswer, so a request left without an answer is listed
// too.
void AccountService::journal(const Request &request, int status)
{
    if (m_journalPath.isEmpty())
        return;
    QFile file(m_journalPath);
    if (!file.open(QIODevice::Append))
        return;
    // No bodies or cookies: they carry passwords and sessions.
    const QJsonObject line{{QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                           {QStringLiteral("method"), QString::fromLatin1(request.method)},
                           {QStringLiteral("path"), request.path},
                           {QStringLiteral("upgrade"), request.upgrade},
                           {QStringLiteral("status"), status}};
    file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

// Takes over a connection whose handshake is done. The readyRead slot holds the shared state,
// which therefore lives as long as that slot. Data may have arrived before the slot was connected
// and would raise no new signal, so it is handled here once by hand.
void AccountService::onConnection(QSslSocket *socket)
{
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    socket->setParent(this);
    connect(socket, &QSslSocket::readyRead, this, [this, connection] { onData(connection.get()); });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    if (socket->bytesAvailable() > 0)
        onData(connection.get());
}

// Starts from the top at each readyRead until a whole request is there, which works because
// peeking leaves the bytes in the socket. Upgrades for the control and relay paths then go to
// handleUpgrade, the rest to handleHttp.
void AccountService::onData(Connection *connection)
{
    QSslSocket *socket = connection->socket;
    if (!socket || connection->answered)
        return;
    // The head is peeked, not read: an upgrade goes on to the WebSocket server whole.
    const QByteArray seen = socket->peek(kMaxHead + 4);
    const qsizetype headEnd = seen.indexOf("\r\n\r\n");
    // Without the blank line the head is incomplete and more data is awaited, unless it has
    // already outgrown the limit; then the connection is cut.
    if (headEnd < 0) {
        if (seen.size() > kMaxHead)
            socket->abort();
        return;
    }
    Request request;
    const QList<QByteArray> lines = seen.left(headEnd).split('\n');
    // value() gives an empty array for a missing part, so a malformed request line ends as an
    // empty method or path, which handleHttp answers with 404.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    const QByteArray target = first.value(1);
    request.path = QString::fromUtf8(target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')));
    if (target.indexOf('?') >= 0)
        request.query = target.mid(target.indexOf('?') + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Names are stored in lower case, so every lookup has to use lower case too.
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    request.upgrade = request.headers.value("upgrade").toLower() == "websocket";
    // An upgrade for another path is treated as an ordinary request and gets an HTTP answer.
    if (request.upgrade && (request.path == QLatin1String("/control.ashx") || request.path == QLatin1String("/meshrelay.ashx"))) {
        connection->answered = true;
        handleUpgrade(connection, request);
        return;
    }
    const qint64 length = request.headers.value("content-length", "0").toLongLong();
    // The peek is capped, so for a large body seen never grows long enough and bytesAvailable
    // decides. A missing or unreadable Content-Length counts as 0, and the request is then
    // complete with its head.
    if (seen.size() < headEnd + 4 + length && socket->bytesAvailable() < headEnd + 4 + length)
        return;
    socket->read(headEnd + 4);
    request.body = socket->read(length);
    // Set before the request is handed on, so data that arrives while it is being handled does not
    // start it again.
    connection->answered = true;
    handleHttp(connection, request);
}

// Decides what becomes of an upgrade. A wrong Origin or a missing X-Tavelin-Client header gives
// 403, a refuseUpgrade fault gives its own status, and the rest go on to the WebSocket server or
// to answerWithoutPongs. The fault is taken first, so an upgrade refused with 403 uses one up as
// well.
void AccountService::handleUpgrade(Connection *connection, const Request &request)
{
    QSslSocket *socket = connection->socket;
    requests.append(request);
    Q_EMIT requestSeen();
    const bool goodOrigin = request.headers.value("origin") == origin().toUtf8();
    const bool tagged = request.headers.contains("x-tavelin-client");
    std::optional<Fault> fault = takeFault(request.path, true);
    int refuse = 0;
    if (!goodOrigin || !tagged)
        refuse = 403;
    else if (fault && fault->kind == Fault::Kind::refuseUpgrade)
        refuse = fault->status;
    if (refuse) {
        journal(request, refuse);
        socket->write("HTTP/1.1 " + QByteArray::number(refuse) + ' ' + statusText(refuse)
                      + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    journal(request, 101);
    if (fault && fault->kind == Fault::Kind::withholdPongs) {
        answerWithoutPongs(socket, request);
        return;
    }
    // One entry for each socket handed on, even when there is no fault. onWebSocket takes them
    // from the front, and without the empty entries a fault would land on the wrong socket.
    m_socketFaults.append(fault);
    // From here the WebSocket server reads the socket; onData must not react to its data any more.
    // Only connections to the service are cut, so the socket's own deleteLater stays connected.
    socket->disconnect(this);
    m_sockets->handleConnection(socket);
}

// The WebSocket handshake and frames by hand: QWebSocket would answer every ping itself.
void AccountService::answerWithoutPongs(QSslSocket *socket, const Request &request)
{
    socket->readAll(); // the head: the client sends nothing more before the answer
    // The answer the WebSocket standard asks for: SHA-1 over the client's key followed by this
    // fixed text, in base64. A client gives the connection up if it does not match.
    const QByteArray accept = QCryptographicHash::hash(request.headers.value("sec-websocket-key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                       QCryptographicHash::Sha1)
                                  .toBase64();
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept
                  + "\r\n\r\n");
    const Session *session = sessionOf(request.headers.value("cookie"));
    const User *user = session ? userById(session->userId) : nullptr;
    const QByteArray text = user ? compact({{QStringLiteral("action"), QStringLiteral("userinfo")}, {QStringLiteral("userinfo"), identityOf(*user)}}).toUtf8()
                                 : QByteArray(R"({"action":"close","cause":"noauth"})");
    // 0x81 marks a final text frame; a server sends its frames unmasked. Lengths up to 125 fit the
    // second byte. Above that the byte is 126 and two more follow, high one first: 300 gives 126,
    // 1, 44. The text therefore has to stay below 65536 bytes.
    QByteArray frame(1, char(0x81));
    if (text.size() < 126) {
        frame += char(text.size());
    } else {
        frame += char(126);
        frame += char((text.size() >> 8) & 0xff);
        frame += char(text.size() & 0xff);
    }
    socket->write(frame + text);
    // Frames can arrive in pieces, so the remainder is kept between calls. The slot shares
    // ownership of the buffer and releases it with the connection.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        // Client frames are masked; only a close matters here, pings go unanswered.
        while (buffer->size() >= 2) {
            // The low four bits of the first byte are the opcode. In the second byte the top bit
            // is the mask flag, so 0x7f leaves the length.
            const int opcode = buffer->at(0) & 0x0f;
            qint64 length = buffer->at(1) & 0x7f;
            qsizetype offset = 2;
            if (length == 126) {
                if (buffer->size() < 4)
                    return;
                length = (quint8(buffer->at(2)) << 8) | quint8(buffer->at(3));
                offset = 4;
            } else if (length == 127) {
                // Frames with a 64-bit length are not read; the connection is cut instead.
                socket->abort();
                return;
            }
            // The 4 is the mask between header and payload. An incomplete frame stays in the
            // buffer until more data comes.
            if (buffer->size() < offset + 4 + length)
                return;
            const QByteArray mask = buffer->mid(offset, 4);
            QByteArray payload = buffer->mid(offset + 4, length);
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload.at(i) ^ mask.at(i % 4));
            buffer->remove(0, offset + 4 + length);
            if (opcode == 0x8) {
                // A close payload starts with its code, high byte first: 0x03 0xE8 is 1000.
                // Without one, 1005 is noted, the standard's number for no status received.
                withheldPongCloseCode = payload.size() >= 2 ? (quint8(payload.at(0)) << 8) | quint8(payload.at(1)) : 1005;
                socket->disconnectFromHost();
                return;
            }
        }
    });
}

// Gives each finished handshake its role: kept silent, dropped or greeted with a scripted message
// by a fault, an end of a relay, or a control socket. Only a socket whose session is live enters
// m_control, and beyond pings onControlMessage acts for those alone.
void AccountService::onWebSocket()
{
    while (QWebSocket *socket = m_sockets->nextPendingConnection()) {
        socket->setParent(this);
        ++socketsOpened;
        const std::optional<Fault> fault = m_socketFaults.isEmpty() ? std::nullopt : m_socketFaults.takeFirst();
        // Runs for relay ends and rejected sockets as well; removing a socket that is not in
        // m_control does nothing. The socket is still emitting this signal, so it is deleted later
        // and not on the spot.
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_control.remove(socket);
            ++socketsClosedByPeer;
            socket->deleteLater();
            Q_EMIT socketClosed();
        });
        // Connected before faults are looked at, so messages sent to a silent socket are still
        // recorded.
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &text) { onControlMessage(socket, text); });
        if (fault && fault->kind == Fault::Kind::silentSocket)
            continue;
        if (fault && fault->kind == Fault::Kind::dropSocket) {
            // After the handshake's answer has gone; abort() now would drop it too.
            QTimer::singleShot(200, socket, [socket] { socket->abort(); });
            continue;
        }
        if (socket->requestUrl().path() == QLatin1String("/meshrelay.ashx")) {
            onRelaySocket(socket);
            continue;
        }
        if (fault && fault->kind == Fault::Kind::firstMessage) {
            QByteArray body = fault->bodySize >= 0 ? QByteArray(fault->bodySize, 'x') : fault->body;
            if (fault->binary)
                socket->sendBinaryMessage(body);
            else
                socket->sendTextMessage(QString::fromUtf8(body));
            continue;
        }
        QJsonObject answer;
        // The session is judged after the handshake, so a bad cookie shows as a close message on
        // an open socket and not as an HTTP error: "noauth" for an unknown session or user,
        // "expired" for a revoked or outdated one.
        const Session *session = sessionOf(socket->request().rawHeader("Cookie"));
        const User *user = session ? userById(session->userId) : nullptr;
        if (!session || !user) {
            answer = {{QStringLiteral("action"), QStringLiteral("close")}, {QStringLiteral("cause"), QStringLiteral("noauth")}};
        } else if (session->revoked || (session->expiry && *session->expiry <= QDateTime::currentDateTimeUtc())) {
            answer = {{QStringLiteral("action"), QStringLiteral("close")}, {QStringLiteral("cause"), QStringLiteral("expired")}};
        } else {
            answer = {{QStringLiteral("action"), QStringLiteral("userinfo")}, {QStringLiteral("userinfo"), identityOf(*user)}};
            m_control.insert(socket, user->id);
        }
        socket->sendTextMessage(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
    }
}

// Works out the normal answer, lets a fault change it, journals it and sends it. Because the fault
// comes second, a sign-in whose answer is spoiled has still created its session.
void AccountService::handleHttp(Connection *connection, const Request &request)
{
    requests.append(request);
    Q_EMIT requestSeen();
    QPointer<QSslSocket> socket = connection->socket;
    const std::optional<Fault> fault = takeFault(request.path, false);
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool withLength = true;

    // Creates a session and adds its two cookies to the answer. Only a client that sends the
    // remember header gets an expiry on the session and a Max-Age on the cookies, and noExpiry
    // switches that off. Without an expiry the session lasts until it is revoked.
    auto signIn = [&](const User &user) {
        Session session;
        session.userId = user.id;
        session.xid = randomHex(24);
        session.signature = randomHex(16);
        QByteArray lifetime;
        if (request.headers.value("x-tavelin-remember") == "1" && !noExpiry) {
            session.expiry = QDateTime::currentDateTimeUtc().addSecs(maxAgeSeconds);
            lifetime = "; Max-Age=" + QByteArray::number(maxAgeSeconds);
        }
        sessions.append(session);
        recordCookies({session.xid, session.signature});
        headers.append(QPair<QByteArray, QByteArray>{"Set-Cookie", "xid=" + session.xid.toLatin1() + "; Path=/; Secure; HttpOnly" + lifetime});
        headers.append(QPair<QByteArray, QByteArray>{"Set-Cookie", "xid.sig=" + session.signature.toLatin1() + "; Path=/; Secure; HttpOnly" + lifetime});
        if (redirectAfterSignIn) {
            status = 302;
            headers.append(QPair<QByteArray, QByteArray>{"Location", "/"});
        } else {
            body = kSignedInPage;
        }
    };

    if (request.method == "GET" && request.path == QLatin1String("/")) {
        const Session *session = sessionOf(request.headers.value("cookie"));
        // A dead session gets the login page with status 200, so a client has to judge by the page
        // and not by the status.
        const bool live = session && !session->revoked
            && (!session->expiry || *session->expiry > QDateTime::currentDateTimeUtc());
        body = live ? kSignedInPage : loginPage(QStringLiteral("0"));
    } else if (request.method == "POST" && request.path == QLatin1String("/")) {
        // Forms write a space as '+', which QUrlQuery does not decode, so it is replaced before
        // parsing. A real plus arrives as %2B and is not touched by this.
        const QUrlQuery form(QString::fromUtf8(QByteArray(request.body).replace('+', ' ')));
        auto field = [&](const char *name) {
            return form.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
        };
        const QString action = field("action");
        if (action == QLatin1String("login")) {
            const User *user = userNamed(field("username"));
            if (!user || user->password != field("password")) {
                body = loginPage(QStringLiteral("0"));
            } else if (user->codeStep) {
                // The ending "+/=" makes a client encode the state when it sends it back: a raw
                // '+' would be read as a space, and m_pending would not know the value.
                const QString hwstate = randomHex(12) + QStringLiteral("+/=");
                m_pending.insert(hwstate, user->id);
                body = loginPage(QStringLiteral("4"), hwstate);
            } else {
                signIn(*user);
            }
        } else if (action == QLatin1String("tokenlogin")) {
            const QString hwstate = field("hwstate");
            const User *user = m_pending.contains(hwstate) ? userById(m_pending.value(hwstate)) : nullptr;
            if (!user) {
                body = loginPage(QStringLiteral("0"));
            } else if (!user->codes.contains(field("token"))) {
                // A wrong code leaves the pending state in place and repeats it in the page, so
                // the client can try again. Only a right code spends it.
                body = loginPage(QStringLiteral("4"), hwstate);
            } else {
                m_pending.remove(hwstate);
                signIn(*user);
            }
        } else {
            body = loginPage(QStringLiteral("0"));
        }
    } else if (request.method == "GET" && request.path == QLatin1String("/logout")) {
        // Revoking the session here, besides clearing the cookies below, makes a kept copy of the
        // cookie useless too. Control sockets already open are not closed.
        if (Session *session = sessionOf(request.headers.value("cookie")))
            session->revoked = true;
        status = 302;
        headers.append(QPair<QByteArray, QByteArray>{"Location", "/"});
        headers.append(QPair<QByteArray, QByteArray>{"Set-Cookie", "xid=; Path=/; Max-Age=0"});
        headers.append(QPair<QByteArray, QByteArray>{"Set-Cookie", "xid.sig=; Path=/; Max-Age=0"});
    } else if (request.method == "GET" && request.path == QLatin1String("/meshagents")) {
        body = agentDownload(request, status);
    } else {
        status = 404;
    }
    // Only a successful download is sent as binary; a refusal on the same path goes out as HTML.
    QByteArray contentType = status == 200 && request.path == QLatin1String("/meshagents")
        ? QByteArrayLiteral("application/octet-stream")
        : QByteArrayLiteral("text/html; charset=utf-8");

    using Kind = Fault::Kind;
    // Extra headers and a content type are applied for any kind of fault, so a delay rule can
    // carry them too.
    if (fault) {
        headers += fault->headers;
        if (!fault->contentType.isEmpty())
            contentType = fault->contentType;
        switch (fault->kind) {
        case Kind::status:
            status = fault->status;
            body = fault->body;
            // The normal answer's redirect is dropped, so a Location appears only if the fault
            // names one. Other headers, such as the cookies of a sign-in, stay.
            headers.removeIf([](const auto &h) { return h.first == "Location"; });
            if (!fault->location.isEmpty())
                headers.append(QPair<QByteArray, QByteArray>{"Location", fault->location});
            break;
        case Kind::rawBody:
        case Kind::stallAfterHead:
        case Kind::stallMidBody:
        case Kind::cut:
            // For these kinds 500 is read as no status given and becomes 200, so a rule that only
            // shapes the body need not name one.
            status = fault->status == 500 ? 200 : fault->status;
            // rawBody replaces the body even with an empty one. The stall and cut kinds keep the
            // normal body unless the fault brings its own.
            if (fault->kind == Kind::rawBody || !fault->body.isEmpty() || fault->bodySize >= 0)
                body = fault->bodySize >= 0 ? QByteArray(fault->bodySize, 'x') : fault->body;
            withLength = fault->withLength;
            break;
        default:
            break;
        }
    }
    journal(request, status);
    // The socket is left open without a byte written, so the client waits until it gives up
    // itself.
    if (fault && fault->kind == Kind::noAnswer)
        return;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText(status) + "\r\n";
    head += "Content-Type: " + contentType + "\r\nConnection: close\r\n";
    // A declared length goes out even when it differs from the body, so a client can be promised
    // more or less than it gets. With no length at all, only the closing connection marks the end.
    if (fault && fault->declaredLength >= 0)
        head += "Content-Length: " + QByteArray::number(fault->declaredLength) + "\r\n";
    else if (withLength)
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    auto send = [socket, head, body, fault]() {
        if (!socket)
            return;
        socket->write(head);
        // Returns without closing, so the client has a complete head and then hears nothing more.
        if (fault && fault->kind == Kind::stallAfterHead)
            return;
        if (fault && (fault->kind == Kind::stallMidBody || fault->kind == Kind::cut)) {
            socket->write(body.left(body.size() / 2));
            if (fault->kind == Kind::cut) {
                // abort discards data not yet sent, so the first half is flushed and given 50 ms
                // to leave before the connection is cut.
                socket->flush();
                QTimer::singleShot(50, socket, [socket] { socket->abort(); });
            }
            return;
        }
        // Large bodies go out as the socket drains, so that a client that gives up early stops them.
        static constexpr qsizetype chunk = 1024 * 1024;
        auto offset = std::make_shared<qsizetype>(0);
        // Shared with the slot connected below, which keeps the function alive after send has
        // returned.
        auto pump = std::make_shared<std::function<void()>>();
        *pump = [socket, body, offset, pumpRef = std::weak_ptr<std::function<void()>>(pump)] {
            if (!socket)
                return;
            // Writes pieces of up to 1 MiB while less than that is waiting in the socket, so under
            // 2 MiB are queued at a time. A body of 2.5 MiB goes out as 1, 1 and 0.5.
            while (*offset < body.size() && socket->bytesToWrite() < chunk) {
                const qsizetype n = std::min(chunk, body.size() - *offset);
                socket->write(body.constData() + *offset, n);
                *offset += n;
            }
            // An empty body gets here on the first call and closes after the head. The signal is
            // disconnected first, so that the bytes still draining do not start the pump again.
            if (*offset >= body.size()) {
                QObject::disconnect(socket, &QSslSocket::encryptedBytesWritten, nullptr, nullptr);
                socket->disconnectFromHost(); // after what is written has gone
            }
        };
        // Connected before the first call, because a small body is finished in that call and the
        // pump then has to find the connection to remove it.
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, [pump] { (*pump)(); });
        (*pump)();
    };
    if (fault && fault->kind == Kind::delay)
        QTimer::singleShot(fault->delayMs, socket, send);
    else
        send();
}

} // namespace tavelin::test
