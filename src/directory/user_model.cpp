/*
 * Holds the signed-in user of a window and runs the account requests: refresh, login, sign-in
 * providers and logout. The observables for name, avatar and errors are filled from the stored
 * user info first and then from the server's reply. Requests suspend, so a sign-in or sign-out can
 * happen while one runs; a generation number shared through the engine's registry is read before
 * the refresh request and compared after it, and a reply from an earlier generation is dropped. A
 * refresh ends by pulling the address book and the groups, and reset() clears what a sign-out must
 * leave empty.
 */
#include "directory/user_model.h"

#include "bridge/core_peer_forms.h"
#include "bridge/quillon_impl.h"
#include "directory/ab_model.h"
#include "directory/directory_api.h"
#include "directory/directory_log.h"
#include "directory/directory_toast.h"
#include "directory/group_model.h"
#include "engine/engine.h"
#include "engine/first_of.h"
#include "shell/http_service.h"
#include "ui/overlay_dialog_manager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace quillon::directory {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kLogoutLimit = 2s;

QString deviceBody(const QString &id, const QString &uuid)
{
    return QString::fromUtf8(orderedJson({{QStringLiteral("id"), id}, {QStringLiteral("uuid"), uuid}}));
}

// Waits for a request at most `limit`: a request still running then goes on
// alone and its answer is dropped. Throws what the request threw, or
// shell::HttpError at the limit.
QCoro::Task<void> waitAtMost(QCoro::Task<shell::HttpResponse> request, std::chrono::milliseconds limit)
{
    // A false result means the limit came first. It is turned into the error type of a failed
    // request, so callers need only one path.
    if (!co_await engine::withinLimit(std::move(request), limit))
        throw shell::HttpError("The HTTP request timed out");
}

// Undefined is Qt's value for a member that is not there, as opposed to a null that is sent.
QJsonValue optionalValue(const std::optional<QString> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Undefined);
}

} // namespace

// ---- records ----

UserPayload UserPayload::fromJson(const QJsonObject &json)
{
    UserPayload user;
    user.name = textOrEmpty(json, "name");
    user.displayName = textOrEmpty(json, "display_name");
    user.avatar = textOrEmpty(json, "avatar");
    user.email = textOrEmpty(json, "email");
    // Read for the type check alone: the results are dropped, but a member of another type still
    // rejects the record.
    optionalText(json, "note");
    optionalText(json, "verifier");
    const QJsonValue status = json.value(QLatin1String("status"));
    if (!status.isUndefined() && !status.isNull() && !status.isDouble())
        throw JsonTypeError("\"status\" is not a number");
    // Only 0 and -1 are told apart. Another number, or none, leaves the member at its initial
    // value, and toJson() writes 1 for whatever is neither disabled nor unverified.
    if (status.isDouble() && status.toDouble() == 0)
        user.status = UserStatus::kDisabled;
    else if (status.isDouble() && status.toDouble() == -1)
        user.status = UserStatus::kUnverified;
    // Only the JSON value true makes an administrator; 1 or the text "true" reads as false and
    // raises no error.
    user.isAdmin = json.value(QLatin1String("is_admin")) == QJsonValue(true);
    return user;
}

// This is the form kept in the local user info. The email and the administrator flag are not in
// it, so neither can be restored from there.
QByteArray UserPayload::toJson() const
{
    const int statusNumber = status == UserStatus::kDisabled ? 0 : status == UserStatus::kUnverified ? -1 : 1;
    return orderedJson({{QStringLiteral("name"), name},
                        {QStringLiteral("display_name"), displayName},
                        {QStringLiteral("avatar"), avatar},
                        {QStringLiteral("status"), statusNumber}});
}

QJsonObject UserPayload::toGroupCacheJson() const
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("display_name"), displayName}};
}

