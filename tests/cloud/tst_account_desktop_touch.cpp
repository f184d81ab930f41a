// The touch viewport and the keyboard bar wired to a live cloud desktop, as
// the page wires them: synthetic touch, mouse, pen and input-method events
// on the widgets, and what reached the simulated 1920 x 1080 computer.
#include "account/account_gateway.h"
#include "account_service.h"
#include "await_task.h"
#include "cloud/account_desktop.h"
#include "cloud/account_desktop_keyboard.h"
#include "cloud/account_desktop_viewport.h"
#include "engine/engine.h"
#include "input/gesture_clock.h"
#include "simulated_account_computer.h"
#include "test_certificate_authority.h"
#include "test_main.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPointer>
#include <QPointingDevice>
#include <QScrollArea>
#include <QTabletEvent>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebSocket>
#include <QWheelEvent>

using namespace quillon;
using namespace quillon::account;
using namespace quillon::cloud;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

using Gesture = AccountDesktopViewport::Gesture;

// One id serves three places that must agree: the computer added to the service, the agent
// registered for it, and the target that connect() asks the gateway for.
const QString kComputer = QStringLiteral("node/tavelin/touch");
// %1 takes the running number from marked(). The journal handler compares the whole frame byte for
// byte, so the text sent and the text awaited have to come from this one template.
const QString kMarkText = QStringLiteral(R"({"ctrlChannel":"498459","type":"ping","mark":%1})");

// One touch device is shared by the whole run. ignoredInputAndANewScreen() also names it as the
// source of hand-made mouse events, which is how those are recognised as coming from a touch.
QPointingDevice *touchScreen()
{
    static QPointingDevice *device = QTest::createTouchDevice();
    return device;
}

