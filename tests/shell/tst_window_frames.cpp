// Window frames saved in and restored from the stand-in core's UI-only
// options, with scripted screens and session windows.
#include "platform_fixture.h"
#include "test_main.h"

#include "engine/fake_window_plugins.h"
#include "shell/launch.h"
#include "shell/state_global.h"
#include "shell/window_frames.h"

#include <QSet>
#include <QTest>

#include <map>

using namespace quillon;
using namespace quillon::shell;
using namespace tavelin::test;

// Exercises the whole round trip of a window frame: its text form, the key it is stored under, its
// placement on restore and the debounced write on save. Most tests build a FrameWindow, put frame
// text into the core's options, run a restore and read the result off a fake window manager; the
// save tests go the other way. A frame can be stored for a window kind or for a single peer, and
// the two are placed by different rules. Session windows are reached through callbacks that also
// log the messages sent. Debounced saves and delayed window states run on real timers, so some
// tests have to wait.
Q_DECLARE_METATYPE(quillon::engine::ScreenInfo)

namespace {

// Roomy enough that no offset in the test using it wraps round: the furthest window ends at 268 +
// 900 = 1168 across and 268 + 700 = 968 down.
const QList<engine::ScreenInfo> kBigScreen{{QRect(0, 0, 3840, 2160), QRect(0, 0, 3840, 2120), 1.0}};
// The fixture clears the stored frames of these peers alone. A test that saves for another peer
// would leave its frame behind for later tests.
const QStringList kPeers{QStringLiteral("111"), QStringLiteral("222"), QStringLiteral("333")};

// A window's engine over the stand-in core with its frames object; session
// windows by id are scripted window managers reached through the seam.
struct FrameWindow
{
    // The order of the steps matters: the screens are set first, the core is started before its
    // options are touched, the stored frames are cleared through it, and the frames object comes
    // last, once the window it works on is shown.
    explicit FrameWindow(QList<engine::ScreenInfo> screens = kOneScreen)
        : main(screenInfo)
    {
        screenInfo.setScreens(std::move(screens));
        ffi = PlatformFFI::install(engine, libraryPath("quillon"), std::make_shared<ScriptedFacts>());
        await(ffi->init(QStringLiteral("main")));
        // The store lives for the whole test run: start from no frames.
        for (int type = 0; type <= 5; ++type) {
            // Indexes 0 to 5 run from the main window to the terminal. The key is asked from the
            // core because it depends on the kind of build as well as on the window type.
            const QString key = windowFrameKey(core(), windowTypeFromIndex(type));
            await(core().setLocalUiOption(key, QString()));
            for (const QString &peer : kPeers)
                core().mainSetPeerUiOptionSync(peer, key, QString());
        }
        // This call is the first entry in the main window's log. A test that compares the whole
        // log sees it ahead of its own calls unless it clears the log first.
        main.show();
        frames = WindowFrames::install(engine, {&main, &screenInfo, access()});
    }
    // NB: let the window's core calls finish before its engine goes.
    ~FrameWindow() { QTest::qWait(50); }

    QuillonImpl &core() { return ffi->ffiBind(); }
    // Creates the window on first mention and shows it, so an id nobody has used yet looks like an
    // open window. To test a window without a frame, hide it explicitly.
    engine::FakeWindowManager &session(int64_t id)
    {
        auto &window = sessions[id];
        if (!window) {
            window = std::make_unique<engine::FakeWindowManager>(screenInfo);
            window->show();
        }
        return *window;
    }
    // The callbacks keep a pointer to this fixture, so they may be used only while it is alive.
    SessionWindowAccess access()
    {
        SessionWindowAccess out;
        out.frame = [this](int64_t id) -> std::optional<QRect> {
            // A hidden window reports no frame. The save tests use this to play a window that is
            // closing.
            auto &window = session(id);
            return window.isVisible() ? std::optional<QRect>(window.frame()) : std::nullopt;
        };
        out.setFrame = [this](int64_t id, QRect frame) { session(id).setFrame(frame); };
        out.center = [this](int64_t id) { session(id).alignToWorkArea(engine::WindowAlignment::center); };
        out.isMaximized = [this](int64_t id) { return session(id).isMaximized(); };
        out.maximize = [this](int64_t id) { session(id).maximize(); };
        // The method and argument are taken by value: a coroutine keeps copies of such parameters
        // in its own frame, while references could dangle after the first suspension.
        out.invokeMethod = [this](int64_t id, QString method, QVariant argument) -> QCoro::Task<QVariant> {
            // Logged before any answer is given, as id, method and argument. A null argument
            // leaves a trailing space, which the expected texts have to include.
            sent.append(QStringLiteral("%1 %2 %3").arg(id).arg(method, argument.toString()));
            // The answer is a comma-separated list of peers. A window without an entry answers
            // with an empty text, so its frame is saved for the kind and for no peer.
            if (method == QLatin1String("get_remote_list"))
                co_return remoteLists.value(id);
            if (method == QLatin1String("get_screen_list"))
                co_return screenListAnswer;
            co_return QVariant();
        };
        return out;
    }
    // Reads the frame shared by all windows of a kind; peerFrame() below reads the one kept for a
    // single peer. When both exist, a restore for that peer uses the peer's.
    QString kindFrame(WindowType type) { return core().getLocalUiOption(windowFrameKey(core(), type)); }
    QString peerFrame(const QString &peer, WindowType type) { return core().mainGetPeerUiOptionSync(peer, windowFrameKey(core(), type)); }
    void saveKindFrame(WindowType type, const QString &text) { await(core().setLocalUiOption(windowFrameKey(core(), type), text)); }

    // Declared first, so it is destroyed last, after the frames object, the windows and the handle
    // to the core that was installed on it.
    engine::Engine engine;
    std::shared_ptr<PlatformFFI> ffi;
    // Must stay above main, which is constructed from it: members are built in the order they are
    // declared, whatever the order in the constructor.
    engine::FakeWindowSize screenInfo;
    engine::FakeWindowManager main;
    std::map<int64_t, std::unique_ptr<engine::FakeWindowManager>> sessions;
    QHash<int64_t, QString> remoteLists;
    QString screenListAnswer;
    QStringList sent;
    std::shared_ptr<WindowFrames> frames;
};

// Builds the exact text a save is expected to store, with both states written as true or false and
// never null. The test class has a slot of the same name that hides this function, so calls inside
// the class need the leading "::".
QString frameText(double width, double height, double left, double top, bool maximized = false, bool fullscreen = false)
{
    LastWindowPosition frame{width, height, left, top, maximized, fullscreen};
    return frame.toString();
}

} // namespace

