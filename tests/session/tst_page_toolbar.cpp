// The toolbar as the session pages host it, on the stand-in core: which
// menus the bar gets for a peer, what the first image sets up (the layout
// chooser, the toolbar's shortcut actions) and what a closed session
// forgets.
#include "session_fixture.h"
#include "test_main.h"

#include "engine/fake_window_plugins.h"
#include "input/shortcut_model.h"
#include "remote/camera_page.h"
#include "remote/remote_page.h"
#include "remote/toolbar/tab_toolbar_state.h"
#include "remote/toolbar/toolbar_control_entries.h"
#include "remote/toolbar/toolbar_custom_scale.h"
#include "remote/toolbar/toolbar_frame.h"
#include "remote/toolbar/toolbar_keyboard_menu.h"
#include "session/canvas_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "ui/overlay_dialog_manager.h"

#include <QJsonArray>
#include <QTest>

using namespace quillon;
using namespace tavelin::test;

namespace {

// Hosts real session pages in a test window and checks what their toolbar offers for the peer that
// the simulator plays. Each test sets the peer first, then builds a page and steps the simulator
// once for its first image, and reads the bar's controls, the shortcut handlers or the session's
// models. The camera test takes no such step and waits for the bar alone. Pages close their
// sessions asynchronously, so teardown deletes the page, waits until no session is closing and
// only then lets the window go.
const QString kHostedToolbarPeer = QStringLiteral("352000001");

// Holds one remote page and what it borrows. The page's config points at the manager in this
// object, so the object must stay in place and outlive the page; the window is only referenced and
// must be declared before it.
struct HostedToolbarPage
{
    explicit HostedToolbarPage(TestWindow &window) : window(window), manager(size)
    {
        remote::RemotePageConfig config;
        // The parse result is dereferenced at once, which relies on an id alone being enough for
        // it.
        config.arguments = *remote::TabArguments::parse(QJsonObject{{"id", kHostedToolbarPeer}});
        config.toolbarState = std::make_shared<remote::ToolbarState>(window.core());
        config.window = &manager;
        page = new remote::RemotePage(window.engine, std::move(config));
        page->resize(1000, 700);
        page->show();
        // A share of the session object of its own, so it stays valid while the destructor deletes
        // the page and waits for the close.
        ffi = page->ffi();
    }
    ~HostedToolbarPage()
    {
        // The QPointer is null if something else has already deleted the page, and deleting null
        // does nothing.
        delete page.data();
        // Polling runs the event loop, which lets the close finish. On a timeout the macro records
        // a failure and returns, so the barrier below is not reached.
        QTRY_COMPARE(session::closingSessions(), 0);
        window.barrier();
    }
    // The peers of tests draw a frame only when stepped.
    bool firstImage(const SimControl &sim)
    {
        // The step must come after the peer's info has arrived. Both waits have their own limit of
        // 10 seconds, and a false result means one of them ran out.
        if (!QTest::qWaitFor([this] { return ffi->ffiModel->pi.isSet->value(); }, 10000))
            return false;
        sim.step(ffi->sessionId);
        return QTest::qWaitFor([this] { return !ffi->ffiModel->waitingForFirstImage.value(); }, 10000);
    }
    // The object names of the bar's controls that show, in their order.
    QStringList controls() const { return shownControls(page->toolbar()); }

    // Static, so that the camera test can read its own toolbar with it. A toolbar or bar that is
    // not there yet gives an empty list, which lets callers poll.
    static QStringList shownControls(remote::RemoteToolbar *toolbar)
    {
        QStringList names;
        if (!toolbar || !toolbar->bar())
            return names;
        // Only direct children count, so a named widget nested inside a menu button is not listed.
        // The order is that of the bar's child list, which remoteControls() compares against.
        for (QWidget *child : toolbar->bar()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            // isVisibleTo() asks whether the child would show if the bar did, so a hidden window
            // does not empty the list.
            if (child->isVisibleTo(toolbar->bar()) && !child->objectName().isEmpty())
                names << child->objectName();
        }
        return names;
    }

    TestWindow &window;
    // Declared before the manager, because members are built in this order and the manager's
    // constructor takes it.
    engine::FakeWindowSize size;
    engine::FakeWindowManager manager;
    QPointer<remote::RemotePage> page;
    std::shared_ptr<session::FFI> ffi;
};

// Lays the displays side by side without gaps: a count of 3 puts them at x 0, 1280 and 2560, all
// at y 0.
QJsonArray hostedDisplays(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list << QJsonObject{{"x", 1280 * i}, {"y", 0}, {"width", 1280}, {"height", 720}};
    return list;
}

} // namespace

