// The controlled side's server model: client records, the core's
// connection-manager events on a window of the connection-manager kind over
// the stand-in's visitors, the status poll that shows, hides and closes the
// window, malformed answers of the test core, the minimise timer.
#include "log_capture.h"
#include "platform_fixture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "cm/server_model.h"
#include "engine/fake_window_plugins.h"
#include "shell/cm_window.h"
#include "ui/desktop_tab_controller.h"
#include "ui/overlay_dialog_manager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using namespace quillon;
using namespace std::chrono_literals;
using tavelin::test::await;
using tavelin::test::LogCapture;
using tavelin::test::SimControl;
using tavelin::test::TestWindow;

namespace {

QJsonObject fullClient(int64_t id = 7)
{
    return QJsonObject{{"id", qint64(id)},          {"authorized", false},       {"is_file_transfer", false}, {"is_view_camera", false},
                       {"is_terminal", false}, {"port_forward", ""},      {"name", "Ada"},             {"avatar", ""},
                       {"peer_id", "400000007"}, {"keyboard", true},      {"clipboard", true},         {"audio", false},
                       {"file", true},        {"restart", false},         {"recording", false},        {"block_input", false},
                       {"privacy_mode", false}, {"disconnected", false},  {"from_switch", false},      {"in_voice_call", false},
                       {"incoming_voice_call", false}};
}

QString textOf(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QStringList tabKeys(const cm::ServerModel &model)
{
    QStringList keys;
    for (const shell::TabInfo &tab : model.tabController->state.value().tabs)
        keys.append(tab.key);
    return keys;
}

QStringList clientKeys(const cm::ServerModel &model)
{
    QStringList keys;
    for (const cm::Client &client : model.clients())
        keys.append(QString::number(client.id));
    return keys;
}

} // namespace

class TstClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decoding_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<bool>("decodes");
        QJsonObject withoutDefaults = fullClient();
        for (const char *key : {"is_terminal", "avatar", "privacy_mode"})
            withoutDefaults.remove(QLatin1String(key));
        QTest::newRow("the three optional keys missing") << withoutDefaults << true;
        QJsonObject nullDefaults = fullClient();
        for (const char *key : {"is_terminal", "avatar", "privacy_mode"})
            nullDefaults[QLatin1String(key)] = QJsonValue::Null;
        QTest::newRow("the optional keys null") << nullDefaults << true;
        QJsonObject missing = fullClient();
        missing.remove(QStringLiteral("keyboard"));
        QTest::newRow("keyboard missing") << missing << false;
        QJsonObject null = fullClient();
        null[QStringLiteral("keyboard")] = QJsonValue::Null;
        QTest::newRow("keyboard null") << null << false;
        QJsonObject text = fullClient();
        text[QStringLiteral("keyboard")] = QStringLiteral("1");
        QTest::newRow("keyboard a text") << text << false;
        QJsonObject fractional = fullClient();
        fractional[QStringLiteral("id")] = 7.5;
        QTest::newRow("fractional id") << fractional << false;
        QJsonObject avatarNumber = fullClient();
        avatarNumber[QStringLiteral("avatar")] = 3;
        QTest::newRow("avatar of another type") << avatarNumber << false;
    }
    void decoding()
    {
        QFETCH(QJsonObject, record);
        QFETCH(bool, decodes);
        QString error;
        const std::optional<cm::Client> client = cm::Client::fromJsonText(textOf(record), &error);
        QCOMPARE(client.has_value(), decodes);
        if (!decodes) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QCOMPARE(client->isTerminal, false);
        QCOMPARE(client->avatar, QString());
        QCOMPARE(client->privacyMode, false);
        QCOMPARE(client->peerId, QStringLiteral("400000007"));
    }

    // The text form keeps the fixed key order and reads back the same.
    void roundTrip()
    {
        QJsonObject record = fullClient(12);
        record[QStringLiteral("name")] = QStringLiteral("Ada \"the\" 1st");
        record[QStringLiteral("privacy_mode")] = true;
        const cm::Client client = cm::Client::fromJson(record);
        QCOMPARE(client.toJson(), record);
        const QString text = client.toJsonText();
        QCOMPARE(QJsonDocument::fromJson(text.toUtf8()).object(), record);
        QVERIFY(text.startsWith(QStringLiteral("{\"id\":12,\"authorized\":false,\"is_file_transfer\"")));
        QVERIFY(text.endsWith(QStringLiteral("\"in_voice_call\":false,\"incoming_voice_call\":false}")));
        QVERIFY(!text.contains(QStringLiteral("unread")));
        // Each record counts its own unread messages.
        cm::Client other = cm::Client::fromJson(record);
        other.unreadChatMessageCount->set(3);
        QCOMPARE(client.unreadChatMessageCount->value(), 0);
    }

    void type_data()
    {
        QTest::addColumn<bool>("file");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QString>("portForward");
        QTest::addColumn<int>("type");
        QTest::newRow("file and camera") << true << true << false << QString() << int(cm::ClientType::file);
        QTest::newRow("camera and terminal") << false << true << true << QString() << int(cm::ClientType::camera);
        QTest::newRow("terminal and forward") << false << false << true << QStringLiteral("h:1") << int(cm::ClientType::terminal);
        QTest::newRow("forward only") << false << false << false << QStringLiteral("h:1") << int(cm::ClientType::portForward);
        QTest::newRow("nothing") << false << false << false << QString() << int(cm::ClientType::remote);
    }
    void type()
    {
        QFETCH(bool, file);
        QFETCH(bool, camera);
        QFETCH(bool, terminal);
        QFETCH(QString, portForward);
        QFETCH(int, type);
        cm::Client client;
        client.isFileTransfer = file;
        client.isViewCamera = camera;
        client.isTerminal = terminal;
        client.portForward = portForward;
        QCOMPARE(int(client.type()), type);
        QCOMPARE(cm::getLoginDialogTag(7), QStringLiteral("LOGIN7"));
    }
};

