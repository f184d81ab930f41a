// The touch layout over a live session on the simulated computer: its bar
// buttons and tool menu follow the state, the tool button floats, the app
// bar hides, clicks reach the computer, and the screen orientation wishes
// are recorded by the fake plug-in.
#include "desktop_rig.h"

#include "cloud/account_desktop_keyboard.h"
#include "cloud/account_desktop_viewport.h"
#include "cloud/cloud_frames.h"
#include "cloud/desktop_page.h"
#include "cloud/desktop_touch_layout.h"
#include "engine/engine.h"
#include "engine/fake_window_plugins.h"
#include "input/gesture_clock.h"
#include "test_main.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QToolButton>

using namespace quillon;
using namespace quillon::cloud;
using namespace tavelin::test::cloud_rig;
using Orientation = engine::DeviceOrientation;

namespace {

// Hex text of the frame that cloudMouseFrame builds, in the form framesSince gives, so that sent
// and expected frames compare as plain strings.
QString touchMouseFrame(int button, QPoint at)
{
    return QString::fromLatin1(cloudMouseFrame(button, at.x(), at.y()).toHex());
}

} // namespace

// The slots share one rig and, where they can, one layout. The layout works on the state, the fake
// orientation and the rig's session, so m_layout is declared last: members are destroyed in
// reverse order and it goes before what it uses.
class TstDesktopTouchLayout : public QObject
{
    Q_OBJECT

    std::unique_ptr<DesktopRig> m_rig;
    engine::Engine m_engine;
    engine::FakeScreenOrientation m_orientation;
    input::VirtualGestureClock m_clock;
    // Handed to the layout by reference. Its toggles write here, which is how orientation() can
    // read landscapeLocked without asking the view.
    DesktopTouchState m_state;
    // Counts the calls of the end callback. layout() doesn't set it back to zero, so a slot that
    // checks it depends on what ran before.
    int m_ends = 0;
    std::unique_ptr<DesktopTouchLayout> m_layout;

    // A new layout, 800 x 600, over one connected 1920 x 1080 session.
    DesktopTouchLayout *layout()
    {
        // The old layout has to go before its session and state are replaced, and before the calls
        // are cleared: closing one that is still locked could record a call of its own, which
        // would then count against the next test.
        m_layout.reset();
        // A connected rig is used again, which saves a new connection for each slot. After
        // appBarHides() has dropped the session, the phase is no longer connected and the next
        // slot gets a fresh rig.
        if (!m_rig || !m_rig->desktop || m_rig->desktop->phase() != DesktopPhase::connected) {
            m_rig = std::make_unique<DesktopRig>(quietComputer());
            if (!m_rig->connect())
                return nullptr;
        }
        m_orientation.calls.clear();
        m_state = {};
        m_layout = std::make_unique<DesktopTouchLayout>(m_engine, m_rig->desktop, m_state, m_orientation, m_clock,
                                                        [this] { ++m_ends; });
        m_layout->resize(800, 600);
        m_layout->show();
        // Child widgets report isVisible() only under a shown window, so the visibility checks
        // need this wait. A null result makes the caller's QVERIFY fail.
        if (!QTest::qWaitForWindowExposed(m_layout.get()))
            return nullptr;
        return m_layout.get();
    }
    QStringList menuTexts() const
    {
        QStringList texts;
        for (QAction *action : m_layout->toolMenu()->actions())
            texts << action->text();
        return texts;
    }
    // When marking fails, the list holds one text that matches no frame. In clicks() the prefix
    // filter removes it and the comparison fails on an empty list; the drag check fails and prints
    // it.
    QStringList sentSince(qsizetype from)
    {
        if (!m_rig->marked())
            return {QStringLiteral("not marked")};
        return m_rig->framesSince(from);
    }

private Q_SLOTS:
    void cleanupTestCase()
    {
        m_layout.reset();
        m_rig.reset();
    }

