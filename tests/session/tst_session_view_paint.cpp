// The remote view's drawing: where displays, scroll bars and the peer's
// cursor go (worked out without a window), the view-size reports, and the
// views painting straight from the texture buffers and the session image.
#include "session_fixture.h"
#include "test_main.h"

#include "engine/texture_renderers.h"
#include "remote/display_texture_view.h"
#include "remote/image_paint.h"
#include "remote/quality_monitor.h"
#include "remote/session_view.h"
#include "remote/view_style_updater.h"
#include "session/canvas_model.h"
#include "session/image_model.h"
#include "session/quality_monitor_model.h"
#include "session/texture_model.h"

#include <QJsonArray>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <cstring>
#include <limits>

using namespace quillon;
using namespace quillon::remote;
using namespace tavelin::test;

namespace {

// Checks drawing at two levels. The plans for displays, scroll bars and the cursor come from plain
// functions, so those tests fill an input struct, call the function and compare numbers. The
// others open a session on a simulated peer through connected(), and most put the canvas at
// one-to-one with oneToOne() and look at a SessionView built on it. RecordingDevice then tells
// which buffer was painted from, and PaintRecorder which regions were repainted. connected() also
// writes the core's texture option, which cleanup() puts back after each test.
const QString kPaintPeer = QStringLiteral("300000701");

// A scale of NaN marks a display that has no scale, as one texturePlacement row uses it.
session::Display display(double x, double y, int width, int height, double scale = 1)
{
    session::Display d;
    d.x = x;
    d.y = y;
    d.width = width;
    d.height = height;
    d.scale = scale;
    return d;
}

// Two displays side by side, 1920 x 1080 each.
ImagePaintInput twoDisplays()
{
    ImagePaintInput input;
    input.platform = QStringLiteral("Windows");
    input.displays = {display(0, 0, 1920, 1080), display(1920, 0, 1920, 1080)};
    // The bounding rectangle of both displays: the second starts at x = 1920, where the first
    // ends, which gives 3840 x 1080. A test that shows one display has to set this rectangle
    // itself.
    input.displaysRect = QRect(0, 0, 3840, 1080);
    input.size = QSizeF(1280, 720);
    input.viewStyle = QStringLiteral("adaptive");
    input.displayWidth = 3840;
    input.displayHeight = 1080;
    return input;
}

// Records the images painted through it, by the address of their pixels.
class RecordingEngine : public QPaintEngine
{
public:
    // With all features claimed, QPainter has nothing to emulate and passes the drawing on to the
    // functions below.
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    // Returning false here would make QPainter::begin() fail, and nothing would be recorded.
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    // constBits() neither detaches nor copies, so the address matches the source buffer as long as
    // the image was not copied or converted on the way.
    void drawImage(const QRectF &, const QImage &image, const QRectF &, Qt::ImageConversionFlags) override { painted.append(image.constBits()); }
    Type type() const override { return QPaintEngine::User; }

    // The addresses are for comparison and are not read through; the buffer behind one may have
    // been rewritten since.
    QList<const uchar *> painted;
};

// QWidget::render() can paint into this like into any device, but its engine keeps addresses where
// a normal device would keep pixels.
class RecordingDevice : public QPaintDevice
{
public:
    explicit RecordingDevice(QSize size) : m_size(size) {}
    QPaintEngine *paintEngine() const override { return &engine; }

    // Mutable because paintEngine() is const but has to return a pointer through which the painter
    // can draw.
    mutable RecordingEngine engine;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        // 96 dpi and a pixel ratio of 1 keep logical and device pixels the same, so rendering a
        // widget here needs no scaling.
        switch (metric) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        // The scaled ratio is a fixed-point number, so a ratio of 1 is reported as the scale
        // factor itself.
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    QSize m_size;
};

// The regions a widget was asked to paint.
class PaintRecorder : public QObject
{
public:
    // Watches through an event filter, so the widget needs no change. Qt drops the filter when the
    // recorder is destroyed.
    explicit PaintRecorder(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The event type makes the cast valid. The region is in the widget's own coordinates.
        if (event->type() == QEvent::Paint)
            regions.append(static_cast<QPaintEvent *>(event)->region());
        // False lets the event go on to the widget, which still paints as usual.
        return false;
    }
    QList<QRegion> regions;
};

} // namespace

