// Credit commands against the local account service: response ids, replies
// matched by id, refusals, silence and the end of the socket; the service's
// orders and its "paid" line.
#include "account/account_errors.h"
#include "account/account_gateway.h"
#include "account_service.h"
#include "await_task.h"
#include "test_certificate_authority.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

using namespace quillon::account;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

AccountTimeouts creditTimeouts()
{
    AccountTimeouts t;
    t.requestOpen = t.socketOpen = t.socketClose = 5000ms;
    t.head = t.body = t.firstAnswer = 3000ms;
    t.credit = 3000ms;
    return t;
}

AccountService::Credits dailyCredits()
{
    AccountService::Credits c;
    c.freeSeconds = 59;
    c.points = 12.5;
    c.manualOrders = true;
    c.packs = {{QStringLiteral("p100"), 100, 990}, {QStringLiteral("p300"), 300, 2800}};
    return c;
}

// A service with one account whose credits the test sets, and its gateway.
struct CreditRig
{
    explicit CreditRig(AccountTimeouts timeouts = creditTimeouts())
        : service(TestCertificateAuthority::shared().local())
    {
        AccountService::User user;
        user.name = QStringLiteral("demo");
        user.password = QStringLiteral("demo-pass-1");
        service.addUser(user);
        userId = service.users().at(0).id;
        service.credits.insert(userId, dailyCredits());
        QVERIFY2(service.listen(), "the account service could not listen");
        gateway = std::make_unique<AccountGateway>(
            QUrl(service.origin()), QList<QSslCertificate>{TestCertificateAuthority::shared().caCertificate()}, timeouts);
    }
    bool signIn() { return await(gateway->login(QStringLiteral("demo"), QStringLiteral("demo-pass-1"))) == AccountLogin::signedIn; }
    void silence(const char *action)
    {
        AccountService::Fault fault;
        fault.kind = AccountService::Fault::Kind::noAnswer;
        service.addFault(QString::fromLatin1(action), fault);
    }
    void script(const char *action, const QByteArray &reply)
    {
        AccountService::Fault fault;
        fault.kind = AccountService::Fault::Kind::reply;
        fault.body = reply;
        service.addFault(QString::fromLatin1(action), fault);
    }
    QJsonObject lastSent() const { return QJsonDocument::fromJson(service.controlMessages.last().toUtf8()).object(); }
    AccountService::Credits &credits() { return service.credits[userId]; }

    AccountService service;
    std::unique_ptr<AccountGateway> gateway;
    QString userId;
};

// "refused: <word>", "timeout", "closed: <text>", "other: <text>" or "ok".
template<typename T>
QString outcome(QCoro::Task<T> &&task)
{
    try {
        await(std::move(task));
    } catch (const AccountCreditFailure &failure) {
        return QStringLiteral("refused: ") + QString::fromStdString(failure.error);
    } catch (const AccountTimeoutError &) {
        return QStringLiteral("timeout");
    } catch (const std::exception &other) {
        return QStringLiteral("other: ") + QString::fromUtf8(other.what());
    }
    return QStringLiteral("ok");
}

QStringList statuses(const QJsonObject &balance)
{
    QStringList list;
    for (const QJsonValue &order : balance.value(QLatin1String("orders")).toArray())
        list << order.toObject().value(QLatin1String("status")).toString();
    return list;
}

} // namespace

