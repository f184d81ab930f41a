// The chat panel over the stand-in core: sending through a session with a
// simulated peer and its reply, the Enter key and the two Shift keys, the
// bubbles' look, times and date lines, the connection manager's read-only
// rule, and the typed text outliving the panel.
#include "await_task.h"
#include "sim_control.h"
#include "test_main.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "cm/chat_model.h"
#include "cm/server_model.h"
#include "dialogs/chat_page.h"
#include "dialogs/chat_view.h"
#include "engine/engine.h"
#include "session/cursor_model.h"
#include "session/ffi.h"
#include "shell/launch.h"

#include <QJsonArray>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace quillon;
using namespace quillon::dialogs;
using namespace tavelin::test;

namespace {

const QString kChatPeer = QStringLiteral("100000001");
const QString kChatClient = QStringLiteral(R"({"id":5,"authorized":true,"is_file_transfer":false,"is_view_camera":false,"is_terminal":false,"port_forward":"","name":"ada","avatar":"","peer_id":"400000001","keyboard":true,"clipboard":true,"audio":true,"file":true,"restart":true,"recording":true,"block_input":true,"privacy_mode":false,"disconnected":false,"from_switch":false,"in_voice_call":false,"incoming_voice_call":false})");

// xkb key codes of the two Shift keys.
constexpr quint32 kXkbLeftShift = 50;
constexpr quint32 kXkbRightShift = 62;

// A window of the kind over the stand-in core with its window-wide session
// object; its sessions are closed and its calls answered before it goes.
struct ChatWindow
{
    explicit ChatWindow(shell::DesktopType type)
    {
        engine.setWindowId(1);
        shell::WindowGlobals::of(engine).thisDesktopType = type;
        platform = PlatformFFI::install(engine, libraryPath("quillon"));
        await(platform->init(type == shell::DesktopType::cm ? QStringLiteral("cm") : QStringLiteral("remote")));
        windowSession = session::FFI::create(engine);
        engine.registry().put(windowSession);
    }
    ~ChatWindow()
    {
        if (session && !session->peerId().isEmpty())
            await(session->close());
        barrier();
        session.reset();
        windowSession.reset();
    }

    // Connected: the peer sent its cursor position.
    std::shared_ptr<session::FFI> connect(const QString &peerId)
    {
        session = session::FFI::create(engine);
        session->start(peerId, {});
        if (!QTest::qWaitFor([this] { return session->cursorModel->x != -10000; }, 10000))
            return nullptr;
        return session;
    }
    void barrier()
    {
        await(platform->ffiBind().mainGetOption(QStringLiteral("barrier")));
        QCoreApplication::processEvents();
    }

    engine::Engine engine;
    std::shared_ptr<PlatformFFI> platform;
    std::shared_ptr<session::FFI> windowSession;
    std::shared_ptr<session::FFI> session;
};

// A shown window holding one chat page.
struct ChatHost
{
    QWidget window;
    ChatPage *page = nullptr;

    ChatHost(engine::Engine &engine, std::shared_ptr<cm::ChatModel> model, std::optional<ChatPageType> type = std::nullopt)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        page = new ChatPage(engine, std::move(model), type, &window);
        layout->addWidget(page);
        window.resize(500, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    ChatView *view() const { return page->view(); }
    ChatInputLine *input() const { return view()->inputLine(); }
};

void sendKey(QWidget *target, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, quint32 native = 0,
             const QString &text = {})
{
    QKeyEvent event(type, key, modifiers, native, 0, 0, text);
    QApplication::sendEvent(target, &event);
}

// Enter, with a Shift key held when shiftCode is not 0.
void pressEnter(QWidget *input, quint32 shiftCode = 0)
{
    const Qt::KeyboardModifiers held = shiftCode ? Qt::ShiftModifier : Qt::NoModifier;
    if (shiftCode)
        sendKey(input, QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, shiftCode);
    sendKey(input, QEvent::KeyPress, Qt::Key_Return, held, 36, QStringLiteral("\r"));
    sendKey(input, QEvent::KeyRelease, Qt::Key_Return, held, 36);
    if (shiftCode)
        sendKey(input, QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, shiftCode);
}

// Where a bubble sits in its list: -1 at the leading edge, 1 at the trailing one.
int sideOf(ChatView *view, ChatBubble *bubble)
{
    QWidget *list = view->scrollArea()->widget();
    const QRect box(bubble->mapTo(list, QPoint(0, 0)), bubble->size());
    const int before = box.left();
    const int after = list->width() - box.right();
    return before < after ? -1 : 1;
}

QDateTime localTime(int day, int hour, int minute)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute));
}

