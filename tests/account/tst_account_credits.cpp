// Credit commands against the local account service: response ids, replies
// matched by id, refusals, silence and the end of the socket; the service's
// orders and its "paid" line. The credits panel: what a balance shows, the
// order and cancel procedures and their notices.
#include "account/account_credits.h"
#include "account/account_errors.h"
#include "account/account_gateway.h"
#include "engine/engine.h"
#include "ui/overlay_dialog_manager.h"
#include "account_service.h"
#include "await_task.h"
#include "test_certificate_authority.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

using namespace quillon;
using namespace quillon::account;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

// Only the credit wait varies. Tests that provoke silence pass 1000 or 1500 ms so they end
// quickly, while sign-in and opening the socket keep their wide limits and do not fail on a slow
// machine.
AccountTimeouts creditTimeouts(std::chrono::milliseconds credit = 3000ms)
{
    AccountTimeouts t;
    t.requestOpen = t.socketOpen = t.socketClose = 5000ms;
    t.head = t.body = t.firstAnswer = 3000ms;
    t.credit = credit;
    return t;
}

// Several tests depend on these figures: 12.5 points show as 750 paid seconds (60 s a point),
// there are exactly two packs, and manual orders are on. A change here means new expected values
// in both test classes.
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
    // The order matters: the user must be added before its id can be read, the credits are stored
    // under that id, and the service must listen before its origin is handed to the gateway.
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
    // A fault covers one command of that action: the next one gets the service's normal answer
    // again. To leave two commands waiting, call this twice.
    void silence(const char *action)
    {
        AccountService::Fault fault;
        fault.kind = AccountService::Fault::Kind::noAnswer;
        service.addFault(QString::fromLatin1(action), fault);
    }
    // Replaces the service's answer to the next command of this action. Bodies carry $tag where
    // the command's response id belongs, because a reply reaches its command only through that id.
    void script(const char *action, const QByteArray &reply)
    {
        AccountService::Fault fault;
        fault.kind = AccountService::Fault::Kind::reply;
        fault.body = reply;
        service.addFault(QString::fromLatin1(action), fault);
    }
    // The list must not be empty, so call it only after a message has reached the service.
    QJsonObject lastSent() const { return QJsonDocument::fromJson(service.controlMessages.last().toUtf8()).object(); }
    // The index operator adds a default entry when the user has none, so calling this after
    // service.credits.clear() would give the account credits again. It returns a reference, so a
    // test can change the service's state in place.
    AccountService::Credits &credits() { return service.credits[userId]; }

    // Members are destroyed in reverse order, so the gateway goes before the service it is
    // connected to.
    AccountService service;
    std::unique_ptr<AccountGateway> gateway;
    QString userId;
};

// "refused: <word>", "timeout", "closed: <text>", "other: <text>" or "ok".
template<typename T>
QString creditOutcome(QCoro::Task<T> &&task)
{
    // Handlers are tried from top to bottom, so the specific types must stand before
    // std::exception, which would otherwise take any failure derived from it.
    try {
        await(std::move(task));
    } catch (const AccountCreditFailure &failure) {
        return QStringLiteral("refused: ") + QString::fromStdString(failure.error);
    } catch (const AccountTimeoutError &) {
        return QStringLiteral("timeout");
    } catch (const std::exception &other) {
        // A dropped socket and a missing login have no word of their own here: they arrive as
        // plain messages, so tests compare with texts such as "other: Account connection closed."
        return QStringLiteral("other: ") + QString::fromUtf8(other.what());
    }
    return QStringLiteral("ok");
}

// Keeps the order of the reply, which the service tests expect to be newest first. A balance
// without an orders array gives an empty list.
QStringList orderStatuses(const QJsonObject &balance)
{
    QStringList list;
    for (const QJsonValue &order : balance.value(QLatin1String("orders")).toArray())
        list << order.toObject().value(QLatin1String("status")).toString();
    return list;
}

} // namespace