// A connection-manager window over the stand-in core with its visitors.
struct CmHarness
{
    CmHarness()
        : window(shell::DesktopType::cm)
        , windowManager(windowSize)
    {
        model().attachCmWindow(cmWindow());
        // The events of the core's app-wide stream reach the window's model.
        window.windowSession->ffiModel->updateEventListener(window.windowSession->sessionId, QString());
    }
    // The ticks' password reads run unawaited: every answer is in before the window goes.
    ~CmHarness() { tavelin::test::waitForCoreReplies(window.engine); }

    cm::ServerModel &model() { return *window.windowSession->serverModel; }
    shell::CmWindow cmWindow() { return {window.engine, windowManager, windowSize, window.core()}; }
    // The window as start-up leaves it: shown, or hidden for "hide_cm".
    void startUp(bool shown)
    {
        if (shown)
            await(shell::showCmWindow(cmWindow(), true));
        else
            await(shell::hideCmWindow(cmWindow(), true));
        windowManager.clearCalls();
    }
    int64_t arrive(QJsonObject visitor, bool silent = false)
    {
        const QJsonObject answer = sim({{"op", "visitor_arrive"}, {"visitor", visitor}, {"silent", silent}});
        if (!answer.contains(QStringLiteral("conn_id")))
            qWarning() << "visitor_arrive:" << answer;
        return answer[QStringLiteral("conn_id")].toInteger();
    }
    QJsonObject act(int64_t connId, QJsonObject step)
    {
        step[QStringLiteral("op")] = QStringLiteral("visitor_do");
        step[QStringLiteral("conn_id")] = qint64(connId);
        return sim(step);
    }
    // One poll tick: time moves on and the tick's answers are in.
    void tick()
    {
        window.clock->advance(cm::ServerModel::kStatusPollInterval);
        tavelin::test::waitForCoreReplies(window.engine);
    }
    int count(const QString &method) const { return int(windowManager.methods().count(method)); }

    SimControl sim;
    TestWindow window;
    engine::FakeWindowSize windowSize;
    engine::FakeWindowManager windowManager;
};

