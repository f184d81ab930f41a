// The pages that host remote-control and camera sessions: each makes its
// tab's session object, files it under the peer id, starts it, installs its
// dispatch as the window's fallback and closes it when it goes; and a tab
// that moves to another window takes its session along through the real
// shell's windows.
#include "log_capture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "engine/fake_window_plugins.h"
#include "engine/multi_window.h"
#include "remote/session_host_page.h"
#include "shell/app_start.h"
#include "shell/multi_window_manager.h"
#include "shell/multi_window_setup.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"
#include "shell/window_services.h"
#include "ui/desktop_tab_controller.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMainWindow>
#include <QScopeGuard>
#include <QTest>

using namespace quillon;
using namespace quillon::session;
using namespace tavelin::test;
namespace qe = quillon::engine;

namespace {

const QString kHostPeer = QStringLiteral("320000001");
const QList<qe::ScreenInfo> kHostScreen{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0}};
const QList<qe::ScreenInfo> kTwoScreens{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0},
                                        {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024), 1.0}};

// What the session windows made next get: their screens, and whether they
// keep their frames as the program's windows do.
struct HostSetup
{
    QList<qe::ScreenInfo> screens = kHostScreen;
    bool withFrames = false;
};
HostSetup s_hostSetup;

shell::StartupHooks hostHooks()
{
    shell::StartupHooks hooks;
    shell::addMultiWindowHooks(hooks);
    return hooks;
}

// A session window as the plug-in's factory builds it.
struct HostWindow : qe::SubWindow
{
    HostWindow(int64_t id, const QString &arguments)
        : m_arguments(arguments)
        , m_manager(m_size)
        , m_app({&m_window, &m_engine, &m_manager, &m_size, libraryPath("quillon"), {}}, hostHooks())
    {
        m_size.setScreens(s_hostSetup.screens);
        if (s_hostSetup.withFrames)
            shell::installWindowServices(m_engine, m_manager, m_size);
        shell::startSessionWindow(m_app, id, arguments);
    }
    // The window's body goes first, so its polls stop; one round trip
    // through the core then answers a poll still on its way before the
    // engine goes.
    ~HostWindow() override
    {
        delete m_window.takeCentralWidget();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        await(quillon::PlatformFFI::instance(m_engine).ffiBind().mainGetOption(QStringLiteral("barrier")));
        QCoreApplication::processEvents();
    }
    qe::Engine &engine() override { return m_engine; }
    qe::WindowManager &windowManager() override { return m_manager; }
    qe::WindowSize &windowSize() override { return m_size; }

    std::shared_ptr<shell::DesktopTabController> controller() { return m_engine.registry().find<shell::DesktopTabController>(); }
    remote::SessionHostPage *page(const QString &key)
    {
        auto c = controller();
        return c ? qobject_cast<remote::SessionHostPage *>(c->widget(key)) : nullptr;
    }

    const QString m_arguments;
    qe::Engine m_engine;
    QMainWindow m_window;
    qe::FakeWindowSize m_size;
    qe::FakeWindowManager m_manager;
    shell::WindowApp m_app;
};

// The main window and the plug-in that makes session windows.
struct Windows
{
    Windows()
        : mainManager(mainSize)
        , mainApp({&mainWindow, &mainEngine, &mainManager, &mainSize, libraryPath("quillon"), {}}, hostHooks())
    {
        mainSize.setScreens(s_hostSetup.screens);
        plugin = std::make_unique<qe::MultiWindow>([this](int64_t id, const QString &arguments) -> std::unique_ptr<qe::SubWindow> {
            auto window = std::make_unique<HostWindow>(id, arguments);
            windows[id] = window.get();
            return window;
        });
        shell::setUpMainWindow(*plugin, mainEngine, mainManager, mainSize, &mainWindow);
        manager().exitApp = [](int) {};
        await(mainApp.main({}));
    }
    // The session windows' pages go first and close their sessions; the
    // windows go once the core has answered.
    ~Windows()
    {
        for (auto &[id, window] : windows) {
            if (auto c = window->controller())
                c->clear();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(closingSessions(), 0);
        plugin.reset();
    }

    shell::QuillonMultiWindowManager &manager() { return shell::QuillonMultiWindowManager::instance(mainEngine); }
    bool ready(int64_t id)
    {
        return QTest::qWaitFor([&] { return windows.count(id) && plugin->hasMethodHandler(id) && windows.at(id)->page(kHostPeer); }, 10000);
    }

    qe::Engine mainEngine;
    QMainWindow mainWindow;
    qe::FakeWindowSize mainSize;
    qe::FakeWindowManager mainManager;
    shell::WindowApp mainApp;
    std::map<int64_t, HostWindow *> windows;
    std::unique_ptr<qe::MultiWindow> plugin;
};

} // namespace

