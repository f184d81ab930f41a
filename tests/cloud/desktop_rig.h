// A signed-in gateway on the local account service, a simulated computer
// described by the test and one cloud desktop session over the relay.
#pragma once

#include "account/account_gateway.h"
#include "account_service.h"
#include "await_task.h"
#include "cloud/account_desktop.h"
#include "simulated_account_computer.h"
#include "test_certificate_authority.h"

#include <QPointer>
#include <QTest>
#include <QWebSocket>

#include <memory>

namespace tavelin::test::cloud_rig {

using namespace quillon::account;
using namespace quillon::cloud;
using namespace std::chrono_literals;

inline const QString kDesktopComputer = QStringLiteral("node/tavelin/desk");
inline const QString kPingText = QStringLiteral(R"({"ctrlChannel":"498459","type":"ping"})");
inline const QString kPongText = QStringLiteral(R"({"ctrlChannel":"498459","type":"pong"})");

inline AccountTimeouts desktopTimeouts()
{
    AccountTimeouts t;
    t.requestOpen = t.socketOpen = t.socketClose = 5000ms;
    t.head = t.body = t.firstAnswer = 3000ms;
    t.computers = t.report = t.tagged = t.password = t.relayCookies = 3000ms;
    // A pong waits behind a large message; under the sanitizers moving 20 MiB can take longer than the usual deadline.
    t.protocolPing = 120s;
    return t;
}

inline ComputerDescription quietComputer(int width = 1920, int height = 1080)
{
    ComputerDescription d;
    d.width = width;
    d.height = height;
    d.fps = 0;
    d.encoding = QStringLiteral("png");
    d.tile = 256;
    return d;
}

// A service, a gateway signed in to it, a computer described by the test and one session.
struct DesktopRig
{
    explicit DesktopRig(ComputerDescription description, AccountTimeouts timeouts = desktopTimeouts())
        : service(TestCertificateAuthority::shared().local())
    {
        AccountService::User user;
        user.name = QStringLiteral("demo");
        user.password = QStringLiteral("demo-pass-1");
        service.addUser(user);
        service.addComputer({kDesktopComputer, QStringLiteral("Desk"), QStringLiteral("mesh/tavelin/home"),
                             service.users().first().id, 5, {}, false});
        service.agentCas = {TestCertificateAuthority::shared().caCertificate()};
        service.registerAgent(kDesktopComputer, [this, description](const QUrl &address, const QList<QSslCertificate> &cas) {
            computer = new SimulatedAccountComputer(address, cas, description);
            return computer.data();
        });
        QVERIFY2(service.listen(), "the account service could not listen");
        gateway = std::make_unique<AccountGateway>(QUrl(service.origin()),
                                                   QList<QSslCertificate>{TestCertificateAuthority::shared().caCertificate()}, timeouts);
        desktop = new AccountDesktop(timeouts);
        QObject::connect(desktop, &AccountDesktop::changed, desktop, [this](QRect tile) {
            phases.append(desktop->phase());
            if (!tile.isEmpty())
                tiles.append(tile);
        });
    }
    ~DesktopRig() { delete desktop.data(); }

    // Signs in, opens the relay and hands it to the session.
    bool open()
    {
        if (await(gateway->login(QStringLiteral("demo"), QStringLiteral("demo-pass-1"))) != AccountLogin::signedIn)
            return false;
        AccountComputer target;
        target.id = kDesktopComputer;
        socket = await(gateway->connectDesktop(target));
        desktop->run(socket);
        return QTest::qWaitFor([this] { return !computer.isNull(); }, 10000);
    }
    // Open, the first tile composed, and everything the app sent so far at the computer.
    bool connect()
    {
        return open() && QTest::qWaitFor([this] { return desktop->phase() == DesktopPhase::connected; }, 20000) && settle();
    }
    // Frames that reached the computer after the given journal position, as hex.
    QStringList framesSince(qsizetype from) const { return computer->receivedFrames().mid(from); }
    QStringList textsReceived() const
    {
        QStringList texts;
        for (const auto &entry : computer->journal()) {
            if (entry.received && !entry.binary && !entry.meaning.startsWith(QLatin1String("closed")))
                texts << QString::fromUtf8(entry.data);
        }
        return texts;
    }
    int sentTiles() const
    {
        int count = 0;
        for (const auto &entry : computer->journal())
            count += !entry.received && entry.meaning.startsWith(QLatin1String("tile"));
        return count;
    }
    // Everything the app sent before has reached the computer once this ping has. Numbered: the
    // session's own keep-alive is the same ping, and one still on its way would end the wait early.
    bool marked()
    {
        const QString mark = QStringLiteral(R"({"ctrlChannel":"498459","type":"ping","mark":%1})").arg(++marks);
        desktop->sendText(mark);
        return QTest::qWaitFor([&] { return textsReceived().contains(mark); }, 10000);
    }
    // Every message before this one has been handled once the computer gets the pong.
    bool settle()
    {
        const int pongs = int(textsReceived().count(kPongText));
        computer->sendText(kPingText);
        return QTest::qWaitFor([&] { return textsReceived().count(kPongText) > pongs; }, 60000);
    }

    AccountService service;
    std::unique_ptr<AccountGateway> gateway;
    QPointer<AccountDesktop> desktop;
    QPointer<QWebSocket> socket;
    QPointer<SimulatedAccountComputer> computer;
    QList<DesktopPhase> phases;
    QList<QRect> tiles;
    int marks = 0;
};

} // namespace tavelin::test::cloud_rig