class TstServerModelEvents : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        m_sim.journal(true);
    }
    void cleanup()
    {
        m_sim.journal(false);
        m_sim({{"op", "reset"}});
    }

    // A second authorized report of a listed connection changes its privacy
    // flag only: one entry, one tab.
    void repeatedAuthorizedReport()
    {
        CmHarness h;
        const int64_t id = h.arrive({{"peer_id", "500000001"}, {"name", "Bea"}, {"authorized", true}, {"permissions", QJsonObject{{"privacy_mode", false}}}});
        QTRY_COMPARE(h.model().clients().size(), 1);
        QVERIFY(!h.model().clients().first().privacyMode);
        QCOMPARE(tabKeys(h.model()), QStringList{QString::number(id)});
        QCOMPARE(h.model().tabController->state.value().tabs.first().label, QStringLiteral("Bea"));
        const int changes = h.model().changes.value();
        QVERIFY(h.act(id, {{"do", "privacy_mode"}, {"on", true}}).value(QStringLiteral("error")).isUndefined());
        QTRY_VERIFY(h.model().clients().first().privacyMode);
        QVERIFY(h.model().changes.value() > changes);
        QCOMPARE(h.model().clients().size(), 1);
        QCOMPARE(tabKeys(h.model()), QStringList{QString::number(id)});
    }

    // A peer that dropped comes back on a new connection, which takes the
    // place of its ended entry and that entry's tab.
    void dropAndReturn()
    {
        CmHarness h;
        const int64_t other = h.arrive({{"peer_id", "500000009"}, {"name", "Cy"}, {"authorized", true}});
        const int64_t id = h.arrive({{"peer_id", "500000001"}, {"name", "Bea"}, {"authorized", true}});
        QTRY_COMPARE(h.model().clients().size(), 2);
        h.act(id, {{"do", "drop"}, {"reconnect_ms", 0}});
        QTRY_COMPARE(tabKeys(h.model()), (QStringList{QString::number(other), QString::number(id + 1)}));
        QCOMPARE(clientKeys(h.model()), tabKeys(h.model()));
        QVERIFY(h.model().clients().last().authorized);
        QVERIFY(!h.model().clients().last().disconnected);
        const QJsonArray records = h.sim({{"op", "visitors"}})[QStringLiteral("visitors")].toArray();
        QCOMPARE(records.size(), 2);
    }

    // close "false" keeps the entry, ended; close "true" removes entry and
    // tab at the same index, and the lists stay aligned.
    void removal()
    {
        CmHarness h;
        const int64_t first = h.arrive({{"peer_id", "500000001"}, {"authorized", true}});
        const int64_t second = h.arrive({{"peer_id", "500000002"}, {"authorized", true}});
        const int64_t third = h.arrive({{"peer_id", "500000003"}});
        QTRY_COMPARE(h.model().clients().size(), 3);
        h.act(first, {{"do", "leave"}});
        QTRY_VERIFY(h.model().clients().first().disconnected);
        QCOMPARE(h.model().clients().size(), 3);
        // The local user closes the second: the core drops it.
        await(h.window.core().cmCloseConnection(int32_t(second)));
        QTRY_COMPARE(clientKeys(h.model()), (QStringList{QString::number(first), QString::number(third)}));
        QCOMPARE(tabKeys(h.model()), clientKeys(h.model()));
        // An unknown id changes nothing but still notifies.
        const int changes = h.model().changes.value();
        h.model().onClientRemove({{"id", "99"}, {"close", "true"}});
        QCOMPARE(h.model().clients().size(), 2);
        QCOMPARE(h.model().changes.value(), changes + 1);
        // The ended one stays until it is removed; then the core's count agrees.
        await(h.window.core().cmRemoveDisconnectedConnection(int32_t(first)));
        QCOMPARE(await(h.window.core().cmGetClientsLength()), uint64_t(1));
        QStringList journaled;
        for (const QJsonValue &entry : h.sim.entries())
            journaled.append(entry[QStringLiteral("op")].toString());
        QVERIFY2(journaled.contains(QStringLiteral("cm_close_connection")), qPrintable(journaled.join(QLatin1Char(' '))));
        QVERIFY(journaled.contains(QStringLiteral("cm_remove_disconnected_connection")));
    }

    // A session window's login dialog of the connection goes once the core
    // reports the connection accepted, and once it is removed.
    void loginDialogDismissed()
    {
        CmHarness h;
        QWidget overlay;
        overlay.resize(600, 400);
        shell::OverlayDialogManager &dialogs = h.window.windowSession->dialogManager();
        shell::setRootOverlay(h.window.engine, &overlay);
        dialogs.setOverlayState(&overlay);
        const auto unset = qScopeGuard([&] {
            dialogs.dismissAll();
            shell::setRootOverlay(h.window.engine, nullptr);
        });
        auto showLogin = [&](int64_t id) {
            shell::DialogShowOptions options;
            options.tag = cm::getLoginDialogTag(id);
            dialogs.show([](const shell::OverlayDialogManager::DialogControls &) { return new QLabel(QStringLiteral("login")); }, options);
            QVERIFY(dialogs.existing(cm::getLoginDialogTag(id)));
        };
        const int64_t waiting = h.arrive({{"peer_id", "500000001"}});
        QTRY_COMPARE(h.model().clients().size(), 1);
        showLogin(waiting);
        await(h.window.core().cmLoginRes(int32_t(waiting), true));
        QTRY_VERIFY(!dialogs.existing(cm::getLoginDialogTag(waiting)));
        QVERIFY(h.model().clients().first().authorized);

        const int64_t leaving = h.arrive({{"peer_id", "500000002"}});
        QTRY_COMPARE(h.model().clients().size(), 2);
        showLogin(leaving);
        await(h.window.core().cmLoginRes(int32_t(leaving), false));
        QTRY_VERIFY(!dialogs.existing(cm::getLoginDialogTag(leaving)));
        QCOMPARE(h.model().clients().size(), 1);
    }

    // A switch of a permission that the peers document fails fails the call;
    // an unknown connection or name fails too.
    void failingSwitch()
    {
        CmHarness h;
        const int64_t id = h.arrive({{"peer_id", "500000001"}, {"authorized", true}});
        QTRY_COMPARE(h.model().clients().size(), 1);
        QCoro::Task<void> (QuillonImpl::*switchPermission)(int32_t, const QString &, bool) = &QuillonImpl::cmSwitchPermission;
        QuillonImpl &core = h.window.core();
        QVERIFY(tavelin::test::failureText([&] { await((core.*switchPermission)(int32_t(id), QStringLiteral("keyboard"), false)); }).isEmpty());
        QVERIFY(!tavelin::test::failureText([&] { await((core.*switchPermission)(99, QStringLiteral("keyboard"), false)); }).isEmpty());
        QVERIFY(!tavelin::test::failureText([&] { await((core.*switchPermission)(int32_t(id), QStringLiteral("mouse"), false)); }).isEmpty());
        const QJsonArray records = h.sim({{"op", "visitors"}})[QStringLiteral("visitors")].toArray();
        QCOMPARE(records.first()[QStringLiteral("keyboard")].toBool(), false);

        h.sim({{"op", "set_peers"}, {"peers", QJsonObject{{"peers", QJsonArray()}, {"failing_operations", QJsonObject{{"cm_switch_permission", "not now"}}}}}});
        const QString failure = tavelin::test::failureText([&] { await((core.*switchPermission)(int32_t(id), QStringLiteral("audio"), true)); });
        QVERIFY2(failure.contains(QStringLiteral("not now")), qPrintable(failure));
    }

