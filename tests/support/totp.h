// The one-time code an authenticator app shows, for tests of two-factor sign-in.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QString>
#include <QtEndian>

namespace tavelin::test {

// Decodes without padding rules: a character outside the alphabet, such as a space or "=", is
// skipped, and lower case counts as upper case.
inline QByteArray fromBase32(const QString &text)
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (QChar c : text) {
        const auto value = alphabet.indexOf(c.toUpper());
        if (value < 0)
            continue;
        // Old bits pile up above the low ones; the cast to char below cuts them off, and bits
        // stays under 13.
        buffer = (buffer << 5) | quint32(value);
        bits += 5;
        if (bits >= 8) {
            out.append(char(buffer >> (bits - 8)));
            bits -= 8;
        }
    }
    return out;
}

// The code for the key now (SHA-1, 30 s, 6 digits).
inline QString totpNow(const QString &key)
{
    const quint64 step = quint64(QDateTime::currentSecsSinceEpoch() / 30);
    QByteArray counter(8, '\0');
    qToBigEndian(step, counter.data());
    const QByteArray mac = QMessageAuthenticationCode::hash(counter, fromBase32(key), QCryptographicHash::Sha1);
    // The offset is 0 to 15, so the four bytes read end at index 18 at most, inside the 20 of
    // SHA-1.
    const int offset = mac.at(mac.size() - 1) & 0x0f;
    const quint32 binary = (quint32(uchar(mac[offset]) & 0x7f) << 24) | (quint32(uchar(mac[offset + 1])) << 16)
        | (quint32(uchar(mac[offset + 2])) << 8) | quint32(uchar(mac[offset + 3]));
    // Zeros fill the front: 1234 gives "001234".
    return QStringLiteral("%1").arg(binary % 1000000, 6, 10, QLatin1Char('0'));
}

} // namespace tavelin::test