cm::ChatMessage message(const QString &author, const QString &text, const QDateTime &time)
{
    return cm::ChatMessage{author, author, text, time};
}

QJsonArray chatSends(SimControl &sim, const char *op)
{
    QJsonArray out;
    for (const auto &entry : sim({{"op", "journal"}})[QStringLiteral("entries")].toArray()) {
        if (entry[QStringLiteral("op")].toString() == QLatin1String(op))
            out.append(entry[QStringLiteral("args")]);
    }
    return out;
}

} // namespace

class TstChatPage : public QObject
{
    Q_OBJECT

    SimControl m_sim;

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        const QJsonObject peer{{"id", kChatPeer}, {"hostname", "chat-desk"}, {"latency_ms", 0}, {"fps", 0}};
        QCOMPARE(m_sim({{"op", "set_peers"}, {"peers", QJsonArray{peer}}})[QStringLiteral("skipped")].toInt(), 0);
        m_sim({{"op", "journal"}, {"enable", true}});
        m_sim({{"op", "journal"}, {"clear", true}});
    }
    void cleanupTestCase()
    {
        m_sim({{"op", "journal"}, {"enable", false}});
        m_sim({{"op", "reset"}});
    }

    // A line typed in a session goes to the peer and shows on this side;
    // the simulated user's answer shows on the other.
    void sessionConversation()
    {
        ChatWindow window(shell::DesktopType::remote);
        auto ffi = window.connect(kChatPeer);
        QVERIFY(ffi);
        ffi->chatModel->changeCurrentKey(cm::MessageKey{kChatPeer, cm::ChatModel::clientModeID});
        ChatHost host(window.engine, ffi->chatModel);

        QTest::keyClicks(host.input(), QStringLiteral("hello"));
        pressEnter(host.input());
        QCOMPARE(host.input()->toPlainText(), QString());
        QTRY_COMPARE(chatSends(m_sim, "session_send_chat").size(), 1);
        QCOMPARE(chatSends(m_sim, "session_send_chat").first(), (QJsonArray{ffi->sessionId, "hello"}));
        // The panel shows the model's lines on the next turn of the event loop.
        QTRY_COMPARE(host.view()->bubbles().size(), 1);
        ChatBubble *mine = host.view()->bubbles().first();
        QCOMPARE(mine->textLabel()->text(), QStringLiteral("hello"));

        QTRY_COMPARE_WITH_TIMEOUT(host.view()->bubbles().size(), 2, 10000);
        ChatBubble *reply = host.view()->bubbles().last();
        QCOMPARE(reply->textLabel()->text(), QStringLiteral("Got it: hello"));
        QCOMPARE(sideOf(host.view(), mine), 1);
        QCOMPARE(sideOf(host.view(), reply), -1);
        // Neither author id is blank.
        QCOMPARE(mine->color(), QColor::fromRgba(kChatBlueGrey));
        QCOMPARE(reply->color(), QColor::fromRgba(kChatBlueGrey));
        // The bubble of the first line was kept, not made again.
        QCOMPARE(host.view()->bubbles().first(), mine);
        window.barrier();
    }

    // Enter sends and clears unless the left Shift key is held; an empty line
    // takes no Enter and a line of blanks sends nothing.
    void enterKey_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<quint32>("shift");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("left");

        QTest::newRow("Enter sends") << "hello" << 0u << "hello" << "";
        QTest::newRow("surrounding blanks go") << "  hi there " << 0u << "hi there" << "";
        QTest::newRow("Left Shift makes a new line") << "hello" << kXkbLeftShift << "" << "hello\n";
        QTest::newRow("Right Shift does not") << "hello" << kXkbRightShift << "hello" << "";
        QTest::newRow("blanks send nothing") << "   " << 0u << "" << "";
        QTest::newRow("empty line") << "" << 0u << "" << "";
    }
    void enterKey()
    {
        QFETCH(QString, typed);
        QFETCH(quint32, shift);
        QFETCH(QString, sent);
        QFETCH(QString, left);

        ChatWindow window(shell::DesktopType::cm);
        auto ffi = window.windowSession;
        ffi->serverModel->addConnection(QJsonObject{{"client", kChatClient}});
        ffi->chatModel->changeCurrentKey(cm::MessageKey{QStringLiteral("400000001"), 5});
        ChatHost host(window.engine, ffi->chatModel, ChatPageType::desktopCM);

        QTest::keyClicks(host.input(), typed);
        pressEnter(host.input(), shift);
        QCOMPARE(host.input()->toPlainText(), left);
        QCOMPARE(ffi->chatModel->inputText.value(), left);
        window.barrier();
        const QJsonArray sends = chatSends(m_sim, "cm_send_chat");
        if (sent.isEmpty()) {
            QCOMPARE(sends.size(), 0);
            QCOMPARE(host.view()->bubbles().size(), 0);
        } else {
            QCOMPARE(sends.size(), 1);
            QCOMPARE(sends.first(), (QJsonArray{5, sent}));
            QCOMPARE(host.view()->bubbles().size(), 1);
            QCOMPARE(host.view()->bubbles().first()->textLabel()->text(), sent);
        }
    }

    // The send button hands the line to the model, which trims it.
    void sendButton()
    {
        ChatWindow window(shell::DesktopType::cm);
        auto ffi = window.windowSession;
        ffi->serverModel->addConnection(QJsonObject{{"client", kChatClient}});
        ffi->chatModel->changeCurrentKey(cm::MessageKey{QStringLiteral("400000001"), 5});
        ChatHost host(window.engine, ffi->chatModel, ChatPageType::desktopCM);
        QTest::keyClicks(host.input(), QStringLiteral(" ok "));
        QTest::mouseClick(host.view()->sendButton(), Qt::LeftButton);
        QCOMPARE(host.input()->toPlainText(), QString());
        window.barrier();
        QCOMPARE(chatSends(m_sim, "cm_send_chat"), (QJsonArray{QJsonValue(QJsonArray{5, "ok"})}));
        QCOMPARE(host.view()->bubbles().size(), 1);
        QCOMPARE(sideOf(host.view(), host.view()->bubbles().first()), 1);
    }

    // Without a conversation for the current key the list is empty and the
    // line takes text; the text and the history outlive the panel, which by
    // default shows the window-wide session object's model.
    void noConversationYetAndReopening()
    {
        ChatWindow window(shell::DesktopType::cm);
        auto model = window.windowSession->chatModel;
        {
            ChatHost host(window.engine, {});
            QCOMPARE(host.page->chatModel(), model);
            QVERIFY(!model->hasConversation(model->currentKey()));
            QCOMPARE(host.view()->bubbles().size(), 0);
            QVERIFY(host.view()->inputRow()->isVisible());
            QCOMPARE(host.input()->placeholderText(), QStringLiteral("Write a message"));
            QTest::keyClicks(host.input(), QStringLiteral("draft"));
            QCOMPARE(model->inputText.value(), QStringLiteral("draft"));
        }
        window.windowSession->serverModel->addConnection(QJsonObject{{"client", kChatClient}});
        model->receive(5, QStringLiteral("hi"));
        ChatHost again(window.engine, model);
        QCOMPARE(again.input()->toPlainText(), QStringLiteral("draft"));
        QCOMPARE(again.view()->bubbles().size(), 1);
    }

    // The connection manager's panel offers no input for a connection that
    // ended; the history stays.
    void readOnly_data()
    {
        QTest::addColumn<bool>("cm");
        QTest::addColumn<QString>("connection"); // "connected", "disconnected", "none"
        QTest::addColumn<bool>("input");

        QTest::newRow("connected") << true << "connected" << true;
        QTest::newRow("disconnected") << true << "disconnected" << false;
        QTest::newRow("no such connection") << true << "none" << true;
        QTest::newRow("disconnected, no type") << false << "disconnected" << true;
    }
    void readOnly()
    {
        QFETCH(bool, cm);
        QFETCH(QString, connection);
        QFETCH(bool, input);

        ChatWindow window(shell::DesktopType::cm);
        auto ffi = window.windowSession;
        ffi->serverModel->addConnection(QJsonObject{{"client", kChatClient}});
        ffi->chatModel->receive(5, QStringLiteral("hello"));
        if (connection == QLatin1String("none"))
            ffi->serverModel->onClientRemove(QJsonObject{{"id", "5"}, {"close", "true"}});
        ChatHost host(window.engine, ffi->chatModel, cm ? std::optional(ChatPageType::desktopCM) : std::nullopt);
        QVERIFY(host.view()->inputRow()->isVisible());
        // The connection ends while the panel shows.
        if (connection == QLatin1String("disconnected"))
            ffi->serverModel->onClientRemove(QJsonObject{{"id", "5"}, {"close", "false"}});
        QCOMPARE(host.view()->inputRow()->isVisible(), input);
        QCOMPARE(host.page->isReadOnly(), !input);
        QCOMPARE(host.view()->bubbles().size(), 1);
    }

    // Blank author ids (empty or white space) give the accent colour and
    // trailing text; every other author blue-grey and leading text.
    void bubbleLook_data()
    {
        QTest::addColumn<QString>("author");
        QTest::addColumn<bool>("accent");

        QTest::newRow("empty id") << "" << true;
        QTest::newRow("white space") << " \t" << true;
        QTest::newRow("peer") << "400000001" << false;
    }
    void bubbleLook()
    {
        QFETCH(QString, author);
        QFETCH(bool, accent);

        ChatView view;
        view.resize(500, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setMessages(cm::ChatUser{QStringLiteral("me"), QStringLiteral("Me")},
                         {message(author, QStringLiteral("some words"), localTime(14, 9, 5))});
        ChatBubble *bubble = view.bubbles().first();
        const QColor expected = QColor::fromRgba(accent ? kChatAccent : kChatBlueGrey);
        const QImage drawn = bubble->grab().toImage();
        QCOMPARE(drawn.pixelColor(4, drawn.height() / 2).rgb(), expected.rgb());
        const Qt::Alignment side = accent ? Qt::AlignTrailing : Qt::AlignLeading;
        QVERIFY(bubble->textLabel()->alignment() & side);
        QCOMPARE(bubble->textLabel()->palette().color(QPalette::WindowText), QColor(Qt::white));
        QVERIFY(bubble->textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    // Times as H:mm in local time; one date line before each day's first message.
    void timesAndDays()
    {
        ChatView view;
        view.resize(500, 500);
        view.show();
        const cm::ChatUser me{QStringLiteral("me"), QStringLiteral("Me")};
        view.setMessages(me, {message(QStringLiteral("p"), QStringLiteral("morning"), localTime(13, 9, 5)),
                              message(QStringLiteral("me"), QStringLiteral("later"), localTime(14, 14, 30)),
                              message(QStringLiteral("p"), QStringLiteral("same day"), localTime(14, 23, 59))});
        const QList<ChatBubble *> bubbles = view.bubbles();
        QCOMPARE(bubbles[0]->timeLabel()->text(), QStringLiteral("9:05"));
        QCOMPARE(bubbles[1]->timeLabel()->text(), QStringLiteral("14:30"));
        QCOMPARE(bubbles[2]->timeLabel()->text(), QStringLiteral("23:59"));
        const QList<QLabel *> days = view.dateSeparators();
        QCOMPARE(days.size(), 2);
        QCOMPARE(days[1]->text(), QLocale().toString(QDate(2026, 12, 14), QLocale::LongFormat));
        // In the list: day 13, its message, day 14, its two messages.
        QTRY_VERIFY(bubbles[0]->parentWidget()->y() > days[0]->y());
        QVERIFY(days[1]->y() > bubbles[0]->parentWidget()->y());
        QVERIFY(bubbles[1]->parentWidget()->y() > days[1]->y());
        QCOMPARE(chatTimeText(localTime(2, 0, 7)), QStringLiteral("0:07"));
    }

    // A long text wraps inside a bubble at most 70 % of the list's width, at
    // any width of the view.
    void longTextWidth()
    {
        ChatView view;
        view.resize(500, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QString text = QStringLiteral("a long line of words that goes on ").repeated(12);
        view.setMessages(cm::ChatUser{QStringLiteral("me"), {}}, {message(QStringLiteral("p"), text, localTime(14, 10, 0)),
                                                                   message(QStringLiteral("me"), text, localTime(14, 10, 1))});
        for (const int width : {500, 900, 320}) {
            view.resize(width, 500);
            QWidget *list = view.scrollArea()->widget();
            QTRY_COMPARE(list->width(), view.scrollArea()->viewport()->width());
            QCoreApplication::processEvents();
            for (ChatBubble *bubble : view.bubbles()) {
                QVERIFY2(bubble->width() <= list->width() * kChatBubbleWidthFactor,
                         qPrintable(QStringLiteral("%1 of %2").arg(bubble->width()).arg(list->width())));
                QVERIFY(bubble->width() > list->width() / 3);
            }
        }
    }

    // A long conversation: only the rows near what shows exist, and
    // scrolling makes the ones it reaches; the oldest lines go with their
    // date line while the first kept line keeps its own; a reader scrolled
    // back keeps the line they read in place.
    void longConversation()
    {
        ChatView view;
        view.resize(400, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const cm::ChatUser me{QStringLiteral("me"), {}};
        QList<cm::ChatMessage> lines;
        for (int i = 0; i < 2000; ++i)
            lines.append(message(i % 3 ? QStringLiteral("p") : QStringLiteral("me"), QStringLiteral("line %1").arg(i), localTime(13 + i / 1000, 9, i % 60)));
        view.setMessages(me, lines);
        QCOMPARE(view.messageCount(), 2000);
        QTRY_COMPARE(view.bubbles().last()->textLabel()->text(), QStringLiteral("line 1999"));
        QVERIFY2(view.bubbles().size() < 100, qPrintable(QString::number(view.bubbles().size())));
        QScrollBar *bar = view.scrollArea()->verticalScrollBar();
        bar->setValue(0);
        QCOMPARE(view.bubbles().first()->textLabel()->text(), QStringLiteral("line 0"));
        const QString day13 = QLocale().toString(QDate(2026, 12, 13), QLocale::LongFormat);
        const QString day14 = QLocale().toString(QDate(2026, 12, 14), QLocale::LongFormat);
        QCOMPARE(view.dateSeparators().first()->text(), day13);

        // Scrolled back to line 1200: it stays where the reader sees it.
        const auto rowOf = [&view](const QString &text) -> QWidget * {
            for (ChatBubble *bubble : view.bubbles()) {
                if (bubble->textLabel()->text() == text)
                    return bubble->parentWidget();
            }
            return nullptr;
        };
        bar->setValue(bar->maximum() / 2);
        QWidget *reading = nullptr;
        for (int i = 900; i < 1100 && !reading; ++i)
            reading = rowOf(QStringLiteral("line %1").arg(i));
        QVERIFY(reading);
        const QString read = static_cast<ChatBubble *>(reading->findChild<ChatBubble *>())->textLabel()->text();
        const int shownAt = reading->y() - bar->value();
        view.keepNewest(1500);
        QCOMPARE(view.messageCount(), 1500);
        QVERIFY(rowOf(read));
        QCOMPARE(rowOf(read)->y() - bar->value(), shownAt);

        bar->setValue(0);
        QCOMPARE(view.bubbles().first()->textLabel()->text(), QStringLiteral("line 500"));
        QCOMPARE(view.dateSeparators().first()->text(), day13);
        // Into the next day: its own date line comes first.
        view.keepNewest(900);
        bar->setValue(0);
        QCOMPARE(view.bubbles().first()->textLabel()->text(), QStringLiteral("line 1100"));
        QCOMPARE(view.dateSeparators().first()->text(), day14);
        QCOMPARE(view.dateSeparators().size(), 1);
        QVERIFY(view.dateSeparators().first()->y() < view.bubbles().first()->parentWidget()->y());
        // New lines append after the kept ones.
        view.appendMessages(me, {message(QStringLiteral("p"), QStringLiteral("newest"), localTime(15, 8, 0))});
        QCOMPARE(view.messageCount(), 901);
        bar->setValue(bar->maximum());
        QCOMPARE(view.bubbles().last()->textLabel()->text(), QStringLiteral("newest"));
        QCOMPARE(view.dateSeparators().last()->text(), QLocale().toString(QDate(2026, 12, 15), QLocale::LongFormat));
    }

    // A flood into the connection manager's chat: the panel shows the
    // newest lines the model keeps, the last one at the end.
    void floodShowsTheNewest()
    {
        ChatWindow window(shell::DesktopType::cm);
        auto ffi = window.windowSession;
        ffi->serverModel->addConnection(QJsonObject{{"client", kChatClient}});
        ffi->chatModel->changeCurrentKey(cm::MessageKey{QStringLiteral("400000001"), 5});
        ChatHost host(window.engine, ffi->chatModel, ChatPageType::desktopCM);
        const int count = int(cm::ChatModel::kMaxMessages) + 200;
        for (int i = 0; i < count; ++i)
            ffi->chatModel->receive(5, QStringLiteral("line %1").arg(i));
        QTRY_COMPARE(host.view()->messageCount(), qsizetype(cm::ChatModel::kMaxMessages));
        QTRY_COMPARE(host.view()->bubbles().last()->textLabel()->text(), QStringLiteral("line %1").arg(count - 1));
        host.view()->scrollArea()->verticalScrollBar()->setValue(0);
        QCOMPARE(host.view()->bubbles().first()->textLabel()->text(), QStringLiteral("line 200"));
        window.barrier();
    }

    // A new message adds a bubble; the others stay the same widgets. A
    // different conversation replaces them.
    void keepsUnchangedBubbles()
    {
        ChatView view;
        view.resize(400, 400);
        view.show();
        const cm::ChatUser me{QStringLiteral("me"), {}};
        const auto first = message(QStringLiteral("p"), QStringLiteral("one"), localTime(14, 10, 0));
        view.setMessages(me, {first});
        QPointer<ChatBubble> kept = view.bubbles().first();
        view.setMessages(me, {first, message(QStringLiteral("me"), QStringLiteral("two"), localTime(14, 10, 1))});
        QCOMPARE(view.bubbles().size(), 2);
        QCOMPARE(view.bubbles().first(), kept.data());
        view.setMessages(me, {message(QStringLiteral("q"), QStringLiteral("other"), localTime(14, 11, 0))});
        QCOMPARE(view.bubbles().size(), 1);
        QVERIFY(kept.isNull());
        QCOMPARE(view.dateSeparators().size(), 1);
    }
};

TAVELIN_TEST(TstChatPage)
#include "tst_chat_page.moc"
