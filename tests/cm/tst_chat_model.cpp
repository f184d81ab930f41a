// The chat model: its keys, the conversations that follow a visitor across
// reconnections, where an incoming message goes in the connection manager,
// the side page's resizes, voice-call states, and the floating chat window of
// a session window over the stand-in core.
#include "log_capture.h"
#include "platform_fixture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "cm/chat_model.h"
#include "cm/server_model.h"
#include "engine/fake_window_plugins.h"
#include "session/ffi_model.h"
#include "shell/cm_window.h"
#include "ui/desktop_tab_controller.h"

#include <QJsonArray>
#include <QTest>

using namespace quillon;
using namespace std::chrono_literals;
using tavelin::test::await;
using tavelin::test::LogCapture;
using tavelin::test::SimControl;
using tavelin::test::TestWindow;

namespace {

// A connection-manager window over the stand-in's visitors, its chat model
// in the connection manager's mode.
struct ChatCmHarness
{
    ChatCmHarness()
        : window(shell::DesktopType::cm)
        , windowManager(windowSize)
    {
        server().attachCmWindow(shell::CmWindow{window.engine, windowManager, windowSize, window.core()});
        chat().isConnManager = true;
        window.windowSession->ffiModel->updateEventListener(window.windowSession->sessionId, QString());
        // Shown at start-up, as the window is once a visitor is listed.
        await(shell::showCmWindow(shell::CmWindow{window.engine, windowManager, windowSize, window.core()}, true));
        windowManager.clearCalls();
    }
    ~ChatCmHarness() { tavelin::test::waitForCoreReplies(window.engine); }

    cm::ServerModel &server() { return *window.windowSession->serverModel; }
    cm::ChatModel &chat() { return *window.windowSession->chatModel; }
    int64_t arrive(QJsonObject visitor)
    {
        visitor.insert(QStringLiteral("authorized"), true);
        const QJsonObject answer = sim({{"op", "visitor_arrive"}, {"visitor", visitor}});
        const int64_t id = answer[QStringLiteral("conn_id")].toInteger();
        if (!QTest::qWaitFor([&] { return server().findClient(id) != nullptr; }, 5000))
            qWarning() << "visitor not listed:" << answer;
        return id;
    }
    QJsonObject act(int64_t connId, QJsonObject step)
    {
        step[QStringLiteral("op")] = QStringLiteral("visitor_do");
        step[QStringLiteral("conn_id")] = qint64(connId);
        return sim(step);
    }
    const cm::Client &client(int64_t id) { return *server().findClient(id); }
    int unread(int64_t id) { return client(id).unreadChatMessageCount->value(); }
    QString selectedKey() { return server().tabController->state.value().selectedTabInfo().value_or(shell::TabInfo()).key; }
    QList<QRect> frames() const
    {
        QList<QRect> out;
        for (const auto &call : windowManager.calls()) {
            if (call.method == QLatin1String("setFrame"))
                out.append(call.argument.toRect());
        }
        return out;
    }

    SimControl sim;
    TestWindow window;
    engine::FakeWindowSize windowSize;
    engine::FakeWindowManager windowManager;
};

QStringList texts(const QList<cm::ChatMessage> &messages)
{
    QStringList out;
    for (const cm::ChatMessage &message : messages)
        out.append(message.text);
    return out;
}

cm::ChatMessage messageOf(const QString &text, const QString &author = QStringLiteral("me"))
{
    return cm::ChatMessage{author, author, text, QDateTime::currentDateTime()};
}

// The frame the fake gets for a logical size at the top right of its
// 1920 x 1040 work area.
QRect topRight(QSize size)
{
    return QRect(QPoint(1920 - size.width(), 0), size);
}

} // namespace

