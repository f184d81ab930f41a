// The cloud desktop page over the local account service: its status while
// the relay opens and the computer answers, the automatic and the user's
// reconnection, closing at every wait, a size change and the tile path.
#include "desktop_rig.h"

#include "cloud/account_pc_session.h"
#include "cloud/desktop_page.h"
#include "cloud/pc_text_dialog.h"
#include "engine/engine.h"
#include "engine/fake_window_plugins.h"
#include "test_main.h"
#include "ui/my_theme.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <functional>

using namespace quillon::cloud;
using namespace tavelin::test;
using namespace tavelin::test::cloud_rig;

namespace {

// Starts from the rig's desktopTimeouts() and replaces only the automatic retry delay. The tune
// callback runs last, so it can override any value, the retry delay included.
AccountTimeouts pageTimeouts(std::chrono::milliseconds retry, std::function<void(AccountTimeouts &)> tune)
{
    AccountTimeouts t = desktopTimeouts();
    t.desktopRetry = retry;
    // Calling an empty std::function throws std::bad_function_call, and PageRig passes an empty
    // one by default.
    if (tune)
        tune(t);
    return t;
}

// Builds a delay fault for the account service. The tests attach it to the "authcookie" action,
// which keeps the page in its connecting state for ms milliseconds, long enough to be looked at or
// interrupted.
AccountService::Fault heldAnswer(int ms)
{
    AccountService::Fault fault;
    fault.kind = AccountService::Fault::Kind::delay;
    fault.delayMs = ms;
    return fault;
}

// A signed-in gateway and the page of one computer, pushed on a page stack as the account tab does.
struct PageRig
{
    // Signs in and waits for the result before any page exists. The outcome is only stored,
    // because a QVERIFY here would leave the constructor and not the test; each test therefore
    // checks signedIn before it calls open().
    explicit PageRig(ComputerDescription description, std::chrono::milliseconds retry = 60s,
                     std::function<void(AccountTimeouts &)> tune = {})
        : rig(description, pageTimeouts(retry, std::move(tune)))
        , window(screens)
        , stack(new QWidget)
    {
        signedIn = await(rig.gateway->login(QStringLiteral("demo"), QStringLiteral("demo-pass-1"))) == AccountLogin::signedIn;
        stack.resize(1000, 700);
        stack.show();
    }
    // Pushes a page that takes the computer for online, whatever the service says about it. The
    // page's close callback pops the stack, so a click on its end button brings the depth back to
    // 0.
    DesktopPage *open(bool desktopLayout = true, QString name = QStringLiteral("Desk"))
    {
        AccountComputer computer;
        computer.id = kDesktopComputer;
        computer.name = name;
        computer.online = true;
        // The connection count is static and so carries over from earlier tests. The baseline has
        // to be read before the page is built, or a relay opened early would be missing from
        // relays().
        relaysBefore = SimulatedAccountComputer::connections();
        page = new DesktopPage(engine, *rig.gateway, computer, desktopLayout, [this] { stack.pop(); }, &window);
        stack.push(page);
        return page;
    }
    // Relay connections since the last open(): 1 is the first connection, and each reconnection
    // adds one.
    int relays() const { return SimulatedAccountComputer::connections() - relaysBefore; }
    // Runs the event loop until the status equals the text exactly, and returns false on timeout.
    // A page that is already deleted counts as no match, so the wait fails instead of crashing.
    bool statusShows(const QString &text, int timeout = 20000)
    {
        return QTest::qWaitFor([&] { return page && page->statusText() == text; }, timeout);
    }
    bool desktopShows(int timeout = 20000)
    {
        return QTest::qWaitFor([&] { return page && page->body() == DesktopPage::Body::desktop; }, timeout);
    }
    // Nothing more happens for this long.
    static void quietFor(int ms) { QTest::qWait(ms); }

    // Order matters here. The window is constructed from screens, so screens comes first.
    // Destruction runs in reverse, so the stack goes before the window, the engine and the rig,
    // whose gateway the page was given.
    DesktopRig rig;
    quillon::engine::Engine engine;
    quillon::engine::FakeWindowSize screens;
    quillon::engine::FakeWindowManager window;
    quillon::ui::PageStack stack;
    // Becomes null when the page is deleted, which is how closing() sees that the page is really
    // gone and not just off the stack.
    QPointer<DesktopPage> page;
    bool signedIn = false;
    int relaysBefore = 0;
};

} // namespace