// The events carry a pointer to their device, so it is created once and never deleted. The last
// two arguments are one point at a time and three buttons; the pressure capability matches the
// pressure that TouchView::tablet() reports.
QPointingDevice *pen()
{
    static QPointingDevice *device = new QPointingDevice(
        QStringLiteral("test pen"), 4242, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    return device;
}

// Short limits make a step that hangs fail within seconds. The protocol ping is set to 120 s
// instead, well above the 20 s that the waits in LiveDesktop allow. Fields not named here keep
// their defaults.
AccountTimeouts touchTimeouts()
{
    AccountTimeouts t;
    t.requestOpen = t.socketOpen = t.socketClose = 5000ms;
    t.head = t.body = t.firstAnswer = 3000ms;
    t.computers = t.report = t.tagged = t.password = t.relayCookies = 3000ms;
    t.protocolPing = 120s;
    return t;
}

// One connected session; the input frames the computer received are kept in
// order as its journal's meanings (the journal itself is bounded).
struct LiveDesktop
{
    // Sets up the service, its user, its computer and the agent, then the client side. Nothing is
    // connected yet: connect() does that and reports the result, which a constructor cannot.
    LiveDesktop()
        : service(TestCertificateAuthority::shared().local())
    {
        AccountService::User user;
        user.name = QStringLiteral("demo");
        user.password = QStringLiteral("demo-pass-1");
        service.addUser(user);
        // The computer belongs to the user through the id read back from the service, so the user
        // has to be added first.
        service.addComputer({kComputer, QStringLiteral("Touch"), QStringLiteral("mesh/tavelin/home"),
                             service.users().first().id, 5, {}, false});
        service.agentCas = {TestCertificateAuthority::shared().caCertificate()};
        ComputerDescription d;
        d.fps = 0;
        d.encoding = QStringLiteral("png");
        d.tile = 256;
        // The callback runs later than this constructor, so the description is captured by value,
        // while the object itself is captured by address. A LiveDesktop must therefore stay where
        // it was built, which holding it in a unique_ptr ensures.
        service.registerAgent(kComputer, [this, d](const QUrl &address, const QList<QSslCertificate> &cas) {
            computer = new SimulatedAccountComputer(address, cas, d);
            // The computer is also the context object of the connection, so the handler goes away
            // together with it.
            QObject::connect(computer, &SimulatedAccountComputer::journalGrew, computer, [this] {
                // Reading just the newest entry at each growth means it does not matter when the
                // bounded journal drops older ones; inputs keeps its own full list.
                const auto &entry = computer->journal().last();
                if (!entry.received)
                    return;
                // Settings frames are binary too but are no input. If they were kept, the exact
                // comparisons in the tests would fail on frames no gesture caused.
                if (entry.binary && !entry.meaning.startsWith(QLatin1String("settings")))
                    inputs.append(entry.meaning);
                else if (!entry.binary && entry.data == awaitedMark)
                    markSeen = true;
            });
            return computer.data();
        });
        // When listening fails, gateway and desktop stay empty. connect() tests the gateway first
        // and then returns false.
        if (!service.listen())
            return;
        gateway = std::make_unique<AccountGateway>(QUrl(service.origin()), QList<QSslCertificate>{TestCertificateAuthority::shared().caCertificate()},
                                                   touchTimeouts());
        desktop = new AccountDesktop(touchTimeouts());
    }
    // The destructor body runs before the members are destroyed, so the desktop goes while the
    // gateway and the service still exist. If the desktop was already deleted elsewhere, the
    // QPointer is null and the delete does nothing.
    ~LiveDesktop() { delete desktop.data(); }

    // Signs in, opens the desktop socket, hands it to the session and waits for the connected
    // phase. The closing marked() is reached only when that phase came, and proves that a frame
    // travels all the way to the simulated computer.
    bool connect()
    {
        if (!gateway || await(gateway->login(QStringLiteral("demo"), QStringLiteral("demo-pass-1"))) != AccountLogin::signedIn)
            return false;
        AccountComputer target;
        target.id = kComputer;
        socket = await(gateway->connectDesktop(target));
        desktop->run(socket);
        return QTest::qWaitFor([this] { return desktop->phase() == DesktopPhase::connected; }, 20000) && marked();
    }
    // The pointers are QPointers that turn null when their object is deleted, so a session whose
    // socket or computer has gone counts as dead and live() replaces it.
    bool alive() const { return desktop && socket && computer && desktop->phase() == DesktopPhase::connected; }
    // Everything the app sent before has reached the computer once this ping has. Numbered: the
    // session's own keep-alive is the same ping, and one still on its way would end the wait early.
    bool marked()
    {
        // The number is increased before use, so the first mark is 1 and no two marks of a session
        // are equal.
        const QString mark = kMarkText.arg(++marks);
        awaitedMark = mark.toUtf8();
        // Both fields must be set before the text is sent, because the journal handler reads them
        // while the wait below runs the event loop.
        markSeen = false;
        desktop->sendText(mark);
        return QTest::qWaitFor([&] { return markSeen; }, 20000);
    }
    // The input frames since the last call, once they have all arrived.
    QStringList take()
    {
        // A lost mark gives a list that equals no expected one, so the calling test fails with a
        // readable reason and not with a puzzling partial list of frames.
        if (!marked())
            return {QStringLiteral("(not marked)")};
        // The list is emptied as it is returned, so a second call reports only what came in
        // between. The tests rely on this to check one phase of a gesture at a time.
        return std::exchange(inputs, {});
    }

    AccountService service;
    std::unique_ptr<AccountGateway> gateway;
    QPointer<AccountDesktop> desktop;
    QPointer<QWebSocket> socket;
    QPointer<SimulatedAccountComputer> computer;
    QStringList inputs;
    int marks = 0;
    QByteArray awaitedMark;
    bool markSeen = false;
};

// The input frames of a click.
QStringList clickAt(int button, int x, int y)
{
    // The release code is twice the press code. clickAt(2, 218, 100) gives "mouse 2 218,100" and
    // "mouse 4 218,100", a left click; clickAt(8, ...) gives 8 and 16, a right click.
    return {QStringLiteral("mouse %1 %2,%3").arg(button).arg(x).arg(y),
            QStringLiteral("mouse %1 %2,%3").arg(button * 2).arg(x).arg(y)};
}

QString moveTo(int x, int y)
{
    // A move has code 0 whether or not a button is held, so the moves inside a drag look the same
    // as those of a bare pointer.
    return QStringLiteral("mouse 0 %1,%2").arg(x).arg(y);
}

// A viewport wired to the session as the page wires it, shown as a window
// whose picture area is the given size (960 x 540 fits 1920 x 1080 at 0.5).
struct TouchView
{
    // Builds the viewport, gives it the session's screen and shows it. The session has to outlive
    // this object, since the callbacks and the image source keep a plain pointer to its desktop.
    TouchView(LiveDesktop &live, QSize area = QSize(960, 540), bool showBar = false)
    {
        // The lambdas copy this pointer and do not capture the local reference, which is gone once
        // the constructor returns.
        AccountDesktop *desktop = live.desktop;
        AccountDesktopViewportActions a;
        // The viewport reports positions in pixels of the remote screen. The cast drops any
        // fraction, which can appear when the cursor moves at a zoom such as 1.5.
        a.onTap = [desktop](QPointF p) { desktop->click(int(p.x()), int(p.y())); };
        // The third argument asks for the right button, which arrives as codes 8 and 16.
        a.onSecondaryTap = [desktop](QPointF p) { desktop->click(int(p.x()), int(p.y()), true); };
        a.onDragStart = [desktop](QPointF p) { desktop->startDrag(int(p.x()), int(p.y())); };
        a.onDragMove = [desktop](QPointF p) { desktop->moveDrag(int(p.x()), int(p.y())); };
        // The end carries no position. The button is released at the last point the drag was moved
        // to, as the drag() rows check.
        a.onDragEnd = [desktop] { desktop->endDrag(); };
        a.onPointerMove = [desktop](QPointF p) { desktop->movePointer(int(p.x()), int(p.y())); };
        a.onScroll = [desktop](QPointF p, int notches) { desktop->scroll(int(p.x()), int(p.y()), notches); };
        // Gesture time comes from the virtual clock, so a long press happens only when a test
        // advances it, however long the real waits for the computer take.
        view = std::make_unique<AccountDesktopViewport>(engine, a, clock, QList<QWidget *>{});
        view->setRemoteSize(desktop->screenSize());
        // The return type is spelled out because a lambda without it would return a copy, and the
        // reference handed on would then point to a temporary.
        view->setImageSource([desktop]() -> const QImage & { return desktop->screenImage(); });
        view->setShowBar(showBar);
        // The window grows by the height of the bar, so the picture area keeps the requested size
        // and the factor of 0.5 holds with and without the bar.
        view->resize(area.width(), area.height() + (showBar ? view->bar()->sizeHint().height() : 0));
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            qWarning("the viewport was not exposed");
        // Lets the pending show and layout events run, so that the area has its final size before
        // the first input is aimed at it.
        QCoreApplication::processEvents();
    }
    QWidget *area() const { return view->area(); }
    // The returned sequence sends its event when the temporary dies at the end of the statement.
    // Calls chained in one statement therefore travel as one touch event, and separate statements
    // as separate events.
    QTest::QTouchEventWidgetSequence touch() { return QTest::touchEvent(area(), touchScreen()); }
    // Sends the event straight to the picture area. button is the one that changed and buttons are
    // those still held, so a release passes its button with Qt::NoButton. Pressure is 0.5 while
    // something is held and 0 otherwise, as when hovering.
    void tablet(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QTabletEvent event(type, pen(), QPointF(at), area()->mapToGlobal(QPointF(at)), buttons ? 0.5 : 0, 0, 0, 0, 0, 0,
                           Qt::NoModifier, button, buttons);
        QApplication::sendEvent(area(), &event);
    }

    // The viewport was given the engine and the clock, so both are declared before it and are
    // destroyed after it.
    engine::Engine engine;
    input::VirtualGestureClock clock;
    std::unique_ptr<AccountDesktopViewport> view;
};

// The keyboard bar wired to the session; calls records the actions as they come.
struct KeyboardBar
{
    // Each callback first notes the action in calls and then passes it to the session, so a test
    // can compare what the bar decided with what the computer received. The lambdas capture this,
    // so the object must not be moved.
    explicit KeyboardBar(LiveDesktop &live, bool withPlacing = false)
    {
        AccountDesktop *desktop = live.desktop;
        AccountDesktopKeyboardActions a;
        a.onTypeText = [this, desktop](const QString &text) {
            calls << QStringLiteral("text ") + text;
            desktop->typeText(text);
        };
        a.onKey = [this, desktop](int code, const QList<int> &modifiers) {
            // Which modifiers were held is not recorded, just that there were some. The exact
            // codes are checked on the frames in quickKeys().
            calls << QStringLiteral("key %1").arg(code) + (modifiers.isEmpty() ? QString() : QStringLiteral("+mod"));
            desktop->key(code, modifiers);
        };
        a.onClose = [this] { calls << QStringLiteral("close"); };
        // The bar makes its cursor-placing button only when this callback is set;
        // fieldSettingsAndFocus() checks both cases.
        if (withPlacing)
            a.onCursorPlacing = [this] { calls << QStringLiteral("placing"); };
        bar = std::make_unique<AccountDesktopKeyboard>(engine, a);
        // The bar is sized but not shown. Events sent directly to the field reach it all the same,
        // so most tests need neither a window nor the focus.
        bar->resize(480, bar->sizeHint().height());
    }
    QLineEdit *field() const { return bar->field(); }
    // Acts as an input method does when it commits text. replaceFrom counts from the cursor, so -3
    // with a length of 3 replaces the three characters just before it, the way an autocorrection
    // would.
    void commit(const QString &text, int replaceFrom = 0, int replaceLength = 0)
    {
        QInputMethodEvent event(QString(), {});
        event.setCommitString(text, replaceFrom, replaceLength);
        QApplication::sendEvent(field(), &event);
    }
    // The text stays a composition and is not yet part of the field's text. The attribute puts a
    // visible cursor at its end; a length of 0 would hide the cursor.
    void preedit(const QString &text)
    {
        QInputMethodEvent event(text, {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, int(text.size()), 1)});
        QApplication::sendEvent(field(), &event);
    }
    // Finds a key by its visible label and returns null when there is none.
    QToolButton *quickKey(const QString &label) const
    {
        for (QToolButton *b : bar->quickKeyButtons()) {
            if (b->text() == label)
                return b;
        }
        return nullptr;
    }

    // calls and the engine are declared before the bar, so they are still there while the bar is
    // being destroyed.
    engine::Engine engine;
    QStringList calls;
    std::unique_ptr<AccountDesktopKeyboard> bar;
};

// A zero-width space that the bar keeps as the first character of its field. A field with nothing
// typed therefore has length 1 and its cursor at 1, and a limit of 4097 leaves 4096 units for
// text.
const QString kAnchor = QString(QChar(0x200B));

