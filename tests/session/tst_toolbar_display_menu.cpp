// The Display menu's rules over the simulated peers: the custom-scale
// slider and its debounced store, the window adjustment on scripted
// screens, and the Resolution submenu.
#include "full_log_capture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "engine/fake_window_plugins.h"
#include "remote/toolbar/toolbar_custom_scale.h"
#include "remote/toolbar/toolbar_resolutions.h"
#include "session/canvas_model.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"

#include <QJsonArray>
#include <QSlider>
#include <QTest>
#include <QToolButton>

using namespace quillon;
using namespace quillon::remote;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

const QString kDisplayPeer = QStringLiteral("340000001");

QJsonObject displayPeer(QJsonObject peer = {})
{
    peer[QStringLiteral("id")] = kDisplayPeer;
    if (!peer.contains(QLatin1String("displays")))
        peer[QStringLiteral("displays")] = QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720}}};
    return peer;
}

QStringList uiOptionWrites(const SimControl &sim, const QString &sessionId)
{
    QStringList out;
    for (const QJsonValue &entry : sim.entriesOf(QStringLiteral("session_set_ui_option"), sessionId)) {
        const QJsonArray args = entry[QStringLiteral("args")].toArray();
        out << args.at(1).toString() + QLatin1Char('=') + args.at(2).toString();
    }
    return out;
}

// A window of the fakes with a view inside: its frame is the view plus
// 20 x 40 of frame extras.
struct AdjustedWindow
{
    engine::FakeWindowSize screens;
    engine::FakeWindowManager window{screens};
    QWidget view;
    bool fullscreen = false;
    int remoteCount = 1;
    QStringList events;

    AdjustedWindow(QRect frame = QRect(100, 100, 800, 600))
    {
        view.resize(frame.width() - 20, frame.height() - 40);
        window.show();
        window.setFrame(frame);
        window.clearCalls();
    }
    ScreenAdjustorHost host()
    {
        ScreenAdjustorHost h;
        h.view = [this] { return &view; };
        h.window = &window;
        h.screens = &screens;
        h.windowId = 7;
        h.isFullscreen = [this] { return fullscreen; };
        h.leaveFullscreen = [this] {
            events << QStringLiteral("leave");
            if (fullscreen) {
                fullscreen = false;
                view.resize(view.width() - 100, view.height() - 100); // the window comes back smaller
            }
        };
        h.remoteCount = [this] { return remoteCount; };
        h.setNotMaximized = [this] { events << QStringLiteral("unmaximized"); };
        return h;
    }
};

} // namespace

