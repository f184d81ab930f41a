/*
 * Checks cursor registration, the arithmetic that aligns a window in a work area, and window
 * managers in two forms: a fake that records calls and one that drives a real QWidget. Both
 * managers are used through the WindowManager interface and report through its windowEvent signal,
 * which a QSignalSpy collects and eventNames turns into comparable names. The fake takes its
 * screens and pointer from a FakeWindowSize, so its geometry doesn't depend on the machine. The
 * Windows build is passed in as a number, 0 meaning not Windows, so the title bar cases run on any
 * platform.
 */
#include "test_main.h"

#include "engine/engine.h"
#include "engine/fake_window_plugins.h"
#include "engine/mouse_cursors.h"
#include "engine/qt_window_manager.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace quillon::engine;

// The alignment column of alignedRect_data stores this enum in a QVariant, which takes a type
// known to QMetaType.
Q_DECLARE_METATYPE(quillon::engine::WindowAlignment)

namespace {

// Reads the first argument of each recorded emission, oldest first, so a comparison checks the
// order of events as well as their presence.
QStringList eventNames(const QSignalSpy &spy)
{
    QStringList out;
    for (const auto &args : spy)
        out.append(windowEventName(args.at(0).value<WindowEvent>()));
    return out;
}

} // namespace

class TstWindowPlugins : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before the other test functions, because a QSignalSpy keeps signal arguments by their
    // registered type.
    void initTestCase() { qRegisterMetaType<WindowEvent>(); }

    // Blue, green, red, alpha bytes make the cursor's pixmap; a deleted
    // name shows the arrow again.
    void customMouseCursors()
    {
        Engine engine;
        MouseCursors &cursors = MouseCursors::of(engine);
        // The engine hands out one and the same object, so a cursor registered through one lookup
        // is found through another.
        QCOMPARE(&MouseCursors::of(engine), &cursors);
        // The length is given because the data contains zero bytes: without it the array would end
        // after the first byte. Two pixels of four bytes make the 8.
        const QByteArray bgra("\xff\x00\x00\xff\x00\x00\xff\x80", 8); // opaque blue, half-transparent red
        cursors.registerCursor(QStringLiteral("k"), bgra, 2, 1, 1.4, 0.6);
        QVERIFY(cursors.isRegistered(QStringLiteral("k")));
        const QCursor cursor = cursors.cursorOf(QStringLiteral("k"));
        QCOMPARE(cursor.shape(), Qt::BitmapCursor);
        // The hot spot 1.4, 0.6 is rounded to the nearest pixel; cutting off the fraction would
        // give 1, 0.
        QCOMPARE(cursor.hotSpot(), QPoint(1, 1));
        const QImage image = cursor.pixmap().toImage();
        QCOMPARE(image.size(), QSize(2, 1));
        QCOMPARE(image.pixelColor(0, 0), QColor(0, 0, 255));
        // Premultiplied alpha in a pixmap can shift the colour of a half-transparent pixel by
        // rounding, so red needn't be exactly 255.
        QVERIFY(image.pixelColor(1, 0).red() >= 250);
        QCOMPARE(image.pixelColor(1, 0).alpha(), 0x80);
        // Bytes that do not make the size register nothing.
        cursors.registerCursor(QStringLiteral("short"), bgra, 2, 2, 0, 0);
        // A 2 x 2 cursor takes 16 bytes and only 8 were given.
        QVERIFY(!cursors.isRegistered(QStringLiteral("short")));
        cursors.deleteCursor(QStringLiteral("k"));
        QCOMPARE(cursors.cursorOf(QStringLiteral("k")).shape(), Qt::ArrowCursor);

        // The fake records what the models ask for.
        auto fake = std::make_shared<FakeMouseCursors>();
        // From here the lookup has to yield the fake, so the calls below go through
        // MouseCursors::of again and not through the reference taken earlier.
        engine.registry().put<MouseCursors>(fake, {}, true);
        MouseCursors::of(engine).registerCursor(QStringLiteral("f"), bgra, 2, 1, 0, 0);
        MouseCursors::of(engine).deleteCursor(QStringLiteral("f"));
        QCOMPARE(fake->calls.size(), 2);
        QCOMPARE(fake->registrations().size(), 1);
        QCOMPARE(fake->calls.last().op, QStringLiteral("delete"));
    }

    void alignedRect_data()
    {
        QTest::addColumn<WindowAlignment>("alignment");
        QTest::addColumn<QPoint>("topLeft");
        // Work area 100,50 1000 x 600; window 300 x 200.
        QTest::newRow("top left") << WindowAlignment::topLeft << QPoint(100, 50);
        QTest::newRow("top right") << WindowAlignment::topRight << QPoint(800, 50);
        // x = 100 + (1000 - 300) / 2 = 450 and y = 50 + (600 - 200) / 2 = 250; the work area's own
        // offset counts.
        QTest::newRow("centre") << WindowAlignment::center << QPoint(450, 250);
        QTest::newRow("bottom right") << WindowAlignment::bottomRight << QPoint(800, 450);
        QTest::newRow("bottom centre") << WindowAlignment::bottomCenter << QPoint(450, 450);
    }
    void alignedRect()
    {
        QFETCH(WindowAlignment, alignment);
        QFETCH(QPoint, topLeft);
        QCOMPARE(quillon::engine::alignedRect(QRect(100, 50, 1000, 600), QSize(300, 200), alignment),
                 QRect(topLeft, QSize(300, 200)));
    }

    // The rows sit on both edges of the range: 7601 and 9199 keep the system title bar, their
    // neighbours 7600 and 9200 don't.
    void systemTitleBarOnlyOnWindows7_data()
    {
        QTest::addColumn<int>("build");
        QTest::addColumn<bool>("keeps");
        QTest::newRow("not Windows") << 0 << false;
        QTest::newRow("vista 7600") << 7600 << false;
        QTest::newRow("w7 7601") << 7601 << true;
        QTest::newRow("w7 9199") << 9199 << true;
        QTest::newRow("w8 9200") << 9200 << false;
        QTest::newRow("w10") << 19045 << false;
    }
    void systemTitleBarOnlyOnWindows7()
    {
        QFETCH(int, build);
        QFETCH(bool, keeps);
        QCOMPARE(keepsSystemTitleBar(build), keeps);
        FakeWindowSize screens;
        QCOMPARE(FakeWindowManager(screens, build).hasSystemTitleBar(), keeps);
        QWidget window;
        QtWindowManager manager(&window, build);
        QCOMPARE(manager.hasSystemTitleBar(), keeps);
        // The frame is dropped exactly when the system title bar isn't kept, otherwise a window
        // would have two title bars or none.
        QCOMPARE(window.windowFlags().testFlag(Qt::FramelessWindowHint), !keeps);
    }

    void fakeAlignsInTheWorkAreaUnderThePointer()
    {
        FakeWindowSize screens;
        screens.setScreens({ScreenInfo{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0},
                            ScreenInfo{QRect(1920, 0, 2880, 1620), QRect(1920, 0, 2880, 1560), 1.5}});
        // x = 2500 lies in the second screen, which spans 1920 to 4799.
        screens.setPointer(QPoint(2500, 700));
        // The size set below is scaled by the screen the window is on, here 1.5, while the
        // alignment goes by the pointer.
        screens.setWindowScreenIndex(1);
        QCOMPARE(screens.screenUnderPointer().scaleFactor, 1.5);
        FakeWindowManager window(screens);
        QSignalSpy events(&window, &WindowManager::windowEvent);
        window.setSize(QSize(300, 490));
        window.alignToWorkArea(WindowAlignment::topRight);
        // 300 x 490 at scale 1.5 in the top-right corner of the second work area.
        QCOMPARE(window.frame(), QRect(1920 + 2880 - 450, 0, 450, 735));
        QCOMPARE(window.methods(), QStringList({QStringLiteral("setSize"), QStringLiteral("alignToWorkArea")}));
        // The call is recorded with the size as passed, before scaling to 450 x 735.
        QCOMPARE(window.calls()[0].argument.toSize(), QSize(300, 490));
        QCOMPARE(eventNames(events), QStringList({QStringLiteral("resized"), QStringLiteral("moved")}));

        // Outside every screen the first one is used.
        screens.setPointer(QPoint(-5000, 0));
        window.alignToWorkArea(WindowAlignment::center);
        // The first screen has scale 1.0, yet the frame keeps its 450 x 735, as the window's own
        // screen index is still 1. Integer division gives 735, 152.
        QCOMPARE(window.frame().topLeft(), QPoint((1920 - 450) / 2, (1040 - 735) / 2));
    }

    void fakeRecordsStateAndEvents()
    {
        FakeWindowSize screens;
        FakeWindowManager window(screens);
        QSignalSpy events(&window, &WindowManager::windowEvent);
        window.show();
        window.focus();
        window.setOpacity(0.5);
        window.setAlwaysOnTop(true);
        window.setResizable(false);
        window.setTitle(QStringLiteral("t"));
        window.maximize();
        // The repeated call is recorded but reports no second event: 11 calls below, one
        // "maximize".
        window.maximize();
        window.minimize();
        window.restore();
        window.unmaximize();
        QVERIFY(window.isVisible());
        QVERIFY(window.isFocused());
        QCOMPARE(window.opacity(), 0.5);
        QVERIFY(window.isAlwaysOnTop());
        QVERIFY(!window.isResizable());
        QCOMPARE(window.title(), QStringLiteral("t"));
        QVERIFY(!window.isMaximized());
        QCOMPARE(eventNames(events), QStringList({QStringLiteral("focus"), QStringLiteral("maximize"), QStringLiteral("minimize"),
                                                  QStringLiteral("restore"), QStringLiteral("unmaximize")}));
        QCOMPARE(window.calls().size(), 11);
    }

    void refusedCloseOnlyReportsTheEvent()
    {
        FakeWindowSize screens;
        FakeWindowManager fake(screens);
        QWidget widget;
        QtWindowManager real(&widget, 0);
        // One body holds both managers to the same contract; the casts give the list a single
        // element type. The spy is made anew in each pass, so the second manager can't pass on
        // events of the first.
        for (WindowManager *window : {static_cast<WindowManager *>(&fake), static_cast<WindowManager *>(&real)}) {
            QSignalSpy events(window, &WindowManager::windowEvent);
            window->show();
            window->setPreventClose(true);
            window->close();
            QVERIFY(window->isVisible());
            QVERIFY(eventNames(events).contains(QStringLiteral("close")));
            window->setPreventClose(false);
            window->close();
            QVERIFY(!window->isVisible());
        }
        // The system's close of the real window is refused too.
        real.show();
        real.setPreventClose(true);
        // This close doesn't go through the manager, so the refusal has to reach the widget's own
        // close event; QWidget::close returns false when that event is ignored.
        QVERIFY(!widget.close());
        QVERIFY(widget.isVisible());
    }

    void qtWindowManagerDrivesTheWidget()
    {
        QWidget widget;
        QtWindowManager window(&widget, 0);
        QSignalSpy events(&window, &WindowManager::windowEvent);
        window.setSize(QSize(320, 240));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        window.setOpacity(0.75);
        // QWidget keeps opacity in 255 steps, so 0.75 may read back as 191 / 255, about 0.749.
        QVERIFY(qAbs(window.opacity() - 0.75) < 0.01);
        window.setAlwaysOnTop(true);
        QVERIFY(window.isAlwaysOnTop());
        // Changing the window flags of a shown QWidget hides it, so staying on top must not cost
        // the window its visibility.
        QVERIFY(widget.isVisible());
        window.setResizable(false);
        QCOMPARE(widget.minimumSize(), widget.maximumSize());
        window.setTitle(QStringLiteral("Tavelin"));
        QCOMPARE(widget.windowTitle(), QStringLiteral("Tavelin"));
        window.maximize();
        // The window system may change the state only after the call returns, hence the retrying
        // checks here and below.
        QTRY_VERIFY(window.isMaximized());
        QTRY_VERIFY(eventNames(events).contains(QStringLiteral("maximize")));
        window.unmaximize();
        QTRY_VERIFY(eventNames(events).contains(QStringLiteral("unmaximize")));
        // setFrame takes scaled pixels while the widget reports unscaled ones: at scale 1.5, 60,
        // 45 goes in and 40, 30 is expected back.
        const double scale = QtWindowSize(&widget).windowScaleFactor();
        window.setFrame(QRect(QPoint(qRound(40 * scale), qRound(30 * scale)), widget.frameGeometry().size() * scale));
        QTRY_COMPARE(widget.frameGeometry().topLeft(), QPoint(40, 30));
        // Fixed for the user, not for the program: a wider frame widens the window.
        const QSize wider = widget.size() + QSize(100, 0);
        window.setFrame(QRect(QPoint(qRound(40 * scale), qRound(30 * scale)), (widget.frameGeometry().size() + QSize(100, 0)) * scale));
        QTRY_COMPARE(widget.size(), wider);
        // Equal minimum and maximum sizes are what fixes the window, and they would hold it at the
        // old width, so both have to move to the new size with it.
        QCOMPARE(widget.minimumSize(), widget.maximumSize());
        QVERIFY(!QtWindowSize(&widget).screens().isEmpty());
    }
};

TAVELIN_TEST(TstWindowPlugins)
#include "tst_window_plugins.moc"