class TstPageToolbar : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    bool setPeer(QJsonObject peer)
    {
        // Overwrites any id in the copy, so the simulated peer is the one that the pages connect
        // to.
        peer[QStringLiteral("id")] = kHostedToolbarPeer;
        return m_sim.setPeers(QJsonArray{peer});
    }

private Q_SLOTS:
    // Runs before every data row too, so no row sees the peer of the one before.
    void init() { m_sim({{"op", "reset"}}); }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // The bar's menus come from their builders, each where the peer allows it.
    void remoteControls_data()
    {
        // "present" is checked for order as well as presence, "absent" for absence alone. A
        // control named in neither list goes unchecked, such as chatMenu with three displays.
        QTest::addColumn<QJsonObject>("peer");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("one display") << QJsonObject{{"displays", hostedDisplays(1)}}
                                     << QStringList{"pinButton", "controlMenu", "displayMenuButton", "keyboardMenu", "chatMenu",
                                                    "closeButton"}
                                     << QStringList{"monitorMenuControl", "mobileActionsButton"};
        QTest::newRow("three displays") << QJsonObject{{"displays", hostedDisplays(3)}}
                                        << QStringList{"pinButton", "monitorMenuControl", "controlMenu", "displayMenuButton",
                                                       "keyboardMenu", "closeButton"}
                                        << QStringList{"mobileActionsButton"};
        QTest::newRow("android") << QJsonObject{{"platform", "Android"}, {"displays", hostedDisplays(1)}}
                                 << QStringList{"pinButton", "mobileActionsButton", "controlMenu", "displayMenuButton"}
                                 << QStringList{"monitorMenuControl"};
    }
    void remoteControls()
    {
        QFETCH(QJsonObject, peer);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QVERIFY(setPeer(peer));
        TestWindow window;
        HostedToolbarPage page(window);
        QVERIFY(page.firstImage(m_sim));
        // The toolbar starts once its flags loaded; it shows expanded.
        QTRY_VERIFY(page.page->toolbar() && page.page->toolbar()->isShown());
        // The list is read once after this wait, so the order and the absences are judged on the
        // same snapshot.
        QTRY_VERIFY(page.controls().contains(QStringLiteral("closeButton")));
        const QStringList shown = page.controls();
        int last = -1;
        for (const QString &name : present) {
            const int at = shown.indexOf(name);
            // One comparison catches both a missing and a misplaced name. indexOf() gives -1 for a
            // missing one, which is never above "last", as that starts at -1; a name found at 2
            // after one found at 3 fails too.
            QVERIFY2(at > last, qPrintable(name + QStringLiteral(" in ") + shown.join(QLatin1Char(','))));
            last = at;
        }
        for (const QString &name : absent)
            QVERIFY2(!shown.contains(name), qPrintable(name));
    }

    // The first image registers the toolbar's actions as shortcut handlers,
    // the control actions' and the other lists' alike.
    void firstImageRegistersShortcuts()
    {
        QVERIFY(setPeer({{"displays", hostedDisplays(1)}}));
        TestWindow window;
        HostedToolbarPage page(window);
        QVERIFY(page.firstImage(m_sim));
        auto shortcuts = std::dynamic_pointer_cast<input::ShortcutModel>(page.ffi->shortcutModel);
        QVERIFY(shortcuts);
        QTRY_VERIFY(shortcuts->hasHandler(QStringLiteral("insert_lock")));
        QTRY_VERIFY(shortcuts->hasHandler(QStringLiteral("view_mode_original")));
        QTRY_VERIFY(shortcuts->hasHandler(QStringLiteral("toggle_mute")));
    }

    // A Mac OS peer offers the layout chooser at its first image.
    void layoutChooserAtFirstImage()
    {
        QVERIFY(setPeer({{"platform", "Mac OS"}, {"displays", hostedDisplays(1)}}));
        TestWindow window;
        // Awaited before the page exists, so the setting is in place when the first image comes.
        await(window.core().setLocalKbLayoutType(QString()));
        HostedToolbarPage page(window);
        QVERIFY(page.firstImage(m_sim));
        QTRY_VERIFY(page.ffi->dialogManager().dialogWidget(remote::kbLayoutTypeChooserTag()));
        page.ffi->dialogManager().dismissAll();
    }

    // The Wayland keyboard consent goes with its session, and stays with a
    // session handed to another window.
    void waylandConsentGoesWithTheSession_data()
    {
        QTest::addColumn<bool>("movedOn");
        QTest::newRow("closed") << false;
        QTest::newRow("moved to another window") << true;
    }
    void waylandConsentGoesWithTheSession()
    {
        QFETCH(bool, movedOn);
        QVERIFY(setPeer({{"displays", hostedDisplays(1)}}));
        TestWindow window;
        // On the heap, so that the page can go in the middle of the test while the window and its
        // engine stay to be asked.
        auto page = std::make_unique<HostedToolbarPage>(window);
        QVERIFY(page->firstImage(m_sim));
        // Copied, because the fixture and its session object are gone when the id is used again.
        const QString sessionId = page->ffi->sessionId;
        remote::setWaylandKeyboardPromptSuppressedForConnection(window.engine, sessionId);
        // Has to come before the reset, since the page's disposal is what decides whether the
        // session closes.
        if (movedOn)
            remote::CloseSessionOnDispose::of(window.engine, shell::WindowType::RemoteDesktop)->keepOpen(kHostedToolbarPeer);
        page.reset();
        QCOMPARE(remote::isWaylandKeyboardPromptSuppressedForConnection(window.engine, sessionId), movedOn);
        // The kept session outlived its page, so the test closes it itself.
        if (movedOn)
            await(window.core().sessionClose(sessionId));
    }

    // A custom scale chosen on the slider is the peer's: a new page of the
    // same peer (a reconnect, a moved tab) shows the session at it again.
    void customScaleHoldsAcrossPages()
    {
        QVERIFY(setPeer({{"displays", hostedDisplays(1)}}));
        TestWindow window;
        {
            HostedToolbarPage page(window);
            QVERIFY(page.firstImage(m_sim));
            remote::CustomScaleControls controls(page.ffi, {});
            QTRY_VERIFY(controls.isLoaded());
            controls.onSliderChanged(remote::mapCustomScalePercentToPos(150));
            // The slider's change is held back for the debounce time; moving the test clock by it
            // avoids a real wait.
            window.clock->advance(remote::CustomScaleControls::kDebounce);
            QTRY_COMPARE(page.ffi->canvasModel->scale, 1.5);
        }
        // The first page and its controls were destroyed with the block above, so the scale seen
        // here cannot come from their widgets.
        HostedToolbarPage again(window);
        QVERIFY(again.firstImage(m_sim));
        QTRY_COMPARE(again.ffi->canvasModel->scale, 1.5);
        remote::CustomScaleControls controls(again.ffi, {});
        QTRY_VERIFY(controls.isLoaded());
        // The controls count in percent, the canvas in a factor: 150 here is the 1.5 above.
        QCOMPARE(controls.scaleValue(), 150);
    }

    // A camera page's bar has the same menus but the keyboard's.
    void cameraControls()
    {
        QVERIFY(setPeer({{"displays", hostedDisplays(1)}}));
        TestWindow window;
        remote::TabArguments arguments = *remote::TabArguments::parse(QJsonObject{{"id", kHostedToolbarPeer}});
        QPointer<remote::ViewCameraPage> page =
            new remote::ViewCameraPage(window.engine, arguments, std::make_shared<remote::ToolbarState>(window.core()), {});
        page->resize(1000, 700);
        page->show();
        auto *toolbar = page->findChild<remote::RemoteToolbar *>();
        QVERIFY(toolbar);
        QTRY_VERIFY(toolbar->isShown());
        QTRY_VERIFY(HostedToolbarPage::shownControls(toolbar).contains(QStringLiteral("closeButton")));
        const QStringList shown = HostedToolbarPage::shownControls(toolbar);
        QVERIFY(shown.contains(QStringLiteral("controlMenu")));
        QVERIFY(shown.contains(QStringLiteral("displayMenuButton")));
        // Means something only after the wait for closeButton, since an unfilled bar would lack
        // the keyboard menu as well.
        QVERIFY(!shown.contains(QStringLiteral("keyboardMenu")));
        // The same order of teardown as in HostedToolbarPage, which this page does not use.
        delete page.data();
        QTRY_COMPARE(session::closingSessions(), 0);
        window.barrier();
    }
};

TAVELIN_TEST(TstPageToolbar)
#include "tst_page_toolbar.moc"
