/*
 * Turns the relay's messages into plain values and builds the frames that go back; the only state
 * is the composed screen. A binary message goes through readCloudFrame, and a tile then passes
 * tileOnScreen, checkTile and decodeTile before ScreenComposer::apply paints it, so sizes are
 * tested before pixels are allocated. Text messages take the separate path of readControlText.
 * Frames share one layout in both directions: a 16-bit command, a 16-bit size that counts the
 * header, then the payload, high byte first.
 */
#include "cloud/cloud_frames.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

namespace quillon::cloud {

namespace {

// Reads two bytes, high byte first: 01 2c gives 300. The quint8 casts keep a byte such as 0xff
// from being sign-extended where char is signed. The range is not checked, so callers must have
// tested the size.
quint16 cloudU16(QByteArrayView bytes, qsizetype at)
{
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}

quint32 cloudU32(QByteArrayView bytes, qsizetype at)
{
    return (quint32(cloudU16(bytes, at)) << 16) | cloudU16(bytes, at + 2);
}

QString cloudSizeText(QSize size)
{
    return QStringLiteral("%1 × %2").arg(size.width()).arg(size.height());
}

} // namespace

CloudFrame readCloudFrame(QByteArrayView message)
{
    CloudFrame frame;
    if (message.size() < 4 || message.size() > kMaxCloudFrameBytes)
        return frame;
    QByteArrayView bytes = message;
    frame.command = cloudU16(bytes, 0);
    frame.size = cloudU16(bytes, 2);
    // A wrapper of command 27 and size 8 carries a 32-bit size. The real frame begins at byte 8
    // and its own size field is not read; 12 bytes are the wrapper plus the inner header's four.
    if (frame.command == 27 && frame.size == 8) {
        if (bytes.size() < 12)
            return frame;
        frame.size = cloudU32(bytes, 4);
        bytes = bytes.sliced(8);
        frame.command = cloudU16(bytes, 0);
    }
    // The size includes the four header bytes and must fit in what arrived; bytes after the frame
    // are ignored.
    if (frame.size < 4 || frame.size > bytes.size())
        return frame;
    if (frame.command == 7 && frame.size >= 8) {
        frame.kind = CloudFrame::Kind::screenSize;
        frame.width = cloudU16(bytes, 4);
        frame.height = cloudU16(bytes, 6);
    } else if (frame.command == 3 && frame.size >= 9) {
        frame.kind = CloudFrame::Kind::tile;
        frame.x = cloudU16(bytes, 4);
        frame.y = cloudU16(bytes, 6);
        // A view into the message, not a copy, so the message must outlive the frame. A size of
        // 108 gives 100 image bytes; the minimum of 9 above ensures at least one.
        frame.image = bytes.sliced(8, qsizetype(frame.size - 8));
    }
    return frame;
}

bool cloudScreenAccepted(int width, int height)
{
    // The product is taken in 64 bits because 65535 × 65535 does not fit in an int. 4096 × 4096 is
    // exactly the limit and still passes.
    return width > 0 && height > 0 && std::int64_t(width) * height <= kMaxCloudScreenPixels;
}

bool tileOnScreen(const CloudFrame &tile, QSize screen)
{
    return screen.width() > 0 && screen.height() > 0 && tile.x < screen.width() && tile.y < screen.height();
}

TileHeader checkTile(QByteArrayView bytes, QSize screen)
{
    TileHeader header;
    // By signature: the platform reader would also take SVG, GIF, BMP and more, at any size they declare.
    if (bytes.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8)))
        header.format = "png";
    else if (bytes.startsWith(QByteArrayView("\xff\xd8\xff", 3)))
        header.format = "jpeg";
    else {
        header.error = QStringLiteral("The tile is not a PNG or JPEG image.");
        return header;
    }
    QByteArray raw = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&raw);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, header.format);
    reader.setDecideFormatFromContent(false);
    // Asks for the declared size without decoding the picture. The limit is the whole screen, not
    // the room left at the tile's position, since ScreenComposer::apply cuts the overhang.
    header.size = reader.size();
    if (!header.size.isValid() || header.size.isEmpty())
        header.error = QStringLiteral("The tile's image header is unreadable.");
    else if (header.size.width() > screen.width() || header.size.height() > screen.height())
        header.error = QStringLiteral("The tile (%1) is larger than the screen (%2).").arg(cloudSizeText(header.size), cloudSizeText(screen));
    return header;
}

DecodedTile decodeTile(const QByteArray &bytes, const QByteArray &format, QSize declared)
{
    DecodedTile tile;
    QByteArray raw = bytes;
    QBuffer buffer(&raw);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    // An orientation stored in a JPEG must not be applied: a quarter turn would swap width and
    // height and fail the size comparison below.
    reader.setAutoTransform(false);
    tile.image = reader.read();
    if (tile.image.isNull())
        tile.error = QStringLiteral("The tile image could not be decoded: %1").arg(reader.errorString());
    else if (tile.image.size() != declared) {
        tile.image = QImage();
        tile.error = QStringLiteral("The tile image is not the size its header declares.");
    }
    return tile;
}

