// The desktop session view over a live session on the simulated computer:
// real key, mouse and wheel events sent to its surface, frames checked at
// the computer; its geometry as pure functions; the bar, the text dialog and
// full screen on a scripted window manager.
#include "desktop_rig.h"

#include "cloud/account_pc_session.h"
#include "cloud/pc_text_dialog.h"
#include "engine/fake_window_plugins.h"
#include "input/gesture_clock.h"
#include "input/key_layout.h"
#include "test_main.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

using namespace quillon::cloud;
using namespace tavelin::test::cloud_rig;

namespace {

// One key event as a table row holds it; key() turns it into a QKeyEvent for the surface. A row
// has to list the modifier keys' own events too, since nothing here adds them.
struct PcKey
{
    bool press;
    // The physical key, independent of the layout: 38 stays 38 whether it types "a" or "A".
    // Several rows share a qtKey and differ only here, such as End on the numpad (87) and the
    // separate End key (115).
    quint32 scan; // xkb keycode; the X state follows the modifiers
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    QString text;
    bool autoRepeat = false;
};

// Frames are compared as hex text, so a failed row prints something readable. In the tables action
// 0 is a press and 1 a release; the right-hand, numpad Enter, numpad Divide, separate End and Win
// keys use 4 and 3 instead.
QString pcKeyFrame(int action, int code)
{
    return QString::fromLatin1(cloudKeyFrame(action, code).toHex());
}

// The point is in remote pixels, not in surface coordinates. Button 0 is a plain move, 2 and 4 are
// left down and up, 8 and 16 right down and up.
QString pcMouseFrame(int button, QPoint at)
{
    return QString::fromLatin1(cloudMouseFrame(button, at.x(), at.y()).toHex());
}

// Drops the moves, for tests that check the order of presses and releases and should not depend on
// whether a pending move went out before them.
QStringList pcButtonFrames(const QStringList &frames)
{
    QStringList buttons;
    for (const QString &frame : frames) {
        // Two hex digits make one byte, so position 10 is the sixth byte, the one holding the
        // button value. It is 00 in a move and non-zero in a press or release.
        if (frame.startsWith(QLatin1String("0002000a")) && frame.mid(10, 2) != QLatin1String("00"))
            buttons << frame;
    }
    return buttons;
}

} // namespace

// QTest keeps table columns as meta types, so addColumn and QFETCH need this for the list. The
// macro specialises a Qt template and therefore has to stand outside every namespace.
Q_DECLARE_METATYPE(QList<PcKey>)

class TstAccountPcSession : public QObject
{
    Q_OBJECT

    std::unique_ptr<DesktopRig> m_rig;
    // Shared by the long-lived window manager and the one fullScreen() makes. Declared before
    // m_window, so it is destroyed after it.
    quillon::engine::FakeWindowSize m_screens;
    // The view gets this as a raw pointer and uses it even while closing, when it leaves full
    // screen. Keep it declared before m_view, so that it is destroyed later.
    std::unique_ptr<quillon::engine::FakeWindowManager> m_window;
    // Shared by the tests that call view(), so zoom, layout and pan mode carry over from one to
    // the next. A test that changes them puts them back.
    std::unique_ptr<AccountPcSession> m_view;

