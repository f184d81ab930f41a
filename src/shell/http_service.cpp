#include "http_service.h"

#include "bridge/core_result_forms.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/first_of.h"
#include "shell/options.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include "shell/shell_log.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <zlib.h>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <exception>
#include <memory>


namespace quillon::shell {

namespace {

const QString kThroughCoreKey = QStringLiteral("enable-http-through-core");

// The core tells requests apart only by URL: a window sends its requests to
// one URL one after the other, so no reply reaches the wrong caller.
// Drops the Content-Encoding header and the packed length with it (the
// body is handed on unpacked); the encoding, empty when there was none.
QString takeContentEncoding(HttpResponse &response)
{
    QString encoding;
    for (auto it = response.headers.begin(); it != response.headers.end();) {
        if (it.key().compare(QLatin1String("Content-Encoding"), Qt::CaseInsensitive) == 0) {
            encoding = it.value().trimmed();
            it = response.headers.erase(it);
        } else {
            ++it;
        }
    }
    if (encoding.isEmpty() || encoding.compare(QLatin1String("identity"), Qt::CaseInsensitive) == 0)
        return encoding;
    for (auto it = response.headers.begin(); it != response.headers.end();) {
        if (it.key().compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) == 0)
            it = response.headers.erase(it);
        else
            ++it;
    }
    return encoding;
}

class UrlQueue
{
public:
    struct Turn
    {
        UrlQueue *queue;
        QString url;
        bool await_ready()
        {
            if (queue->m_busy.contains(url))
                return false;
            queue->m_busy.insert(url);
            return true;
        }
        void await_suspend(std::coroutine_handle<> h) { queue->m_waiting[url].push_back(h); }
        void await_resume() {}
    };

    Turn take(const QString &url) { return Turn{this, url}; }

    void release(const QString &url)
    {
        auto it = m_waiting.find(url);
        if (it == m_waiting.end() || it->empty()) {
            m_waiting.remove(url);
            m_busy.remove(url);
            return;
        }
        // The next request of this URL keeps the turn; it resumes from the event loop.
        auto next = it->front();
        it->pop_front();
        QTimer::singleShot(0, [next] { next.resume(); });
    }

private:
    QSet<QString> m_busy;
    QHash<QString, std::deque<std::coroutine_handle<>>> m_waiting;
};

// Requests of one window that have not ended: the calls they wait on
// belong to the window's core.
struct RequestsInFlight
{
    int count = 0;
};

// The call's result, or HttpError once the time left has run out: the core
// may never answer. A call that answers later finishes on its own, unheard.
template<typename T>
QCoro::Task<T> withinDeadline(QCoro::Task<T> call, std::chrono::milliseconds left)
{
    std::optional<T> result = co_await engine::withinLimit(std::move(call), left);
    if (!result)
        throw HttpError("The HTTP request timed out");
    co_return std::move(*result);
}

// What arrived, up to limit bytes. QIODevice::read(limit) allocates the
// whole limit first: 64 MiB mapped and unmapped for every chunk of a reply.
QByteArray readAtMost(QIODevice &device, qint64 limit)
{
    return device.read(std::min(limit, device.bytesAvailable()));
}

// Keeps no cookie: each request goes out as if it were the first.
class DirectRouteCookies : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// One network client per window for the direct route: a client of its own
// per request started and joined a network thread on the window's thread
// and opened a new connection every time (tens of milliseconds a request).
struct DirectRouteClient
{
    DirectRouteClient() { manager.setCookieJar(new DirectRouteCookies(&manager)); }
    QNetworkAccessManager manager;
};

QCoro::Task<bool> doneOf(QCoro::Task<void> call)
{
    co_await call;
    co_return true;
}

} // namespace

int httpRequestsInFlight(engine::Engine &engine)
{
    const auto inFlight = engine.registry().find<RequestsInFlight>();
    return inFlight ? inFlight->count : 0;
}

QString httpMethodName(HttpMethod method)
{
    switch (method) {
    case HttpMethod::Get:
        return QStringLiteral("get");
    case HttpMethod::Post:
        return QStringLiteral("post");
    case HttpMethod::Put:
        return QStringLiteral("put");
    case HttpMethod::Delete:
        return QStringLiteral("delete");
    }
    return {};
}

HttpService::HttpService(engine::Engine &engine, QuillonImpl &core, std::chrono::milliseconds deadline)
    : m_engine(engine)
    , m_core(core)
    , m_deadline(deadline)
{
}

std::chrono::milliseconds HttpService::pollPause(int check)
{
    if (check < kQuickPolls)
        return kFirstPoll;
    const int doublings = std::min(check - kQuickPolls, 8);
    return std::min(std::chrono::milliseconds(2) * (1 << doublings), kPollInterval);
}

