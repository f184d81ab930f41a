// The page of a remote-control tab on the stand-in core, with the window's
// plug-in faked and the window's clock moved by hand: the order of its
// close, whether a session handed to another window stays open, the
// pointer-lock re-centre after window moves and who may take the keys.
#include "log_capture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "engine/fake_window_plugins.h"
#include "input/input_model.h"
#include "input/raw_key_focus_scope.h"
#include "remote/remote_page.h"
#include "remote/tab_toolbar_state.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "ui/desktop_tab_controller.h"

#include <QJsonArray>
#include <QTest>

using namespace quillon;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

const QString kPagePeer = QStringLiteral("350000001");
const QString kOtherPeer = QStringLiteral("350000002");

// One page in a window whose plug-in is the recording fake.
struct PageFixture
{
    explicit PageFixture(TestWindow &window, std::shared_ptr<shell::DesktopTabController> controller = {})
        : window(window), manager(size)
    {
        remote::RemotePageConfig config;
        config.arguments = *remote::TabArguments::parse(QJsonObject{{"id", kPagePeer}});
        config.toolbarState = std::make_shared<remote::ToolbarState>(window.core());
        config.tabController = std::move(controller);
        config.window = &manager;
        page = new remote::RemotePage(window.engine, std::move(config));
        page->resize(800, 600);
        page->show();
        ffi = page->ffi();
    }
    ~PageFixture()
    {
        delete page.data();
        QTRY_COMPARE(session::closingSessions(), 0);
        window.barrier();
    }
    bool connected() { return QTest::qWaitFor([this] { return ffi->ffiModel->pi.isSet->value(); }, 10000); }
    input::InputModel &model() { return *std::dynamic_pointer_cast<input::InputModel>(ffi->inputModel); }

    TestWindow &window;
    engine::FakeWindowSize size;
    engine::FakeWindowManager manager;
    QPointer<remote::RemotePage> page;
    std::shared_ptr<session::FFI> ffi;
};

} // namespace