// The 1920 x 1080 screen in a 960 x 540 view, fitted.
ViewportGeometry halfSize()
{
    // The fields not set here keep their defaults: zoom 1 and the picture centred, with the cursor
    // in the middle of the screen at 960,540. One view pixel is two remote pixels.
    ViewportGeometry g;
    g.remote = QSizeF(1920, 1080);
    g.view = QSizeF(960, 540);
    return g;
}

} // namespace

// The slots that send input share one connected session, since connecting takes a login and
// several round trips. Each of them builds its own widgets, so view and field state never carries
// over, but the text typed at the computer does.
class TstAccountDesktopTouch : public QObject
{
    Q_OBJECT

    std::unique_ptr<LiveDesktop> m_live;
    // Returns the shared session, connecting a new one on first use or when the last one has died,
    // and null when that fails. Callers must check the result before using it.
    LiveDesktop *live()
    {
        if (!m_live || !m_live->alive()) {
            m_live = std::make_unique<LiveDesktop>();
            if (!m_live->connect())
                return nullptr;
        }
        // The order matters: the mark first flushes input that an earlier test left on its way,
        // and then the list is cleared. Cleared first, the late frames would be counted in the
        // next test.
        m_live->marked();
        m_live->inputs.clear();
        return m_live.get();
    }

private Q_SLOTS:
    // Ends the session right after the last test instead of leaving it to the destructor of the
    // test object.
    void cleanupTestCase() { m_live.reset(); }

    // The anchor is the point of the picture, as a fraction of its size, that should lie in the
    // middle of the view. The frame is where the whole picture then lies, and may be larger than
    // the view.
    void geometry_data()
    {
        QTest::addColumn<QSizeF>("view");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("anchor");
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<QPointF>("local");
        QTest::addColumn<QVariant>("pixel"); // QPointF, or invalid for none
        // At a scale of 0.5, the point 1.7,2.2 is 3.4,4.4 on the remote screen and is rounded down
        // to pixel 3,4.
        QTest::newRow("fitted, centred") << QSizeF(960, 540) << 1.0 << QPointF(0.5, 0.5) << QRectF(0, 0, 960, 540)
                                         << QPointF(1.7, 2.2) << QVariant(QPointF(3, 4));
        // 960,540 would be 1920,1080, one past the last column and row, so it is brought back to
        // 1919,1079.
        QTest::newRow("bottom-right edge clamps to the last pixel")
            << QSizeF(960, 540) << 1.0 << QPointF(0.5, 0.5) << QRectF(0, 0, 960, 540) << QPointF(960, 540)
            << QVariant(QPointF(1919, 1079));
        // The picture is 540 high in a view of 600, which leaves 30 above and 30 below. A point at
        // y = 10 lies in the upper band and has no pixel.
        QTest::newRow("taller view: bands above and below")
            << QSizeF(960, 600) << 1.0 << QPointF(0.5, 0.5) << QRectF(0, 30, 960, 540) << QPointF(100, 10) << QVariant();
        // Anchor 0,0 would put the picture's corner in the middle of the view, at 480,270. The
        // frame is held at 0,0 so that no empty margin shows.
        QTest::newRow("zoomed anchor at a corner is held inside")
            << QSizeF(960, 540) << 2.0 << QPointF(0, 0) << QRectF(0, 0, 1920, 1080) << QPointF(10, 10)
            << QVariant(QPointF(10, 10));
        // At zoom 3 the picture is 2880 x 1620, so its corner can go no further than 960 - 2880 =
        // -1920 and 540 - 1620 = -1080. The scale is 1.5: (900 + 1920) / 1.5 = 1880, and (500 +
        // 1080) / 1.5 = 1053.3 gives 1053.
        QTest::newRow("zoomed anchor past the far corner")
            << QSizeF(960, 540) << 3.0 << QPointF(1.5, 1.5) << QRectF(-1920, -1080, 2880, 1620) << QPointF(900, 500)
            << QVariant(QPointF(1880, 1053));
        // A view without size must give an empty frame and no pixel, not a division by zero.
        QTest::newRow("no view") << QSizeF(0, 0) << 1.0 << QPointF(0.5, 0.5) << QRectF(0, 0, 0, 0) << QPointF(0, 0)
                                 << QVariant();
    }
    void geometry()
    {
        QFETCH(QSizeF, view);
        QFETCH(double, zoom);
        QFETCH(QPointF, anchor);
        QFETCH(QRectF, frame);
        QFETCH(QPointF, local);
        QFETCH(QVariant, pixel);
        ViewportGeometry g{QSizeF(1920, 1080), view, anchor, zoom, std::nullopt};
        QCOMPARE(g.frame(), frame);
        const auto at = g.pixel(local);
        // Comparing the presence first ends the test on a mismatch, so the value is read only when
        // a pixel was both expected and found.
        QCOMPARE(at.has_value(), pixel.isValid());
        if (at)
            QCOMPARE(*at, pixel.toPointF());
        // With an empty frame there is no corner to clamp to, so the result could not be
        // dereferenced.
        if (!frame.isEmpty()) {
            // Clamped, a point far outside lands on the nearest corner.
            QCOMPARE(*g.pixel(QPointF(-5000, 5000), true), QPointF(0, 1079));
        }
    }

    void zoomAndCursorGeometry()
    {
        ViewportGeometry g = halfSize();
        // Zoom steps about the centre and stays between 1 and 6.
        g.stepZoom(1.5);
        QCOMPARE(g.zoom, 1.5);
        // The picture is now 1440 x 810 about the centre 480,270, so its corner is at 480 - 720 =
        // -240 and 270 - 405 = -135.
        QCOMPARE(g.frame(), QRectF(-240, -135, 1440, 810));
        g.stepZoom(2.0 / 3.0);
        QCOMPARE(g.zoom, 1.0);
        g.stepZoom(100);
        QCOMPARE(g.zoom, 6.0);
        g.stepZoom(0.001);
        QCOMPARE(g.zoom, 1.0);
        // The picture point under the focal point moves under the target.
        g.zoomBetween(QPointF(240, 135), QPointF(300, 135), 2);
        // The focal point lies a quarter into the fitted picture, which at zoom 2 is 480,270 from
        // the corner. To bring it under 300,135 the corner goes to 300 - 480 = -180 and 135 - 270
        // = -135.
        QCOMPARE(g.frame().topLeft(), QPointF(-180, -135));
        const QPointF focal = *g.pixel(QPointF(300, 135));
        QCOMPARE(focal, QPointF(480, 270));
        // The cursor moves by one factor on both axes and stays on the screen.
        g = halfSize();
        // At a scale of 0.5 a movement of 10,-20 in the view is 20,-40 on the screen, counted from
        // the centre 960,540.
        QCOMPARE(g.moveCursor(QPointF(10, -20)), QPointF(980, 500));
        QCOMPARE(g.moveCursor(QPointF(5000, 5000)), QPointF(1919, 1079));
        // Zoomed, a cursor pushed out of the view drags the picture after it.
        g = halfSize();
        g.stepZoom(2);
        QCOMPARE(g.frame().topLeft(), QPointF(-480, -270));
        // The scale is 1 here, so the cursor goes from 960 to 1560. That would be 1080 in the
        // view, 120 past its right edge, so the picture moves left by 120, from -480 to -600, and
        // the cursor stays on the edge at 960.
        g.moveCursor(QPointF(600, 0));
        QCOMPARE(g.cursorPosition(), QPointF(1560, 540));
        QCOMPARE(g.frame().topLeft(), QPointF(-600, -270));
        QCOMPARE(g.cursorOnScreen(), QPointF(960, 270));
    }