// Tests the gateway without any panel. Nearly every slot builds its own rig, so orders and faults
// do not carry over from one test to the next, and most end by checking that no credit request is
// still counted as waiting.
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
        // 12.5 points at 60 seconds each make 750.
        QCOMPARE(balance->value(QLatin1String("paidSeconds")).toDouble(), 750.0);
        // Anchored at both ends, so the message may hold these two keys in this order and nothing
        // else. The id is 22 base64url characters and two padding signs, the length that 16 bytes
        // encode to.
        const QRegularExpression plain(QStringLiteral(R"re(^\{"action":"tlCreditBalance","responseid":"([A-Za-z0-9_-]{22}==)"\}$)re"));
        const QRegularExpressionMatch first = plain.match(rig.service.controlMessages.last());
        QVERIFY2(first.hasMatch(), qPrintable(rig.service.controlMessages.last()));

        await(rig.gateway->createCreditOrder(QStringLiteral("p300")));
        // The command's own fields come before action and responseid. Group 1 is the request id in
        // UUID form and group 2 the repeated block inside it, so the response id is group 3, which
        // the comparison below uses.
        const QRegularExpression order(QStringLiteral(
            R"re(^\{"pack":"p300","requestId":"([0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12})","action":"tlCreditOrder","responseid":"([A-Za-z0-9_-]{22}==)"\}$)re"));
        const QRegularExpressionMatch ordered = order.match(rig.service.controlMessages.last());
        QVERIFY2(ordered.hasMatch(), qPrintable(rig.service.controlMessages.last()));
        QVERIFY(ordered.captured(3) != first.captured(1));
        const QString orderId = rig.credits().orders.first().id;

        await(rig.gateway->cancelCreditOrder(orderId));
        // The response id differs on each run, so the message is cut just before it and only the
        // fixed part is compared.
        QCOMPARE(rig.service.controlMessages.last().left(rig.service.controlMessages.last().indexOf(QLatin1String(",\"responseid\""))),
                 QStringLiteral(R"({"id":"%1","action":"tlCreditCancel")").arg(orderId));
        QCOMPARE(rig.credits().orders.first().status, QStringLiteral("cancelled"));
        QCOMPARE(rig.gateway->creditRequestCount(), 0);
    }

    void repliesAnsweredInReverseOrderReachTheirOwnCommand()
    {
        CreditRig rig;
        QVERIFY(rig.signIn());
        // One silence for each of the two commands, so that neither is answered by the service and
        // the test can push the replies in an order it chooses.
        rig.silence("tlCreditBalance");
        rig.silence("tlCreditBalance");
        auto first = rig.gateway->creditCommand(QStringLiteral("tlCreditBalance"));
        auto second = rig.gateway->creditCommand(QStringLiteral("tlCreditBalance"));
        // Both commands must have arrived before their ids are read from the message list; the
        // calls above only start them.
        QTRY_COMPARE(rig.service.controlActions.count(QStringLiteral("tlCreditBalance")), 2);
        QCOMPARE(rig.gateway->creditRequestCount(), 2);
        // The two commands are the last messages the service received, so the first is at sent - 2
        // and the second is the last one.
        const int sent = int(rig.service.controlMessages.size());
        const QString firstId = QJsonDocument::fromJson(rig.service.controlMessages.at(sent - 2).toUtf8()).object().value(QLatin1String("responseid")).toString();
        const QString secondId = rig.lastSent().value(QLatin1String("responseid")).toString();
        QVERIFY(firstId != secondId);
        // Another action under the same id is not the reply.
        rig.service.pushControl(R"({"action":"nodes2","responseid":")" + firstId.toUtf8() + R"(","n":0})");
        // The second command is answered first. The values of n tell the replies apart: if replies
        // went out by arrival instead of by id, the first command would get 2.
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
        // Left without its closing brace on purpose: each row adds its own fields and closes the
        // object.
        const QByteArray head = R"({"action":"tlCreditOrder","responseid":"$tag")";
        QTest::newRow("pending order") << "tlCreditOrder" << head + R"(,"error":"pendingorder"})" << "refused: pendingorder";
        QTest::newRow("error beside an order") << "tlCreditOrder" << head + R"(,"error":"x","order":{}})" << "refused: x";
        // An order reply must carry an order object. Without one, or with a text in its place, the
        // command fails as "ordersdisabled", even though the service named no error.
        QTest::newRow("no order") << "tlCreditOrder" << head + "}" << "refused: ordersdisabled";
        QTest::newRow("order not an object") << "tlCreditOrder" << head + R"(,"order":"o-1"})" << "refused: ordersdisabled";
        // Only a text counts as an error. The number 7 is passed over, and since an order object
        // is present the command succeeds.
        QTest::newRow("error not a text") << "tlCreditOrder" << head + R"(,"error":7,"order":{"id":"o"}})" << "ok";
        QTest::newRow("cancel without order") << "tlCreditCancel" << QByteArray(R"({"action":"tlCreditCancel","responseid":"$tag"})")
                                              << "refused: ordersdisabled";
        QTest::newRow("balance refused") << "tlCreditBalance"
                                         << QByteArray(R"({"action":"tlCreditBalance","responseid":"$tag","error":"busy"})")
                                         << "refused: busy";
        // The demand for an order object applies to ordering and cancelling, not to the balance.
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
        // The same id field is sent with every action, because the scripted reply alone decides
        // the outcome. The final count shows that a refused command stops waiting too.
        QCOMPARE(creditOutcome(rig.gateway->creditCommand(action, {{QStringLiteral("id"), QStringLiteral("o")}})), expected);
        QCOMPARE(rig.gateway->creditRequestCount(), 0);
    }

    void balanceIsNoneUnlessEnabled_data()
    {
        QTest::addColumn<QByteArray>("reply"); // empty: no answer
        QTest::addColumn<bool>("shown");
        const QByteArray head = R"({"action":"tlCreditBalance","responseid":"$tag")";
        // Only the JSON value true shows a balance. The rows below try its near misses: absent,
        // false, the text "true" and the number 1.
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
        // The silence row has to wait out the whole credit limit, so it is cut to one second.
        const AccountTimeouts timeouts = creditTimeouts(1000ms);
        CreditRig rig(timeouts);
        QVERIFY(rig.signIn());
        if (reply.isEmpty())
            rig.silence("tlCreditBalance");
        else
            rig.script("tlCreditBalance", reply);
        // credits() turns a time-out into an empty result instead of an exception, so the silence
        // row needs no special handling here.
        QCOMPARE(await(rig.gateway->credits()).has_value(), shown);
        QCOMPARE(rig.gateway->creditRequestCount(), 0);
        // A reply after the time-out finds nothing waiting.
        rig.service.pushControl(R"({"action":"tlCreditBalance","responseid":"late","enabled":true})");
        // The fault was used up by the first call, so this one gets the service's own answer. It
        // also shows that the stray reply pushed above did not disturb the connection.
        QVERIFY(await(rig.gateway->credits()).has_value());
    }

    void silenceAndTheSocketsEnd()
    {
        const AccountTimeouts timeouts = creditTimeouts(1000ms);
        CreditRig rig(timeouts);
        QVERIFY(rig.signIn());
        rig.silence("tlCreditOrder");
        // Unlike the balance, an order reports its time-out as an exception, since the caller has
        // to know that the result is uncertain.
        QCOMPARE(creditOutcome(rig.gateway->createCreditOrder(QStringLiteral("p100"))), QStringLiteral("timeout"));
        QCOMPARE(rig.gateway->creditRequestCount(), 0);

        // The socket ends while two commands wait: both fail, balance included.
        rig.silence("tlCreditOrder");
        rig.silence("tlCreditBalance");
        auto order = rig.gateway->createCreditOrder(QStringLiteral("p100"));
        auto balance = rig.gateway->credits();
        // Both commands must have reached the service before the socket is dropped, or the test
        // would not cover waiting commands. The order count is 2 because the order that timed out
        // earlier is included.
        QTRY_COMPARE(rig.service.controlActions.count(QStringLiteral("tlCreditBalance")), 1);
        QTRY_COMPARE(rig.service.controlActions.count(QStringLiteral("tlCreditOrder")), 2);
        QCOMPARE(rig.gateway->creditRequestCount(), 2);
        rig.service.dropControl();
        QCOMPARE(creditOutcome(std::move(order)), QStringLiteral("other: Account connection closed."));
        // A closed connection is passed on by credits() as an error, while a mere time-out would
        // have given an empty balance.
        QCOMPARE(creditOutcome(std::move(balance)), QStringLiteral("other: Account connection closed."));
        QCOMPARE(rig.gateway->creditRequestCount(), 0);
        // The next command reopens the socket.
        QVERIFY(await(rig.gateway->credits()).has_value());
    }

    void signedOutCommandsFailWithoutSending()
    {
        CreditRig rig;
        // No sign-in was made, so the call fails with the expired-login text. It throws rather
        // than return an empty balance, and no request is left waiting.
        QCOMPARE(creditOutcome(rig.gateway->credits()), QStringLiteral("other: The account login has expired."));
        QCOMPARE(rig.gateway->creditRequestCount(), 0);
    }

    void theServicesOrders()
    {
        CreditRig rig;
        QVERIFY(rig.signIn());
        // "p999" is not among the packs in dailyCredits(). The refusal leaves no order behind, so
        // the next line can place one.
        QCOMPARE(creditOutcome(rig.gateway->createCreditOrder(QStringLiteral("p999"))), QStringLiteral("refused: packunavailable"));
        const QJsonObject placed = await(rig.gateway->createCreditOrder(QStringLiteral("p100")));
        const QString id = placed.value(QLatin1String("order")).toObject().value(QLatin1String("id")).toString();
        QVERIFY(!id.isEmpty());
        // An account can have one pending order at a time, even when the second is for another
        // pack.
        QCOMPARE(creditOutcome(rig.gateway->createCreditOrder(QStringLiteral("p300"))), QStringLiteral("refused: pendingorder"));
        QCOMPARE(orderStatuses(*await(rig.gateway->credits())), QStringList{QStringLiteral("pending")});

        // The same request id is the same order, not a second one.
        const AccountFields again{{QStringLiteral("pack"), QStringLiteral("p100")}, {QStringLiteral("requestId"), QStringLiteral("r-1")}};
        // The first order has to be cancelled, since a pending one would make the service refuse
        // the next. The repeated request then returns the order already made, although that order
        // is itself pending.
        await(rig.gateway->cancelCreditOrder(id));
        const QJsonObject once = await(rig.gateway->creditCommand(QStringLiteral("tlCreditOrder"), again));
        const QJsonObject twice = await(rig.gateway->creditCommand(QStringLiteral("tlCreditOrder"), again));
        QCOMPARE(twice.value(QLatin1String("order")), once.value(QLatin1String("order")));
        const QString second = once.value(QLatin1String("order")).toObject().value(QLatin1String("id")).toString();

        // Confirming works once, and only on a pending order: it fails for an order already paid
        // and for one that was cancelled.
        QVERIFY(rig.service.confirmOrder(second));
        QVERIFY(!rig.service.confirmOrder(second));
        QVERIFY(!rig.service.confirmOrder(id)); // cancelled
        QCOMPARE(creditOutcome(rig.gateway->cancelCreditOrder(second)), QStringLiteral("refused: alreadypaid"));
        const QJsonObject balance = *await(rig.gateway->credits());
        // Newest first: the paid order was placed after the cancelled one.
        QCOMPARE(orderStatuses(balance), QStringList({QStringLiteral("paid"), QStringLiteral("cancelled")}));
        // The pack's 100 points are added to the 12.5 at the start, and 112.5 × 60 gives 6750 paid
        // seconds. The cancelled order added nothing.
        QCOMPARE(balance.value(QLatin1String("points")).toDouble(), 112.5);
        QCOMPARE(balance.value(QLatin1String("paidSeconds")).toDouble(), 6750.0);

        // Orders off, and an account without credits.
        rig.credits().manualOrders = false;
        QCOMPARE(creditOutcome(rig.gateway->createCreditOrder(QStringLiteral("p100"))), QStringLiteral("refused: ordersdisabled"));
        rig.service.credits.clear();
        QVERIFY(!await(rig.gateway->credits()));
    }

    // Runs the account service as a separate program and steers it through its standard input and
    // output, so this covers its lines of text as well as the orders behind them.
    void paidOnTheProgramsInput()
    {
        QTemporaryDir dir;
        QProcess program;
        // The program chooses its own port, so the test learns the address and the certificate
        // path from the lines it prints. The directory is declared before the process and
        // therefore outlives it.
        program.start(QStringLiteral(TAVELIN_LIBRARY_DIR "/account_service"),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                       QStringLiteral(TAVELIN_SOURCE_DIR "/tests/support/account_demo.json"), QStringLiteral("--ca"),
                       dir.filePath(QStringLiteral("ca.pem"))});
        QVERIFY(program.waitForStarted(10000));
        // The next line that begins with prefix, within 30 s.
        auto lineStarting = [&program](const QString &prefix) {
            // Lines that do not match are read and thrown away, so callers must ask for lines in
            // the order the program prints them. An empty text means that none came in time.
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
        // The same order is confirmed twice in one write. The first line is accepted and echoed,
        // the second is answered as not a pending order, which the next two checks read in that
        // order.
        program.write("paid " + id.toUtf8() + "\npaid " + id.toUtf8() + "\n");
        QCOMPARE(lineStarting(QStringLiteral("paid ")), id);
        QCOMPARE(lineStarting(QStringLiteral("not a pending order: ")), id);
        const QJsonObject balance = *await(gateway.credits());
        QCOMPARE(orderStatuses(balance).first(), QStringLiteral("paid"));
        QCOMPARE(balance.value(QLatin1String("points")).toDouble(), 112.5);
        // The gateway is shut down while the program still runs, and the wait below lets the
        // process end before its QProcess object is destroyed.
        gateway.dispose();
        program.terminate();
        program.waitForFinished(5000);
    }
};

