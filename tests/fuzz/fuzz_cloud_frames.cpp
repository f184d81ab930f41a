// The relay socket's messages as a session meets them: binary ones through
// the frame reader, the screen-size rule, the tile gate, decoding and
// composition; texts through the control reader.
// Input: one mode byte (bit 0: the real pixel limit, else a small one for
// speed), then messages, each after a 24-bit big-endian header: the top bit
// set for a text (UTF-8), the other 23 bits the length.
#include "fuzz_support.h"

#include "cloud/cloud_frames.h"

#include <QGuiApplication>

#include <memory>

using namespace quillon::cloud;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    tavelin::fuzz::quietLog();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static std::unique_ptr<QGuiApplication> app(new QGuiApplication(*argc, *argv));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::int64_t pixelLimit = (data[0] & 1) ? kMaxCloudScreenPixels : std::int64_t(512) * 512;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    ScreenComposer composer;
    bool channelReady = false;
    qsizetype at = 0;
    while (at + 3 <= input.size()) {
        const qsizetype lead = (qsizetype(quint8(input[at])) << 16) | (qsizetype(quint8(input[at + 1])) << 8) | quint8(input[at + 2]);
        const qsizetype length = lead & 0x7fffff;
        at += 3;
        const QByteArray message = input.mid(at, length);
        at += length;
        if (lead & 0x800000) {
            const QString text = QString::fromUtf8(message);
            const ControlText control = readControlText(text, channelReady);
            // A text too long for a control message is never parsed.
            FUZZ_CHECK(text.size() <= kMaxControlTextUnits || control.kind == ControlText::Kind::ignored);
            switch (control.kind) {
            case ControlText::Kind::start:
                FUZZ_CHECK(!channelReady && (text == QLatin1String("c") || text == QLatin1String("cr")));
                channelReady = true;
                break;
            case ControlText::Kind::consent:
                FUZZ_CHECK(control.msgid >= 0 && control.msgid <= 2);
                break;
            default:
                break;
            }
            continue;
        }
        const CloudFrame frame = readCloudFrame(message);
        if (frame.kind == CloudFrame::Kind::screenSize) {
            if (!cloudScreenAccepted(frame.width, frame.height))
                return 0; // the session ends here
            if (std::int64_t(frame.width) * frame.height > pixelLimit)
                return 0;
            if (QSize(frame.width, frame.height) != composer.screen())
                composer.reset(QSize(frame.width, frame.height));
            continue;
        }
        if (frame.kind != CloudFrame::Kind::tile || !tileOnScreen(frame, composer.screen()))
            continue;
        FUZZ_CHECK(frame.image.data() >= message.constData() && frame.image.data() + frame.image.size() <= message.constEnd());
        const TileHeader header = checkTile(frame.image, composer.screen());
        if (!header.error.isEmpty())
            return 0;
        FUZZ_CHECK(header.size.width() <= composer.screen().width() && header.size.height() <= composer.screen().height());
        const DecodedTile tile = decodeTile(frame.image.toByteArray(), header.format, header.size);
        if (!tile.error.isEmpty())
            return 0;
        FUZZ_CHECK(tile.image.size() == header.size);
        const QRect touched = composer.apply(tile.image, QPoint(frame.x, frame.y));
        FUZZ_CHECK(QRect(QPoint(0, 0), composer.screen()).contains(touched) || touched.isEmpty());
        FUZZ_CHECK(composer.image().isNull() || composer.image().size() == composer.screen());
    }
    return 0;
}