    // Each row is one press and lift with the input frames it must cause and the cursor it must
    // leave. A cursor of 960,540 is the starting centre, so in the rows without frames it means
    // that nothing moved.
    void taps_data()
    {
        QTest::addColumn<bool>("trackpad");
        QTest::addColumn<bool>("placing");
        QTest::addColumn<QString>("pointer"); // touch, mouse, mouseRight, penRight
        QTest::addColumn<int>("areaHeight");
        QTest::addColumn<QPoint>("down");
        QTest::addColumn<QPoint>("up");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QPointF>("cursor");
        const QPoint at(100, 50);
        // The finger drifts 9 px, which is still a tap, and the lift counts, not the press: 109 x
        // 2 = 218.
        QTest::newRow("touch: within 10 px clicks at the lift's pixel")
            << false << false << "touch" << 540 << at << QPoint(109, 50) << clickAt(2, 218, 100) << QPointF(218, 100);
        QTest::newRow("touch: the smallest tap") << false << false << "touch" << 540 << QPoint(1, 2) << QPoint(1, 2)
                                                 << clickAt(2, 2, 4) << QPointF(2, 4);
        QTest::newRow("touch: beside the picture sends nothing")
            << false << false << "touch" << 600 << QPoint(100, 10) << QPoint(100, 10) << QStringList() << QPointF(960, 540);
        // At 11 px the touch is a pan and no longer a tap, and at zoom 1 the whole picture is
        // visible, so there is nothing to pan.
        QTest::newRow("touch: beyond the slop at zoom 1 does nothing")
            << false << false << "touch" << 540 << at << QPoint(111, 50) << QStringList() << QPointF(960, 540);
        QTest::newRow("touch: a mouse clicks as well")
            << false << false << "mouse" << 540 << at << at << clickAt(2, 200, 100) << QPointF(200, 100);
        QTest::newRow("touch: secondary mouse right-clicks where it lands")
            << false << false << "mouseRight" << 540 << at << at << clickAt(8, 200, 100) << QPointF(200, 100);
        QTest::newRow("touch: secondary pen right-clicks where it lands")
            << false << false << "penRight" << 540 << at << at << clickAt(8, 200, 100) << QPointF(200, 100);
        QTest::newRow("trackpad: within 5 px clicks at the cursor")
            << true << false << "touch" << 540 << at << QPoint(104, 50) << clickAt(2, 960, 540) << QPointF(960, 540);
        // The slop is smaller for the trackpad than for direct touch. Once it is passed, the whole
        // 6 px count, so the cursor goes to 960 + 12 = 972.
        QTest::newRow("trackpad: beyond 5 px moves the pointer")
            << true << false << "touch" << 540 << at << QPoint(106, 50) << QStringList{moveTo(972, 540)} << QPointF(972, 540);
        // Placing makes a trackpad tap act at the finger, and the cursor jumps there. The
        // secondary button below ignores it and stays with the cursor.
        QTest::newRow("trackpad: placing clicks where it lands")
            << true << true << "touch" << 540 << at << at << clickAt(2, 200, 100) << QPointF(200, 100);
        QTest::newRow("trackpad: placing, beside the picture sends nothing")
            << true << true << "touch" << 600 << QPoint(100, 10) << QPoint(100, 10) << QStringList() << QPointF(960, 540);
        QTest::newRow("trackpad: secondary mouse right-clicks at the cursor")
            << true << false << "mouseRight" << 540 << at << at << clickAt(8, 960, 540) << QPointF(960, 540);
        QTest::newRow("trackpad: placing, secondary pen still right-clicks at the cursor")
            << true << true << "penRight" << 540 << at << at << clickAt(8, 960, 540) << QPointF(960, 540);
    }
    void taps()
    {
        QFETCH(bool, trackpad);
        QFETCH(bool, placing);
        QFETCH(QString, pointer);
        QFETCH(int, areaHeight);
        QFETCH(QPoint, down);
        QFETCH(QPoint, up);
        QFETCH(QStringList, frames);
        QFETCH(QPointF, cursor);
        LiveDesktop *desk = live();
        QVERIFY(desk);
        TouchView t(*desk, QSize(960, areaHeight));
        t.view->setTrackpad(trackpad);
        t.view->setCursorPlacing(placing);
        if (pointer == QLatin1String("touch")) {
            // The move is left out when the finger does not travel, so those rows cover a bare
            // press and lift.
            t.touch().press(0, down);
            if (up != down)
                t.touch().move(0, up);
            t.touch().release(0, up);
        } else if (pointer.startsWith(QLatin1String("mouse"))) {
            const Qt::MouseButton button = pointer == QLatin1String("mouse") ? Qt::LeftButton : Qt::RightButton;
            QTest::mousePress(t.area(), button, {}, down);
            QTest::mouseRelease(t.area(), button, {}, up);
        } else {
            // On release the changed button is still the right one, but none is held any more.
            t.tablet(QEvent::TabletPress, down, Qt::RightButton, Qt::RightButton);
            t.tablet(QEvent::TabletRelease, up, Qt::RightButton, Qt::NoButton);
        }
        QCOMPARE(desk->take(), frames);
        QCOMPARE(t.view->cursor(), cursor);
        // A finished gesture ends as consumed in every row, including those that sent nothing.
        QCOMPARE(t.view->gesture(), Gesture::consumed);
    }

    void longPress_data()
    {
        QTest::addColumn<bool>("trackpad");
        QTest::addColumn<QString>("pointer");
        QTest::addColumn<QStringList>("frames");
        QTest::newRow("touch mode: at the finger") << false << "touch" << clickAt(8, 200, 100);
        QTest::newRow("trackpad: at the cursor") << true << "touch" << clickAt(8, 960, 540);
        QTest::newRow("a mouse held still does nothing") << false << "mouse" << QStringList();
        QTest::newRow("a pen held still does nothing") << false << "pen" << QStringList();
    }
    // Runs the hold up to the last millisecond before the limit and then over it, and afterwards
    // checks the lift and a touch that moves away in time.
    void longPress()
    {
        QFETCH(bool, trackpad);
        QFETCH(QString, pointer);
        QFETCH(QStringList, frames);
        LiveDesktop *desk = live();
        QVERIFY(desk);
        TouchView t(*desk);
        t.view->setTrackpad(trackpad);
        const QPoint at(100, 50);
        if (pointer == QLatin1String("mouse"))
            QTest::mousePress(t.area(), Qt::LeftButton, {}, at);
        else if (pointer == QLatin1String("pen"))
            t.tablet(QEvent::TabletPress, at, Qt::LeftButton, Qt::LeftButton);
        else
            t.touch().press(0, at);
        // At 499 ms nothing may have happened, and one more millisecond makes the 500 that fire.
        // The round trips made by take() cost real time but do not advance this clock.
        t.clock.advance(499ms);
        QCOMPARE(desk->take(), QStringList());
        t.clock.advance(1ms);
        QCOMPARE(desk->take(), frames);
        // Lifting afterwards sends nothing more; a mouse or pen let go late still clicks.
        t.clock.advance(1000ms);
        if (pointer == QLatin1String("mouse")) {
            QTest::mouseRelease(t.area(), Qt::LeftButton, {}, at);
            QCOMPARE(desk->take(), clickAt(2, 200, 100));
        } else if (pointer == QLatin1String("pen")) {
            t.tablet(QEvent::TabletRelease, at, Qt::LeftButton, Qt::NoButton);
            QCOMPARE(desk->take(), clickAt(2, 200, 100));
        } else {
            // The long press has used up the gesture, so the lift must not add a click. The extra
            // second before it would also show a press that fires twice.
            t.touch().release(0, at);
            QCOMPARE(desk->take(), QStringList());
        }
        // A finger that moves away before 500 ms pans instead.
        t.touch().press(0, at);
        t.touch().move(0, at + QPoint(0, 20));
        // The 20 px of movement pass the slop and cancel the pending long press, so even 600 ms
        // bring no right click. As a trackpad the same movement shifts the cursor by 40, from 540
        // to 580.
        t.clock.advance(600ms);
        t.touch().release(0, at + QPoint(0, 20));
        QCOMPARE(desk->take(), trackpad ? QStringList{moveTo(960, 580)} : QStringList());
    }

