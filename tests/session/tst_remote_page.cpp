// The page of a remote-control tab on the stand-in core, with the window's
// plug-in faked and the window's clock moved by hand: the order of its
// close, whether a session handed to another window stays open, the
// pointer-lock re-centre after window moves, who may take the keys, the
// dialogs a privacy-mode switch keeps and the Wayland keyboard mode. Then
// the tabs of whole windows between real engines: switching, moving a tab
// to a new window, the toolbar's hidden flag across a reconnect, the
// end-of-connection note on the window's close button and on the
// toolbar's Close, and the tab menu's Lock and Ctrl+Alt+Del reaching the peer.
#include "log_capture.h"
#include "session_fixture.h"
#include "session_windows.h"
#include "test_main.h"

#include "engine/fake_window_plugins.h"
#include "input/input_model.h"
#include "input/raw_key_focus_scope.h"
#include "remote/connection_tab_page.h"
#include "remote/remote_page.h"
#include "remote/toolbar/tab_toolbar_state.h"
#include "remote/toolbar/toolbar_buttons.h"
#include "remote/toolbar/toolbar_display_entries.h"
#include "shell/keep_awake.h"
#include "shell/options.h"
#include "shell/shared_states.h"
#include "session/canvas_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "ui/desktop_tab_controller.h"
#include "ui/overlay_dialog_manager.h"

#include <QCursor>
#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

using namespace quillon;
using namespace tavelin::test;
using namespace std::chrono_literals;

namespace {

const QString kPagePeer = QStringLiteral("350000001");
const QString kOtherPeer = QStringLiteral("350000002");
// Its keyboard mode is left alone by the other tests' sessions.
const QString kModePagePeer = QStringLiteral("350000003");

QString pageJsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Presses the row of a tab menu that reads text; false when there is none.
bool clickMenuRow(QWidget *menu, const QString &text)
{
    for (QLabel *label : menu->findChildren<QLabel *>()) {
        if (label->text() == text) {
            QTest::mouseClick(label->parentWidget(), Qt::LeftButton);
            return true;
        }
    }
    return false;
}

QStringList menuRows(QWidget *menu)
{
    QStringList rows;
    for (QLabel *label : menu->findChildren<QLabel *>())
        rows << label->text();
    return rows;
}

// One page in a window whose plug-in is the recording fake.
struct PageFixture
{
    explicit PageFixture(TestWindow &window, std::shared_ptr<shell::DesktopTabController> controller = {}, const QString &peer = kPagePeer)
        : window(window), manager(size)
    {
        // The pointer rests off the page: else Qt enters and leaves the view
        // by itself whenever the page's layers change under it, racing the
        // test's own enter and leave.
        QCursor::setPos(-1000, -1000);
        remote::RemotePageConfig config;
        config.arguments = *remote::TabArguments::parse(QJsonObject{{"id", peer}});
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
        QCursor::setPos(cursorBefore);
    }
    bool connected() { return QTest::qWaitFor([this] { return ffi->ffiModel->pi.isSet->value(); }, 10000); }
    input::InputModel &model() { return *std::dynamic_pointer_cast<input::InputModel>(ffi->inputModel); }

    const QPoint cursorBefore = QCursor::pos();
    TestWindow &window;
    engine::FakeWindowSize size;
    engine::FakeWindowManager manager;
    QPointer<remote::RemotePage> page;
    std::shared_ptr<session::FFI> ffi;
};

// A session window with two remote tabs, kPagePeer's and kOtherPeer's;
// null when one of them did not open.
HostWindow *twoTabs(Windows &app)
{
    await(app.manager().newRemoteDesktop(kPagePeer));
    if (!app.ready(1, kPagePeer))
        return nullptr;
    HostWindow &window = *app.windows.at(1);
    await(app.manager().callWindow(1, QStringLiteral("new_remote_desktop"), pageJsonText({{"id", kOtherPeer}})));
    return QTest::qWaitFor([&window] { return window.page(kOtherPeer) != nullptr; }, 10000) ? &window : nullptr;
}

// The canvas of a tab measures the window it is in: the peer's 1920 x 1080
// display fits the smaller window, centred. (Measured as 0 x 0, the display
// stays at scale 1 with its centre at the window's top-left corner.)
bool measuresItsWindow(const std::shared_ptr<session::FFI> &ffi)
{
    session::CanvasModel &canvas = *ffi->canvasModel;
    if (canvas.getSize().isEmpty())
        return false;
    await(canvas.updateViewStyle());
    return canvas.scale > 0 && canvas.scale < 1 && canvas.x >= 0 && canvas.y >= 0;
}

// What the window asked of the desktop's keep-awake.
struct RecordingKeepAwake : shell::KeepAwake
{
    QList<bool> calls;
    void setKeepDisplayAwake(bool on) override { calls << on; }
};

// The desktop's screen saver on the test's bus: answers an inhibit with the
// next cookie and records the calls.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QStringList calls;
    uint lastCookie = 41;

public Q_SLOTS:
    uint Inhibit(const QString &application, const QString &)
    {
        calls << QStringLiteral("Inhibit ") + application;
        return ++lastCookie;
    }
    void UnInhibit(uint cookie) { calls << QStringLiteral("UnInhibit %1").arg(cookie); }
};