class TstSessionViewPaint : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    std::shared_ptr<session::FFI> connected(TestWindow &window, bool textures)
    {
        // Written and awaited before the session opens, so that the session starts out with it.
        await(window.core().mainSetLocalOption(QStringLiteral("use-texture-render"), textures ? QString() : QStringLiteral("N")));
        auto ffi = window.open(kPaintPeer);
        // Both are needed: the peer info lists the displays, and the views are placed inside the
        // displays' rectangle. After 10 seconds without them the result is null, which callers
        // have to check.
        if (!QTest::qWaitFor([&ffi] { return ffi->ffiModel->rect.has_value() && ffi->ffiModel->pi.isSet->value(); }, 10000))
            return nullptr;
        window.barrier();
        return ffi;
    }

    // The canvas at the corner, pixel for pixel.
    static void oneToOne(session::FFI &ffi)
    {
        session::CanvasModel &canvas = *ffi.canvasModel;
        canvas.x = 0;
        canvas.y = 0;
        canvas.scale = 1;
        canvas.viewStyle.style = QStringLiteral("original");
        // The fields above are plain assignments that tell nobody, so the listeners have to be
        // called by hand; without this an existing view would keep its old geometry.
        canvas.notifyListeners();
    }

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        // Three displays in a row, aligned at the top: 0 to 320, 320 to 576 and 576 to 776. Their
        // different sizes let the geometry checks tell them apart.
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{
            {"id", kPaintPeer},
            {"displays", QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 200}},
                                    QJsonObject{{"x", 320}, {"y", 0}, {"width", 256}, {"height", 160}},
                                    QJsonObject{{"x", 576}, {"y", 0}, {"width", 200}, {"height", 120}}}}}}));
    }
    // The test's own window is already gone here, so a fresh one is opened just to reach the core.
    // This runs after a failed test too, so a changed option does not leak into the next one.
    void cleanup()
    {
        TestWindow window;
        await(window.core().mainSetLocalOption(QStringLiteral("use-texture-render"), QString()));
    }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // A Linux peer's frames are in physical pixels: each display is placed
    // by the canvas scale but sized by it over the display's own scale.
    // All displays are drawn as textures even with the texture flag off.
    void texturePlacement_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<double>("firstScale");
        QTest::addColumn<QRectF>("first");
        QTest::addColumn<QRectF>("second");
        QTest::addColumn<bool>("camera");
        // With canvas scale 0.5 and offset (10, 20), the second display starts at 10 + 1920 x 0.5
        // = 970. The first is 1920 x 0.5 / 2 = 480 wide; the division by its own scale affects its
        // size and not where the second one starts.
        QTest::newRow("Linux, scales 2 and 1") << "Linux" << 2.0 << QRectF(10, 20, 480, 270) << QRectF(970, 20, 960, 540) << false;
        // Counting 0.5 as 1 keeps the width at 960; dividing by it would have given 1920.
        QTest::newRow("Linux, a scale below 1 counts as 1") << "Linux" << 0.5 << QRectF(10, 20, 960, 540) << QRectF(970, 20, 960, 540) << false;
        QTest::newRow("Linux, no scale") << "Linux" << std::numeric_limits<double>::quiet_NaN() << QRectF(10, 20, 960, 540)
                                         << QRectF(970, 20, 960, 540) << false;
        QTest::newRow("Windows ignores the display scale") << "Windows" << 2.0 << QRectF(10, 20, 960, 540) << QRectF(970, 20, 960, 540) << false;
        // A camera's picture is never corrected for the display's scale.
        QTest::newRow("camera of a Linux peer, scales 2 and 1") << "Linux" << 2.0 << QRectF(10, 20, 960, 540) << QRectF(970, 20, 960, 540)
                                                                << true;
    }
    void texturePlacement()
    {
        QFETCH(QString, platform);
        QFETCH(double, firstScale);
        QFETCH(QRectF, first);
        QFETCH(QRectF, second);
        QFETCH(bool, camera);
        ImagePaintInput input = twoDisplays();
        input.platform = platform;
        input.camera = camera;
        // Only the first display's scale varies, so the second rectangle is the same in each row.
        input.displays[0].scale = firstScale;
        // -1 means that all displays are shown.
        input.currentDisplay = -1;
        input.useTextureRender = false;
        input.x = 10;
        input.y = 20;
        input.scale = 0.5;
        const ImagePaint::Plan plan = ImagePaint::plan(input);
        QCOMPARE(plan.kind, ImagePaint::Kind::textures);
        QVERIFY(!plan.scrolled);
        QCOMPARE(plan.textures.size(), 2);
        QCOMPARE(plan.textures[0].textureIndex, 0);
        QCOMPARE(plan.textures[0].rect, first);
        QCOMPARE(plan.textures[1].textureIndex, 1);
        QCOMPARE(plan.textures[1].rect, second);
    }

    // One display shown: its texture keeps the display's index; without
    // the texture flag the image is painted instead, by the Linux scale.
    void oneDisplayShown()
    {
        ImagePaintInput input = twoDisplays();
        input.currentDisplay = 1;
        // Places are measured from this rectangle's corner. The display lies at 1920 and so does
        // the corner, which leaves the canvas offset of 5 as the left edge.
        input.displaysRect = QRect(1920, 0, 1920, 1080);
        input.useTextureRender = true;
        input.x = 5;
        input.scale = 0.5;
        ImagePaint::Plan plan = ImagePaint::plan(input);
        QCOMPARE(plan.textures.size(), 1);
        QCOMPARE(plan.textures[0].textureIndex, 1);
        QCOMPARE(plan.textures[0].rect, QRectF(5, 0, 960, 540));

        input.useTextureRender = false;
        input.platform = QStringLiteral("Linux");
        input.displays[1].scale = 2;
        plan = ImagePaint::plan(input);
        QCOMPARE(plan.kind, ImagePaint::Kind::image);
        // The canvas scale over the display's own scale: 0.5 / 2.
        QCOMPARE(plan.imageScale, 0.25);
        // The origin counts in units before scaling: 5 / 0.25 = 20, which lands at 5 again once
        // the painter is scaled.
        QCOMPARE(plan.imageOrigin, QPointF(20, 0));
        input.camera = true;
        QCOMPARE(ImagePaint::plan(input).imageScale, 0.5);
    }

    // Nothing is drawn into a view not laid out yet, nor without the
    // displays rectangle.
    void nothingToDraw_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<bool>("withRect");
        QTest::newRow("width 0") << QSizeF(0, 720) << true;
        QTest::newRow("height below 0") << QSizeF(1280, -1) << true;
        QTest::newRow("no displays rectangle") << QSizeF(1280, 720) << false;
    }
    void nothingToDraw()
    {
        QFETCH(QSizeF, size);
        QFETCH(bool, withRect);
        // The rest of the input could be drawn, so an empty plan comes from the one value a row
        // spoils.
        ImagePaintInput input = twoDisplays();
        input.currentDisplay = -1;
        input.size = size;
        if (!withRect)
            input.displaysRect.reset();
        const ImagePaint::Plan plan = ImagePaint::plan(input);
        QCOMPARE(plan.kind, ImagePaint::Kind::empty);
        QVERIFY(plan.textures.isEmpty());
    }

    // Centring spacers or scroll views per axis; with both, the horizontal
    // view lies inside the vertical one and answers depth 1.
    void crossScrollBars_data()
    {
        QTest::addColumn<QSizeF>("layout");
        QTest::addColumn<QSizeF>("content");
        QTest::addColumn<int>("spacerLeft");
        QTest::addColumn<int>("spacerTop");
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<int>("horizontalDepth");
        // Equal counts as fitting: a width of 1280 in 1280 needs neither a scroll view nor a
        // spacer.
        QTest::newRow("as wide as the view") << QSizeF(1280, 720) << QSizeF(1280, 1000) << 0 << 0 << false << true << 0;
        // The gap of 281 halves to 140.5 and is rounded down.
        QTest::newRow("narrower, odd gap") << QSizeF(1281, 720) << QSizeF(1000, 1000) << 140 << 0 << false << true << 0;
        // Vertically (720 - 600) / 2 = 60 centres the content, while the horizontal axis scrolls.
        QTest::newRow("wider only") << QSizeF(1280, 720) << QSizeF(2000, 600) << 0 << 60 << true << false << 0;
        QTest::newRow("larger both ways") << QSizeF(1280, 720) << QSizeF(2000, 1000) << 0 << 0 << true << true << 1;
    }
    void crossScrollBars()
    {
        QFETCH(QSizeF, layout);
        QFETCH(QSizeF, content);
        QFETCH(int, spacerLeft);
        QFETCH(int, spacerTop);
        QFETCH(bool, horizontal);
        QFETCH(bool, vertical);
        QFETCH(int, horizontalDepth);
        const CrossScrollLayout scroll = CrossScrollLayout::of(layout, content);
        QCOMPARE(scroll.spacerLeft, spacerLeft);
        QCOMPARE(scroll.spacerTop, spacerTop);
        QCOMPARE(scroll.horizontalScroll, horizontal);
        QCOMPARE(scroll.verticalScroll, vertical);
        QCOMPARE(scroll.horizontalDepth, horizontalDepth);
        QCOMPARE(scroll.verticalDepth, 0);

        // The plan takes the scroll views only for an overflowing image
        // whose scroll style keeps bars.
        ImagePaintInput input = twoDisplays();
        input.size = layout;
        // At scale 1 the display size equals the content size, so the plan has to reach the same
        // layout as CrossScrollLayout::of() above.
        input.scale = 1;
        input.displayWidth = int(content.width());
        input.displayHeight = int(content.height());
        input.overflow = true;
        input.scrollStyle = session::ScrollStyle::scrollbar;
        ImagePaint::Plan plan = ImagePaint::plan(input);
        QVERIFY(plan.scrolled);
        QCOMPARE(plan.areaSize, content);
        QCOMPARE(plan.scroll.horizontalScroll, horizontal);
        // The scroll views do the placing, so the image starts at the corner of its area.
        QCOMPARE(plan.imageOrigin, QPointF(0, 0));
        input.scrollStyle = session::ScrollStyle::scrollauto;
        plan = ImagePaint::plan(input);
        QVERIFY(!plan.scrolled);
        // Without bars the area is the view itself, even though the image still overflows.
        QCOMPARE(plan.areaSize, layout);
    }

    // The system cursor over the image.
    void cursorChoice_data()
    {
        QTest::addColumn<bool>("overImage");
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<CursorChoice>("choice");
        QTest::newRow("not over the image") << false << false << false << false << false << CursorChoice::beneath;
        QTest::newRow("drawn into the frames") << true << true << false << true << false << CursorChoice::none;
        QTest::newRow("relative mouse mode") << true << false << true << true << false << CursorChoice::none;
        QTest::newRow("relative mode without control") << true << false << true << false << false << CursorChoice::none;
        QTest::newRow("moved by the peer") << true << false << false << true << true << CursorChoice::none;
        QTest::newRow("control") << true << false << false << true << false << CursorChoice::peer;
        QTest::newRow("control off") << true << false << false << false << false << CursorChoice::forbidden;
        // Lack of control outweighs movement by the peer, which hides the cursor only while
        // control is on. Relative mode in turn outweighs lack of control, as a row above shows.
        QTest::newRow("control off, moved by the peer") << true << false << false << false << true << CursorChoice::forbidden;
    }
    void cursorChoice()
    {
        QFETCH(bool, overImage);
        QFETCH(bool, embedded);
        QFETCH(bool, relative);
        QFETCH(bool, keyboard);
        QFETCH(bool, moved);
        QFETCH(CursorChoice, choice);
        // The braces fill the struct in member order, and bools given in a wrong order would still
        // compile.
        QCOMPARE(chooseCursor(CursorRegionInput{overImage, embedded, relative, keyboard, moved}), choice);
    }

    void desktopCursorScale_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("viewStyle");
        QTest::addColumn<bool>("zoom");
        QTest::addColumn<int>("currentDisplay");
        QTest::addColumn<double>("pointerDisplayScale");
        QTest::addColumn<double>("expected");
        // s = 0.5, dpr = 2, the first shown display at scale 1.5.
        QTest::newRow("Mac OS, adaptive, no zoom: dpr") << "Mac OS" << "adaptive" << false << 0 << 1.0 << 2.0;
        QTest::newRow("Mac OS, custom, no zoom: dpr") << "Mac OS" << "custom" << false << 0 << 1.0 << 2.0;
        QTest::newRow("Mac OS, original, no zoom: the display's scale") << "Mac OS" << "original" << false << 0 << 1.0 << 1.5;
        // The display under the pointer has scale 2 in the Linux rows with all displays, and the
        // result is 1 / 2 with or without zoom.
        QTest::newRow("Linux, all displays, no zoom") << "Linux" << "adaptive" << false << -1 << 2.0 << 0.5;
        QTest::newRow("Linux, all displays, zoom") << "Linux" << "adaptive" << true << -1 << 2.0 << 0.5;
        QTest::newRow("Linux, all displays, zoom, original") << "Linux" << "original" << true << -1 << 2.0 << 0.5;
        // With one display shown, the scale of the first shown display divides: 1 / 1.5.
        QTest::newRow("Linux, one display, no zoom") << "Linux" << "adaptive" << false << 0 << 1.0 << 1 / 1.5;
        QTest::newRow("Windows, zoom, custom: s x dpr") << "Windows" << "custom" << true << 0 << 1.0 << 1.0;
        QTest::newRow("Windows, zoom, original: 1") << "Windows" << "original" << true << 0 << 1.0 << 1.0;
        QTest::newRow("Mac OS, zoom, adaptive") << "Mac OS" << "adaptive" << true << 0 << 1.0 << 0.5 * 1.5 * 2;
        // With all displays shown, the 1.5 of the first one drops out of the product, leaving 0.5
        // x 2 = 1.
        QTest::newRow("Mac OS, all displays, zoom") << "Mac OS" << "adaptive" << true << -1 << 1.0 << 0.5 * 2;
    }
    void desktopCursorScale()
    {
        QFETCH(QString, platform);
        QFETCH(QString, viewStyle);
        QFETCH(bool, zoom);
        QFETCH(int, currentDisplay);
        QFETCH(double, pointerDisplayScale);
        QFETCH(double, expected);
        CursorScaleInput input;
        input.platform = platform;
        input.viewStyle = viewStyle;
        input.zoomCursor = zoom;
        input.currentDisplay = currentDisplay;
        input.firstShownScale = 1.5;
        input.scale = 0.5;
        input.devicePixelRatio = 2;
        input.cursorDisplayScale = pointerDisplayScale;
        // The namespace is needed because this slot has the same name and would hide the function.
        QCOMPARE(remote::desktopCursorScale(input), expected);
    }

    // The peer's cursor image: scaled with the view when zoomed or shown
    // pixel for pixel, else its own size at a place that follows the view.
    void cursorPaint_data()
    {
        QTest::addColumn<QString>("viewStyle");
        QTest::addColumn<int>("scrollStyle");
        QTest::addColumn<bool>("zoom");
        QTest::addColumn<QPointF>("canvas");
        // The origin counts in units before the placement's scale. In the adaptive row that scale
        // is 1, so x is (300 - 100 - 4) x 0.5 + 10 = 108 and y is (200 - 0 - 8) x 0.5 + 20 = 116.
        QTest::addColumn<QPointF>("origin");
        QTest::addColumn<double>("scale");
        // Cursor at (300, 200) on a display at (100, 0), hot spot (4, 8), s = 0.5.
        QTest::newRow("adaptive") << "adaptive" << int(session::ScrollStyle::scrollauto) << false << QPointF(10, 20) << QPointF(108, 116) << 1.0;
        // Here the painter is scaled by 0.5, so the canvas offset is divided by it: 196 + 10 / 0.5
        // = 216 and 192 + 20 / 0.5 = 232. Times 0.5 this is (108, 116) again, the same spot as
        // without zoom.
        QTest::newRow("adaptive, zoom") << "adaptive" << int(session::ScrollStyle::scrollauto) << true << QPointF(10, 20) << QPointF(216, 232)
                                        << 0.5;
        // Scrolled a quarter across and a half down a 1000 x 400 rectangle.
        QTest::newRow("original, scroll bars, scrolled") << "original" << int(session::ScrollStyle::scrollbar) << false << QPointF(-30, -40)
                                                         << QPointF(196 - 250, 192 - 200) << 0.5;
        // With a positive canvas offset the offset itself counts, 30 / 0.5 = 60 and 40 / 0.5 = 80.
        // The scroll fractions do not, although the test sets them for this row as well.
        QTest::newRow("original, scroll bars, fits") << "original" << int(session::ScrollStyle::scrollbar) << false << QPointF(30, 40)
                                                     << QPointF(196 + 60, 192 + 80) << 0.5;
    }
    void cursorPaint()
    {
        QFETCH(QString, viewStyle);
        QFETCH(int, scrollStyle);
        QFETCH(bool, zoom);
        QFETCH(QPointF, canvas);
        QFETCH(QPointF, origin);
        QFETCH(double, scale);
        CursorPaintInput input;
        input.cursor = QPointF(300, 200);
        input.displayOrigin = QPointF(100, 0);
        input.hotSpot = QPointF(4, 8);
        input.canvasOffset = canvas;
        input.scale = 0.5;
        input.viewStyle = viewStyle;
        input.scrollStyle = session::ScrollStyle(scrollStyle);
        input.displaysRect = QRect(0, 0, 1000, 400);
        // These matter in the scrolled row, where 0.25 x 1000 = 250 and 0.5 x 400 = 200 are taken
        // off the origin.
        input.scrollXFraction = 0.25;
        input.scrollYFraction = 0.5;
        input.zoomCursor = zoom;
        const std::optional<CursorPlacement> placement = CursorPaint::place(input);
        QVERIFY(placement);
        QCOMPARE(placement->origin, origin);
        QCOMPARE(placement->scale, scale);
    }

    void cursorPaintWithoutTheDisplaysRect()
    {
        CursorPaintInput input;
        input.viewStyle = QStringLiteral("original");
        input.scrollStyle = session::ScrollStyle::scrollbar;
        // The warning has to be announced before the call; the test also fails if it does not
        // come.
        QTest::ignoreMessage(QtWarningMsg, "unreachable! The displays rect is null.");
        QVERIFY(!CursorPaint::place(input));
        // Other scroll styles do not need it.
        input.scrollStyle = session::ScrollStyle::scrollauto;
        QVERIFY(CursorPaint::place(input));
    }

    // Size changes within one frame make one report, with the last size;
    // the same size again makes none, a new pixel ratio one more.
    void viewSizeReportsCoalesce()
    {
        QWidget view;
        int styles = 0;
        QList<QSizeF> sizes;
        auto *updater = new ViewStyleUpdater(&view, [&] { ++styles; }, [&](QSizeF size) {
            // The style callback has to run first in a report: when the first size arrives, styles
            // is already 1 while the list is still empty.
            QCOMPARE(styles, sizes.size() + 1);
            sizes.append(size);
        });
        updater->report(QSizeF(100, 100), 1);
        updater->report(QSizeF(200, 100), 1);
        updater->report(QSizeF(300, 150), 1);
        QVERIFY(updater->updatePending());
        // A report runs nothing at once. The callbacks wait for the event loop, which is what lets
        // three sizes merge into one.
        QCOMPARE(styles, 0);
        QTRY_VERIFY(!updater->updatePending());
        QCOMPARE(styles, 1);
        QCOMPARE(sizes, QList<QSizeF>{QSizeF(300, 150)});

        updater->report(QSizeF(300, 150), 1);
        QVERIFY(!updater->updatePending());
        // An infinite width is dropped without scheduling anything.
        updater->report(QSizeF(std::numeric_limits<double>::infinity(), 150), 1);
        QVERIFY(!updater->updatePending());
        updater->report(QSizeF(300, 150), 2);
        QTRY_COMPARE(styles, 2);
        QCOMPARE(sizes.size(), 2);
        // A pending report dies with its view.
        updater->report(QSizeF(10, 10), 2);
    }

    // Each display's view paints the texture's front buffer itself, and a
    // frame changing 64 x 64 pixels repaints just those.
    void texturesPaintFromTheirBuffers()
    {
        TestWindow window;
        auto ffi = connected(window, true);
        QVERIFY(ffi);
        // The texture may come later than the connection, and an id of -1 means there is none yet.
        QTRY_VERIFY(ffi->textureModel->control(0) && ffi->textureModel->control(0)->textureId.value() != -1);
        auto texture = engine::PixelbufferTextureRenderer::of(window.engine).texture(ffi->textureModel->control(0)->textureId.value());
        QVERIFY(texture);
        // The test plays the producer through this C interface: begin_frame() hands out the buffer
        // to fill and commit() puts it on show.
        const quillon_pixelbuffer_texture *native = texture->native();
        quillon_texture_frame frame{};
        QCOMPARE(native->begin_frame(native->context, 320, 200, &frame), 1);
        // The length goes by the stride, since a row may take more memory than its 320 pixels
        // need.
        std::memset(frame.pixels, 0x60, std::size_t(frame.stride) * 200);
        // After the commit this buffer is the front one, so its address is what the view must
        // paint from. It is kept because the next begin_frame() overwrites the frame struct.
        const uchar *front = frame.pixels;
        // With no list of changes the whole frame counts as changed.
        native->commit(native->context, nullptr, 0);

        SessionView view(window.engine, ffi);
        view.resize(400, 300);
        oneToOne(*ffi);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The view-style update its first size asked for is done.
        QCoreApplication::processEvents();
        for (int i = 0; i < 3; ++i)
            window.barrier();
        // The update made when the view was first shown may have placed the canvas its own way, so
        // one-to-one is put back before the geometry is checked.
        oneToOne(*ffi);
        QCOMPARE(view.textureViews().size(), 1);
        DisplayTextureView *display = view.textureViews().first();
        QCOMPARE(display->geometry(), QRect(0, 0, 320, 200));

        RecordingDevice device(view.size());
        view.render(&device);
        // Finding the address shows that no copy was made between the texture and the painter.
        QVERIFY(device.engine.painted.contains(front));

        // The other buffer in full, then a change of 64 x 64 pixels only.
        PaintRecorder displayPaints(display);
        QCOMPARE(native->begin_frame(native->context, 320, 200, &frame), 1);
        std::memset(frame.pixels, 0x60, std::size_t(frame.stride) * 200);
        native->commit(native->context, nullptr, 0);
        // Waits for a repaint of the full area, passing over smaller ones that may come first.
        QTRY_VERIFY(displayPaints.regions.contains(QRegion(0, 0, 320, 200)));
        QCOMPARE(display->grab().toImage().pixelColor(5, 5), QColor(0x60, 0x60, 0x60));
        // grab() paints the widget and so adds a region of its own. Clearing the list after it
        // leaves room for just the next frame's damage.
        displayPaints.regions.clear();
        PaintRecorder viewPaints(&view);
        QCOMPARE(native->begin_frame(native->context, 320, 200, &frame), 1);
        // Zero says the buffer already holds the earlier picture, so writing the changed part is
        // enough.
        QCOMPARE(frame.full, 0);
        // Rows 20 to 83, starting 10 pixels in at four bytes a pixel, match the rectangle reported
        // below.
        for (int row = 20; row < 84; ++row)
            std::memset(frame.pixels + row * frame.stride + 10 * 4, 0xff, 64 * 4);
        const quillon_rect changed{10, 20, 64, 64};
        native->commit(native->context, &changed, 1);
        QTRY_VERIFY(!displayPaints.regions.isEmpty());
        QCOMPARE(displayPaints.regions, QList<QRegion>{QRegion(10, 20, 64, 64)});
        // The damage stays inside the display's view; the session view around it is not painted
        // again.
        QVERIFY(viewPaints.regions.isEmpty());
        QCOMPARE(display->grab().toImage().pixelColor(40, 50), QColor(Qt::white));

        // At another scale, the damage lands where the display is drawn.
        displayPaints.regions.clear();
        ffi->canvasModel->scale = 0.5;
        ffi->canvasModel->x = 20;
        ffi->canvasModel->viewStyle.style = QStringLiteral("adaptive");
        ffi->canvasModel->notifyListeners();
        QCOMPARE(display->geometry(), QRect(20, 0, 160, 100));
        // The move and resize cause a repaint of their own, which has to be seen and cleared
        // before the damage is measured.
        QTRY_VERIFY(!displayPaints.regions.isEmpty());
        displayPaints.regions.clear();
        QCOMPARE(native->begin_frame(native->context, 320, 200, &frame), 1);
        // The change at (10, 20) of 64 x 64 halves to (5, 10) of 32 x 32, and one pixel more on
        // each side gives (4, 9) of 34 x 34. No new pixels are written, as the region alone is
        // checked.
        native->commit(native->context, &changed, 1);
        QTRY_VERIFY(!displayPaints.regions.isEmpty());
        // Smoothing reaches a pixel beyond the change.
        QCOMPARE(displayPaints.regions.last().boundingRect(), QRect(4, 9, 34, 34));
    }

    // With all displays shown, each display has a view of its own at its
    // place in the displays' rectangle; one shown display leaves one view.
    void oneViewPerDisplay()
    {
        TestWindow window;
        auto ffi = connected(window, false);
        QVERIFY(ffi);
        SessionView view(window.engine, ffi);
        view.resize(800, 300);
        oneToOne(*ffi);
        // One display without textures is painted as an image by the session view, so there are no
        // display views.
        QVERIFY(view.textureViews().isEmpty());
        QCOMPARE(view.plan().kind, ImagePaint::Kind::image);

        session::FfiModel &model = *ffi->ffiModel;
        // The switch to all displays is made by hand. Listeners are told last, once the current
        // display, the rectangle and the texture model agree; told earlier, the view would lay
        // itself out from a half-changed state.
        model.pi.currentDisplay = -1;
        // 320 + 256 + 200 = 776 wide and as high as the tallest display.
        model.rect = QRect(0, 0, 776, 200);
        ffi->textureModel->updateCurrentDisplay(-1);
        model.notifyListeners();
        const QList<DisplayTextureView *> views = view.textureViews();
        QCOMPARE(views.size(), 3);
        QCOMPARE(views[0]->geometry(), QRect(0, 0, 320, 200));
        QCOMPARE(views[1]->geometry(), QRect(320, 0, 256, 160));
        QCOMPARE(views[2]->geometry(), QRect(576, 0, 200, 120));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(views[i]->textureIndex(), i);
            QVERIFY(ffi->textureModel->control(i));
            // Under the quality monitor and the scroll bars.
            QVERIFY(view.children().indexOf(views[i]) < view.children().indexOf(view.qualityMonitor()));
            // Qt paints later children over earlier ones, so the smaller index lies underneath.
            QVERIFY(view.children().indexOf(views[i]) < view.children().indexOf(view.horizontalScrollBar()));
        }

        model.pi.currentDisplay = 1;
        model.rect = QRect(320, 0, 256, 160);
        // A single display is drawn as a texture only with this flag; with all displays shown it
        // was not needed.
        ffi->imageModel->setUseTextureRender(true);
        model.notifyListeners();
        QCOMPARE(view.textureViews().size(), 1);
        QCOMPARE(view.textureViews().first()->textureIndex(), 1);
        // The display sits at x = 320, but so does the rectangle, so its view starts at 0.
        QCOMPARE(view.textureViews().first()->geometry(), QRect(0, 0, 256, 160));
    }

    // Without textures the view paints the session's image itself, from
    // the image's own pixels; an overflowing image with scroll bars is
    // placed by them.
    void imagePaintsFromTheSessionImage()
    {
        TestWindow window;
        auto ffi = connected(window, false);
        QVERIFY(ffi);
        QCOMPARE(m_sim.step(ffi->sessionId, 1), 1);
        QTRY_VERIFY(ffi->imageModel->image());
        SessionView view(window.engine, ffi);
        // Smaller than the 320 x 200 display in both directions, so both scroll bars have
        // something to scroll later on.
        view.resize(200, 100);
        oneToOne(*ffi);
        QCOMPARE(view.plan().kind, ImagePaint::Kind::image);
        RecordingDevice device(view.size());
        view.render(&device);
        QVERIFY(device.engine.painted.contains(ffi->imageModel->image()->constBits()));

        session::CanvasModel &canvas = *ffi->canvasModel;
        canvas.scrollStyle = session::ScrollStyle::scrollbar;
        canvas.imageOverflow.set(true);
        canvas.notifyListeners();
        QVERIFY(view.plan().scrolled);
        QVERIFY(view.horizontalScrollBar()->isVisibleTo(&view));
        QVERIFY(view.verticalScrollBar()->isVisibleTo(&view));
        QCOMPARE(view.horizontalScrollBar()->maximum(), 320 - 200);
        QCOMPARE(canvas.horizontal != nullptr, true);
        canvas.pushScrollPositionToUI(60, 30);
        QCOMPARE(view.areaOrigin(), QPointF(-60, -30));
        // The position is kept as a fraction of the image's width: 60 / 320 = 0.1875.
        QCOMPARE(canvas.scrollX, 60.0 / 320);
        // Moves the peer's cursor far outside, where it cannot cover the pixel compared next.
        ffi->cursorModel->x = -10000;
        const QImage shot = view.grab().toImage();
        // View pixel (20, 20) plus the scroll of (60, 30) is image pixel (80, 50).
        QCOMPARE(shot.pixelColor(20, 20), ffi->imageModel->image()->pixelColor(80, 50));

        // Clearing the overflow is enough by itself: without a notifyListeners() call the bars
        // disappear and the canvas lets go of its two scroll pointers.
        canvas.imageOverflow.set(false);
        QVERIFY(!view.horizontalScrollBar()->isVisibleTo(&view));
        QVERIFY(!canvas.horizontal);
        QVERIFY(!canvas.vertical);
    }

    // The quality monitor shows at the top right while the session's toggle
    // is on; the pointer over it still reaches the view.
    void qualityMonitorFollowsItsToggle()
    {
        TestWindow window;
        auto ffi = connected(window, true);
        QVERIFY(ffi);
        SessionView view(window.engine, ffi);
        view.resize(800, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QualityMonitor *monitor = view.qualityMonitor();
        QVERIFY(!monitor->isVisibleTo(&view));
        await(window.core().sessionToggleOption(ffi->sessionId, QStringLiteral("show-quality-monitor")));
        // The toggle changes the option in the core; the model has to check it again before the
        // monitor follows.
        ffi->qualityMonitorModel->checkShowQualityMonitor(ffi->sessionId);
        QVERIFY(monitor->isVisibleTo(&view));
        // QRect::right() is the last pixel inside, so a gap of 10 in a width of 800 puts it at
        // 789.
        QCOMPARE(monitor->geometry().right(), 800 - 10 - 1);
        QCOMPARE(monitor->geometry().top(), 10);
        QCOMPARE(monitor->width(), 200);
        QVERIFY(monitor->testAttribute(Qt::WA_TransparentForMouseEvents));
        view.resize(1000, 300);
        // The monitor keeps its gap when the view grows: a width of 1000 gives 989.
        QCOMPARE(monitor->geometry().right(), 1000 - 10 - 1);
        await(window.core().sessionToggleOption(ffi->sessionId, QStringLiteral("show-quality-monitor")));
        ffi->qualityMonitorModel->checkShowQualityMonitor(ffi->sessionId);
        QVERIFY(!monitor->isVisibleTo(&view));
    }
};

// The moc include below has to stay: the class uses Q_OBJECT in a source file, and without the
// generated code it would not link.
TAVELIN_TEST(TstSessionViewPaint)

#include "tst_session_view_paint.moc"
