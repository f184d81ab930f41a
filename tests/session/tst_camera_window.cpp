// A camera window between real engines over the stand-in core: its tabs
// from "new_view_camera" and nothing from "new_remote_desktop", its log of
// the calls, its answers beside a remote-control window, its tab menu and
// the hand-over of a tab to a window of its own;
// the camera page in it: the pointer over the picture, the window's events
// and the page's going, with or without its session.
#include "log_capture.h"
#include "session_fixture.h"
#include "session_windows.h"
#include "test_main.h"

#include "remote/camera_page.h"
#include "remote/connection_tab_entry.h"
#include "remote/connection_tab_page.h"
#include "remote/session_host_page.h"
#include "remote/toolbar/toolbar_control_entries.h"
#include "remote/toolbar/toolbar_keyboard_menu.h"
#include "remote/session_view.h"
#include "remote/toolbar/tab_toolbar_state.h"
#include "remote/view_camera_tab_page.h"
#include "input/raw_pointer_mouse_region.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/shared_helpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QTest>
#include <QUuid>

using namespace quillon;
using namespace tavelin::test;

namespace {

const QString kCameraPeerA = QStringLiteral("342000001");
const QString kCameraPeerB = QStringLiteral("342000002");

QString cameraJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

remote::ViewCameraTabPage *cameraTabPageOf(HostWindow &window)
{
    return window.m_window.findChild<remote::ViewCameraTabPage *>();
}

std::shared_ptr<session::FFI> cameraSessionOf(HostWindow &window, const QString &key)
{
    auto controller = window.controller();
    return controller ? remote::viewCameraKind().sessionOf(controller->widget(key)) : nullptr;
}

remote::ViewCameraPage *cameraPageOf(HostWindow &window, const QString &key)
{
    auto controller = window.controller();
    return controller ? qobject_cast<remote::ViewCameraPage *>(controller->widget(key)) : nullptr;
}

struct CountingKeepAwake : shell::KeepAwake
{
    void setKeepDisplayAwake(bool on) override { awake = on; }
    bool awake = false;
};

QStringList cameraMenuTexts(QWidget *menu)
{
    QStringList list;
    for (QLabel *label : menu->findChildren<QLabel *>())
        list.append(label->text());
    return list;
}

} // namespace