class TstSessionHosts : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kHostPeer}}}));
        m_sim.journal(true);
    }
    void cleanup() { m_sim.journal(false); }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    void pageRunsItsTabsSession_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("remote control") << int(shell::WindowType::RemoteDesktop) << false;
        QTest::newRow("camera") << int(shell::WindowType::ViewCamera) << false;
        QTest::newRow("remote control handed over") << int(shell::WindowType::RemoteDesktop) << true;
    }
    void pageRunsItsTabsSession()
    {
        QFETCH(int, type);
        QFETCH(bool, handedOver);
        LogCapture log;
        TestWindow window(type == int(shell::WindowType::ViewCamera) ? shell::DesktopType::viewCamera : shell::DesktopType::remote, 5);
        const QString sessionId = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
        const QJsonObject arguments{{"type", type}, {"id", kHostPeer}, {"session_id", sessionId}, {"connToken", "token"}};
        QPointer<QWidget> widget = remote::sessionHostPage(window.engine, shell::WindowType(type), arguments, nullptr);
        auto *page = qobject_cast<remote::SessionHostPage *>(widget.data());
        QVERIFY(page);
        // The page's peer states exist from its constructor to its disposal.
        const auto display = shell::CurrentDisplayState::find(window.engine.registry(), kHostPeer);
        const std::shared_ptr<FFI> ffi = page->ffi();
        QCOMPARE(ffi->sessionId, sessionId.toLower());
        QCOMPARE(window.engine.registry().find<FFI>(kHostPeer), ffi);
        QCOMPARE(ffi->peerId(), kHostPeer);
        const bool camera = type == int(shell::WindowType::ViewCamera);
        QCOMPARE(ffi->connType(), camera ? ConnType::viewCamera : ConnType::defaultConn);
        const QJsonArray adds = m_sim.entriesOf(QStringLiteral("session_add_sync"), ffi->sessionId);
        QCOMPARE(adds.size(), 1);
        QCOMPARE(adds.first()[QStringLiteral("args")].toArray()[11], camera ? QJsonValue(QStringLiteral("token")) : QJsonValue());
        QTRY_VERIFY(ffi->ffiModel->pi.isSet->value());

        // The page's session takes the window's app-wide events nobody else takes.
        m_sim({{"op", "broadcast"}, {"event", QJsonObject{{"name", "chat_client_mode"}, {"text", "hi"}}}, {"app_type", "remote,5"}});
        if (!camera)
            QTRY_COMPARE(ffi->chatModel->keys().size(), 1);

        if (handedOver) {
            const std::optional<QString> data = remote::cachedSessionData(page, true);
            QVERIFY(data);
            QVERIFY(CachedPeerData::fromString(*data));
        }
        const std::weak_ptr<TextureModel> textures = ffi->textureModel;
        delete widget;
        // The page's textures close a while after they are unregistered, on the
        // window's clock; then only the session object holds the model.
        QTRY_VERIFY((window.clock->advance(std::chrono::milliseconds(100)), textures.use_count() == 1));
        QTRY_VERIFY(log.contains(QStringLiteral("model ") + kHostPeer + QStringLiteral(" closed")));
        QVERIFY(!window.engine.registry().find<FFI>(kHostPeer));
        QVERIFY_THROWS_EXCEPTION(shell::SharedStateMissing, shell::CurrentDisplayState::find(window.engine.registry(), kHostPeer));
        QVERIFY_THROWS_EXCEPTION(shell::SharedStateMissing, shell::FingerprintState::find(window.engine.registry(), kHostPeer));
        QCOMPARE(m_sim.countOf(QStringLiteral("session_close"), ffi->sessionId), handedOver ? 0 : 1);
        QCOMPARE(m_sim.session(ffi->sessionId).isEmpty(), !handedOver);
        if (handedOver)
            await(window.core().sessionClose(ffi->sessionId));
    }

    // Kinds these pages do not host keep the shell's placeholder.
    void otherKindsAreNotHosted()
    {
        TestWindow window(shell::DesktopType::fileTransfer);
        QVERIFY(!remote::sessionHostPage(window.engine, shell::WindowType::FileTransfer, QJsonObject{{"id", kHostPeer}}, nullptr));
        QVERIFY(!remote::sessionHostPage(window.engine, shell::WindowType::RemoteDesktop, QJsonObject{{"type", 1}}, nullptr));
        QVERIFY(!remote::cachedSessionData(nullptr, true));
    }

    // The shell's windows: a tab that moves to a new window keeps its
    // session; the old window answers with the cached data and closes its
    // tab without closing the core's session.
    void movedTabKeepsItsSession()
    {
        Windows app;
        await(app.manager().newRemoteDesktop(kHostPeer));
        QVERIFY(app.ready(1));
        remote::SessionHostPage *first = app.windows.at(1)->page(kHostPeer);
        QVERIFY(shell::ConnectionTypeState::find(app.windows.at(1)->engine().registry(), kHostPeer));
        const std::shared_ptr<FFI> running = first->ffi();
        QTRY_VERIFY(running->ffiModel->pi.isSet->value());
        const QString sessionId = running->sessionId;
        QVERIFY(waitConnected(*running));

        await(app.manager().moveTabToNewWindow(1, kHostPeer, sessionId, shell::WindowType::RemoteDesktop));
        QVERIFY(app.ready(2));
        const std::shared_ptr<FFI> moved = app.windows.at(2)->page(kHostPeer)->ffi();
        QCOMPARE(moved->sessionId, sessionId);
        QCOMPARE(moved->peerId(), kHostPeer);
        // Frames now reach the new window. On the new stream's first item
        // the old window is asked; it answers and closes its tab, leaving
        // the core's session open.
        const int sent = m_sim.step(sessionId, 3);
        QVERIFY(sent > 0);
        QTRY_VERIFY(!app.windows.at(1)->page(kHostPeer));
        // The tab went, and its connection kind with it; the new window has its own.
        QVERIFY_THROWS_EXCEPTION(shell::SharedStateMissing, shell::ConnectionTypeState::find(app.windows.at(1)->engine().registry(), kHostPeer));
        QVERIFY(shell::ConnectionTypeState::find(app.windows.at(2)->engine().registry(), kHostPeer));
        QTRY_VERIFY(running->isClosed() && running->peerId().isEmpty());
        QCOMPARE(m_sim.countOf(QStringLiteral("session_close"), sessionId), 0);
        QCOMPARE(m_sim.countOf(QStringLiteral("session_add_sync"), sessionId), 1);
        // The replayed peer state, and every frame handed back.
        QTRY_VERIFY(moved->ffiModel->pi.isSet->value());
        QTRY_COMPARE(m_sim.session(sessionId)[QStringLiteral("frames_released")].toInt(),
                     m_sim.session(sessionId)[QStringLiteral("frames_sent")].toInt());
        QVERIFY(m_sim.session(sessionId)[QStringLiteral("stream")].toBool());
    }

    // With use-all-my-displays on and two local screens, the window goes full
    // screen on the first and the peer's second display opens on the second.
    void useAllMyDisplays()
    {
        const QJsonArray displays{QJsonObject{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
                                  QJsonObject{{"x", 1920}, {"y", 0}, {"width", 1280}, {"height", 1024}}};
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kHostPeer}, {"displays", displays}}}));
        s_hostSetup = HostSetup{kTwoScreens, true};
        const auto restore = qScopeGuard([] { s_hostSetup = HostSetup(); });
        Windows app;
        QuillonImpl &core = quillon::PlatformFFI::instance(app.mainEngine).ffiBind();
        const QString option = QStringLiteral("use-all-my-displays-for-the-remote-session");
        await(core.mainSetPeerOption(kHostPeer, option, QStringLiteral("Y")));
        const auto unset = qScopeGuard([&] { await(core.mainSetPeerOption(kHostPeer, option, QString())); });

        await(app.manager().newRemoteDesktop(kHostPeer));
        QVERIFY(app.ready(1));
        HostWindow &first = *app.windows.at(1);
        const std::shared_ptr<FFI> running = first.page(kHostPeer)->ffi();
        QTRY_VERIFY(running->ffiModel->pi.isSet->value());
        QTRY_VERIFY(shell::StateGlobal::instance(first.engine()).fullscreen().value());
        QVERIFY(kTwoScreens.first().frame.contains(first.m_manager.frame().topLeft()));
        QCOMPARE(running->ffiModel->pi.currentDisplay, 0);
        QVERIFY(!running->ffiModel->pendingMonitorRestore);

        QVERIFY(app.ready(2));
        const QJsonObject arguments = QJsonDocument::fromJson(app.windows.at(2)->m_arguments.toUtf8()).object();
        QCOMPARE(arguments.value(QLatin1String("displays")).toArray(), QJsonArray{1});
        QCOMPARE(arguments.value(QLatin1String("screen_rect")).toObject().value(QLatin1String("l")).toDouble(), 1920.0);
        const std::shared_ptr<FFI> second = app.windows.at(2)->page(kHostPeer)->ffi();
        QCOMPARE(second->ffiModel->pi.currentDisplay, 1);
        QCOMPARE(m_sim.session(second->sessionId)[QStringLiteral("displays")].toArray(), QJsonArray{1});
        // One window per further display: none for a third.
        QVERIFY(!app.windows.count(3));
    }

    // A link "close" of the app's scheme closes the session windows, then
    // the window that got it; not before its handler has returned.
    void urlCloseClosesEveryWindow()
    {
        LogCapture log;
        Windows app;
        await(app.manager().newRemoteDesktop(kHostPeer));
        QVERIFY(app.ready(1));
        const std::shared_ptr<FFI> running = app.windows.at(1)->page(kHostPeer)->ffi();
        QTRY_VERIFY(running->ffiModel->pi.isSet->value());
        const std::shared_ptr<FFI> mainSession = app.mainEngine.registry().find<FFI>();
        QVERIFY(mainSession);
        app.mainManager.clearCalls();

        mainSession->ffiModel->onUrlSchemeReceived(QJsonObject{{"name", "on_url_scheme_received"}, {"url", " close\n"}});
        QVERIFY(log.contains(QStringLiteral("closing all instances")));
        QVERIFY(app.plugin->hasWindow(1));
        QVERIFY(!app.mainManager.methods().contains(QStringLiteral("close")));
        QTRY_VERIFY(!app.plugin->hasWindow(1));
        QTRY_VERIFY(app.mainManager.methods().contains(QStringLiteral("close")));

        // Any other text only raises the window.
        app.mainManager.clearCalls();
        mainSession->ffiModel->onUrlSchemeReceived(QJsonObject{{"url", "open"}});
        QTRY_VERIFY(!app.mainManager.methods().isEmpty());
        QVERIFY(!app.mainManager.methods().contains(QStringLiteral("close")));
    }
};

TAVELIN_TEST(TstSessionHosts)

#include "tst_session_hosts.moc"
