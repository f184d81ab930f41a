// The floating panels over the remote view: remembered positions (read,
// written once a move settles, written on close), keeping a panel inside
// the window and dragging it, the mobile bar's size, the quality monitor.
#include "manual_session_clock.h"
#include "session_fixture.h"
#include "test_main.h"

#include "cm/chat_model.h"
#include "remote/draggable.h"
#include "remote/draggable_chat_window.h"
#include "remote/draggable_mobile_actions.h"
#include "dialogs/chat_page.h"
#include "engine/fake_window_plugins.h"
#include "remote/remote_page.h"
#include "remote/session_view.h"
#include "remote/toolbar/tab_toolbar_state.h"
#include "remote/toolbar/toolbar_frame.h"
#include "session/canvas_model.h"
#include "session/ffi_model.h"
#include "session/quality_monitor_model.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include <memory>

using namespace quillon;
using namespace quillon::remote;
using namespace tavelin::test;

namespace {

// A local option store that counts its writes.
struct OptionStore
{
    QHash<QString, QString> values;
    QList<QPair<QString, QString>> writes;

    // The window's positions, filed before a panel asks for them.
    std::shared_ptr<DraggablePositions> positionsOf(TestWindow &window)
    {
        auto positions = std::make_shared<DraggablePositions>(
            *window.clock, [this](const QString &k) { return values.value(k); },
            [this](const QString &k, const QString &v) {
                values[k] = v;
                writes.append({k, v});
            });
        window.engine.registry().put(positions);
        positions->load();
        return positions;
    }

    std::unique_ptr<DraggableKeyPosition> position(const QString &key, ManualSessionClock &clock)
    {
        return std::make_unique<DraggableKeyPosition>(
            key, clock, [this](const QString &k) { return values.value(k); },
            [this](const QString &k, const QString &v) {
                values[k] = v;
                writes.append({k, v});
            });
    }
};

const QString kPanelsAndroidPeer = QStringLiteral("370000011");
const QString kPanelsWindowsPeer = QStringLiteral("370000012");

// A remote page on the stand-in core, its window's plug-in faked, shown
// once the peer's first picture is there.
struct PanelsPage
{
    PanelsPage(TestWindow &window, const SimControl &sim, const QString &peer) : window(window), manager(size)
    {
        remote::RemotePageConfig config;
        config.arguments = *remote::TabArguments::parse(QJsonObject{{"id", peer}});
        config.toolbarState = std::make_shared<remote::ToolbarState>(window.core());
        config.window = &manager;
        page = new remote::RemotePage(window.engine, std::move(config));
        page->resize(1000, 800);
        page->show();
        ffi = page->ffi();
        firstImage = QTest::qWaitFor([this] { return ffi->ffiModel->pi.isSet->value(); }, 10000)
                     && QTest::qWaitFor([this, &sim] { return sim.step(ffi->sessionId, 1), !ffi->ffiModel->waitingForFirstImage.value(); },
                                        10000);
    }
    ~PanelsPage()
    {
        delete page.data();
        QTRY_COMPARE(session::closingSessions(), 0);
        window.barrier();
    }

    TestWindow &window;
    engine::FakeWindowSize size;
    engine::FakeWindowManager manager;
    QPointer<remote::RemotePage> page;
    std::shared_ptr<session::FFI> ffi;
    bool firstImage = false;
};

const QString kChat = QStringLiteral("draggablePositionChat");
const QString kMobile = QStringLiteral("draggablePositionMobile");

// A left-button drag on handle: a press, then moves by each step.
void dragBy(QWidget *handle, const QList<QPoint> &steps)
{
    QPoint local(5, 5);
    QPoint global(500, 500);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &press);
    for (const QPoint &step : steps) {
        local += step;
        global += step;
        QMouseEvent move(QEvent::MouseMove, local, global, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &release);
}

} // namespace

class TstSessionPanels : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

