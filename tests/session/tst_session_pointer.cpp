// Mouse input over a session's view: real Qt mouse events at the pointer
// region of a host page, what the simulated peer received, and the records
// another remote window hands over for a drag that crosses into it.
#include "log_capture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "input/input_model.h"
#include "input/raw_pointer_mouse_region.h"
#include "remote/session_host_page.h"
#include "remote/session_view.h"
#include "session/canvas_model.h"
#include "session/remote_window_coords.h"
#include "shell/window_names.h"

#include <QJsonArray>
#include <QMouseEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QTest>

using namespace quillon;
using namespace quillon::session;
using namespace tavelin::test;

namespace {

// Ids of the two simulated peers that init() registers, one reporting Windows and one Linux. The
// platform matters in mapping(), where the same pointer position past the right edge gives x 1920
// for Windows and 1919 for Linux.
const QString kWindowsPeer = QStringLiteral("330000001");
const QString kLinuxPeer = QStringLiteral("330000002");
// The view lies under the tab bar (28 px) of a window without a border.
const QPointF kViewInWindow(0, 28);

// Canvas state for a test. A view position maps to the peer's pixel as (position - origin) /
// scale, so with x 0 and scale 0.5 the view's x 100 is the peer's 200. The defaults show a
// 1920x1080 display unscaled at the view's corner.
struct Canvas
{
    double x = 0;
    double y = 0;
    double scale = 1;
    // The size of the view in its own pixels, so tests at another scale pass a matching one, such
    // as 960x540 at 0.5.
    QSizeF size{1920, 1080};
};

// A remote-control or camera page of a test window. It is never shown and
// the peer draws no frames, so the canvas stays as the test sets it.
struct PointerPage
{
    // Builds the page with no parent, so the destructor owns its deletion. The default type is a
    // remote desktop; cameraSendsNothing passes ViewCamera.
    PointerPage(TestWindow &window, const QString &peer, shell::WindowType type = shell::WindowType::RemoteDesktop)
        : window(window)
    {
        const QJsonObject arguments{{"type", int(type)}, {"id", peer}, {"connToken", "token"}};
        page = qobject_cast<remote::SessionPage *>(remote::sessionHostPage(window.engine, type, arguments, nullptr));
        ffi = page->ffi();
    }
    ~PointerPage()
    {
        // Deleting the page starts the close that the wait below watches. It has to finish while
        // the TestWindow is alive, because the wait drives that window's clock.
        delete page;
        // The page's textures close on the window's clock; the session's close runs by itself.
        if (!QTest::qWaitFor([this] { return window.clock->advance(std::chrono::milliseconds(100)), closingSessions() == 0; }, 10000))
            qWarning("the page's session did not close");
        // Flushes the calls the close made, so a test can read the journal right after the page's
        // scope ends, as closeReleasesHeldButtons does.
        window.barrier();
    }
    // Waits up to 10 s for the peer's info and for a cursor position, x being -10000 until one
    // arrives. Tests set the canvas after this.
    bool connected()
    {
        if (!QTest::qWaitFor([this] { return ffi->ffiModel->pi.isSet->value() && ffi->cursorModel->x != -10000; }, 10000))
            return false;
        window.barrier();
        return true;
    }
    // Writes the model's fields directly, without any layout step. The scroll style goes back to
    // scrollauto, so the position depends on the given origin and scale.
    void setCanvas(const Canvas &c)
    {
        CanvasModel &canvas = *ffi->canvasModel;
        canvas.x = c.x;
        canvas.y = c.y;
        canvas.scale = c.scale;
        canvas.size = c.size;
        canvas.scrollStyle = ScrollStyle::scrollauto;
    }
    // FFI holds the input model through another type, hence the cast. The returned reference stays
    // valid after the temporary pointer is gone because ffi still shares ownership of the model.
    input::InputModel &model() { return *std::dynamic_pointer_cast<input::InputModel>(ffi->inputModel); }

    // Events at window positions, as Qt delivers them to the view.
    void send(QEvent::Type type, QPointF windowPosition, Qt::MouseButton button, Qt::MouseButtons buttons,
              const QPointingDevice *device = QPointingDevice::primaryPointingDevice())
    {
        // Tests speak in window positions, the view in its own: (100, 78) in the window is (100,
        // 50) in the view.
        const QPointF local = windowPosition - kViewInWindow;
        // The window position also serves as the global one, as if the window stood at the
        // screen's origin. No keyboard modifier is set, so modifiers in a sent text come from the
        // model's own flags.
        QMouseEvent event(type, local, windowPosition, windowPosition, button, buttons, Qt::NoModifier, device);
        // Delivered straight to the view and handled before this returns. No hit test takes place,
        // so positions outside the view reach it too, as they would during a drag.
        QCoreApplication::sendEvent(page->view(), &event);
    }
    // held names the buttons down before the press; the pressed one is added, since Qt's press
    // event lists it among the buttons.
    void press(QPointF at, Qt::MouseButton button, Qt::MouseButtons held) { send(QEvent::MouseButtonPress, at, button, held | button); }
    // held names the buttons still down afterwards. Qt leaves the released button out of a release
    // event's state, so it is not added here.
    void release(QPointF at, Qt::MouseButton button, Qt::MouseButtons held) { send(QEvent::MouseButtonRelease, at, button, held); }
    // A move has no button of its own; held alone tells the view what is down, and buttonChanges()
    // uses that to slip in a change of buttons.
    void move(QPointF at, Qt::MouseButtons held = Qt::NoButton) { send(QEvent::MouseMove, at, Qt::NoButton, held); }
    void leave()
    {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(page->view(), &event);
    }