class TstCameraWindow : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    QVariant call(Windows &app, int window, const QString &method, const QVariant &argument = {})
    {
        return await(app.manager().callWindow(window, method, argument));
    }
    // A camera window of the peer, made as the main window makes it.
    HostWindow *openCamera(Windows &app, const QString &peer, int64_t id = 1)
    {
        await(app.manager().newViewCamera(peer));
        const bool ready = QTest::qWaitFor(
            [&] { return app.windows.count(id) && app.plugin->hasMethodHandler(id) && cameraSessionOf(*app.windows.at(id), peer); }, 10000);
        return ready ? app.windows.at(id) : nullptr;
    }

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kCameraPeerA}, {"platform", "Linux"}}, QJsonObject{{"id", kCameraPeerB}}}));
        m_sim.journal(true);
    }
    void cleanup()
    {
        m_sim.journal(false);
        s_hostSetup = HostSetup();
    }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    void callsBetweenWindows()
    {
        Windows app;
        HostWindow *camera = openCamera(app, kCameraPeerA);
        QVERIFY(camera);
        QVERIFY(cameraTabPageOf(*camera));
        QCOMPARE(camera->controller()->tabType(), shell::DesktopTabType::viewCamera);
        // The window's own tail: the add button, no relative-mouse hint.
        QVERIFY(!camera->m_window.findChild<remote::RelativeMouseModeHint *>());

        LogCapture log;
        // Not a method of this window: answered with none, no tab.
        QVERIFY(call(app, 1, QStringLiteral("new_remote_desktop"), cameraJson({{"id", kCameraPeerB}})).isNull());
        QCOMPARE(call(app, 1, QStringLiteral("get_remote_list")).toString(), kCameraPeerA);

        const QString sessionB = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(call(app, 1, QStringLiteral("new_view_camera"),
                     cameraJson({{"id", kCameraPeerB}, {"session_id", sessionB}, {"password", "cam-secret"}, {"connToken", "tok-3141"}}))
                    .isNull());
        QCOMPARE(call(app, 1, QStringLiteral("get_remote_list")).toString(), kCameraPeerA + QLatin1Char(',') + kCameraPeerB);
        QCOMPARE(cameraSessionOf(*camera, kCameraPeerB)->sessionId, sessionB);
        QCOMPARE(shell::RemoteCountState::find(camera->engine().registry())->value(), 2);
        const QStringList calls = log.lines().filter(QStringLiteral("[View Camera Page] call new_view_camera with args "));
        QCOMPARE(calls.size(), 1);
        QVERIFY(calls.first().endsWith(QStringLiteral(" from window 0")));
        QVERIFY(calls.first().contains(QStringLiteral("\"connToken\":\"***\"")));
        QVERIFY(log.contains(QStringLiteral("[View Camera Page] call new_remote_desktop with args ")));
        QVERIFY(!log.contains(QStringLiteral("[Remote Page] call ")));
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("cam-secret")) && !line.contains(QStringLiteral("tok-3141")), qPrintable(line));
        // The camera session was started with the token it was given.
        QTRY_VERIFY(!m_sim.session(sessionB).isEmpty());

        // A remote-control tab of the second peer in a window of its own:
        // the camera window finds only its own tabs.
        await(app.manager().newRemoteDesktop(kCameraPeerB));
        QVERIFY(app.ready(2, kCameraPeerB));
        const QString bothDisplays = cameraJson({{"id", kCameraPeerB}, {"display", 0}});
        QTRY_VERIFY(cameraSessionOf(*camera, kCameraPeerA)->ffiModel->pi.isSet->value());
        camera->controller()->closeBy(kCameraPeerB);
        QCOMPARE(call(app, 1, QStringLiteral("active_display_session"), bothDisplays), QVariant(false));
        QCOMPARE(call(app, 2, QStringLiteral("active_display_session"), bothDisplays).toBool(),
                 app.windows.at(2)->page(kCameraPeerB)->ffi()->ffiModel->pi.currentDisplay == 0);
        const QString cameraDisplay = cameraJson({{"id", kCameraPeerA}, {"display", cameraSessionOf(*camera, kCameraPeerA)->ffiModel->pi.currentDisplay}});
        QCOMPARE(call(app, 1, QStringLiteral("active_display_session"), cameraDisplay), QVariant(true));
        QCOMPARE(call(app, 1, QStringLiteral("active_session"), kCameraPeerA), QVariant(true));
    }

    void tabMenu_data()
    {
        QTest::addColumn<int>("tabs");
        QTest::addColumn<QStringList>("rows");
        // A Linux peer: a remote-control tab would offer its restart, Lock and Ctrl+Alt+Del.
        QTest::newRow("one tab") << 1 << QStringList{"Hide Toolbar", "Copy Fingerprint", "Close"};
        QTest::newRow("two tabs") << 2 << QStringList{"Hide Toolbar", "Move tab to new window", "Copy Fingerprint", "Close"};
    }
    void tabMenu()
    {
        QFETCH(int, tabs);
        QFETCH(QStringList, rows);
        Windows app;
        HostWindow *camera = openCamera(app, kCameraPeerA);
        QVERIFY(camera);
        if (tabs > 1)
            call(app, 1, QStringLiteral("new_view_camera"), cameraJson({{"id", kCameraPeerB}}));
        QCOMPARE(camera->controller()->length(), tabs);
        remote::ViewCameraTabPage *page = cameraTabPageOf(*camera);
        const std::shared_ptr<session::FFI> ffi = cameraSessionOf(*camera, kCameraPeerA);
        QTRY_VERIFY(ffi->ffiModel->pi.isSet->value());
        QTRY_VERIFY(shell::ConnectionTypeState::find(camera->engine().registry(), kCameraPeerA)->isValid());
        std::unique_ptr<QWidget> menu(page->buildTabMenu(kCameraPeerA, [] {}));
        QVERIFY(menu);
        QCOMPARE(cameraMenuTexts(menu.get()), rows);
        // The divider sits right before "Copy Fingerprint".
        const QList<QWidget *> items = menu->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(items.size(), rows.size() + 1);
        QVERIFY(items.at(rows.size() - 2)->findChildren<QLabel *>().isEmpty());
        QCOMPARE(items.at(rows.size() - 1)->findChild<QLabel *>()->text(), QStringLiteral("Copy Fingerprint"));
    }

    // Over the picture the pointer never takes the key focus; a press does.
    // The toolbar stays whatever the relative mouse mode.
    void pointerOverPicture()
    {
        Windows app;
        HostWindow *camera = openCamera(app, kCameraPeerA);
        QVERIFY(camera);
        remote::ViewCameraPage *page = cameraPageOf(*camera, kCameraPeerA);
        QVERIFY(page);
        QCOMPARE(page->view()->form(), remote::SessionView::Form::camera);
        QList<bool> heard;
        page->registerImageHoverListener([&heard](bool over) { heard.append(over); });
        QWidget *view = page->view();
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)));
        // The local system's shortcuts go to the peer only while the pointer is over the picture.
        const auto stopped = [this] { return m_sim({{"op", "host"}}).value("stop_system_key_propagate").toBool(); };
        QCoreApplication::sendEvent(view, &enter);
        QVERIFY(page->pointerOverView()->value());
        QVERIFY(!page->keyFocusNode()->hasFocus());
        QCOMPARE(camera->m_window.focusWidget(), nullptr);
        await(PlatformFFI::instance(camera->engine()).ffiBind().mainGetOption(QStringLiteral("barrier")));
        QVERIFY(!stopped());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(view, &leave);
        QVERIFY(!page->pointerOverView()->value());
        await(PlatformFFI::instance(camera->engine()).ffiBind().mainGetOption(QStringLiteral("barrier")));
        QVERIFY(stopped());
        QCOMPARE(heard, (QList<bool>{true, false}));
        page->unregisterImageHoverListener();
        QCoreApplication::sendEvent(view, &enter);
        QCOMPARE(heard.size(), 2);

        auto *toolbar = new QWidget;
        page->setToolbar(toolbar);
        camera->m_window.show();
        QTRY_VERIFY(toolbar->isVisible());
        shell::StateGlobal::instance(camera->engine()).relativeMouseModeState.update([](QHash<QString, bool> &map) {
            map.insert(kCameraPeerA, true);
        });
        QCoreApplication::processEvents();
        QVERIFY(toolbar->isVisible());
        QCOMPARE(page->toolbar(), toolbar);

        // A press after the window lost the focus: logged, and the focus is back.
        LogCapture log;
        page->onWindowEvent(remote::ViewCameraPage::WindowEvent::focusLost);
        QVERIFY(page->windowBlurred());
        page->pointerRegion()->onPointerDown(input::MousePointerEvent{});
        QVERIFY(!page->windowBlurred());
        QVERIFY(log.contains(QStringLiteral("Unexpected status: onPointerDown is triggered while the remote window is in blur status")));
        QCOMPARE(camera->m_window.focusWidget(), page->keyFocusNode());
    }

    void windowEvents_data()
    {
        using Event = remote::ViewCameraPage::WindowEvent;
        QTest::addColumn<int>("event");
        QTest::addColumn<bool>("blurred");
        QTest::addColumn<bool>("awake");
        QTest::addColumn<bool>("focused");
        // From a blurred, awake page of an unfocused window.
        QTest::newRow("focus lost") << int(Event::focusLost) << true << true << false;
        QTest::newRow("focus gained") << int(Event::focusGained) << false << true << true;
        QTest::newRow("restored") << int(Event::restored) << false << true << false;
        QTest::newRow("minimised") << int(Event::minimised) << true << false << false;
        QTest::newRow("maximised") << int(Event::maximised) << true << true << false;
        QTest::newRow("moved: nothing") << int(Event::moved) << true << true << false;
        QTest::newRow("resized: nothing") << int(Event::resized) << true << true << false;
    }
    void windowEvents()
    {
        QFETCH(int, event);
        QFETCH(bool, blurred);
        QFETCH(bool, awake);
        QFETCH(bool, focused);
        Windows app;
        HostWindow *camera = openCamera(app, kCameraPeerA);
        QVERIFY(camera);
        remote::ViewCameraPage *page = cameraPageOf(*camera, kCameraPeerA);
        CountingKeepAwake platform;
        camera->engine().registry().put(std::make_shared<shell::WakelockManager>(platform, [] { return true; }), QString(), true);
        using Event = remote::ViewCameraPage::WindowEvent;
        page->onWindowEvent(Event::restored);
        page->onWindowEvent(Event::focusLost);
        QVERIFY(platform.awake);
        page->onWindowEvent(Event(event));
        QCOMPARE(page->windowBlurred(), blurred);
        QCOMPARE(platform.awake, awake);
        QCOMPARE(shell::StateGlobal::instance(camera->engine()).isFocused.value(), focused);
        // The page lets the display sleep when it goes.
        page->onWindowEvent(Event::restored);
        camera->controller()->clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(!platform.awake);
        camera->engine().registry().remove<shell::WakelockManager>();
    }

    // A tab that goes closes its session, unless it was handed over: the
    // camera pages' own table says so, the remote pages' one is not read.
    void disposeSession_data()
    {
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("closed") << false;
        QTest::newRow("handed over") << true;
    }
    void disposeSession()
    {
        QFETCH(bool, handedOver);
        Windows app;
        HostWindow *camera = openCamera(app, kCameraPeerA);
        QVERIFY(camera);
        const std::shared_ptr<session::FFI> ffi = cameraSessionOf(*camera, kCameraPeerA);
        const QString sessionId = ffi->sessionId;
        QTRY_VERIFY(ffi->ffiModel->pi.isSet->value());
        auto remoteMap = remote::CloseSessionOnDispose::of(camera->engine(), shell::WindowType::RemoteDesktop);
        remoteMap->keepOpen(kCameraPeerA);
        LogCapture log;
        if (handedOver)
            QVERIFY(!call(app, 1, QStringLiteral("get_cached_session_data"), cameraJson({{"id", kCameraPeerA}, {"close", true}})).isNull());
        else
            camera->controller()->closeBy(kCameraPeerA);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(!cameraPageOf(*camera, kCameraPeerA));
        QTRY_COMPARE(session::closingSessions(), 0);
        QVERIFY(log.contains(QStringLiteral("VIEW CAMERA PAGE dispose session ") + sessionId + QLatin1Char(' ') + kCameraPeerA));
        QCOMPARE(m_sim.countOf(QStringLiteral("session_close"), sessionId), handedOver ? 0 : 1);
        QVERIFY(remoteMap->contains(kCameraPeerA));
        QVERIFY(!remote::CloseSessionOnDispose::of(camera->engine(), shell::WindowType::ViewCamera)->contains(kCameraPeerA));
        QVERIFY(!camera->engine().registry().find<session::FFI>(kCameraPeerA));
        if (handedOver)
            await(PlatformFFI::instance(camera->engine()).ffiBind().sessionClose(sessionId));
    }

    // "Move tab to new window": a camera window of its own takes the tab over
    // with its session, which stays open in the core.
    void moveTabToNewWindow()
    {
        Windows app;
        HostWindow *camera = openCamera(app, kCameraPeerA);
        QVERIFY(camera);
        call(app, 1, QStringLiteral("new_view_camera"), cameraJson({{"id", kCameraPeerB}}));
        const std::shared_ptr<session::FFI> moving = cameraSessionOf(*camera, kCameraPeerB);
        QVERIFY(moving);
        const QString sessionB = moving->sessionId;
        QTRY_VERIFY(moving->ffiModel->pi.isSet->value());
        // The peer's camera streams its picture.
        QTRY_VERIFY(m_sim.step(sessionB, 1) > 0);
        QTRY_VERIFY(!moving->ffiModel->waitingForFirstImage.value());
        QTRY_VERIFY(shell::ConnectionTypeState::find(camera->engine().registry(), kCameraPeerB)->isValid());
        std::unique_ptr<QWidget> menu(cameraTabPageOf(*camera)->buildTabMenu(kCameraPeerB, [] {}));
        QVERIFY(menu);
        QLabel *move = nullptr;
        for (QLabel *label : menu->findChildren<QLabel *>())
            if (label->text() == QLatin1String("Move tab to new window"))
                move = label;
        QVERIFY(move);
        QTest::mouseClick(move->parentWidget(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(app.windows.count(2) && cameraSessionOf(*app.windows.at(2), kCameraPeerB), 10000);
        HostWindow &moved = *app.windows.at(2);
        QVERIFY(cameraTabPageOf(moved));
        QCOMPARE(cameraSessionOf(moved, kCameraPeerB)->sessionId, sessionB);
        // The new window's stream asks the old one for the tab's data with its first item.
        QTRY_VERIFY_WITH_TIMEOUT(m_sim.step(sessionB, 1) >= 0 && call(app, 1, QStringLiteral("get_remote_list")).toString() == kCameraPeerA, 10000);
        QTRY_COMPARE(session::closingSessions(), 0);
        QCOMPARE(m_sim.countOf(QStringLiteral("session_close"), sessionB), 0);
        QVERIFY(!m_sim.session(sessionB).isEmpty());
    }

    // "View camera" of a remote tab's Control actions opens a camera window
    // whose tab runs a camera session of the same peer, which connects.
    // The camera connection of a password-protected peer comes in on the
    // remote session's connection token: nobody is asked the password again.
    void viewCameraFromControlActions()
    {
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kCameraPeerA}, {"platform", "Linux"}, {"password", "pw"}}}));
        Windows app;
        shell::SessionRequest request;
        request.password = QStringLiteral("pw");
        await(app.manager().newRemoteDesktop(kCameraPeerA, request));
        QVERIFY(app.ready(1, kCameraPeerA));
        remote::SessionPage *host = app.windows.at(1)->page(kCameraPeerA);
        QVERIFY(host);
        const std::shared_ptr<session::FFI> remoteSession = host->ffi();
        QTRY_VERIFY(remoteSession->ffiModel->pi.isSet->value());
        const QList<remote::TTextMenu> entries = remote::toolbarControls({host, {}}, kCameraPeerA, remoteSession);
        const auto entry = std::find_if(entries.begin(), entries.end(), [](const remote::TTextMenu &e) {
            return !e.divider && e.child.text == QLatin1String("View camera");
        });
        QVERIFY(entry != entries.end() && entry->onPressed);
        entry->onPressed();

        QTRY_VERIFY_WITH_TIMEOUT(app.windows.count(2) && cameraSessionOf(*app.windows.at(2), kCameraPeerA), 10000);
        HostWindow &camera = *app.windows.at(2);
        QVERIFY(cameraTabPageOf(camera));
        QCOMPARE(camera.controller()->tabType(), shell::DesktopTabType::viewCamera);
        const std::shared_ptr<session::FFI> cameraSession = cameraSessionOf(camera, kCameraPeerA);
        QCOMPARE(cameraSession->connType(), ConnType::viewCamera);
        QVERIFY(cameraSession->sessionId != remoteSession->sessionId);
        // Nobody types the password here: the peer describes itself only to a vouched connection.
        QTRY_VERIFY(cameraSession->ffiModel->pi.isSet->value());
        QTRY_VERIFY(m_sim.step(cameraSession->sessionId, 1) > 0);
        QTRY_VERIFY(!cameraSession->ffiModel->waitingForFirstImage.value());
        // The remote tab goes on beside it.
        QCOMPARE(app.windows.at(1)->page(kCameraPeerA), host);
    }

    // The first picture of a Mac OS peer's camera offers the keyboard layout
    // chooser while no layout type is stored.
    void keyboardLayoutChooserAtFirstPicture_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("offered");
        QTest::newRow("none stored") << QString() << true;
        QTest::newRow("ISO stored") << QStringLiteral("ISO") << false;
    }
    void keyboardLayoutChooserAtFirstPicture()
    {
        QFETCH(QString, stored);
        QFETCH(bool, offered);
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kCameraPeerA}, {"platform", "Mac OS"}}}));
        Windows app;
        await(PlatformFFI::instance(app.mainEngine).ffiBind().setLocalKbLayoutType(stored));
        HostWindow *camera = openCamera(app, kCameraPeerA);
        QVERIFY(camera);
        const std::shared_ptr<session::FFI> ffi = cameraSessionOf(*camera, kCameraPeerA);
        QTRY_VERIFY(ffi->ffiModel->pi.isSet->value());
        QVERIFY(!ffi->dialogManager().existing(remote::kbLayoutTypeChooserTag()));
        QTRY_VERIFY(m_sim.step(ffi->sessionId, 1) > 0);
        QTRY_VERIFY(!ffi->ffiModel->waitingForFirstImage.value());
        if (offered)
            QTRY_VERIFY(ffi->dialogManager().existing(remote::kbLayoutTypeChooserTag()));
        await(PlatformFFI::instance(camera->engine()).ffiBind().mainGetOption(QStringLiteral("barrier")));
        QCoreApplication::processEvents();
        QCOMPARE(ffi->dialogManager().existing(remote::kbLayoutTypeChooserTag()), offered);
        await(PlatformFFI::instance(app.mainEngine).ffiBind().setLocalKbLayoutType(QString()));
    }

    // The last tab gone: the close loop starts; the relative-mouse map is the
    // remote tabs' and stays as it was.
    void lastTabClosesWindow()
    {
        auto clock = std::make_shared<ManualSessionClock>();
        s_hostSetup.clock = clock;
        Windows app;
        HostWindow *camera = openCamera(app, kCameraPeerA);
        QVERIFY(camera);
        QObject::disconnect(&camera->m_manager, nullptr, nullptr, nullptr);
        camera->m_manager.show();
        camera->m_manager.clearCalls();
        auto &state = shell::StateGlobal::instance(camera->engine());
        state.relativeMouseModeState.update([](QHash<QString, bool> &map) { map.insert(kCameraPeerA, true); });
        camera->controller()->closeBy(kCameraPeerA);
        QCOMPARE(camera->m_manager.methods().count(QStringLiteral("close")), 1);
        QCOMPARE(shell::RemoteCountState::find(camera->engine().registry())->value(), 0);
        QCOMPARE(state.relativeMouseModeState.value().value(kCameraPeerA), true);
        clock->advance(std::chrono::milliseconds(100));
        QCOMPARE(camera->m_manager.methods().count(QStringLiteral("close")), 2);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (int i = 0; i < 20 && session::closingSessions() > 0; ++i) {
            clock->advance(std::chrono::milliseconds(500));
            QTest::qWait(20);
        }
    }
};

TAVELIN_TEST(TstCameraWindow)
#include "tst_camera_window.moc"
