// Frames on screen: the image path (decode, one release per frame item,
// the first-image set-up), the canvas and its view style, the image
// painter, the per-display textures and the core writing into them.
#include "log_capture.h"
#include "session_fixture.h"
#include "test_main.h"

#include "engine/texture_renderers.h"
#include "session/canvas_model.h"
#include "session/image_model.h"
#include "session/image_painter.h"
#include "session/texture_model.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"

#include <QJsonArray>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <limits>
#include <optional>

using namespace quillon;
using namespace quillon::session;
using namespace tavelin::test;

namespace {

// Peer with a single 1920 x 1080 display; the scaling and canvas cases take their expected numbers
// from that size.
const QString kWide = QStringLiteral("300000201");
// Peer with three small displays of different sizes, for the frame and texture cases.
const QString kThree = QStringLiteral("300000206");

// The window's size and pixel ratio as a test sets them.
struct FixedView : ImplicitView
{
    // The whole window's size, border and tab bar included; viewOf() works it out from the canvas
    // size a test wants.
    QSizeF size;
    double ratio = 1;
    QSizeF windowSize() const override { return size; }
    double devicePixelRatio() const override { return ratio; }
};

// Tightly packed R, G, B, A bytes without row padding, the layout decodeImageFromPixels() is
// given. A 320 x 200 frame is 256000 bytes and suits display 0 of kThree; a 10 x 10 one is 400
// bytes and is refused there.
QByteArray rgbaFrame(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    // May start uninitialized because the loop writes all four bytes of each pixel.
    QByteArray bytes(width * height * 4, Qt::Uninitialized);
    for (int i = 0; i < width * height; ++i) {
        bytes[i * 4] = char(r);
        bytes[i * 4 + 1] = char(g);
        bytes[i * 4 + 2] = char(b);
        bytes[i * 4 + 3] = char(0x80);
    }
    return bytes;
}

} // namespace

// Each case opens a TestWindow, connects to a simulated peer and drives the session's models
// directly. The simulator sends frames on request and journals the core calls, so a case can check
// both what is shown and what the core was told. Time-dependent closing runs on the window's own
// clock, which moves when a test advances it.
class TstSessionFrames : public QObject
{
    Q_OBJECT

private:
    SimControl m_sim;

    // Opens a session and spins the event loop until both the display rectangle and the peer info
    // are there, for at most 10 seconds. Returns null on a timeout, so callers check the result
    // before using it.
    std::shared_ptr<FFI> connected(TestWindow &window, const QString &peer)
    {
        auto ffi = window.open(peer);
        if (!QTest::qWaitFor([&ffi] { return ffi->ffiModel->rect.has_value() && ffi->ffiModel->pi.isSet->value(); }, 10000))
            return nullptr;
        // Lets the work that connecting has queued finish, so that it does not mix with what the
        // test counts next.
        window.barrier();
        return ffi;
    }

    // A view of this size inside the window's border and tab bar.
    std::shared_ptr<FixedView> viewOf(TestWindow &window, QSizeF size, double ratio = 1)
    {
        // The canvas takes the border off on both sides and the tab bar off the height, so they
        // are added here first: with a border b and a tab bar t, a wanted 1600 x 900 becomes 1600
        // + 2b by 900 + t + 2b.
        auto view = std::make_shared<FixedView>();
        const double border = shell::StateGlobal::instance(window.engine).windowBorderWidth().value();
        const int tabBar = shell::StateGlobal::instance(window.engine).tabBarHeight();
        view->size = QSizeF(size.width() + 2 * border, size.height() + tabBar + 2 * border);
        view->ratio = ratio;
        // The registry keeps this same object, so a test can change the returned view's size later
        // and the next updateViewStyle() sees it.
        window.engine.registry().put<ImplicitView>(view, {}, true);
        return view;
    }

