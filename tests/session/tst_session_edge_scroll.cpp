// Edge scrolling: pushes into the band along the view's edges scroll the
// canvas's real scroll bars, the main window moves the system cursor back,
// and a frame ticker takes over for good once it cannot.
#include "session_fixture.h"
#include "test_main.h"

#include "engine/fake_window_plugins.h"
#include "engine/method_channel.h"
#include "engine/multi_window.h"
#include "remote/scroll_bar_controller.h"
#include "session/canvas_model.h"
#include "shell/app_entry.h"
#include "shell/multi_window_manager.h"

#include <QScrollBar>
#include <QTest>

using namespace quillon;
using namespace quillon::session;
using namespace tavelin::test;

namespace {

// A window of the multi-window plug-in whose engine a test window owns.
struct BorrowedSubWindow : engine::SubWindow
{
    explicit BorrowedSubWindow(engine::Engine &engine) : m_engine(engine), m_manager(m_size) {}
    engine::Engine &engine() override { return m_engine; }
    engine::WindowManager &windowManager() override { return m_manager; }
    engine::WindowSize &windowSize() override { return m_size; }

    engine::Engine &m_engine;
    engine::FakeWindowSize m_size;
    engine::FakeWindowManager m_manager;
};

// Ticks when the test says so.
struct ManualFrameTicker : FrameTicker
{
    explicit ManualFrameTicker(TickHandler handler) : onTick(std::move(handler)) {}
    void start() override { active = true; }
    void stop() override { active = false; }
    bool isActive() const override { return active; }
    void tick(std::chrono::milliseconds elapsed)
    {
        if (active)
            onTick(elapsed);
    }

    TickHandler onTick;
    bool active = false;
};

// The main window (window 0) and the test window as window 1; the main
// window's host channel answers "bumpMouse" from a list.
struct MainWindowHarness
{
    explicit MainWindowHarness(TestWindow &window)
        : mainManager(mainSize)
        , plugin([&window](int64_t, const QString &) { return std::make_unique<BorrowedSubWindow>(window.engine); })
    {
        plugin.registerMainWindow(mainEngine, mainManager, mainSize);
        plugin.setMethodHandler(0, [this](QString method, QVariant argument, int64_t from) {
            return shell::QuillonMultiWindowManager::instance(mainEngine).handleMainCall(std::move(method), std::move(argument), from);
        });
        plugin.createWindow(QString());
        mainEngine.methodChannel(QLatin1String(tavelin::kHostChannelName))
            .setMethodCallHandler([this](const QString &method, const QVariant &arguments) -> QCoro::Task<QVariant> {
                if (method != QLatin1String("bumpMouse"))
                    co_return QVariant();
                bumps.append(arguments.toMap());
                co_return answers.isEmpty() ? QVariant(false) : answers.takeFirst();
            });
    }

    engine::Engine mainEngine;
    engine::FakeWindowSize mainSize;
    engine::FakeWindowManager mainManager;
    engine::MultiWindow plugin;
    QList<QVariantMap> bumps;
    QList<QVariant> answers;
};

QVariantMap bump(int dx, int dy)
{
    return QVariantMap{{QStringLiteral("dx"), dx}, {QStringLiteral("dy"), dy}};
}

} // namespace

