// The cloud desktop's binary frames without a socket: reading one message,
// checking a tile before any pixel exists, decoding it and composing the
// screen in place. The session, the bench and the fuzz harness share it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

namespace quillon::cloud {

inline constexpr std::int64_t kMaxCloudFrameBytes = 16777216;
inline constexpr std::int64_t kMaxCloudScreenPixels = 16777216;
// A control message is a short JSON object; a longer text is not parsed.
inline constexpr qsizetype kMaxControlTextUnits = 65536;

struct CloudFrame
{
    enum class Kind { ignored, screenSize, tile };
    Kind kind = Kind::ignored;
    quint16 command = 0;
    std::int64_t size = 0; // of the (inner) frame
    int width = 0; // screen size
    int height = 0;
    int x = 0; // tile
    int y = 0;
    QByteArrayView image; // the tile's encoded bytes, inside the message
};

// One binary message as a frame; malformed ones come back ignored. The tile's
// position is not checked against the screen here (tileOnScreen does).
CloudFrame readCloudFrame(QByteArrayView message);
// Neither side 0 and at most kMaxCloudScreenPixels pixels.
bool cloudScreenAccepted(int width, int height);
// A tile is handled only after a screen size and when it starts on the screen.
bool tileOnScreen(const CloudFrame &tile, QSize screen);

// What the tile's header declares, before any pixel is allocated.
struct TileHeader
{
    QByteArray format; // "png" or "jpeg"
    QSize size;
    QString error; // empty when the tile may be decoded
};
TileHeader checkTile(QByteArrayView bytes, QSize screen);

struct DecodedTile
{
    QImage image;
    QString error;
};
// Decodes a tile that checkTile accepted, with the format it found.
DecodedTile decodeTile(const QByteArray &bytes, const QByteArray &format, QSize declared);

// The composed screen: one premultiplied ARGB image, made on the first tile
// after a size change and transparent where no tile has landed since.
class ScreenComposer
{
public:
    // Drops the image; the next tile makes a new one of this size.
    void reset(QSize screen);
    QSize screen() const { return m_screen; }
    const QImage &image() const { return m_image; }
    // Draws the tile at (x, y), cut at the screen's edge; the rectangle it touched.
    QRect apply(const QImage &tile, QPoint at);
    void release();

private:
    QSize m_screen;
    QImage m_image;
};

// One text message of the relay socket, as the session acts on it.
struct ControlText
{
    enum class Kind { ignored, start, ping, pong, credit, consent };
    Kind kind = Kind::ignored;
    QString reason; // credit: "exhausted", "alreadyactive", "unavailable" or anything the service sent
    int msgid = -1; // consent: 0, 1 or 2
};
// The start signal counts only until the channel is ready; after that it is
// read as JSON like any other text. Texts over kMaxControlTextUnits are ignored.
ControlText readControlText(const QString &text, bool channelReady);

// Frames sent to the computer.
QByteArray cloudKeyFrame(int action, int code);
QByteArray cloudTextUnitFrame(int action, char16_t unit);
QByteArray cloudMouseFrame(int button, int x, int y, std::optional<quint16> wheel = std::nullopt);
// The three settings frames sent after each accepted size, in order.
QByteArray cloudSettingsFrame(int which);
// The wheel field for a signed amount.
quint16 cloudWheelField(int amount);

} // namespace quillon::cloud