private:
    SimControl m_sim;
};

class TstServerModelPoll : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { m_sim({{"op", "reset"}}); }
    void cleanup() { m_sim({{"op", "reset"}}); }

    // Without connections every tick hides the window and the 13th empty
    // tick in a row closes it, once; a visitor before that starts the count again.
    void emptyTicksClose()
    {
        CmHarness h;
        h.startUp(true);
        h.model().startStatusPoll();
        for (int i = 0; i < 3; ++i)
            h.window.barrier();
        // A tick at once when the options are synced; counting starts after it.
        const int64_t before = h.model().emptyPollCount();
        h.tick();
        QCOMPARE(h.model().emptyPollCount(), before + 1);
        QVERIFY(!h.windowManager.isVisible());
        QCOMPARE(h.windowManager.opacity(), 0.0);
        while (h.model().emptyPollCount() < 9)
            h.tick();
        QCOMPARE(h.count(QStringLiteral("close")), 0);
        // A visitor comes and goes: the count starts again from there.
        const int64_t visitor = h.arrive({{"peer_id", "500000002"}});
        QTRY_COMPARE(h.model().clients().size(), 1);
        h.tick();
        QCOMPARE(h.model().emptyPollCount(), 0);
        QVERIFY(h.windowManager.isVisible());
        await(h.window.core().cmCloseConnection(int32_t(visitor)));
        QTRY_VERIFY(h.model().clients().isEmpty());
        for (int i = 0; i < 12; ++i)
            h.tick();
        QCOMPARE(h.count(QStringLiteral("close")), 0);
        h.tick();
        QCOMPARE(h.count(QStringLiteral("close")), 1);
        h.tick();
        h.tick();
        QCOMPARE(h.count(QStringLiteral("close")), 1);
    }

    // The window goes before its session: the ticks that follow and a
    // visitor's coming and going leave the gone window alone.
    void windowGoneFirst()
    {
        CmHarness h;
        h.startUp(true);
        auto gone = std::make_unique<engine::FakeWindowManager>(h.windowSize);
        h.model().attachCmWindow({h.window.engine, *gone, h.windowSize, h.window.core()});
        gone.reset();
        h.model().startStatusPoll();
        for (int i = 0; i < 3; ++i)
            h.window.barrier();
        const int64_t before = h.model().emptyPollCount();
        h.tick();
        QCOMPARE(h.model().emptyPollCount(), before + 1);
        const int64_t visitor = h.arrive({{"peer_id", "500000002"}, {"authorized", true}});
        QTRY_COMPARE(h.model().clients().size(), 1);
        h.tick();
        await(h.window.core().cmCloseConnection(int32_t(visitor)));
        QTRY_VERIFY(h.model().clients().isEmpty());
        h.tick();
        QVERIFY(h.windowManager.calls().isEmpty());
    }

    // A connection the model never heard of is found by the count and loaded.
    void silentArrivalReloads()
    {
        CmHarness h;
        h.startUp(false);
        h.model().startStatusPoll();
        LogCapture log;
        const int64_t id = h.arrive({{"peer_id", "500000001"}, {"name", "Quiet"}}, true);
        h.window.barrier();
        QVERIFY(h.model().clients().isEmpty());
        h.tick();
        QTRY_COMPARE(h.model().clients().size(), 1);
        QVERIFY(log.contains(QStringLiteral("clients not match!")));
        QCOMPARE(tabKeys(h.model()), QStringList{QString::number(id)});
        QCOMPARE(h.model().clients().first().name, QStringLiteral("Quiet"));
        // The window shows for it.
        QTRY_VERIFY(h.windowManager.isVisible());
    }

    // "hide_cm": connections come, are accepted and go without the window
    // ever showing or minimising.
    void hiddenWindowStaysHidden()
    {
        CmHarness h;
        h.startUp(false);
        h.model().hideCm = true;
        h.model().startStatusPoll();
        const int64_t id = h.arrive({{"peer_id", "500000001"}});
        QTRY_COMPARE(h.model().clients().size(), 1);
        h.model().sendLoginResponse(h.model().clients().first(), true);
        h.arrive({{"peer_id", "500000002"}, {"authorized", true}});
        QTRY_COMPARE(h.model().clients().size(), 2);
        for (int i = 0; i < 10; ++i)
            h.tick();
        await(h.window.core().cmCloseConnection(int32_t(id)));
        h.tick();
        QCOMPARE(h.count(QStringLiteral("show")), 0);
        QCOMPARE(h.count(QStringLiteral("minimize")), 0);
        QVERIFY(!h.windowManager.isVisible());
    }

    // Two connections accepted a second apart: one minimise, three seconds
    // after the second; the user's pointer in the window cancels it.
    void minimiseTimer_data()
    {
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("left alone") << false;
        QTest::newRow("pointer activity") << true;
    }
    void minimiseTimer()
    {
        QFETCH(bool, cancelled);
        CmHarness h;
        h.startUp(true);
        h.arrive({{"peer_id", "500000001"}, {"authorized", true}});
        QTRY_COMPARE(h.model().clients().size(), 1);
        h.window.clock->advance(1s);
        h.arrive({{"peer_id", "500000002"}, {"authorized", true}});
        QTRY_COMPARE(h.model().clients().size(), 2);
        if (cancelled)
            h.model().cancelMinimiseTimer();
        h.window.clock->advance(2999ms);
        QCOMPARE(h.count(QStringLiteral("minimize")), 0);
        h.window.clock->advance(1ms);
        QCOMPARE(h.count(QStringLiteral("minimize")), cancelled ? 0 : 1);
        h.window.clock->advance(5s);
        QCOMPARE(h.count(QStringLiteral("minimize")), cancelled ? 0 : 1);
    }

    // A reload of the list (the core counts otherwise, say after a visitor
    // left) lists the accepted connections again: the window the user works
    // in stays up; a connection new to the list still minimises it.
    void reloadKeepsTheWindowUp()
    {
        CmHarness h;
        h.startUp(true);
        h.arrive({{"peer_id", "500000001"}, {"authorized", true}});
        QTRY_COMPARE(h.model().clients().size(), 1);
        h.model().cancelMinimiseTimer();
        await(h.model().updateClientState());
        QCOMPARE(h.model().clients().size(), 1);
        h.window.clock->advance(5s);
        QCOMPARE(h.count(QStringLiteral("minimize")), 0);
        h.arrive({{"peer_id", "500000002"}, {"authorized", true}}, true);
        await(h.model().updateClientState());
        QCOMPARE(h.model().clients().size(), 2);
        h.window.clock->advance(5s);
        QCOMPARE(h.count(QStringLiteral("minimize")), 1);
    }

    // A visitor waiting for an answer keeps its card in front and the window
    // up, in whatever order the others come and whatever they do; a second
    // waiting visitor comes to the front once the first is answered. Steps a
    // second apart: "wait X" and "auth X" arrive, "chat X" sends a line,
    // "accept X" answers.
    void waitingStaysInFront_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("unread");
        QTest::addColumn<int>("minimised");
        QTest::newRow("waiting first, two accepted after") << QStringList{"wait Ada", "auth Bo", "auth Cy"} << "Ada" << 0 << 0;
        QTest::newRow("waiting last") << QStringList{"auth Bo", "auth Cy", "wait Ada"} << "Ada" << 0 << 0;
        QTest::newRow("waiting between") << QStringList{"auth Bo", "wait Ada", "auth Cy"} << "Ada" << 0 << 0;
        QTest::newRow("an accepted visitor chats") << QStringList{"wait Ada", "auth Cy", "chat Cy"} << "Ada" << 1 << 0;
        QTest::newRow("two waiting, the first answered") << QStringList{"wait Ada", "wait Dee", "auth Bo", "accept Ada"} << "Dee" << 0 << 0;
        QTest::newRow("nobody waits any more") << QStringList{"wait Ada", "auth Bo", "accept Ada"} << "Ada" << 0 << 1;
    }
    void waitingStaysInFront()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, shown);
        QFETCH(int, unread);
        QFETCH(int, minimised);
        CmHarness h;
        h.startUp(true);
        QHash<QString, int64_t> ids;
        const auto listed = [&h](const QString &name) {
            for (const cm::Client &client : h.model().clients()) {
                if (client.name == name)
                    return &client;
            }
            return static_cast<const cm::Client *>(nullptr);
        };
        for (const QString &step : steps) {
            const QString what = step.section(u' ', 0, 0);
            const QString name = step.section(u' ', 1);
            if (what == QLatin1String("wait") || what == QLatin1String("auth")) {
                const QString peer = QStringLiteral("5000000%1").arg(ids.size() + 10);
                ids[name] = h.arrive({{"peer_id", peer}, {"name", name}, {"authorized", what == QLatin1String("auth")}});
                QTRY_VERIFY(listed(name));
            } else if (what == QLatin1String("chat")) {
                h.act(ids[name], {{"do", "chat"}, {"text", "hi"}});
                QTRY_COMPARE(listed(name)->unreadChatMessageCount->value() + int(h.model().tabController->state.value().selectedTabInfo()->key
                                                                                   == QString::number(ids[name])),
                             1);
            } else {
                h.model().sendLoginResponse(*listed(name), true);
            }
            h.window.clock->advance(1s);
        }
        h.window.clock->advance(5s);
        const std::optional<shell::TabInfo> selected = h.model().tabController->state.value().selectedTabInfo();
        QVERIFY(selected);
        QCOMPARE(h.model().findClient(selected->key.toLongLong())->name, shown);
        int counted = 0;
        for (const cm::Client &client : h.model().clients())
            counted += client.unreadChatMessageCount->value();
        QCOMPARE(counted, unread);
        QCOMPARE(h.count(QStringLiteral("minimize")), minimised);
        QCOMPARE(h.windowManager.isMinimized(), minimised > 0);
    }

