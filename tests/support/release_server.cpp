/*
 * Answers local HTTP requests with a signed release manifest and the payload it describes. The
 * constructor makes the keys and the payload and hands every request to answer, which builds each
 * reply from the current settings, so a setter takes effect from the next request. The manifest is
 * computed from the unaltered payload whatever body is chosen, so altered bodies disagree with the
 * signed size or hash.
 */
#include "release_server.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

namespace tavelin::test {

ReleaseServer::ReleaseServer(qint64 payloadSize, QString fileName) : m_fileName(std::move(fileName))
{
    // Must come before any other libsodium call. A repeated start returns 1, so only a negative
    // result is a failure.
    if (sodium_init() < 0)
        qFatal("libsodium did not start");
    m_publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    m_secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(m_publicKey.data()), reinterpret_cast<unsigned char *>(m_secretKey.data()));
    m_payload.resize(payloadSize);
    // Multiples of 7 alone would repeat every 256 bytes; the i / 251 term shifts them. Byte 0 is
    // 0, while byte 256 is (1792 + 1) & 0xff = 1.
    for (qint64 i = 0; i < payloadSize; ++i)
        m_payload[i] = char((i * 7 + i / 251) & 0xff);
    m_http.setHandler([this](const RecordedRequest &request) { return answer(request); });
}

QString ReleaseServer::otherPublicKey()
{
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secretKey(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()), reinterpret_cast<unsigned char *>(secretKey.data()));
    return QString::fromLatin1(publicKey.toBase64());
}

int ReleaseServer::payloadRequests() const
{
    // Counts by path alone, whatever answer was sent.
    int count = 0;
    for (const RecordedRequest &request : m_http.requests())
        count += request.path.startsWith("/files/") ? 1 : 0;
    return count;
}

QByteArray ReleaseServer::manifest() const
{
    QByteArray release = m_releaseOverride;
    if (release.isEmpty()) {
        // The url is relative: resolved against /release.json it leads to /files/ and the name,
        // which answer serves.
        const QJsonObject fields{{QStringLiteral("version"), QStringLiteral("2.0.0")},
                                 {QStringLiteral("url"), QStringLiteral("files/") + m_fileName},
                                 {QStringLiteral("size"), double(m_payload.size())},
                                 {QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(m_payload, QCryptographicHash::Sha256).toHex())}};
        release = QJsonDocument(fields).toJson(QJsonDocument::Compact);
    }
    // The signature covers the exact bytes of the release text, which travels as a JSON string so
    // that a client can check it before parsing it.
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr, reinterpret_cast<const unsigned char *>(release.constData()),
                         release.size(), reinterpret_cast<const unsigned char *>(m_secretKey.constData()));
    QJsonObject document{{QStringLiteral("release"), QString::fromUtf8(release)}, {QStringLiteral("signature"), QString::fromLatin1(signature.toBase64())}};
    // Padding lies outside the signed text, so the document grows while its signature still
    // verifies.
    if (m_manifestPadding > 0)
        document.insert(QStringLiteral("padding"), QString(m_manifestPadding, QLatin1Char('x')));
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

CannedResponse ReleaseServer::answer(const RecordedRequest &request) const
{
    if (request.path == "/release.json")
        return m_manifestNotFound ? CannedResponse(404, "not found") : CannedResponse(200, manifest(), {{"Content-Type", "application/json"}});
    if (!request.path.startsWith("/files/") || m_body == Body::NotFound)
        return CannedResponse(404, "not found");
    QByteArray body = m_payload;
    CannedResponse response(200);
    switch (m_body) {
    case Body::Payload:
        break;
    case Body::OtherBytes:
        // Every byte changes but the length stays, so only the hash can tell.
        for (char &c : body)
            c = char(~c);
        break;
    case Body::CutInHalf:
        // The whole length is announced; half of it comes.
        response.contentLength = body.size();
        body.truncate(body.size() / 2);
        break;
    case Body::Longer:
        body += QByteArray(64 * 1024, 'z');
        break;
    case Body::NotFound:
        break;
    }
    response.body = body;
    response.headers = {{"Content-Type", "application/octet-stream"}};
    response.pieceBytes = m_pieceBytes;
    response.pauseMs = m_pauseMs;
    return response;
}

} // namespace tavelin::test