namespace {

// The panel on a signed-in gateway, in a window whose overlay takes dialogs and toasts.
struct PanelRig : CreditRig
{
    explicit PanelRig(AccountTimeouts timeouts = creditTimeouts())
        : CreditRig(timeouts)
    {
        // Set before any panel exists, so that dialogs and toasts become children of this window,
        // where dialogButton() and toast() look for them.
        shell::setRootOverlay(engine, &window);
        window.resize(720, 900);
    }
    // Signing in comes first because a signed-out balance request fails. The window owns the
    // panel. The result is false when the login fails or the panel does not come to rest.
    bool open()
    {
        if (!signIn())
            return false;
        panel = new AccountCredits(engine, gateway.get(), &window);
        panel->resize(680, 800);
        return settled();
    }
    bool settled()
    {
        // The panel is at rest only when it neither loads a balance nor runs an order or a
        // cancellation. The 20 s limit lies well above the credit time-outs, so a test that
        // provokes silence still gets through.
        return QTest::qWaitFor([this] { return !panel->loading() && !panel->busy(); }, 20000);
    }
    // Texts top to bottom; a button as [text] (its tooltip without one), " off" when disabled.
    QStringList shown() const
    {
        QStringList list;
        // A hidden panel gives an empty list, which is how the content rows express that nothing
        // is shown.
        if (panel->isHidden())
            return list;
        for (QWidget *widget : panel->findChildren<QWidget *>()) {
            // The rig does not show its window, so isVisible() would be false for every widget.
            // isVisibleTo() asks instead whether the widget would appear if the panel did.
            if (!widget->isVisibleTo(panel))
                continue;
            if (auto *label = qobject_cast<QLabel *>(widget)) {
                list << label->text();
            } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
                const QString text = button->text().isEmpty() ? button->toolTip() : button->text();
                list << QLatin1Char('[') + text + QLatin1Char(']') + (button->isEnabled() ? QString() : QStringLiteral(" off"));
            }
        }
        return list;
    }
    QList<QPushButton *> buttons(const char *name) const
    {
        QList<QPushButton *> list;
        // Looks the buttons up by object name on each call. Tests ask again after every change
        // instead of keeping a pointer, since a new balance changes which buttons there are.
        for (QPushButton *button : panel->findChildren<QPushButton *>(QString::fromLatin1(name)))
            if (button->isVisibleTo(panel))
                list << button;
        return list;
    }
    QPushButton *dialogButton(const QString &text) const
    {
        // Searches the whole window, panel included, so it suits only texts that the dialog alone
        // uses. The confirm button shares its text with a button in the panel and needs the search
        // in cancelAsksFirst().
        for (QPushButton *button : window.findChildren<QPushButton *>())
            if (button->text() == text && button->isVisibleTo(&window))
                return button;
        return nullptr;
    }
    QString toast() const
    {
        const QList<QLabel *> toasts = window.findChildren<QLabel *>(QStringLiteral("toast"));
        // The newest toast is taken as the last child with that name; no toast gives an empty
        // text.
        return toasts.isEmpty() ? QString() : toasts.last()->text();
    }

