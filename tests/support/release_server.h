// A release server for update tests and demos: a manifest signed with an
// Ed25519 key made here, and the payload it describes, which can come slowly,
// cut short, longer than published, with other bytes, or not at all.
#pragma once

#include "local_http_server.h"

#include <QByteArray>
#include <QString>

namespace tavelin::test {

class ReleaseServer
{
public:
    enum class Body { Payload, OtherBytes, CutInHalf, Longer, NotFound };

    // A key pair of its own; the payload is payloadSize bytes of a pattern.
    explicit ReleaseServer(qint64 payloadSize = 4 << 20, QString fileName = QStringLiteral("tavelin-2.0.0.bin"));

    // The key that verifies the manifest, in base64.
    QString publicKey() const { return QString::fromLatin1(m_publicKey.toBase64()); }
    // A public key that verifies nothing this server signs.
    static QString otherPublicKey();
    QString manifestUrl() const { return m_http.url(QStringLiteral("/release.json")); }
    QString payloadUrl() const { return m_http.url(QStringLiteral("/files/") + m_fileName); }
    const QByteArray &payload() const { return m_payload; }

    void setBody(Body body) { m_body = body; }
    // The payload in pieces pauseMs apart.
    void setPacing(int pieceBytes, int pauseMs)
    {
        m_pieceBytes = pieceBytes;
        m_pauseMs = pauseMs;
    }
    // The manifest's answer: 404, or a body of that many bytes.
    void setManifestNotFound(bool notFound) { m_manifestNotFound = notFound; }
    void setManifestPadding(qint64 bytes) { m_manifestPadding = bytes; }
    // The manifest as signed, with "release" replaced by this text (signed too).
    void setReleaseText(const QByteArray &release) { m_releaseOverride = release; }

    int payloadRequests() const;
    // Payload transfers the client closed before their end.
    int closedByClient() const { return m_http.closedByClient(); }
    LocalHttpServer &http() { return m_http; }

private:
    CannedResponse answer(const RecordedRequest &request) const;
    QByteArray manifest() const;

    LocalHttpServer m_http;
    QByteArray m_publicKey;
    QByteArray m_secretKey;
    QByteArray m_payload;
    QString m_fileName;
    Body m_body = Body::Payload;
    int m_pieceBytes = 0;
    int m_pauseMs = 0;
    bool m_manifestNotFound = false;
    qint64 m_manifestPadding = 0;
    QByteArray m_releaseOverride;
};

} // namespace tavelin::test