class TstSessionEdgeScroll : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pushesScrollAndFallBackToTheTicker()
    {
        TestWindow window;
        MainWindowHarness main(window);
        auto ffi = FFI::create(window.engine);
        CanvasModel &canvas = *ffi->canvasModel;
        QScrollBar horizontalBar(Qt::Horizontal);
        horizontalBar.setRange(0, 1120);
        horizontalBar.setValue(200);
        QScrollBar verticalBar(Qt::Vertical);
        verticalBar.setRange(0, 0);
        remote::ScrollBarController horizontal(&horizontalBar);
        remote::ScrollBarController vertical(&verticalBar);
        canvas.horizontal = &horizontal;
        canvas.vertical = &vertical;
        canvas.size = QSizeF(800, 600);
        ManualFrameTicker *ticker = nullptr;
        canvas.initializeEdgeScrollFallback([&ticker](FrameTicker::TickHandler onTick) {
            auto made = std::make_unique<ManualFrameTicker>(std::move(onTick));
            ticker = made.get();
            return made;
        });
        QVERIFY(ticker);

        // Inactive until the pointer enters; entering through the band
        // scrolls nothing until the pointer was inside (100, 100, 700, 500).
        await(canvas.edgeScrollMouse(30, 300));
        canvas.rearmEdgeScroll();
        for (QPointF p : {QPointF(10, 10), QPointF(50, 300), QPointF(400, 99), QPointF(700, 300), QPointF(400, 500)})
            await(canvas.edgeScrollMouse(p.x(), p.y()));
        QCOMPARE(canvas.edgeScrollState, EdgeScrollState::armed);
        QCOMPARE(horizontalBar.value(), 200);
        await(canvas.edgeScrollMouse(100, 100));
        QCOMPARE(canvas.edgeScrollState, EdgeScrollState::active);
        QVERIFY(main.bumps.isEmpty());

        main.answers = {true, true, false};
        await(canvas.edgeScrollMouse(30, 300));
        QCOMPARE(main.bumps, QList<QVariantMap>({bump(71, 0)}));
        QCOMPARE(horizontalBar.value(), 130);
        QCOMPARE(canvas.scrollX, 130.0 / 1120);
        await(canvas.edgeScrollMouse(790, 300));
        QCOMPARE(main.bumps.last(), bump(-91, 0));
        QCOMPARE(horizontalBar.value(), 220);

        // The cursor cannot be moved back: the ticker repeats a tenth of the
        // push per 1/60 s, and no bump is asked for again.
        await(canvas.edgeScrollMouse(30, 300));
        QCOMPARE(main.bumps.size(), 3);
        QVERIFY(!canvas._useBumpMouse);
        QVERIFY(ticker->active);
        QCOMPARE(horizontalBar.value(), 220);
        ticker->tick(std::chrono::milliseconds(1000));
        QCOMPARE(horizontalBar.value(), 220);
        ticker->tick(std::chrono::milliseconds(1016));
        QCOMPARE(canvas.scrollX, (220 - 6.72) / 1120);
        QCOMPARE(horizontalBar.value(), 213);
        ticker->tick(std::chrono::milliseconds(1032));
        QCOMPARE(canvas.scrollX, (213 - 6.72) / 1120);
        await(canvas.edgeScrollMouse(20, 300));
        QCOMPARE(main.bumps.size(), 3);
        QCOMPARE(ticker->active, true);

        // At the end of the range the push is nothing: the ticker stops.
        horizontalBar.setValue(0);
        await(canvas.edgeScrollMouse(30, 300));
        QVERIFY(!ticker->active);
        QCOMPARE(main.bumps.size(), 3);
        QCOMPARE(horizontalBar.value(), 0);

        // Leaving the view stops it too and disarms.
        await(canvas.edgeScrollMouse(790, 300));
        QVERIFY(ticker->active);
        canvas.disableEdgeScroll();
        QVERIFY(!ticker->active);
        await(canvas.edgeScrollMouse(790, 300));
        QVERIFY(!ticker->active);
    }

    // Without a view size or a scroll bar there is nothing to scroll.
    void movesWithoutScrollViewsAreIgnored()
    {
        TestWindow window;
        MainWindowHarness main(window);
        main.answers = {true, true};
        auto ffi = FFI::create(window.engine);
        CanvasModel &canvas = *ffi->canvasModel;
        canvas.size = QSizeF(800, 600);
        canvas.edgeScrollState = EdgeScrollState::active;
        await(canvas.edgeScrollMouse(30, 300));
        QScrollBar bar(Qt::Horizontal);
        bar.setRange(0, 500);
        bar.setValue(100);
        remote::ScrollBarController horizontal(&bar);
        canvas.horizontal = &horizontal;
        canvas.size = QSizeF(0, 600);
        await(canvas.edgeScrollMouse(30, 300));
        QVERIFY(main.bumps.isEmpty());
        // A thicker band reaches further in.
        canvas.size = QSizeF(800, 600);
        canvas.updateEdgeScrollEdgeThickness(200);
        await(canvas.edgeScrollMouse(150, 300));
        QCOMPARE(main.bumps, QList<QVariantMap>({bump(51, 0)}));
        QCOMPARE(bar.value(), 50);
        QCOMPARE(canvas.scrollX, 0.1);
    }
};

TAVELIN_TEST(TstSessionEdgeScroll)

#include "tst_session_edge_scroll.moc"