class TstAccountCredits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commandsCarryTheirFieldsAndAFreshResponseId()
    {
        CreditRig rig;
        QVERIFY(rig.signIn());
        const std::optional<QJsonObject> balance = await(rig.gateway->credits());
        QVERIFY(balance);
        QCOMPARE(balance->value(QLatin1String("paidSeconds")).toDouble(), 750.0);
        const QRegularExpression plain(QStringLiteral(R"re(^\{"action":"tlCreditBalance","responseid":"([A-Za-z0-9_-]{22}==)"\}$)re"));
        const QRegularExpressionMatch first = plain.match(rig.service.controlMessages.last());
        QVERIFY2(first.hasMatch(), qPrintable(rig.service.controlMessages.last()));

        await(rig.gateway->createCreditOrder(QStringLiteral("p300")));
        const QRegularExpression order(QStringLiteral(
            R"re(^\{"pack":"p300","requestId":"([0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12})","action":"tlCreditOrder","responseid":"([A-Za-z0-9_-]{22}==)"\}$)re"));
        const QRegularExpressionMatch ordered = order.match(rig.service.controlMessages.last());
        QVERIFY2(ordered.hasMatch(), qPrintable(rig.service.controlMessages.last()));
        QVERIFY(ordered.captured(3) != first.captured(1));
        const QString orderId = rig.credits().orders.first().id;

        await(rig.gateway->cancelCreditOrder(orderId));
        QCOMPARE(rig.service.controlMessages.last().left(rig.service.controlMessages.last().indexOf(QLatin1String(",\"responseid\""))),
                 QStringLiteral(R"({"id":"%1","action":"tlCreditCancel")").arg(orderId));
        QCOMPARE(rig.credits().orders.first().status, QStringLiteral("cancelled"));
        QCOMPARE(rig.gateway->creditRequestCount(), 0);
    }

    void repliesAnsweredInReverseOrderReachTheirOwnCommand()
    {
        CreditRig rig;
        QVERIFY(rig.signIn());
        rig.silence("tlCreditBalance");
        rig.silence("tlCreditBalance");
        auto first = rig.gateway->creditCommand(QStringLiteral("tlCreditBalance"));
        auto second = rig.gateway->creditCommand(QStringLiteral("tlCreditBalance"));
        QTRY_COMPARE(rig.service.controlActions.count(QStringLiteral("tlCreditBalance")), 2);
        QCOMPARE(rig.gateway->creditRequestCount(), 2);
        const int sent = int(rig.service.controlMessages.size());
        const QString firstId = QJsonDocument::fromJson(rig.service.controlMessages.at(sent - 2).toUtf8()).object().value(QLatin1String("responseid")).toString();
        const QString secondId = rig.lastSent().value(QLatin1String("responseid")).toString();
        QVERIFY(firstId != secondId);
        // Another action under the same id is not the reply.
        rig.service.pushControl(R"({"action":"nodes2","responseid":")" + firstId.toUtf8() + R"(","n":0})");
        rig.service.pushControl(R"({"action":"tlCreditBalance","responseid":")" + secondId.toUtf8() + R"(","n":2})");
        rig.service.pushControl(R"({"action":"tlCreditBalance","responseid":")" + firstId.toUtf8() + R"(","n":1})");
        QCOMPARE(await(std::move(first)).value(QLatin1String("n")).toInt(), 1);
        QCOMPARE(await(std::move(second)).value(QLatin1String("n")).toInt(), 2);
        QCOMPARE(rig.gateway->creditRequestCount(), 0);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("expected");
        const QByteArray head = R"({"action":"tlCreditOrder","responseid":"$tag")";
        QTest::newRow("pending order") << "tlCreditOrder" << head + R"(,"error":"pendingorder"})" << "refused: pendingorder";
        QTest::newRow("error beside an order") << "tlCreditOrder" << head + R"(,"error":"x","order":{}})" << "refused: x";
        QTest::newRow("no order") << "tlCreditOrder" << head + "}" << "refused: ordersdisabled";
        QTest::newRow("order not an object") << "tlCreditOrder" << head + R"(,"order":"o-1"})" << "refused: ordersdisabled";
        QTest::newRow("error not a text") << "tlCreditOrder" << head + R"(,"error":7,"order":{"id":"o"}})" << "ok";
        QTest::newRow("cancel without order") << "tlCreditCancel" << QByteArray(R"({"action":"tlCreditCancel","responseid":"$tag"})")
                                              << "refused: ordersdisabled";
        QTest::newRow("balance refused") << "tlCreditBalance"
                                         << QByteArray(R"({"action":"tlCreditBalance","responseid":"$tag","error":"busy"})")
                                         << "refused: busy";
        QTest::newRow("balance without order") << "tlCreditBalance"
                                               << QByteArray(R"({"action":"tlCreditBalance","responseid":"$tag","enabled":true})") << "ok";
    }
    void refusals()
    {
        QFETCH(QString, action);
        QFETCH(QByteArray, reply);
        QFETCH(QString, expected);
        CreditRig rig;
        QVERIFY(rig.signIn());
        rig.script(action.toLatin1().constData(), reply);
        QCOMPARE(outcome(rig.gateway->creditCommand(action, {{QStringLiteral("id"), QStringLiteral("o")}})), expected);
        QCOMPARE(rig.gateway->creditRequestCount(), 0);
    }

    void balanceIsNoneUnlessEnabled_data()
    {
        QTest::addColumn<QByteArray>("reply"); // empty: no answer
        QTest::addColumn<bool>("shown");
        const QByteArray head = R"({"action":"tlCreditBalance","responseid":"$tag")";
        QTest::newRow("enabled") << head + R"(,"enabled":true})" << true;
        QTest::newRow("without enabled") << head + R"(,"points":3})" << false;
        QTest::newRow("enabled false") << head + R"(,"enabled":false})" << false;
        QTest::newRow("enabled as text") << head + R"(,"enabled":"true"})" << false;
        QTest::newRow("enabled 1") << head + R"(,"enabled":1})" << false;
        QTest::newRow("silence") << QByteArray() << false;
    }
    void balanceIsNoneUnlessEnabled()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, shown);
        AccountTimeouts timeouts = creditTimeouts();
        timeouts.credit = 300ms;
        CreditRig rig(timeouts);
        QVERIFY(rig.signIn());
        if (reply.isEmpty())
            rig.silence("tlCreditBalance");
        else
            rig.script("tlCreditBalance", reply);
        QCOMPARE(await(rig.gateway->credits()).has_value(), shown);
        QCOMPARE(rig.gateway->creditRequestCount(), 0);
        // A reply after the time-out finds nothing waiting.
        rig.service.pushControl(R"({"action":"tlCreditBalance","responseid":"late","enabled":true})");
        QVERIFY(await(rig.gateway->credits()).has_value());
    }

    void silenceAndTheSocketsEnd()
    {
        AccountTimeouts timeouts = creditTimeouts();
        timeouts.credit = 300ms;
        CreditRig rig(timeouts);
        QVERIFY(rig.signIn());
        rig.silence("tlCreditOrder");
        QCOMPARE(outcome(rig.gateway->createCreditOrder(QStringLiteral("p100"))), QStringLiteral("timeout"));
        QCOMPARE(rig.gateway->creditRequestCount(), 0);

        // The socket ends while two commands wait: both fail, balance included.
        rig.silence("tlCreditOrder");
        rig.silence("tlCreditBalance");
        auto order = rig.gateway->createCreditOrder(QStringLiteral("p100"));
        auto balance = rig.gateway->credits();
        QTRY_COMPARE(rig.service.controlActions.count(QStringLiteral("tlCreditBalance")), 1);
        QTRY_COMPARE(rig.service.controlActions.count(QStringLiteral("tlCreditOrder")), 2);
        QCOMPARE(rig.gateway->creditRequestCount(), 2);
        rig.service.dropControl();
        QCOMPARE(outcome(std::move(order)), QStringLiteral("other: Account connection closed."));
        QCOMPARE(outcome(std::move(balance)), QStringLiteral("other: Account connection closed."));
        QCOMPARE(rig.gateway->creditRequestCount(), 0);
        // The next command reopens the socket.
        QVERIFY(await(rig.gateway->credits()).has_value());
    }

    void signedOutCommandsFailWithoutSending()
    {
        CreditRig rig;
        QCOMPARE(outcome(rig.gateway->credits()), QStringLiteral("other: The account login has expired."));
        QCOMPARE(rig.gateway->creditRequestCount(), 0);
    }

    void theServicesOrders()
    {
        CreditRig rig;
        QVERIFY(rig.signIn());
        QCOMPARE(outcome(rig.gateway->createCreditOrder(QStringLiteral("p999"))), QStringLiteral("refused: packunavailable"));
        const QJsonObject placed = await(rig.gateway->createCreditOrder(QStringLiteral("p100")));
        const QString id = placed.value(QLatin1String("order")).toObject().value(QLatin1String("id")).toString();
        QVERIFY(!id.isEmpty());
        QCOMPARE(outcome(rig.gateway->createCreditOrder(QStringLiteral("p300"))), QStringLiteral("refused: pendingorder"));
        QCOMPARE(statuses(*await(rig.gateway->credits())), QStringList{QStringLiteral("pending")});

        // The same request id is the same order, not a second one.
        const AccountFields again{{QStringLiteral("pack"), QStringLiteral("p100")}, {QStringLiteral("requestId"), QStringLiteral("r-1")}};
        await(rig.gateway->cancelCreditOrder(id));
        const QJsonObject once = await(rig.gateway->creditCommand(QStringLiteral("tlCreditOrder"), again));
        const QJsonObject twice = await(rig.gateway->creditCommand(QStringLiteral("tlCreditOrder"), again));
        QCOMPARE(twice.value(QLatin1String("order")), once.value(QLatin1String("order")));
        const QString second = once.value(QLatin1String("order")).toObject().value(QLatin1String("id")).toString();

        QVERIFY(rig.service.confirmOrder(second));
        QVERIFY(!rig.service.confirmOrder(second));
        QVERIFY(!rig.service.confirmOrder(id)); // cancelled
        QCOMPARE(outcome(rig.gateway->cancelCreditOrder(second)), QStringLiteral("refused: alreadypaid"));
        const QJsonObject balance = *await(rig.gateway->credits());
        QCOMPARE(statuses(balance), QStringList({QStringLiteral("paid"), QStringLiteral("cancelled")}));
        QCOMPARE(balance.value(QLatin1String("points")).toDouble(), 112.5);
        QCOMPARE(balance.value(QLatin1String("paidSeconds")).toDouble(), 6750.0);

        // Orders off, and an account without credits.
        rig.credits().manualOrders = false;
        QCOMPARE(outcome(rig.gateway->createCreditOrder(QStringLiteral("p100"))), QStringLiteral("refused: ordersdisabled"));
        rig.service.credits.clear();
        QVERIFY(!await(rig.gateway->credits()));
    }

    void paidOnTheProgramsInput()
    {
        QTemporaryDir dir;
        QProcess program;
        program.start(QStringLiteral(TAVELIN_LIBRARY_DIR "/account_service"),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                       QStringLiteral(TAVELIN_SOURCE_DIR "/tests/support/account_demo.json"), QStringLiteral("--ca"),
                       dir.filePath(QStringLiteral("ca.pem"))});
        QVERIFY(program.waitForStarted(10000));
        // The next line that begins with prefix, within 30 s.
        auto lineStarting = [&program](const QString &prefix) {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 30000) {
                while (program.canReadLine()) {
                    const QString line = QString::fromUtf8(program.readLine()).trimmed();
                    if (line.startsWith(prefix))
                        return line.mid(prefix.size());
                }
                program.waitForReadyRead(1000);
            }
            return QString();
        };
        const QString origin = lineStarting(QStringLiteral("origin "));
        const QString ca = lineStarting(QStringLiteral("ca "));
        QVERIFY2(!origin.isEmpty() && !ca.isEmpty(), program.readAllStandardError().constData());
        AccountGateway gateway(QUrl(origin), QSslCertificate::fromPath(ca));
        QCOMPARE(await(gateway.login(QStringLiteral("demo"), QStringLiteral("demo-password"))), AccountLogin::signedIn);
        const QJsonObject placed = await(gateway.createCreditOrder(QStringLiteral("p100")));
        const QString id = placed.value(QLatin1String("order")).toObject().value(QLatin1String("id")).toString();
        QCOMPARE(lineStarting(QStringLiteral("order ")), id + QStringLiteral(" pending"));
        program.write("paid " + id.toUtf8() + "\npaid " + id.toUtf8() + "\n");
        QCOMPARE(lineStarting(QStringLiteral("paid ")), id);
        QCOMPARE(lineStarting(QStringLiteral("not a pending order: ")), id);
        const QJsonObject balance = *await(gateway.credits());
        QCOMPARE(statuses(balance).first(), QStringLiteral("paid"));
        QCOMPARE(balance.value(QLatin1String("points")).toDouble(), 112.5);
        gateway.dispose();
        program.terminate();
        program.waitForFinished(5000);
    }
};

TAVELIN_TEST(TstAccountCredits)
#include "tst_account_credits.moc"