// Qt Test runs each private slot as a test, and runs one that has a matching _data slot once per
// row of its table. The class is declared in a .cpp file, so its moc output is included at the
// end.
class TstDesktopPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The first three columns set up the computer, the other four are what the page must show. An
    // empty credit or fault leaves that part of the description alone. Each row expects a single
    // relay, meaning no automatic reconnection.
    void statusFollowsThePhase_data()
    {
        QTest::addColumn<QString>("consent");
        QTest::addColumn<QString>("credit");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<int>("relays");
        // The only row without a retry button: the question is still open, so nothing has ended
        // yet.
        QTest::newRow("consent asked") << "ask" << "" << "" << "这台电脑要求在本机确认" << "" << false << 1;
        QTest::newRow("consent refused") << "deny" << "" << "" << "电脑端拒绝了连接" << "" << true << 1;
        QTest::newRow("4408") << "none" << "exhausted" << "" << "远控时长已用完，请到账户设置充值" << "" << true << 1;
        QTest::newRow("4409") << "none" << "alreadyactive" << "" << "此账号已有远控会话，请先结束原连接" << "" << true << 1;
        QTest::newRow("4503") << "none" << "unavailable" << "" << "暂时无法核对额度，请稍后重试" << "" << true << 1;
        // An end the session can name is shown and left to the user: a new relay would bring the same data.
        QTest::newRow("a picture it cannot show") << "none" << "" << "bomb" << "连接已中断" << "电脑发送了无法显示的画面数据" << true << 1;
        QTest::newRow("a message over 64 MiB") << "none" << "" << "65MiB" << "连接已中断" << "电脑发送的消息超过了 64 MiB 的上限" << true << 1;
    }
    void statusFollowsThePhase()
    {
        QFETCH(QString, consent);
        QFETCH(QString, credit);
        QFETCH(QString, fault);
        QFETCH(QString, text);
        QFETCH(QString, detail);
        QFETCH(bool, retry);
        QFETCH(int, relays);
        // Small: the end must not wait behind a backlog of tiles in the relay.
        ComputerDescription d = quietComputer(320, 240);
        d.consent = consent;
        // A refusal comes at once. For "ask" the answer is put off for 60 s, far beyond the 600 ms
        // of quiet below, so the page is still waiting when it is checked.
        d.consentAfterMs = consent == QLatin1String("deny") ? 0 : 60000;
        // Credit ends and faults are both timed at 300 ms.
        if (!credit.isEmpty()) {
            d.creditReason = credit;
            d.creditAtMs = 300;
        }
        if (!fault.isEmpty())
            d.faults = {{300, fault}};
        // A short automatic retry: none of these may use it.
        PageRig rig(d, 100ms);
        QVERIFY(rig.signedIn);
        rig.open();
        // The 65 MiB message takes its time through the relay under the sanitizers.
        QVERIFY(rig.statusShows(text, 60000));
        QTRY_COMPARE_WITH_TIMEOUT(rig.relays(), relays, 20000);
        // Checked again because the wait for the relay count runs the event loop, and the status
        // could have moved on meanwhile.
        QVERIFY(rig.statusShows(text));
        QCOMPARE(rig.page->statusDetail(), detail);
        QCOMPARE(rig.page->retryButton()->isVisible(), retry);
        QCOMPARE(rig.page->retryButton()->text(), QStringLiteral("重新连接"));
        QVERIFY(rig.page->appBar()->isVisible());
        // Six times the 100 ms retry delay: an automatic reconnection would have raised the relay
        // count or changed the status by now.
        PageRig::quietFor(600);
        QCOMPARE(rig.relays(), relays);
        QCOMPARE(rig.page->statusText(), text);
    }

    // Two delays of 1500 ms stretch the two waits so that both can be seen: the held "authcookie"
    // answer keeps the relay from opening, then the computer's latency keeps the first tile back.
    void connectingUntilTheRelayOpens()
    {
        ComputerDescription d = quietComputer();
        d.latencyMs = 1500; // the first tile comes late
        PageRig rig(d);
        QVERIFY(rig.signedIn);
        rig.rig.service.addFault(QStringLiteral("authcookie"), heldAnswer(1500));
        rig.open();
        // Compared without waiting: the text must be there as soon as open() returns.
        QCOMPARE(rig.page->statusText(), QStringLiteral("正在连接电脑…"));
        QVERIFY(rig.page->connecting());
        // isHidden() asks whether the icon itself was hidden, whereas isVisible() would also be
        // false because of a hidden parent.
        QVERIFY(rig.page->findChild<QLabel *>(QStringLiteral("desktopStatusIcon"))->isHidden());
        QVERIFY(rig.statusShows(QStringLiteral("正在等待电脑画面…")));
        // connecting() covers only the wait for the relay. It is already false here, although the
        // session is still in its opening phase and has no picture.
        QVERIFY(!rig.page->connecting());
        QCOMPARE(rig.page->session()->phase(), DesktopPhase::opening);
        QVERIFY(rig.desktopShows());
        // With the desktop body the app bar gives way to the picture, and the keyboard goes to the
        // surface without a click.
        QVERIFY(!rig.page->appBar()->isVisible());
        QCOMPARE(rig.page->desktopView()->surface(), QApplication::focusWidget());
    }

    // Follows the relay count: 1 on opening, 2 by the automatic retry after the first drop, still
    // 2 after the second drop, 3 by the user's click, and 4 by the automatic retry which that
    // click made available again.
    void aConnectedSessionIsReopenedOnce()
    {
        ComputerDescription d = quietComputer();
        d.dropAfterMs = 1500; // after every connect
        PageRig rig(d, 200ms);
        QVERIFY(rig.signedIn);
        rig.open();
        QVERIFY(rig.desktopShows());
        // The first drop: a second relay connection with no user action.
        QTRY_COMPARE_WITH_TIMEOUT(rig.relays(), 2, 20000);
        QVERIFY(rig.page->retriedAutomatically());
        QVERIFY(rig.desktopShows());
        // The second waits for the user.
        QVERIFY(rig.statusShows(QStringLiteral("连接已中断")));
        QVERIFY(rig.page->retryButton()->isVisible());
        QCOMPARE(rig.page->statusDetail(), QString());
        // Four times the 200 ms retry delay, so a second automatic attempt would have shown up as
        // relay 3.
        PageRig::quietFor(800);
        QCOMPARE(rig.relays(), 2);
        QTest::mouseClick(rig.page->retryButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(rig.relays(), 3, 20000);
        QVERIFY(rig.desktopShows());
        // The user's retry arms the automatic one again.
        QTRY_COMPARE_WITH_TIMEOUT(rig.relays(), 4, 20000);
    }

    // The consent question stays open for 60 s and the connection drops after 300 ms, so no tile
    // can come first. The page then reports a failed connection instead of an interrupted one, and
    // the automatic retry is not spent.
    void aSessionDroppedBeforeItsFirstTileIsNotReopened()
    {
        ComputerDescription d = quietComputer();
        d.consent = QStringLiteral("ask");
        d.consentAfterMs = 60000;
        d.dropAfterMs = 300;
        PageRig rig(d, 100ms);
        QVERIFY(rig.signedIn);
        rig.open();
        // It never showed the computer: not a lost connection.
        QVERIFY(rig.statusShows(QStringLiteral("未能连接到这台电脑")));
        PageRig::quietFor(600);
        QCOMPARE(rig.relays(), 1);
        QVERIFY(!rig.page->retriedAutomatically());
    }

    // A computer that answered pings and falls silent ends the session with the reason, no retry.
    void aComputerThatFallsSilentIsNamed()
    {
        ComputerDescription d = quietComputer(320, 240);
        // Pings every 100 ms against a silence limit of 1500 ms: some fifteen intervals fit into
        // the limit, so a single late answer does not end the session.
        PageRig rig(d, 100ms, [](AccountTimeouts &t) {
            t.desktopPing = 100ms;
            t.desktopSilence = 1500ms;
        });
        QVERIFY(rig.signedIn);
        rig.open();
        QVERIFY(rig.desktopShows());
        // At least three pings must have arrived before the stall, so that the silence follows a
        // working exchange. The pointer is tested first because the wait may run without a
        // computer connected.
        QTRY_VERIFY_WITH_TIMEOUT(rig.rig.computer && rig.rig.textsReceived().count(kPingText) >= 3, 20000);
        // The test sets no drop, so the end has to come from the silence limit, and the status
        // detail has to name it.
        rig.rig.computer->stall();
        QVERIFY(rig.statusShows(QStringLiteral("连接已中断")));
        QCOMPARE(rig.page->statusDetail(), QStringLiteral("电脑已停止响应"));
        QVERIFY(rig.page->retryButton()->isVisible());
        PageRig::quietFor(600);
        QCOMPARE(rig.relays(), 1);
    }

    void closing_data()
    {
        QTest::addColumn<bool>("whileTheRelayOpens");
        QTest::newRow("while the relay opens") << true;
        QTest::newRow("during the retry's second") << false;
    }
    // Ends the page in one of two waits. In the first row the "authcookie" answer is held for 800
    // ms. In the second the connection drops after 800 ms and the retry is due 1500 ms later.
    // Neither may carry on once the page is closed.
    void closing()
    {
        QFETCH(bool, whileTheRelayOpens);
        ComputerDescription d = quietComputer();
        d.dropAfterMs = 800;
        PageRig rig(d, 1500ms);
        QVERIFY(rig.signedIn);
        if (whileTheRelayOpens)
            rig.rig.service.addFault(QStringLiteral("authcookie"), heldAnswer(800));
        rig.open();
        if (whileTheRelayOpens) {
            // Waits until the service has seen the request, so that the click falls while the
            // answer is held and not before it was asked for.
            QTRY_VERIFY_WITH_TIMEOUT(rig.rig.service.controlActions.contains(QStringLiteral("authcookie")), 10000);
        } else {
            QVERIFY(rig.desktopShows());
            QVERIFY(rig.statusShows(QStringLiteral("连接已中断")));
            // The click below must fall inside the 1500 ms before the retry; this confirms that
            // the retry is still to come.
            QVERIFY(rig.page->retryPending());
        }
        rig.page->endButton()->click();
        // The stack is empty as soon as click() returns, but the page object may be deleted later,
        // hence the waiting check that follows.
        QCOMPARE(rig.stack.depth(), 0);
        QTRY_VERIFY(!rig.page);
        // Outlasts both the 800 ms held answer and the 1500 ms retry, so anything left over from
        // the closed page would have happened by now.
        PageRig::quietFor(2500);
        // Whether a relay was reached at all depends on timing in this row, so a missing computer
        // is accepted. If there is one, it must have been ended without a start.
        if (whileTheRelayOpens) {
            // The late socket was closed before the session could start the computer.
            if (rig.rig.computer) {
                QTRY_VERIFY_WITH_TIMEOUT(rig.rig.computer->ended(), 10000);
                QVERIFY(!rig.rig.textsReceived().contains(QStringLiteral("2")));
            }
        } else {
            QCOMPARE(rig.relays(), 1);
        }
    }

    void openingFailures_data()
    {
        QTest::addColumn<bool>("offline");
        QTest::newRow("offline computer") << true;
        QTest::newRow("control socket closed mid-connect") << false;
    }
    // Both failures come before any relay connection, so relays() must stay 0 and no detail is
    // shown. In the offline row the page was still told that the computer is online, so it learns
    // otherwise only from the service.
    void openingFailures()
    {
        QFETCH(bool, offline);
        PageRig rig(quietComputer(), 100ms);
        QVERIFY(rig.signedIn);
        if (offline)
            rig.rig.service.setComputerOnline(kDesktopComputer, false);
        else
            rig.rig.service.addFault(QStringLiteral("authcookie"), heldAnswer(5000));
        rig.open();
        if (!offline) {
            // The control connection may be dropped only after the request has reached the
            // service. The 5000 ms hold leaves room for that, so the drop falls between request
            // and answer.
            QTRY_VERIFY_WITH_TIMEOUT(rig.rig.service.controlActions.contains(QStringLiteral("authcookie")), 10000);
            rig.rig.service.dropControl();
        }
        QVERIFY(rig.statusShows(QStringLiteral("未能连接到这台电脑")));
        QCOMPARE(rig.page->statusDetail(), QString());
        QVERIFY(rig.page->retryButton()->isVisible());
        QVERIFY(!rig.page->connecting());
        QCOMPARE(rig.relays(), 0);
    }

    // "Type text" takes the keyboard as it shows: nothing typed there reaches the computer before
    // Send, Escape closes it, and the dialog has its own panel over the dark page.
    void typeTextTakesTheKeyboard()
    {
        using quillon::shell::MyTheme;
        PageRig rig(quietComputer(1280, 720));
        QVERIFY(rig.signedIn);
        MyTheme::apply(&rig.stack, quillon::shell::ThemeMode::light);
        // QApplication::focusWidget() is null while no window of the application is active, and
        // the focus checks and typed keys below depend on it.
        rig.stack.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&rig.stack));
        rig.open();
        QVERIFY(rig.desktopShows());
        QVERIFY(rig.rig.settle());
        AccountPcSession *view = rig.page->desktopView();
        QTRY_COMPARE(QApplication::focusWidget(), view->surface());
        // Frames from the opening are already counted here, so framesSince(from) returns only what
        // the page sends from now on. Without the settle() above, late opening frames would be
        // taken for typed keys.
        const qsizetype from = rig.rig.computer->receivedFrames().size();
        // Keys go where the keyboard is, as a user's do.
        auto type = [](const QString &text) { QTest::keyClicks(QApplication::focusWidget(), text); };

        view->bar()->button(QStringLiteral("发送文字"))->click();
        QPointer<PcTextDialog> dialog = rig.page->findChild<PcTextDialog *>();
        QVERIFY(dialog);
        // Checked without waiting: a key pressed right after the click would otherwise still go to
        // the surface and so to the computer.
        QCOMPARE(QApplication::focusWidget(), dialog->field());
        type(QStringLiteral("zq"));
        QCOMPARE(dialog->field()->toPlainText(), QStringLiteral("zq"));
        const QImage shot = rig.page->grab().toImage();
        // Samples a point in the middle of the dialog's width, 4 pixels below its top edge, in a
        // picture of the whole page. A dialog without a background of its own would show the dark
        // page there.
        QCOMPARE(QColor(shot.pixel(dialog->mapTo(rig.page, QPoint(dialog->width() / 2, 4)))).name(),
                 MyTheme::of(dialog).dialogBackground.name());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // The guarded pointer turns null when the dialog is deleted, so this waits for its
        // destruction and not just for it to be hidden.
        QTRY_VERIFY(!dialog);
        QTRY_COMPARE(QApplication::focusWidget(), view->surface());
        QVERIFY(rig.rig.settle()); // the page's pong follows whatever it sent before
        QCOMPARE(rig.rig.framesSince(from), QStringList());

        // The second round sends the text. The frame list must still be empty after typing, and
        // may grow only once the send button is clicked.
        view->bar()->button(QStringLiteral("发送文字"))->click();
        dialog = rig.page->findChild<PcTextDialog *>();
        QVERIFY(dialog);
        QCOMPARE(QApplication::focusWidget(), dialog->field());
        type(QStringLiteral("Hi"));
        QVERIFY(rig.rig.settle()); // the page's pong follows whatever it sent before
        QCOMPARE(rig.rig.framesSince(from), QStringList());
        dialog->sendButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(rig.rig.computer->state().typed, QStringLiteral("Hi"), 10000);
        QTRY_VERIFY(!dialog);
        QTRY_COMPARE(QApplication::focusWidget(), view->surface());
        // Sent as text, never as key frames.
        for (const QString &frame : rig.rig.framesSince(from))
            QVERIFY2(frame.startsWith(QLatin1String("0055")), qPrintable(frame));
    }

    // The app bar's name is plain text; its end button pops the page, whose session closes with 1000.
    void theEndButtonClosesTheSession()
    {
        PageRig rig(quietComputer());
        QVERIFY(rig.signedIn);
        // The markup in the name would be rendered as bold if the label were left to detect rich
        // text by itself.
        rig.open(true, QStringLiteral("<b>Desk</b> with a very long name that cannot fit"));
        QCOMPARE(rig.page->titleLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(rig.page->endButton()->toolTip(), QStringLiteral("结束连接"));
        QVERIFY(rig.desktopShows());
        QVERIFY(rig.rig.settle());
        rig.page->endButton()->click();
        QCOMPARE(rig.stack.depth(), 0);
        // The computer sees the close only after it has travelled through the relay, so the
        // journal is read once the computer reports its end.
        QTRY_VERIFY_WITH_TIMEOUT(rig.rig.computer->ended(), 10000);
        QCOMPARE(rig.rig.computer->journal().last().meaning, QStringLiteral("closed 1000"));
    }

    // A new screen size keeps the view, full screen and zoom; the surface says what it waits for.
    void aSizeChangeKeepsTheView()
    {
        PageRig rig(quietComputer(1920, 1080));
        QVERIFY(rig.signedIn);
        rig.open();
        QVERIFY(rig.desktopShows());
        QVERIFY(rig.rig.settle());
        AccountPcSession *view = rig.page->desktopView();
        view->toggleFullScreen();
        QTRY_VERIFY(rig.window.isFullScreen());
        view->zoomAt(QPointF(view->surface()->rect().center()), 1.5);
        QCOMPARE(view->scaleMode(), PcViewScale::zoom);
        // Taken after full screen and zoom are set, so the final comparison covers just the size
        // change and the tile after it.
        const int built = rig.page->bodiesBuilt();

        rig.rig.computer->send(SimulatedAccountComputer::sizeFrame(1280, 720));
        QTRY_COMPARE_WITH_TIMEOUT(rig.page->session()->screenSize(), QSize(1280, 720), 10000);
        // The new size arrives ahead of any picture: the old image is dropped and stays null until
        // a first tile comes. The body, the view object, full screen and zoom must survive this
        // gap.
        QVERIFY(rig.page->session()->screenImage().isNull());
        QCOMPARE(rig.page->body(), DesktopPage::Body::desktop);
        QCOMPARE(rig.page->desktopView(), view);
        QVERIFY(rig.window.isFullScreen());
        QCOMPARE(view->scaleMode(), PcViewScale::zoom);
        // The waiting text in the picture's place: light pixels on black.
        const QImage grab = view->surface()->grab().toImage();
        // Looks at every second pixel in both directions, a quarter of the surface, and counts
        // those with a grey value above 128. More than 20 of them means that text was drawn; an
        // all-black surface gives 0.
        int light = 0;
        for (int y = 0; y < grab.height(); y += 2)
            for (int x = 0; x < grab.width(); x += 2)
                light += qGray(grab.pixel(x, y)) > 128;
        QVERIFY2(light > 20, qPrintable(QString::number(light)));

        QImage tile(64, 64, QImage::Format_RGB32);
        tile.fill(Qt::red);
        rig.rig.computer->send(SimulatedAccountComputer::tileFrame(0, 0, SimulatedAccountComputer::encodeTile(tile, QStringLiteral("png"), 70)));
        // One 64 by 64 tile is enough to bring back an image of the full 1280 by 720.
        QTRY_COMPARE_WITH_TIMEOUT(rig.page->session()->screenImage().size(), QSize(1280, 720), 10000);
        QCOMPARE(rig.page->desktopView(), view);
        QCOMPARE(view->scaleMode(), PcViewScale::zoom);
        QVERIFY(rig.window.isFullScreen());
        QCOMPARE(rig.page->bodiesBuilt(), built);
    }

    // The page is dark; the view's bar is drawn in the window's theme, with its
    // name readable, and follows a change of theme while open.
    void theViewsBarFollowsTheWindowsTheme()
    {
        using quillon::shell::MyTheme;
        using quillon::shell::ThemeMode;
        PageRig rig(quietComputer());
        QVERIFY(rig.signedIn);
        MyTheme::apply(&rig.stack, ThemeMode::light);
        rig.open();
        QVERIFY(rig.desktopShows());
        QVERIFY(rig.rig.settle());
        AccountPcBar *bar = rig.page->desktopView()->bar();
        QLabel *name = bar->nameLabel();
        // Light is applied again first, then dark, then light, so the bar is seen changing in both
        // directions while the page stays open.
        for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark, ThemeMode::light}) {
            MyTheme::apply(&rig.stack, mode);
            // Lets the palette change and the events it posts be handled before colours are read
            // and the page is grabbed.
            QCoreApplication::processEvents();
            const QColor window = rig.stack.palette().color(QPalette::Window);
            // Grabbed through the page, whose own dark background lies behind the bar.
            const QImage shot = rig.page->grab().toImage();
            // One pixel inside the bar's corner, where its background shows and not its contents.
            const QPoint corner = bar->mapTo(rig.page, QPoint(1, 1));
            QCOMPARE(QColor(shot.pixel(corner)).name(), window.name());
            // The name's darkest or lightest pixel stands out from the bar.
            const QImage text = name->grab().toImage();
            // Keeps the largest grey distance between a pixel of the label and the window colour.
            // A text pixel of grey 30 on a background of 240 gives 210, while text in the
            // background's own colour gives about 0.
            int contrast = 0;
            for (int y = 0; y < text.height(); ++y)
                for (int x = 0; x < text.width(); ++x)
                    contrast = std::max(contrast, std::abs(qGray(text.pixel(x, y)) - qGray(window.rgb())));
            QVERIFY2(contrast > 100, qPrintable(QStringLiteral("%1 in %2").arg(contrast).arg(window.name())));
        }
    }

    // Each tile repaints its rectangle of the view; nothing is built again.
    void tilesRebuildNothing()
    {
        PageRig rig(quietComputer(1920, 1080));
        QVERIFY(rig.signedIn);
        rig.open();
        QVERIFY(rig.desktopShows());
        QVERIFY(rig.rig.settle());
        // Gives repaints left over from the opening time to finish, so that they are not counted
        // as the tiles' own.
        QTest::qWait(100);
        const int built = rig.page->bodiesBuilt();
        const qsizetype widgets = rig.page->findChildren<QWidget *>().size();
        AccountPcSurface *surface = rig.page->desktopView()->surface();
        const int paints = surface->paints();
        QImage tile(64, 64, QImage::Format_RGB32);
        for (int i = 0; i < 100; ++i) {
            // Hues run from 0 to 297, inside the 0 to 359 that fromHsv accepts, so each tile
            // differs from the one before it.
            tile.fill(QColor::fromHsv(i * 3, 200, 200));
            // Fills a grid of ten by ten tiles, 640 by 640 pixels of the 1920 by 1080 screen. Tile
            // 37, for example, lands at x = 7 * 64 = 448 and y = 3 * 64 = 192.
            rig.rig.computer->send(SimulatedAccountComputer::tileFrame((i % 10) * 64, (i / 10) * 64,
                                                                       SimulatedAccountComputer::encodeTile(tile, QStringLiteral("png"), 70)));
        }
        QVERIFY(rig.rig.settle());
        // The count only has to rise: Qt may merge several updates into one paint, so 100 tiles
        // need not mean 100 paints.
        QTRY_VERIFY(surface->paints() > paints);
        QCOMPARE(rig.page->bodiesBuilt(), built);
        QCOMPARE(rig.page->findChildren<QWidget *>().size(), widgets);
        QCOMPARE(rig.page->desktopView()->surface(), surface);
        // A repaint of the whole surface would match it in both width and height, so being smaller
        // in one of them proves a partial one.
        QVERIFY(surface->lastPaintRect().width() < surface->width() || surface->lastPaintRect().height() < surface->height());
    }

    // With desktopLayout false the page builds the touch body and no desktop view. The app bar
    // stays visible beside the running picture, unlike in the desktop body, until
    // setAppBarHidden(true) hides it.
    void withoutTheDesktopLayoutTheTouchContentShows()
    {
        PageRig rig(quietComputer(800, 600));
        QVERIFY(rig.signedIn);
        rig.open(false);
        QTRY_COMPARE_WITH_TIMEOUT(rig.page->body(), DesktopPage::Body::touch, 20000);
        QVERIFY(rig.page->touchContent());
        QVERIFY(!rig.page->desktopView());
        QVERIFY(rig.page->appBar()->isVisible());
        rig.page->setAppBarHidden(true);
        QVERIFY(!rig.page->appBar()->isVisible());
    }
};

TAVELIN_TEST(TstDesktopPage)
#include "tst_desktop_page.moc"