// A name of blanks alone counts as unset, but a real one is returned as it is, with its outer
// blanks.
QString UserPayload::displayNameOrName() const
{
    return displayName.trimmed().isEmpty() ? name : displayName;
}

QByteArray LoginRequest::toJson() const
{
    return orderedJson({{QStringLiteral("username"), optionalValue(username)},
                        {QStringLiteral("password"), optionalValue(password)},
                        {QStringLiteral("id"), id},
                        {QStringLiteral("uuid"), uuid},
                        {QStringLiteral("autoLogin"), true},
                        {QStringLiteral("type"), type},
                        {QStringLiteral("verificationCode"), optionalValue(verificationCode)},
                        {QStringLiteral("tfaCode"), optionalValue(tfaCode)},
                        {QStringLiteral("secret"), optionalValue(secret)},
                        {QStringLiteral("deviceInfo"), deviceInfo}});
}

// The core is held by reference across the waits, so it must outlive the task.
QCoro::Task<LoginRequest> LoginRequest::forThisDevice(QuillonImpl &core)
{
    LoginRequest request;
    request.id = co_await core.mainGetMyId();
    request.uuid = co_await core.mainGetUuid();
    request.deviceInfo = forms::parseLoginDeviceInfo(core.mainGetLoginDeviceInfo());
    co_return request;
}

LoginResponse LoginResponse::fromJson(const QJsonObject &json)
{
    LoginResponse response;
    response.accessToken = optionalText(json, "access_token");
    response.type = optionalText(json, "type");
    response.tfaType = optionalText(json, "tfa_type");
    response.secret = optionalText(json, "secret");
    const QJsonValue user = json.value(QLatin1String("user"));
    // A null or absent user is allowed, since a reply may ask for a further step in place of
    // signing in. getLoginResponseFromAuthBody() then changes nothing.
    if (user.isObject())
        response.user = UserPayload::fromJson(user.toObject());
    else if (!user.isUndefined() && !user.isNull())
        throw JsonTypeError("\"user\" is not an object");
    return response;
}

// what() carries only the status code. The server's own text is reached through toString().
RequestException::RequestException(int statusCode, QString error)
    : std::runtime_error(QStringLiteral("RequestException, statusCode: %1").arg(statusCode).toStdString())
    , m_statusCode(statusCode)
    , m_error(std::move(error))
{
}

QString RequestException::toString() const
{
    // The number goes in first: a "%1" inside the server's text is then left alone, because no
    // later arg() looks at it.
    return QStringLiteral("RequestException, statusCode: %1, error: %2").arg(m_statusCode).arg(m_error);
}

// ---- the model ----

// One per window: one current-user request at a time, and the count of
// sign-outs and sign-ins that replies are checked against.
struct UserModel::WindowState
{
    bool refreshRunning = false;
    // Only compared for equality, so steps of more than one do no harm: a logOut() that gets
    // through raises it twice, once itself and once in reset().
    quint64 generation = 0;
};

UserModel::UserModel(engine::Engine &engine, QuillonImpl &core)
    : m_engine(engine)
    , m_core(core)
{
    // Whenever the name reports a change, the error of the earlier user goes. For that reason a
    // failure has to be set after the names, not before.
    userName.listen([this](const QString &) { networkError.set(QString()); });
}

void UserModel::setOtherModels(std::weak_ptr<AbModel> abModel, std::weak_ptr<GroupModel> groupModel)
{
    m_abModel = std::move(abModel);
    m_groupModel = std::move(groupModel);
}

void UserModel::setDialogManager(std::function<shell::OverlayDialogManager *()> dialogManager)
{
    m_dialogManager = std::move(dialogManager);
}

// Made on first use and kept by the engine's registry, so models on the same engine share one
// state. The returned reference relies on the registry keeping that entry.
UserModel::WindowState &UserModel::windowState()
{
    auto state = m_engine.registry().find<WindowState>();
    if (!state)
        state = m_engine.registry().put(std::make_shared<WindowState>());
    return *state;
}

