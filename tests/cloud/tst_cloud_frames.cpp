// The cloud desktop's frames without a socket: reading messages, the tile
// gate before any pixel exists, composing in place and the frames sent.
#include "cloud/cloud_frames.h"
#include "simulated_account_computer.h"
#include "test_main.h"

#include <QBuffer>
#include <QTest>

using namespace quillon::cloud;
using tavelin::test::SimulatedAccountComputer;

namespace {

// Encodes one flat colour as PNG. A new QImage has uninitialised pixels, so the fill has to come
// before the encoding.
QByteArray framesPng(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return SimulatedAccountComputer::encodeTile(image, QStringLiteral("png"), 70);
}

// The result is dereferenced without a check, so kind must be a name that malformedMessage knows.
// The size passed in is the same 1920 x 1080 screen that the tile tests check against.
QByteArray framesMalformed(const char *kind)
{
    return *SimulatedAccountComputer::malformedMessage(QString::fromLatin1(kind), QSize(1920, 1080));
}

} // namespace

// Qt Test runs each private slot as a test and calls it once per row of the _data slot with the
// same name. Because Q_OBJECT stands in a .cpp file, the moc output has to be included after the
// class.
class TstCloudFrames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readFrames_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QList<int>>("values"); // width, height or x, y, image bytes
        const int ignored = int(CloudFrame::Kind::ignored);
        const int size = int(CloudFrame::Kind::screenSize);
        const int tile = int(CloudFrame::Kind::tile);
        QTest::newRow("3 bytes") << framesMalformed("short") << ignored << QList<int>{};
        QTest::newRow("16777217 bytes") << framesMalformed("oversize") << ignored << QList<int>{};
        // The 9 hex bytes plus the padding make exactly 16777216 bytes, the longest message still
        // read; the row above is one byte longer and is ignored. The size field says 8, so
        // everything after the height (0x0780 = 1920, 0x0438 = 1080) has no effect.
        QTest::newRow("16777216 bytes") << QByteArray::fromHex("000700080780043800") + QByteArray(16777216 - 9, '\0') << size
                                        << QList<int>{1920, 1080};
        QTest::newRow("size field 3") << framesMalformed("size3") << ignored << QList<int>{};
        QTest::newRow("size field past the end") << framesMalformed("sizeBeyond") << ignored << QList<int>{};
        QTest::newRow("screen size") << QByteArray::fromHex("0007000807800438") << size << QList<int>{1920, 1080};
        // The size field agrees with the 7 bytes present, but only one byte is left for the
        // height, so the frame is ignored rather than read past its end.
        QTest::newRow("screen size of 7 bytes") << QByteArray::fromHex("00070007078004") << ignored << QList<int>{};
        // The size field 0x000a covers 10 of the 14 bytes. Command, size, x (0x0010 = 16) and y
        // (0x0020 = 32) take 8 of them, which leaves 2 image bytes; the last 4 bytes are dropped.
        QTest::newRow("short size field uses its bytes") << QByteArray::fromHex("0003000a0010002089504e47ffff") << tile
                                                         << QList<int>{16, 32, 2};
        QTest::newRow("tile without image bytes") << QByteArray::fromHex("0003000800100020") << ignored << QList<int>{};
        QTest::newRow("jumbo of 11 bytes") << framesMalformed("jumboShort") << ignored << QList<int>{};
        QTest::newRow("jumbo length past the end") << framesMalformed("jumboBeyond") << ignored << QList<int>{};
        // The inner frame's own size field (here 0) is not read.
        QTest::newRow("jumbo tile") << QByteArray::fromHex("001b00080000000c0003000000050006aabbccddeeff") << tile
                                    << QList<int>{5, 6, 4};
        // The outer 32-bit length of 8 covers 0007 ffff 0780 0438. Since that length alone bounds
        // the inner frame, its size field of 0xffff does not make it run past the end.
        QTest::newRow("jumbo screen size") << QByteArray::fromHex("001b0008000000080007ffff07800438") << size
                                           << QList<int>{1920, 1080};
        // Both jumbo layers have matching lengths (16, then 8) and the innermost screen size is
        // valid, so the nesting itself is what gets the message ignored.
        QTest::newRow("jumbo in a jumbo") << QByteArray::fromHex("001b000800000010001b0008000000080007000807800438")
                                          << ignored << QList<int>{};
        QTest::newRow("unknown command") << framesMalformed("unknownCommand") << ignored << QList<int>{};
    }
    void readFrames()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, kind);
        QFETCH(QList<int>, values);
        const CloudFrame frame = readCloudFrame(message);
        QCOMPARE(int(frame.kind), kind);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments. For an ignored frame neither comparison runs, so the values column is left
        // empty in those rows.
        if (frame.kind == CloudFrame::Kind::screenSize)
            QCOMPARE((QList<int>{frame.width, frame.height}), values);
        if (frame.kind == CloudFrame::Kind::tile)
            QCOMPARE((QList<int>{frame.x, frame.y, int(frame.image.size())}), values);
    }

    // The rows show that the limit is on the number of pixels, not on a side: 4096 x 4096 is
    // 16777216 and passes, 65535 x 256 is 16776960 and passes, 8192 x 4096 is 33554432 and fails.
    // 65535 x 65535 is 4294836225, more than a 32-bit int can hold, so the product must not wrap
    // into the accepted range.
    void screenSizes_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("0 x 768") << 0 << 768 << false;
        QTest::newRow("1024 x 0") << 1024 << 0 << false;
        QTest::newRow("8192 x 4096") << 8192 << 4096 << false;
        QTest::newRow("4096 x 4096") << 4096 << 4096 << true;
        QTest::newRow("65535 x 256") << 65535 << 256 << true;
        QTest::newRow("65535 x 65535") << 65535 << 65535 << false;
    }
    void screenSizes()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, accepted);
        QCOMPARE(cloudScreenAccepted(width, height), accepted);
    }

    void tilesOnScreen()
    {
        // A tile at x = 0x0780 = 1920, y = 0 with a single image byte. That byte is no picture, so
        // the answer can rest only on the tile's corner and the screen size.
        CloudFrame tile = readCloudFrame(QByteArray::fromHex("0003000907800000aa"));
        QCOMPARE(tile.kind, CloudFrame::Kind::tile);
        QVERIFY(!tileOnScreen(tile, QSize())); // before any size
        QVERIFY(!tileOnScreen(tile, QSize(1920, 1080))); // x equal to the width
        QVERIFY(tileOnScreen(tile, QSize(1921, 1080)));
        // The same edge for the other axis: rows run from 0 to 1079, so y = 1080 is already off
        // the screen.
        tile.x = 0;
        tile.y = 1080;
        QVERIFY(!tileOnScreen(tile, QSize(1920, 1080)));
    }

    void tileGate_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("error");
        const QString notImage = QStringLiteral("The tile is not a PNG or JPEG image.");
        // 30000 x 30000 is 900 million pixels, about 3.6 GB at 4 bytes each. The message quotes
        // the declared size, so it has to come from the image header, before memory for the pixels
        // is asked for.
        QTest::newRow("120-byte PNG declaring 30000 x 30000")
            << framesMalformed("bomb") << QStringLiteral("The tile (30000 × 30000) is larger than the screen (1920 × 1080).");
        // Each side is compared by itself: the height of 100 fits and the area is far below the
        // screen's, yet the width of 2000 exceeds 1920.
        QTest::newRow("2000 x 100 PNG") << framesMalformed("wideTile")
                                        << QStringLiteral("The tile (2000 × 100) is larger than the screen (1920 × 1080).");
        QTest::newRow("GIF") << framesMalformed("gif") << notImage;
        QTest::newRow("SVG") << framesMalformed("svg") << notImage;
        // Qt itself writes this BMP, so it is a well-formed image and is refused for its format
        // alone. The lambda is called on the spot to build the bytes inside the row.
        QTest::newRow("BMP") << SimulatedAccountComputer::tileFrame(0, 0, [] {
            QImage image(4, 4, QImage::Format_RGB32);
            image.fill(Qt::red);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "BMP");
            return bytes;
        }()) << notImage;
        // The limit is inclusive: a tile exactly as large as the screen passes. An empty error
        // also makes tileGate go on to decode the tile.
        QTest::newRow("full-screen PNG") << SimulatedAccountComputer::tileFrame(0, 0, framesPng(QSize(1920, 1080), Qt::blue)) << QString();
        QTest::newRow("64 x 64 JPEG")
            << SimulatedAccountComputer::tileFrame(0, 0, [] {
                   QImage image(64, 64, QImage::Format_RGB32);
                   image.fill(Qt::green);
                   return SimulatedAccountComputer::encodeTile(image, QStringLiteral("jpeg"), 70);
               }())
            << QString();
    }
    void tileGate()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, error);
        const CloudFrame tile = readCloudFrame(frame);
        QCOMPARE(tile.kind, CloudFrame::Kind::tile);
        const TileHeader header = checkTile(tile.image, QSize(1920, 1080));
        QCOMPARE(header.error, error);
        // Only a tile that passed the check is decoded, using the format and size the check found.
        // The decoded picture must then have the size its header declared.
        if (error.isEmpty()) {
            const DecodedTile decoded = decodeTile(tile.image.toByteArray(), header.format, header.size);
            QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
            QCOMPARE(decoded.image.size(), header.size);
        }
    }

    // The header of this tile is acceptable but its picture data is not, so the check passes and
    // the failure shows up only in decodeTile, as a null image together with an error text.
    void undecodableTile()
    {
        const QByteArray message = framesMalformed("garbage");
        const CloudFrame tile = readCloudFrame(message);
        const TileHeader header = checkTile(tile.image, QSize(1920, 1080));
        QVERIFY(header.error.isEmpty());
        const DecodedTile decoded = decodeTile(tile.image.toByteArray(), header.format, header.size);
        QVERIFY(decoded.image.isNull());
        QVERIFY(decoded.error.startsWith(QStringLiteral("The tile image could not be decoded")));
    }

    void composesInPlace()
    {
        ScreenComposer composer;
        // Setting the size does not create an image; the first apply does.
        composer.reset(QSize(1920, 1080));
        QVERIFY(composer.image().isNull()); // nothing before the first tile
        QImage tile(64, 64, QImage::Format_RGB32);
        tile.fill(QColor(10, 200, 30));
        // At x = 1900 only 20 of the tile's 64 columns fit on a 1920-wide screen. The returned
        // rectangle is the part really drawn, not the whole tile.
        QCOMPARE(composer.apply(tile, QPoint(1900, 0)), QRect(1900, 0, 20, 64));
        // This has to be a reference. A QImage copy would share the pixel data, and the composer's
        // next drawing would then detach to a new buffer, so the pointer comparison below would
        // fail.
        const QImage &image = composer.image();
        QCOMPARE(image.size(), QSize(1920, 1080));
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
        // The last visible pixel of the clipped tile has the tile's colour. The pixels just left
        // of it and just below it still have alpha 0, which marks screen area no tile has covered
        // yet.
        QCOMPARE(image.pixel(1919, 63), qRgb(10, 200, 30));
        QCOMPARE(qAlpha(image.pixel(1899, 10)), 0);
        QCOMPARE(qAlpha(image.pixel(1910, 64)), 0);
        // constBits gives the address without detaching, so an equal address after the second tile
        // proves that no new image was made.
        const uchar *bits = image.constBits();
        tile.fill(QColor(200, 0, 0));
        QCOMPARE(composer.apply(tile, QPoint(0, 0)), QRect(0, 0, 64, 64));
        QCOMPARE(composer.image().constBits(), bits); // drawn into the same image
        // The first tile's pixel has to survive the second apply, because each tile changes only
        // its own area.
        QCOMPARE(composer.image().pixel(1919, 0), qRgb(10, 200, 30));
        QCOMPARE(composer.image().pixel(0, 0), qRgb(200, 0, 0));
        // A new size drops the old picture, so the bits pointer must not be used from here on. The
        // next tile starts an 800 x 600 image and is clipped on both axes: 800 - 790 and 600 - 590
        // leave 10 x 10.
        composer.reset(QSize(800, 600));
        QVERIFY(composer.image().isNull());
        QCOMPARE(composer.apply(tile, QPoint(790, 590)), QRect(790, 590, 10, 10));
        QCOMPARE(composer.image().size(), QSize(800, 600));
    }

    void framesSent_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("hex");
        // Fields are big-endian, and the second one counts the whole frame including the command:
        // 6 bytes here, ending in 04 and 0x25 = 37.
        QTest::newRow("key") << cloudKeyFrame(4, 37) << QByteArray("000100060425");
        // 0xde00 is the second half of a surrogate pair. Text goes out one UTF-16 unit per frame,
        // so a half must pass through unchanged.
        QTest::newRow("text unit") << cloudTextUnitFrame(1, u'\xde00') << QByteArray("00550007" "01de00");
        QTest::newRow("mouse") << cloudMouseFrame(8, 1919, 0) << QByteArray("0002000a0008077f0000");
        // The wheel field adds two bytes, so the size is 0x000c instead of 0x000a. A negative
        // value is sent as the inverted bits of its magnitude: 120 is 0x0078, inverted 0xff87,
        // where two's complement would give 0xff88. Likewise -32760 becomes 0x8007 from 0x7ff8.
        QTest::newRow("wheel -120") << cloudMouseFrame(0, 1, 2, cloudWheelField(-120)) << QByteArray("0002000c000000010002ff87");
        QTest::newRow("wheel 32760") << cloudMouseFrame(0, 1, 2, cloudWheelField(32760)) << QByteArray("0002000c0000000100027ff8");
        QTest::newRow("wheel -32760") << cloudMouseFrame(0, 1, 2, cloudWheelField(-32760)) << QByteArray("0002000c000000010002" "8007");
        QTest::newRow("settings 1") << cloudSettingsFrame(1) << QByteArray("0005000a012804000078");
        QTest::newRow("settings 2") << cloudSettingsFrame(2) << QByteArray("0008000500");
        QTest::newRow("settings 3") << cloudSettingsFrame(3) << QByteArray("00060004");
    }
    void framesSent()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, hex);
        // toHex gives lower-case digits without separators, so the expected strings must be
        // written the same way.
        QCOMPARE(frame.toHex(), hex);
    }

    void controlTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("channelReady");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("value"); // the credit reason or the msgid
        const int ignored = int(ControlText::Kind::ignored);
        const int consent = int(ControlText::Kind::consent);
        const int credit = int(ControlText::Kind::credit);
        const QString ping = QStringLiteral(R"({"ctrlChannel":"498459","type":"ping"})");
        QTest::newRow("c") << "c" << false << int(ControlText::Kind::start) << "";
        QTest::newRow("cr") << "cr" << false << int(ControlText::Kind::start) << "";
        // The start text counts only until the channel is ready; the same "c" afterwards is
        // ignored. JSON messages such as the ping below are read in either state.
        QTest::newRow("c again") << "c" << true << ignored << "";
        QTest::newRow("C") << "C" << false << ignored << "";
        QTest::newRow("ping") << ping << true << int(ControlText::Kind::ping) << "";
        QTest::newRow("ping before the start") << ping << false << int(ControlText::Kind::ping) << "";
        // The channel must be the JSON string "498459"; the same digits as a number do not match.
        QTest::newRow("channel as a number") << R"({"ctrlChannel":498459,"type":"ping"})" << true << ignored << "";
        QTest::newRow("other channel") << R"({"ctrlChannel":"1","type":"ping"})" << true << ignored << "";
        QTest::newRow("not JSON") << "ping" << true << ignored << "";
        QTest::newRow("array") << R"(["498459","ping"])" << true << ignored << "";
        QTest::newRow("pong") << R"({"ctrlChannel":"498459","type":"pong"})" << true << int(ControlText::Kind::pong) << "";
        QTest::newRow("unknown type") << R"({"ctrlChannel":"498459","type":"hello"})" << true << ignored << "";
        // A control message is short: one padded past 64 Ki characters is not parsed at all.
        QTest::newRow("ping at the length limit") << ping + QString(kMaxControlTextUnits - ping.size(), QLatin1Char(' ')) << true
                                                  << int(ControlText::Kind::ping) << "";
        // Trailing spaces are valid JSON whitespace, so the text would still parse. It is one unit
        // over the limit, and its length is the only reason it is ignored.
        QTest::newRow("ping past the length limit") << ping + QString(kMaxControlTextUnits + 1 - ping.size(), QLatin1Char(' '))
                                                    << true << ignored << "";
        for (int id : {0, 1, 2})
            QTest::addRow("console %d", id) << QStringLiteral(R"({"ctrlChannel":"498459","type":"console","msgid":%1})").arg(id)
                                            << true << consent << QString::number(id);
        QTest::newRow("console 7") << R"({"ctrlChannel":"498459","type":"console","msgid":7})" << true << ignored << "";
        // A fractional msgid is not rounded down to the valid 1, and in the next row a string is
        // not converted to the valid 2.
        QTest::newRow("console 1.5") << R"({"ctrlChannel":"498459","type":"console","msgid":1.5})" << true << ignored << "";
        QTest::newRow("console \"2\"") << R"({"ctrlChannel":"498459","type":"console","msgid":"2"})" << true << ignored << "";
        QTest::newRow("credit") << R"({"ctrlChannel":"498459","type":"tlCredits","reason":"alreadyactive"})" << true << credit
                                << "alreadyactive";
        // A missing reason does not make the message invalid; it is still a credit, with an empty
        // reason.
        QTest::newRow("credit without a reason") << R"({"ctrlChannel":"498459","type":"tlCredits"})" << true << credit << "";
    }
    void controlTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, channelReady);
        QFETCH(int, kind);
        QFETCH(QString, value);
        const ControlText control = readControlText(text, channelReady);
        QCOMPARE(int(control.kind), kind);
        // All other kinds are compared through the reason, so start, ping, pong and ignored texts
        // must leave it empty.
        if (control.kind == ControlText::Kind::consent)
            QCOMPARE(QString::number(control.msgid), value);
        else
            QCOMPARE(control.reason, value);
    }
};

TAVELIN_TEST(TstCloudFrames)
#include "tst_cloud_frames.moc"