void ScreenComposer::reset(QSize screen)
{
    m_screen = screen;
    m_image = QImage();
}

QRect ScreenComposer::apply(const QImage &tile, QPoint at)
{
    // A 64 × 64 tile at (1900, 0) on a 1920 × 1080 screen gives a rectangle 20 wide and 64 high.
    // An empty cut returns before the image is allocated.
    const QRect area = QRect(at, tile.size()) & QRect(QPoint(0, 0), m_screen);
    if (area.isEmpty())
        return {};
    if (m_image.isNull()) {
        m_image = QImage(m_screen, QImage::Format_ARGB32_Premultiplied);
        if (m_image.isNull())
            return {};
        m_image.fill(Qt::transparent);
    }
    QPainter painter(&m_image);
    painter.drawImage(at, tile);
    return area;
}

void ScreenComposer::release()
{
    m_image = QImage();
}

ControlText readControlText(const QString &text, bool channelReady)
{
    ControlText control;
    if (!channelReady && (text == QLatin1String("c") || text == QLatin1String("cr"))) {
        control.kind = ControlText::Kind::start;
        return control;
    }
    // Parsing tens of MiB of JSON would hold the window up for a message that cannot be one of ours.
    if (text.size() > kMaxControlTextUnits)
        return control;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    const QJsonObject message = document.object();
    const QJsonValue channel = message.value(QLatin1String("ctrlChannel"));
    // The number 498459 is not the channel: only the text is.
    if (!document.isObject() || !channel.isString() || channel.toString() != QLatin1String("498459"))
        return control;
    const QString type = message.value(QLatin1String("type")).toString();
    if (type == QLatin1String("tlCredits")) {
        control.kind = ControlText::Kind::credit;
        control.reason = message.value(QLatin1String("reason")).toString();
    } else if (type == QLatin1String("ping")) {
        control.kind = ControlText::Kind::ping;
    } else if (type == QLatin1String("pong")) {
        control.kind = ControlText::Kind::pong;
    } else if (type == QLatin1String("console")) {
        const QJsonValue msgid = message.value(QLatin1String("msgid"));
        // -1 stands for a msgid that is not a number. Comparing as double also turns away 1.5,
        // which a cast to int would have accepted as 1.
        const double id = msgid.isDouble() ? msgid.toDouble() : -1;
        if (id == 0 || id == 1 || id == 2) {
            control.kind = ControlText::Kind::consent;
            control.msgid = int(id);
        }
    }
    return control;
}

QByteArray cloudKeyFrame(int action, int code)
{
    const char bytes[] = {0x00, 0x01, 0x00, 0x06, char(action), char(code)};
    return QByteArray(bytes, sizeof bytes);
}

QByteArray cloudTextUnitFrame(int action, char16_t unit)
{
    // One UTF-16 unit, high byte first: é (U+00E9) becomes 00 e9. A character above U+FFFF is two
    // units and so takes two frames.
    const char bytes[] = {0x00, 0x55, 0x00, 0x07, char(action), char(unit >> 8), char(unit & 0xff)};
    return QByteArray(bytes, sizeof bytes);
}

QByteArray cloudMouseFrame(int button, int x, int y, std::optional<quint16> wheel)
{
    QByteArray frame;
    frame.reserve(12);
    frame.append(char(0x00)).append(char(0x02)).append(char(0x00)).append(char(wheel ? 0x0c : 0x0a));
    frame.append(char(0x00)).append(char(button));
    // 300 is written as 01 2c. The masks keep the low 16 bits, so -1 would become ff ff.
    frame.append(char((x >> 8) & 0xff)).append(char(x & 0xff));
    frame.append(char((y >> 8) & 0xff)).append(char(y & 0xff));
    if (wheel)
        frame.append(char(*wheel >> 8)).append(char(*wheel & 0xff));
    return frame;
}

QByteArray cloudSettingsFrame(int which)
{
    switch (which) {
    case 1:
        // The explicit lengths are needed because the data starts with a zero byte, where a
        // constructor that looks for the terminator would stop.
        return QByteArray("\x00\x05\x00\x0a\x01\x28\x04\x00\x00\x78", 10);
    case 2:
        return QByteArray("\x00\x08\x00\x05\x00", 5);
    default:
        return QByteArray("\x00\x06\x00\x04", 4);
    }
}

// Gives 120 for 120 and 65415 for -120.
quint16 cloudWheelField(int amount)
{
    // The agent reads a negative amount -m as 65535 - m, one less than two's complement.
    return amount < 0 ? quint16(65535 + amount) : quint16(amount);
}

} // namespace quillon::cloud