// There is no init() to clean up between tests: the FrameWindow constructor clears the stored
// frames, so a test that needs a clean store has to build one. Tests about the kind of build use a
// scripted FakeCore instead, where every answer is given by hand.
class TstWindowFrames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frameText()
    {
        // Covers the number formats at once: whole values are written without a decimal point,
        // -8.5 keeps its fraction, and a state that is not known is written as null instead of
        // being left out. The order of the keys is fixed, since later tests compare stored frames
        // as plain text.
        const LastWindowPosition frame{1280, 720, -8.5, 40, true, std::nullopt};
        QCOMPARE(frame.toString(), QStringLiteral("{\"width\":1280,\"height\":720,\"offsetWidth\":-8.5,\"offsetHeight\":40,"
                                                  "\"isMaximized\":true,\"isFullscreen\":null}"));
        QCOMPARE(LastWindowPosition::loadFromString(frame.toString()), std::optional<LastWindowPosition>(frame));
        // Missing parts are none.
        QCOMPARE(LastWindowPosition::loadFromString(QStringLiteral("{\"width\":10}")),
                 std::optional<LastWindowPosition>(LastWindowPosition{10, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
        QVERIFY(LastWindowPosition{} != frame);
    }

    // A missing key is accepted, but a value of the wrong type spoils the whole frame. Nothing is
    // converted: the number 1 is not taken as true.
    void unreadableFrameText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("not JSON") << QStringLiteral("width=10");
        QTest::newRow("a list") << QStringLiteral("[1280, 720]");
        QTest::newRow("width a text") << QStringLiteral("{\"width\":\"wide\"}");
        QTest::newRow("maximized a number") << QStringLiteral("{\"isMaximized\":1}");
    }
    void unreadableFrameText()
    {
        QFETCH(QString, text);
        // An empty text is the normal case of nothing saved and is read without a warning. The row
        // must be left out here, because QtTest fails a test whose announced message never
        // arrives.
        if (!text.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to load LastWindowPosition \"")));
        QCOMPARE(LastWindowPosition::loadFromString(text), std::nullopt);
    }

    void screenRectangles()
    {
        QCOMPARE(parseParamScreenRect(QJsonObject{{QStringLiteral("id"), QStringLiteral("1")}}), std::nullopt);
        // The rectangle is given by its edges, and the right and bottom ones are exclusive: 3840 -
        // 1920 gives a width of 1920. QRect::right() would be 3839 for the same screen.
        const QJsonObject rect{{QStringLiteral("l"), 1920}, {QStringLiteral("t"), 0}, {QStringLiteral("r"), 3840}, {QStringLiteral("b"), 1080}};
        QCOMPARE(parseParamScreenRect(QJsonObject{{QStringLiteral("screen_rect"), rect}}), std::optional<QRect>(QRect(1920, 0, 1920, 1080)));
        // Displays come as position and size, unlike the edges above, and may lie at negative
        // coordinates.
        QCOMPARE(parseDisplayList(QStringLiteral("[{\"x\":0,\"y\":0,\"w\":1920,\"h\":1080},{\"x\":1920,\"y\":-200,\"w\":1280,\"h\":1024}]")),
                 (QList<QRect>{QRect(0, 0, 1920, 1080), QRect(1920, -200, 1280, 1024)}));
        QCOMPARE(parseDisplayList(QString()), QList<QRect>{});
        // What was read before a bad display is kept.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to parse displays")));
        QCOMPARE(parseDisplayList(QStringLiteral("[{\"x\":0,\"y\":0,\"w\":800,\"h\":600},{\"x\":\"a\"}]")), (QList<QRect>{QRect(0, 0, 800, 600)}));
    }

    void waylandScreensOfASessionWindowComeFromTheMainWindow()
    {
        FrameWindow window;
        // Setting a window type is what makes this engine count as a session window, which then
        // has to ask window 0 for the screens.
        WindowGlobals::of(window.engine).thisWindowType = WindowType::RemoteDesktop;
        window.screenListAnswer = QStringLiteral("[{\"frame\":{\"l\":0,\"t\":0,\"r\":2560,\"b\":1440},\"visibleFrame\":{\"l\":0,\"t\":0,\"r\":2560,"
                                                 "\"b\":1400},\"scaleFactor\":1.5}]");
        // The whole frame is returned, not the visible part (1440 high, not 1400), and the scale
        // factor of 1.5 does not shrink it.
        QCOMPARE(await(window.frames->getScreenListWayland()), (QList<QRect>{QRect(0, 0, 2560, 1440)}));
        QCOMPARE(window.sent, QStringList{QStringLiteral("0 get_screen_list ")});
        // The main window sees its own screens.
        WindowGlobals::of(window.engine).thisWindowType.reset();
        QCOMPARE(await(window.frames->getScreenListWayland()), QList<QRect>{QRect(0, 0, 1920, 1080)});
    }

    void frameKeys()
    {
        FakeCore fake;
        InitializedWindow window(fake);
        QuillonImpl &bind = window.ffi->ffiBind();
        // A single answer is enough: an incoming-only build settles the key, and the outgoing
        // question matters only after a false.
        fake.script("is_incoming_only", "[true, true]");
        QCOMPARE(windowFrameKey(bind, WindowType::Main), QStringLiteral("wm_incoming_Main"));
        // The answers change between calls within one window, so the key must be worked out each
        // time and not remembered.
        fake.script("is_incoming_only", "[false, true]");
        fake.script("is_outgoing_only", "[true, true]");
        QCOMPARE(windowFrameKey(bind, WindowType::PortForward), QStringLiteral("wm_outgoing_PortForward"));
        fake.script("is_incoming_only", "[false, true]");
        fake.script("is_outgoing_only", "[false, true]");
        QCOMPARE(windowFrameKey(bind, WindowType::ViewCamera), QStringLiteral("wm_ViewCamera"));
    }

    // Width and height are checked separately, and a bad one is replaced by 1280 or 720 while the
    // other is kept. A width of 6480 still passes and 7000 does not; 10 passes too, so a small
    // size is not corrected here.
    void restoredSizeIsClamped_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QSize>("size");
        QTest::newRow("width 0") << ::frameText(0, 600, 100, 100) << QSize(1280, 600);
        QTest::newRow("width 7000") << ::frameText(7000, 600, 100, 100) << QSize(1280, 600);
        QTest::newRow("height 0, width at the limit") << ::frameText(6480, 0, 100, 100) << QSize(6480, 720);
        QTest::newRow("height 7000, width 10") << ::frameText(10, 7000, 100, 100) << QSize(10, 720);
        QTest::newRow("size missing") << QStringLiteral("{\"offsetWidth\":100,\"offsetHeight\":100}") << QSize(1280, 720);
    }
    void restoredSizeIsClamped()
    {
        QFETCH(QString, saved);
        QFETCH(QSize, size);
        FrameWindow window;
        window.saveKindFrame(WindowType::Main, saved);
        await(window.frames->restoreWindowPosition(WindowType::Main));
        // The position stays at 100, 100: replacing a bad size does not cause the window to be
        // centred.
        QCOMPARE(window.main.frame(), QRect(QPoint(100, 100), size));
        // A session window likewise.
        window.saveKindFrame(WindowType::FileTransfer, saved);
        await(window.frames->restoreWindowPosition(WindowType::FileTransfer, 1));
        QCOMPARE(window.session(1).frame(), QRect(QPoint(100, 100), size));
    }

    // Windows restored from the kind's frame move by 56 for each step of their id, plus 56 for
    // each step of the display: 100 + 2 x 56 = 212, and 268 with display 1. A peer's own frame
    // takes the display step only, giving 156. Cameras follow the remote desktop rule, while file
    // transfer windows are not moved at all.
    void sessionWindowsAreOffsetByIdAndDisplay_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("peerFrame");
        QTest::addColumn<int>("display");
        QTest::addColumn<QPoint>("position");
        const int remote = int(WindowType::RemoteDesktop);
        QTest::newRow("kind's frame, window 2") << remote << false << -100 << QPoint(212, 212);
        QTest::newRow("kind's frame, window 2, display 1") << remote << false << 1 << QPoint(268, 268);
        QTest::newRow("camera: kind's frame, window 2") << int(WindowType::ViewCamera) << false << -100 << QPoint(212, 212);
        QTest::newRow("peer's frame, window 2") << remote << true << -100 << QPoint(100, 100);
        QTest::newRow("peer's frame, window 2, display 1") << remote << true << 1 << QPoint(156, 156);
        QTest::newRow("file transfer: no offset") << int(WindowType::FileTransfer) << false << 1 << QPoint(100, 100);
    }
    void sessionWindowsAreOffsetByIdAndDisplay()
    {
        QFETCH(int, type);
        QFETCH(bool, peerFrame);
        QFETCH(int, display);
        QFETCH(QPoint, position);
        FrameWindow window(kBigScreen);
        const WindowType kind = windowTypeFromIndex(type);
        // Just one of the two places is filled, so the resulting position shows which frame was
        // used and by which rule.
        if (peerFrame)
            window.core().mainSetPeerUiOptionSync(QStringLiteral("111"), windowFrameKey(window.core(), kind), ::frameText(900, 700, 100, 100));
        else
            window.saveKindFrame(kind, ::frameText(900, 700, 100, 100));
        // A negative display in the rows stands for no display being given; display 0 would be a
        // real one.
        await(window.frames->restoreWindowPosition(kind, 2, QStringLiteral("111"), display < 0 ? std::nullopt : std::optional<int>(display)));
        QCOMPARE(window.session(2).frame(), QRect(position, QSize(900, 700)));
    }

    // Each window of a kind saves its frame as the kind's frame, which the
    // next one opens 56 x its id further on: past the screen's edge the
    // offset wraps round, so that every window lands beside the one opened
    // before it, and on the screen.
    void cascadeKeepsEveryTitleBarOnTheScreen()
    {
        // The work area fills the screen, so a window of 1300 x 740 has 300 pixels of room across
        // and 260 down. The remainders below therefore use 301 and 261, which count both end
        // positions.
        const QRect workArea(0, 0, 1600, 1000);
        FrameWindow window({{workArea, workArea, 1.0}});
        // The first window lands at 94 + 56 = 150 and 74 + 56 = 130.
        window.saveKindFrame(WindowType::RemoteDesktop, ::frameText(1300, 740, 94, 74));
        QList<QPoint> opened;
        for (int id = 1; id <= 8; ++id) {
            await(window.frames->restoreWindowPosition(WindowType::RemoteDesktop, id, QStringLiteral("111")));
            const QRect frame = window.session(id).frame();
            const QString which = QStringLiteral("window %1 at %2, %3").arg(id).arg(frame.left()).arg(frame.top());
            QCOMPARE(frame.size(), QSize(1300, 740));
            QVERIFY2(workArea.contains(frame), qPrintable(which));
            // Only a window exactly on top of the one before it is caught here; the set at the end
            // of the test compares all eight.
            QVERIFY2(opened.isEmpty() || opened.last() != frame.topLeft(), qPrintable(which));
            opened.append(frame.topLeft());
            // Saved at once instead of after the delay, as the next round must start from this
            // window's frame. The window lists no peers, so peer 111 gets no frame of its own and
            // each restore keeps using the kind's.
            await(window.frames->saveWindowPosition(WindowType::RemoteDesktop, id, true));
        }
        // Windows 1 and 2 cascade; the third would reach past the right edge
        // and wraps round (430 - 301, 410 - 261).
        QCOMPARE(opened.mid(0, 3), (QList<QPoint>{QPoint(150, 130), QPoint(262, 242), QPoint(129, 149)}));
        QCOMPARE(QSet<QPoint>(opened.begin(), opened.end()).size(), opened.size());
        // The windows share one stored frame, and the last save wins.
        QCOMPARE(window.kindFrame(WindowType::RemoteDesktop), ::frameText(1300, 740, opened.last().x(), opened.last().y()));
    }

    // The saved place is moved by 56 for each step of the id and the display. If the result no
    // longer fits across, or its title bar leaves the work area, it wraps round, provided the
    // saved place itself fitted; otherwise the window is centred. The lower part of a window may
    // hang below the work area.
    void cascadeThatLeavesTheScreen_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<int>("windowId");
        QTest::addColumn<int>("display");
        QTest::addColumn<QList<engine::ScreenInfo>>("screens");
        QTest::addColumn<QPoint>("position"); // (-1, -1): centred
        const QList<engine::ScreenInfo> two{kOneScreen[0], {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024), 1.0}};
        const QList<engine::ScreenInfo> scaled{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 2.0}};
        QTest::newRow("fits: cascaded") << ::frameText(900, 700, 100, 100) << 3 << -1 << kOneScreen << QPoint(268, 268);
        // Wrapped round within the room the window leaves: 1920 - 900 + 1 across, 1040 - 700 + 1 down.
        QTest::newRow("right end off: wraps to the left") << ::frameText(900, 700, 900, 100) << 3 << -1 << kOneScreen << QPoint(47, 268);
        // 900 + 3 x 56 = 1068 lies below the work area's 1040. The remainder by 341 is 45, so here
        // the room is taken off three times; a single subtraction would leave 727.
        QTest::newRow("title bar under the work area: wraps to the top") << ::frameText(900, 700, 100, 900) << 3 << -1 << kOneScreen
                                                                         << QPoint(268, 45);
        // Window 0 adds nothing, so the move comes from display 1: 1000 + 56 = 1056, whose right
        // end at 1956 is past 1920, and 1056 - 1021 = 35.
        QTest::newRow("display offset alone") << ::frameText(900, 700, 1000, 100) << 0 << 1 << kOneScreen << QPoint(35, 156);
        // The same sums as above, now with a second screen to the right. A window reaching over
        // onto it still counts as not fitting, so it is not left lying across the border.
        QTest::newRow("across two screens: wraps on the first") << ::frameText(900, 700, 1000, 100) << 1 << -1 << two << QPoint(35, 156);
        // Judged by where the window ends up, not where it was saved: 1900 + 56 = 1956 is on the
        // second screen and ends at 2856, inside its right edge at 3200.
        QTest::newRow("onto the second screen") << ::frameText(900, 700, 1900, 100) << 1 << -1 << two << QPoint(1956, 156);
        // Saved at 970, a bar of 80 pixels ends at 1050, past the work area's 1040, so the saved
        // place does not fit either. With 40 pixels it would end at 1010 and fit, and the window
        // would wrap instead.
        QTest::newRow("the bar is 40 points, 80 pixels at scale 2") << ::frameText(900, 700, 100, 970) << 1 << -1 << scaled
                                                                    << QPoint(-1, -1);
        // Saved at 1100 the right end is already at 2000, past 1920, so there is no good place to
        // wrap from.
        QTest::newRow("neither fits: centred") << ::frameText(900, 700, 1100, 100) << 2 << -1 << kOneScreen << QPoint(-1, -1);
    }
    void cascadeThatLeavesTheScreen()
    {
        QFETCH(QString, saved);
        QFETCH(int, windowId);
        QFETCH(int, display);
        QFETCH(QList<engine::ScreenInfo>, screens);
        QFETCH(QPoint, position);
        FrameWindow window(screens);
        window.saveKindFrame(WindowType::RemoteDesktop, saved);
        await(window.frames->restoreWindowPosition(WindowType::RemoteDesktop, windowId, QStringLiteral("111"),
                                                   display < 0 ? std::nullopt : std::optional<int>(display)));
        const QRect frame = window.session(windowId).frame();
        QCOMPARE(frame.size(), QSize(900, 700));
        // The marker cannot be mistaken for a result, as no row expects a window at negative
        // coordinates. Centred here means 510, 170.
        if (position == QPoint(-1, -1))
            QCOMPARE(frame, alignedRect(screens[0].workArea, QSize(900, 700), engine::WindowAlignment::center));
        else
            QCOMPARE(frame.topLeft(), position);
        // The stored frame keeps its text.
        QCOMPARE(window.kindFrame(WindowType::RemoteDesktop), saved);
    }

    // At least 10 pixels of the window must show: at -791 a width of 800 leaves 9, at -790 it
    // leaves 10. The work area counts and not the screen, so a top of 1035 leaves 5 of 1040. With
    // no screens known, a limit of 3840 takes their place: 3835 leaves 5 pixels, and a top of -1
    // is refused.
    void frameOffEveryScreenIsCentred_data()
    {
        QTest::addColumn<QList<engine::ScreenInfo>>("screens");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<bool>("kept");
        const QList<engine::ScreenInfo> two{kOneScreen[0], {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024), 1.0}};
        QTest::newRow("right of the last screen") << kOneScreen << ::frameText(800, 600, 5000, 100) << false;
        QTest::newRow("only 9 pixels on screen") << kOneScreen << ::frameText(800, 600, -791, 100) << false;
        QTest::newRow("10 pixels on screen") << kOneScreen << ::frameText(800, 600, -790, 100) << true;
        QTest::newRow("under the task bar") << kOneScreen << ::frameText(800, 600, 100, 1035) << false;
        QTest::newRow("on the second screen") << two << ::frameText(800, 600, 2000, 100) << true;
        QTest::newRow("no screens: inside 3840") << QList<engine::ScreenInfo>{} << ::frameText(800, 600, 3000, 100) << true;
        QTest::newRow("no screens: beyond 3840") << QList<engine::ScreenInfo>{} << ::frameText(800, 600, 3835, 100) << false;
        QTest::newRow("no screens: above the top") << QList<engine::ScreenInfo>{} << ::frameText(800, 600, 100, -1) << false;
    }
    void frameOffEveryScreenIsCentred()
    {
        QFETCH(QList<engine::ScreenInfo>, screens);
        QFETCH(QString, saved);
        QFETCH(bool, kept);
        FrameWindow window(screens);
        const auto frame = LastWindowPosition::loadFromString(saved);
        // The offsets are read without a check, so every row has to carry both of them.
        const QRect savedRect(qRound(*frame->offsetWidth), qRound(*frame->offsetHeight), 800, 600);
        // The main window and a session window must follow the same rule. The terminal is opened
        // as window 3 and still expected exactly at the saved place, which shows that its kind is
        // not cascaded.
        for (WindowType kind : {WindowType::Main, WindowType::Terminal}) {
            window.saveKindFrame(kind, saved);
            engine::FakeWindowManager &target = kind == WindowType::Main ? window.main : window.session(3);
            // Drops earlier calls, among them the show() from setting up, so that the log holds
            // this restore only.
            target.clearCalls();
            await(window.frames->restoreWindowPosition(kind, 3));
            QCOMPARE(target.frame().size(), QSize(800, 600));
            if (kept) {
                QCOMPARE(target.frame(), savedRect);
                QVERIFY(!target.methods().contains(QStringLiteral("alignToWorkArea")));
            } else {
                QVERIFY(target.methods().contains(QStringLiteral("alignToWorkArea")));
                // Without a screen there is no work area to compute the centre from; that the
                // window was asked to centre itself is all that can be checked.
                if (!screens.isEmpty())
                    QCOMPARE(target.frame(), alignedRect(screens[0].workArea, QSize(800, 600), engine::WindowAlignment::center));
            }
        }
    }

    void nothingSavedCentresOnlyTheMainWindow()
    {
        FrameWindow window;
        window.saveKindFrame(WindowType::Main, QStringLiteral("{broken"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to load LastWindowPosition")));
        await(window.frames->restoreWindowPosition(WindowType::Main));
        // An unreadable frame is treated like none at all: 800 x 600 centred in the work area
        // gives 560, 220.
        QCOMPARE(window.main.frame(), alignedRect(QRect(0, 0, 1920, 1040), QSize(800, 600), engine::WindowAlignment::center));
        window.session(1).clearCalls();
        await(window.frames->restoreWindowPosition(WindowType::RemoteDesktop, 1, QStringLiteral("111")));
        // A session window with no stored frame is left entirely alone; not even centring is asked
        // for.
        QVERIFY(window.session(1).calls().isEmpty());
        // A session kind needs its window id.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("windowId cannot be null")));
        // Without an id there is no window to address, so the call warns and returns. The
        // announced warning is the only thing checked.
        await(window.frames->restoreWindowPosition(WindowType::Terminal));
    }

    void disabledByTheEnvironment()
    {
        FrameWindow window;
        window.saveKindFrame(WindowType::Main, ::frameText(1000, 700, 300, 200, true));
        window.saveKindFrame(WindowType::RemoteDesktop, ::frameText(1000, 700, 300, 200));
        window.main.clearCalls();
        window.session(1).clearCalls();
        qputenv("DISABLE_QUILLON_RESTORE_WINDOW_POSITION", "1");
        await(window.frames->restoreWindowPosition(WindowType::Main));
        await(window.frames->restoreWindowPosition(WindowType::RemoteDesktop, 1, QStringLiteral("111"), 0));
        // Unset before the first check, since a failing check returns at once and would leave
        // restoring switched off for the tests that follow.
        qunsetenv("DISABLE_QUILLON_RESTORE_WINDOW_POSITION");
        // Maximizing or going fullscreen can come later than the frame, so an empty log proves
        // something only once that delay has passed.
        QTest::qWait(WindowFrames::kDelayedStateMs + 50);
        QVERIFY(window.main.calls().isEmpty());
        QVERIFY(window.session(1).calls().isEmpty());
        // Empty again: restored.
        await(window.frames->restoreWindowPosition(WindowType::Main));
        QCOMPARE(window.main.frame().topLeft(), QPoint(300, 200));
        QVERIFY(window.main.isMaximized());
    }

    void mainWindowRestoresMaximized()
    {
        FrameWindow window;
        window.saveKindFrame(WindowType::Main, ::frameText(1000, 700, 300, 200, true, true));
        await(window.frames->restoreWindowPosition(WindowType::Main));
        // The show() comes from the fixture. The frame has to be set before maximizing, so that
        // the window has a normal size and place to return to. The main window is maximized right
        // away, without the delay that session windows have.
        QCOMPARE(window.main.methods(), (QStringList{QStringLiteral("show"), QStringLiteral("setFrame"), QStringLiteral("maximize")}));
        // A fullscreen main frame is not restored as fullscreen.
        QVERIFY(!window.main.isFullScreen());
    }

    // The saved maximized state is honoured only when the build is neither incoming-only nor
    // outgoing-only. The frame itself is restored in all three rows.
    void mainWindowIsMaximizedOnlyInTheFullBuild_data()
    {
        QTest::addColumn<bool>("incomingOnly");
        QTest::addColumn<bool>("outgoingOnly");
        QTest::addColumn<bool>("maximized");
        QTest::newRow("full build") << false << false << true;
        QTest::newRow("incoming only") << true << false << false;
        QTest::newRow("outgoing only") << false << true << false;
    }
    void mainWindowIsMaximizedOnlyInTheFullBuild()
    {
        QFETCH(bool, incomingOnly);
        QFETCH(bool, outgoingOnly);
        QFETCH(bool, maximized);
        FakeCore fake;
        InitializedWindow window(fake);
        engine::FakeWindowSize screens;
        engine::FakeWindowManager main(screens);
        auto frames = WindowFrames::install(window.engine, {&main, &screens, {}});
        fake.script("main_get_env", "[\"\", true]");
        // A restore needs the build flags for the stored frame's key, and the choice to maximize
        // depends on them too. Three rounds of answers are queued to cover this.
        for (int i = 0; i < 3; ++i) {
            fake.script("is_incoming_only", incomingOnly ? "[true, true]" : "[false, true]");
            fake.script("is_outgoing_only", outgoingOnly ? "[true, true]" : "[false, true]");
        }
        // The frame text is itself JSON inside a JSON answer. Building it with QJsonDocument takes
        // care of escaping its quotes.
        const QByteArray saved = QJsonDocument(QJsonArray{::frameText(1000, 700, 300, 200, true), true}).toJson(QJsonDocument::Compact);
        fake.script("get_local_ui_option", saved);
        await(frames->restoreWindowPosition(WindowType::Main));
        QCOMPARE(main.frame().topLeft(), QPoint(300, 200));
        QCOMPARE(main.isMaximized(), maximized);
    }

    void sessionStatesFollowAfterTheFrame()
    {
        FrameWindow window;
        // Makes window 1 this engine's own window, so windows 2 and 4 below count as others.
        StateGlobal::instance(window.engine).setWindowId(1);
        window.saveKindFrame(WindowType::RemoteDesktop, ::frameText(1000, 700, 100, 100, false, true));
        window.saveKindFrame(WindowType::FileTransfer, ::frameText(1000, 700, 100, 100, true, false));
        await(window.frames->restoreWindowPosition(WindowType::RemoteDesktop, 1, QStringLiteral("333")));
        await(window.frames->restoreWindowPosition(WindowType::RemoteDesktop, 2, QStringLiteral("333")));
        await(window.frames->restoreWindowPosition(WindowType::FileTransfer, 4));
        QCOMPARE(window.session(1).frame(), QRect(156, 156, 1000, 700));
        // The frame is in place as soon as the restore returns, but the saved state is not applied
        // yet; it follows after kDelayedStateMs.
        QVERIFY(!StateGlobal::instance(window.engine).fullscreen().value());
        QVERIFY(!window.session(4).isMaximized());
        QTest::qWait(WindowFrames::kDelayedStateMs + 100);
        // This window switches its own state; another window is asked to.
        QVERIFY(StateGlobal::instance(window.engine).fullscreen().value());
        // Exactly one message: window 1 changes its own state directly and sends none, and
        // maximizing window 4 goes through its own callback instead of a message.
        QCOMPARE(window.sent, QStringList{QStringLiteral("2 set_fullscreen true")});
        QVERIFY(window.session(4).isMaximized());
    }

    void displayInItsOwnWindowGoesFullscreenOnItsScreen()
    {
        FrameWindow window;
        StateGlobal &state = StateGlobal::instance(window.engine);
        state.setWindowId(5);
        // With a screen rectangle the stored frames are not used. The window is first put on that
        // screen as a small frame 30 pixels in from its corner, 1920 + 30 = 1950, and goes
        // fullscreen after the delay. It has to stand on the right screen first, so that this is
        // the one it fills.
        await(window.frames->setNewConnectWindowFrame(5, QStringLiteral("111"), 0, WindowType::RemoteDesktop, 1,
                                                       QRect(1920, 0, 1280, 1024)));
        QCOMPARE(window.session(5).frame(), QRect(1950, 30, 600, 400));
        QTest::qWait(WindowFrames::kDelayedStateMs + 100);
        QVERIFY(state.fullscreen().value());
        // Already fullscreen there: nothing changes.
        window.session(5).clearCalls();
        await(window.frames->tryMoveToScreenAndSetFullscreen(QRect(1920, 0, 1280, 1024)));
        QVERIFY(window.session(5).calls().isEmpty());
        // A window that had tabs keeps its frame.
        window.saveKindFrame(WindowType::RemoteDesktop, ::frameText(900, 700, 100, 100));
        // The 1 in place of 0 marks a window that is already in use, so it is not moved although a
        // frame is now stored for its kind.
        await(window.frames->setNewConnectWindowFrame(5, QStringLiteral("111"), 1, WindowType::RemoteDesktop, std::nullopt, std::nullopt));
        QVERIFY(window.session(5).calls().isEmpty());
        await(window.frames->setNewConnectWindowFrame(5, QStringLiteral("111"), 0, WindowType::RemoteDesktop, std::nullopt, std::nullopt));
        // Without a screen rectangle this becomes an ordinary restore: 100 + 5 x 56 = 380 on both
        // axes.
        QCOMPARE(window.session(5).frame(), QRect(100 + 5 * 56, 100 + 5 * 56, 900, 700));
    }

    void savesAreDebouncedAndSkipUnchangedFrames()
    {
        FrameWindow window;
        window.main.setFrame(QRect(10, 20, 1000, 700));
        await(window.frames->saveWindowPosition(WindowType::Main));
        window.main.setFrame(QRect(30, 40, 1000, 700));
        // The second save replaces the one still waiting, so the position 10, 20 is never written.
        await(window.frames->saveWindowPosition(WindowType::Main));
        QVERIFY(window.frames->hasPendingSave(WindowType::Main));
        QCOMPARE(window.kindFrame(WindowType::Main), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!window.frames->hasPendingSave(WindowType::Main), 3000);
        // Polled as well, since the save may stop counting as pending before its text has reached
        // the store.
        QTRY_COMPARE(window.kindFrame(WindowType::Main), ::frameText(1000, 700, 30, 40));
        // The same frame again writes nothing.
        window.saveKindFrame(WindowType::Main, QString());
        // The text was removed behind the object's back. That it stays empty shows that a new
        // frame is compared with the last one saved, not with what the store holds. The last
        // argument asks for the write at once.
        await(window.frames->saveWindowPosition(WindowType::Main, std::nullopt, true));
        QVERIFY(!window.frames->hasPendingSave(WindowType::Main));
        QCOMPARE(window.kindFrame(WindowType::Main), QString());
    }

    void maximizedKeepsTheFrameToComeBackTo()
    {
        FrameWindow window;
        window.main.setFrame(QRect(10, 20, 1000, 700));
        await(window.frames->saveWindowPosition(WindowType::Main, std::nullopt, true));
        window.main.maximize();
        // Set by hand to the whole work area, the frame a maximized window reports. Saving it as
        // it is would lose the size to come back to.
        window.main.setFrame(QRect(0, 0, 1920, 1040));
        await(window.frames->saveWindowPosition(WindowType::Main, std::nullopt, true));
        // Only the state changes to maximized; size and place stay those of the last normal save.
        QCOMPARE(window.kindFrame(WindowType::Main), ::frameText(1000, 700, 10, 20, true));

        // Per peer: the peer's own frame with the window's state.
        window.remoteLists.insert(1, QStringLiteral("111,222"));
        window.session(1).setFrame(QRect(50, 60, 1100, 800));
        // One save writes the frame for every peer in the window's list, here both 111 and 222.
        await(window.frames->saveWindowPosition(WindowType::RemoteDesktop, 1, true));
        QCOMPARE(window.peerFrame(QStringLiteral("111"), WindowType::RemoteDesktop), ::frameText(1100, 800, 50, 60));
        // Gives peer 111 a size of its own but no position, so the next save shows which parts are
        // kept and which are filled in.
        window.core().mainSetPeerUiOptionSync(QStringLiteral("111"), windowFrameKey(window.core(), WindowType::RemoteDesktop),
                                              QStringLiteral("{\"width\":640,\"height\":480}"));
        window.session(1).maximize();
        await(window.frames->saveWindowPosition(WindowType::RemoteDesktop, 1, true));
        // The peer's 640 x 480 survives, the missing position is taken from the window's frame,
        // and the state comes from the window. Peer 222 keeps its full 1100 x 800.
        QCOMPARE(window.peerFrame(QStringLiteral("111"), WindowType::RemoteDesktop), ::frameText(640, 480, 50, 60, true));
        QCOMPARE(window.peerFrame(QStringLiteral("222"), WindowType::RemoteDesktop), ::frameText(1100, 800, 50, 60, true));
    }

    void framesThatCannotBeSaved()
    {
        FrameWindow window;
        // Out of -10000 .. 10000 on either axis.
        for (const QPoint position : {QPoint(10001, 20), QPoint(20, 10001), QPoint(-10001, 20), QPoint(20, -10001)}) {
            window.main.setFrame(QRect(position, QSize(1000, 700)));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Invalid position: ")));
            await(window.frames->saveWindowPosition(WindowType::Main, std::nullopt, true));
            QCOMPARE(window.kindFrame(WindowType::Main), QString());
        }
        // Nothing was waiting to be saved for this window, so once its frame cannot be read there
        // is nothing to write.
        window.session(2).hide();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to get frame of window 2, it may be hidden")));
        await(window.frames->saveWindowPosition(WindowType::PortForward, 2, true));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("windowId cannot be null")));
        await(window.frames->saveWindowPosition(WindowType::PortForward, std::nullopt, true));
        QCOMPARE(window.kindFrame(WindowType::Main), QString());
        QCOMPARE(window.kindFrame(WindowType::PortForward), QString());
    }

    void windowsClosingTogetherKeepTheirFrames()
    {
        FrameWindow window;
        window.remoteLists.insert(1, QStringLiteral("111"));
        window.remoteLists.insert(2, QStringLiteral("222,333"));
        window.session(1).setFrame(QRect(10, 20, 1000, 700));
        window.session(2).setFrame(QRect(500, 300, 1200, 800));
        // Both moved; neither write has happened yet.
        await(window.frames->saveWindowPosition(WindowType::RemoteDesktop, 1));
        await(window.frames->saveWindowPosition(WindowType::RemoteDesktop, 2));
        QVERIFY(window.frames->hasPendingSave(WindowType::RemoteDesktop, 1));
        QVERIFY(window.frames->hasPendingSave(WindowType::RemoteDesktop, 2));
        // Both close at once: each flushes its own frame.
        auto closeBoth = [&]() -> QCoro::Task<void> {
            // A QCoro task starts running when it is created, so both saves are under way before
            // the first is awaited and may interleave.
            auto first = window.frames->saveWindowPosition(WindowType::RemoteDesktop, 1, true);
            auto second = window.frames->saveWindowPosition(WindowType::RemoteDesktop, 2, true);
            co_await std::move(first);
            co_await std::move(second);
        };
        await(closeBoth());
        QCOMPARE(window.peerFrame(QStringLiteral("111"), WindowType::RemoteDesktop), ::frameText(1000, 700, 10, 20));
        QCOMPARE(window.peerFrame(QStringLiteral("222"), WindowType::RemoteDesktop), ::frameText(1200, 800, 500, 300));
        // Window 2 lists two peers, and both get its frame. The kind's shared frame is not
        // checked, as both windows write to it.
        QCOMPARE(window.peerFrame(QStringLiteral("333"), WindowType::RemoteDesktop), ::frameText(1200, 800, 500, 300));
        QVERIFY(!window.frames->hasPendingSave(WindowType::RemoteDesktop, 1));
        QVERIFY(!window.frames->hasPendingSave(WindowType::RemoteDesktop, 2));
    }

    void closingWritesThePendingFrameOfAHiddenWindow()
    {
        FrameWindow window;
        window.session(2).setFrame(QRect(40, 50, 900, 600));
        await(window.frames->saveWindowPosition(WindowType::PortForward, 2));
        // Hidden after the frame was taken but before it was written. The closing save cannot read
        // the frame any more, so it warns and writes the one that was waiting instead of dropping
        // it.
        window.session(2).hide();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to get frame of window 2")));
        await(window.frames->saveWindowPosition(WindowType::PortForward, 2, true));
        QCOMPARE(window.kindFrame(WindowType::PortForward), ::frameText(900, 600, 40, 50));
        QVERIFY(!window.frames->hasPendingSave(WindowType::PortForward, 2));
    }

    void debouncedSavesOfTwoWindowsBothLand()
    {
        FrameWindow window;
        window.remoteLists.insert(1, QStringLiteral("111"));
        window.remoteLists.insert(2, QStringLiteral("222"));
        window.session(1).setFrame(QRect(10, 20, 1000, 700));
        window.session(2).setFrame(QRect(500, 300, 1200, 800));
        await(window.frames->saveWindowPosition(WindowType::RemoteDesktop, 1));
        await(window.frames->saveWindowPosition(WindowType::RemoteDesktop, 2));
        // Neither save is forced here, so both texts arrive by the timers alone; 3000 ms is only
        // an upper limit for the polling.
        QTRY_COMPARE_WITH_TIMEOUT(window.peerFrame(QStringLiteral("111"), WindowType::RemoteDesktop), ::frameText(1000, 700, 10, 20), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(window.peerFrame(QStringLiteral("222"), WindowType::RemoteDesktop), ::frameText(1200, 800, 500, 300), 3000);
    }

    void pendingSavesAreFlushedBeforeExit()
    {
        FrameWindow window;
        window.main.setFrame(QRect(10, 20, 1000, 700));
        window.session(3).setFrame(QRect(40, 50, 900, 600));
        await(window.frames->saveWindowPosition(WindowType::Main));
        await(window.frames->saveWindowPosition(WindowType::Terminal, 3));
        // Writes what is waiting for every window of this engine without sitting out the delay.
        // The texts are compared straight after it, so it must finish only when they are stored.
        await(flushWindowFrames(window.engine));
        QCOMPARE(window.kindFrame(WindowType::Main), ::frameText(1000, 700, 10, 20));
        QCOMPARE(window.kindFrame(WindowType::Terminal), ::frameText(900, 600, 40, 50));
        QVERIFY(!window.frames->hasPendingSave(WindowType::Terminal, 3));
    }

    void withoutThePluginASessionWindowServesItself()
    {
        FrameWindow window;
        // Installs a second frames object on the same engine, this time without callbacks for
        // session windows. The fixture's own pointer still refers to the first, so the new one is
        // looked up through the engine.
        WindowFrames::install(window.engine, {&window.main, &window.screenInfo, {}});
        WindowFrames &frames = *WindowFrames::find(window.engine);
        // The window's own id is what lets calls for window 1 fall back to the main manager; any
        // other id has nowhere to go.
        StateGlobal::instance(window.engine).setWindowId(1);
        window.main.hide();
        window.saveKindFrame(WindowType::RemoteDesktop, ::frameText(900, 700, 100, 100));
        await(frames.restoreWindowPosition(WindowType::RemoteDesktop, 1, QStringLiteral("111")));
        QCOMPARE(window.main.frame(), QRect(156, 156, 900, 700));
        // Off screen before it is shown: the saved size, centred.
        window.saveKindFrame(WindowType::RemoteDesktop, ::frameText(1000, 600, 9000, 100));
        await(frames.restoreWindowPosition(WindowType::RemoteDesktop, 1, QStringLiteral("111")));
        // 1000 x 600 in a work area of 1920 x 1040 leaves 460 on each side and 220 above and
        // below.
        QCOMPARE(window.main.frame(), QRect(460, 220, 1000, 600));
        // Other windows are out of reach.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^No window 2 to centre")));
        await(frames.restoreWindowPosition(WindowType::RemoteDesktop, 2, QStringLiteral("111")));

        window.main.show();
        window.main.setFrame(QRect(30, 40, 1000, 600));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^No window calls to send")));
        // The list of peers cannot be asked for without callbacks, so the save warns and still
        // writes the kind's frame.
        await(frames.saveWindowPosition(WindowType::RemoteDesktop, 1, true));
        QCOMPARE(window.kindFrame(WindowType::RemoteDesktop), ::frameText(1000, 600, 30, 40));
    }

    void hooksUseThisWindowsKindAndPeer()
    {
        FrameWindow window;
        WindowGlobals &globals = WindowGlobals::of(window.engine);
        globals.thisWindowType = WindowType::RemoteDesktop;
        globals.thisWindowId = 2;
        // The third boot argument describes the window: its kind, its peer and its display. The
        // hooks take the peer and the display from here, as they get nothing but the engine.
        globals.bootArgs = {QStringLiteral("multi_window"), QStringLiteral("2"), QStringLiteral("{\"type\":1,\"id\":\"111\",\"display\":1}")};
        StateGlobal::instance(window.engine).setWindowId(2);
        window.saveKindFrame(WindowType::RemoteDesktop, ::frameText(900, 700, 100, 100));
        await(restoreThisWindowPosition(window.engine));
        // Kind's frame: 100, plus 2 x 56 for window 2 and 56 for display 1, makes 268.
        QCOMPARE(window.session(2).frame(), QRect(268, 268, 900, 700));

        window.remoteLists.insert(2, QStringLiteral("111"));
        // The first call only builds the hook for this engine; the second runs it, with true
        // asking for the write at once.
        await(saveThisWindowPosition(window.engine)(true));
        QCOMPARE(window.peerFrame(QStringLiteral("111"), WindowType::RemoteDesktop), ::frameText(900, 700, 268, 268));
        // Now the peer's frame: no offset for the window, one for the display.
        window.session(2).setFrame(QRect(0, 0, 100, 100));
        await(restoreThisWindowPosition(window.engine));
        QCOMPARE(window.session(2).frame(), QRect(268 + 56, 268 + 56, 900, 700));
    }

    void connectionManagerLeavesTheMainFrameAlone()
    {
        FrameWindow window;
        WindowGlobals &globals = WindowGlobals::of(window.engine);
        globals.thisDesktopType = DesktopType::cm;
        window.saveKindFrame(WindowType::Main, ::frameText(900, 700, 100, 100));
        // A place unlike the stored one, so that a save or a restore by mistake would change
        // either the stored text or the window.
        window.main.setFrame(QRect(1620, 0, 300, 490));
        window.main.clearCalls();
        await(saveThisWindowPosition(window.engine)(true));
        await(restoreThisWindowPosition(window.engine));
        QCOMPARE(window.kindFrame(WindowType::Main), ::frameText(900, 700, 100, 100));
        // Neither hook touched the window in this role, so the log cleared above is still empty.
        QVERIFY(window.main.calls().isEmpty());
        // The main window restores and saves under the main kind.
        globals.thisDesktopType = DesktopType::main;
        await(restoreThisWindowPosition(window.engine));
        QCOMPARE(window.main.frame(), QRect(100, 100, 900, 700));
        window.main.setFrame(QRect(120, 130, 900, 700));
        await(saveThisWindowPosition(window.engine)(true));
        QCOMPARE(window.kindFrame(WindowType::Main), ::frameText(900, 700, 120, 130));
    }
};

TAVELIN_TEST(TstWindowFrames)
#include "tst_window_frames.moc"
