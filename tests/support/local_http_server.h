// A real HTTP/1.1 server on 127.0.0.1 for tests: records every request as it
// arrived on the wire and answers as the test says (or never answers).
#pragma once

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace tavelin::test {

// Accepts local connections, rebuilds requests from the bytes that arrive and writes back what the
// handler returns. onData gathers the bytes of each socket in m_buffers until head and body are
// complete, records the request, asks the handler and then stays silent, answers at once or leaves
// the body to sendPaced. All of it runs on signals and timers, so the event loop of the server's
// thread must be turning for an answer to go out.
struct RecordedRequest
{
    QByteArray method;
    // The target as sent, with any query string still attached.
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

struct CannedResponse
{
    // The defaults make an empty 200 answer, which is also what a server without a handler sends.
    CannedResponse(int status = 200, QByteArray body = {}, QList<QPair<QByteArray, QByteArray>> headers = {}, bool hang = false)
        : status(status), body(std::move(body)), headers(std::move(headers)), hang(hang)
    {
    }

    int status;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool hang; // keep the connection open and never answer
    // Answer, then keep the connection open (a body without a length then never ends).
    bool keepOpen = false;
    // The Content-Length announced: the body's size when unset; -1 announces
    // none (the body then ends with the connection).
    std::optional<qint64> contentLength;
    // Send the body in pieces of this many bytes, pauseMs apart (0: at once).
    int pieceBytes = 0;
    // With 0 here and pieceBytes set, a piece goes out on each turn of the event loop.
    int pauseMs = 0;
};

class LocalHttpServer : public QObject
{
public:
    using Handler = std::function<CannedResponse(const RecordedRequest &)>;

    explicit LocalHttpServer(Handler handler = {}) : m_handler(std::move(handler))
    {
        // No port is named, so the system picks a free one and port() reports it.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // The sockets live as long as this object, so a pointer used as a key in m_buffers
                // is not reused for a later connection.
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path); }
    const QList<RecordedRequest> &requests() const { return m_requests; }
    // Paced answers whose connection the client closed before their end.
    int closedByClient() const { return m_closedByClient; }
    void setHandler(Handler handler) { m_handler = std::move(handler); }

private:
    void onData(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        // A request may arrive in several reads; what is there stays in the buffer until the next
        // one.
        if (end < 0)
            return;
        RecordedRequest request;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            // Lines without a name before the colon are skipped. When a header repeats, the last
            // value stays.
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const int length = request.headers.value("content-length", "0").toInt();
        // The 4 is the blank line's separator: with end at 100 and a length of 20, 124 bytes must
        // be there. Without a Content-Length the body counts as empty.
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        m_requests.append(request);
        // The request is already recorded, so a handler that looks at requests() finds it as the
        // last entry.
        const CannedResponse response = m_handler ? m_handler(request) : CannedResponse{};
        if (response.hang)
            return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
        for (const auto &[name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        // A 5-byte body with contentLength 10 announces 10 bytes but sends 5, which lets a test
        // play a cut-off answer.
        const qint64 announced = response.contentLength.value_or(response.body.size());
        if (announced >= 0)
            out += "Content-Length: " + QByteArray::number(announced) + "\r\n";
        out += "Connection: close\r\n\r\n";
        if (response.pieceBytes > 0) {
            socket->write(out);
            sendPaced(socket, response);
            return;
        }
        socket->write(out + response.body);
        // Closing waits until the pending bytes are written.
        if (!response.keepOpen)
            socket->disconnectFromHost();
    }

    void sendPaced(QTcpSocket *socket, const CannedResponse &response)
    {
        // As a child of the socket, the timer goes away with it.
        auto *timer = new QTimer(socket);
        auto sent = std::make_shared<qint64>(0);
        // Set before the server closes the connection itself, so that only a disconnect ahead of
        // the last piece adds to m_closedByClient. It is shared because both lambdas outlive this
        // function.
        auto done = std::make_shared<bool>(false);
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, done] {
            if (!*done)
                ++m_closedByClient;
            *done = true;
        });
        auto step = [socket, timer, sent, done, response] {
            if (*done || socket->state() != QAbstractSocket::ConnectedState) {
                timer->stop();
                return;
            }
            // A 10-byte body in pieces of 4 goes out as 4, 4 and 2 bytes; mid() cuts the last one
            // short.
            socket->write(response.body.mid(*sent, response.pieceBytes));
            *sent += response.pieceBytes;
            if (*sent >= response.body.size()) {
                *done = true;
                timer->stop();
                if (!response.keepOpen)
                    socket->disconnectFromHost();
            }
        };
        QObject::connect(timer, &QTimer::timeout, socket, step);
        // The timer starts before the first direct step, so that a body that fits in one piece can
        // stop it again.
        timer->start(response.pauseMs);
        step();
    }

    QTcpServer m_server;
    Handler m_handler;
    QList<RecordedRequest> m_requests;
    QMap<QTcpSocket *, QByteArray> m_buffers;
    int m_closedByClient = 0;
};

} // namespace tavelin::test