class TstChatKeys : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void equality_data()
    {
        QTest::addColumn<qint64>("a");
        QTest::addColumn<QString>("peerB");
        QTest::addColumn<qint64>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("one peer, two connections") << qint64(5) << "p" << qint64(9) << true;
        QTest::newRow("a connection and the client mode") << qint64(5) << "p" << qint64(-1) << false;
        QTest::newRow("the other connection and the client mode") << qint64(9) << "p" << qint64(-1) << false;
        QTest::newRow("both in the client mode") << qint64(-1) << "p" << qint64(-1) << true;
        QTest::newRow("two peers") << qint64(5) << "q" << qint64(5) << false;
    }
    void equality()
    {
        QFETCH(qint64, a);
        QFETCH(QString, peerB);
        QFETCH(qint64, b);
        QFETCH(bool, equal);
        const cm::MessageKey keyA{QStringLiteral("p"), a};
        const cm::MessageKey keyB{peerB, b};
        QCOMPARE(keyA == keyB, equal);
        QCOMPARE(keyB == keyA, equal);
        if (equal)
            QCOMPARE(qHash(keyA), qHash(keyB));
    }

    // A lookup under the new connection finds the conversation stored under
    // the old one; re-keying stores the new id in the map and the order.
    void rekeying()
    {
        TestWindow window;
        cm::ChatModel &chat = *window.windowSession->chatModel;
        QCOMPARE(chat.currentKey().peerId, QString());
        QCOMPARE(chat.currentKey().connId, int64_t(-2));
        QVERIFY(!chat.currentUser());
        chat.insertMessage(cm::MessageKey{"q", 3}, messageOf("other", "q"));
        chat.insertMessage(cm::MessageKey{"p", 5}, messageOf("hello", "p"));
        QCOMPARE(chat.keys().at(1).connId, int64_t(5));
        QCOMPARE(texts(chat.messages(cm::MessageKey{"p", 9})), QStringList{"hello"});
        // The first key a conversation made is the current one; "p" is not.
        QCOMPARE(chat.currentKey().peerId, QStringLiteral("q"));
        chat.updateConnIdOfKey(cm::MessageKey{"p", 9});
        QCOMPARE(chat.keys().size(), 2);
        QCOMPARE(chat.keys().last().peerId, QStringLiteral("p"));
        QCOMPARE(chat.keys().last().connId, int64_t(9));
        QCOMPARE(chat.currentKey().peerId, QStringLiteral("q"));
        chat.changeCurrentKey(cm::MessageKey{"p", 9});
        QCOMPARE(chat.currentKey().connId, int64_t(9));
        QCOMPARE(chat.currentUser()->id, QStringLiteral("p"));
        QCOMPARE(texts(chat.messages(chat.currentKey())), QStringList{"hello"});
        // The client-mode conversation of the same peer is another one.
        QVERIFY(!chat.hasConversation(cm::MessageKey{"p", -1}));
    }
};