bool HttpService::routesThroughCore()
{
    // A default-on key: only "N" switches it off. Off still goes through the core behind a proxy.
    return option2bool(kThroughCoreKey, m_core.mainGetLocalOption(kThroughCoreKey));
}

QCoro::Task<HttpResponse> HttpService::sendRequest(QUrl uri, HttpMethod method, std::optional<HttpHeaders> headers, std::optional<QString> body)
{
    auto inFlight = m_engine.registry().find<RequestsInFlight>();
    if (!inFlight)
        inFlight = m_engine.registry().put(std::make_shared<RequestsInFlight>());
    ++inFlight->count;
    const auto ended = qScopeGuard([inFlight] { --inFlight->count; });
    const HttpHeaders sent = headers.value_or(HttpHeaders{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}});
    bool viaCore = routesThroughCore();
    if (!viaCore)
        viaCore = co_await m_core.mainGetProxyStatus();
    if (viaCore)
        co_return co_await throughCore(std::move(uri), method, sent, std::move(body));
    co_return co_await direct(std::move(uri), method, sent, std::move(body));
}

QCoro::Task<HttpResponse> HttpService::throughCore(QUrl uri, HttpMethod method, HttpHeaders headers, std::optional<QString> body)
{
    auto queue = m_engine.registry().find<UrlQueue>();
    if (!queue)
        queue = m_engine.registry().put(std::make_shared<UrlQueue>());
    const QString url = uri.toString(QUrl::FullyEncoded);
    co_await queue->take(url);
    // Whatever happens below, the next request of this URL gets its turn.
    struct Release
    {
        std::shared_ptr<UrlQueue> queue;
        QString url;
        ~Release() { queue->release(url); }
    } release{queue, url};

    QJsonObject headerObject;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        headerObject.insert(it.key(), it.value());
    QElapsedTimer elapsed;
    elapsed.start();
    const auto left = [&elapsed, this] { return m_deadline - std::chrono::milliseconds(elapsed.elapsed()); };
    const QPointer<engine::Engine> window(&m_engine);
    co_await withinDeadline(doneOf(m_core.mainHttpRequest(url, httpMethodName(method), body,
                                                          QString::fromUtf8(QJsonDocument(headerObject).toJson(QJsonDocument::Compact)))),
                            left());
    for (int check = 0;; ++check) {
        const std::optional<QString> answer = co_await withinDeadline(m_core.mainGetHttpStatus(url), left());
        const forms::HttpStatus status = forms::parseHttpStatus(answer);
        if (status.state == forms::HttpStatus::State::Failed) {
            // The reply can carry tokens: log its size, never its text.
            if (answer)
                qCWarning(lcShell) << "Failed to parse response of" << answer->size() << "characters";
            throw HttpError(status.error.toStdString());
        }
        if (status.state == forms::HttpStatus::State::Done) {
            HttpResponse response;
            response.statusCode = status.reply.statusCode;
            response.body = status.reply.body.toUtf8();
            if (response.body.size() > kMaxBodyBytes)
                throw HttpError(kBodyTooLarge);
            for (auto it = status.reply.headers.cbegin(); it != status.reply.headers.cend(); ++it)
                response.headers.insert(it.key(), it.value());
            // The core unpacks a compressed reply itself.
            takeContentEncoding(response);
            co_return response;
        }
        if (elapsed.elapsed() >= m_deadline.count())
            throw HttpError("The HTTP request timed out");
        const std::chrono::milliseconds pause = pollPause(check);
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(pause);
        co_await timer;
        // A caller that stopped waiting (a sign-out's time limit) leaves this
        // loop running; once its window is gone the core is gone too.
        if (!window)
            throw HttpError("The window closed");
    }
}