    // A reference, so the TestWindow must be declared before the page and outlive it.
    TestWindow &window;
    // Turns null if the page is deleted by something else, which makes the destructor's delete
    // harmless in that case.
    QPointer<remote::SessionPage> page;
    // Keeps the session's models reachable until this object itself is destroyed, which is after
    // the page has gone.
    std::shared_ptr<FFI> ffi;
};

// The mouse texts the peer received, in order.
QStringList sentMouse(const SimControl &sim, TestWindow &window, const QString &sessionId)
{
    // Without the barrier, messages still on their way to the core would be missing from the list.
    window.barrier();
    QStringList out;
    // The text is the call's last argument. Reading does not clear the journal; tests call
    // entries(true) beforehand to drop what was recorded earlier, such as traffic from connecting.
    for (const auto &entry : sim.entriesOf(QStringLiteral("session_send_mouse"), sessionId))
        out.append(entry[QStringLiteral("args")].toArray().last().toString());
    return out;
}

// The exact text of a move: an empty type, numbers written as strings, and the buttons held during
// a drag. Comparison is by string, so the order of the keys counts.
QString moveText(int x, int y, const QString &buttons = {})
{
    return QStringLiteral("{\"buttons\":\"%1\",\"type\":\"\",\"x\":\"%2\",\"y\":\"%3\"}").arg(buttons).arg(x).arg(y);
}

// The exact text of a press or release. The position is always 0, 0, because the peer acts where
// its pointer already is; a move has to bring it there first.
QString buttonText(const QString &buttons, const QString &type)
{
    return QStringLiteral("{\"buttons\":\"%1\",\"type\":\"%2\",\"x\":\"0\",\"y\":\"0\"}").arg(buttons, type);
}

// Once the calls made so far reached the core.
QJsonObject desktopOf(const SimControl &sim, TestWindow &window, const QString &sessionId)
{
    // The simulated desktop reports the buttons it holds and where each was clicked, so tests can
    // check the effect on the peer as well as the texts.
    window.barrier();
    return sim({{"op", "desktop"}, {"session", sessionId}});
}

// A record with just a frame and an offset, which is what findRemoteCoords() needs; the other
// members keep their defaults.
RemoteWindowCoords coordsAt(QRect frame, QPointF offset)
{
    RemoteWindowCoords c;
    c.windowRect = frame;
    c.offset = offset;
    return c;
}

} // namespace

// Each test opens its own window and page, while the simulator is shared. A typical test connects,
// sets the canvas, clears the journal, sends pointer events and then compares the texts the peer
// received.
class TstSessionPointer : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