    // The window is destroyed before the engine and takes the panel with it. The gateway belongs
    // to the base class and goes later still, so the panel's pointer to it stays valid for the
    // panel's whole life.
    engine::Engine engine;
    QWidget window;
    // Becomes null by itself when the window or a test deletes the panel.
    QPointer<AccountCredits> panel;
};

} // namespace

// Tests the panel through its visible texts, its buttons and the messages that reach the service.
// Expected texts are exact, so a change of wording in the panel has to be made here too.
class TstAccountCreditsPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formats_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("time");
        QTest::newRow("none") << qint64(0) << "0 分 0 秒";
        QTest::newRow("59 s") << qint64(59) << "0 分 59 秒";
        // The format changes at 3600 s: below it minutes and seconds, from there on hours and
        // minutes. So 5430 s, which is 1 h 30 min 30 s, loses its last 30 seconds.
        QTest::newRow("just under an hour") << qint64(3599) << "59 分 59 秒";
        QTest::newRow("an hour") << qint64(3600) << "1 小时 0 分";
        QTest::newRow("seconds dropped") << qint64(5430) << "1 小时 30 分";
        QTest::newRow("two hours") << qint64(7260) << "2 小时 1 分";
    }
    void formats()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, time);
        engine::Engine engine;
        QCOMPARE(creditTime(engine, seconds), time);
        // Amounts are whole fen, 100 to the yuan. Two decimals are kept throughout, so 5 becomes
        // 0.05, and large amounts get no thousands separator.
        QCOMPARE(creditMoney(990), QStringLiteral("¥9.90"));
        QCOMPARE(creditMoney(1000), QStringLiteral("¥10.00"));
        QCOMPARE(creditMoney(5), QStringLiteral("¥0.05"));
        QCOMPARE(creditMoney(123456), QStringLiteral("¥1234.56"));
    }

    void content_data()
    {
        QTest::addColumn<QByteArray>("balance");
        QTest::addColumn<QStringList>("shown");
        const QString head = QStringLiteral("点数与时长|[刷新点数]|");
        const QString daily = QStringLiteral("北京时间零点刷新免费时长。用完后，每分钟消耗 1 点。");
        const QString monthly = QStringLiteral("基础线路不限时。赠送高速时长在北京时间每月 1 日零点刷新。没有高速余额时自动降档。");
        const QString ordersNote = QStringLiteral("提交充值单，管理员核对实际到账后加点。");
        // Each row is written as one text with a bar between the lines, so no expected line may
        // contain a bar itself.
        auto rows = [&](const QString &joined) { return (head + joined).split(QLatin1Char('|')); };
        // Malformed entries are dropped one by one: the pack with a numeric id, the one without an
        // amount and the bare text go, and p1, p2 and p4 stay. The "waiting" order reads like a
        // pending one, but it neither disables the packs nor offers a cancel button, because only
        // the status "pending" does that.
        QTest::newRow("daily with packs and orders")
            << QByteArray(R"("freeSeconds":59,"paidSeconds":7260,"points":12.5,"manualOrders":true,"purchaseNote":"转账备注填订单号",
                "packs":[{"id":"p1","points":100,"amountFen":990},{"id":"p2","points":100,"amountFen":1000},{"id":5,"points":1,"amountFen":1},
                         {"id":"p3","points":1},"pack",{"id":"p4","points":2.5,"amountFen":250}],
                "orders":[{"id":"o1","points":100,"amountFen":990,"status":"paid"},{"id":"o2","points":50,"amountFen":500,"status":"cancelled"},
                          {"id":"o3","points":100,"amountFen":990,"status":"waiting"},{"id":7,"amountFen":1},"order"])")
            << rows(QStringLiteral("今日免费 0 分 59 秒|点数可用 2 小时 1 分|余额 12.50 点|") + daily + QLatin1Char('|') + ordersNote
                    + QStringLiteral("|转账备注填订单号|[100 点 · ¥9.90]|[100 点 · ¥10.00]|[2.5 点 · ¥2.50]"
                                     "|100 点 · ¥9.90 · 已入账|订单号 o1|50 点 · ¥5.00 · 已撤销|订单号 o2|100 点 · ¥9.90 · 待确认|订单号 o3"));
        QTest::newRow("monthly on the fast line")
            << QByteArray(R"("freePeriod":"month","currentTier":"high","freeSeconds":3600,"paidSeconds":5430,"points":0)")
            << rows(QStringLiteral("本月赠送高速 1 小时 0 分|点数可用高速 1 小时 30 分|余额 0.00 点|") + monthly + QStringLiteral("|正在使用高速线路"));
        QTest::newRow("monthly on the basic line")
            << QByteArray(R"("freePeriod":"month","currentTier":"basic","freeSeconds":0,"paidSeconds":0,"points":3)")
            << rows(QStringLiteral("本月赠送高速 0 分 0 秒|点数可用高速 0 分 0 秒|余额 3.00 点|") + monthly + QStringLiteral("|正在使用基础线路"));
        QTest::newRow("an unknown line is not named")
            << QByteArray(R"("freePeriod":"month","currentTier":"turbo","freeSeconds":1,"paidSeconds":1,"points":1)")
            << rows(QStringLiteral("本月赠送高速 0 分 1 秒|点数可用高速 0 分 1 秒|余额 1.00 点|") + monthly);
        QTest::newRow("the line only with a monthly allowance")
            << QByteArray(R"("freePeriod":"day","currentTier":"high","freeSeconds":1,"paidSeconds":1,"points":1)")
            << rows(QStringLiteral("今日免费 0 分 1 秒|点数可用 0 分 1 秒|余额 1.00 点|") + daily);
        // An administrator sees this one sentence under the heading. Figures, packs and even a
        // pending order in the same reply are left out.
        QTest::newRow("administrator")
            << QByteArray(R"("administrator":true,"freeSeconds":1,"paidSeconds":1,"points":1,"manualOrders":true,
                "packs":[{"id":"p1","points":100,"amountFen":990}],"orders":[{"id":"o1","points":100,"amountFen":990,"status":"pending"}])")
            << rows(QStringLiteral("管理员账号免限额。收款确认可在网页工作台的点数与时长办理。"));
        QTest::newRow("a pending order blocks every pack")
            << QByteArray(R"("freeSeconds":1,"paidSeconds":1,"points":1,"manualOrders":true,
                "packs":[{"id":"p1","points":100,"amountFen":990},{"id":"p2","points":300,"amountFen":2800}],
                "orders":[{"id":"o1","points":100,"amountFen":990,"status":"pending"}])")
            << rows(QStringLiteral("今日免费 0 分 1 秒|点数可用 0 分 1 秒|余额 1.00 点|") + daily + QLatin1Char('|') + ordersNote
                    + QStringLiteral("|[100 点 · ¥9.90] off|[300 点 · ¥28.00] off|100 点 · ¥9.90 · 待确认|订单号 o1|[撤销订单]"));
        // With manual orders off, the packs and the purchase note go, but earlier orders stay
        // listed.
        QTest::newRow("orders without ordering")
            << QByteArray(R"("freeSeconds":1,"paidSeconds":1,"points":1,"manualOrders":false,"purchaseNote":"hidden",
                "packs":[{"id":"p1","points":100,"amountFen":990}],"orders":[{"id":"o1","points":100,"amountFen":990,"status":"paid"}])")
            << rows(QStringLiteral("今日免费 0 分 1 秒|点数可用 0 分 1 秒|余额 1.00 点|") + daily + QStringLiteral("|100 点 · ¥9.90 · 已入账|订单号 o1"));
        // One bad figure removes all three lines, free time, paid time and points, rather than
        // just its own. The note on the daily renewal remains.
        QTest::newRow("figures that are not integers")
            << QByteArray(R"("freeSeconds":1.5,"paidSeconds":1,"points":1)") << rows(daily);
        QTest::newRow("points that are no number")
            << QByteArray(R"("freeSeconds":1,"paidSeconds":1,"points":"12")") << rows(daily);
        QTest::newRow("an empty purchase note")
            << QByteArray(R"("manualOrders":true,"purchaseNote":"","packs":[])") << rows(daily + QLatin1Char('|') + ordersNote);
        // An empty list tells content() to leave "enabled" out of the reply and to expect a hidden
        // panel.
        QTest::newRow("without enabled") << QByteArray(R"("freeSeconds":1,"paidSeconds":1,"points":1)") << QStringList();
    }
    void content()
    {
        QFETCH(QByteArray, balance);
        QFETCH(QStringList, shown);
        PanelRig rig;
        QByteArray reply = R"({"action":"tlCreditBalance","responseid":"$tag",)" + balance + "}";
        // Inserted here so that the rows need not repeat it. The text goes in right after the
        // response id, ahead of the row's own fields.
        if (!shown.isEmpty())
            reply.replace(R"("responseid":"$tag",)", R"("responseid":"$tag","enabled":true,)");
        rig.script("tlCreditBalance", reply);
        QVERIFY(rig.open());
        QCOMPARE(rig.panel->isHidden(), shown.isEmpty());
        QCOMPARE(rig.shown(), shown);
    }

    void orderingAPack()
    {
        PanelRig rig;
        QVERIFY(rig.open());
        QCOMPARE(rig.buttons("creditPack").size(), 2);
        const QStringList before = rig.shown();
        // Opening the panel has already asked for a balance, so later checks count from here.
        const int balances = int(rig.service.controlActions.count(QStringLiteral("tlCreditBalance")));
        rig.buttons("creditPack").first()->click();
        // While the order runs the last balance stays, every action disabled.
        QVERIFY(rig.panel->busy());
        QCOMPARE(rig.shown().size(), before.size());
        for (const QString &line : rig.shown())
            QVERIFY2(!line.startsWith(QLatin1Char('[')) || line.endsWith(QLatin1String(" off")), qPrintable(line));
        QVERIFY(rig.settled());
        QCOMPARE(rig.toast(), QStringLiteral("已生成待确认充值单。"));
        // Exactly one new balance follows the order. It brings the pending order in, which then
        // disables both packs while refresh stays available.
        QCOMPARE(rig.service.controlActions.count(QStringLiteral("tlCreditBalance")), balances + 1);
        QCOMPARE(rig.credits().orders.size(), 1);
        QCOMPARE(rig.credits().orders.first().packId, QStringLiteral("p100"));
        const QStringList after = rig.shown();
        QVERIFY2(after.contains(QStringLiteral("100 点 · ¥9.90 · 待确认")), qPrintable(after.join(QLatin1Char('|'))));
        QVERIFY(after.contains(QStringLiteral("[100 点 · ¥9.90] off")));
        QVERIFY(after.contains(QStringLiteral("[300 点 · ¥28.00] off")));
        QVERIFY(after.contains(QStringLiteral("[撤销订单]")));
        QVERIFY(after.contains(QStringLiteral("[刷新点数]")));
    }

    void refreshKeepsTheLastBalanceShown()
    {
        const AccountTimeouts timeouts = creditTimeouts(1500ms);
        PanelRig rig(timeouts);
        QVERIFY(rig.open());
        const QStringList before = rig.shown();
        AccountService::Fault slow;
        slow.kind = AccountService::Fault::Kind::delay;
        // The answer comes late but well inside the 1500 ms limit. The points are changed on the
        // service meanwhile, so the new balance can be told from the 12.50 shown before.
        slow.delayMs = 200;
        rig.service.addFault(QStringLiteral("tlCreditBalance"), slow);
        rig.credits().points = 20;
        rig.buttons("creditsRefresh").first()->click();
        QVERIFY(rig.panel->loading());
        // The expected list is the earlier one with each button marked as disabled. That works
        // because no order is pending, so every button was enabled before.
        QStringList disabled = before;
        for (QString &line : disabled)
            if (line.startsWith(QLatin1Char('[')))
                line += QStringLiteral(" off");
        QCOMPARE(rig.shown(), disabled);
        QVERIFY(rig.settled());
        QVERIFY(rig.shown().contains(QStringLiteral("余额 20.00 点")));
        QVERIFY(rig.buttons("creditsRefresh").first()->isEnabled());

        // A balance that does not come hides the panel; the next one shows it again.
        rig.silence("tlCreditBalance");
        rig.buttons("creditsRefresh").first()->click();
        QVERIFY(rig.settled());
        QVERIFY(rig.panel->isHidden());
        // The panel stays in existence while hidden, so a direct refresh() can bring it back.
        rig.panel->refresh();
        QVERIFY(rig.settled());
        QVERIFY(!rig.panel->isHidden());
    }

    void changeFailures_data()
    {
        QTest::addColumn<QByteArray>("reply"); // "silence", "drop" or the order's reply
        QTest::addColumn<QString>("notice");
        const QByteArray head = R"({"action":"tlCreditOrder","responseid":"$tag")";
        QTest::newRow("pending order") << head + R"(,"error":"pendingorder"})" << "已有待确认的订单，请刷新查看。";
        QTest::newRow("pack changed") << head + R"(,"error":"packunavailable"})" << "套餐已变更，请刷新后再试。";
        QTest::newRow("already paid") << head + R"(,"error":"alreadypaid"})" << "该订单已入账，请刷新查看。";
        // A word the panel has no text for gets the general notice, and so does a reply without an
        // order.
        QTest::newRow("another word") << head + R"(,"error":"quota"})" << "暂时无法处理订单，请刷新后再试。";
        QTest::newRow("no order") << head + "}" << "暂时无法处理订单，请刷新后再试。";
        // After silence or a dropped socket the order may still have been made, so the notice says
        // that no result came and asks for a refresh instead of reporting a failure.
        QTest::newRow("silence") << QByteArray("silence") << "未收到订单结果，请刷新查看。";
        QTest::newRow("dropped socket") << QByteArray("drop") << "未收到订单结果，请刷新查看。";
    }
    void changeFailures()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, notice);
        const AccountTimeouts timeouts = creditTimeouts(1000ms);
        PanelRig rig(timeouts);
        QVERIFY(rig.open());
        // A dropped socket needs the silence as well: if the service answered, the order could be
        // finished before the connection is cut.
        if (reply == "silence" || reply == "drop")
            rig.silence("tlCreditOrder");
        else
            rig.script("tlCreditOrder", reply);
        const int balances = int(rig.service.controlActions.count(QStringLiteral("tlCreditBalance")));
        rig.buttons("creditPack").first()->click();
        if (reply == "drop") {
            // The drop must come after the command has arrived, so that it hits an order already
            // waiting for its answer.
            QTRY_VERIFY(rig.service.controlActions.contains(QStringLiteral("tlCreditOrder")));
            rig.service.dropControl();
        }
        QVERIFY(rig.settled());
        QTRY_COMPARE(rig.toast(), notice);
        // A new balance was asked for, and it shows again with its actions
        // (a scripted reply stands in for the service's own: the order was made).
        QTRY_COMPARE(rig.service.controlActions.count(QStringLiteral("tlCreditBalance")), balances + 1);
        QVERIFY(rig.settled());
        QVERIFY(!rig.panel->isHidden());
        QVERIFY(rig.buttons("creditsRefresh").first()->isEnabled());
    }

    void cancelAsksFirst()
    {
        PanelRig rig;
        // Put on the service before the panel opens, so the first balance already lists it. Its
        // status stays at the default, which has to be "pending" for the cancel button to appear.
        AccountService::CreditOrder pending;
        pending.id = QStringLiteral("TL-1");
        pending.points = 100;
        pending.amountFen = 990;
        rig.credits().orders = {pending};
        QVERIFY(rig.open());
        rig.buttons("creditCancel").first()->click();
        QTRY_VERIFY(rig.dialogButton(QStringLiteral("返回")));
        QCOMPARE(rig.window.findChild<QLabel *>(QStringLiteral("creditCancelTitle"))->text(), QStringLiteral("撤销待确认订单？"));
        QCOMPARE(rig.window.findChild<QLabel *>(QStringLiteral("creditCancelText"))->text(), QStringLiteral("请先确认这笔订单尚未付款。"));
        rig.dialogButton(QStringLiteral("返回"))->click();
        // Going back must leave no trace: the dialog closes, the panel is not busy and no cancel
        // command has been sent.
        QTRY_VERIFY(!rig.dialogButton(QStringLiteral("返回")));
        QVERIFY(!rig.panel->busy());
        QVERIFY(!rig.service.controlActions.contains(QStringLiteral("tlCreditCancel")));

        rig.buttons("creditCancel").first()->click();
        QTRY_VERIFY(rig.dialogButton(QStringLiteral("返回")));
        QPushButton *consent = nullptr;
        // The panel's own button and the dialog's confirm button have the same text. The one
        // outside the panel is the consent.
        for (QPushButton *button : rig.window.findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("撤销订单") && !rig.panel->isAncestorOf(button))
                consent = button;
        QVERIFY(consent);
        consent->click();
        QVERIFY(rig.settled());
        QTRY_COMPARE(rig.toast(), QStringLiteral("订单已撤销。"));
        // One message for two openings of the dialog: only the confirmed one sent the command, and
        // it names the order by its id.
        QCOMPARE(rig.service.controlMessages.filter(QStringLiteral("tlCreditCancel")).size(), 1);
        QVERIFY(rig.service.controlMessages.filter(QStringLiteral("tlCreditCancel")).first().startsWith(QStringLiteral(R"({"id":"TL-1","action":"tlCreditCancel")")));
        QTRY_VERIFY(rig.shown().contains(QStringLiteral("100 点 · ¥9.90 · 已撤销")));
        // A cancelled order has nothing left to cancel, so its button goes with the new balance.
        QVERIFY(rig.buttons("creditCancel").isEmpty());
    }

    void panelGoneMidOrder()
    {
        PanelRig rig;
        QVERIFY(rig.open());
        // Keeps the order unanswered, so the panel is deleted while its order procedure is still
        // waiting.
        rig.silence("tlCreditOrder");
        rig.buttons("creditPack").first()->click();
        QTRY_VERIFY(rig.service.controlActions.contains(QStringLiteral("tlCreditOrder")));
        // The panel goes first, as it holds a plain pointer to the gateway. Resetting the gateway
        // then ends the waiting order, and the short wait lets leftover events run: whatever
        // resumes must not touch the deleted panel or raise a notice.
        delete rig.panel;
        rig.gateway.reset();
        QTest::qWait(100);
        QVERIFY(rig.toast().isEmpty());
    }
};

TAVELIN_TEST(TstAccountCredits)
TAVELIN_TEST(TstAccountCreditsPanel)
#include "tst_account_credits.moc"