    // One connected 1920 x 1080 session and its view, fitted at half size.
    AccountPcSession *view()
    {
        // A rig that is still connected is reused; only a missing or dropped session is built
        // anew. On failure the result is null, which is why callers wrap the call in QVERIFY.
        if (!m_rig || !m_rig->desktop || m_rig->desktop->phase() != DesktopPhase::connected) {
            // The view was given the old rig's desktop, so it goes before that rig is replaced.
            m_view.reset();
            m_rig = std::make_unique<DesktopRig>(quietComputer());
            if (!m_rig->connect())
                return nullptr;
        }
        // Reached with no view on the first call and after a reconnect, so replacing m_window here
        // can't pull it from under a live view.
        if (!m_view) {
            m_window = std::make_unique<quillon::engine::FakeWindowManager>(m_screens);
            m_view = std::make_unique<AccountPcSession>(QStringLiteral("Desk"), m_rig->desktop, QSize(1920, 1080),
                                                        m_window.get(), [] {});
            m_view->setKeyLayout(keymap(QStringLiteral("us")));
            m_view->resize(1000, 700);
            m_view->show();
            // A widget takes keyboard focus only in the active window, so activation is awaited
            // before setFocus(). keys() relies on that focus at its end.
            m_view->activateWindow();
            if (!QTest::qWaitForWindowActive(m_view.get()))
                return nullptr;
            m_view->surface()->setFocus();
        }
        return m_view.get();
    }
    // The local point at the middle of a remote pixel.
    QPointF local(QPoint remote) const
    {
        // The half pixel keeps rounding errors away from the floor in pc::pixel. At scale 0.5,
        // remote x 100 becomes 50.25 from the picture's left edge, and 50.25 / 0.5 = 100.5 floors
        // to 100; aiming at 50 exactly could end up at 99.
        const double scale = m_view->currentScale();
        return m_view->pictureRect().topLeft() + (QPointF(remote) + QPointF(0.5, 0.5)) * scale;
    }
    // button is the one that changed, buttons those down after the event: a release of the only
    // button passes it in the first and NoButton in the second. sendEvent() delivers at once, so
    // the view has handled the event on return.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QWidget *surface = m_view->surface();
        QMouseEvent event(type, at, surface->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(surface, &event);
    }
    // A mouse wheel is played with angleDelta, 120 for a notch, and a touchpad with pixelDelta;
    // the tests leave the other one null.
    void wheel(QPointF at, QPoint pixelDelta, QPoint angleDelta, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *surface = m_view->surface();
        QWheelEvent event(at, surface->mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(surface, &event);
    }
    // Events as X11 reports them: the core state holds the modifiers and the locks.
    void key(const PcKey &key, quint32 locks = 0)
    {
        // 0x1, 0x4 and 0x8 are the X11 masks for Shift, Control and Alt. Shift with Num Lock on
        // gives 0x10 | 0x1 = 0x11. The keypad modifier has no bit here and is seen only in the Qt
        // modifiers.
        const quint32 state = locks | (key.modifiers.testFlag(Qt::ShiftModifier) ? 0x1 : 0)
            | (key.modifiers.testFlag(Qt::ControlModifier) ? 0x4 : 0) | (key.modifiers.testFlag(Qt::AltModifier) ? 0x8 : 0);
        // The scan code and the state go in as native values, the virtual key as 0, so a view that
        // needs the physical key or Num Lock has to read the first two.
        QKeyEvent event(key.press ? QEvent::KeyPress : QEvent::KeyRelease, key.qtKey, key.modifiers, key.scan, 0, state,
                        key.text, key.autoRepeat);
        QApplication::sendEvent(m_view->surface(), &event);
    }
    static std::shared_ptr<const quillon::input::KeyLayout> keymap(const QString &name)
    {
        // Each layout is compiled once and then shared by all rows that name it. The static map
        // keeps its own reference, so a layout outlives the view it was set on.
        static std::map<QString, std::shared_ptr<quillon::input::XkbKeyLayout>> compiled;
        auto &layout = compiled[name];
        if (!layout)
            layout = quillon::input::XkbKeyLayout::fromNames(name);
        return layout;
    }
    // Everything sent from the given journal position once it has all reached the computer.
    QStringList sentSince(qsizetype from)
    {
        // The text stands in for a list of frames and equals no expected one, not even the empty
        // list. Without it, a test that expects no traffic would pass when the mark fails.
        if (!m_rig->marked())
            return {QStringLiteral("not marked")};
        return m_rig->framesSince(from);
    }
    // Pending moves go out with the next frame.
    void settleMoves()
    {
        QTest::qWait(50);
    }

private Q_SLOTS:
    void cleanupTestCase()
    {
        // The view holds the rig's desktop, so it closes first.
        m_view.reset();
        m_rig.reset();
    }

    // Each row gives the inputs of pc::scale and pc::pictureRect and the results expected. In the
    // first row 960 / 1920 = 0.5 is smaller than 600 / 1080 = 0.56, so the scale is 0.5, the
    // picture is 540 high and the spare 60 are split into 30 above and 30 below.
    void geometry_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QSizeF>("view");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("anchor");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QRectF>("picture");
        // The modes travel as int columns and are cast back to PcViewScale in geometry().
        const int fit = int(PcViewScale::fit);
        const int actual = int(PcViewScale::actual);
        const int zoom = int(PcViewScale::zoom);
        // 1920 x 1080 remote.
        QTest::newRow("fit, letterboxed") << fit << QSizeF(960, 600) << 1.0 << 1.0 << QPointF(0.5, 0.5) << 0.5
                                          << QRectF(0, 30, 960, 540);
        // Both sides give 0.5 here, so the picture fills the view exactly and an anchor at a
        // corner must not shift it.
        QTest::newRow("fit ignores the anchor") << fit << QSizeF(960, 540) << 1.0 << 1.0 << QPointF(0, 1) << 0.5
                                                << QRectF(0, 0, 960, 540);
        // One remote pixel covers one device pixel, so the scale is 1 / 1.5 and the picture 1280 x
        // 720. Centred, it starts at (960 - 1280) / 2 = -160 and (540 - 720) / 2 = -90.
        QTest::newRow("100% at ratio 1.5") << actual << QSizeF(960, 540) << 1.5 << 1.0 << QPointF(0.5, 0.5) << 1 / 1.5
                                           << QRectF(-160, -90, 1280, 720);
        // At scale 2 the picture is 3840 x 2160. Its top left corner meets that of the view, so no
        // gap opens on the left or above.
        QTest::newRow("zoom, anchor at the corner is bound") << zoom << QSizeF(960, 540) << 1.0 << 2.0 << QPointF(0, 0) << 2.0
                                                              << QRectF(0, 0, 3840, 2160);
        // The opposite corner: x is 960 - 3840 = -2880, which puts the picture's right edge at
        // 960, flush with the view; likewise at the bottom.
        QTest::newRow("zoom, anchor past the end is bound") << zoom << QSizeF(960, 540) << 1.0 << 2.0 << QPointF(1, 1) << 2.0
                                                             << QRectF(960 - 3840, 540 - 2160, 3840, 2160);
        // The axes are placed separately. Across, 1920 is less than 2000, so the anchor 0 is
        // ignored and the margin is 80 / 2 = 40; down, 1080 exceeds 540 and the anchor 0.5 gives
        // -270.
        QTest::newRow("zoom, narrower than the view centres") << zoom << QSizeF(2000, 540) << 1.0 << 1.0 << QPointF(0, 0.5)
                                                               << 1.0 << QRectF(40, -270, 1920, 1080);
    }
    void geometry()
    {
        QFETCH(int, mode);
        QFETCH(QSizeF, view);
        QFETCH(double, ratio);
        QFETCH(double, zoom);
        QFETCH(QPointF, anchor);
        QFETCH(double, scale);
        QFETCH(QRectF, picture);
        // The expected values in the table are worked out for this size only.
        const QSizeF remote(1920, 1080);
        const double s = pc::scale(PcViewScale(mode), view, remote, ratio, zoom);
        QVERIFY(qFuzzyCompare(s, scale));
        const QRectF rect = pc::pictureRect(view, remote, s, anchor);
        QVERIFY2(qAbs(rect.x() - picture.x()) < 1e-6 && qAbs(rect.y() - picture.y()) < 1e-6
                     && qAbs(rect.width() - picture.width()) < 1e-6 && qAbs(rect.height() - picture.height()) < 1e-6,
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height())));
        // Placing the picture where it is gives an anchor that puts it there again.
        const QPointF placed = pc::placeFrame(view, rect.size(), rect.topLeft());
        // Only the place has to come back, not the row's anchor: where the anchor was bound,
        // another one may describe the same place.
        QCOMPARE(pc::pictureRect(view, remote, s, placed).topLeft(), rect.topLeft());
    }

    void zoomAndPixels()
    {
        // The picture point under the focal point stays there.
        const QPointF focal(300, 200);
        // From scale 0.5 to 1.25 the distance from the corner to the focal point grows 2.5 times:
        // 400 becomes 1000 and 250 becomes 625, so the new corner is (-700, -425). Both sides of
        // the check are then (800, 500), the remote point under the focus.
        const QPointF topLeft = pc::scaledTopLeft(focal, QPointF(-100, -50), 0.5, 1.25);
        QCOMPARE((focal - topLeft) / 1.25, (focal - QPointF(-100, -50)) / 0.5);
        // Clamped to min(fit, 1/dpr) ... 4 x max(fit, 1/dpr).
        QCOMPARE(pc::zoomClamp(0.5, 100, 0.5, 1), 4.0);
        // The lower bound is min(0.5, 1 / 1) = 0.5, the fit itself: zooming out ends at the whole
        // picture.
        QCOMPARE(pc::zoomClamp(0.5, 0.01, 0.5, 1), 0.5);
        // When the fit is larger than one device pixel per remote pixel, it sets the upper bound:
        // 4 x max(2, 0.67) = 8.
        QCOMPARE(pc::zoomClamp(1.0, 100, 2.0, 1.5), 8.0);
        // The lower bound is then 1 / 1.5, so a picture enlarged by the fit can still be taken
        // down to 100%.
        QCOMPARE(pc::zoomClamp(1.0, 0.01, 2.0, 1.5), 1 / 1.5);
        // Remote pixels: floored, off the picture none unless clamped.
        const QRectF picture(10, 20, 960, 540);
        QCOMPARE(pc::pixel(QPointF(10, 20), picture, 0.5, QSize(1920, 1080)), QPoint(0, 0));
        // (969.9 - 10) / 0.5 = 1919.8 and (559.9 - 20) / 0.5 = 1079.8, which floor to the last
        // pixel.
        QCOMPARE(pc::pixel(QPointF(969.9, 559.9), picture, 0.5, QSize(1920, 1080)), QPoint(1919, 1079));
        // The right edge itself is outside: it would be pixel 1920, one past the last.
        QCOMPARE(pc::pixel(QPointF(970, 100), picture, 0.5, QSize(1920, 1080)), std::nullopt);
        // Each axis is clamped by itself, x down to 1919 and y up to 0. A drag that leaves the
        // picture depends on this.
        QCOMPARE(pc::pixel(QPointF(5000, -5), picture, 0.5, QSize(1920, 1080), true), QPoint(1919, 0));
        // An empty picture has no pixel to clamp to, so even the clamped form gives none.
        QCOMPARE(pc::pixel(QPointF(5, 5), QRectF(), 0.5, QSize(1920, 1080), true), std::nullopt);
    }

    // Each row plays its events in order and lists every frame expected, so an extra frame fails
    // it as well. The key codes are those of Windows virtual keys, which name the key and not the
    // character: "1" and "!" are both 49.
    void keys_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<quint32>("locks"); // X state bits: 0x10 Num Lock
        QTest::addColumn<QList<PcKey>>("keys");
        QTest::addColumn<QStringList>("frames");
        const QString us = QStringLiteral("us");
        const QString de = QStringLiteral("de");
        const quint32 numLock = 0x10;
        const auto S = Qt::ShiftModifier;
        const auto C = Qt::ControlModifier;
        const auto K = Qt::KeypadModifier;
        const auto N = Qt::NoModifier;
        // As on X11, an event carries the modifiers held before it: the Shift press has none yet,
        // its release still has Shift. The later rows follow the same pattern.
        QTest::newRow("Shift+1") << us << quint32(0u) << QList<PcKey>{{true, 50, Qt::Key_Shift, N, {}}, {true, 10, Qt::Key_Exclam, S, "!"},
                                                 {false, 10, Qt::Key_Exclam, S, "!"}, {false, 50, Qt::Key_Shift, S, {}}}
                                 << QStringList{pcKeyFrame(0, 16), pcKeyFrame(0, 49), pcKeyFrame(1, 49), pcKeyFrame(1, 16)};
        QTest::newRow("Shift+A") << us << quint32(0u) << QList<PcKey>{{true, 50, Qt::Key_Shift, N, {}}, {true, 38, Qt::Key_A, S, "A"},
                                                 {false, 38, Qt::Key_A, S, "A"}, {false, 50, Qt::Key_Shift, S, {}}}
                                 << QStringList{pcKeyFrame(0, 16), pcKeyFrame(0, 65), pcKeyFrame(1, 65), pcKeyFrame(1, 16)};
        // The right Control shares code 17 with the left one and differs in the action, 4 and 3
        // instead of 0 and 1. The left key is in the row for Control+ä.
        QTest::newRow("right Control") << us << quint32(0u) << QList<PcKey>{{true, 105, Qt::Key_Control, N, {}}, {false, 105, Qt::Key_Control, C, {}}}
                                       << QStringList{pcKeyFrame(4, 17), pcKeyFrame(3, 17)};
        QTest::newRow("numpad 1 with Num Lock") << us << quint32(numLock) << QList<PcKey>{{true, 87, Qt::Key_1, K, "1"}, {false, 87, Qt::Key_1, K, "1"}}
                                                << QStringList{pcKeyFrame(0, 97), pcKeyFrame(1, 97)};
        // The same physical key as in the row before, but with Num Lock off it is End, 35. The
        // actions stay 0 and 1, which tells it from the separate End key in the next row.
        QTest::newRow("numpad 1 without Num Lock") << us << quint32(0u) << QList<PcKey>{{true, 87, Qt::Key_End, K, {}}, {false, 87, Qt::Key_End, K, {}}}
                                                   << QStringList{pcKeyFrame(0, 35), pcKeyFrame(1, 35)};
        QTest::newRow("End") << us << quint32(0u) << QList<PcKey>{{true, 115, Qt::Key_End, N, {}}, {false, 115, Qt::Key_End, N, {}}}
                             << QStringList{pcKeyFrame(4, 35), pcKeyFrame(3, 35)};
        // Code 13 with actions 4 and 3.
        QTest::newRow("numpad Enter") << us << quint32(0u) << QList<PcKey>{{true, 104, Qt::Key_Enter, K, "\r"}, {false, 104, Qt::Key_Enter, K, "\r"}}
                                      << QStringList{pcKeyFrame(4, 13), pcKeyFrame(3, 13)};
        QTest::newRow("numpad Divide") << us << quint32(0u) << QList<PcKey>{{true, 106, Qt::Key_Slash, K, "/"}, {false, 106, Qt::Key_Slash, K, "/"}}
                                       << QStringList{pcKeyFrame(4, 111), pcKeyFrame(3, 111)};
        // AltGr goes as the right Alt, code 18, alone: no Control frame comes with it, on this
        // layout or on the German one below.
        QTest::newRow("AltGr") << us << quint32(0u) << QList<PcKey>{{true, 108, Qt::Key_AltGr, N, {}}, {false, 108, Qt::Key_AltGr, N, {}}}
                               << QStringList{pcKeyFrame(4, 18), pcKeyFrame(3, 18)};
        // No key code stands for ä, so the character itself is sent. After the common start, 00 or
        // 01 tells down from up and 00e4 is the UTF-16 unit of ä.
        QTest::newRow("de: ä is typed as text") << de << quint32(0u)
            << QList<PcKey>{{true, 48, Qt::Key_Adiaeresis, N, QStringLiteral("ä")}, {false, 48, Qt::Key_Adiaeresis, N, QStringLiteral("ä")}}
            << QStringList{QStringLiteral("00550007" "0000e4"), QStringLiteral("00550007" "0100e4")};
        // With Control held the event has no text, and the key has no code either, so there is
        // nothing to send. The Control frames still have to go out, or the key would stay down at
        // the computer.
        QTest::newRow("de: Control+ä sends nothing for ä") << de << quint32(0u)
            << QList<PcKey>{{true, 37, Qt::Key_Control, N, {}}, {true, 48, Qt::Key_Adiaeresis, C, {}},
                            {false, 48, Qt::Key_Adiaeresis, C, {}}, {false, 37, Qt::Key_Control, C, {}}}
            << QStringList{pcKeyFrame(0, 17), pcKeyFrame(1, 17)};
        // Qt uses Tab to move the focus. The surface has to take the key itself, and keys() checks
        // that it still has the focus afterwards.
        QTest::newRow("Tab") << us << quint32(0u) << QList<PcKey>{{true, 23, Qt::Key_Tab, N, "\t"}, {false, 23, Qt::Key_Tab, N, "\t"}}
                             << QStringList{pcKeyFrame(0, 9), pcKeyFrame(1, 9)};
        // X11 repeats a key as release and press pairs. The repeated release is swallowed and the
        // repeated press sent, so four events give down, down, up.
        QTest::newRow("auto-repeat") << us << quint32(0u) << QList<PcKey>{{true, 38, Qt::Key_A, N, "a"}, {false, 38, Qt::Key_A, N, "a", true},
                                                     {true, 38, Qt::Key_A, N, "a", true}, {false, 38, Qt::Key_A, N, "a"}}
                                     << QStringList{pcKeyFrame(0, 65), pcKeyFrame(0, 65), pcKeyFrame(1, 65)};
        // Plain F11 switches full screen and is tested in fullScreen(); with Shift it belongs to
        // the computer.
        QTest::newRow("Shift+F11 is a key") << us << quint32(0u) << QList<PcKey>{{true, 50, Qt::Key_Shift, N, {}}, {true, 95, Qt::Key_F11, S, {}},
                                                            {false, 95, Qt::Key_F11, S, {}}, {false, 50, Qt::Key_Shift, S, {}}}
                                            << QStringList{pcKeyFrame(0, 16), pcKeyFrame(0, 122), pcKeyFrame(1, 122), pcKeyFrame(1, 16)};
        // This happens when a key was pressed in another window and let go here: a release with no
        // press before it sends nothing.
        QTest::newRow("a release never pressed here") << us << quint32(0u) << QList<PcKey>{{false, 38, Qt::Key_A, N, "a"}} << QStringList{};
        QTest::newRow("de: AltGr") << de << quint32(0)
                                   << QList<PcKey>{{true, 108, Qt::Key_AltGr, N, {}}, {false, 108, Qt::Key_AltGr, N, {}}}
                                   << QStringList{pcKeyFrame(4, 18), pcKeyFrame(3, 18)};
        // Shift+ß types "?": the unshifted key has no code, so the character goes as text.
        QTest::newRow("de: Shift+ß types ?") << de << quint32(0)
                                             << QList<PcKey>{{true, 50, Qt::Key_Shift, N, {}}, {true, 20, Qt::Key_Question, S, "?"},
                                                             {false, 20, Qt::Key_Question, S, "?"}, {false, 50, Qt::Key_Shift, S, {}}}
                                             << QStringList{pcKeyFrame(0, 16), QStringLiteral("00550007" "00003f"),
                                                            QStringLiteral("00550007" "01003f"), pcKeyFrame(1, 16)};
        // The counterpart of the row above: without Shift this key types 7, which has code 55, so
        // the key is sent although the event's text is "/".
        QTest::newRow("de: Shift+7 sends 7") << de << quint32(0)
                                             << QList<PcKey>{{true, 50, Qt::Key_Shift, N, {}}, {true, 16, Qt::Key_Slash, S, "/"},
                                                             {false, 16, Qt::Key_Slash, S, "/"}, {false, 50, Qt::Key_Shift, S, {}}}
                                             << QStringList{pcKeyFrame(0, 16), pcKeyFrame(0, 55), pcKeyFrame(1, 55), pcKeyFrame(1, 16)};
        // Shift turns numpad 1 into End; without Shift, Num Lock keeps it 1.
        QTest::newRow("Shift+numpad 1 with Num Lock") << us << numLock
                                                      << QList<PcKey>{{true, 50, Qt::Key_Shift, N, {}}, {true, 87, Qt::Key_End, S | K, {}},
                                                                      {false, 87, Qt::Key_End, S | K, {}}, {false, 50, Qt::Key_Shift, S, {}}}
                                                      << QStringList{pcKeyFrame(0, 16), pcKeyFrame(0, 97), pcKeyFrame(1, 97), pcKeyFrame(1, 16)};
    }
    void keys()
    {
        QFETCH(QString, layout);
        QFETCH(quint32, locks);
        QFETCH(QList<PcKey>, keys);
        QFETCH(QStringList, frames);
        QVERIFY(view());
        m_view->setKeyLayout(keymap(layout));
        // The journal is shared by all tests, so the position is taken before the first event and
        // only what follows is compared.
        const qsizetype from = m_rig->computer->receivedFrames().size();
        for (const PcKey &k : keys)
            key(k, locks);
        // Collected before the layout goes back to "us". The layout in turn goes back before the
        // checks, because a failed QVERIFY2 leaves the function and later tests would run on the
        // row's layout.
        const QStringList sent = sentSince(from);
        m_view->setKeyLayout(keymap(QStringLiteral("us")));
        QVERIFY2(sent == frames, qPrintable(sent.join(QLatin1Char(' '))));
        QVERIFY(m_view->surface()->hasFocus());
    }

    // Whatever is still down when the window loses the focus has to be released at the computer,
    // since the real release goes to another window.
    void releasedOnBlurAndFocusOut()
    {
        QVERIFY(view());
        qsizetype from = m_rig->computer->receivedFrames().size();
        key({true, 50, Qt::Key_Shift, Qt::NoModifier, {}});
        key({true, 105, Qt::Key_Control, Qt::ShiftModifier, {}});
        key({true, 38, Qt::Key_A, Qt::ShiftModifier | Qt::ControlModifier, {}});
        // Emitted twice: the first blur must also clear the list of held keys, otherwise the
        // second would release them again.
        m_window->emitEvent(quillon::engine::WindowEvent::blur);
        m_window->emitEvent(quillon::engine::WindowEvent::blur);
        // The first three frames are the presses, so mid(3) leaves what the blur sent. The right
        // Control goes up with action 3, matching its press.
        QStringList sent = sentSince(from);
        // Last pressed first; the second blur sends nothing.
        QCOMPARE(sent.mid(3), (QStringList{pcKeyFrame(1, 65), pcKeyFrame(3, 17), pcKeyFrame(1, 16)}));

        // Buttons too: left, then right held, then a blur.
        from = m_rig->computer->receivedFrames().size();
        const QPointF at = local(QPoint(400, 300));
        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
        m_window->emitEvent(quillon::engine::WindowEvent::blur);
        sent = pcButtonFrames(sentSince(from));
        // Unlike the keys, the buttons go up left first (4, then 16), although the right one was
        // pressed last.
        QCOMPARE(sent, (QStringList{pcMouseFrame(2, {400, 300}), pcMouseFrame(8, {400, 300}), pcMouseFrame(4, {400, 300}),
                                    pcMouseFrame(16, {400, 300})}));
    }

    void pointer()
    {
        QVERIFY(view());
        // 50 moves within one frame send one move, to the last point; a press sends the pending move first.
        qsizetype from = m_rig->computer->receivedFrames().size();
        // The last move is at 100 + 2 x 49 = 198. The loop has to finish within one frame interval
        // for the moves to collapse into one.
        for (int i = 0; i < 50; ++i)
            mouse(QEvent::MouseMove, local(QPoint(100 + 2 * i, 100)), Qt::NoButton, Qt::NoButton);
        // If the press didn't send the waiting move first, the move would arrive after the click
        // or not at all.
        mouse(QEvent::MouseButtonPress, local(QPoint(198, 100)), Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, local(QPoint(198, 100)), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(sentSince(from), (QStringList{pcMouseFrame(0, {198, 100}), pcMouseFrame(2, {198, 100}),
                                               pcMouseFrame(4, {198, 100})}));

        // Right released, then left: 16, then 4.
        from = m_rig->computer->receivedFrames().size();
        const QPointF at = local(QPoint(500, 500));
        // Here the releases follow the events, right before left, and not the fixed order used on
        // blur.
        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
        mouse(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(pcButtonFrames(sentSince(from)), (QStringList{pcMouseFrame(2, {500, 500}), pcMouseFrame(8, {500, 500}),
                                                               pcMouseFrame(16, {500, 500}), pcMouseFrame(4, {500, 500})}));

        // A drag that leaves the picture is clamped and goes up at the edge; a press off the picture is ignored.
        const QRectF picture = m_view->pictureRect();
        from = m_rig->computer->receivedFrames().size();
        mouse(QEvent::MouseButtonPress, local(QPoint(1900, 10)), Qt::LeftButton, Qt::LeftButton);
        // The picture's right edge plus 200, and 10 below its top. The x is clamped to 1919; the y
        // is inside and only scaled, 20 at scale 0.5.
        mouse(QEvent::MouseMove, picture.topRight() + QPointF(200, 10), Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, picture.topRight() + QPointF(200, 10), Qt::LeftButton, Qt::NoButton);
        const QPoint edge(1919, int((10) / m_view->currentScale()));
        QCOMPARE(sentSince(from), (QStringList{pcMouseFrame(2, {1900, 10}), pcMouseFrame(0, edge), pcMouseFrame(4, edge)}));
        // Only a letterboxed picture has a strip above it to press on. The release of an ignored
        // press must send nothing too.
        if (picture.top() > 2) {
            from = m_rig->computer->receivedFrames().size();
            mouse(QEvent::MouseButtonPress, QPointF(picture.center().x(), picture.top() - 1), Qt::LeftButton, Qt::LeftButton);
            mouse(QEvent::MouseButtonRelease, QPointF(picture.center().x(), picture.top() - 1), Qt::LeftButton, Qt::NoButton);
            QCOMPARE(sentSince(from), QStringList());
        }
    }

    void wheelAndZoom()
    {
        QVERIFY(view());
        // Earlier tests may have left another zoom on the shared view.
        m_view->fitFrame();
        const QPointF at = local(QPoint(300, 300));
        qsizetype from = m_rig->computer->receivedFrames().size();
        wheel(at, {}, QPoint(0, -120)); // one notch down
        wheel(at, QPoint(0, -10), {}); // 10 px down: no notch yet
        // These 10 px add to the 10 of the line before and complete a notch, which is the second
        // down frame expected below.
        wheel(at, QPoint(0, -10), {});
        wheel(at, QPoint(0, 25), {}); // up 25: one notch up, -5 kept
        wheel(at, QPoint(40, 0), {}); // horizontal: nothing
        // 012c is 300, once for x and once for y. The up frame ends in 0078, which is 120; the
        // down frame ends in ff87, the same bits inverted and so one less than -120 in two's
        // complement.
        const QString wheelDown = QStringLiteral("0002000c0000012c012cff87");
        QCOMPARE(sentSince(from), (QStringList{wheelDown, wheelDown, QStringLiteral("0002000c0000012c012c0078")}));

        // Control+wheel over the picture zooms and sends nothing; beside it nothing at all.
        from = m_rig->computer->receivedFrames().size();
        const double fit = m_view->currentScale();
        wheel(at, {}, QPoint(0, 120), Qt::ControlModifier);
        QCOMPARE(m_view->scaleMode(), PcViewScale::zoom);
        QVERIFY(qFuzzyCompare(m_view->currentScale(), fit * 1.25));
        // 1.25 to the power of 20 is about 87, far past the limit, so the scale ends on the upper
        // bound of zoomClamp whatever the window's fit is.
        for (int i = 0; i < 20; ++i)
            m_view->zoomAt(at, 1.25);
        QVERIFY(qFuzzyCompare(m_view->currentScale(), 4 * std::max(fit, 1 / m_view->devicePixelRatioF())));
        // The percent counts from one device pixel per remote pixel, not from the fit. As long as
        // the fit is below that, the limit is 4 / ratio, hence 400.
        QTRY_COMPARE(m_view->zoomPercent(), 400);
        m_view->fitFrame();
        const QRectF picture = m_view->pictureRect();
        // As in pointer(), there may be no strip beside the picture. The mode has to be fit in
        // either case.
        if (picture.top() > 2)
            wheel(QPointF(picture.center().x(), picture.top() - 1), {}, QPoint(0, 120), Qt::ControlModifier);
        QCOMPARE(m_view->scaleMode(), PcViewScale::fit);
        QCOMPARE(sentSince(from), QStringList());

        // A new remote size keeps the zoom and the anchor.
        m_view->zoomAt(at, 1.25);
        const double zoomed = m_view->currentScale();
        const QPointF anchor = m_view->anchor();
        // Another shape as well as another size, so a view that fitted itself again would change
        // the scale.
        m_view->setRemoteSize(QSize(1280, 1024));
        QCOMPARE(m_view->scaleMode(), PcViewScale::zoom);
        QCOMPARE(m_view->currentScale(), zoomed);
        QCOMPARE(m_view->anchor(), anchor);
        // The next tests use the same view and expect coordinates of the 1920 x 1080 computer.
        m_view->setRemoteSize(QSize(1920, 1080));
        m_view->originalFrame();
        QCOMPARE(m_view->scaleMode(), PcViewScale::actual);
        QTRY_COMPARE(m_view->zoomPercent(), 100);
        m_view->fitFrame();
    }

    void panAndPinch()
    {
        QVERIFY(view());
        m_view->fitFrame();
        const double fit = m_view->currentScale();
        // Zooming about the centre of the surface keeps the pinch from shifting the picture to one
        // side.
        const QPointF centre = QRectF(m_view->surface()->rect()).center();
        // A pinch: the scale is 1 plus the sum of the values since Begin.
        auto gesture = [&](Qt::NativeGestureType type, double value) {
            // The event wants the local, scene and global position. The value is the step since
            // the last event, not the total.
            QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, centre,
                                      centre, m_view->surface()->mapToGlobal(centre), value, {});
            QApplication::sendEvent(m_view->surface(), &event);
        };
        gesture(Qt::BeginNativeGesture, 0);
        gesture(Qt::ZoomNativeGesture, 0.25);
        QVERIFY(qFuzzyCompare(m_view->currentScale(), fit * 1.25));
        gesture(Qt::ZoomNativeGesture, 0.25);
        // 1 + 0.25 + 0.25 = 1.5. Multiplying the steps would give 1.25 x 1.25 = 1.5625 and fail
        // here.
        QVERIFY(qFuzzyCompare(m_view->currentScale(), fit * 1.5));
        gesture(Qt::EndNativeGesture, 0);

        // Pan mode moves the picture by the pointer's delta and sends nothing.
        const qsizetype from = m_rig->computer->receivedFrames().size();
        // The pinch left the picture at 1.5 times the fit, which gives it room to move; a fitted
        // picture ignores the anchor and would stay put.
        m_view->togglePan();
        QCOMPARE(m_view->surface()->cursor().shape(), Qt::ClosedHandCursor);
        const QPointF before = m_view->pictureRect().topLeft();
        mouse(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, centre + QPointF(-40, -30), Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, centre + QPointF(-40, -30), Qt::LeftButton, Qt::NoButton);
        // In pan mode the wheel is not passed on either, and the next line shows that it doesn't
        // move the picture.
        wheel(centre, {}, QPoint(0, -120));
        QCOMPARE(m_view->pictureRect().topLeft(), before + QPointF(-40, -30));
        // Pan mode has to be switched off again, or the following tests could send no mouse events
        // through the shared view.
        m_view->togglePan();
        m_view->fitFrame();
        QCOMPARE(m_view->anchor(), QPointF(0.5, 0.5));
        QCOMPARE(sentSince(from), QStringList());
    }

    void shortcutsAndText()
    {
        QVERIFY(view());
        qsizetype from = m_rig->computer->receivedFrames().size();
        // The argument picks an entry of the view's shortcut list. Keys go down in the order
        // written and up in reverse, so the modifiers enclose the last key: Win down, D down, D
        // up, Win up.
        m_view->sendShortcut(2); // Win+D
        m_view->sendShortcut(1); // Ctrl+Shift+Esc
        QCOMPARE(sentSince(from), (QStringList{pcKeyFrame(4, 91), pcKeyFrame(0, 68), pcKeyFrame(1, 68), pcKeyFrame(3, 91),
                                               pcKeyFrame(0, 17), pcKeyFrame(0, 16), pcKeyFrame(0, 27), pcKeyFrame(1, 27),
                                               pcKeyFrame(1, 16), pcKeyFrame(1, 17)}));

        // Keys held when the text is asked for go up first; then the text is typed.
        from = m_rig->computer->receivedFrames().size();
        // Stands in for the dialog and answers at once, inside sendText(), so the text has been
        // handed over by the time the call returns.
        m_view->setAskText([](std::function<void(std::optional<QString>)> done) { done(QStringLiteral("Hi")); });
        // Pressed and deliberately not released: a dialog would take the focus and the real
        // release with it.
        key({true, 38, Qt::Key_A, Qt::NoModifier, "a"});
        m_view->sendText();
        // The held A goes up before any text, then each character is a pair of down and up: 0048
        // is H, 0069 is i.
        QCOMPARE(sentSince(from), (QStringList{pcKeyFrame(0, 65), pcKeyFrame(1, 65), QStringLiteral("00550007000048"),
                                               QStringLiteral("00550007010048"), QStringLiteral("00550007000069"),
                                               QStringLiteral("00550007010069")}));
        // Takes the scripted answer off the shared view.
        m_view->setAskText({});
    }

    void textDialog()
    {
        QVariant result = QStringLiteral("unset");
        // The callback turns a missing value into an invalid QVariant, so "unset" remains only if
        // it was never called. result is declared first because the dialog's callback refers to
        // it.
        PcTextDialog dialog([&result](quillon::shell::DialogValue value) { result = value ? *value : QVariant(); }, {});
        QVERIFY(!dialog.sendButton()->isEnabled());
        QCOMPARE(dialog.counter()->text(), QStringLiteral("0/4096"));
        // A paste past the limit is cut at 4096 units, never inside a surrogate pair.
        QApplication::clipboard()->setText(QString(4095, QLatin1Char('x')) + QStringLiteral("😀") + QString(900, QLatin1Char('y')));
        // The emoji takes two UTF-16 units, 4096 and 4097. A plain cut at 4096 would keep half of
        // it, so the text ends at 4095 and the y's behind it are dropped too.
        dialog.field()->paste();
        QCOMPARE(dialog.field()->toPlainText(), QString(4095, QLatin1Char('x')));
        // Text set from code passes the same limit as a paste; with no pair at the cut the full
        // 4096 units stay.
        dialog.field()->setPlainText(QString(5000, QLatin1Char('z')));
        QCOMPARE(dialog.field()->toPlainText().size(), 4096);
        QCOMPARE(dialog.counter()->text(), QStringLiteral("4096/4096"));
        QVERIFY(dialog.sendButton()->isEnabled());
        dialog.sendButton()->click();
        QCOMPARE(result.toString().size(), 4096);
    }

    // The widths stand in pairs one pixel apart, one on each side of a switch: one row from 635,
    // the size label from 786, the button labels from 900. A change to the bar's contents can move
    // these numbers.
    void bar_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("oneRow");
        QTest::addColumn<bool>("size");
        QTest::addColumn<bool>("labels");
        QTest::newRow("634") << 634 << false << false << false;
        QTest::newRow("635") << 635 << true << false << false;
        QTest::newRow("785") << 785 << true << false << false;
        QTest::newRow("786") << 786 << true << true << false;
        QTest::newRow("899") << 899 << true << true << false;
        QTest::newRow("900") << 900 << true << true << true;
    }
    void bar()
    {
        QFETCH(int, width);
        QFETCH(bool, oneRow);
        QFETCH(bool, size);
        QFETCH(bool, labels);
        // The bar needs neither a session nor a window manager, so both are null. The name
        // contains markup to show that it appears as typed.
        AccountPcSession view(QStringLiteral("<b>x</b>"), nullptr, QSize(1920, 1080), nullptr, [] {});
        view.resize(width, 400);
        view.show();
        QTRY_COMPARE(view.bar()->width(), width);
        QCOMPARE(view.bar()->oneRow(), oneRow);
        QCOMPARE(view.bar()->sizeLabel()->isVisible(), size);
        QCOMPARE(view.bar()->sizeLabel()->text(), QStringLiteral("1920 × 1080"));
        // button() finds a button by the long string; the short label appears in its text only
        // when the bar is wide enough.
        QCOMPARE(view.bar()->button(QStringLiteral("适应窗口"))->text().contains(QStringLiteral("适屏")), labels);
        QCOMPARE(view.bar()->nameLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(view.bar()->nameLabel()->text(), QStringLiteral("<b>x</b>"));
        // The strings are lookup keys, so a reworded one has to change here as well. They stay
        // char pointers so that QVERIFY2 can print the one that is missing.
        for (const char *tooltip : {"适应窗口", "原始比例 · 100%", "缩小画面", "放大画面", "平移画面", "发送文字", "远程快捷键",
                                    "全屏 · F11", "结束连接"})
            QVERIFY2(view.bar()->button(QString::fromUtf8(tooltip)), tooltip);
        // The zoom controls keep together, the percent between them, in either form of the bar.
        const QRect out = view.bar()->button(QStringLiteral("缩小画面"))->geometry();
        const QRect in = view.bar()->button(QStringLiteral("放大画面"))->geometry();
        QVERIFY2(in.left() - out.right() < 80, qPrintable(QStringLiteral("%1 .. %2").arg(out.right()).arg(in.left())));
    }

    void fullScreen()
    {
        // Declared before the view, which still calls it while closing.
        quillon::engine::FakeWindowManager window(m_screens);
        auto view = std::make_unique<AccountPcSession>(QStringLiteral("Desk"), nullptr, QSize(1920, 1080), &window, [] {});
        view->resize(800, 600);
        view->show();
        key(view.get(), Qt::Key_F11, true);
        key(view.get(), Qt::Key_F11, false);
        QVERIFY(window.isFullScreen());
        // The button changes its string with the state, so finding it under the new one shows that
        // the bar followed the window.
        QVERIFY(view->bar()->button(QStringLiteral("退出全屏 · F11")));
        view.reset();
        QVERIFY(!window.isFullScreen()); // closing the view restores the window

        // A text here makes the scripted manager refuse full screen; the view then has to stay as
        // it is and show a note.
        window.fullScreenRefusal = QStringLiteral("refused");
        quillon::input::VirtualGestureClock clock;
        view = std::make_unique<AccountPcSession>(QStringLiteral("Desk"), nullptr, QSize(1920, 1080), &window, [] {});
        // The note's timer runs on this clock, so the seconds pass only through advance() and the
        // test waits for nothing.
        view->setClock(clock);
        view->show();
        view->toggleFullScreen();
        QVERIFY(!window.isFullScreen());
        QCOMPARE(view->note(), QStringLiteral("无法切换全屏，请尝试最大化窗口。"));
        QVERIFY(view->bar()->noteLabel()->isVisible());
        // A second refusal restarts the 4 s.
        clock.advance(std::chrono::milliseconds(3000));
        // At 3000 ms the note is due to end at 4000; the second refusal moves that to 7000. It is
        // still there at 6999 and gone at 7000, while a timer that had not restarted would have
        // cleared it at 4000.
        view->toggleFullScreen();
        clock.advance(std::chrono::milliseconds(3999));
        QVERIFY(!view->note().isEmpty());
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(view->note().isEmpty());
        QVERIFY(view->bar()->noteLabel()->isHidden());
        view.reset();
        window.fullScreenRefusal.clear();
    }

private:
    // A second key() for views made inside a test, where m_view is not the one meant. The scan
    // code is fixed at 95, the F11 key, so it suits no other qtKey.
    void key(AccountPcSession *view, int qtKey, bool press)
    {
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, Qt::NoModifier, 95, 0, 0);
        QApplication::sendEvent(view->surface(), &event);
    }
};

TAVELIN_TEST(TstAccountPcSession)
#include "tst_account_pc_session.moc"