quint64 UserModel::requestGeneration()
{
    return windowState().generation;
}

// Both steps belong together. A voided request sees another number and leaves the flag alone, so
// the flag must be freed here, or later refreshes would be turned away.
void UserModel::voidRunningRequests()
{
    WindowState &state = windowState();
    ++state.generation;
    state.refreshRunning = false;
}

QString UserModel::displayNameOrUserName() const
{
    return displayName.value().trimmed().isEmpty() ? userName.value() : displayName.value();
}

// The name "dev1" with the display name "Build Desk" gives "Build Desk (@dev1)". If the display
// name is blank or equals the name, the label is "dev1", and without a name it is empty, even when
// a display name is set.
QString UserModel::accountLabelWithHandle() const
{
    const QString name = userName.value().trimmed();
    if (name.isEmpty())
        return {};
    const QString display = displayName.value().trimmed();
    if (!display.isEmpty() && display != name)
        return display + QStringLiteral(" (@") + name + QLatin1Char(')');
    return name;
}

std::optional<QJsonObject> UserModel::getLocalUserInfo(QuillonImpl &core)
{
    const QString info = core.mainGetLocalOption(kUserInfo);
    if (info.isEmpty())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(info.toUtf8(), &error);
    if (!document.isObject()) {
        // Both texts go into one arg() call, so a "%2" inside the stored info is not taken for a
        // placeholder.
        qCWarning(lcDirectory).noquote() << QStringLiteral("Failed to get local user info \"%1\": %2")
                                                .arg(info.left(200), error.error != QJsonParseError::NoError ? error.errorString()
                                                                                                             : QStringLiteral("not an object"));
        return std::nullopt;
    }
    return document.object();
}

// Without readable stored info the observables keep their values. The administrator flag is not
// touched, as the stored form does not have it.
void UserModel::updateLocalUserInfo()
{
    const auto info = getLocalUserInfo(m_core);
    if (!info)
        return;
    userName.set(info->value(QLatin1String("name")).toString());
    displayName.set(info->value(QLatin1String("display_name")).toString());
    avatar.set(info->value(QLatin1String("avatar")).toString());
}

// Brings the observables and the stored info to the same user, so that the next refresh can show
// the names before the server answers. The write to the core is not waited for.
void UserModel::parseAndUpdateUser(const UserPayload &user)
{
    userName.set(user.name);
    displayName.set(user.displayName);
    avatar.set(user.avatar);
    isAdmin.set(user.isAdmin);
    m_core.mainSetLocalOption(kUserInfo, QString::fromUtf8(user.toJson()));
}