    void trackpadMovesTheCursor()
    {
        LiveDesktop *desk = live();
        QVERIFY(desk);
        TouchView t(*desk);
        t.view->setTrackpad(true);
        QVERIFY(t.view->arrow()->isVisible());
        t.touch().press(0, QPoint(100, 300));
        // Five moves of 20 px add up to 100 px, or 200 on the screen, which takes the cursor from
        // 960 to 1160.
        for (int x = 120; x <= 200; x += 20)
            t.touch().move(0, QPoint(x, 300));
        t.touch().release(0, QPoint(200, 300));
        QStringList frames = desk->take();
        QCOMPARE(frames.last(), moveTo(1160, 540));
        QCOMPARE(t.view->cursor(), QPointF(1160, 540));

        // At 200 % the picture follows a cursor pushed past the view's right edge.
        t.view->stepZoom(2);
        // Zooming keeps the centre and does not follow the cursor, which is at 1160 - 480 = 680
        // and still in the view.
        QCOMPARE(t.view->geometryState().frame().topLeft(), QPointF(-480, -270));
        t.touch().press(0, QPoint(100, 300));
        t.touch().move(0, QPoint(400, 300));
        t.touch().move(0, QPoint(600, 300));
        t.touch().release(0, QPoint(600, 300));
        // At a scale of 1 the 300 and 200 px count in full: 1160 + 300 = 1460, then 1660. In the
        // view that last position would be 1180, so the picture is pulled to 960 - 1660 = -700.
        QCOMPARE(desk->take(), (QStringList{moveTo(1460, 540), moveTo(1660, 540)}));
        QCOMPARE(t.view->geometryState().cursorOnScreen(), QPointF(960, 270));
        QCOMPARE(t.view->geometryState().frame().topLeft(), QPointF(-700, -270));
        QCOMPARE(t.view->zoom(), 2.0);
    }