class TstChatCm : public QObject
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

    // A visitor that chatted under connection 5 drops and comes back as 9:
    // its conversation moves to the new connection, and a reply goes there.
    void reconnection()
    {
        ChatCmHarness h;
        h.arrive({{"peer_id", "500000008"}, {"conn_id", 8}});
        const int64_t first = h.arrive({{"peer_id", "500000001"}, {"name", "Bea"}, {"conn_id", 5}});
        QCOMPARE(first, int64_t(5));
        h.act(first, {{"do", "chat"}, {"text", "before the drop"}});
        QTRY_VERIFY(h.chat().hasConversation(cm::MessageKey{"500000001", 5}));
        h.act(first, {{"do", "drop"}, {"reconnect_ms", 0}});
        QTRY_VERIFY(h.server().findClient(9));
        QCOMPARE(h.client(9).peerId, QStringLiteral("500000001"));
        bool stored = false;
        for (const cm::MessageKey &key : h.chat().keys())
            stored = stored || (key.peerId == QLatin1String("500000001") && key.connId == 9);
        QVERIFY(stored);
        h.chat().changeCurrentKey(cm::MessageKey{"500000001", 9});
        QCOMPARE(texts(h.chat().messages(h.chat().currentKey())), QStringList{"before the drop"});
        QCOMPARE(h.chat().currentUser()->name, QStringLiteral("Bea"));
        h.chat().send(messageOf("  welcome back "));
        h.window.barrier();
        QJsonArray sent;
        for (const QJsonValue &entry : h.sim.entries()) {
            if (entry[QStringLiteral("op")] == QLatin1String("cm_send_chat"))
                sent.append(entry[QStringLiteral("args")]);
        }
        QJsonArray expected;
        expected.append(QJsonArray{9, "welcome back"});
        QCOMPARE(sent, expected);
    }

    // Where a message goes with the side page open on the selected client.
    void receiveRules_data()
    {
        QTest::addColumn<bool>("fromSelected");
        QTest::addColumn<bool>("inputFocused");
        QTest::addColumn<int>("senderUnread");
        QTest::addColumn<bool>("senderSelected");
        QTest::newRow("the selected client, typing") << true << true << 0 << true;
        QTest::newRow("another client while typing") << false << true << 1 << false;
        QTest::newRow("another client, input unfocused") << false << false << 0 << true;
    }
    void receiveRules()
    {
        QFETCH(bool, fromSelected);
        QFETCH(bool, inputFocused);
        QFETCH(int, senderUnread);
        QFETCH(bool, senderSelected);
        ChatCmHarness h;
        const int64_t a = h.arrive({{"peer_id", "500000001"}, {"name", "Ann"}});
        const int64_t b = h.arrive({{"peer_id", "500000002"}, {"name", "Ben"}});
        h.server().jumpTo(a);
        h.chat().changeCurrentKey(cm::MessageKey{"500000001", a});
        await(h.chat().toggleCMSidePage());
        QVERIFY(h.chat().isShowCMSidePage());
        h.chat().inputNode.hasFocus.set(inputFocused);
        const int64_t sender = fromSelected ? a : b;
        h.act(sender, {{"do", "chat"}, {"text", "hi"}});
        QTRY_COMPARE(h.chat().messages(cm::MessageKey{h.client(sender).peerId, sender}).size(), qsizetype(1));
        h.window.barrier();
        QCOMPARE(h.unread(sender), senderUnread);
        QCOMPARE(h.selectedKey(), QString::number(senderSelected ? sender : a));
        QCOMPARE(h.chat().messages(cm::MessageKey{h.client(sender).peerId, sender}).first().authorName, h.client(sender).name);
        // The panel's own badge is never touched here.
        QCOMPARE(h.chat().unreadCount.value(), 0);
    }

    // A burst of lines from another client while the user types: each
    // counts unread, though the window steps run once for the burst.
    void burstCountsEveryLine()
    {
        ChatCmHarness h;
        const int64_t a = h.arrive({{"peer_id", "500000001"}, {"name", "Ann"}});
        const int64_t b = h.arrive({{"peer_id", "500000002"}, {"name", "Ben"}});
        h.server().jumpTo(a);
        h.chat().changeCurrentKey(cm::MessageKey{"500000001", a});
        h.chat().inputNode.hasFocus.set(true);
        h.window.barrier();
        LogCapture log;
        for (int i = 0; i < 5; ++i)
            h.chat().receive(b, QStringLiteral("line %1").arg(i));
        QTRY_COMPARE(h.unread(b), 5);
        h.window.barrier();
        QCOMPARE(h.unread(b), 5);
        QCOMPARE(h.selectedKey(), QString::number(a));
        QCOMPARE(texts(h.chat().messages(cm::MessageKey{"500000002", b})).first(), QStringLiteral("line 4"));
        // Brought up once, not once per line.
        QCOMPARE(log.count(QStringLiteral("Bring window 'null' on top")), 1);
    }

    // A conversation keeps its newest lines up to the cap; the count of
    // lines put in goes on, so a panel can tell what it has not shown.
    void capDropsTheOldest()
    {
        ChatCmHarness h;
        const int64_t a = h.arrive({{"peer_id", "500000001"}});
        const cm::MessageKey key{"500000001", a};
        for (int i = 0; i < cm::ChatModel::kMaxMessages + 5; ++i)
            h.chat().insertMessage(key, messageOf(QString::number(i)));
        const QList<cm::ChatMessage> kept = h.chat().messages(key);
        QCOMPARE(kept.size(), cm::ChatModel::kMaxMessages);
        QCOMPARE(kept.first().text, QString::number(cm::ChatModel::kMaxMessages + 4));
        QCOMPARE(kept.last().text, QStringLiteral("5"));
        QCOMPARE(h.chat().conversation(key)->added, uint64_t(cm::ChatModel::kMaxMessages + 5));
    }

    // A message of a connection nobody lists, or without text, is dropped.
    void dropped()
    {
        ChatCmHarness h;
        const int64_t a = h.arrive({{"peer_id", "500000001"}});
        LogCapture log;
        h.chat().receive(99, QStringLiteral("lost"));
        QVERIFY(log.contains(QStringLiteral("Failed to receive msg, peerId is null")));
        h.chat().receive(a, QString());
        QVERIFY(h.chat().keys().isEmpty());
        QVERIFY(!h.chat().isShowCMSidePage());
    }

    // The second message arrives while the first one's window step is under
    // way: both are stored in the order they came.
    void arrivalOrder()
    {
        ChatCmHarness h;
        const int64_t a = h.arrive({{"peer_id", "500000001"}});
        await(shell::hideCmWindow(shell::CmWindow{h.window.engine, h.windowManager, h.windowSize, h.window.core()}));
        bool heldBack = false;
        h.windowManager.duringCall = [&](const engine::FakeWindowManager::Call &) {
            heldBack = true;
            h.chat().receive(a, QStringLiteral("second"));
        };
        h.chat().receive(a, QStringLiteral("first"));
        QTRY_VERIFY(heldBack);
        h.window.barrier();
        // Newest first.
        QCOMPARE(texts(h.chat().messages(cm::MessageKey{"500000001", a})), (QStringList{"second", "first"}));
        QVERIFY(h.chat().isShowCMSidePage());
        QCOMPARE(h.frames(), QList<QRect>{topRight(shell::kCmWindowSizeWithChat)});
    }

    // Opening: the unread count of the selected client goes, the window grows,
    // then the page shows its side part; the input asks for the focus 100 ms
    // later. Closing: the side part goes first, then the window shrinks.
    void sidePage()
    {
        ChatCmHarness h;
        const int64_t a = h.arrive({{"peer_id", "500000001"}});
        h.server().jumpTo(a);
        h.client(a).unreadChatMessageCount->set(3);
        QList<QPair<bool, qsizetype>> notified;
        const int listener = h.chat().changes.listen([&](int) { notified.append({h.chat().isShowCMSidePage(), h.frames().size()}); });
        const int focusRequests = h.chat().inputNode.focusRequests.value();

        await(h.chat().toggleCMSidePage());
        QCOMPARE(h.frames(), QList<QRect>{topRight(shell::kCmWindowSizeWithChat)});
        QCOMPARE(notified, (QList<QPair<bool, qsizetype>>{{true, 1}}));
        QCOMPARE(h.unread(a), 0);
        QVERIFY(!h.chat().isSidePageBusy());
        h.window.clock->advance(99ms);
        QCOMPARE(h.chat().inputNode.focusRequests.value(), focusRequests);
        h.window.clock->advance(1ms);
        QCOMPARE(h.chat().inputNode.focusRequests.value(), focusRequests + 1);

        notified.clear();
        await(h.chat().toggleCMSidePage());
        QCOMPARE(notified, (QList<QPair<bool, qsizetype>>{{false, 1}}));
        QCOMPARE(h.frames(), (QList<QRect>{topRight(shell::kCmWindowSizeWithChat), topRight(shell::kCmWindowSize)}));
        h.chat().changes.unlisten(listener);
    }

    // A second toggle while the window resizes does nothing.
    void sidePageBusy()
    {
        ChatCmHarness h;
        h.arrive({{"peer_id", "500000001"}});
        std::function<void(const engine::FakeWindowManager::Call &)> retoggle = [&](const engine::FakeWindowManager::Call &call) {
            if (call.method != QLatin1String("setFrame")) {
                h.windowManager.duringCall = retoggle;
                return;
            }
            QVERIFY(h.chat().isSidePageBusy());
            await(h.chat().toggleCMSidePage());
            QVERIFY(!h.chat().isShowCMSidePage());
        };
        h.windowManager.duringCall = retoggle;
        await(h.chat().toggleCMSidePage());
        QVERIFY(h.chat().isShowCMSidePage());
        QVERIFY(!h.chat().isSidePageBusy());
        QCOMPARE(h.frames().size(), 1);
    }

    // A visitor's call comes in, is accepted and stopped; the model follows
    // the core's events.
    void voiceCall()
    {
        ChatCmHarness h;
        const int64_t a = h.arrive({{"peer_id", "500000001"}});
        h.act(a, {{"do", "voice_call"}});
        QTRY_COMPARE(h.chat().voiceCallStatus.value(), cm::VoiceCallStatus::incoming);
        QVERIFY(h.client(a).incomingVoiceCall);
        await(h.window.core().cmHandleIncomingVoiceCall(int32_t(a), true));
        QTRY_COMPARE(h.chat().voiceCallStatus.value(), cm::VoiceCallStatus::connected);
        QTRY_VERIFY(h.client(a).inVoiceCall);
        QVERIFY(!h.client(a).incomingVoiceCall);
        await(h.window.core().cmCloseVoiceCall(int32_t(a)));
        QTRY_COMPARE(h.chat().voiceCallStatus.value(), cm::VoiceCallStatus::notStarted);
        QTRY_VERIFY(!h.client(a).inVoiceCall);
    }

    // A visitor described with a reply answers a line sent to it.
    void visitorReply()
    {
        ChatCmHarness h;
        const int64_t a = h.arrive({{"peer_id", "500000001"}, {"reply", QJsonObject{{"text", "noted"}}}, {"latency_ms", 0}});
        h.chat().changeCurrentKey(cm::MessageKey{"500000001", a});
        h.chat().send(messageOf("are you there?"));
        QTRY_COMPARE(texts(h.chat().messages(h.chat().currentKey())), (QStringList{"noted", "are you there?"}));
    }