QCoro::Task<void> UserModel::refreshCurrentUser()
{
    // Keeps the model alive until the coroutine ends, even if its last outside owner goes during a
    // wait. It also means the model must be owned by a shared_ptr.
    auto self = shared_from_this();
    if (m_core.isDisableAccount())
        co_return;
    networkError.set(QString());
    isServerError.set(false);
    // Without a token there is no user to ask for, but the book and groups are still told to
    // update.
    if (m_core.mainGetLocalOption(kAccessToken).isEmpty()) {
        co_await updateOtherModels();
        co_return;
    }
    updateLocalUserInfo();

    QString api, id, uuid;
    try {
        api = co_await m_core.mainGetApiServer();
        id = co_await m_core.mainGetMyId();
        uuid = co_await m_core.mainGetUuid();
    } catch (const std::exception &error) {
        qCWarning(lcDirectory).noquote() << QStringLiteral("Failed to refreshCurrentUser: ") + errorText(error);
        co_return;
    }
    // Tested after the core queries, with no wait between the test and the set: of two refreshes
    // started together, the second finds the flag set and ends here. Testing it before those
    // queries would let both through.
    if (windowState().refreshRunning)
        co_return;
    windowState().refreshRunning = true;
    const quint64 generation = windowState().generation;

    std::optional<shell::HttpResponse> response;
    QString failure;    // for the user
    QString logFailure; // for the log: never the reply's body
    try {
        shell::HttpResponse answer = co_await shell::httpPost(m_engine, m_core, apiUrl(api, QStringLiteral("/api/currentUser")),
                                                              bearerJsonHeaders(m_core), deviceBody(id, uuid));
        response = std::move(answer);
    } catch (const std::exception &error) {
        failure = logFailure = errorText(error);
    }

    // A voided request no longer holds the flag: a later refresh may.
    const bool voided = generation != windowState().generation;
    if (!voided)
        windowState().refreshRunning = false;
    if (voided) {
        qCInfo(lcDirectory) << "current user: the reply came after a sign-out or a new sign-in; dropped";
    } else if (response && (response->statusCode == 401 || response->statusCode == 400)) {
        qCInfo(lcDirectory) << "current user: HTTP" << response->statusCode << "; signing out";
        // Signed out before the books and groups are asked for below: pulled
        // meanwhile with the cleared token, a 401 would clear the caches a
        // 400 keeps.
        co_await reset(response->statusCode == 401);
    } else {
        if (response) {
            try {
                const UserPayload user = UserPayload::fromJson(readObjectReply(*response));
                // A record without a name would otherwise be stored as the current user and blank
                // the name shown.
                if (user.name.isEmpty())
                    throw DirectoryError(QStringLiteral("The server's reply names no user"), QStringLiteral("a user record without a name"));
                parseAndUpdateUser(user);
            } catch (const DirectoryError &error) {
                // An error the server itself reported sets the flag that makes the error widget
                // hide its network tip. An unreadable record or a failed connection leaves it
                // false.
                if (error.fromServer())
                    isServerError.set(true);
                failure = error.text();
                logFailure = errorText(error);
            } catch (const JsonTypeError &error) {
                failure = logFailure = QStringLiteral("The server's user record cannot be read: ") + errorText(error);
            }
        }
        if (!failure.isEmpty()) {
            qCWarning(lcDirectory).noquote() << QStringLiteral("Failed to refreshCurrentUser: ") + logFailure;
            // An error that was set while the request ran is kept; this one fills only an empty
            // place.
            if (networkError.value().isEmpty())
                networkError.set(failure);
        }
    }
    if (generation == windowState().generation)
        windowState().refreshRunning = false;
    co_await updateOtherModels();
}

// Trouble with the server address, the connection or the reply's form ends in DirectoryError, a
// refusal by the server in RequestException. The access token is handed back in the response and
// not stored here, so the caller has to keep it.
QCoro::Task<LoginResponse> UserModel::login(LoginRequest request)
{
    auto self = shared_from_this();
    const QString api = co_await m_core.mainGetApiServer();
    // A failure says which server it was, or that there is none.
    if (api.trimmed().isEmpty())
        throw DirectoryError(QStringLiteral("No API server is set"), QStringLiteral("login: no API server is set"));
    shell::HttpResponse response;
    try {
        response = co_await shell::httpPost(m_engine, m_core, apiUrl(api, QStringLiteral("/api/login")), std::nullopt,
                                            QString::fromUtf8(request.toJson()));
    } catch (const shell::HttpError &error) {
        const QString text = QStringLiteral("%1 cannot be reached: %2").arg(api, QString::fromUtf8(error.what()));
        throw DirectoryError(text, QStringLiteral("login: ") + text);
    }
    QJsonObject body;
    try {
        body = decodeJsonObject(response);
    } catch (const DirectoryError &error) {
        qCWarning(lcDirectory).noquote() << QStringLiteral("login: jsonDecode resp body failed: ") + errorText(error);
        // A reply that is not JSON often comes from something in front of the server, so the
        // status, such as "HTTP 502", is the most useful thing to show. The exception still goes
        // to the caller.
        if (response.statusCode != 200)
            showRedToast(m_engine, QStringLiteral("HTTP ") + QString::number(response.statusCode));
        throw;
    }
    const std::optional<QString> error = errorOf(body);
    // The status is judged before the body's error: a 403 without an error text gives code 403 and
    // an empty message. Code 0 below marks an error reported inside a 200 reply.
    if (response.statusCode != 200)
        throw RequestException(response.statusCode, error.value_or(QString()));
    if (error)
        throw RequestException(0, *error);
    co_return getLoginResponseFromAuthBody(body);
}