    void drag_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("frames");
        // The button goes down where the finger first touched, not where the movement was
        // recognised: 100,50 is 200,100. The rows all expect the same frames, because however a
        // drag ends, the button is released once, at the last point dragged to.
        const QStringList moved{QStringLiteral("mouse 2 200,100"), moveTo(240, 100), moveTo(280, 120)};
        QTest::newRow("the finger lifts") << "lift" << (moved + QStringList{QStringLiteral("mouse 4 280,120")});
        QTest::newRow("a second finger goes down") << "second" << (moved + QStringList{QStringLiteral("mouse 4 280,120")});
        QTest::newRow("drag mode is switched off") << "off" << (moved + QStringList{QStringLiteral("mouse 4 280,120")});
        QTest::newRow("trackpad is switched on") << "trackpad" << (moved + QStringList{QStringLiteral("mouse 4 280,120")});
    }
    void drag()
    {
        QFETCH(QString, end);
        QFETCH(QStringList, frames);
        LiveDesktop *desk = live();
        QVERIFY(desk);
        TouchView t(*desk);
        t.view->setDragMode(true);
        t.touch().press(0, QPoint(100, 50));
        t.touch().move(0, QPoint(120, 50));
        t.touch().move(0, QPoint(140, 60));
        QCOMPARE(t.view->gesture(), Gesture::drag);
        if (end == QLatin1String("lift")) {
            t.touch().release(0, QPoint(140, 60));
        } else if (end == QLatin1String("second")) {
            // The finger that stays has to be named in the same event as the new one. The second
            // finger turns the touch into a pinch, and the drag must let go of the button first.
            t.touch().stationary(0).press(1, QPoint(400, 300));
            QCOMPARE(t.view->gesture(), Gesture::pinch);
            t.touch().move(0, QPoint(160, 60)).stationary(1);
            t.touch().release(0, QPoint(160, 60)).release(1, QPoint(400, 300));
        } else if (end == QLatin1String("off")) {
            // The button is released at once, while the finger is still down. The movement that
            // follows must send nothing, or the frames would go on past 280,120.
            t.view->setDragMode(false);
            t.touch().move(0, QPoint(200, 60));
            t.touch().release(0, QPoint(200, 60));
        } else {
            // Switching the mode also ends the drag in place, so the later lift must not add a
            // second release or a click.
            t.view->setTrackpad(true);
            t.touch().release(0, QPoint(140, 60));
        }
        QCOMPARE(desk->take(), frames);
        QCOMPARE(t.view->gesture(), Gesture::consumed);
    }

    // The fingers start 100 px apart, so the zoom is the final distance over 100: a spread of 20
    // gives 1.2 and one of 50 gives 1.5. The extremes would give 9 and 0.4 and are held at 6 and
    // 1.
    void twoFingers_data()
    {
        QTest::addColumn<bool>("trackpad");
        QTest::addColumn<int>("spread"); // added to the distance, in steps of 5 per finger move
        QTest::addColumn<int>("down"); // both fingers, in steps
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<Gesture>("gesture");
        // The wheel turns at the cursor, here still the centre, and not at the fingers.
        const QString wheel = QStringLiteral("mouse 0 960,540 wheel -120");
        QTest::newRow("trackpad: 30 px down is one notch") << true << 0 << 30 << QStringList{wheel} << 1.0 << Gesture::wheel;
        QTest::newRow("trackpad: 14 px down is undecided") << true << 0 << 14 << QStringList() << 1.0 << Gesture::twoFinger;
        QTest::newRow("trackpad: 60 px down, three notches")
            << true << 0 << 60 << QStringList{wheel, wheel, wheel} << 1.0 << Gesture::wheel;
        // Here and in the next row the spread is 20; the distance moved down decides between
        // zooming and scrolling. A scroll leaves the zoom at 1, although the fingers did move
        // apart.
        QTest::newRow("trackpad: spread 20 with 5 down pinches") << true << 20 << 5 << QStringList() << 1.2 << Gesture::pinch;
        QTest::newRow("trackpad: spread 20 with 20 down scrolls") << true << 20 << 20 << QStringList{wheel} << 1.0 << Gesture::wheel;
        QTest::newRow("touch: moving down together pinches, no wheel")
            << false << 0 << 30 << QStringList() << 1.0 << Gesture::pinch;
        QTest::newRow("touch: spreading zooms") << false << 50 << 0 << QStringList() << 1.5 << Gesture::pinch;
        QTest::newRow("touch: the zoom stops at 6") << false << 800 << 0 << QStringList() << 6.0 << Gesture::pinch;
        QTest::newRow("touch: the zoom stops at 1") << false << -60 << 0 << QStringList() << 1.0 << Gesture::pinch;
    }
    void twoFingers()
    {
        QFETCH(bool, trackpad);
        QFETCH(int, spread);
        QFETCH(int, down);
        QFETCH(QStringList, frames);
        QFETCH(double, zoom);
        QFETCH(Gesture, gesture);
        LiveDesktop *desk = live();
        QVERIFY(desk);
        TouchView t(*desk);
        t.view->setTrackpad(trackpad);
        QPointF a(400, 200);
        QPointF b(500, 200);
        t.touch().press(0, a.toPoint()).press(1, b.toPoint());
        // Touch mode has nothing to decide, since two fingers pinch at once. The trackpad waits
        // until the movement shows whether it is a pinch or a scroll.
        QCOMPARE(t.view->gesture(), trackpad ? Gesture::twoFinger : Gesture::pinch);
        // Both fingers move in one event per step, as a touch screen reports them.
        const int steps = std::max(std::abs(spread), down) / 5 + 1;
        for (int i = 1; i <= steps; ++i) {
            const QPointF na(400 - spread / 2.0 * i / steps, 200 + double(down) * i / steps);
            const QPointF nb(500 + spread / 2.0 * i / steps, 200 + double(down) * i / steps);
            t.touch().move(0, na.toPoint()).move(1, nb.toPoint());
            // The last positions are kept so that the fingers lift where they are, without a final
            // jump.
            a = na;
            b = nb;
        }
        // Gesture and zoom are read before the lift, because lifting turns every gesture into
        // consumed.
        QCOMPARE(t.view->gesture(), gesture);
        QCOMPARE(t.view->zoom(), zoom);
        t.touch().release(0, a.toPoint()).release(1, b.toPoint());
        QCOMPARE(desk->take(), frames);
        QCOMPARE(t.view->gesture(), Gesture::consumed);
    }

    void touchPanMovesOnlyAZoomedPicture()
    {
        LiveDesktop *desk = live();
        QVERIFY(desk);
        TouchView t(*desk);
        const QRectF fitted = t.view->geometryState().frame();
        t.touch().press(0, QPoint(300, 300));
        t.touch().move(0, QPoint(400, 350));
        t.touch().release(0, QPoint(400, 350));
        QCOMPARE(t.view->geometryState().frame(), fitted);
        t.view->stepZoom(2);
        t.touch().press(0, QPoint(300, 300));
        t.touch().move(0, QPoint(400, 350));
        t.touch().release(0, QPoint(400, 350));
        // The pan follows the finger by its full 100,50, slop included: -480 + 100 = -380 and -270
        // + 50 = -220.
        QCOMPARE(t.view->geometryState().frame().topLeft(), QPointF(-380, -220));
        // Far beyond the edge, the picture stops at its border.
        t.touch().press(0, QPoint(300, 300));
        t.touch().move(0, QPoint(900, 600));
        t.touch().release(0, QPoint(900, 600));
        QCOMPARE(t.view->geometryState().frame().topLeft(), QPointF(0, 0));
        // Two fingers moving together pan the zoomed picture while they pinch.
        t.touch().press(0, QPoint(400, 300)).press(1, QPoint(500, 300));
        t.touch().move(0, QPoint(400, 250)).move(1, QPoint(500, 250));
        t.touch().release(0, QPoint(400, 250)).release(1, QPoint(500, 250));
        QCOMPARE(t.view->zoom(), 2.0);
        // The distance between the fingers stays 100, so the zoom stays 2 and only their common
        // movement of 50 up counts.
        QCOMPARE(t.view->geometryState().frame().topLeft(), QPointF(0, -50));
        QCOMPARE(desk->take(), QStringList());
    }

    void ignoredInputAndANewScreen()
    {
        LiveDesktop *desk = live();
        QVERIFY(desk);
        TouchView t(*desk);
        t.view->setTrackpad(true);
        const QPointF at(100, 50);
        // The four kinds of input sent from here on are checked together by one take(): a local
        // wheel, a mouse move without a button, a hovering pen, and a mouse click whose device is
        // the touch screen.
        QWheelEvent wheel(at, t.area()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(t.area(), &wheel);
        QMouseEvent hover(QEvent::MouseMove, at, t.area()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(t.area(), &hover);
        t.tablet(QEvent::TabletMove, QPoint(200, 200), Qt::NoButton, Qt::NoButton);
        // A mouse event Qt made of a touch is not taken as a mouse.
        QMouseEvent made(QEvent::MouseButtonPress, at, at, t.area()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier, touchScreen());
        QApplication::sendEvent(t.area(), &made);
        QMouseEvent madeUp(QEvent::MouseButtonRelease, at, at, t.area()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                           Qt::NoModifier, touchScreen());
        QApplication::sendEvent(t.area(), &madeUp);
        QCOMPARE(desk->take(), QStringList());

        // Zoomed with the cursor moved, a new remote size starts over.
        t.view->stepZoom(1.5);
        t.touch().press(0, QPoint(100, 100));
        t.touch().move(0, QPoint(150, 100));
        // The scale is now 0.75, so 50 px are 66.7 remote pixels. The position is not a whole
        // number, which is why only a lower bound is checked.
        QVERIFY(t.view->cursor().x() > 1000);
        QCOMPARE(desk->take().size(), 1);
        // The size changes while the finger is still down. The running gesture has to end with it,
        // or the finger would go on moving a cursor that now belongs to another screen.
        t.view->setRemoteSize(QSize(1280, 720));
        QCOMPARE(t.view->zoom(), 1.0);
        QCOMPARE(t.view->cursor(), QPointF(640, 360));
        QCOMPARE(t.view->geometryState().anchor, QPointF(0.5, 0.5));
        QCOMPARE(t.view->gesture(), Gesture::consumed);
        t.touch().release(0, QPoint(150, 100));
        // Empties the list, so that no frame from the lift is left for the next test.
        desk->take();
    }

    void zoomBar()
    {
        LiveDesktop *desk = live();
        QVERIFY(desk);
        TouchView t(*desk, QSize(960, 540), true);
        QToolButton *out = t.view->zoomOutButton();
        QToolButton *text = t.view->zoomTextButton();
        QToolButton *in = t.view->zoomInButton();
        QCOMPARE(out->toolTip(), QStringLiteral("缩小画面"));
        QCOMPARE(in->toolTip(), QStringLiteral("放大画面"));
        // In the fitted state there is nothing to zoom out of or to reset, so both buttons are off
        // until the first step in.
        QVERIFY(!out->isEnabled());
        QVERIFY(!text->isEnabled());
        QCOMPARE(text->text(), QStringLiteral("适屏"));
        QVERIFY(in->isEnabled());
        QCOMPARE(t.area()->size(), QSize(960, 540));
        QTest::mouseClick(in, Qt::LeftButton);
        QCOMPARE(t.view->zoom(), 1.5);
        QCOMPARE(text->text(), QStringLiteral("150%"));
        QCOMPARE(text->accessibleName(), QStringLiteral("恢复适屏"));
        QVERIFY(out->isEnabled());
        QVERIFY(text->isEnabled());
        QTest::mouseClick(text, Qt::LeftButton);
        QCOMPARE(t.view->zoom(), 1.0);
        QCOMPARE(t.view->geometryState().frame(), QRectF(0, 0, 960, 540));
        QCOMPARE(text->text(), QStringLiteral("适屏"));
        for (int i = 0; i < 4; ++i)
            QTest::mouseClick(in, Qt::LeftButton);
        // Four steps of 1.5 give 5.0625, shown as 506%. The fifth would be 7.59 and is held at 6,
        // which also turns the button off.
        QCOMPARE(text->text(), QStringLiteral("506%"));
        QVERIFY(in->isEnabled());
        QTest::mouseClick(in, Qt::LeftButton);
        QCOMPARE(t.view->zoom(), 6.0);
        QVERIFY(!in->isEnabled());
        QTest::mouseClick(out, Qt::LeftButton);
        // A step out divides the capped 6 by 1.5, so it does not return to the 506% shown before.
        QCOMPARE(t.view->zoom(), 4.0);
        QCOMPARE(desk->take(), QStringList());
    }

    void arrowTipAndTapsThroughIt()
    {
        LiveDesktop *desk = live();
        QVERIFY(desk);
        TouchView t(*desk);
        // The image is static because the source hands out a reference to it, which the viewport
        // may use whenever it paints. On plain red, a pixel that is not red must belong to the
        // arrow.
        static const QImage red = [] {
            QImage image(1920, 1080, QImage::Format_RGB32);
            image.fill(Qt::red);
            return image;
        }();
        t.view->setImageSource([]() -> const QImage & { return red; });
        t.view->setTrackpad(true);
        QVERIFY(t.view->arrow()->isVisible());
        QCOMPARE(t.view->arrow()->size(), QSize(23, 27));
        const QImage shot = t.area()->grab().toImage();
        // The cursor 960,540 lies at 480,270 in the view. The grabbed image is in device pixels,
        // so each position is multiplied by the pixel ratio before it is read.
        const QPoint tip(480, 270);
        const QColor atTip = shot.pixelColor(tip * shot.devicePixelRatio());
        // Accepts any colour clearly different from pure red, since the edge of the tip may be
        // blended with the picture behind it.
        QVERIFY2(atTip.red() < 200 || atTip.green() > 100, qPrintable(atTip.name()));
        QCOMPARE(shot.pixelColor((tip - QPoint(2, 2)) * shot.devicePixelRatio()), QColor(Qt::red));
        QCOMPARE(shot.pixelColor((tip + QPoint(3, 6)) * shot.devicePixelRatio()), QColor(Qt::white));
        // A tap on the arrow, delivered to the window, reaches the picture.
        QWidget *window = t.view->window();
        const QPoint onArrow = t.area()->mapTo(window, tip + QPoint(3, 6));
        // childAt() passes over widgets that are transparent to the mouse, so it finds the picture
        // although the arrow lies on top.
        QCOMPARE(window->childAt(onArrow), t.area());
        // Sent to the window and not to the area, so that Qt itself has to find the widget under
        // the point, as it does for real input.
        QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, onArrow);
        QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, onArrow);
        QTest::touchEvent(window, touchScreen()).press(0, onArrow);
        QTest::touchEvent(window, touchScreen()).release(0, onArrow);
        QCOMPARE(desk->take(), clickAt(2, 960, 540) + clickAt(2, 960, 540));
    }

    // An action is a list of steps separated by a comma and a space. typing() knows some words as
    // commands and types anything else letter by letter, so "teh" is typed while "the" is a
    // replacement.
    void typing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("typed"); // at the computer
        QTest::addColumn<QString>("field"); // after the anchor
        QTest::newRow("three letters, three texts")
            << "abc" << QStringList{"text a", "text b", "text c"} << "abc" << "abc";
        QTest::newRow("Backspace after abc") << "abc, Backspace" << QStringList{"text a", "text b", "text c", "key 8"} << "ab"
                                             << "ab";
        QTest::newRow("Backspace in the empty field, twice")
            << "Backspace, Backspace" << QStringList{"key 8", "key 8"} << "" << "";
        // The bar compares old and new text and keeps what they share at the start. After "t" it
        // takes back two letters and sends "he".
        QTest::newRow("teh replaced by the")
            << "teh, the" << QStringList{"text t", "text e", "text h", "key 8", "key 8", "text he"} << "the" << "the";
        QTest::newRow("a composition is sent when committed")
            << "compose" << QStringList{"text 你好"} << "你好" << "你好";
        QTest::newRow("an emoji with a skin tone goes with one Backspace")
            << "emoji, Backspace" << QStringList{QStringLiteral("text 👍🏽"), "key 8"} << "" << "";
        // Deleting a selection sends one Backspace for each character the computer has, not the
        // Delete key. The anchor was selected too and has to come back.
        QTest::newRow("select all and delete") << "abc, all, Delete"
                                               << QStringList{"text a", "text b", "text c", "key 8", "key 8", "key 8"} << ""
                                               << "";
        QTest::newRow("typing before the anchor keeps the anchor first")
            << "Home, x" << QStringList{"text x"} << "x" << "x";
        QTest::newRow("a reset forgets what was typed")
            << "ab, reset, Backspace" << QStringList{"text a", "text b", "key 8"} << "a" << "";
        QTest::newRow("submitting sends Enter and empties the field")
            << "hi, Return" << QStringList{"text h", "text i", "key 13"} << "hi\n" << "";
    }
    void typing()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, calls);
        QFETCH(QString, typed);
        QFETCH(QString, field);
        LiveDesktop *desk = live();
        QVERIFY(desk);
        // The computer's record of typed text grows over the whole session, so each row is checked
        // against what was there when it began.
        const QString before = desk->computer->state().typed;
        KeyboardBar k(*desk);
        QCOMPARE(k.field()->text(), kAnchor);
        QCOMPARE(k.field()->cursorPosition(), 1);
        QLineEdit *f = k.field();
        for (const QString &step : action.split(QStringLiteral(", "))) {
            if (step == QLatin1String("Backspace"))
                QTest::keyClick(f, Qt::Key_Backspace);
            else if (step == QLatin1String("Delete"))
                QTest::keyClick(f, Qt::Key_Delete);
            else if (step == QLatin1String("Return"))
                QTest::keyClick(f, Qt::Key_Return);
            else if (step == QLatin1String("Home"))
                QTest::keyClick(f, Qt::Key_Home);
            else if (step == QLatin1String("all"))
                f->selectAll();
            else if (step == QLatin1String("reset"))
                k.bar->resetBuffer();
            else if (step == QLatin1String("the"))
                k.commit(QStringLiteral("the"), -3, 3);
            else if (step == QLatin1String("emoji"))
                k.commit(QStringLiteral("👍🏽"));
            else if (step == QLatin1String("compose")) {
                k.preedit(QStringLiteral("n"));
                k.preedit(QStringLiteral("ni"));
                k.preedit(QStringLiteral("nihao"));
                // Nothing may be sent while the composition is still changing, because the
                // computer would receive the half-written syllables.
                QCOMPARE(k.calls, QStringList());
                k.commit(QStringLiteral("你好"));
            } else
                QTest::keyClicks(f, step);
        }
        QCOMPARE(k.calls, calls);
        QCOMPARE(f->text(), kAnchor + field);
        QCOMPARE(k.bar->committed(), field);
        QVERIFY(desk->marked());
        // The computer's own record applies the texts and keys in order.
        QString expected = before;
        // Replays the expected calls on the earlier text: a Backspace takes one unit off the end,
        // Enter adds a line break, and for the rest the five characters of "text " are cut off.
        for (const QString &call : calls) {
            if (call == QLatin1String("key 8"))
                expected.chop(1);
            else if (call == QLatin1String("key 13"))
                expected += QLatin1Char('\n');
            else
                expected += call.mid(5);
        }
        QCOMPARE(desk->computer->state().typed, expected);
        QVERIFY(expected.endsWith(typed));
        // This test checks the typed text and not the frames, so it drops them here.
        desk->inputs.clear();
    }

    void quickKeys_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("frames");
        // A modifier goes down first and comes up last, so the key is pressed and released while
        // it is held.
        QTest::newRow("Ctrl+C") << "Ctrl+C"
                                << QStringList{"key down 17", "key down 67", "key up 67", "key up 17"};
        QTest::newRow("left arrow") << "←" << QStringList{"key down 37 ext", "key up 37 ext"};
        QTest::newRow("Alt+Tab") << "Alt+Tab" << QStringList{"key down 18", "key down 9", "key up 9", "key up 18"};
        QTest::newRow("Enter") << "回车" << QStringList{"key down 13", "key up 13"};
    }
    void quickKeys()
    {
        QFETCH(QString, label);
        QFETCH(QStringList, frames);
        LiveDesktop *desk = live();
        QVERIFY(desk);
        KeyboardBar k(*desk);
        QCOMPARE(k.bar->quickKeyButtons().size(), 13);
        QTest::keyClicks(k.field(), QStringLiteral("xy"));
        // Two letters arrive as four frames. Taking them here also leaves the list empty for the
        // quick key alone.
        QCOMPARE(desk->take().size(), 4);
        QToolButton *button = k.quickKey(label);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(desk->take(), frames);
        // A quick key may move the computer's cursor or change its text, so the bar forgets what
        // it had sent, and the field is back to the anchor.
        QCOMPARE(k.field()->text(), kAnchor);
        QCOMPARE(k.bar->committed(), QString());
        // What was typed before is not edited any more: one Backspace is one key.
        QTest::keyClick(k.field(), Qt::Key_Backspace);
        QCOMPARE(desk->take(), (QStringList{"key down 8", "key up 8"}));
    }

    void aLongPasteIsSentWhole()
    {
        LiveDesktop *desk = live();
        QVERIFY(desk);
        KeyboardBar k(*desk);
        QString paste;
        // The letters run in a cycle so that the end of the text shows where it was cut: 4096
        // units end in "n" and 4095 end in "m".
        for (int i = 0; i < 5000; ++i)
            paste += QChar(u'a' + i % 26);
        QGuiApplication::clipboard()->setText(paste);
        k.field()->paste();
        // The limit is the anchor plus 4096 units, so the last 904 of the 5000 letters are left
        // out, both in the field and at the computer.
        QCOMPARE(k.field()->text().size(), 4097);
        QCOMPARE(k.bar->committed(), paste.left(4096));
        QVERIFY(desk->marked());
        QVERIFY(desk->computer->state().typed.endsWith(paste.left(4096)));
        desk->inputs.clear();
        // Every unit counted reached the computer, so a Backspace removes the last of them.
        QTest::keyClick(k.field(), Qt::Key_Backspace);
        QCOMPARE(k.calls.last(), QStringLiteral("key 8"));
        QVERIFY(desk->marked());
        QVERIFY(desk->computer->state().typed.endsWith(paste.left(4095)));

        // A cut that would leave half an emoji keeps the field whole.
        KeyboardBar e(*desk);
        // After 4095 letters one unit is left, but an emoji takes two. Half of a surrogate pair is
        // no character, so the emoji is left out whole and that unit stays unused.
        QString emojis = QString(4095, QLatin1Char('x')) + QStringLiteral("😀😀");
        e.field()->insert(emojis);
        QCOMPARE(e.bar->committed(), QString(4095, QLatin1Char('x')));
        QCOMPARE(e.field()->text(), kAnchor + QString(4095, QLatin1Char('x')));
        desk->take();
    }

    void fieldSettingsAndFocus()
    {
        LiveDesktop *desk = live();
        QVERIFY(desk);
        // Declared before the view and the bar so that it is destroyed after them. They become its
        // children but are owned by unique_ptr; if the window went first, it would delete them and
        // they would be deleted a second time.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        TouchView t(*desk);
        t.view->setParent(&window);
        layout->addWidget(t.view.get());
        KeyboardBar k(*desk, true);
        k.bar->setParent(&window);
        layout->addWidget(k.bar.get());
        // Hidden explicitly, so showing the window does not show the bar, and its way to the focus
        // can be tested from the start below.
        k.bar->hide();
        window.resize(960, 800);
        window.show();
        window.activateWindow();
        // A widget reports the focus only while its window is active, so the focus checks below
        // depend on this.
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QLineEdit *f = k.field();
        QCOMPARE(f->maxLength(), 4097);
        QVERIFY(f->inputMethodHints().testFlags(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData));
        QCOMPARE(f->inputMethodQuery(Qt::ImEnterKeyType).toInt(), int(Qt::EnterKeyDone));
        QCOMPARE(k.bar->label()->text(), QStringLiteral("输入到电脑"));
        QVERIFY(k.bar->cursorPlacingButton());
        QCOMPARE(k.bar->cursorPlacingButton()->toolTip(), QStringLiteral("点选光标"));
        k.bar->setCursorPlacing(true);
        QCOMPARE(k.bar->label()->text(), QStringLiteral("轻点电脑画面放置光标"));
        QCOMPARE(k.bar->cursorPlacingButton()->toolTip(), QStringLiteral("取消点选光标"));
        QVERIFY(k.bar->cursorPlacingButton()->isChecked());
        // The click only calls the callback. The checked state belongs to whoever calls
        // setCursorPlacing(), so the button is still checked afterwards.
        QTest::mouseClick(k.bar->cursorPlacingButton(), Qt::LeftButton);
        QTest::mouseClick(k.bar->closeButton(), Qt::LeftButton);
        QCOMPARE(k.calls, (QStringList{"placing", "close"}));
        QVERIFY(k.bar->cursorPlacingButton()->isChecked());
        QCOMPARE(k.bar->closeButton()->toolTip(), QStringLiteral("收起键盘"));
        KeyboardBar without(*desk);
        QVERIFY(!without.bar->cursorPlacingButton());

        // Shown, the field takes the focus one turn later; a tap on the picture leaves it there.
        k.bar->show();
        // The focus is requested for a later turn of the event loop, so it cannot be there yet;
        // the next line waits for it.
        QVERIFY(!f->hasFocus());
        QTRY_VERIFY(f->hasFocus());
        // Neither the picture nor a quick key may take the focus, since on a touch device losing
        // it would close the on-screen keyboard in the middle of typing.
        QTest::mouseClick(t.area(), Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mouseClick(k.quickKey(QStringLiteral("Esc")), Qt::LeftButton);
        QTest::keyClicks(f, QStringLiteral("ok"));
        QTest::keyClick(f, Qt::Key_Return);
        QVERIFY(f->hasFocus());
        k.bar->hide();
        QVERIFY(!f->hasFocus());
        // Hidden again before its turn came, it does not take the focus.
        k.bar->show();
        k.bar->hide();
        // Gives the queued request its turn. It has to notice that the bar is hidden again.
        QCoreApplication::processEvents();
        QVERIFY(!f->hasFocus());
        desk->take();
    }
};

TAVELIN_TEST(TstAccountDesktopTouch)
#include "tst_account_desktop_touch.moc"
