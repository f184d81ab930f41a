// QR codes drawn for scanning: square modules of whole pixels, dark on
// white in both themes, inside a quiet zone.
#pragma once

#include <QImage>
#include <QLabel>

namespace quillon::dialogs {

// The QR code of text (as UTF-8) centred in a side × side image, with a quiet
// zone of four modules where it fits. A null image when the text cannot be
// encoded or its code does not fit the side.
QImage qrCodeImage(const QString &text, int side);

// A label of side × side logical pixels showing the code of text.
QLabel *qrCodeLabel(const QString &text, int side);

} // namespace quillon::dialogs
