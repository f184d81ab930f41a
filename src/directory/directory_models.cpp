#include "directory/directory_models.h"

#include "bridge/quillon_impl.h"
#include "shell/http_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDirectory, "tavelin.directory")

namespace quillon::directory {

namespace {

QString accessToken(QuillonImpl &core)
{
    return core.mainGetLocalOption(QStringLiteral("access_token"));
}

} // namespace

QCoro::Task<void> AbModel::loadCache(QuillonImpl &core)
{
    if (m_loaded)
        co_return;
    const QString token = accessToken(core);
    if (token.isEmpty())
        co_return;
    m_loaded = true;
    try {
        m_books = forms::parseAbCache(co_await core.mainLoadAb(), token);
    } catch (const std::exception &error) {
        qCWarning(lcDirectory) << "load ab cache: " << error.what();
    }
}

QCoro::Task<void> GroupModel::loadCache(QuillonImpl &core)
{
    if (m_loaded)
        co_return;
    const QString token = accessToken(core);
    if (token.isEmpty())
        co_return;
    m_loaded = true;
    try {
        m_cache = forms::parseGroupCache(co_await core.mainLoadGroup(), token);
    } catch (const std::exception &error) {
        qCWarning(lcDirectory) << "load group cache: " << error.what();
    }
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