QCoro::Task<HttpResponse> HttpService::direct(QUrl uri, HttpMethod method, HttpHeaders headers, std::optional<QString> body)
{
    // Held to the end: the reply is the client's child, and a window that
    // goes meanwhile must not take the client from under it.
    std::shared_ptr<DirectRouteClient> shared = m_engine.registry().find<DirectRouteClient>();
    if (!shared)
        shared = m_engine.registry().put(std::make_shared<DirectRouteClient>());
    if (shared->manager.thread() != QThread::currentThread())
        shared = std::make_shared<DirectRouteClient>();
    QNetworkAccessManager &client = shared->manager;
    QNetworkRequest request(uri);
    // NB: Qt follows redirects by default, taking the Authorization header along.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    const QByteArray payload = body.value_or(QString()).toUtf8();
    QNetworkReply *reply = nullptr;
    switch (method) {
    case HttpMethod::Get:
        reply = client.get(request);
        break;
    case HttpMethod::Post:
        reply = client.post(request, payload);
        break;
    case HttpMethod::Put:
        reply = client.put(request, payload);
        break;
    case HttpMethod::Delete:
        reply = client.sendCustomRequest(request, "DELETE", payload);
        break;
    }
    if (!reply)
        throw HttpError("Unsupported HTTP method");
    std::unique_ptr<QNetworkReply> owned(reply);
    bool timedOut = false;
    bool tooLarge = false;
    QByteArray received;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [reply, &timedOut] {
        timedOut = true;
        reply->abort();
    });
    // The body is read as it comes and refused as soon as it is too large:
    // by its announced length, else by what arrived.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, &tooLarge] {
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > kMaxBodyBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &received, &tooLarge] {
        if (tooLarge)
            return;
        received += readAtMost(*reply, kMaxBodyBytes + 1 - received.size());
        if (received.size() > kMaxBodyBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    deadline.start(m_deadline);
    if (!reply->isFinished())
        co_await reply;
    deadline.stop();
    // The reply resumes this coroutine from inside its own signals (finished,
    // or an abort in readyRead); leave them before it is deleted below.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (tooLarge)
        throw HttpError(kBodyTooLarge);
    if (timedOut)
        throw HttpError("The HTTP request timed out");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw HttpError(reply->errorString().toStdString());
    received += readAtMost(*reply, kMaxBodyBytes + 1 - received.size());
    if (received.size() > kMaxBodyBytes)
        throw HttpError(kBodyTooLarge);
    HttpResponse response;
    response.statusCode = status.toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    response.body = std::move(received);
    // Qt unpacks a reply only when it asked for gzip itself; a caller that
    // asks by its own header gets the packed bytes.
    if (takeContentEncoding(response).compare(QLatin1String("gzip"), Qt::CaseInsensitive) == 0)
        response.body = gunzip(response.body);
    if (response.statusCode >= 400)
        qCInfo(lcShell) << "HTTP" << response.statusCode << "with" << response.body.size() << "bytes";
    co_return response;
}

QCoro::Task<HttpResponse> httpGet(engine::Engine &engine, QuillonImpl &core, QUrl uri, std::optional<HttpHeaders> headers)
{
    HttpService service(engine, core);
    co_return co_await service.sendRequest(std::move(uri), HttpMethod::Get, std::move(headers));
}

QCoro::Task<HttpResponse> httpPost(engine::Engine &engine, QuillonImpl &core, QUrl uri, std::optional<HttpHeaders> headers,
                                   std::optional<QString> body)
{
    HttpService service(engine, core);
    co_return co_await service.sendRequest(std::move(uri), HttpMethod::Post, std::move(headers), std::move(body));
}

QCoro::Task<HttpResponse> httpPut(engine::Engine &engine, QuillonImpl &core, QUrl uri, QString body, HttpHeaders headers)
{
    HttpService service(engine, core);
    co_return co_await service.sendRequest(std::move(uri), HttpMethod::Put, std::move(headers), std::move(body));
}

QCoro::Task<HttpResponse> httpDelete(engine::Engine &engine, QuillonImpl &core, QUrl uri, QString body, HttpHeaders headers)
{
    HttpService service(engine, core);
    co_return co_await service.sendRequest(std::move(uri), HttpMethod::Delete, std::move(headers), std::move(body));
}

HttpHeaders getHttpHeaders(QuillonImpl &core)
{
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + core.mainGetLocalOption(QStringLiteral("access_token"))}};
}

QByteArray gunzip(const QByteArray &packed, qint64 limit)
{
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        throw HttpError("The compressed reply cannot be unpacked");
    QByteArray out;
    char buffer[64 * 1024];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    stream.avail_in = uInt(packed.size());
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            inflateEnd(&stream);
            throw HttpError("The compressed reply is broken");
        }
        const qint64 produced = qint64(sizeof buffer) - stream.avail_out;
        if (out.size() + produced > limit) {
            inflateEnd(&stream);
            throw HttpError(HttpService::kBodyTooLarge);
        }
        out.append(buffer, produced);
        if (result == Z_OK && produced == 0 && stream.avail_in == 0) {
            inflateEnd(&stream);
            throw HttpError("The compressed reply is cut short");
        }
    }
    inflateEnd(&stream);
    return out;
}

QString decodeHttpResponse(const HttpResponse &response)
{
    return QString::fromUtf8(response.body);
}

} // namespace quillon::shell