    void toolsFollowTheState()
    {
        DesktopTouchLayout *view = layout();
        QVERIFY(view);
        QCOMPARE(menuTexts(), (QStringList{"切换触控板模式", "拖动电脑对象", "打开键盘", "全屏显示", "锁定横屏", "结束连接"}));
        QCOMPARE(view->toolButton()->toolTip(), QStringLiteral("远控工具"));
        QCOMPARE(view->floatingToolButton()->toolTip(), QStringLiteral("远控工具"));
        QCOMPARE(view->pointerModeButton()->toolTip(), QStringLiteral("触屏 · 切换触控板"));
        QVERIFY(!view->pointerModeButton()->isChecked());
        QCOMPARE(view->keyboardButton()->toolTip(), QStringLiteral("打开键盘"));
        QVERIFY(!view->keyboard()->isVisible());

        using Tool = DesktopTool;
        // Each switch is flipped exactly once from the default state, so every label but the last
        // must turn into its opposite. The end tool is left out because it would raise m_ends.
        for (Tool tool : {Tool::mode, Tool::drag, Tool::keyboard, Tool::fullscreen, Tool::orientation})
            view->toolAction(tool)->trigger();
        QCOMPARE(menuTexts(), (QStringList{"切换触屏模式", "结束对象拖动", "收起键盘", "退出全屏", "跟随手机方向", "结束连接"}));
        QCOMPARE(view->pointerModeButton()->toolTip(), QStringLiteral("触控板 · 切换触屏"));
        QVERIFY(view->pointerModeButton()->isChecked());
        QVERIFY(view->viewport()->trackpad());
        QCOMPARE(view->keyboardButton()->toolTip(), QStringLiteral("收起键盘"));
        QVERIFY(view->keyboardButton()->isChecked());
        QVERIFY(view->keyboard()->isVisible());
        // The cursor-placing button of the keyboard bar is there in trackpad mode only.
        QVERIFY(view->keyboard()->cursorPlacingButton()->isVisible());

        // The bar's own buttons flip the same state back.
        view->pointerModeButton()->click();
        view->keyboardButton()->click();
        QVERIFY(!view->trackpad());
        QVERIFY(!view->keyboardVisible());
        QVERIFY(!view->keyboard()->isVisible());
        // Only the mode and keyboard entries went back. The drag entry still offers to end the
        // drag, so leaving trackpad mode doesn't switch drag mode off.
        QCOMPARE(menuTexts().mid(0, 3), (QStringList{"切换触控板模式", "结束对象拖动", "打开键盘"}));
        // The keyboard bar is kept, not built again.
        QPointer<AccountDesktopKeyboard> keyboard = view->keyboard();
        view->toggleKeyboard();
        // A QPointer turns null when its object is deleted, so a keyboard built anew would fail
        // here even if it landed at the same address.
        QCOMPARE(view->keyboard(), keyboard.data());

        QCOMPARE(m_ends, 0);
        view->toolAction(Tool::end)->trigger();
        QCOMPARE(m_ends, 1);
    }