class TstRemotePage : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kPagePeer}}, QJsonObject{{"id", kOtherPeer}}}));
        m_sim.journal(true);
    }
    void cleanup() { m_sim.journal(false); }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    void dispose_data()
    {
        QTest::addColumn<bool>("movedOn");
        QTest::newRow("closed") << false;
        QTest::newRow("moved to another window") << true;
    }
    void dispose()
    {
        QFETCH(bool, movedOn);
        TestWindow window;
        auto trace = std::make_shared<remote::RemotePageTrace>();
        window.engine.registry().put(trace, QString(), true);
        PageFixture fixture(window);
        QVERIFY(fixture.connected());
        const QString sessionId = fixture.ffi->sessionId;
        if (movedOn)
            remote::CloseSessionOnDispose::of(window.engine, shell::WindowType::RemoteDesktop)->keepOpen(kPagePeer);
        LogCapture log;
        delete fixture.page.data();
        QTRY_VERIFY(!trace->steps.isEmpty() && trace->steps.last() == QLatin1String("removeSharedStates"));
        QStringList expected{"base", "log", "hostStopSystemKeyPropagate", "cancelTimers", "textures", "enterOrLeave", "windowEvents",
                             "hideMobileActions", "images", "keyFocusNode", "waylandConsent", "close", "dismissAll",
                             "showSystemOverlays", "wakelockDisable", "unregister", "removeSharedStates"};
        if (movedOn) {
            expected.removeAll(QStringLiteral("enterOrLeave"));
            expected.removeAll(QStringLiteral("waylandConsent"));
            expected.removeAll(QStringLiteral("showSystemOverlays"));
        }
        QCOMPARE(trace->steps, expected);
        QVERIFY(log.contains(QStringLiteral("REMOTE PAGE dispose session ") + sessionId + QLatin1Char(' ') + kPagePeer));
        // The entry is read once: the next page of the peer closes again.
        QVERIFY(!remote::CloseSessionOnDispose::of(window.engine, shell::WindowType::RemoteDesktop)->contains(kPagePeer));
        QVERIFY(!window.engine.registry().find<session::FFI>(kPagePeer));
        window.barrier();
        QCOMPARE(m_sim.countOf(QStringLiteral("session_close"), sessionId), movedOn ? 0 : 1);
        if (movedOn)
            await(window.core().sessionClose(sessionId));
    }

    void pointerLockRecentre_data()
    {
        QTest::addColumn<bool>("relative");
        QTest::newRow("relative mouse on") << true;
        QTest::newRow("off") << false;
    }
    void pointerLockRecentre()
    {
        QFETCH(bool, relative);
        TestWindow window;
        PageFixture fixture(window);
        QVERIFY(fixture.connected());
        fixture.model().relativeMouseMode.set(relative);
        // Ten moves within 50 ms: one re-centre, 100 ms after the last.
        for (int i = 0; i < 10; ++i) {
            fixture.manager.emitEvent(i % 2 ? engine::WindowEvent::moved : engine::WindowEvent::move);
            window.clock->advance(5ms);
        }
        QCOMPARE(fixture.page->recenterPending(), relative);
        window.clock->advance(94ms);
        QCOMPARE(fixture.page->recenterPending(), relative);
        window.clock->advance(1ms);
        QVERIFY(!fixture.page->recenterPending());
        // The toolbar is gone while the mode holds the pointer, and back after it.
        QCOMPARE(fixture.page->toolbar() == nullptr, relative);
        fixture.model().relativeMouseMode.set(false);
        QVERIFY(fixture.page->toolbar());
    }

    void keyFocus_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("chatActive");
        QTest::addColumn<bool>("blurred");
        QTest::addColumn<bool>("takesFocus");
        QTest::newRow("selected tab") << true << false << false << true;
        QTest::newRow("hidden tab") << false << false << false << false;
        QTest::newRow("chat window active") << true << true << false << false;
        QTest::newRow("window blurred") << true << false << true << false;
    }
    void keyFocus()
    {
        QFETCH(bool, selected);
        QFETCH(bool, chatActive);
        QFETCH(bool, blurred);
        QFETCH(bool, takesFocus);
        TestWindow window;
        auto controller = std::make_shared<shell::DesktopTabController>(shell::DesktopTabType::remoteScreen);
        shell::TabInfo other;
        other.key = kOtherPeer;
        shell::TabInfo mine;
        mine.key = kPagePeer;
        controller->add(other, !selected);
        controller->add(mine, selected);
        PageFixture fixture(window, controller);
        QVERIFY(fixture.connected());
        QVERIFY(QTest::qWaitForWindowActive(fixture.page));
        fixture.page->keyScope()->clearFocus();
        fixture.page->overlayState().setMiddleBlocked(chatActive);
        if (blurred)
            fixture.manager.emitEvent(engine::WindowEvent::blur);
        QCOMPARE(fixture.page->isSelectedTab(), selected);
        fixture.page->enterView();
        QVERIFY(fixture.page->pointerOverView());
        QCOMPARE(fixture.page->keyScope()->hasFocus(), takesFocus);
        if (blurred) {
            // A press corrects the flag and takes the keys.
            LogCapture log;
            fixture.page->pointerDownOnImage();
            QVERIFY(log.contains(QStringLiteral("Unexpected status: onPointerDown is triggered while the remote window is in blur status")));
            QVERIFY(!fixture.page->windowBlurred());
            QVERIFY(fixture.page->keyScope()->hasFocus());
        }
    }

    // Only the registered key takes the toolbar's hover listener off.
    void imageHoverListener()
    {
        TestWindow window;
        PageFixture fixture(window);
        QList<bool> heard;
        fixture.page->registerImageHoverListener(7, [&heard](bool over) { heard << over; });
        fixture.page->unregisterImageHoverListener(8);
        fixture.page->enterView();
        fixture.page->leaveView(QPointF(5, 5));
        fixture.page->registerImageHoverListener(9, [](bool) { throw std::runtime_error("listener failed"); });
        fixture.page->enterView();
        fixture.page->unregisterImageHoverListener(9);
        fixture.page->leaveView(QPointF(5, 5));
        QCOMPARE(heard, (QList<bool>{true, false}));
    }
};

TAVELIN_TEST(TstRemotePage)
#include "tst_remote_page.moc"