private Q_SLOTS:
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    void storedPosition_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QPointF>("position");
        const QPointF invalid = DraggableKeyPosition::invalidMarker();
        QTest::newRow("two numbers") << "20.0,80.0" << QPointF(20, 80);
        QTest::newRow("negative and fractional") << "-3.5,1e2" << QPointF(-3.5, 100);
        QTest::newRow("semicolon: one part") << "20.0;80.0" << invalid;
        QTest::newRow("three parts") << "1,2,3" << invalid;
        QTest::newRow("empty") << "" << invalid;
        QTest::newRow("not a number") << "nan,1" << invalid;
        QTest::newRow("infinite") << "1,inf" << invalid;
        QTest::newRow("words") << "left,top" << invalid;
        QTest::newRow("one empty part") << "20," << invalid;
    }
    void storedPosition()
    {
        QFETCH(QString, stored);
        QFETCH(QPointF, position);
        ManualSessionClock clock;
        OptionStore store;
        store.values[kChat] = stored;
        auto chat = store.position(kChat, clock);
        chat->load();
        QCOMPARE(chat->position(), position);
        QCOMPARE(chat->isInvalid(), position == DraggableKeyPosition::invalidMarker());
    }

    void storedForm_data()
    {
        QTest::addColumn<QPointF>("position");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole numbers") << QPointF(20, 80) << "20.0,80.0";
        QTest::newRow("fractions") << QPointF(0.1, -12.25) << "0.1,-12.25";
        QTest::newRow("a third") << QPointF(1.0 / 3, 0) << "0.3333333333333333,0.0";
    }
    void storedForm()
    {
        QFETCH(QPointF, position);
        QFETCH(QString, text);
        QCOMPARE(DraggableKeyPosition::storedForm(position), text);
        QCOMPARE(DraggableKeyPosition::parse(text), position);
    }

    // Moves within 500 ms of each other are stored once, with the last
    // position; a move still waiting is written when the window closes.
    void storesOnceMovesSettle()
    {
        ManualSessionClock clock;
        OptionStore store;
        auto chat = store.position(kChat, clock);
        chat->load();
        chat->update(QPointF(10, 10));
        clock.advance(std::chrono::milliseconds(200));
        chat->update(QPointF(20, 10));
        clock.advance(std::chrono::milliseconds(200));
        chat->update(QPointF(30, 15.5));
        clock.advance(std::chrono::milliseconds(499));
        QVERIFY(store.writes.isEmpty());
        clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(store.writes, (QList<QPair<QString, QString>>{{kChat, QStringLiteral("30.0,15.5")}}));

        chat->update(QPointF(40, 50));
        clock.advance(std::chrono::milliseconds(100));
        chat.reset();
        QCOMPARE(store.writes.size(), 2);
        QCOMPARE(store.values[kChat], QStringLiteral("40.0,50.0"));
        clock.advance(std::chrono::milliseconds(1000));
        QCOMPARE(store.writes.size(), 2);
    }

    // At build time a panel is kept inside the window with 28 free at the
    // bottom; a move only when the position changes.
    void tryAdjust_data()
    {
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("to");
        QTest::newRow("sticks out bottom right") << QPointF(900, 700) << QSizeF(1000, 800) << 1.0 << QPointF(750, 422);
        QTest::newRow("inside") << QPointF(100, 100) << QSizeF(1000, 800) << 1.0 << QPointF(100, 100);
        QTest::newRow("window smaller than the panel") << QPointF(50, 50) << QSizeF(200, 300) << 1.0 << QPointF(0, 0);
        QTest::newRow("scaled panel") << QPointF(900, 700) << QSizeF(1000, 800) << 2.0 << QPointF(500, 72);
    }
    void tryAdjust()
    {
        QFETCH(QPointF, from);
        QFETCH(QSizeF, window);
        QFETCH(double, scale);
        QFETCH(QPointF, to);
        ManualSessionClock clock;
        OptionStore store;
        auto chat = store.position(kChat, clock);
        chat->load();
        chat->update(from);
        clock.advance(std::chrono::milliseconds(500));
        const int writes = store.writes.size();
        chat->tryAdjust(window, 250, 350, scale);
        QCOMPARE(chat->position(), to);
        clock.advance(std::chrono::milliseconds(500));
        QCOMPARE(store.writes.size(), writes + (from == to ? 0 : 1));
    }

    // Drags stop at every edge, without the bottom band.
    void drag_data()
    {
        QTest::addColumn<QPointF>("delta");
        QTest::addColumn<QPointF>("to");
        QTest::newRow("past the left and top") << QPointF(-500, -500) << QPointF(0, 0);
        QTest::newRow("past the right and bottom") << QPointF(2000, 2000) << QPointF(1000 - 250, 800 - 350);
        QTest::newRow("inside") << QPointF(15, -5) << QPointF(115, 95);
    }
    void drag()
    {
        QFETCH(QPointF, delta);
        QFETCH(QPointF, to);
        QCOMPARE(draggable::dragged(QPointF(100, 100), delta, QSizeF(1000, 800), QSizeF(250, 350)), to);
    }

    void mobileActions()
    {
        QCOMPARE(draggable::mobileActionsScale(0.3), 0.85);
        QCOMPARE(draggable::mobileActionsScale(1), 2.0);
        QCOMPARE(draggable::mobileActionsSize(2), QSizeF(400, 90));
        QCOMPARE(draggable::mobileActionsStart(QSizeF(1000, 800), 2), QPointF(300, 550));
    }

    void qualityMonitorRows_data()
    {
        QTest::addColumn<std::optional<QString>>("fps");
        QTest::addColumn<std::optional<QString>>("delay");
        QTest::addColumn<QString>("fpsRow");
        QTest::addColumn<QString>("delayRow");
        QTest::newRow("no frames") << std::optional<QString>(QStringLiteral("0 0")) << std::optional<QString>(QStringLiteral("35")) << "0 0"
                                   << "0ms";
        QTest::newRow("frames") << std::optional<QString>(QStringLiteral("30")) << std::optional<QString>(QStringLiteral("35")) << "30"
                                << "35ms";
        QTest::newRow("no fps") << std::optional<QString>() << std::optional<QString>(QStringLiteral("35")) << "-" << "0ms";
        QTest::newRow("no delay") << std::optional<QString>(QStringLiteral("30")) << std::optional<QString>() << "30" << "-ms";
    }
    void qualityMonitorRows()
    {
        QFETCH(std::optional<QString>, fps);
        QFETCH(std::optional<QString>, delay);
        QFETCH(QString, fpsRow);
        QFETCH(QString, delayRow);
        session::QualityMonitorData data;
        data.fps = fps;
        data.delay = delay;
        data.targetBitrate = QStringLiteral("2048");
        data.codecFormat = QStringLiteral("VP9");
        const QList<QPair<QString, QString>> rows = remote::qualityMonitorRows(data);
        const QList<QPair<QString, QString>> expected{{"Speed", "-"},         {"FPS", fpsRow}, {"Delay", delayRow}, {"Target Bitrate", "2048kb"},
                                                      {"Codec", "VP9"}, {"Chroma", "-"}};
        QCOMPARE(rows, expected);
        data.targetBitrate.reset();
        QCOMPARE(remote::qualityMonitorRows(data).at(3).second, QStringLiteral("-kb"));
    }
    // The chat window opens at the stored place, else at its start (then
    // stored), and is moved inside the page with 28 free at the bottom.
    void chatWindowPlace_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QSize>("layer");
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<QPoint>("in300x400");
        QTest::newRow("stored") << "20.0,80.0" << QSize(1000, 800) << QPointF(20, 80) << QPoint(20, 22);
        QTest::newRow("sticks out bottom right") << "900.0,700.0" << QSize(1000, 800) << QPointF(1000 - 250, 800 - 28 - 350)
                                                 << QPoint(50, 22);
        QTest::newRow("page smaller than the window") << "900.0,700.0" << QSize(200, 300) << QPointF(0, 0) << QPoint(0, 0);
        QTest::newRow("nothing stored: the start") << "20.0;80.0" << QSize(1000, 800) << QPointF(30, 40) << QPoint(30, 22);
    }
    void chatWindowPlace()
    {
        QFETCH(QString, stored);
        QFETCH(QSize, layer);
        QFETCH(QPointF, at);
        QFETCH(QPoint, in300x400);
        OptionStore store;
        TestWindow window;
        store.values[kChat] = stored;
        auto positions = store.positionsOf(window);
        QWidget page;
        page.resize(layer);
        auto chat = window.windowSession->chatModel;
        DraggableChatWindow panel(window.engine, QPointF(30, 40), chat, &page);
        QCOMPARE(panel.pos(), at.toPoint());
        QCOMPARE(panel.size(), QSize(250, 350));
        QCOMPARE(positions->chat.position(), at);
        window.clock->advance(std::chrono::milliseconds(500));
        const bool moved = DraggableKeyPosition::parse(stored) != at;
        QCOMPARE(store.writes.size(), moved ? 1 : 0);
        if (moved)
            QCOMPARE(store.values[kChat], DraggableKeyPosition::storedForm(at));
        // A smaller page moves it in again.
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.resize(300, 400);
        QCOMPARE(panel.pos(), in300x400);
    }

    // Drags on the title bar stop at every edge (no bottom band), tell the
    // chat model, and are stored once 500 ms after the last; a window that
    // goes 100 ms after a drag still stores it.
    void chatWindowDrags()
    {
        OptionStore store;
        TestWindow window;
        store.values[kChat] = QStringLiteral("100.0,100.0");
        store.positionsOf(window);
        QWidget page;
        page.resize(1000, 800);
        auto chat = window.windowSession->chatModel;
        auto panel = std::make_unique<DraggableChatWindow>(window.engine, QPointF(), chat, &page);
        auto *title = panel->findChild<QWidget *>(QStringLiteral("chatTitleBar"));
        QVERIFY(title);
        QCOMPARE(title->height(), 38);

        dragBy(title, {QPoint(-500, -50)});
        QCOMPARE(panel->pos(), QPoint(0, 50));
        window.clock->advance(std::chrono::milliseconds(200));
        dragBy(title, {QPoint(400, 0), QPoint(2000, 2000)});
        QCOMPARE(panel->pos(), QPoint(1000 - 250, 800 - 350));
        window.clock->advance(std::chrono::milliseconds(200));
        dragBy(title, {QPoint(-20, -30)});
        QCOMPARE(panel->pos(), QPoint(730, 420));
        QCOMPARE(chat->chatWindowPosition(), QPointF(730, 420));
        window.clock->advance(std::chrono::milliseconds(499));
        QVERIFY(store.writes.isEmpty());
        window.clock->advance(std::chrono::milliseconds(1));
        QCOMPARE(store.writes, (QList<QPair<QString, QString>>{{kChat, QStringLiteral("730.0,420.0")}}));

        dragBy(title, {QPoint(-30, 0)});
        window.clock->advance(std::chrono::milliseconds(100));
        panel.reset();
        QCOMPARE(store.writes.size(), 2);
        QCOMPARE(store.values[kChat], QStringLiteral("700.0,420.0"));
        window.clock->advance(std::chrono::milliseconds(1000));
        QCOMPARE(store.writes.size(), 2);
    }

    // The title bar is drawn in the window's theme: its "Chat" and close
    // cross stay readable in both.
    void chatWindowTitleInTheTheme_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void chatWindowTitleInTheTheme()
    {
        QFETCH(bool, dark);
        OptionStore store;
        TestWindow window;
        store.positionsOf(window);
        QWidget page;
        page.resize(600, 500);
        shell::MyTheme::apply(&page, dark ? shell::ThemeMode::dark : shell::ThemeMode::light);
        auto chat = window.windowSession->chatModel;
        auto panel = std::make_unique<DraggableChatWindow>(window.engine, QPointF(10, 10), chat, &page);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto *title = panel->findChild<QWidget *>(QStringLiteral("chatTitleBar"));
        auto *label = panel->findChild<QLabel *>(QStringLiteral("chatTitle"));
        QVERIFY(title && label);
        const QImage shot = panel->grab().toImage();
        const QColor background = shot.pixelColor(title->mapTo(panel.get(), QPoint(title->width() / 2, title->height() / 2)));
        QCOMPARE(background.rgb(), shell::MyTheme::of(&page).scaffoldBackground.rgb());
        const QColor text = label->palette().color(label->foregroundRole());
        QVERIFY2(qAbs(text.lightness() - background.lightness()) > 120,
                 qPrintable(text.name() + QStringLiteral(" on ") + background.name()));
    }

    // The window comes and goes with the chat model; a press outside it
    // clears the page's block and dims its title, a press inside makes it
    // active again; a new window of the session opens where the last was
    // dragged, unless the window has a stored place.
    void chatWindowFollowsTheModel()
    {
        OptionStore store;
        TestWindow window;
        auto positions = store.positionsOf(window);
        QWidget page;
        page.resize(1000, 800);
        QLineEdit view(&page);
        auto chat = window.windowSession->chatModel;
        auto blocked = std::make_shared<engine::Observable<bool>>(false);
        chat->setOverlayState(blocked);
        SessionPanels *panels = mountSessionPanels(&page, window.engine, chat, &view);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(!panels->chatWindow());

        chat->toggleChatOverlay(QPointF(10, 20));
        QPointer<DraggableChatWindow> panel = panels->chatWindow();
        QVERIFY(panel && panel->isVisible());
        QCOMPARE(panel->pos(), QPoint(10, 20));
        QVERIFY(chat->chatWindowActive.value());
        QVERIFY(blocked->value());
        auto *opacity = qobject_cast<QGraphicsOpacityEffect *>(panel->titleGroup()->graphicsEffect());
        QVERIFY(opacity);
        QCOMPARE(opacity->opacity(), 1.0);
        // The page's blocking layer took a press outside.
        blocked->set(false);
        QVERIFY(!chat->chatWindowActive.value());
        QCOMPARE(opacity->opacity(), 0.4);
        QTest::mouseClick(static_cast<QWidget *>(panel->page()), Qt::LeftButton);
        QVERIFY(chat->chatWindowActive.value());
        QVERIFY(blocked->value());
        QCOMPARE(opacity->opacity(), 1.0);

        auto *close = panel->findChild<QWidget *>(QStringLiteral("chatClose"));
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!chat->isChatOverlayShown());
        QVERIFY(!panels->chatWindow());
        QVERIFY(!blocked->value());
        QTRY_VERIFY(!panel);
        QVERIFY(view.hasFocus());

        // Another window of this session: the stored place wins over the
        // session's last one.
        chat->setChatWindowPosition(QPointF(300, 200));
        chat->toggleChatOverlay();
        QVERIFY(panels->chatWindow());
        QCOMPARE(panels->chatWindow()->pos(), QPoint(10, 20));
        positions->chat.update(DraggableKeyPosition::invalidMarker());
        chat->toggleChatOverlay();
        chat->toggleChatOverlay();
        QCOMPARE(panels->chatWindow()->pos(), QPoint(300, 200));
        delete panels;
        chat->setOverlayState(nullptr);
    }

    // The mobile bar: twice the canvas scale, not below 0.85; at the bottom
    // centre until it has a place; its keys and its hide; the session's
    // manager removes it and stores the flag.
    void mobileActionsBar_data()
    {
        QTest::addColumn<double>("canvasScale");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("small canvas") << 0.3 << QString() << QRect(415, 694, 170, 38);
        QTest::newRow("canvas 1") << 1.0 << QString() << QRect(300, 550, 400, 90);
        QTest::newRow("stored, sticking out") << 1.0 << "900.0,790.0" << QRect(600, 682, 400, 90);
    }
    void mobileActionsBar()
    {
        QFETCH(double, canvasScale);
        QFETCH(QString, stored);
        QFETCH(QRect, geometry);
        OptionStore store;
        TestWindow window;
        store.values[kMobile] = stored;
        auto positions = store.positionsOf(window);
        auto ffi = window.windowSession;
        ffi->canvasModel->scale = canvasScale;
        QWidget page;
        page.resize(1000, 800);
        int hides = 0;
        DraggableMobileActions *bar = makeMobileActionsOverlayEntry([&hides] { ++hides; }, ffi, window.engine, &page);
        QCOMPARE(bar->scale(), std::max(0.85, canvasScale * 2));
        QCOMPARE(bar->geometry(), geometry);
        QCOMPARE(ffi->dialogManager().mobileActionsOverlayEntry(), bar);
        auto *hide = bar->findChild<QAbstractButton *>(QStringLiteral("mobileHide"));
        QVERIFY(hide);
        hide->click();
        QCOMPARE(hides, 1);
        window.clock->advance(std::chrono::milliseconds(500));
        QCOMPARE(store.values[kMobile], DraggableKeyPosition::storedForm(positions->mobile.position()));

        QPointer<QWidget> alive(bar);
        QStringList written;
        ffi->dialogManager().setLocalOptionAccess({}, [&written](const QString &key, const QString &value) { written << key + "=" + value; });
        hideMobileActionsOverlay(*ffi);
        QVERIFY(!ffi->dialogManager().mobileActionsOverlayEntry());
        QVERIFY(!ffi->dialogManager().mobileActionsVisible());
        QCOMPARE(written, QStringList{QStringLiteral("showMobileActions=N")});
        QTRY_VERIFY(!alive);
        // Nothing left to hide.
        hideMobileActionsOverlay(*ffi);
        QCOMPARE(written.size(), 1);
        ffi->dialogManager().setLocalOptionAccess({}, {});
    }

    // The page shows the bar over the view of an Android peer while the
    // session's flag is on, under the toolbar; the flag turned off (by the
    // toolbar's button or the bar's own hide) takes it away, and closing the
    // page leaves the stored choice alone.
    void mobileActionsOnThePage_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("shown");
        QTest::newRow("Android peer") << kPanelsAndroidPeer << true;
        QTest::newRow("Windows peer") << kPanelsWindowsPeer << false;
    }
    void mobileActionsOnThePage()
    {
        QFETCH(QString, peer);
        QFETCH(bool, shown);
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kPanelsAndroidPeer}, {"platform", "Android"}, {"version", "1.4.5"}},
                                          QJsonObject{{"id", kPanelsWindowsPeer}}}));
        OptionStore store;
        TestWindow window;
        store.positionsOf(window);
        QStringList written;
        {
            PanelsPage fixture(window, m_sim, peer);
            QVERIFY(fixture.firstImage);
            auto &manager = fixture.ffi->dialogManager();
            manager.setLocalOptionAccess({}, [&written](const QString &key, const QString &value) { written << key + "=" + value; });
            QVERIFY(manager.mobileActionsVisible());
            QPointer<DraggableMobileActions> bar = fixture.page->mobileActions();
            QCOMPARE(bar != nullptr, shown);
            if (!shown) {
                // Switching the flag does not make a bar for a desktop peer.
                manager.setMobileActionsOverlayVisible(false);
                manager.setMobileActionsOverlayVisible(true);
                QVERIFY(!fixture.page->mobileActions());
                manager.setLocalOptionAccess({}, {});
                return;
            }
            QCOMPARE(bar->parentWidget(), static_cast<QWidget *>(fixture.page->view()));
            QVERIFY(bar->isVisible());
            QCOMPARE(manager.mobileActionsOverlayEntry(), bar.data());
            // Under the toolbar: the toolbar comes later among the view's children.
            QVERIFY(fixture.page->toolbar());
            const QObjectList stack = fixture.page->view()->children();
            QVERIFY(stack.indexOf(bar.data()) < stack.indexOf(fixture.page->toolbar()));

            // The toolbar's button.
            manager.setMobileActionsOverlayVisible(false);
            QVERIFY(!fixture.page->mobileActions());
            QTRY_VERIFY(!bar);
            manager.setMobileActionsOverlayVisible(true);
            bar = fixture.page->mobileActions();
            QVERIFY(bar && bar->isVisible());

            // The bar's own hide: the flag goes off and is stored.
            written.clear();
            auto *hide = bar->findChild<QAbstractButton *>(QStringLiteral("mobileHide"));
            QVERIFY(hide);
            QTest::mouseClick(hide, Qt::LeftButton);
            QVERIFY(!manager.mobileActionsVisible());
            QCOMPARE(written, QStringList{QStringLiteral("showMobileActions=N")});
            QTRY_VERIFY(!bar);
            QVERIFY(!fixture.page->mobileActions());

            manager.setMobileActionsOverlayVisible(true);
            QVERIFY(fixture.page->mobileActions());
            written.clear();
        }
        // The page went with its bar shown: nothing stored.
        QCOMPARE(written, QStringList());
    }

    // The page's blockable layer drives the chat window: opening it blocks
    // the page, a press beside it only unblocks and dims the window, a press
    // on it takes it again; the window stays above the blocking layer, and
    // the page's new layer after the first picture is the one that counts.
    void chatWindowOnThePage()
    {
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{{"id", kPanelsWindowsPeer}}}));
        OptionStore store;
        TestWindow window;
        store.positionsOf(window);
        PanelsPage fixture(window, m_sim, kPanelsWindowsPeer);
        QVERIFY(fixture.firstImage);
        QCOMPARE(fixture.page->overlayHolder(), RemotePage::OverlayHolder::body);
        auto chat = fixture.ffi->chatModel;
        BlockableOverlayState &overlay = fixture.page->overlayState();
        QVERIFY(!overlay.middleBlocked());

        chat->toggleChatOverlay(QPointF(20, 30));
        QVERIFY(overlay.middleBlocked());
        QWidget *layer = overlay.layer();
        QTRY_VERIFY(layer->isVisible());
        QPointer<QWidget> chatWindow = fixture.page->chatMount();
        QVERIFY(chatWindow && chatWindow->isVisible());
        // A press on the chat window reaches it, not the blocking layer.
        QVERIFY(chatWindow->isAncestorOf(fixture.page->childAt(QPoint(20 + 100, 30 + 200))));

        // A press beside it: only the block goes, the window dims.
        const QPoint beside(700, 500);
        QCOMPARE(fixture.page->childAt(beside), layer);
        QTest::mouseClick(layer, Qt::LeftButton, {}, beside);
        QVERIFY(!overlay.middleBlocked());
        QVERIFY(!chat->chatWindowActive.value());
        QVERIFY(chat->isChatOverlayShown());
        // The next press reaches the page.
        QTRY_VERIFY(fixture.page->childAt(beside) != layer);

        // A press on the window blocks the page again.
        QTest::mouseClick(static_cast<QWidget *>(fixture.page->chatMount()->findChild<dialogs::ChatPage *>()), Qt::LeftButton);
        QVERIFY(chat->chatWindowActive.value());
        QVERIFY(overlay.middleBlocked());
        QVERIFY(!fixture.page->windowsCanFocusRemoteInput());

        chat->hideChatWindowOverlay();
        QVERIFY(!overlay.middleBlocked());
        QVERIFY(fixture.page->windowsCanFocusRemoteInput());
        QTRY_VERIFY(!chatWindow);
    }
};

TAVELIN_TEST(TstSessionPanels)

#include "tst_session_panels.moc"