private:
    SimControl m_sim;
};

// Malformed answers of the test core keep the list as it was.
class TstServerModelMalformed : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void badClientList()
    {
        tavelin::test::FakeCore core;
        tavelin::test::InitializedWindow window(core, QStringLiteral("cm"));
        shell::WindowGlobals::of(window.engine).thisDesktopType = shell::DesktopType::cm;
        cm::ServerModel model(window.engine, window.ffi->ffiBind());
        const QJsonObject good = fullClient(3);
        QJsonObject bad = fullClient(4);
        bad.remove(QStringLiteral("name"));
        LogCapture log;
        // A list with one good record, one bad and one that is no object.
        const QByteArray list = QJsonDocument(QJsonArray{good, bad, 5}).toJson(QJsonDocument::Compact);
        core.script("cm_get_clients_state", QJsonDocument(QJsonArray{0, QString::fromUtf8(list)}).toJson(QJsonDocument::Compact));
        await(model.updateClientState());
        QCOMPARE(clientKeys(model), QStringList{QStringLiteral("3")});
        QCOMPARE(tabKeys(model), QStringList{QStringLiteral("3")});
        QCOMPARE(log.count(QStringLiteral("Failed to decode clientJson '")), 2);
        QVERIFY(log.contains(QStringLiteral("Failed to decode clientJson '5', error ")));

        core.script("cm_get_clients_state", "[0, \"not json\"]");
        await(model.updateClientState());
        QVERIFY(log.contains(QStringLiteral("Failed to decode clientsJson: 'not json', error ")));
        QCOMPARE(clientKeys(model), QStringList{QStringLiteral("3")});
        QCOMPARE(tabKeys(model), QStringList{QStringLiteral("3")});

        // An event whose client lacks its id changes nothing.
        QJsonObject noId = fullClient(8);
        noId.remove(QStringLiteral("id"));
        model.addConnection({{"name", "add_connection"}, {"client", textOf(noId)}});
        QVERIFY(log.contains(QStringLiteral("Failed to call loginRequest,error:")));
        QCOMPARE(clientKeys(model), QStringList{QStringLiteral("3")});
        QCoreApplication::processEvents();
    }
};

TAVELIN_TEST(TstClient)
TAVELIN_TEST(TstServerModelEvents)
TAVELIN_TEST(TstServerModelPoll)
TAVELIN_TEST(TstServerModelMalformed)

#include "tst_server_model.moc"
