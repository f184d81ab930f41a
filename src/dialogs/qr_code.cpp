#include "dialogs/qr_code.h"

#include "dialogs/dialogs_log.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace quillon::dialogs {

namespace {

constexpr int kQuietModules = 4;

struct QrFree
{
    void operator()(QRcode *code) const { QRcode_free(code); }
};

} // namespace

QImage qrCodeImage(const QString &text, int side)
{
    const QByteArray utf8 = text.toUtf8();
    // Version 0: the smallest that holds the text.
    std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code) {
        // Never the text: it may be a secret.
        qCWarning(lcDialogs) << "A QR code could not be made of" << utf8.size() << "bytes";
        return {};
    }
    const int modules = code->width;
    // Whole pixels per module: scaling a code by a fraction blurs its edges.
    const int scale = std::max(1, side / (modules + 2 * kQuietModules));
    if (modules * scale > side) {
        qCWarning(lcDialogs) << "A QR code of" << modules << "modules does not fit" << side << "pixels";
        return {};
    }
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    const int offset = (side - modules * scale) / 2;
    QPainter painter(&image);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // The lowest bit of each module is its colour: 1 is dark.
            if (code->data[y * modules + x] & 1)
                painter.fillRect(offset + x * scale, offset + y * scale, scale, scale, Qt::black);
        }
    }
    return image;
}

QLabel *qrCodeLabel(const QString &text, int side)
{
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("qrCode"));
    label->setFixedSize(side, side);
    label->setAlignment(Qt::AlignCenter);
    const QImage image = qrCodeImage(text, side);
    if (!image.isNull())
        label->setPixmap(QPixmap::fromImage(image));
    return label;
}

} // namespace quillon::dialogs
