/*
 * Exercises the shell's helpers, from text and colour formatting through type-ahead, keep-awake
 * and toasts to small widgets, logos and avatar images. Table slots compare one call per row,
 * while the others walk one object through a sequence in which later checks build on earlier
 * steps. Clock, option, translation and asset loading go in as lambdas, so a test steers them
 * through captured variables. Widgets are checked through their state and named children, and
 * avatars are fetched from an HTTP server inside the test process.
 */
#include "test_main.h"

#include "engine/engine.h"
#include "ui/brand_images.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/shared_controls.h"
#include "ui/shared_helpers.h"
#include "ui/translate.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QComboBox>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace quillon;
using namespace std::chrono_literals;

namespace {

// The format is passed by name because a QBuffer has no file suffix from which QImage could derive
// it.
QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A new QImage holds uninitialised pixels, so the fill is what makes the encoded bytes repeatable.
QImage sample(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

// Logs each switch in order, so a redundant second "on" shows up as an extra entry instead of
// going unnoticed.
struct RecordingKeepAwake : shell::KeepAwake
{
    QList<bool> calls;
    void setKeepDisplayAwake(bool on) override { calls << on; }
};

} // namespace

// Slots may share names with the helpers they test because the calls are qualified with shell::.
// Unqualified, the name would resolve to the slot itself.
class TstSharedHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readableFileSize_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0.00 B";
        QTest::newRow("1023") << 1023.0 << "1023.00 B";
        QTest::newRow("1024") << 1024.0 << "1.00 KB";
        QTest::newRow("1536") << 1536.0 << "1.50 KB";
        // The unit is chosen before rounding: 1048575 / 1024 is just below 1024, so it stays in
        // KB, and two decimals then round it up to 1024.00.
        QTest::newRow("1048575") << 1048575.0 << "1024.00 KB";
        QTest::newRow("1048576") << 1048576.0 << "1.00 MB";
        QTest::newRow("1073741824") << 1073741824.0 << "1.00 GB";
        // GB is the last step even for larger sizes: 5497558138880 / 1073741824 = 5120.
        QTest::newRow("5 TB in GB") << 5497558138880.0 << "5120.00 GB";
    }
    void readableFileSize()
    {
        QFETCH(double, size);
        QFETCH(QString, text);
        QCOMPARE(shell::readableFileSize(size), text);
    }

    void formatDurationToTime_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // Hours do not roll over into days, and the field grows beyond two digits.
        QTest::newRow("100 hours") << qint64(100LL * 3600 * 1000) << "100:00:00";
        QTest::newRow("59 s") << qint64(59000) << "00:00:59";
        // Fractions of a second are cut, not rounded: 3661.9 s is 3600 + 60 + 1 s with 0.9 s
        // dropped.
        QTest::newRow("1h 1m 1.9s") << qint64(3661900) << "01:01:01";
        QTest::newRow("zero") << qint64(0) << "00:00:00";
    }
    void formatDurationToTime()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(shell::formatDurationToTime(std::chrono::milliseconds(ms)), text);
    }

    void connectionText()
    {
        engine::Engine engine;
        // Brackets mark what went through the translator, so the checks show that the sentence is
        // translated as one key and the stream type is appended untranslated.
        shell::setKeyTranslator(engine, [](const QString &k) -> QString { return QLatin1Char('[') + k + QLatin1Char(']'); });
        QCOMPARE(shell::getConnectionText(engine, true, false, QStringLiteral("Relay")),
                 QStringLiteral("[Relayed and encrypted connection] (TCP)"));
        // An empty stream type drops the parentheses too. The first flag means encrypted, the
        // second direct.
        QCOMPARE(shell::getConnectionText(engine, false, true, QString()), QStringLiteral("[Direct and unencrypted connection]"));
        QCOMPARE(shell::getConnectionText(engine, true, true, QStringLiteral("UDP")),
                 QStringLiteral("[Direct and encrypted connection] (UDP)"));
    }

    void str2color2_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QRgb>>("inUse");
        QTest::addColumn<uint>("color");
        const QList<QRgb> none;
        QTest::newRow("Red by name") << "Red" << none << 0xFFF44336u;
        QTest::newRow("yellow by name") << "yellow" << none << 0xFFFFEB3Bu;
        // A colour given by name wins over the in-use list; that list matters just for picks made
        // from the sum.
        QTest::newRow("brown by name, even in use") << "BROWN" << QList<QRgb>{0xFF795548} << 0xFF795548u;
        // "0" is code unit 48, 48 % 12 = 0: the first colour.
        QTest::newRow("sum picks red") << "0" << none << 0xFFF44336u;
        QTest::newRow("red in use gives green") << "0" << QList<QRgb>{0xFFF44336} << 0xFF4CAF50u;
        // The sum lands on red, which is taken, as is green, so the next entry in palette order,
        // blue, is returned.
        QTest::newRow("first free colour") << "0" << QList<QRgb>{0xFFF44336, 0xFF4CAF50} << 0xFF2196F3u;
        // "a" is code unit 97, and 97 % 12 = 1, the second colour.
        QTest::newRow("a picks green") << "a" << none << 0xFF4CAF50u;
        QList<QRgb> all{0xFFF44336, 0xFF4CAF50, 0xFF2196F3, 0xFFFF9800, 0xFF9C27B0, 0xFF9E9E9E,
                        0xFF00BCD4, 0xFFCDDC39, 0xFF009688, 0xFFF48FB1, 0xFF3F51B5, 0xFF795548};
        // With all twelve taken there is no free colour to move to, so the sum's own pick is
        // returned and colours may repeat.
        QTest::newRow("all in use keeps the pick") << "a" << all << 0xFF4CAF50u;
    }
    void str2color2()
    {
        QFETCH(QString, text);
        QFETCH(QList<QRgb>, inUse);
        QFETCH(uint, color);
        QCOMPARE(shell::str2color2(text, inUse).rgba(), QRgb(color));
    }

    void str2color()
    {
        // hash("ab") = 97 * 31 + 98 = 3105 = 0xC21
        QCOMPARE(shell::str2color(QStringLiteral("ab")).rgba(), QRgb(0xFF000C21));
        // The second argument becomes the alpha byte, 0xFF when left out. The hash fills the lower
        // bytes: 0xC21 gives green 0x0C and blue 0x21.
        QCOMPARE(shell::str2color(QStringLiteral("ab"), 0x80).rgba(), QRgb(0x80000C21));
        // Bit 15 of the hash is masked away.
        QCOMPARE(shell::str2color(QString(QChar(0x8001))).rgba(), QRgb(0xFF000001));
        // Long texts wrap around in 64 bits without trouble.
        QCOMPARE(shell::str2color(QString(200, QLatin1Char('z'))).alpha(), 255);
    }

    void smallHelpers()
    {
        QCOMPARE(shell::toCapitalized(QString()), QString());
        QCOMPARE(shell::toCapitalized(QStringLiteral("hello World")), QStringLiteral("Hello World"));
        const QRectF rect(10, 10, 10, 10);
        QVERIFY(shell::isPointInRect({10, 10}, rect));
        // The rectangle spans 10 to 20 both ways, and its right and bottom edges count as inside.
        QVERIFY(shell::isPointInRect({20, 20}, rect));
        QVERIFY(!shell::isPointInRect({20.5, 15}, rect));
        // The result is the difference of the converted versions, 2 - 10 = -8. This converter
        // reads just the last part, which suffices because both versions start with 1.
        QCOMPARE(shell::versionCmp(QStringLiteral("1.2"), QStringLiteral("1.10"),
                                   [](const QString &v) -> int64_t { return v.split('.').last().toLongLong(); }),
                 int64_t(-8));
    }

    void preservesSelection()
    {
        QLineEdit field(QStringLiteral("old text"));
        // Three of eight characters are selected, yet the new text comes back selected from end to
        // end: a selection is carried over as "all", not as the old range.
        field.setSelection(0, 3);
        shell::updateTextAndPreserveSelection(&field, QStringLiteral("new longer text"));
        QCOMPARE(field.selectedText(), QStringLiteral("new longer text"));
        // Setting the cursor clears the selection, which sets up the other case: without a
        // selection, none may appear.
        field.setCursorPosition(2);
        shell::updateTextAndPreserveSelection(&field, QStringLiteral("plain"));
        QVERIFY(!field.hasSelectedText());
    }

    void timeoutStringBuffer()
    {
        std::chrono::milliseconds now{10000};
        // The buffer reads time through this lambda, so adding to now moves its clock without
        // waiting.
        shell::TimeoutStringBuffer buffer([&] { return now; });
        QCOMPARE(buffer.input(QStringLiteral("A")), shell::ListSearchAction::search);
        QCOMPARE(buffer.buffer(), QStringLiteral("a"));
        now += 500ms;
        // Repeating the same single letter asks for the next match and does not extend the buffer,
        // which is why the following "b" gives "ab" and not "aab".
        QCOMPARE(buffer.input(QStringLiteral("a")), shell::ListSearchAction::next);
        now += 500ms;
        QCOMPARE(buffer.input(QStringLiteral("b")), shell::ListSearchAction::search);
        QCOMPARE(buffer.buffer(), QStringLiteral("ab"));
        now += 1500ms; // exactly 1.5 s still continues
        QCOMPARE(buffer.input(QStringLiteral("c")), shell::ListSearchAction::search);
        QCOMPARE(buffer.buffer(), QStringLiteral("abc"));
        // The pause counts from the latest key, not the first: "c" came 2500 ms after "A" and
        // still continued. Now 1600 ms without a key exceeds 1500 ms, so the buffer restarts with
        // "b" alone.
        now += 1600ms;
        QCOMPARE(buffer.input(QStringLiteral("b")), shell::ListSearchAction::search);
        QCOMPARE(buffer.buffer(), QStringLiteral("b"));
    }

    void wakelock()
    {
        RecordingKeepAwake platform;
        bool option = true;
        shell::WakelockManager manager(platform, [&] { return option; });
        // Their addresses serve as the holders' keys; the values play no part.
        int a = 0, b = 0;
        manager.enable(&a);
        manager.enable(&b);
        // The second holder joins without another platform call. The display is released when the
        // last one leaves, so disabling a alone keeps it on.
        QCOMPARE(platform.calls, QList<bool>{true});
        manager.disable(&a);
        QVERIFY(manager.isOn());
        manager.disable(&b);
        QCOMPARE(platform.calls, (QList<bool>{true, false}));
        QVERIFY(!manager.isOn());
        // The option is consulted on enable. While it is off no key is stored, so the platform
        // sees neither an "on" nor a later "off".
        option = false;
        manager.enable(&a);
        QCOMPARE(manager.keyCount(), 0);
        QCOMPARE(platform.calls.size(), 2);
        manager.disable(&a); // nothing held, nothing switched
        QCOMPARE(platform.calls.size(), 2);
    }

    void periodicImmediate()
    {
        QObject owner;
        int runs = 0;
        QTimer *timer = shell::periodicImmediate(50ms, [&] { ++runs; }, &owner);
        // The first run waits for the event loop, which the QTRY macros below spin.
        QCOMPARE(runs, 0); // not inline
        QTRY_COMPARE(runs, 1);
        QTRY_VERIFY(runs >= 3);
        timer->stop();
        const int stopped = runs;
        // 120 ms covers two 50 ms periods, so a timer still alive would have raised the count.
        QTest::qWait(120);
        QCOMPARE(runs, stopped);

        // Stopping at once still leaves the first run.
        int early = 0;
        shell::periodicImmediate(50ms, [&] { ++early; }, &owner)->stop();
        QTRY_COMPARE(early, 1);
    }

    void copyWithToast()
    {
        engine::Engine engine;
        shell::setKeyTranslator(engine, [](const QString &k) -> QString { return QLatin1Char('[') + k + QLatin1Char(']'); });
        QWidget window;
        window.resize(400, 300);
        // Toasts appear as children of this window, which is how findChild reaches them.
        shell::setRootOverlay(engine, &window);
        // The clipboard outlives the test's objects, so a known text is put there first; a refused
        // copy must leave it in place.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        shell::onCopyId(engine, QString());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("toast"))->text(), QStringLiteral("[Invalid ID]"));
        // The old toast is deleted by hand, or the next findChild could return it and the check
        // would read the wrong text.
        qDeleteAll(window.findChildren<QLabel *>(QStringLiteral("toast")));

        shell::onCopyId(engine, QStringLiteral("123456789"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("123456789"));
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("toast"))->text(), QStringLiteral("123456789\n[Copied]"));
        qDeleteAll(window.findChildren<QLabel *>(QStringLiteral("toast")));

        shell::onCopyFingerprint(engine, QString());
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("toast"))->text(), QStringLiteral("[no fingerprints]"));
    }

    void comboBox()
    {
        QStringList changes;
        shell::ComboBox missing({QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("A"), QStringLiteral("B")},
                                QStringLiteral("zz"), [&](const QString &k) { changes << k; });
        // A starting key that is not in the list falls back to showing the first value.
        QCOMPARE(missing.currentValue(), QStringLiteral("A"));
        shell::ComboBox box({QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("A"), QStringLiteral("B")},
                            QStringLiteral("b"), [&](const QString &k) { changes << k; });
        QCOMPARE(box.comboBox()->currentText(), QStringLiteral("B"));
        // Emitting activated by hand imitates a user's choice; Qt does not send it when code
        // changes the index.
        Q_EMIT box.comboBox()->activated(1); // the shown one: nothing
        Q_EMIT box.comboBox()->activated(0);
        // Both boxes write to this list, so the single entry also proves that the fallback of the
        // first box was not reported as a change.
        QCOMPARE(changes, QStringList{QStringLiteral("a")});
        QCOMPARE(box.currentKey(), QStringLiteral("a"));
        QCOMPARE(box.comboBox()->height(), 42);
    }

    void unreadBadge()
    {
        auto count = std::make_shared<engine::Observable<int>>(0);
        QWidget host;
        auto *badge = shell::unreadMessageCountBuilder(count);
        badge->setParent(&host);
        // isVisible() needs shown ancestors, so without this the checks for a visible badge would
        // fail.
        host.show();
        QVERIFY(!badge->isVisible());
        count->set(12);
        QVERIFY(badge->isVisible());
        QCOMPARE(badge->text(), QStringLiteral("12"));
        QCOMPARE(badge->size(), QSize(16, 16));
        count->set(0);
        QVERIFY(!badge->isVisible());
        // Deleting a child takes it off its parent's list, so host does not delete it again.
        delete badge;
        count->set(3); // the badge is gone: no listener left behind
        QCOMPARE(count->listenerCount(), 0);
    }

    void errorBanner()
    {
        engine::Engine engine;
        auto error = std::make_shared<engine::Observable<QString>>();
        auto loading = std::make_shared<engine::Observable<bool>>(false);
        int closed = 0;
        QWidget host;
        auto *banner = shell::buildErrorBanner(engine, [&] { ++closed; }, error, loading);
        banner->setParent(&host);
        host.show();
        QVERIFY(!banner->isVisible());
        error->set(QStringLiteral("Wrong password"));
        QVERIFY(banner->isVisible());
        QCOMPARE(banner->findChild<QLabel *>(QStringLiteral("errorText"))->toolTip(), QStringLiteral("Wrong password"));
        loading->set(true);
        // The banner needs both a message and loading off. The message is kept while loading hides
        // it, so ending the load brings the banner back for the click.
        QVERIFY(!banner->isVisible());
        loading->set(false);
        QTest::mouseClick(banner->findChild<QWidget *>(QStringLiteral("close")), Qt::LeftButton);
        QCOMPARE(closed, 1);
    }

    void platformImages_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("asset");
        QTest::newRow("mac") << "Mac OS" << "assets/mac.svg";
        QTest::newRow("linux") << "Linux" << "assets/linux.svg";
        QTest::newRow("android") << "Android" << "assets/android.svg";
        QTest::newRow("windows") << "Windows" << "assets/win.svg";
        // Unknown platforms share the Windows picture; an empty name gives no asset at all.
        QTest::newRow("anything else") << "BSD" << "assets/win.svg";
        QTest::newRow("empty") << "" << "";
    }
    void platformImages()
    {
        QFETCH(QString, platform);
        QFETCH(QString, asset);
        QCOMPARE(shell::platformImageAsset(platform), asset);
        std::unique_ptr<QWidget> image(shell::getPlatformImage(platform, 40));
        // The size holds even without an asset, so a missing picture does not shift a layout.
        QCOMPARE(image->size(), QSize(40, 40));
        const QPixmap pixmap = qobject_cast<QLabel *>(image.get())->pixmap();
        if (asset.isEmpty()) {
            QVERIFY(pixmap.isNull());
        } else {
            // The vector asset was found and drawn.
            const QImage drawn = pixmap.toImage();
            // Two points are probed because a drawing may be transparent at either; one painted
            // pixel is proof enough.
            QVERIFY(drawn.pixelColor(20, 24).alpha() > 0 || drawn.pixelColor(12, 12).alpha() > 0);
        }
    }

    void logoChoosesOncePerBrightness()
    {
        QHash<QString, std::optional<QImage>> assets;
        int loads = 0;
        // The loader separates two cases: nullopt means there is no such asset, while a null
        // QImage means it exists but could not be decoded. The map is captured by reference, so
        // assets added later are seen.
        auto loader = [&](const QString &asset) -> std::optional<QImage> {
            ++loads;
            return assets.value(asset, std::nullopt);
        };
        assets[QStringLiteral("assets/logo.png")] = sample(600, 120);
        assets[QStringLiteral("assets/logo_dark.png")] = sample(100, 20);
        shell::Logo logo(nullptr, loader);
        QPalette light = logo.palette();
        // The logo judges brightness by the Window colour, so the palette is set explicitly and
        // the desktop theme has no say.
        light.setColor(QPalette::Window, Qt::white);
        logo.setPalette(light);
        QCOMPARE(logo.asset(), QStringLiteral("assets/logo.png")); // no light variant: skipped
        // The count is noted, not checked, since the first choice may try several names. What
        // matters is that asking again loads nothing.
        const int afterLight = loads;
        QCOMPARE(logo.asset(), QStringLiteral("assets/logo.png"));
        QCOMPARE(loads, afterLight); // kept

        QPalette dark = light;
        dark.setColor(QPalette::Window, Qt::black);
        logo.setPalette(dark);
        QCOMPARE(logo.asset(), QStringLiteral("assets/logo_dark.png"));

        // An asset that exists but does not decode is still the choice.
        assets[QStringLiteral("assets/logo_light.png")] = QImage();
        // A new widget makes its choice afresh, now that the light variant is in the map.
        shell::Logo broken(nullptr, loader);
        broken.setPalette(light);
        QCOMPARE(broken.asset(), QStringLiteral("assets/logo_light.png"));
        broken.resize(broken.sizeHint());
        // The hint does not depend on a decoded picture, so the broken logo still takes up its
        // place.
        QCOMPARE(broken.sizeHint(), QSize(324, 72));
        broken.grab(); // paints an empty box

        shell::Logo none(nullptr, [](const QString &) -> std::optional<QImage> { return std::nullopt; });
        QCOMPARE(none.asset(), QString());

        // The shipped assets.
        shell::Logo shipped;
        shipped.setPalette(light);
        QCOMPARE(shipped.asset(), QStringLiteral("assets/logo.png"));
        std::unique_ptr<QWidget> icon(shell::loadIcon(64));
        QCOMPARE(qobject_cast<QLabel *>(icon.get())->pixmap().size(), QSize(64, 64));
        QCOMPARE(shell::iconHardDrive().size(), QSize(200, 200));
    }

    void boundedImages()
    {
        QVERIFY(shell::decodeBoundedImage(encode(sample(8, 8), "PNG")));
        QVERIFY(shell::decodeBoundedImage(encode(sample(8, 8), "JPEG")));
        // The limit on formats is the decoder's own: Qt can write BMP, but it is not accepted
        // here.
        QVERIFY(!shell::decodeBoundedImage(encode(sample(8, 8), "BMP")));
        // Small file, large picture: refused from its header.
        QVERIFY(!shell::decodeBoundedImage(encode(sample(5000, 1), "PNG")));
        QVERIFY(!shell::decodeBoundedImage(QByteArray(kMaxAvatarBytesForTest, 'x')));

        const QString png = QString::fromLatin1(encode(sample(8, 8), "PNG").toBase64());
        QVERIFY(shell::decodeAvatarDataUrl(QStringLiteral("data:image/png;base64,") + png));
        // These bytes passed as image/png a line earlier, so the declared type alone causes the
        // refusal.
        QVERIFY(!shell::decodeAvatarDataUrl(QStringLiteral("data:image/gif;base64,") + png));
        QVERIFY(!shell::decodeAvatarDataUrl(QStringLiteral("data:image/png;base64,%%%")));
        // Well-formed Base64, since "A" is a valid digit: 2097152 characters stand for 1572864
        // zero bytes, which are no picture.
        QVERIFY(!shell::decodeAvatarDataUrl(QStringLiteral("data:image/png;base64,")
                                            + QString(2 * 1024 * 1024, QLatin1Char('A'))));
    }

    void avatars()
    {
        QHttpServer server;
        const QByteArray png = encode(sample(40, 20), "PNG");
        server.route(QStringLiteral("/small.png"), [png] { return QHttpServerResponse("image/png", png); });
        server.route(QStringLiteral("/big.png"), [] {
            return QHttpServerResponse("image/png", QByteArray(2 * 1024 * 1024, 'x'));
        });
        server.route(QStringLiteral("/missing.png"),
                     [] { return QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound); });
        // Without a port number the system picks a free one, so parallel runs do not collide; 0
        // means that listening failed.
        const quint16 port = server.listen(QHostAddress::LocalHost);
        QVERIFY(port);
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

        struct Case
        {
            QString avatar;
            shell::AvatarWidget::State state;
        };
        using State = shell::AvatarWidget::State;
        // The blanks before the first entry check that the text is trimmed before its scheme is
        // read. The last two entries name nothing on the server and must fall back by themselves.
        const QList<Case> cases{
            {QStringLiteral("  data:image/png;base64,") + QString::fromLatin1(png.toBase64()), State::Image},
            {base + QStringLiteral("/small.png"), State::Image},
            {base + QStringLiteral("/big.png"), State::Fallback},
            {base + QStringLiteral("/missing.png"), State::Fallback},
            {QStringLiteral("ftp://127.0.0.1/a.png"), State::Fallback},
            {QString(), State::Fallback},
        };
        for (const Case &c : cases) {
            auto *fallback = new QLabel(QStringLiteral("AB"));
            std::unique_ptr<shell::AvatarWidget> avatar(shell::buildAvatarWidget(c.avatar, 32, std::nullopt, fallback));
            // Server and client share this thread, so the wait has to keep the event loop running;
            // a blocking wait would stall the reply. The message is cut to 60 characters because a
            // data URL is long.
            QTRY_VERIFY2(avatar->state() != State::Loading, qPrintable(c.avatar.left(60)));
            QVERIFY2(avatar->state() == c.state, qPrintable(c.avatar.left(60)));
            QCOMPARE(avatar->size(), QSize(32, 32));
            // isVisibleTo tells whether the label would show if the avatar did, so the avatar
            // itself need not be shown.
            QCOMPARE(fallback->isVisibleTo(avatar.get()), c.state == State::Fallback);
        }
    }

private:
    // Usable in boundedImages() above because member function bodies are compiled once the class
    // is complete.
    static constexpr int kMaxAvatarBytesForTest = int(shell::kMaxAvatarBytes);
};

TAVELIN_TEST(TstSharedHelpers)
#include "tst_shared_helpers.moc"