class TstToolbarDisplayMenu : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    std::shared_ptr<session::FFI> connect(TestWindow &window, const QJsonObject &peer = displayPeer())
    {
        if (!m_sim.setPeers(QJsonArray{peer}))
            return nullptr;
        for (const char *key : {"view_style", "scroll_style"})
            await(window.core().mainSetPeerOption(kDisplayPeer, QLatin1String(key), QString()));
        shell::initSharedStates(window.engine.registry(), kDisplayPeer);
        auto ffi = window.open(kDisplayPeer);
        if (!waitConnected(*ffi))
            return nullptr;
        window.barrier();
        return ffi;
    }

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        m_sim.journal(true);
    }
    void cleanup() { m_sim.journal(false); }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // 100 % sits at a third of the track; both halves are linear.
    void customScaleMapping_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        QTest::newRow("0.5 -> 325") << "pos" << 0.5 << 325.0;
        QTest::newRow("0.1 -> 34") << "pos" << 0.1 << 34.0;
        QTest::newRow("0 -> 5") << "pos" << 0.0 << 5.0;
        QTest::newRow("below 0 -> 5") << "pos" << -0.2 << 5.0;
        QTest::newRow("1 -> 1000") << "pos" << 1.0 << 1000.0;
        QTest::newRow("1/3 -> 100") << "pos" << 1.0 / 3 << 100.0;
        QTest::newRow("150 -> 0.37037") << "percent" << 150.0 << 1.0 / 3 + 50.0 / 900 * 2 / 3;
        QTest::newRow("100 -> 1/3") << "percent" << 100.0 << 1.0 / 3;
        QTest::newRow("5 -> 0") << "percent" << 5.0 << 0.0;
        QTest::newRow("1 clamps to 0") << "percent" << 1.0 << 0.0;
        QTest::newRow("1000 -> 1") << "percent" << 1000.0 << 1.0;
        QTest::newRow("5000 clamps to 1") << "percent" << 5000.0 << 1.0;
        QTest::newRow("snap below") << "snap" << 1.0 / 3 - 0.0059 << 1.0 / 3;
        QTest::newRow("snap above") << "snap" << 1.0 / 3 + 0.0059 << 1.0 / 3;
        QTest::newRow("no snap past 0.006") << "snap" << 1.0 / 3 + 0.0065 << 1.0 / 3 + 0.0065;
        QTest::newRow("snap clamps high") << "snap" << 1.5 << 1.0;
        QTest::newRow("snap clamps low") << "snap" << -0.5 << 0.0;
    }
    void customScaleMapping()
    {
        QFETCH(QString, direction);
        QFETCH(double, in);
        QFETCH(double, out);
        if (direction == QLatin1String("pos"))
            QCOMPARE(mapCustomScalePosToPercent(in), int(out));
        else if (direction == QLatin1String("percent"))
            QVERIFY(qAbs(mapCustomScalePercentToPos(int(in)) - out) < 1e-9);
        else
            QVERIFY(qAbs(snapCustomScalePos(in) - out) < 1e-12);
        // Every percent survives the way to a position and back.
        for (int p = kCustomScaleMin; p <= kCustomScaleMax; ++p)
            QCOMPARE(mapCustomScalePosToPercent(mapCustomScalePercentToPos(p)), p);
    }

    // Changes reach the callback at once; the session gets the last one of
    // a burst, once, 300 ms later, and the view style becomes "custom".
    void customScaleDebounce()
    {
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        await(window.core().sessionSetUiOption(ffi->sessionId, QStringLiteral("custom_scale_percent"), QStringLiteral("101")));
        QList<int> changed;
        CustomScaleControls controls(ffi, [&](int p) { changed << p; });
        QTRY_VERIFY(controls.isLoaded());
        QCOMPARE(controls.scaleValue(), 101);
        m_sim.entries(true);

        // One "Decrease" from the stored 101 lands on 100 and is stored.
        controls.findChild<QToolButton *>(QStringLiteral("customScaleDecrease"))->click();
        QCOMPARE(controls.scaleValue(), 100);
        QCOMPARE(controls.slider()->value(), int(std::lround(kCustomScaleDivisions / 3.0)));
        window.clock->advance(299ms);
        window.barrier();
        QVERIFY(uiOptionWrites(m_sim, ffi->sessionId).isEmpty());
        window.clock->advance(1ms);
        QTRY_COMPARE(changed.size(), 2); // at once, then after the apply
        QCOMPARE(changed, (QList<int>{100, 100}));
        QCOMPARE(uiOptionWrites(m_sim, ffi->sessionId), QStringList{"custom_scale_percent=100"});
        QCOMPARE(m_sim.countOf(QStringLiteral("session_set_view_style"), ffi->sessionId), 1);
        QCOMPARE(*await(window.core().sessionGetViewStyle(ffi->sessionId)), QStringLiteral("custom"));

        // Twenty slider moves within 300 ms: one store of the last.
        m_sim.entries(true);
        changed.clear();
        for (int i = 1; i <= 20; ++i) {
            controls.slider()->setValue(400 + i * 10);
            window.clock->advance(10ms);
        }
        QCOMPARE(changed.size(), 20);
        const int last = changed.last();
        QCOMPARE(last, mapCustomScalePosToPercent(600.0 / kCustomScaleDivisions));
        window.clock->advance(300ms);
        QTRY_COMPARE(changed.size(), 21);
        QCOMPARE(uiOptionWrites(m_sim, ffi->sessionId), QStringList{QStringLiteral("custom_scale_percent=%1").arg(last)});
        // Already custom: the style is not set again.
        QCOMPARE(m_sim.countOf(QStringLiteral("session_set_view_style"), ffi->sessionId), 0);
        window.barrier();
    }

    // At the ends a nudge keeps the value but still reports it.
    void customScaleNudgeAtTheEnds_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("expected");
        QTest::newRow("decrease at 5") << "5" << -1 << 5;
        QTest::newRow("increase at 1000") << "1000" << 1 << 1000;
        QTest::newRow("unreadable stored value counts as 100") << "abc" << 1 << 101;
    }
    void customScaleNudgeAtTheEnds()
    {
        QFETCH(QString, stored);
        QFETCH(int, delta);
        QFETCH(int, expected);
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        await(window.core().sessionSetUiOption(ffi->sessionId, QStringLiteral("custom_scale_percent"), stored));
        QList<int> changed;
        {
            CustomScaleControls controls(ffi, [&](int p) { changed << p; });
            QTRY_VERIFY(controls.isLoaded());
            controls.nudgeScale(delta);
            QCOMPARE(controls.scaleValue(), expected);
            QCOMPARE(changed, QList<int>{expected});
            // Gone before the delay ends: nothing is stored.
        }
        m_sim.entries(true);
        window.clock->advance(1s);
        window.barrier();
        QVERIFY(uiOptionWrites(m_sim, ffi->sessionId).isEmpty());
    }

    // The frame that shows the 1280 x 720 display 1:1, on one 1920 x 1080
    // screen with a 1920 x 1040 work area unless scripted otherwise.
    void adjustedFrame_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<double>("scaleFactor");
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QSize>("display");
        QTest::addColumn<QRect>("expected"); // null: not offered
        // Extras 20 x 40, margins 0 x 28 (tab bar): 1300 x 788, centred, raised to the work area.
        QTest::newRow("centred") << QRect(400, 300, 800, 600) << 1.0 << false << true << QSize(1280, 720)
                                 << QRect(150, 206, 1300, 788);
        QTest::newRow("raised to the top left") << QRect(0, 0, 800, 600) << 1.0 << false << true << QSize(1280, 720)
                                                << QRect(0, 0, 1300, 788);
        QTest::newRow("past the right edge") << QRect(1500, 100, 800, 600) << 1.0 << false << true << QSize(1280, 720)
                                             << QRect(620, 6, 1300, 788);
        QTest::newRow("past the bottom edge") << QRect(100, 800, 800, 600) << 1.0 << false << true << QSize(1280, 720)
                                              << QRect(0, 252, 1300, 788);
        QTest::newRow("larger than the work area") << QRect(0, 0, 800, 600) << 1.0 << false << true << QSize(1920, 1080)
                                                   << QRect();
        QTest::newRow("smaller than 300") << QRect(0, 0, 800, 600) << 1.0 << false << true << QSize(200, 200) << QRect();
        QTest::newRow("just 300 high") << QRect(0, 0, 800, 600) << 1.0 << false << true << QSize(400, 232)
                                       << QRect(190, 150, 420, 300);
        // Scale 2: the view and the display count twice in physical pixels.
        QTest::newRow("scale factor 2") << QRect(0, 0, 800, 600) << 2.0 << false << true << QSize(400, 300)
                                        << QRect(0, 0, 820, 696);
        // Full screen for the menu: extras 16 x 9, margins 0 x 28.
        QTest::newRow("full screen") << QRect(0, 0, 800, 600) << 1.0 << true << true << QSize(1280, 720)
                                     << QRect(0, 0, 1296, 757);
        QTest::newRow("hidden window") << QRect(0, 0, 800, 600) << 1.0 << false << false << QSize(1280, 720) << QRect();
    }
    void adjustedFrame()
    {
        QFETCH(QRect, frame);
        QFETCH(double, scaleFactor);
        QFETCH(bool, fullscreen);
        QFETCH(bool, visible);
        QFETCH(QSize, display);
        QFETCH(QRect, expected);
        TestWindow window;
        auto ffi = connect(window, displayPeer({{"displays", QJsonArray{QJsonObject{{"width", display.width()}, {"height", display.height()}}}}}));
        QVERIFY(ffi);
        await(window.core().sessionSetViewStyle(ffi->sessionId, QStringLiteral("original")));
        ffi->canvasModel->scale = 1.0;
        AdjustedWindow w(frame);
        w.screens.setScreens({engine::ScreenInfo{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), scaleFactor}});
        if (scaleFactor != 1.0)
            w.view.resize(int((frame.width() - 20) / scaleFactor), int((frame.height() - 40) / scaleFactor));
        w.fullscreen = fullscreen;
        if (!visible)
            w.window.hide();
        auto adjustor = std::make_shared<ScreenAdjustor>(ffi, w.host());
        FullLogCapture log;
        QCOMPARE(await(adjustor->isWindowCanBeAdjusted()), !expected.isNull());
        if (!visible)
            QVERIFY(log.text().contains(QStringLiteral("Failed to get frame of window 7, it may be hidden")));
        if (expected.isNull())
            return;
        if (fullscreen) {
            QCOMPARE(adjustor->adjustedWindowFrame(w.view.size(), true), std::optional<QRect>(expected));
            return;
        }
        adjustor->updateScreen();
        QCOMPARE(adjustor->adjustedWindowFrame(w.view.size(), false), std::optional<QRect>(expected));
        await(adjustor->doAdjustWindow());
        QCOMPARE(w.window.frame(), expected);
        QCOMPARE(w.events, (QStringList{"leave", "unmaximized"}));
    }

    // Offered only for "original" with one tab; from full screen it waits
    // 700 ms after leaving it and sizes from the view as it is then.
    void adjustWindowConditions()
    {
        TestWindow window;
        auto ffi = connect(window);
        QVERIFY(ffi);
        ffi->canvasModel->scale = 1.0;
        AdjustedWindow w;
        auto adjustor = std::make_shared<ScreenAdjustor>(ffi, w.host());
        QVERIFY(!await(adjustor->isWindowCanBeAdjusted())); // "adaptive"
        await(window.core().sessionSetViewStyle(ffi->sessionId, QStringLiteral("original")));
        QVERIFY(await(adjustor->isWindowCanBeAdjusted()));
        w.remoteCount = 2;
        QVERIFY(!await(adjustor->isWindowCanBeAdjusted()));
        w.remoteCount = 1;

        w.fullscreen = true;
        auto task = adjustor->doAdjustWindow();
        QCOMPARE(w.events, QStringList{"leave"});
        window.clock->advance(699ms);
        QVERIFY(!w.window.methods().contains(QStringLiteral("setFrame")));
        window.clock->advance(1ms);
        await(std::move(task));
        // The view came back 100 x 100 smaller: the extras grew by as much.
        QCOMPARE(w.window.frame(), QRect(0, 0, 1400, 888));
        QCOMPARE(w.events, (QStringList{"leave", "unmaximized"}));
    }

    void resolutionRules_data()
    {
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<int>("currentDisplay");
        QTest::addColumn<QSize>("original"); // 0 x 0: a virtual display
        QTest::addColumn<int>("offeredCount");
        QTest::addColumn<bool>("visible");
        QTest::newRow("two offered") << true << 0 << QSize(1920, 1080) << 2 << true;
        QTest::newRow("all displays") << true << -1 << QSize(1920, 1080) << 2 << false;
        QTest::newRow("no keyboard") << false << 0 << QSize(1920, 1080) << 2 << false;
        QTest::newRow("one offered") << true << 0 << QSize(1920, 1080) << 1 << false;
        QTest::newRow("one offered, virtual") << true << 0 << QSize(0, 0) << 1 << true;
        QTest::newRow("none offered, virtual") << true << 0 << QSize(0, 0) << 0 << true;
    }
    void resolutionRules()
    {
        QFETCH(bool, keyboard);
        QFETCH(int, currentDisplay);
        QFETCH(QSize, original);
        QFETCH(int, offeredCount);
        QFETCH(bool, visible);
        ResolutionFacts facts;
        facts.keyboard = keyboard;
        facts.currentDisplay = currentDisplay;
        session::Display d;
        d.width = 1920;
        d.height = 1080;
        d.originalWidth = original.width();
        d.originalHeight = original.height();
        if (currentDisplay != -1)
            facts.display = d;
        const QList<session::Resolution> all{{1920, 1080}, {1280, 720}};
        facts.offered = all.mid(0, offeredCount);
        QCOMPARE(resolutionsMenuVisible(facts), visible);
    }

    void resolutionChoices()
    {
        ResolutionFacts facts;
        session::Display d;
        d.width = 3840;
        d.height = 2160;
        d.originalWidth = 1920;
        d.originalHeight = 1080;
        d.scale = 2;
        facts.display = d;
        facts.shownRect = QRect(0, 0, 3840, 2160);
        facts.displayScale = 2;
        facts.offered = {{1920, 1080}, {1280, 720}};
        // The shown size is counted in the display's own pixels.
        QCOMPARE(facts.scaledSize(), QSize(1920, 1080));
        QVERIFY(facts.isOriginalResolution()); // 1920 x 1080 at scale 2
        QCOMPARE(resolutionGroupValue(facts, std::nullopt), QStringLiteral("1920x1080"));
        QCOMPARE(resolutionGroupValue(facts, QStringLiteral("1280x720")), QStringLiteral("1920x1080"));
        QCOMPARE(resolutionGroupValue(facts, QStringLiteral("custom")), QStringLiteral("custom"));
        facts.shownRect.reset();
        QCOMPARE(resolutionGroupValue(facts, std::nullopt), QStringLiteral("0x0"));
        facts.shownRect = QRect(0, 0, 3840, 2160);

        // Fit-local: only when the peer offers the local size, and not when shown already.
        QVERIFY(remoteResolutionFitLocal(facts, std::nullopt));
        QVERIFY(remoteResolutionFitLocal(facts, session::Resolution{2560, 1440})); // not offered
        QVERIFY(remoteResolutionFitLocal(facts, session::Resolution{1920, 1080})); // already
        QVERIFY(!remoteResolutionFitLocal(facts, session::Resolution{1280, 720}));
        // A virtual display takes the local size as it is.
        facts.display->originalWidth = facts.display->originalHeight = 0;
        QCOMPARE(bestFitResolution(facts, session::Resolution{2560, 1440}), std::optional(session::Resolution{2560, 1440}));

        QCOMPARE(requestedResolution(QStringLiteral("1280x720"), {}, {}), std::optional(QSize(1280, 720)));
        QCOMPARE(requestedResolution(QStringLiteral("custom"), QStringLiteral("9999"), QStringLiteral("720")),
                 std::optional(QSize(9999, 720)));
        for (const auto &[value, w, h] : {std::tuple{"custom", "", "720"}, std::tuple{"custom", "0", "720"},
                                          std::tuple{"custom", "1280", "0"}, std::tuple{"1280x720x1", "", ""},
                                          std::tuple{"1280", "", ""}, std::tuple{"axb", "", ""}})
            QCOMPARE(requestedResolution(QLatin1String(value), QLatin1String(w), QLatin1String(h)), std::nullopt);

        QCOMPARE(localResolutionFromMainDisplay(QStringLiteral("{\"w\":2560,\"h\":1440}")),
                 std::optional(session::Resolution{2560, 1440}));
        QCOMPARE(localResolutionFromMainDisplay(QString()), std::nullopt);
        QCOMPARE(localResolutionFromMainDisplay(QStringLiteral("{\"w\":2560,\"h\":null}")), std::nullopt);
        QCOMPARE(localResolutionFromMainDisplay(QStringLiteral("{\"w\":")), std::nullopt);
    }

    // Choosing sends the size unless it is shown already, remembers the
    // choice, and 3 s later fits the window to it, unless full screen or
    // maximized, and not once the tab is gone.
    void resolutionChange_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("state"); // of the window when the check runs
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("adjusted");
        QTest::newRow("offered size") << "1024x768" << "" << true << true;
        QTest::newRow("current size") << "1280x720" << "" << false << false;
        QTest::newRow("full screen") << "1024x768" << "fullscreen" << true << false;
        QTest::newRow("maximized") << "1024x768" << "maximized" << true << false;
        QTest::newRow("tab gone") << "1024x768" << "gone" << true << false;
    }
    void resolutionChange()
    {
        QFETCH(QString, choice);
        QFETCH(QString, state);
        QFETCH(bool, sent);
        QFETCH(bool, adjusted);
        TestWindow window;
        const QJsonArray offered{QJsonObject{{"width", 1280}, {"height", 720}}, QJsonObject{{"width", 1024}, {"height", 768}}};
        auto ffi = connect(window, displayPeer({{"resolutions", offered}}));
        QVERIFY(ffi);
        await(window.core().sessionSetViewStyle(ffi->sessionId, QStringLiteral("original")));
        ffi->canvasModel->scale = 1.0;
        AdjustedWindow w;
        auto adjustor = std::make_shared<ScreenAdjustor>(ffi, w.host());
        auto menu = std::make_shared<ResolutionsMenuState>(ffi, kDisplayPeer, adjustor);
        m_sim.entries(true);
        await(menu->onChanged(choice));
        auto &global = shell::StateGlobal::instance(window.engine);
        QCOMPARE(global.getLastResolutionGroupValue(kDisplayPeer, 0), std::optional(choice));
        QCOMPARE(m_sim.countOf(QStringLiteral("session_change_resolution"), ffi->sessionId), sent ? 1 : 0);
        if (sent) {
            // The peer announces the new size with its next frame.
            const auto resized = [&] {
                m_sim.step(ffi->sessionId, 1);
                return ffi->ffiModel->rect == std::optional(QRect(0, 0, 1024, 768));
            };
            QTRY_VERIFY(resized());
        }
        if (state == QLatin1String("fullscreen"))
            w.fullscreen = true;
        else if (state == QLatin1String("maximized"))
            w.window.maximize();
        else if (state == QLatin1String("gone"))
            adjustor.reset();
        window.clock->advance(3s);
        window.barrier();
        window.barrier();
        QCOMPARE(w.window.methods().contains(QStringLiteral("setFrame")), adjusted);
        if (adjusted)
            QCOMPARE(w.window.frame().size(), QSize(1044, 836)); // 1024 + 20, 768 + 28 + 40
    }
};

TAVELIN_TEST(TstToolbarDisplayMenu)
#include "tst_toolbar_display_menu.moc"