LoginResponse UserModel::getLoginResponseFromAuthBody(const QJsonObject &body)
{
    LoginResponse response;
    try {
        response = LoginResponse::fromJson(body);
    } catch (const JsonTypeError &error) {
        qCWarning(lcDirectory).noquote() << QStringLiteral("login: jsonDecode LoginResponse failed: ") + errorText(error);
        throw;
    }
    // All three parts must be there before anyone counts as signed in. Running requests are voided
    // first, so a late reply for the previous user cannot write over the new one.
    if (response.type == QLatin1String("access_token") && response.accessToken && response.user) {
        voidRunningRequests();
        parseAndUpdateUser(*response.user);
    }
    return response;
}

QCoro::Task<QList<QJsonObject>> UserModel::queryOidcLoginOptions(engine::Engine &engine, QuillonImpl &core)
{
    const QString api = co_await core.mainGetApiServer();
    if (api.trimmed().isEmpty())
        co_return QList<QJsonObject>{};
    const shell::HttpResponse response = co_await shell::httpGet(engine, core, apiUrl(api, QStringLiteral("/api/login-options")));
    if (response.statusCode < 200 || response.statusCode > 299)
        throw RequestException(response.statusCode, QStringLiteral("Request failed"));
    const QJsonArray options = decodeJsonArray(response);
    // The first "common-oidc/" option decides alone and ends the search, even if its list is
    // empty. For common-oidc/[{"name":"x"}] the 12 characters of the prefix are cut off and the
    // rest is parsed as a list with one provider.
    for (const QJsonValue &option : options) {
        const QString text = option.toString();
        if (!text.startsWith(QLatin1String("common-oidc/")))
            continue;
        QJsonParseError error;
        const QJsonDocument list = QJsonDocument::fromJson(text.mid(12).toUtf8(), &error);
        if (!list.isArray())
            throw DirectoryError(QStringLiteral("The server's list of sign-in providers cannot be read"),
                                 QStringLiteral("common-oidc/ is not a JSON list"));
        QList<QJsonObject> providers;
        for (const QJsonValue &provider : list.array()) {
            if (provider.isObject() && provider.toObject().value(QLatin1String("name")).isString())
                providers.append(provider.toObject());
            else
                qCWarning(lcDirectory) << "a sign-in provider without a name; skipped";
        }
        co_return providers;
    }
    // Reached only if no option had the common prefix. The option "oidc/x" loses its 5-character
    // prefix and becomes a provider with just the name "x".
    QList<QJsonObject> providers;
    for (const QJsonValue &option : options) {
        const QString text = option.toString();
        if (text.startsWith(QLatin1String("oidc/")))
            providers.append(QJsonObject{{QStringLiteral("name"), text.mid(5)}});
    }
    co_return providers;
}