// A session bus of the test's own: a dbus-daemon started and stopped by it.
struct PrivateBus
{
    QProcess daemon;
    QString address;
    QStringList connections;

    bool start()
    {
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted(5000))
            return false;
        while (!daemon.canReadLine()) {
            if (!daemon.waitForReadyRead(5000))
                return false;
        }
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    QDBusConnection connect(const QString &name)
    {
        connections << name;
        return QDBusConnection::connectToBus(address, name);
    }
    ~PrivateBus()
    {
        for (const QString &name : connections)
            QDBusConnection::disconnectFromBus(name);
        daemon.terminate();
        if (!daemon.waitForFinished(5000))
            daemon.kill();
    }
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
        // The local system's own shortcuts work again once the page is gone.
        QVERIFY(m_sim({{"op", "host"}}).value("stop_system_key_propagate").toBool());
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
        // Another top-level window of an earlier row can keep the activation.
        fixture.page->activateWindow();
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

    // The local system's shortcuts go to the peer only while the pointer is over its image.
    void systemKeysFollowThePointer()
    {
        TestWindow window;
        PageFixture fixture(window);
        QVERIFY(fixture.connected());
        const auto stopped = [this] { return m_sim({{"op", "host"}}).value("stop_system_key_propagate").toBool(); };
        fixture.page->enterView();
        window.barrier();
        QVERIFY(!stopped());
        fixture.page->leaveView(QPointF(5, 5));
        window.barrier();
        QVERIFY(stopped());
        fixture.page->enterView();
        window.barrier();
        QVERIFY(!stopped());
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

    // Dialogs shown while a privacy-mode switch is recent stay when the page
    // enters the first-image phase again (a peer that switches its mode
    // sends its displays anew); older ones go with the overlay.
    void privacySwitchGrace_data()
    {
        QTest::addColumn<int>("secondsBefore");
        QTest::addColumn<bool>("kept");
        QTest::newRow("switched 2 s before the first image") << 2 << true;
        QTest::newRow("switched 3 s before") << 3 << true;
        QTest::newRow("switched 4 s before") << 4 << false;
    }
    void privacySwitchGrace()
    {
        QFETCH(int, secondsBefore);
        QFETCH(bool, kept);
        TestWindow window;
        PageFixture fixture(window);
        QVERIFY(fixture.connected());
        QTRY_VERIFY(m_sim.step(fixture.ffi->sessionId, 1) > 0);
        auto &waiting = fixture.ffi->ffiModel->waitingForFirstImage;
        QTRY_VERIFY(!waiting.value());
        QCOMPARE(fixture.page->overlayHolder(), remote::RemotePage::OverlayHolder::body);
        // The peer's displays came again: the page waits for an image.
        waiting.set(true);
        QCOMPARE(fixture.page->overlayHolder(), remote::RemotePage::OverlayHolder::layerA);
        const QWidget *overlay = fixture.page->overlayState().layer();
        auto &dialogs = fixture.ffi->dialogManager();
        const QString tag = QStringLiteral("privacy-switch-dialog");
        shell::DialogShowOptions options;
        options.tag = tag;
        QCoro::Task<shell::DialogValue> shown
            = dialogs.show([](const shell::OverlayDialogManager::DialogControls &) -> QWidget * { return new QLabel(QStringLiteral("switching")); },
                           options);
        QVERIFY(dialogs.existing(tag));
        remote::touchTogglePrivacyModeTime(window.engine);
        window.clock->advance(std::chrono::seconds(secondsBefore));
        waiting.set(false);
        QCOMPARE(fixture.page->overlayHolder(), remote::RemotePage::OverlayHolder::body);
        QCOMPARE(dialogs.existing(tag), kept);
        QCOMPARE(fixture.page->overlayState().layer() == overlay, kept);
        // A relayout in the same phase dismisses nothing.
        fixture.page->resize(640, 480);
        QCOMPARE(dialogs.existing(tag), kept);
        dialogs.dismissAll();
        QTRY_VERIFY(shown.isReady());
    }

    // A Wayland peer on Linux gets the "map" keyboard mode once, unless it has it.
    void waylandKeyboardMode_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("sets");
        QTest::newRow("Wayland, legacy") << QStringLiteral("Linux") << true << QStringLiteral("legacy") << 1;
        QTest::newRow("Wayland, map") << QStringLiteral("Linux") << true << QStringLiteral("map") << 0;
        QTest::newRow("Linux on X11") << QStringLiteral("Linux") << false << QStringLiteral("legacy") << 0;
        QTest::newRow("Windows") << QStringLiteral("Windows") << false << QStringLiteral("legacy") << 0;
    }
    void waylandKeyboardMode()
    {
        QFETCH(QString, platform);
        QFETCH(bool, wayland);
        QFETCH(QString, mode);
        QFETCH(int, sets);
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kModePagePeer},
                                                      {"platform", platform},
                                                      {"platform_additions", QJsonObject{{"is_wayland", wayland}}},
                                                      {"keyboard_mode", mode},
                                                      {"keyboard_modes", QJsonArray{"map", "translate", "legacy"}}}}));
        TestWindow window;
        // With the system's input source the session keeps a mode the peer supports.
        const QString sourceKey = QStringLiteral("input-source");
        await(window.core().mainSetLocalOption(sourceKey, QStringLiteral("Input source 1")));
        const auto restoreSource = qScopeGuard([&window, sourceKey] { await(window.core().mainSetLocalOption(sourceKey, QString())); });
        PageFixture fixture(window, {}, kModePagePeer);
        // The mode set is the peer's: the next row starts from the description's again.
        const auto restoreMode
            = qScopeGuard([&fixture] { await(fixture.window.core().sessionSetKeyboardMode(fixture.ffi->sessionId, QString())); });
        QVERIFY(fixture.connected());
        QTRY_VERIFY(m_sim.step(fixture.ffi->sessionId, 1) > 0);
        QTRY_VERIFY(!fixture.ffi->ffiModel->waitingForFirstImage.value());
        if (wayland)
            QTRY_VERIFY(fixture.page->waylandModeNormalized());
        window.barrier();
        const QString sessionId = fixture.ffi->sessionId;
        int toMap = 0;
        for (const QJsonValue &entry : m_sim.entriesOf(QStringLiteral("session_set_keyboard_mode"), sessionId))
            toMap += QJsonDocument(entry.toObject()).toJson(QJsonDocument::Compact).contains("\"map\"") ? 1 : 0;
        QCOMPARE(toMap, sets);
        QCOMPARE(fixture.page->waylandModeNormalized(), wayland);
    }

    // A connection dialog's Cancel, or Escape, closes the connection: the
    // window's own services close its tab (the other tab stays).
    void connectionDialogCancelClosesItsTab_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Escape") << true;
    }
    void connectionDialogCancelClosesItsTab()
    {
        QFETCH(bool, escape);
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kPagePeer}, {"password", "pw"}}, QJsonObject{{"id", kOtherPeer}}}));
        // The windows get the program's own window services.
        s_hostSetup.withFrames = true;
        const auto restore = qScopeGuard([] { s_hostSetup = HostSetup(); });
        Windows app;
        HostWindow *twoTabWindow = twoTabs(app);
        QVERIFY(twoTabWindow);
        HostWindow &window = *twoTabWindow;
        window.controller()->jumpToByKey(kPagePeer);
        const QString sessionId = window.page(kPagePeer)->ffi()->sessionId;
        QWidget *dialog = nullptr;
        QTRY_VERIFY((dialog = window.m_window.findChild<QWidget *>(QStringLiteral("connectDialog"))));
        if (escape) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            QPushButton *cancel = nullptr;
            for (QPushButton *button : dialog->findChildren<QPushButton *>())
                if (button->text() == QLatin1String("Cancel"))
                    cancel = button;
            QVERIFY(cancel);
            cancel->click();
        }
        QTRY_VERIFY(!window.page(kPagePeer));
        QTRY_COMPARE(m_sim.countOf(QStringLiteral("session_close"), sessionId), 1);
        QVERIFY(window.page(kOtherPeer));
    }

    // Switching tabs keeps both pages and their sessions and names the shown
    // one to the core.
    void tabSwitching()
    {
        Windows app;
        HostWindow *twoTabWindow = twoTabs(app);
        QVERIFY(twoTabWindow);
        HostWindow &window = *twoTabWindow;
        auto trace = std::make_shared<remote::RemotePageTrace>();
        window.engine().registry().put(trace, QString(), true);
        const QPointer<remote::SessionPage> first = window.page(kPagePeer);
        const QPointer<remote::SessionPage> second = window.page(kOtherPeer);
        const QHash<QString, QString> sessions{{kPagePeer, first->ffi()->sessionId}, {kOtherPeer, second->ffi()->sessionId}};
        // Both pages past their start, whose last step names their session too.
        QTRY_VERIFY(first->ffi()->ffiModel->pi.isSet->value() && second->ffi()->ffiModel->pi.isSet->value());
        QCoreApplication::processEvents();
        const auto state = window.controller()->state.value();
        const QString shown = state.tabs.at(state.selected).key;
        const QString hidden = shown == kPagePeer ? kOtherPeer : kPagePeer;
        for (const QString &key : {hidden, shown, hidden}) {
            window.controller()->jumpToByKey(key);
            QTRY_COMPARE(m_sim({{"op", "host"}}).value("cur_session_id").toString(), sessions.value(key));
        }
        QVERIFY(first && second);
        QCOMPARE(trace->steps, QStringList());
        for (const QString &sessionId : sessions)
            QCOMPARE(m_sim.countOf(QStringLiteral("session_close"), sessionId), 0);
        // Shown or not, each tab's canvas measures the window.
        QVERIFY(measuresItsWindow(first->ffi()));
        QVERIFY(measuresItsWindow(second->ffi()));
    }

    // A closed tab leaves the window measured for the tabs that stay and for
    // the next connection in the same window.
    void closedTabLeavesTheWindowMeasured_data()
    {
        QTest::addColumn<QString>("closed");
        QTest::newRow("the first tab closes") << kPagePeer;
        QTest::newRow("the second tab closes") << kOtherPeer;
    }
    void closedTabLeavesTheWindowMeasured()
    {
        QFETCH(QString, closed);
        const QString kept = closed == kPagePeer ? kOtherPeer : kPagePeer;
        Windows app;
        HostWindow *twoTabWindow = twoTabs(app);
        QVERIFY(twoTabWindow);
        HostWindow &window = *twoTabWindow;
        QTRY_VERIFY(window.page(kPagePeer)->ffi()->ffiModel->pi.isSet->value());
        QTRY_VERIFY(window.page(kOtherPeer)->ffi()->ffiModel->pi.isSet->value());
        window.controller()->closeBy(closed);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(session::closingSessions(), 0);
        QTRY_VERIFY(!window.page(closed));
        QVERIFY(measuresItsWindow(window.page(kept)->ffi()));

        await(app.manager().callWindow(1, QStringLiteral("new_remote_desktop"), pageJsonText({{"id", closed}})));
        QTRY_VERIFY(window.page(closed));
        QTRY_VERIFY(window.page(closed)->ffi()->ffiModel->pi.isSet->value());
        QVERIFY(measuresItsWindow(window.page(closed)->ffi()));
        QVERIFY(measuresItsWindow(window.page(kept)->ffi()));
    }

    // "Move tab to new window": the same session goes on there, the old tab
    // goes without closing it.
    void moveTabToNewWindow()
    {
        Windows app;
        HostWindow *twoTabWindow = twoTabs(app);
        QVERIFY(twoTabWindow);
        HostWindow &window = *twoTabWindow;
        const std::shared_ptr<session::FFI> ffi = window.page(kPagePeer)->ffi();
        const QString sessionId = ffi->sessionId;
        QTRY_VERIFY(ffi->ffiModel->pi.isSet->value());
        QTRY_VERIFY(shell::ConnectionTypeState::find(window.engine().registry(), kPagePeer)->isValid());
        auto *tabs = window.m_window.findChild<remote::ConnectionTabPage *>();
        QVERIFY(tabs);
        std::unique_ptr<QWidget> menu(tabs->buildTabMenu(kPagePeer, [] {}));
        QVERIFY(menu);
        QVERIFY(clickMenuRow(menu.get(), QStringLiteral("Move tab to new window")));
        HostWindow *moved = nullptr;
        QTRY_VERIFY((moved = [&]() -> HostWindow * {
            for (auto &[id, candidate] : app.windows)
                if (id != 1 && candidate->page(kPagePeer))
                    return candidate;
            return nullptr;
        }()));
        QCOMPARE(moved->page(kPagePeer)->ffi()->sessionId, sessionId);
        QTRY_VERIFY(!window.page(kPagePeer));
        QCOMPARE(window.controller()->length(), 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(session::closingSessions(), 0);
        await(PlatformFFI::instance(window.engine()).ffiBind().mainGetOption(QStringLiteral("barrier")));
        QCOMPARE(m_sim.countOf(QStringLiteral("session_close"), sessionId), 0);
        QVERIFY(!m_sim.session(sessionId).isEmpty());
        // The tab left behind and the moved one each measure their own window.
        QVERIFY(measuresItsWindow(window.page(kOtherPeer)->ffi()));
        QVERIFY(measuresItsWindow(moved->page(kPagePeer)->ffi()));
    }

    // A remote tab keeps the screen awake through the window's keep-awake
    // from its start until it closes, unless the user switched it off.
    void tabKeepsTheScreenAwake_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QList<bool>>("asked");
        QTest::newRow("on by default") << QString() << QList<bool>{true, false};
        QTest::newRow("switched off") << QStringLiteral("N") << QList<bool>{};
    }
    void tabKeepsTheScreenAwake()
    {
        QFETCH(QString, option);
        QFETCH(QList<bool>, asked);
        auto platform = std::make_shared<RecordingKeepAwake>();
        s_hostSetup.keepAwake = [platform] { return platform; };
        const auto restore = qScopeGuard([] { s_hostSetup = HostSetup(); });
        Windows app;
        await(app.mainEngine.registry().find<session::FFI>()->core().mainSetLocalOption(QStringLiteral("keep-awake-during-outgoing-sessions"), option));
        const auto reset = qScopeGuard([&app] {
            await(app.mainEngine.registry().find<session::FFI>()->core().mainSetLocalOption(QStringLiteral("keep-awake-during-outgoing-sessions"),
                                                                                             QString()));
        });
        HostWindow *twoTabWindow = twoTabs(app);
        QVERIFY(twoTabWindow);
        HostWindow &window = *twoTabWindow;
        QTRY_VERIFY(window.page(kPagePeer)->ffi()->ffiModel->pi.isSet->value());
        QCOMPARE(platform->calls, asked.mid(0, 1));
        // One of two tabs closes: still awake.
        window.controller()->closeBy(kPagePeer);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(session::closingSessions(), 0);
        QCOMPARE(platform->calls, asked.mid(0, 1));
        window.controller()->closeBy(kOtherPeer);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(session::closingSessions(), 0);
        QTRY_COMPARE(platform->calls, asked);
    }

    // On a session bus of the test's own with a screen saver on it: the
    // window's tabs hold the screen saver off from the first tab's start to
    // the last tab's close.
    void screenSaverHeldOffOverTheBus()
    {
        PrivateBus bus;
        QVERIFY2(bus.start(), "dbus-daemon did not start (scripts/setup.sh installs it)");
        FakeScreenSaver saver;
        QDBusConnection service = bus.connect(QStringLiteral("screen-saver"));
        QVERIFY(service.isConnected());
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        const QDBusConnection client = bus.connect(QStringLiteral("session-window"));
        s_hostSetup.keepAwake = [client] { return std::make_shared<shell::ScreenSaverInhibitor>(client); };
        const auto restore = qScopeGuard([] { s_hostSetup = HostSetup(); });

        Windows app;
        // Without a test's own, a window files the system's keep-awake.
        QVERIFY(app.mainEngine.registry().find<shell::WakelockManager>());
        QVERIFY(std::dynamic_pointer_cast<shell::ScreenSaverInhibitor>(app.mainEngine.registry().find<shell::KeepAwake>()));
        HostWindow *twoTabWindow = twoTabs(app);
        QVERIFY(twoTabWindow);
        HostWindow &window = *twoTabWindow;
        QTRY_COMPARE(saver.calls, QStringList{QStringLiteral("Inhibit Tavelin")});
        auto inhibitor = std::dynamic_pointer_cast<shell::ScreenSaverInhibitor>(window.engine().registry().find<shell::KeepAwake>());
        QVERIFY(inhibitor);
        QTRY_COMPARE(inhibitor->cookie(), std::optional<uint>(42));
        window.controller()->closeBy(kPagePeer);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(session::closingSessions(), 0);
        window.controller()->closeBy(kOtherPeer);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(session::closingSessions(), 0);
        QTRY_COMPARE(saver.calls, (QStringList{QStringLiteral("Inhibit Tavelin"), QStringLiteral("UnInhibit 42")}));
        QVERIFY(!inhibitor->cookie());
    }

    // The keep-awake itself: a release asked for while the inhibit is on its
    // way follows its answer; with no screen saver on the bus it says so in
    // the log once and nothing fails.
    void screenSaverInhibitor()
    {
        PrivateBus bus;
        QVERIFY2(bus.start(), "dbus-daemon did not start (scripts/setup.sh installs it)");
        FakeScreenSaver saver;
        QDBusConnection service = bus.connect(QStringLiteral("screen-saver"));
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        {
            shell::ScreenSaverInhibitor inhibitor(bus.connect(QStringLiteral("quick")));
            inhibitor.setKeepDisplayAwake(true);
            inhibitor.setKeepDisplayAwake(false);
            QTRY_COMPARE(saver.calls, (QStringList{QStringLiteral("Inhibit Tavelin"), QStringLiteral("UnInhibit 42")}));
            QVERIFY(!inhibitor.cookie());
            // Held when it goes: released on the way out.
            inhibitor.setKeepDisplayAwake(true);
            QTRY_VERIFY(inhibitor.cookie());
        }
        QTRY_COMPARE(saver.calls.size(), 4);
        QCOMPARE(saver.calls.last(), QStringLiteral("UnInhibit 43"));

        QVERIFY(service.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver")));
        LogCapture log;
        shell::ScreenSaverInhibitor alone(bus.connect(QStringLiteral("alone")));
        alone.setKeepDisplayAwake(true);
        QTRY_VERIFY(log.contains(QStringLiteral("keep-awake: no screen saver service answers on the session bus")));
        alone.setKeepDisplayAwake(false);
        alone.setKeepDisplayAwake(true);
        QTRY_COMPARE(log.count(QStringLiteral("keep-awake: no screen saver service answers on the session bus")), 2);
        QVERIFY(!alone.cookie());
        QCOMPARE(saver.calls.size(), 4);
    }

    // "Hide Toolbar" is the peer's: a new tab of the peer starts hidden.
    void hiddenToolbarSurvivesReconnect()
    {
        Windows app;
        // A second tab keeps the window while the first closes.
        HostWindow *twoTabWindow = twoTabs(app);
        QVERIFY(twoTabWindow);
        HostWindow &window = *twoTabWindow;
        auto *tabs = window.m_window.findChild<remote::ConnectionTabPage *>();
        const QString sessionId = window.page(kPagePeer)->ffi()->sessionId;
        QTRY_VERIFY(window.page(kPagePeer)->ffi()->ffiModel->pi.isSet->value());
        QTRY_VERIFY(shell::ConnectionTypeState::find(window.engine().registry(), kPagePeer)->isValid());
        QTRY_VERIFY(tabs->toolbarState(kPagePeer)->initialized.value());
        QVERIFY(!tabs->toolbarState(kPagePeer)->hide.value());
        std::unique_ptr<QWidget> menu(tabs->buildTabMenu(kPagePeer, [] {}));
        QVERIFY(clickMenuRow(menu.get(), QStringLiteral("Hide Toolbar")));
        menu.reset();
        QVERIFY(tabs->toolbarState(kPagePeer)->hide.value());

        window.controller()->closeBy(kPagePeer);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(session::closingSessions(), 0);
        QTRY_COMPARE(m_sim.countOf(QStringLiteral("session_close"), sessionId), 1);

        await(app.manager().callWindow(1, QStringLiteral("new_remote_desktop"), pageJsonText({{"id", kPagePeer}})));
        QTRY_VERIFY(window.page(kPagePeer));
        QVERIFY(window.page(kPagePeer)->ffi()->sessionId != sessionId);
        QTRY_VERIFY(tabs->toolbarState(kPagePeer) && tabs->toolbarState(kPagePeer)->initialized.value());
        QVERIFY(tabs->toolbarState(kPagePeer)->hide.value());
        QTRY_VERIFY(window.page(kPagePeer)->ffi()->ffiModel->pi.isSet->value());
        QTRY_VERIFY(shell::ConnectionTypeState::find(window.engine().registry(), kPagePeer)->isValid());
        menu.reset(tabs->buildTabMenu(kPagePeer, [] {}));
        QVERIFY(menu);
        QCOMPARE(menuRows(menu.get()).first(), QStringLiteral("Show Toolbar"));
        // Back to shown for the next test.
        QVERIFY(clickMenuRow(menu.get(), QStringLiteral("Show Toolbar")));
        menu.reset();
        QCOMPARE(tabs->toolbarState(kPagePeer)->hide.value(), false);
    }

    // The window's close button on its last tab asks for the note at the
    // end of the connection; cancelling it keeps the tab and the window.
    void lastTabNoteCancelled()
    {
        Windows app;
        await(app.manager().newRemoteDesktop(kPagePeer));
        QVERIFY(app.ready(1, kPagePeer));
        HostWindow &window = *app.windows.at(1);
        QuillonImpl &core = PlatformFFI::instance(window.engine()).ffiBind();
        await(core.mainSetOption(QStringLiteral("api-server"), QStringLiteral("http://127.0.0.1:9")));
        await(shell::Options::instance(window.engine()).mainSetLocalBoolOption(QStringLiteral("allow-ask-for-note"), true));
        const auto restore = qScopeGuard([&] {
            await(core.mainSetOption(QStringLiteral("api-server"), QString()));
            await(shell::Options::instance(window.engine()).mainSetLocalBoolOption(QStringLiteral("allow-ask-for-note"), false));
        });
        const std::shared_ptr<session::FFI> ffi = window.page(kPagePeer)->ffi();
        QTRY_VERIFY(ffi->ffiModel->pi.isSet->value());
        QTRY_VERIFY(m_sim.step(ffi->sessionId, 1) > 0);
        QTRY_VERIFY(!ffi->ffiModel->waitingForFirstImage.value());
        await(core.sessionSetAuditGuid(ffi->sessionId, QStringLiteral("note-on-close")));
        auto *tabs = window.m_window.findChild<remote::ConnectionTabPage *>();
        QCoro::Task<bool> closing = tabs->handleWindowCloseButton();
        QWidget *note = nullptr;
        QTRY_VERIFY((note = window.m_window.findChild<QWidget *>(QStringLiteral("connEndAuditDialog"))));
        QPushButton *cancel = nullptr;
        for (QPushButton *button : note->findChildren<QPushButton *>())
            if (button->text() == QLatin1String("Cancel"))
                cancel = button;
        QVERIFY(cancel);
        QVERIFY(!closing.isReady());
        cancel->click();
        QCOMPARE(await(std::move(closing)), false);
        QCOMPARE(window.controller()->length(), 1);
        QVERIFY(window.page(kPagePeer));
        QCOMPARE(m_sim.countOf(QStringLiteral("session_close"), ffi->sessionId), 0);
    }

    // The toolbar's Close asks for the note when one is due: cancelled, the
    // tab and its session stay; confirmed, or with no note to ask, the tab
    // goes and its session closes. A second tab keeps the window.
    void toolbarCloseWithNote_data()
    {
        QTest::addColumn<bool>("askNote");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("note cancelled") << true << QStringLiteral("Cancel") << false;
        QTest::newRow("note confirmed") << true << QStringLiteral("OK") << true;
        QTest::newRow("no note asked") << false << QString() << true;
    }
    void toolbarCloseWithNote()
    {
        QFETCH(bool, askNote);
        QFETCH(QString, answer);
        QFETCH(bool, closes);
        Windows app;
        HostWindow *twoTabWindow = twoTabs(app);
        QVERIFY(twoTabWindow);
        HostWindow &window = *twoTabWindow;
        window.controller()->jumpToByKey(kPagePeer);
        QuillonImpl &core = PlatformFFI::instance(window.engine()).ffiBind();
        shell::Options &options = shell::Options::instance(window.engine());
        await(core.mainSetOption(QStringLiteral("api-server"), QStringLiteral("http://127.0.0.1:9")));
        await(options.mainSetLocalBoolOption(QStringLiteral("allow-ask-for-note"), askNote));
        const auto restore = qScopeGuard([&] {
            await(core.mainSetOption(QStringLiteral("api-server"), QString()));
            await(options.mainSetLocalBoolOption(QStringLiteral("allow-ask-for-note"), false));
        });
        const std::shared_ptr<session::FFI> ffi = window.page(kPagePeer)->ffi();
        const QString sessionId = ffi->sessionId;
        QTRY_VERIFY(ffi->ffiModel->pi.isSet->value());
        QTRY_VERIFY(m_sim.step(sessionId, 1) > 0);
        QTRY_VERIFY(!ffi->ffiModel->waitingForFirstImage.value());
        await(core.sessionSetAuditGuid(sessionId, QStringLiteral("note-on-toolbar-close")));
        remote::IconMenuButton *close = nullptr;
        QTRY_VERIFY((close = window.page(kPagePeer)->findChild<remote::IconMenuButton *>(QStringLiteral("closeButton"))));
        QCOMPARE(close->square()->toolTip(), QStringLiteral("Close"));
        close->square()->click();
        if (askNote) {
            QWidget *note = nullptr;
            QTRY_VERIFY((note = window.m_window.findChild<QWidget *>(QStringLiteral("connEndAuditDialog"))));
            QVERIFY(window.page(kPagePeer)); // nothing closes while it asks
            QPushButton *button = nullptr;
            for (QPushButton *candidate : note->findChildren<QPushButton *>())
                if (candidate->text() == answer)
                    button = candidate;
            QVERIFY(button);
            button->click();
            QTRY_VERIFY(!window.m_window.findChild<QWidget *>(QStringLiteral("connEndAuditDialog")));
        }
        if (closes) {
            QTRY_VERIFY(!window.page(kPagePeer));
            QTRY_COMPARE(m_sim.countOf(QStringLiteral("session_close"), sessionId), 1);
        } else {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            await(core.mainGetOption(QStringLiteral("barrier")));
            QCoreApplication::processEvents();
            QVERIFY(window.page(kPagePeer));
            QCOMPARE(m_sim.countOf(QStringLiteral("session_close"), sessionId), 0);
        }
        QCOMPARE(window.controller()->length(), closes ? 1 : 2);
        QVERIFY(window.page(kOtherPeer));
    }

    // The tab menu's Lock and Ctrl+Alt+Del reach the peer's desktop.
    void tabMenuLockAndCtrlAltDel()
    {
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kPagePeer}, {"platform", "Linux"}}}));
        Windows app;
        await(app.manager().newRemoteDesktop(kPagePeer));
        QVERIFY(app.ready(1, kPagePeer));
        HostWindow &window = *app.windows.at(1);
        const std::shared_ptr<session::FFI> ffi = window.page(kPagePeer)->ffi();
        QTRY_VERIFY(ffi->ffiModel->pi.isSet->value());
        QTRY_VERIFY(shell::ConnectionTypeState::find(window.engine().registry(), kPagePeer)->isValid());
        auto *tabs = window.m_window.findChild<remote::ConnectionTabPage *>();
        const QJsonObject desktop{{"op", "desktop"}, {"session", ffi->sessionId}};
        QVERIFY(!m_sim(desktop).value("locked").toBool());
        std::unique_ptr<QWidget> menu(tabs->buildTabMenu(kPagePeer, [] {}));
        QVERIFY(clickMenuRow(menu.get(), QStringLiteral("Insert Lock")));
        QTRY_VERIFY(m_sim(desktop).value("locked").toBool());
        QCOMPARE(m_sim(desktop).value("ctrl_alt_del").toInt(), 0);
        menu.reset(tabs->buildTabMenu(kPagePeer, [] {}));
        QVERIFY(clickMenuRow(menu.get(), QStringLiteral("Insert Ctrl + Alt + Del")));
        QTRY_COMPARE(m_sim(desktop).value("ctrl_alt_del").toInt(), 1);
    }
};

TAVELIN_TEST(TstRemotePage)
#include "tst_remote_page.moc"
