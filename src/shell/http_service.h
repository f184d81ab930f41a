// Requests to the directory server: through the core (so that its proxy and
// network settings apply) or directly, with one response form either way.
#pragma once

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
}
} // namespace quillon

namespace quillon::shell {

enum class HttpMethod { Get, Post, Put, Delete };
// "get", "post", "put", "delete"
QString httpMethodName(HttpMethod method);

using HttpHeaders = QMap<QString, QString>;

// Requests of the engine's window still running. Their coroutines wait on the
// window's core, so the window should go only once this is 0.
int httpRequestsInFlight(engine::Engine &engine);

struct HttpResponse
{
    int statusCode = 0;
    HttpHeaders headers;
    QByteArray body;
};

// A request that got no response: the message says why.
class HttpError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class HttpService
{
public:
    static constexpr std::chrono::milliseconds kDeadline{30000};
    // Status checks through the core: one at once, then every millisecond
    // for the first kQuickPolls (a page of a local server takes a few), then
    // doubling from 2 ms up to kPollInterval: a quick reply is seen within a
    // millisecond of its end, a slow one is asked no more often than before.
    static constexpr std::chrono::milliseconds kFirstPoll{1};
    static constexpr int kQuickPolls = 8;
    static constexpr std::chrono::milliseconds kPollInterval{100};
    // The pause before the status check after the check-th one (0 the first).
    static std::chrono::milliseconds pollPause(int check);
    // A reply body larger than this fails the request, on both routes.
    static constexpr qint64 kMaxBodyBytes = qint64(64) * 1024 * 1024;
    static constexpr const char *kBodyTooLarge = "The reply is larger than 64 MiB";

    HttpService(engine::Engine &engine, QuillonImpl &core, std::chrono::milliseconds deadline = kDeadline);

    // Headers default to exactly {"Content-Type": "application/json"}; given
    // headers replace them. Any status code is a response; HttpError otherwise.
    // The deadline ends the request on either route, whatever the core or
    // the server does. A redirect is a response too: it is never followed,
    // so that no header (a bearer token) reaches another host.
    QCoro::Task<HttpResponse> sendRequest(QUrl uri, HttpMethod method, std::optional<HttpHeaders> headers = std::nullopt,
                                          std::optional<QString> body = std::nullopt);

    // The local option "enable-http-through-core"; when off, the core's proxy decides.
    bool routesThroughCore();

private:
    QCoro::Task<HttpResponse> throughCore(QUrl uri, HttpMethod method, HttpHeaders headers, std::optional<QString> body);
    QCoro::Task<HttpResponse> direct(QUrl uri, HttpMethod method, HttpHeaders headers, std::optional<QString> body);

    engine::Engine &m_engine;
    QuillonImpl &m_core;
    std::chrono::milliseconds m_deadline;
};

QCoro::Task<HttpResponse> httpGet(engine::Engine &engine, QuillonImpl &core, QUrl uri, std::optional<HttpHeaders> headers = std::nullopt);
QCoro::Task<HttpResponse> httpPost(engine::Engine &engine, QuillonImpl &core, QUrl uri, std::optional<HttpHeaders> headers = std::nullopt,
                                   std::optional<QString> body = std::nullopt);
QCoro::Task<HttpResponse> httpPut(engine::Engine &engine, QuillonImpl &core, QUrl uri, QString body, HttpHeaders headers);
QCoro::Task<HttpResponse> httpDelete(engine::Engine &engine, QuillonImpl &core, QUrl uri, QString body, HttpHeaders headers);

// {"Authorization": "Bearer " + the directory server's access token}.
HttpHeaders getHttpHeaders(QuillonImpl &core);

// A gzip stream unpacked; HttpError when it is broken or unpacks to more
// than limit bytes.
QByteArray gunzip(const QByteArray &packed, qint64 limit = HttpService::kMaxBodyBytes);

// The body as UTF-8 text; malformed sequences become replacement characters.
QString decodeHttpResponse(const HttpResponse &response);

} // namespace quillon::shell