private Q_SLOTS:
    void init()
    {
        // The reset comes first so that peers and state from the previous test are gone before the
        // new peers are set and recording starts.
        m_sim({{"op", "reset"}});
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kWindowsPeer}, {"platform", "Windows"}},
                                          QJsonObject{{"id", kLinuxPeer}, {"platform", "Linux"}}}));
        m_sim.journal(true);
    }
    void cleanup() { m_sim.journal(false); }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // Nothing moved the peer's pointer since the view took the focus: a
    // click moves it to the click point first; the press and release carry
    // no position.
    void clickBeforeAnyMove()
    {
        TestWindow window;
        PointerPage page(window, kWindowsPeer);
        QVERIFY(page.connected());
        // At scale 0.5 the window's (100, 78) is the view's (100, 50) and the peer's (200, 100).
        page.setCanvas({0, 0, 0.5, QSizeF(960, 540)});
        m_sim.entries(true);
        page.press(QPointF(100, 78), Qt::LeftButton, Qt::NoButton);
        page.release(QPointF(100, 78), Qt::LeftButton, Qt::NoButton);
        // Three texts for two events: the press first sends the missing move, then its own down.
        QCOMPARE(sentMouse(m_sim, window, page.ffi->sessionId),
                 (QStringList{moveText(200, 100), buttonText("left", "down"), buttonText("left", "up")}));
        // The press carried 0, 0, so a click recorded at (200, 100) proves that the move arrived
        // before it.
        const QJsonObject desktop = desktopOf(m_sim, window, page.ffi->sessionId);
        QCOMPARE(desktop[QStringLiteral("clicks")][QStringLiteral("left")].toObject(), (QJsonObject{{"x", 200}, {"y", 100}}));
        QCOMPARE(desktop[QStringLiteral("buttons")].toArray(), QJsonArray());
        // A touch screen's press is not the mouse's: nothing goes, and the
        // mouse path waits for the mouse again.
        QPointingDevice touch(QStringLiteral("touch"), 77, QInputDevice::DeviceType::TouchScreen, QPointingDevice::PointerType::Finger,
                              QInputDevice::Capability::Position, 1, 0);
        m_sim.entries(true);
        page.send(QEvent::MouseButtonPress, QPointF(10, 40), Qt::LeftButton, Qt::LeftButton, &touch);
        // The touch press switches the model out of mouse mode, which is why the release after it
        // sends nothing either.
        QVERIFY(!page.model().isPhysicalMouse.value());
        page.send(QEvent::MouseButtonRelease, QPointF(10, 40), Qt::LeftButton, Qt::NoButton, &touch);
        QCOMPARE(sentMouse(m_sim, window, page.ffi->sessionId), QStringList());
    }

    // A new view style sends the last pointer position again, once there is one.
    void refreshSendsTheLastPosition()
    {
        TestWindow window;
        PointerPage page(window, kWindowsPeer);
        QVERIFY(page.connected());
        page.setCanvas({0, 0, 0.5, QSizeF(960, 540)});
        m_sim.entries(true);
        // No pointer event has come yet, so there is no position to repeat.
        page.model().refreshMousePos();
        QCOMPARE(sentMouse(m_sim, window, page.ffi->sessionId), QStringList());
        page.move(QPointF(100, 78));
        // The canvas shifts under a resting pointer. The same view position (100, 50) now maps to
        // ((100 - 50) / 0.5, 50 / 0.5) = (100, 100), so the refresh must map it again and not
        // repeat the old text.
        page.ffi->canvasModel->x = 50;
        page.model().refreshMousePos();
        QCOMPARE(sentMouse(m_sim, window, page.ffi->sessionId), (QStringList{moveText(200, 100), moveText(100, 100)}));
    }

    // Button changes are found bit by bit, whichever event carries them.
    void buttonChanges()
    {
        TestWindow window;
        PointerPage page(window, kWindowsPeer);
        QVERIFY(page.connected());
        // The default canvas is 1:1, so only the tab bar's 28 px separate window and peer
        // positions: (20, 48) is the peer's (20, 20).
        page.setCanvas({});
        page.move(QPointF(10, 38));
        page.press(QPointF(10, 38), Qt::LeftButton, Qt::NoButton);
        // Drops the first move and the left press; the peer already holds left from here on.
        m_sim.entries(true);
        const QString id = page.ffi->sessionId;
        // Right pressed and released during a left drag.
        page.move(QPointF(20, 48), Qt::LeftButton);
        // The pointer is where the last move left it, so the press adds no further move.
        page.press(QPointF(20, 48), Qt::RightButton, Qt::LeftButton);
        QCOMPARE(desktopOf(m_sim, window, id)[QStringLiteral("buttons")].toArray(), (QJsonArray{"left", "right"}));
        page.release(QPointF(20, 48), Qt::RightButton, Qt::LeftButton);
        QCOMPARE(sentMouse(m_sim, window, id), (QStringList{moveText(20, 20, "left"), buttonText("right", "down"), buttonText("right", "up")}));
        // Left released as right is pressed, both in one move.
        m_sim.entries(true);
        // The model still has left down, but this event reports right alone. Comparing the two
        // states gives a left up and a right down, in that order, with no move text beside them.
        page.move(QPointF(20, 48), Qt::RightButton);
        QCOMPARE(sentMouse(m_sim, window, id), (QStringList{buttonText("left", "up"), buttonText("right", "down")}));
        QCOMPARE(desktopOf(m_sim, window, id)[QStringLiteral("buttons")].toArray(), (QJsonArray{"right"}));
        page.release(QPointF(20, 48), Qt::RightButton, Qt::NoButton);
        QCOMPARE(desktopOf(m_sim, window, id)[QStringLiteral("buttons")].toArray(), QJsonArray());
        // The model's own record must be empty too, or the next event would be compared with a
        // button that is no longer down.
        QCOMPARE(page.model().pressedButtons, 0);
        // Back and forward go as ordinary buttons.
        m_sim.entries(true);
        page.press(QPointF(20, 48), Qt::BackButton, Qt::NoButton);
        page.release(QPointF(20, 48), Qt::BackButton, Qt::NoButton);
        QCOMPARE(sentMouse(m_sim, window, id), (QStringList{buttonText("back", "down"), buttonText("back", "up")}));
    }

    // Each row maps one window position to the text expected from the peer's journal. The view's y
    // is the window's less 28, so y 128 in a row is 100 in the view.
    void mapping_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<double>("canvasY");
        QTest::addColumn<double>("scale");
        // "move", "release" (a left press inside first) or "leave" (a hover there first).
        QTest::addColumn<QString>("event");
        QTest::addColumn<QPointF>("at");
        // The last text sent for the event; empty: it sent nothing.
        QTest::addColumn<QString>("sent");

        // The view's y is -31, and (-31 + 28) / 0.5 = -6 lies just above the display; it is sent
        // as 0.
        QTest::newRow("above the view is its top row") << kWindowsPeer << -28.0 << 0.5 << "move" << QPointF(100, -3) << moveText(200, 0);
        QTest::newRow("4 px left of the display: its left edge") << kWindowsPeer << 0.0 << 1.0 << "move" << QPointF(-4, 128) << moveText(0, 100);
        // Together with the row above this brackets the tolerance at scale 1: 4 px outside still
        // snaps to the edge, 6 px outside sends nothing.
        QTest::newRow("6 px left: no move") << kWindowsPeer << 0.0 << 1.0 << "move" << QPointF(-6, 128) << QString();
        // Same position as the dropped move, but the peer holds the button, so its release must
        // not be dropped along with the position.
        QTest::newRow("6 px left: a left release goes") << kWindowsPeer << 0.0 << 1.0 << "release" << QPointF(-6, 128)
                                                        << buttonText("left", "up");
        // 1920 is one past the last column, 1919. A Windows peer is given that edge coordinate, a
        // Linux peer the last pixel.
        QTest::newRow("Windows: right edge coordinate") << kWindowsPeer << 0.0 << 1.0 << "move" << QPointF(1921, 128) << moveText(1920, 100);
        QTest::newRow("Linux: a pixel inside") << kLinuxPeer << 0.0 << 1.0 << "move" << QPointF(1921, 128) << moveText(1919, 100);
        // Plain mapping gives 958 / 0.5 = 1916, yet 1917 is expected: near the right border the
        // result is moved one further. At half size, whole view pixels would otherwise reach even
        // columns only.
        QTest::newRow("half size, 2 px from the right border") << kWindowsPeer << 0.0 << 0.5 << "move" << QPointF(958, 128)
                                                               << moveText(1917, 200);
        // One pixel further in, the plain result 957 / 0.5 = 1914 stands, so the adjustment starts
        // at 2 px from the border.
        QTest::newRow("half size, 3 px from the right border") << kWindowsPeer << 0.0 << 0.5 << "move" << QPointF(957, 128)
                                                               << moveText(1914, 200);
        // The last hover was 10 px inside the display; leaving carries the peer's pointer on to
        // the edge, x 0, and keeps y at 300.
        QTest::newRow("leaving by the left edge") << kWindowsPeer << 0.0 << 1.0 << "leave" << QPointF(10, 328) << moveText(0, 300);
        // The hover maps to y 1072, 8 px above the bottom; leaving sends the last row, 1079.
        QTest::newRow("leaving by the bottom edge") << kWindowsPeer << 0.0 << 1.0 << "leave" << QPointF(900, 1100) << moveText(900, 1079);
    }
    void mapping()
    {
        QFETCH(QString, peer);
        QFETCH(double, canvasY);
        QFETCH(double, scale);
        QFETCH(QString, event);
        QFETCH(QPointF, at);
        QFETCH(QString, sent);
        TestWindow window;
        PointerPage page(window, peer);
        QVERIFY(page.connected());
        // The view is exactly as large as the scaled 1920x1080 display, so there is no letterbox
        // and the display's right border is the view's.
        page.setCanvas({0, canvasY, scale, QSizeF(1920 * scale, 1080 * scale)});
        const QString id = page.ffi->sessionId;
        // The press happens inside so that the peer really holds left; the drag then takes the
        // pointer to the tested position before the journal is cleared.
        if (event == QLatin1String("release")) {
            page.move(QPointF(10, 128));
            page.press(QPointF(10, 128), Qt::LeftButton, Qt::NoButton);
            page.move(at, Qt::LeftButton);
        } else if (event == QLatin1String("leave")) {
            page.move(at);
        }
        // From here the journal holds the tested event alone, not the steps that led up to it.
        m_sim.entries(true);
        if (event == QLatin1String("move"))
            page.move(at);
        else if (event == QLatin1String("release"))
            page.release(at, Qt::LeftButton, Qt::NoButton);
        else
            page.leave();
        const QStringList texts = sentMouse(m_sim, window, id);
        // Compares the last text, as an event may send more than one; an empty expectation
        // requires that none was sent.
        QCOMPARE(texts.isEmpty() ? QString() : texts.last(), sent);
    }

    // A button the peer holds is released on the peer wherever the pointer
    // lets it go, also far outside the displays (in the letterbox below them
    // or left of the view); a button pressed out there never went down.
    void releaseOutsideTheDisplays_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPointF>("pressAt");
        QTest::addColumn<QPointF>("releaseAt");
        QTest::addColumn<QStringList>("sent");
        // The test uses half size, so the display covers the view's rows 0 to 539 and this point
        // is well inside.
        const QPointF inside(100, 128);
        // The view's y is 620: 80 px under the display's bottom at 540, but still inside the 640
        // px high view, so in the letterbox.
        const QPointF below(100, 28 + 540 + 80);
        const QPointF left(-60, 128);
        const QPointF farCorner(-60, 28 + 540 + 80);
        // The names are those used in the sent texts; the middle button is called wheel there.
        for (const auto &[button, name] : {std::pair{int(Qt::RightButton), QStringLiteral("right")},
                                           std::pair{int(Qt::MiddleButton), QStringLiteral("wheel")},
                                           std::pair{int(Qt::BackButton), QStringLiteral("back")},
                                           std::pair{int(Qt::ForwardButton), QStringLiteral("forward")},
                                           std::pair{int(Qt::LeftButton), QStringLiteral("left")}}) {
            const QStringList both{buttonText(name, QStringLiteral("down")), buttonText(name, QStringLiteral("up"))};
            QTest::addRow("%s released below the displays", qPrintable(name)) << button << name << inside << below << both;
            QTest::addRow("%s released left of the view", qPrintable(name)) << button << name << inside << left << both;
        }
        QTest::newRow("right released off both edges") << int(Qt::RightButton) << QStringLiteral("right") << inside << farCorner
                                                       << QStringList{buttonText("right", "down"), buttonText("right", "up")};
        // The press falls outside the display and is not sent. Its release must then stay silent
        // too, because the peer has nothing to let go of.
        QTest::newRow("right pressed and released below") << int(Qt::RightButton) << QStringLiteral("right") << below << below
                                                          << QStringList{};
    }
    void releaseOutsideTheDisplays()
    {
        QFETCH(int, button);
        QFETCH(QPointF, pressAt);
        QFETCH(QPointF, releaseAt);
        QFETCH(QStringList, sent);
        TestWindow window;
        PointerPage page(window, kWindowsPeer);
        QVERIFY(page.connected());
        // Half size: the display fills the view's top 540 rows.
        page.setCanvas({0, 0, 0.5, QSizeF(960, 640)});
        const QString id = page.ffi->sessionId;
        const auto held = Qt::MouseButton(button);
        page.move(pressAt);
        m_sim.entries(true);
        page.press(pressAt, held, Qt::NoButton);
        page.move(releaseAt, held);
        page.release(releaseAt, held, Qt::NoButton);
        QStringList buttons;
        // Moves are left out, recognised by their empty type: whether and where the drag sends
        // them is not what this test checks.
        for (const QString &text : sentMouse(m_sim, window, id)) {
            if (!text.contains(QLatin1String("\"type\":\"\"")))
                buttons << text;
        }
        QCOMPARE(buttons, sent);
        // Peer and model have to agree: the peer holds no button, and the model has none recorded
        // as pressed.
        QCOMPARE(desktopOf(m_sim, window, id)[QStringLiteral("buttons")].toArray(), QJsonArray());
        QCOMPARE(page.model().pressedButtons, 0);
    }

    // After the peer moves its own cursor, local input waits 1000 ms (a
    // release of a button the peer holds still goes), then small moves wait
    // for one bigger than 12 px.
    void peerMovesGuard()
    {
        TestWindow window;
        PointerPage page(window, kWindowsPeer);
        QVERIFY(page.connected());
        page.setCanvas({});
        const QString id = page.ffi->sessionId;
        // The peer's first cursor reports never hold the user back.
        window.clock->advance(std::chrono::seconds(3));
        page.move(QPointF(100, 128));
        page.press(QPointF(100, 128), Qt::LeftButton, Qt::NoButton);
        // The report of the peer's cursor comes back asynchronously, so the next line polls for
        // the guard instead of checking it at once.
        m_sim({{"op", "move_cursor"}, {"session", id}, {"x", 500}, {"y", 500}});
        QTRY_VERIFY(page.ffi->cursorModel->isPeerControlProtected());
        m_sim.entries(true);
        // The drag and the right press fall within the guard and send nothing.
        page.move(QPointF(300, 328), Qt::LeftButton);
        page.press(QPointF(300, 328), Qt::RightButton, Qt::LeftButton);
        // The guard runs on the window's clock, which the test advances by hand, so 999 ms is the
        // last moment before it ends.
        window.clock->advance(std::chrono::milliseconds(999));
        // Left went down on the peer before the guard, so its release passes; otherwise the peer
        // would be stuck with a held button.
        page.release(QPointF(300, 328), Qt::LeftButton, Qt::RightButton);
        QCOMPARE(sentMouse(m_sim, window, id), QStringList{buttonText("left", "up")});
        // The right press never reached the peer.
        QCOMPARE(desktopOf(m_sim, window, id)[QStringLiteral("buttons")].toArray(), QJsonArray());
        // Lets go of right locally while still guarded, so that the moves below carry no button.
        page.release(QPointF(300, 328), Qt::RightButton, Qt::NoButton);

        // Completes the 1000 ms. Time alone ends the first stage; small moves are still held back.
        window.clock->advance(std::chrono::milliseconds(1));
        QVERIFY(!page.ffi->cursorModel->isPeerControlProtected());
        m_sim.entries(true);
        // From (300, 328) this is 12 px along each axis, about 17 px diagonally, and it still
        // waits: the axes are compared one by one, and 12 is not bigger than 12.
        page.move(QPointF(312, 340));
        // Again 12 px per axis, measured from the previous event. Small steps do not add up, or
        // the total of 24 would pass here.
        page.move(QPointF(324, 352));
        QCOMPARE(sentMouse(m_sim, window, id), QStringList());
        // 13 px along x is enough. It is sent as (337, 352 - 28 = 324) and ends the waiting, so
        // the 1 px move after it goes out too.
        page.move(QPointF(337, 352));
        page.move(QPointF(338, 353));
        QCOMPARE(sentMouse(m_sim, window, id), (QStringList{moveText(337, 324), moveText(338, 325)}));
    }

    // The modifier flags are read when a text is built, so flags set between press and release
    // show up in the release alone. A modifier that is not down is left out of the text, not
    // written as false.
    void modifiersFollowTheMessage()
    {
        TestWindow window;
        PointerPage page(window, kWindowsPeer);
        QVERIFY(page.connected());
        page.setCanvas({});
        page.model().ctrl = true;
        m_sim.entries(true);
        page.move(QPointF(5, 33));
        page.press(QPointF(5, 33), Qt::LeftButton, Qt::NoButton);
        page.model().shift = page.model().alt = page.model().command = true;
        page.release(QPointF(5, 33), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(sentMouse(m_sim, window, page.ffi->sessionId),
                 (QStringList{R"({"buttons":"","type":"","x":"5","y":"5","ctrl":"true"})",
                              R"({"buttons":"left","type":"down","x":"0","y":"0","ctrl":"true"})",
                              R"({"buttons":"left","type":"up","x":"0","y":"0","ctrl":"true","shift":"true","alt":"true","command":"true"})"}));
    }

    void viewOnly_data()
    {
        QTest::addColumn<bool>("showMyCursor");
        // The three texts are the move, the down and the up.
        QTest::addColumn<int>("sent");
        QTest::newRow("without my cursor") << false << 0;
        QTest::newRow("with my cursor") << true << 3;
    }
    void viewOnly()
    {
        QFETCH(bool, showMyCursor);
        QFETCH(int, sent);
        TestWindow window;
        PointerPage page(window, kWindowsPeer);
        QVERIFY(page.connected());
        page.setCanvas({});
        // Set on the model directly after connecting, in place of the user's toggles.
        page.ffi->ffiModel->viewOnly = true;
        page.ffi->ffiModel->showMyCursor = showMyCursor;
        m_sim.entries(true);
        page.move(QPointF(5, 33));
        page.press(QPointF(5, 33), Qt::LeftButton, Qt::NoButton);
        page.release(QPointF(5, 33), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(sentMouse(m_sim, window, page.ffi->sessionId).size(), sent);
    }

    // A camera's canvas follows the pointer; the camera takes no input.
    void cameraSendsNothing()
    {
        TestWindow window(shell::DesktopType::viewCamera, 5);
        PointerPage page(window, kWindowsPeer, shell::WindowType::ViewCamera);
        // connected() is not used here, since it would also wait for a cursor position; the peer's
        // info is enough for a camera.
        QVERIFY(QTest::qWaitFor([&] { return page.ffi->ffiModel->pi.isSet->value(); }, 10000));
        window.barrier();
        page.setCanvas({0, 0, 1, QSizeF(100, 100)});
        m_sim.entries(true);
        page.move(QPointF(50, 78));
        // Proves that the move was handled. Without this check, an empty list of texts could also
        // mean that the events never reached the view.
        QVERIFY(page.ffi->canvasModel->x != 0);
        page.press(QPointF(50, 78), Qt::LeftButton, Qt::NoButton);
        page.move(QPointF(60, 78), Qt::LeftButton);
        page.release(QPointF(60, 78), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(sentMouse(m_sim, window, page.ffi->sessionId), QStringList());
    }

    // The close lets go of every button the peer was told is down.
    void closeReleasesHeldButtons_data()
    {
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("closed") << false;
        QTest::newRow("handed to another window") << true;
    }
    void closeReleasesHeldButtons()
    {
        QFETCH(bool, handedOver);
        TestWindow window;
        // Kept outside the block because the journal is read by session id after the page is gone.
        QString id;
        {
            PointerPage page(window, kWindowsPeer);
            QVERIFY(page.connected());
            page.setCanvas({});
            id = page.ffi->sessionId;
            page.move(QPointF(5, 33));
            page.press(QPointF(5, 33), Qt::LeftButton, Qt::NoButton);
            page.press(QPointF(5, 33), Qt::ForwardButton, Qt::LeftButton);
            QCOMPARE(desktopOf(m_sim, window, id)[QStringLiteral("buttons")].toArray(), (QJsonArray{"left", "forward"}));
            // Drops the move and the two presses, leaving just what the close sends.
            m_sim.entries(true);
            // With this the page goes but its session stays open for the next window. The buttons
            // must be released all the same, as that window does not know about the presses.
            if (handedOver)
                page.page->keepSessionOpen();
        }
        // The close ends relative mouse mode first: its marker goes out even when it was off.
        QCOMPARE(sentMouse(m_sim, window, id), (QStringList{R"({"relative_mouse_mode":"0"})", R"({"type":"up","buttons":"left"})",
                                                            R"({"type":"up","buttons":"forward"})"}));
        if (handedOver) {
            // The session is still open in this case, so its desktop can be queried; the test then
            // closes it itself, since no page is left to do so.
            QCOMPARE(desktopOf(m_sim, window, id)[QStringLiteral("buttons")].toArray(), QJsonArray());
            await(window.core().sessionClose(id));
        } else {
            // Sent before the session's close.
            int lastUp = -1;
            int close = -1;
            // The journal keeps the order of the calls, so comparing indexes shows which came
            // first. An index of -1 means not found, and either one missing fails the check below.
            const QJsonArray entries = m_sim.entries();
            for (int i = 0; i < entries.size(); ++i) {
                const QString op = entries[i][QStringLiteral("op")].toString();
                if (op == QLatin1String("session_send_mouse"))
                    lastUp = i;
                else if (op == QLatin1String("session_close"))
                    close = i;
            }
            QVERIFY(lastUp >= 0 && close > lastUp);
        }
    }

    void coordsJson()
    {
        // Whole numbers are expected with ".0" and the scroll style as its name, so the text is
        // compared literally before it is read back.
        CanvasCoords canvas{10, 20, 1.5, 0, 0, ScrollStyle::scrolledge, QSizeF(800, 600)};
        const QString text = canvas.toJson();
        QCOMPARE(text, QStringLiteral(R"({"x":10.0,"y":20.0,"scale":1.5,"scrollX":0.0,"scrollY":0.0,"scrollStyle":"scrolledge","size":{"w":800.0,"h":600.0}})"));
        QCOMPARE(CanvasCoords::fromJson(QJsonDocument::fromJson(text.toUtf8()).object()), canvas);

        RemoteWindowCoords coords;
        coords.windowRect = QRect(800, -20, 1024, 768);
        coords.canvas = canvas;
        coords.cursor = CursorCoords{QPointF(1720.25, -100)};
        coords.remoteRect = QRect(1920, 56, 1280, 1024);
        // Deliberately not zero: reading back a default offset then proves that the offset is not
        // part of the text.
        coords.offset = QPointF(5, 5);
        const QString whole = coords.toJson();
        // Start and end are checked apart because the canvas part in between was compared above.
        // Together they fix the order canvas, cursor, windowRect, remoteRect.
        QVERIFY(whole.startsWith(QStringLiteral(R"({"canvas":{"x":10.0,)")));
        QVERIFY(whole.endsWith(QStringLiteral(R"("cursor":{"offset_x":1720.25,"offset_y":-100.0},"windowRect":{"l":800.0,"t":-20.0,"w":1024.0,"h":768.0},"remoteRect":{"l":1920.0,"t":56.0,"w":1280.0,"h":1024.0}})")));
        const auto back = RemoteWindowCoords::fromJson(whole);
        QVERIFY(back);
        QCOMPARE(back->canvas, canvas);
        QCOMPARE(back->cursor, coords.cursor);
        QCOMPARE(back->windowRect, coords.windowRect);
        QCOMPARE(back->remoteRect, coords.remoteRect);
        // The offset is the receiver's.
        QCOMPARE(back->offset, QPointF());
        // Numbers read as Qt writes them, without the ".0".
        QVERIFY(RemoteWindowCoords::fromJson(QString::fromUtf8(QJsonDocument::fromJson(whole.toUtf8()).toJson())));
    }

    void coordsJsonReading_data()
    {
        QTest::addColumn<QString>("path"); // the member changed, "a/b" inside "a"
        QTest::addColumn<QJsonValue>("value"); // undefined: removed
        QTest::addColumn<bool>("reads");
        QTest::addColumn<int>("style");
        const int autoStyle = int(ScrollStyle::scrollauto);
        // An unknown name falls back to a default, whereas a missing style, two rows below,
        // rejects the whole record.
        QTest::newRow("an unknown style is scrollauto") << "canvas/scrollStyle" << QJsonValue("sideways") << true << autoStyle;
        QTest::newRow("scrollbar") << "canvas/scrollStyle" << QJsonValue("scrollbar") << true << int(ScrollStyle::scrollbar);
        QTest::newRow("no style") << "canvas/scrollStyle" << QJsonValue(QJsonValue::Undefined) << false << 0;
        QTest::newRow("no scale") << "canvas/scale" << QJsonValue(QJsonValue::Undefined) << false << 0;
        // Numbers must be JSON numbers: the text "1.5" is not converted, and null in a frame does
        // not count as 0.
        QTest::newRow("a scale as text") << "canvas/scale" << QJsonValue("1.5") << false << 0;
        QTest::newRow("no cursor y") << "cursor/offset_y" << QJsonValue(QJsonValue::Undefined) << false << 0;
        QTest::newRow("no remote rectangle") << "remoteRect" << QJsonValue(QJsonValue::Undefined) << false << 0;
        QTest::newRow("a frame width of null") << "windowRect/w" << QJsonValue(QJsonValue::Null) << false << 0;
    }
    void coordsJsonReading()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        QFETCH(bool, reads);
        QFETCH(int, style);
        RemoteWindowCoords coords;
        // Differs from the fallback, so a result of scrollauto can only come from reading the
        // unknown name.
        coords.canvas.scrollStyle = ScrollStyle::scrolledge;
        QJsonObject object = QJsonDocument::fromJson(coords.toJson().toUtf8()).object();
        const QStringList parts = path.split(QLatin1Char('/'));
        // Undefined stands for a missing member and removes the key; null is a value and is
        // stored.
        auto put = [&value](QJsonObject &o, const QString &key) {
            if (value.isUndefined())
                o.remove(key);
            else
                o[key] = value;
        };
        if (parts.size() == 2) {
            // QJsonObject has value semantics, so the nested object is a copy that must be put
            // back after the change.
            QJsonObject inner = object[parts[0]].toObject();
            put(inner, parts[1]);
            object[parts[0]] = inner;
        } else {
            put(object, parts[0]);
        }
        const auto read = RemoteWindowCoords::fromJson(object);
        QCOMPARE(read.has_value(), reads);
        if (read)
            QCOMPARE(int(read->canvas.scrollStyle), style);
    }

    void findRemoteCoords_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("found"); // index in the list, -1: none
        // The frames start at x 800 and 850 and are 200 and 1000 wide, so 900 lies in both (800 to
        // 1000 and 850 to 1850) and the order of the list decides.
        QTest::newRow("overlap: the first answer wins") << 900.0 << 1.0 << 0;
        QTest::newRow("only the second") << 1300.0 << 1.0 << 1;
        // 1000 * 1.5 = 1500 is the left edge of the window used for this row, which spans 1500 to
        // 2300. Unscaled, 1000 would miss it.
        QTest::newRow("ratio 1.5: 1000 is 1500 screen pixels") << 1000.0 << 1.5 << 0;
        QTest::newRow("left of every window") << 700.0 << 1.0 << -1;
    }
    void findRemoteCoords()
    {
        QFETCH(double, x);
        QFETCH(double, ratio);
        QFETCH(int, found);
        // The rectangles start at 0, 0 and the offset places them on the screen, so a match
        // depends on the offset being added.
        const QList<RemoteWindowCoords> list{coordsAt(QRect(0, 0, 200, 600), QPointF(800, 0)), coordsAt(QRect(0, 0, 1000, 600), QPointF(850, 0))};
        QList<RemoteWindowCoords> atRatio = list;
        if (ratio != 1.0)
            atRatio = {coordsAt(QRect(0, 0, 800, 600), QPointF(1500, 0))};
        // y 100 lies inside the 600 px high frames at both ratios, so x alone decides.
        const auto match = session::findRemoteCoords(atRatio, x, 100, ratio);
        QCOMPARE(match.has_value(), found >= 0);
        // The offsets in a list differ, so comparing them identifies which record was returned.
        if (match)
            QCOMPARE(match->offset, atRatio[found].offset);
    }
};

TAVELIN_TEST(TstSessionPointer)

#include "tst_session_pointer.moc"
