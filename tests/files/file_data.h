// Real files for the transfer tests: contents that differ from seed to seed,
// and their digests.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace tavelin::test {

inline QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "missing";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// A file of size bytes, made of a xorshift stream started from seed.
inline bool makeFile(const QString &path, qint64 size = 1, quint32 seed = 1)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(256 * 1024, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 7;
    for (qint64 done = 0; done < size;) {
        for (char &c : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
        const qint64 n = qMin<qint64>(block.size(), size - done);
        if (file.write(block.constData(), n) != n)
            return false;
        done += n;
    }
    return true;
}

} // namespace tavelin::test