    // The local option the core reads; unset means on.
    static void useTextureRender(TestWindow &window, bool on)
    {
        await(window.core().mainSetLocalOption(QStringLiteral("use-texture-render"), on ? QString() : QStringLiteral("N")));
    }

private Q_SLOTS:
    void init()
    {
        m_sim({{"op", "reset"}});
        // The displays of kThree lie side by side: 320 wide from x 0, 256 wide from 320, and 320 +
        // 256 = 576 for the third. Their frames have different byte counts (256000, 163840 and
        // 96000), so a frame of one display does not pass for another's.
        QVERIFY(m_sim.setPeers(QJsonArray{
            QJsonObject{{"id", kWide}, {"displays", QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}}}},
            QJsonObject{{"id", kThree},
                        {"displays", QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 200}},
                                                QJsonObject{{"x", 320}, {"y", 0}, {"width", 256}, {"height", 160}},
                                                QJsonObject{{"x", 576}, {"y", 0}, {"width", 200}, {"height", 120}}}}},
        }));
        // The journal has to run before a session opens; countOf() and entriesOf() read from it.
        // Tests call entries(true) to start counting anew after their set-up.
        m_sim.journal(true);
    }
    void cleanup()
    {
        m_sim.journal(false);
        // The option lives in the core and outlasts the window that set it. A fresh window puts it
        // back to on, also after a case that failed halfway, so the next case starts with
        // textures.
        TestWindow window;
        useTextureRender(window, true);
    }
    void cleanupTestCase() { m_sim({{"op", "reset"}}); }

    // Scale and centring by the view style, as the window and the peer's
    // display give them.
    void viewStyle_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("percent"); // the "custom_scale_percent" option, empty: unset
        QTest::addColumn<QSizeF>("view");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<int>("overflow");
        // "adaptive" takes the smaller of the two side ratios. Here 1600 / 1920 and 900 / 1080 are
        // equal, so the image fills the view and both offsets are 0.
        QTest::newRow("adaptive fits") << "adaptive" << "" << QSizeF(1600, 900) << 1.0 << 1600.0 / 1920 << QPointF(0, 0) << 0;
        // The width decides: 1000 / 1920 is less than 900 / 1080. The image is then 1080 * 1000 /
        // 1920 = 562.5 high, and (900 - 562.5) / 2 = 168.75 centres it.
        QTest::newRow("adaptive narrow") << "adaptive" << "" << QSizeF(1000, 900) << 1.0 << 1000.0 / 1920 << QPointF(0, 168.75) << 0;
        // One remote pixel to one device pixel: at ratio 1.5 the image measures 1280 x 720 in view
        // units, so the offsets are (800 - 1280) / 2 = -240 and (600 - 720) / 2 = -60.
        QTest::newRow("original at 1.5") << "original" << "" << QSizeF(800, 600) << 1.5 << 1 / 1.5 << QPointF(-240, -60) << 1;
        QTest::newRow("custom 250") << "custom" << "250" << QSizeF(800, 600) << 1.5 << 2.5 / 1.5 << QPointF(400 - 960 * 2.5 / 1.5, 300 - 540 * 2.5 / 1.5) << 1;
        // Percentages below 5 are raised to 5. The scale 0.05 / 1.5 gives a 64 x 36 image, which
        // fits the view, so nothing overflows.
        QTest::newRow("custom 3 is 5") << "custom" << "3" << QSizeF(800, 600) << 1.5 << 0.05 / 1.5 << QPointF(400 - 960 * 0.05 / 1.5, 300 - 540 * 0.05 / 1.5) << 0;
        // Text that is not wholly a number counts as 100 percent, not as 1.5, and so gives the
        // same result as "original".
        QTest::newRow("custom not a number") << "custom" << "1.5x" << QSizeF(800, 600) << 1.5 << 1 / 1.5 << QPointF(-240, -60) << 1;
        QTest::newRow("custom unset") << "custom" << "" << QSizeF(800, 600) << 1.0 << 1.0 << QPointF(-560, -240) << 1;
        // A style the canvas does not know gets scale 1 without division by the pixel ratio;
        // "original" at ratio 2 would give 0.5.
        QTest::newRow("unknown style") << "stretch" << "" << QSizeF(800, 600) << 2.0 << 1.0 << QPointF(-560, -240) << 1;
    }
    void viewStyle()
    {
        QFETCH(QString, style);
        QFETCH(QString, percent);
        QFETCH(QSizeF, view);
        QFETCH(double, ratio);
        QFETCH(double, scale);
        QFETCH(QPointF, offset);
        QFETCH(int, overflow);
        TestWindow window;
        viewOf(window, view, ratio);
        auto ffi = connected(window, kWide);
        QVERIFY(ffi);
        // Style and percentage are stored in the core first, because updateViewStyle() reads them
        // back from there.
        await(window.core().sessionSetViewStyle(ffi->sessionId, style));
        await(window.core().sessionSetUiOption(ffi->sessionId, QStringLiteral("custom_scale_percent"), percent));
        CanvasModel &canvas = *ffi->canvasModel;
        await(canvas.updateViewStyle());
        QCOMPARE(canvas.size, view);
        // The scale and offsets come out of divisions that need not round exactly as the expected
        // expressions do, hence a tolerance and not an exact comparison.
        QVERIFY(std::abs(canvas.scale - scale) < 1e-9);
        QVERIFY(std::abs(canvas.x - offset.x()) < 1e-6);
        QVERIFY(std::abs(canvas.y - offset.y()) < 1e-6);
        QCOMPARE(canvas.imageOverflow.value(), overflow == 1);
        QCOMPARE(canvas.devicePixelRatio, ratio);
    }

    // Nothing changed: "adaptive" does nothing, "custom" is read again; the
    // view size counts to the hundredth.
    void viewStyleRecomputes()
    {
        // The counters outlive the window: its session still notifies the
        // listeners while it closes.
        int notified = 0;
        int overflowChanges = 0;
        TestWindow window;
        auto view = viewOf(window, QSizeF(1600, 900));
        auto ffi = connected(window, kWide);
        QVERIFY(ffi);
        CanvasModel &canvas = *ffi->canvasModel;
        await(window.core().sessionSetViewStyle(ffi->sessionId, QStringLiteral("adaptive")));
        await(canvas.updateViewStyle());
        // Updates still queued from connecting must be over before the listeners are added, or
        // they would count as notifications of the steps below.
        window.barrier();
        canvas.addListener([&notified] { ++notified; });
        canvas.imageOverflow.listen([&overflowChanges](const bool &) { ++overflowChanges; });
        const int first = notified;
        // 1600.004 still rounds to 1600.00, so the style equals the last one and nobody is
        // notified. The next step makes it 1600.014, which rounds to 1600.01 and counts as a new
        // size.
        view->size += QSizeF(0.004, 0.004);
        await(canvas.updateViewStyle());
        QCOMPARE(notified, first);
        view->size += QSizeF(0.01, 0);
        await(canvas.updateViewStyle());
        QCOMPARE(notified, first + 1);
        QCOMPARE(overflowChanges, 0);

        await(window.core().sessionSetViewStyle(ffi->sessionId, QStringLiteral("custom")));
        await(canvas.updateViewStyle());
        await(canvas.updateViewStyle());
        // One notification came from the resize and one from each of the two "custom" runs,
        // although nothing changed between those two.
        QCOMPARE(notified, first + 3);
        // 100 % of 1920 x 1080 overflows 1600 x 900: told once, not at every run.
        QCOMPARE(overflowChanges, 1);
    }

    // Equality and hash both work on sizes rounded to the hundredth: 1600.001 and 1600.004 become
    // 1600.00 and 899.996 becomes 900.00, while 1600.006 becomes 1600.01. The two must round
    // alike, since equal styles need equal hashes.
    void viewStyleEquality()
    {
        const ViewStyle a{QStringLiteral("adaptive"), 1600.001, 900.0, 1920, 1080};
        const ViewStyle b{QStringLiteral("adaptive"), 1600.004, 899.996, 1920, 1080};
        const ViewStyle c{QStringLiteral("adaptive"), 1600.006, 900.0, 1920, 1080};
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        QVERIFY(!(a == c));
        QVERIFY(!(a == ViewStyle{QStringLiteral("original"), 1600.001, 900.0, 1920, 1080}));
        // A view without a width gives scale 1 and not 0, so later divisions by the scale stay
        // defined.
        QCOMPARE((ViewStyle{QStringLiteral("adaptive"), 0, 900, 1920, 1080}).scale(), 1.0);
    }

    // The pointer's share of the view picks the same share of the image: x = pointer - image width
    // * pointer / view width. An axis moves only while the image is larger than the view along it.
    void moveDesktopMouse()
    {
        int notified = 0; // outlives the window, whose close still notifies
        TestWindow window;
        auto ffi = connected(window, kWide);
        QVERIFY(ffi);
        CanvasModel &canvas = *ffi->canvasModel;
        canvas.addListener([&notified] { ++notified; });
        canvas.size = QSizeF(800, 600);
        canvas.scale = 1;
        canvas.x = 0;
        canvas.y = 0;
        canvas.moveDesktopMouse(400, 300);
        // In the middle of the view the share is one half: 400 - 1920 / 2 = -560 and 300 - 1080 /
        // 2 = -240.
        QCOMPARE(canvas.x, -560.0);
        QCOMPARE(canvas.y, -240.0);
        QCOMPARE(notified, 1);
        // The same position gives the same offsets, and an unchanged canvas does not notify.
        canvas.moveDesktopMouse(400, 300);
        QCOMPARE(notified, 1);
        // An axis that fits the view stays.
        canvas.scale = 0.5;
        // At scale 0.5 the image is 960 x 540. Its 540 fit into 600, so y keeps its value, while x
        // still moves.
        canvas.moveDesktopMouse(100, 100);
        QCOMPARE(canvas.y, -240.0);
        // The step from the old offset is cut to whole pixels, not the offset itself: the target
        // is 100 - 120 = -20, the step from -560 is 540, and x ends at -20.
        QCOMPARE(canvas.x, double(std::trunc(100 - 960 * (100.0 / 800) + 560)) - 560);
        canvas.size = QSizeF(0, 600);
        const double x = canvas.x;
        // With a view width of 0 the pointer's share cannot be computed, so the move leaves x
        // alone.
        canvas.moveDesktopMouse(10, 10);
        QCOMPARE(canvas.x, x);
    }

    void scrollStyles()
    {
        QCOMPARE(scrollStyleFromString(QStringLiteral("scrollbar")), ScrollStyle::scrollbar);
        QCOMPARE(scrollStyleFromString(QStringLiteral("scrollauto")), ScrollStyle::scrollauto);
        QCOMPARE(scrollStyleFromString(QStringLiteral("scrolledge")), ScrollStyle::scrolledge);
        // Names match exactly: another case, a leading space or an empty string throws, and the
        // message quotes the text as it was given.
        for (const QString &bad : {QStringLiteral("ScrollBar"), QStringLiteral(" scrollbar"), QString()}) {
            try {
                scrollStyleFromString(bad);
                QFAIL("an unknown scroll style was taken");
            } catch (const std::invalid_argument &e) {
                QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Unknown ScrollStyle string value: '") + bad + QLatin1Char('\''));
            }
        }
        TestWindow window;
        auto ffi = connected(window, kWide);
        QVERIFY(ffi);
        CanvasModel &canvas = *ffi->canvasModel;
        // Not-a-number and infinite percentages become 0 before they are stored; otherwise they
        // would spread into every position derived from them.
        canvas.setScrollPercent(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity());
        QCOMPARE(canvas.scrollX, 0.0);
        QCOMPARE(canvas.scrollY, 0.0);
        // A stored style the app does not know fails the read.
        await(window.core().sessionSetScrollStyle(ffi->sessionId, QStringLiteral("ScrollBar")));
        bool failed = false;
        // The coroutine carries the exception to whoever awaits it, so the failure shows up at
        // this await and not inside updateScrollStyle().
        try {
            await(canvas.updateScrollStyle());
        } catch (const std::invalid_argument &) {
            failed = true;
        }
        QVERIFY(failed);
    }

    void canvasConfigKeysInOrder()
    {
        TestWindow window;
        auto ffi = connected(window, kWide);
        QVERIFY(ffi);
        // The display is the first argument but the last key. The stored text is compared as a
        // whole, so the order of the keys matters, and so does writing whole numbers without a
        // fraction.
        await(setCanvasConfig(window.core(), ffi->sessionId, 2, 1.5, -2, 3, 4.25, 0.5));
        const std::optional<QString> text = await(window.core().sessionGetUiOption(ffi->sessionId, QStringLiteral("canvas")));
        QCOMPARE(text.value_or(QString()),
                 QStringLiteral("{\"xCursor\":1.5,\"yCursor\":-2,\"xCanvas\":3,\"yCanvas\":4.25,\"scale\":0.5,\"currentDisplay\":2}"));
    }

    void imagePainter_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("quality");
        // A scale within a small margin of 1 counts as unscaled and needs no filter; that keeps
        // rounding in the scale from blurring a one-to-one image.
        QTest::newRow("1.0005") << 1.0005 << int(ImagePainter::FilterQuality::none);
        QTest::newRow("0.9995") << 0.9995 << int(ImagePainter::FilterQuality::none);
        QTest::newRow("1.5") << 1.5 << int(ImagePainter::FilterQuality::medium);
        QTest::newRow("0.5") << 0.5 << int(ImagePainter::FilterQuality::medium);
        QTest::newRow("12") << 12.0 << int(ImagePainter::FilterQuality::high);
    }
    void imagePainter()
    {
        QFETCH(double, scale);
        QFETCH(int, quality);
        QCOMPARE(int(ImagePainter::filterQuality(scale)), quality);
    }

    void imagePainterDrawsAtTruncatedCorner()
    {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QImage target(10, 10, QImage::Format_RGB32);
        target.fill(Qt::black);
        {
            QPainter painter(&target);
            // Both coordinates are cut towards zero: -3.7 becomes -3 and 2.9 becomes 2. The 4 x 4
            // image then covers columns -3 to 0 and rows 2 to 5, so column 0 is all that shows of
            // it. Rounding down would give -4 and leave the target black.
            ImagePainter{&image, -3.7, 2.9, 1.0}.paint(painter);
            // Not a number: nothing is drawn.
            ImagePainter{&image, std::numeric_limits<double>::quiet_NaN(), 6, 1.0}.paint(painter);
        }
        QCOMPARE(ImagePainter({&image, -3.7, 2.9, 1.0}).origin(), QPointF(-3, 2));
        QCOMPARE(target.pixel(0, 2), qRgb(255, 0, 0));
        QCOMPARE(target.pixel(1, 2), qRgb(0, 0, 0));
        QCOMPARE(target.pixel(0, 1), qRgb(0, 0, 0));
        // Row 5 is the last one the image covers (2 + 4 - 1); row 6 must still be background.
        QCOMPARE(target.pixel(0, 5), qRgb(255, 0, 0));
        QCOMPARE(target.pixel(0, 6), qRgb(0, 0, 0));
    }

    // The core's RGBA bytes become RGB32 with one copy; any size that does
    // not account for every byte is refused.
    void decode_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("decoded");
        // 3 x 2 pixels of 4 bytes are exactly 24. The two rows after it keep plausible sizes but
        // bring 4 bytes too few or 8 too many.
        QTest::newRow("exact") << 3 << 2 << 24 << true;
        QTest::newRow("short") << 3 << 2 << 20 << false;
        QTest::newRow("long") << 2 << 2 << 24 << false;
        // 0 x 2 needs 0 bytes and gets 0, so comparing the byte count alone would accept it; an
        // empty image must be refused by its sides.
        QTest::newRow("zero") << 0 << 2 << 0 << false;
        // The minus signs cancel: -2 * -3 * 4 is 24 and matches the buffer, so each side has to be
        // checked for itself before multiplying.
        QTest::newRow("negative") << -2 << -3 << 24 << false;
        // 65536 x 65536 x 4 wraps to 0 in 32 bits.
        QTest::newRow("wraps in 32 bits") << 65536 << 65536 << 0 << false;
    }
    void decode()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, bytes);
        QFETCH(bool, decoded);
        LogCapture log;
        QByteArray rgba(bytes, '\0');
        for (int i = 0; i + 3 < bytes; i += 4) {
            rgba[i] = char(0x11);
            rgba[i + 1] = char(0x22);
            rgba[i + 2] = char(0x33);
            // The alpha byte is 0, yet the decoded pixel is expected to be opaque: RGB32 ignores
            // the fourth byte.
            rgba[i + 3] = char(0x00);
        }
        const std::optional<QImage> image = await(decodeImageFromPixels(QByteArrayView(rgba.constData(), bytes), width, height));
        QCOMPARE(image.has_value(), decoded);
        QCOMPARE(log.contains(QStringLiteral("ImageDescriptor.raw failed: ")), !decoded);
        if (decoded) {
            QCOMPARE(image->format(), QImage::Format_RGB32);
            QCOMPARE(image->size(), QSize(width, height));
            // The last pixel is checked because a wrong row length or an early end of the copy
            // would show there first.
            QCOMPARE(image->pixel(width - 1, height - 1), qRgb(0x11, 0x22, 0x33));
        }
    }

    // A free buffer of the right size is written over; one still held is not.
    void decodeReusesAFreeBuffer()
    {
        const QByteArray rgba = rgbaFrame(16, 8, 1, 2, 3);
        QImage spare(16, 8, QImage::Format_RGB32);
        const uchar *bits = spare.constBits();
        // Moving the spare in leaves the decoder as its sole holder, which is what allows it to
        // write into that buffer. The unchanged address proves that nothing new was allocated.
        std::optional<QImage> image = await(decodeImageFromPixels(rgba, 16, 8, std::move(spare)));
        QVERIFY(image);
        QCOMPARE(image->constBits(), bits);
        QImage held(16, 8, QImage::Format_RGB32);
        held.fill(Qt::green);
        // QImage copies share their pixels until one is written. Decoding into this buffer would
        // change an image someone may still be painting, so the decoder has to take a new one.
        const QImage holder = held;
        image = await(decodeImageFromPixels(rgba, 16, 8, held));
        QVERIFY(image->constBits() != holder.constBits());
        QCOMPARE(holder.pixel(0, 0), QColor(Qt::green).rgb());
    }

    // Every frame item is released once, also a frame whose size disagrees
    // with the display (logged, not shown); the shown image is the display's.
    void framesReachTheImage()
    {
        LogCapture log;
        int notified = 0; // outlives the window, whose close still notifies
        TestWindow window;
        // Turned off before the session opens, so the frames arrive as bytes at the image model
        // and not in a texture.
        useTextureRender(window, false);
        auto ffi = connected(window, kThree);
        QVERIFY(ffi);
        ffi->imageModel->addListener([&notified] { ++notified; });
        m_sim.entries(true);
        QCOMPARE(m_sim.step(ffi->sessionId, 1), 1);
        QTRY_VERIFY(ffi->imageModel->image().has_value());
        QCOMPARE(ffi->imageModel->image()->size(), QSize(320, 200));
        QCOMPARE(notified, 1);
        // session_next_rgba is the call that gives a frame back to the core; one frame shown means
        // one such call.
        QTRY_COMPARE(m_sim.countOf(QStringLiteral("session_next_rgba"), ffi->sessionId), 1);

        // 8 x 8 pixels are 256 bytes, while display 0 needs 320 * 200 * 4 = 256000. The decode
        // fails, but the frame still has to be given back.
        QVERIFY(m_sim({{"op", "inject_frame"}, {"session", ffi->sessionId}, {"display", 0}, {"width", 8}, {"height", 8}})[QStringLiteral("posted")].toBool());
        QTRY_COMPARE(m_sim.countOf(QStringLiteral("session_next_rgba"), ffi->sessionId), 2);
        QTRY_VERIFY(log.contains(QStringLiteral("ImageDescriptor.raw failed: ")));
        window.barrier();
        // The failed frame released the image without telling anyone.
        QVERIFY(!ffi->imageModel->image());
        QCOMPARE(notified, 1);
        const QJsonObject info = m_sim.session(ffi->sessionId);
        // The totals over the whole session must agree too; a frame that is not released would
        // leave the core waiting to reuse it.
        QCOMPARE(info[QStringLiteral("frames_released")].toInt(), info[QStringLiteral("frames_sent")].toInt());
    }

    // A decode that ends after the close shows nothing and still releases;
    // the session is closed only once the frame is back, since the core frees
    // a closed session's frames while the copy may still read them.
    void decodeAcrossAClose()
    {
        TestWindow window;
        auto ffi = connected(window, kThree);
        QVERIFY(ffi);
        m_sim.entries(true);
        const QByteArray rgba = rgbaFrame(320, 200, 9, 8, 7);
        // The task starts running at the call and is kept, not awaited, so that close() begins
        // while this frame is still under way.
        QCoro::Task<void> frame = ffi->imageModel->onRgba(0, rgba);
        await(ffi->close());
        // close() has waited for the frame, so the task is already finished here and its release
        // has been journaled.
        QVERIFY(frame.isReady());
        QCOMPARE(m_sim.countOf(QStringLiteral("session_next_rgba"), ffi->sessionId), 1);
        await(std::move(frame));
        QVERIFY(!ffi->imageModel->image());
    }

    // A first image whose view set-up still waits on the core when the
    // session closes stays out of the closed session.
    void firstImageSetUpAcrossAClose()
    {
        TestWindow window;
        auto ffi = connected(window, kThree);
        QVERIFY(ffi);
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QCoro::Task<void> shown = ffi->imageModel->update(image);
        // Makes sure the set-up really is suspended when the close starts; a task that had already
        // finished would test nothing.
        QVERIFY(!shown.isReady());
        await(ffi->close());
        await(std::move(shown));
        QVERIFY(!ffi->imageModel->image());
    }

    // After a failed decode the next good frame sets the view up again.
    void firstImageSetUpAgainAfterAFailure()
    {
        TestWindow window;
        // 640 x 400 is twice display 0 in both directions, which makes the adaptive scale exactly
        // 2.
        viewOf(window, QSizeF(640, 400));
        auto ffi = connected(window, kThree);
        QVERIFY(ffi);
        await(window.core().sessionSetViewStyle(ffi->sessionId, QStringLiteral("adaptive")));
        window.barrier();
        m_sim.entries(true);
        const QByteArray good = rgbaFrame(320, 200, 1, 2, 3);
        const QByteArray bad = rgbaFrame(10, 10, 1, 2, 3);
        // Setting up the view reads these three settings from the core once each, so their counts
        // tell how often a frame was treated as the first one.
        auto setUps = [this, &ffi] {
            return QList<int>{m_sim.countOf(QStringLiteral("session_get_view_style"), ffi->sessionId),
                              m_sim.countOf(QStringLiteral("session_get_scroll_style"), ffi->sessionId),
                              m_sim.countOf(QStringLiteral("session_get_edge_scroll_edge_thickness"), ffi->sessionId)};
        };
        await(ffi->imageModel->onRgba(0, good));
        window.barrier();
        QCOMPARE(setUps(), (QList<int>{1, 1, 1}));
        QCOMPARE(ffi->canvasModel->scale, 2.0);
        // With an image already shown, a further frame replaces it without reading the settings
        // again.
        await(ffi->imageModel->onRgba(0, good));
        window.barrier();
        QCOMPARE(setUps(), (QList<int>{1, 1, 1}));
        // 400 bytes do not fill 320 x 200. The failure drops the shown image, which makes the next
        // good frame a first image again.
        await(ffi->imageModel->onRgba(0, bad));
        QVERIFY(!ffi->imageModel->image());
        await(ffi->imageModel->onRgba(0, good));
        window.barrier();
        QCOMPARE(setUps(), (QList<int>{2, 2, 2}));
        QVERIFY(ffi->imageModel->image());
        QCOMPARE(ffi->cursorModel->x, 1.0);
    }

    // Three displays: one shown display keeps only its textures, the others
    // are unregistered first and closed 100 ms later; all displays make new ones.
    void texturesFollowTheShownDisplay()
    {
        TestWindow window;
        auto ffi = connected(window, kThree);
        QVERIFY(ffi);
        TextureModel &textures = *ffi->textureModel;
        engine::PixelbufferTextureRenderer &renderer = engine::PixelbufferTextureRenderer::of(window.engine);
        QCOMPARE(textures.pixelbufferTextures().size(), std::size_t(1));
        // -1 stands for all displays: two more textures join the one made for the display shown at
        // connect.
        textures.updateCurrentDisplay(-1);
        QCOMPARE(textures.pixelbufferTextures().size(), std::size_t(3));
        QCOMPARE(textures.gpuTextures().size(), std::size_t(3));
        QCOMPARE(renderer.count(), 3);
        const auto before = textures.pixelbufferTextures();
        for (int d = 0; d < 3; ++d)
            QVERIFY(textures.control(d) && textures.control(d)->textureId.value() != -1);

        m_sim.entries(true);
        textures.updateCurrentDisplay(2);
        // The core has to let go of a texture before it is closed, since it writes into it; a last
        // argument of 0 takes the registration back. These calls are journaled at once, without
        // any wait.
        const QJsonArray unregistered = m_sim.entriesOf(QStringLiteral("session_register_pixelbuffer_texture"), ffi->sessionId);
        QCOMPARE(unregistered.size(), 2);
        QCOMPARE(unregistered[0][QStringLiteral("args")].toArray(), (QJsonArray{ffi->sessionId, 0, 0}));
        QCOMPARE(unregistered[1][QStringLiteral("args")].toArray(), (QJsonArray{ffi->sessionId, 1, 0}));
        QVERIFY(!textures.control(0) && !textures.control(1) && textures.control(2));
        // The controls are gone but the textures are not: they close after 100 ms on the window's
        // clock, so at 99 ms all three still exist.
        QCOMPARE(renderer.count(), 3);
        window.clock->advance(std::chrono::milliseconds(99));
        QCOMPARE(renderer.count(), 3);
        window.clock->advance(std::chrono::milliseconds(1));
        // The timer is due now, but the closing itself runs through the event loop, so the count
        // is polled.
        QTRY_COMPARE(renderer.count(), 1);

        textures.updateCurrentDisplay(-1);
        QCOMPARE(renderer.count(), 3);
        QVERIFY(textures.pixelbufferTextures().at(0) != before.at(0));
        QVERIFY(textures.pixelbufferTextures().at(1) != before.at(1));
        // Display 2 stayed shown throughout and keeps its texture; the other two had to be made
        // anew.
        QCOMPARE(textures.pixelbufferTextures().at(2), before.at(2));

        // Handed over: every texture closes, the core is told nothing.
        m_sim.entries(true);
        // Nothing advances the clock here, so this disposal must finish without the 100 ms wait.
        await(textures.onRemotePageDispose(false));
        QCOMPARE(renderer.count(), 0);
        QCOMPARE(m_sim.countOf(QStringLiteral("session_register_pixelbuffer_texture"), ffi->sessionId), 0);
        QCOMPARE(m_sim.countOf(QStringLiteral("session_register_gpu_texture"), ffi->sessionId), 0);
    }

    void textureTypeFollowsTheCurrentDisplay_data()
    {
        QTest::addColumn<bool>("multiUi");
        QTest::newRow("one UI session per connection") << false;
        QTest::newRow("several UI sessions") << true;
    }
    // Marking display 1 as a GPU display also switches the current display, 0, unless the peer
    // supports several UI sessions; then each display keeps its own type.
    void textureTypeFollowsTheCurrentDisplay()
    {
        QFETCH(bool, multiUi);
        TestWindow window;
        auto ffi = connected(window, kThree);
        QVERIFY(ffi);
        // The texture model looks up the current display in these shared states, which a tab would
        // otherwise have made.
        shell::initSharedStates(window.engine.registry(), kThree);
        shell::CurrentDisplayState::find(window.engine.registry(), kThree)->set(0);
        ffi->ffiModel->pi.isSupportMultiUiSession = multiUi;
        TextureModel &textures = *ffi->textureModel;
        textures.setGpuTextureId(0, 70);
        textures.setGpuTextureId(1, 71);
        textures.setTextureType(1, true);
        QCOMPARE(textures.control(1)->textureId.value(), 71);
        QCOMPARE(textures.control(0)->isGpuTexture, !multiUi);
        // Switched over, control 0 shows the GPU texture id 70 set above; left alone, it stays
        // with its pixel buffer texture.
        QCOMPARE(textures.control(0)->textureId.value(), multiUi ? textures.control(0)->rgbaTextureId : 70);
        // A display without textures gets a control that shows nothing yet.
        textures.setTextureType(2, false);
        QVERIFY(textures.control(2));
        QCOMPARE(textures.control(2)->textureId.value(), -1);
        shell::removeSharedStates(window.engine.registry(), kThree);
    }

    // The core writes the frames of a display with a registered texture into
    // it; the front buffer holds the same pixels the image path shows.
    void texturePathMatchesTheImagePath()
    {
        TestWindow window;
        useTextureRender(window, false);
        auto imageSession = connected(window, kThree);
        QVERIFY(imageSession);
        QCOMPARE(m_sim.step(imageSession->sessionId, 1), 1);
        QTRY_VERIFY(imageSession->imageModel->image());
        // The copy keeps the pixels alive after its session and image model are gone.
        const QImage viaImage = *imageSession->imageModel->image();
        await(imageSession->close());

        TestWindow second;
        useTextureRender(second, true);
        auto ffi = connected(second, kThree);
        QVERIFY(ffi);
        QVERIFY(ffi->imageModel->useTextureRender());
        m_sim.entries(true);
        int repaints = 0;
        QRegion damage;
        engine::PixelbufferTextureRenderer &renderer = engine::PixelbufferTextureRenderer::of(second.engine);
        renderer.addRepaintListener([&](int, const QRegion &r) {
            ++repaints;
            damage += r;
        });
        QCOMPARE(m_sim.step(ffi->sessionId, 3), 3);
        QTRY_VERIFY(repaints > 0);
        // A new texture has no earlier content, so the damage reported over the frames must add up
        // to the whole display.
        QCOMPARE(damage.boundingRect(), QRect(0, 0, 320, 200));
        auto texture = renderer.texture(ffi->textureModel->control(0)->textureId.value());
        QVERIFY(texture);
        const QImage front = texture->frontImage();
        // The frame counter differs; the rest is the same desktop.
        QCOMPARE(front.size(), viaImage.size());
        // Only the top 40 rows are compared: the two paths may have stopped at different frames of
        // the same desktop.
        QCOMPARE(front.copy(0, 0, 320, 40), viaImage.copy(0, 0, 320, 40));
        // A display with a registered texture needs no bytes fetched; a call here would mean that
        // frames still took the image path.
        QCOMPARE(m_sim.countOf(QStringLiteral("session_get_rgba_size"), ffi->sessionId), 0);
        QCOMPARE(m_sim.session(ffi->sessionId)[QStringLiteral("texture_frames")].toInt(), 3);
        QVERIFY(!ffi->ffiModel->waitingForFirstImage.value());
    }

    // Textures unregistered and sessions closed while the core writes three
    // displays at 60 frames per second (the sanitizer build watches this).
    void texturesGoWhileFramesRun()
    {
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{
            {"id", kThree},
            {"fps", 60},
            {"displays", QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 200}},
                                    QJsonObject{{"x", 320}, {"y", 0}, {"width", 256}, {"height", 160}},
                                    QJsonObject{{"x", 576}, {"y", 0}, {"width", 200}, {"height", 120}}}}}}));
        for (int round = 0; round < 3; ++round) {
            TestWindow window;
            useTextureRender(window, true);
            auto ffi = connected(window, kThree);
            QVERIFY(ffi);
            // The core sends frames for the displays it was asked for; without this, two of the
            // three textures would stay idle.
            await(window.core().sessionSwitchDisplay(true, ffi->sessionId, {0, 1, 2}));
            ffi->textureModel->updateCurrentDisplay(-1);
            // Waits until writing is well under way, so that the changes below meet a running
            // writer.
            QTRY_VERIFY(m_sim.session(ffi->sessionId)[QStringLiteral("texture_frames")].toInt() > 10);
            // Takes displays 0 and 2 away during writing. The real waits let the core go on, and
            // the 100 ms on the window's clock then close the textures in between.
            ffi->textureModel->updateCurrentDisplay(1);
            QTest::qWait(50);
            window.clock->advance(std::chrono::milliseconds(100));
            QTest::qWait(50);
            ffi->textureModel->updateCurrentDisplay(-1);
            QTest::qWait(50);
            // The page goes: its textures first, then the session.
            auto dispose = ffi->textureModel->onRemotePageDispose(true);
            // The disposal waits on the window's clock, so awaiting it straight away would hang.
            // The clock moves in steps, and each short real wait lets the coroutine resume and
            // start its next timer.
            for (int i = 0; i < 6; ++i) {
                window.clock->advance(std::chrono::milliseconds(100));
                QTest::qWait(5);
            }
            await(std::move(dispose));
            await(ffi->close());
            QCOMPARE(engine::PixelbufferTextureRenderer::of(window.engine).count(), 0);
        }
    }

    // A window that goes while its page's textures wait to close ends the
    // disposal: the textures still waiting touch nothing of it.
    void textureDisposalEndsWhenTheWindowGoes()
    {
        QVERIFY(m_sim.setPeers(QJsonArray{QJsonObject{
            {"id", kThree},
            {"displays", QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 200}},
                                    QJsonObject{{"x", 320}, {"y", 0}, {"width", 256}, {"height", 160}},
                                    QJsonObject{{"x", 576}, {"y", 0}, {"width", 200}, {"height", 120}}}}}}));
        // Both are declared outside the window's block: the model and its unfinished disposal have
        // to outlive the window for the case to mean anything.
        std::shared_ptr<session::TextureModel> textures;
        std::optional<QCoro::Task<void>> dispose;
        {
            TestWindow window;
            useTextureRender(window, true);
            auto ffi = connected(window, kThree);
            QVERIFY(ffi);
            await(window.core().sessionSwitchDisplay(true, ffi->sessionId, {0, 1, 2}));
            ffi->textureModel->updateCurrentDisplay(-1);
            QTRY_COMPARE(engine::PixelbufferTextureRenderer::of(window.engine).count(), 3);
            textures = ffi->textureModel;
            dispose.emplace(textures->onRemotePageDispose(true));
            // The clock is not advanced in this case, so the disposal is still waiting when the
            // block destroys the window.
            QVERIFY(!dispose->isReady());
        }
        // No time has passed on the window's clock; the disposal can end because the window went,
        // not because its wait ran out.
        QTRY_VERIFY(dispose->isReady());
    }

    // What the app checks of the core's writes.
    void textureContract()
    {
        auto texture = std::make_shared<engine::PixelbufferTexture>(1);
        const quillon_pixelbuffer_texture *native = texture->native();
        quillon_texture_frame frame{};
        // begin_frame answers 0 for a refused size and 1 for a frame to fill. An empty side and
        // one above the maximum are both refused.
        QCOMPARE(native->begin_frame(native->context, 0, 10, &frame), 0);
        QCOMPARE(native->begin_frame(native->context, QUILLON_TEXTURE_MAX_SIDE + 1, 10, &frame), 0);
        QCOMPARE(native->begin_frame(native->context, 64, 32, &frame), 1);
        // full tells the writer to paint everything, because the buffer it gets holds nothing of
        // an earlier frame.
        QCOMPARE(frame.full, 1);
        QVERIFY(frame.stride >= 64 * 4);
        // Rows may be longer than 64 * 4 bytes, so the fill goes by the stride; a writer that
        // assumes packed rows would shift the lines.
        std::memset(frame.pixels, 0x40, std::size_t(frame.stride) * 32);
        // Reaches past the 64 x 32 frame on the right and at the bottom (60 + 100 and 30 + 100);
        // commit has to cope with such a rectangle.
        const quillon_rect outside{60, 30, 100, 100};
        native->commit(native->context, &outside, 1);
        // The other buffer has never been written.
        QCOMPARE(native->begin_frame(native->context, 64, 32, &frame), 1);
        QCOMPARE(frame.full, 1);
        native->commit(native->context, nullptr, 0);
        QCOMPARE(native->begin_frame(native->context, 64, 32, &frame), 1);
        // Both buffers have now been written once at this size, so the writer may paint changes
        // only.
        QCOMPARE(frame.full, 0);
        const quillon_rect changed{4, 4, 8, 8};
        native->commit(native->context, &changed, 1);
        QCOMPARE(native->begin_frame(native->context, 64, 32, &frame), 1);
        QCOMPARE(frame.full, 0);
        // The buffers take turns: the change at 4, 4 went into the other one, so this one is told
        // which rectangle it missed and must repaint it along with anything new.
        QCOMPARE(frame.missed_count, 1);
        QCOMPARE(frame.missed[0].x, 4);
        QCOMPARE(frame.missed[0].width, 8);
        // Another size: everything again.
        QCOMPARE(native->begin_frame(native->context, 32, 32, &frame), 1);
        QCOMPARE(frame.full, 1);
        // Held by the core, the texture outlives the app's reference; closed, it refuses frames.
        native->retain(native->context);
        // Watches the texture without holding it, to tell whether the core's reference alone keeps
        // it alive.
        std::weak_ptr<engine::PixelbufferTexture> weak = texture;
        texture->markClosed();
        texture.reset();
        QVERIFY(!weak.expired());
        QCOMPARE(native->begin_frame(native->context, 32, 32, &frame), 0);
        // Drops the last reference and destroys the texture; native must not be used after this.
        native->release(native->context);
        QVERIFY(weak.expired());
    }
};

TAVELIN_TEST(TstSessionFrames)

#include "tst_session_frames.moc"