    // The rows cover both causes of floating: full screen at any keyboard state tested here, and
    // an open keyboard below a height of 235. The last row shows that a low window alone isn't
    // enough.
    void toolButtonFloats_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("fullScreen");
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<bool>("floats");
        QTest::newRow("plain") << 600 << false << false << false;
        QTest::newRow("full screen") << 600 << true << false << true;
        QTest::newRow("keyboard at 235") << 235 << false << true << false;
        QTest::newRow("keyboard at 234") << 234 << false << true << true;
        QTest::newRow("no keyboard at 234") << 234 << false << false << false;
    }
    void toolButtonFloats()
    {
        QFETCH(int, height);
        QFETCH(bool, fullScreen);
        QFETCH(bool, keyboard);
        QFETCH(bool, floats);
        // Rows share the layout, and the test for a null layout comes first so that m_rig isn't
        // touched before it exists. Only what differs is toggled below: after
        // toolsFollowTheState(), full screen and the keyboard are both still on, so the "plain"
        // row turns both off.
        if (!m_layout || !m_rig->desktop || m_rig->desktop->phase() != DesktopPhase::connected)
            QVERIFY(layout());
        DesktopTouchLayout *view = m_layout.get();
        if (view->fullScreen() != fullScreen)
            view->toggleFullScreen();
        if (view->keyboardVisible() != keyboard)
            view->toggleKeyboard();
        view->resize(600, height);
        // Read straight after the resize with no wait, so the layout must decide this within the
        // resize itself. Only the button's final position may settle later.
        QCOMPARE(view->toolFloats(), floats);
        QCOMPARE(view->floatingToolButton()->isVisible(), floats);
        // Exactly one of the bar and the floating button shows, so the tool menu can be reached in
        // either case.
        QCOMPARE(view->viewport()->bar()->isVisible(), !floats);
        if (floats) {
            // 8 pixels from the viewport's bottom-right corner, once the column has settled.
            QTRY_COMPARE(view->floatingToolButton()->geometry().bottomRight(),
                         view->viewport()->geometry().bottomRight() - QPoint(8, 8));
        }
        QVERIFY(!(view->windowState() & Qt::WindowFullScreen));
    }

    void appBarHides()
    {
        DesktopTouchLayout *view = layout();
        QVERIFY(view);
        QSignalSpy hidden(view, &DesktopTouchLayout::appBarHiddenChanged);
        QVERIFY(!view->appBarHidden());
        // Full screen hides it and leaves the window as it is.
        view->toggleFullScreen();
        QVERIFY(view->appBarHidden());
        QVERIFY(!(view->windowState() & Qt::WindowFullScreen));
        view->toggleFullScreen();
        QVERIFY(!view->appBarHidden());
        // The keyboard hides it in landscape only, following the window's shape.
        view->toggleKeyboard();
        QVERIFY(view->appBarHidden());
        view->resize(400, 700);
        QVERIFY(!view->appBarHidden());
        view->resize(700, 400);
        QVERIFY(view->appBarHidden());
        // One signal for each change: full screen on and off, keyboard on at 800 x 600, shown at
        // 400 x 700, hidden at 700 x 400.
        QCOMPARE(hidden.size(), 5);
        // A session that drops shows the app bar again and closes the keyboard.
        m_rig->desktop->disconnectSession();
        QTRY_VERIFY(!view->appBarHidden());
        QVERIFY(!view->keyboardVisible());
        QCOMPARE(hidden.last().first().toBool(), false);
    }

    void clicks()
    {
        DesktopTouchLayout *view = layout();
        QVERIFY(view);
        QLineEdit *field = view->keyboard()->field();
        // The field holds this text when nothing is buffered, so a return to it is how the test
        // sees that the buffer was cleared.
        const QString anchor(AccountDesktopKeyboard::kAnchor);
        view->togglePointerMode();
        view->toggleKeyboard();
        view->toggleCursorPlacing();
        QVERIFY(view->cursorPlacing());
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("ab"));
        QVERIFY(field->text() != anchor);

        // A right click keeps cursor placing; both clear the buffer and go to the truncated pixel.
        qsizetype from = m_rig->computer->receivedFrames().size();
        view->click(QPointF(10.7, 20.9), true);
        QVERIFY(view->cursorPlacing());
        QCOMPARE(field->text(), anchor);
        // Makes the field differ from the anchor again; without it the check after the second
        // click would pass even if that click cleared nothing.
        QTest::keyClicks(field, QStringLiteral("c"));
        view->click(QPointF(100.9, 50.2));
        QVERIFY(!view->cursorPlacing());
        QCOMPARE(field->text(), anchor);
        QStringList sent = sentSince(from);
        // Keeps the mouse frames only, so that whatever the typed letter sends can't disturb the
        // expected order. Rounding would have given 11, 21 for the first click instead of 10, 20.
        sent.removeIf([](const QString &frame) { return !frame.startsWith(QLatin1String("0002000a")); });
        QCOMPARE(sent, (QStringList{touchMouseFrame(8, {10, 20}), touchMouseFrame(16, {10, 20}), touchMouseFrame(2, {100, 50}),
                                    touchMouseFrame(4, {100, 50})}));

        // A drag start clears the buffer before the button goes down.
        view->togglePointerMode();
        view->toggleDragMode();
        QTest::keyClicks(field, QStringLiteral("d"));
        from = m_rig->computer->receivedFrames().size();
        QWidget *area = view->viewport()->area();
        const QPointF start(area->width() / 2.0, area->height() / 2.0);
        // sendEvent delivers before it returns, so the field can be checked between the move and
        // the release.
        auto mouse = [area](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, area->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(area, &event);
        };
        mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
        mouse(QEvent::MouseMove, start + QPointF(40, 0), Qt::LeftButton);
        // Checked while the button is still held, which ties the clearing to the start of the drag
        // and not to its end.
        QCOMPARE(field->text(), anchor);
        mouse(QEvent::MouseButtonRelease, start + QPointF(40, 0), Qt::NoButton);
        sent = sentSince(from);
        // Looks for button value 2, the same as the left press above, and leaves the position open
        // because it depends on how the picture is scaled into the area.
        QVERIFY2(std::any_of(sent.begin(), sent.end(), [](const QString &f) { return f.startsWith(QLatin1String("0002000a0002")); }),
                 qPrintable(sent.join(QLatin1Char(' '))));
    }

    void orientation()
    {
        DesktopTouchLayout *view = layout();
        QVERIFY(view);
        const QList<Orientation> landscape{Orientation::landscapeLeft, Orientation::landscapeRight};
        view->toggleOrientation();
        QVERIFY(m_state.landscapeLocked);
        view->toggleOrientation();
        // Locking asks for both landscape directions; unlocking sends an empty list, which leaves
        // the orientation free.
        QCOMPARE(m_orientation.calls, (QList<QList<Orientation>>{landscape, {}}));
        // Closed unlocked: nothing more.
        m_layout.reset();
        QCOMPARE(m_orientation.calls.size(), 2);
    }

    // The page, opened without the desktop layout, shows the layout over its own session.
    void onThePage()
    {
        DesktopRig rig(quietComputer());
        QCOMPARE(await(rig.gateway->login(QStringLiteral("demo"), QStringLiteral("demo-pass-1"))), AccountLogin::signedIn);
        engine::Engine engine;
        auto orientation = std::make_shared<engine::FakeScreenOrientation>();
        // Registered before the page is built, so that the page can find it. The test keeps its
        // own share and can still read the calls once the page is gone.
        engine.registry().put<engine::ScreenOrientation>(orientation);
        AccountComputer target;
        target.id = kDesktopComputer;
        target.name = QStringLiteral("Desk");
        int ends = 0;
        auto page = std::make_unique<DesktopPage>(engine, *rig.gateway, target, false, [&ends] { ++ends; });
        page->resize(800, 600);
        page->show();
        // The page has to open its session first, so this waits far longer than the default of
        // QTRY_VERIFY.
        QTRY_VERIFY_WITH_TIMEOUT(page->body() == DesktopPage::Body::touch, 30000);
        auto *view = qobject_cast<DesktopTouchLayout *>(page->touchContent());
        QVERIFY(view);
        QVERIFY(page->appBar()->isVisible());
        view->toggleFullScreen();
        QVERIFY(!page->appBar()->isVisible());
        view->toggleFullScreen();
        QVERIFY(page->appBar()->isVisible());
        // The callback only counts here, so the page and its view stay alive for the orientation
        // check that follows.
        view->toolAction(DesktopTool::end)->trigger();
        QCOMPARE(ends, 1);

        // Closing the page while landscape is locked gives the free orientation back.
        view->toggleOrientation();
        page.reset();
        const QList<Orientation> landscape{Orientation::landscapeLeft, Orientation::landscapeRight};
        // The single toggle recorded the landscape pair, so the empty list can only come from
        // closing the page.
        QCOMPARE(orientation->calls, (QList<QList<Orientation>>{landscape, {}}));
    }
};

TAVELIN_TEST(TstDesktopTouchLayout)
#include "tst_desktop_touch_layout.moc"
