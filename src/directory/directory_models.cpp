/*
 * Fills a window's start-up state: the address books and device groups cached by the core, and the
 * signed-in user's name as the server gives it. Both cache loads go through one helper, which runs
 * the core's load and hands the text and the token to a parser. The user refresh returns nothing
 * and reports through observables. Failures do not reach the caller: a cache failure ends in the
 * log, a failed refresh in networkError.
 */
#include "directory/directory_models.h"

#include "bridge/quillon_impl.h"
#include "shell/http_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include "directory/directory_log.h"

#include <QLoggingCategory>


namespace quillon::directory {

namespace {

QString accessToken(QuillonImpl &core)
{
    return core.mainGetLocalOption(QStringLiteral("access_token"));
}

} // namespace

// Once per window and only with a stored access token; a cache written
// under another token is ignored, a failure logged.
template<typename Parse, typename Load>
QCoro::Task<void> loadCacheOnce(bool &loaded, QuillonImpl &core, const char *logPrefix, Load load, Parse parse)
{
    if (loaded)
        co_return;
    const QString token = accessToken(core);
    if (token.isEmpty())
        co_return;
    // Set only once a token is found, so a call made before sign-in leaves a later one free to
    // load. It is set before the await, so a second call during the load returns at once, and a
    // load that fails is not tried again.
    loaded = true;
    try {
        const QString text = co_await load();
        parse(text, token);
    } catch (const std::exception &error) {
        qCWarning(lcDirectory) << logPrefix << error.what();
    }
}

QCoro::Task<void> AbModel::loadCache(QuillonImpl &core)
{
    co_await loadCacheOnce(
        m_loaded, core, "load ab cache: ", [&core] { return core.mainLoadAb(); },
        [this](const QString &text, const QString &token) { m_books = forms::parseAbCache(text, token); });
}

QCoro::Task<void> AbModel::changePersonalHashPassword(QString id, QString hash)
{
    if (id.isEmpty())
        co_return;
    m_personalHashes.insert(id, hash);
}

QCoro::Task<void> GroupModel::loadCache(QuillonImpl &core)
{
    co_await loadCacheOnce(
        m_loaded, core, "load group cache: ", [&core] { return core.mainLoadGroup(); },
        [this](const QString &text, const QString &token) { m_cache = forms::parseGroupCache(text, token); });
}

void UserModel::reset()
{
    userName.set(QString());
}

QCoro::Task<void> UserModel::refreshCurrentUser(engine::Engine &engine, QuillonImpl &core)
{
    try {
        if (core.isDisableAccount())
            co_return;
        const QString token = accessToken(core);
        if (token.isEmpty()) {
            // Without a token nobody is signed in, so the name is cleared and no request is sent.
            reset();
            co_return;
        }
        const QString api = co_await core.mainGetApiServer();
        if (api.isEmpty())
            co_return;
        const QString id = co_await core.mainGetMyId();
        const QString uuid = co_await core.mainGetUuid();
        const QJsonObject body{{QStringLiteral("id"), id}, {QStringLiteral("uuid"), uuid}};
        shell::HttpHeaders headers = shell::getHttpHeaders(core);
        headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
        const shell::HttpResponse response = co_await shell::httpPost(engine, core, QUrl(api + QStringLiteral("/api/currentUser")), headers,
                                                                     QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)));
        const QJsonObject reply = QJsonDocument::fromJson(response.body).object();
        // A reply has come, so an earlier network failure no longer holds. What the server itself
        // objects to goes to serverError instead.
        networkError.set(QString());
        if (reply.contains(QLatin1String("error"))) {
            serverError.set(true);
            reset();
            co_return;
        }
        serverError.set(false);
        userName.set(reply.value(QLatin1String("name")).toString());
    } catch (const std::exception &error) {
        networkError.set(QString::fromUtf8(error.what()));
    }
}

} // namespace quillon::directory