private:
    SimControl m_sim;
};

// A session window's chat with the peer 100000001.
class TstChatClientMode : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", "100000001"}}})); }
    void cleanup() { m_sim({{"op", "reset"}}); }

    void floatingWindow()
    {
        TestWindow window;
        auto ffi = window.open(QStringLiteral("100000001"));
        QVERIFY(tavelin::test::waitConnected(*ffi));
        cm::ChatModel &chat = *ffi->chatModel;
        const cm::MessageKey key{QStringLiteral("100000001"), cm::ChatModel::clientModeID};
        chat.changeCurrentKey(key);
        chat.insertMessage(cm::MessageKey{"400000001", 5}, messageOf("served"));
        chat.send(messageOf("hello"));
        QVERIFY(!chat.isChatOverlayShown());
        QVERIFY(!chat.middleBlocked());
        // The peer's answer opens the window where it starts, on the turn
        // after the answer is stored.
        QTRY_COMPARE(texts(chat.messages(key)), (QStringList{"Got it: hello", "hello"}));
        QTRY_VERIFY(chat.isChatOverlayShown());
        QCOMPARE(chat.chatWindowStart().value_or(QPointF()), QPointF(20, 80));
        QVERIFY(chat.middleBlocked());
        QVERIFY(chat.chatWindowActive.value());

        chat.onVoiceCallIncoming();
        QCOMPARE(chat.voiceCallStatus.value(), cm::VoiceCallStatus::notStarted);

        chat.resetClientMode();
        QVERIFY(chat.messages(key).isEmpty());
        QVERIFY(chat.hasConversation(key));
        QCOMPARE(texts(chat.messages(cm::MessageKey{"400000001", 5})), QStringList{"served"});

        chat.close();
        QVERIFY(!chat.isChatOverlayShown());
        QVERIFY(!chat.middleBlocked());
    }

private:
    SimControl m_sim;
};

TAVELIN_TEST(TstChatKeys)
TAVELIN_TEST(TstChatCm)
TAVELIN_TEST(TstChatClientMode)

#include "tst_chat_model.moc"