QCoro::Task<void> UserModel::logOut(std::optional<QString> apiServer)
{
    auto self = shared_from_this();
    // The 2 s count from here: the core queries before the request are part of the wait.
    QDeadlineTimer deadline(kLogoutLimit);
    // The manager can be destroyed during the waits below, so it is held by a guarded pointer and
    // tested again before the loading dialog is dismissed.
    QPointer<shell::OverlayDialogManager> manager = m_dialogManager ? m_dialogManager() : nullptr;
    const QString tag = manager ? manager->showLoading(QStringLiteral("Waiting")) : QString();
    try {
        QString api;
        if (apiServer)
            api = *apiServer;
        else
            api = co_await m_core.mainGetApiServer();
        // Cleared before the request: what starts meanwhile must not carry
        // this token, maybe to another server.
        const QString token = m_core.mainGetLocalOption(kAccessToken);
        // Done before the next wait, so that a refresh answered while the token is being cleared
        // is dropped and does not bring the user back.
        voidRunningRequests();
        co_await m_core.mainSetLocalOption(kAccessToken, QString());
        const QString id = co_await m_core.mainGetMyId();
        const QString uuid = co_await m_core.mainGetUuid();
        // Built from the local copy of the token, because the stored option is already empty.
        const shell::HttpHeaders headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token},
                                         {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
        try {
            // The request gets what is left of the 2 s: if the core queries took 500 ms, about
            // 1500 ms remain. A failure or timeout is only logged, because signing out on this
            // device does not depend on the server.
            co_await waitAtMost(shell::httpPost(m_engine, m_core, apiUrl(api, QStringLiteral("/api/logout")), headers, deviceBody(id, uuid)),
                                std::chrono::milliseconds(deadline.remainingTime()));
        } catch (const std::exception &error) {
            qCWarning(lcDirectory).noquote() << QStringLiteral("request /api/logout failed: err=") + errorText(error);
        }
    } catch (const std::exception &error) {
        qCWarning(lcDirectory).noquote() << QStringLiteral("request /api/logout failed: err=") + errorText(error);
    }
    // Runs on every path, also when the core could not name a server, and clears the book and
    // groups too.
    co_await reset(true);
    if (manager)
        manager->dismissByTag(tag);
}

QCoro::Task<void> UserModel::reset(bool resetOther)
{
    auto self = shared_from_this();
    // Comes before the first wait, so that no reply arriving during the reset can fill the user in
    // again.
    voidRunningRequests();
    try {
        co_await m_core.mainSetLocalOption(kAccessToken, QString());
        co_await m_core.mainSetLocalOption(kUserInfo, QString());
        if (resetOther) {
            // The other models are held weakly and may be gone already; then there is nothing to
            // reset.
            if (auto ab = m_abModel.lock())
                co_await ab->reset();
            if (auto group = m_groupModel.lock())
                co_await group->reset();
        }
    } catch (const std::exception &error) {
        qCWarning(lcDirectory).noquote() << QStringLiteral("reset: ") + errorText(error);
    }
    // Signed out here, whatever the core said.
    userName.set(QString());
    displayName.set(QString());
    avatar.set(QString());
}

QCoro::Task<void> UserModel::updateOtherModels()
{
    auto self = shared_from_this();
    auto ab = m_abModel.lock();
    auto group = m_groupModel.lock();
    // Both pulls run at once.
    std::optional<QCoro::Task<void>> abPull;
    // A QCoro task starts running when it is created, not when it is awaited. Creating both before
    // waiting for either is what lets them overlap.
    std::optional<QCoro::Task<void>> groupPull;
    if (ab)
        abPull.emplace(ab->pullAb(ForcePullAb::listAndCurrent));
    if (group)
        groupPull.emplace(group->pull());
    if (abPull)
        co_await std::move(*abPull);
    if (groupPull)
        co_await std::move(*groupPull);
}

// The callback can outlive the model, as it holds it weakly, and does nothing if no one is signed
// in. The server it is given goes on to logOut(), which then does not ask the core for one. The
// task is not waited for; logOut() keeps the model alive by itself.
std::function<void(const QString &apiServer)> serverChangeSignOut(const std::shared_ptr<UserModel> &userModel)
{
    return [weak = std::weak_ptr<UserModel>(userModel)](const QString &apiServer) {
        auto model = weak.lock();
        if (model && model->isLogin())
            model->logOut(apiServer);
    };
}

} // namespace quillon::directory
