// The user's account on the directory server: who is signed in, the records
// of the account requests, and sign-in, refresh and sign-out. The token and
// the stored user are local options of the core, shared by every window.
#pragma once

#include "engine/object_registry.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
}
namespace shell {
class OverlayDialogManager;
}
} // namespace quillon

namespace quillon::directory {

// The local options that keep the signed-in user.
inline const QString kAccessToken = QStringLiteral("access_token");
inline const QString kUserInfo = QStringLiteral("user_info");

class AbModel;
class GroupModel;

enum class UserStatus { kDisabled, kUnverified, kNormal };

// A user record of the directory server.
struct UserPayload
{
    QString name;
    QString displayName;
    QString avatar;
    QString email;
    UserStatus status = UserStatus::kNormal;
    bool isAdmin = false;

    // A present member of another type fails with JsonTypeError; "status" 0
    // is kDisabled, -1 kUnverified, anything else kNormal; "is_admin" only
    // for the JSON true.
    static UserPayload fromJson(const QJsonObject &json);
    // The stored form ("user_info"): exactly "name", "display_name",
    // "avatar" and "status" in this order; no e-mail, no admin flag.
    QByteArray toJson() const;
    QJsonObject toGroupCacheJson() const;
    QString displayNameOrName() const;
    bool operator==(const UserPayload &) const = default;
};

// The body of a sign-in; unset optional members are left out.
struct LoginRequest
{
    std::optional<QString> username;
    std::optional<QString> password;
    QString id;   // this device's ID
    QString uuid; // this device's UUID
    QString type; // "account" or "email_code"
    std::optional<QString> verificationCode;
    std::optional<QString> tfaCode;
    std::optional<QString> secret;
    QJsonObject deviceInfo;

    // Members in the order the server expects; "autoLogin" is always true.
    QByteArray toJson() const;
    // This device's ID, UUID and login device details from the core.
    static QCoro::Task<LoginRequest> forThisDevice(QuillonImpl &core);
};

// The reply of a sign-in: "access_token" (signed in) or "email_check" (a
// code is needed; "tfa_type" "tfa_check" asks for a second-factor code).
struct LoginResponse
{
    std::optional<QString> accessToken;
    std::optional<QString> type;
    std::optional<QString> tfaType;
    std::optional<QString> secret;
    std::optional<UserPayload> user;

    static LoginResponse fromJson(const QJsonObject &json);
};

// A failed directory-server request; statusCode 0 when the server answered
// 200 with an "error".
class RequestException : public std::runtime_error
{
public:
    RequestException(int statusCode, QString error);
    int statusCode() const { return m_statusCode; }
    const QString &error() const { return m_error; }
    // "RequestException, statusCode: <code>, error: <error>"
    QString toString() const;

private:
    int m_statusCode;
    QString m_error;
};

class UserModel : public std::enable_shared_from_this<UserModel>
{
public:
    // Made with make_shared: running requests keep the model alive.
    UserModel(engine::Engine &engine, QuillonImpl &core);

    // The window's book and group models, reset and pulled with the user.
    void setOtherModels(std::weak_ptr<AbModel> abModel, std::weak_ptr<GroupModel> groupModel);
    // Where the sign-out shows its "Waiting" box and the sign-in dialogs
    // show; none shows nothing.
    void setDialogManager(std::function<shell::OverlayDialogManager *()> dialogManager);
    shell::OverlayDialogManager *dialogManager() const { return m_dialogManager ? m_dialogManager() : nullptr; }
    engine::Engine &engine() const { return m_engine; }
    std::shared_ptr<GroupModel> groupModel() const { return m_groupModel.lock(); }
    QuillonImpl &core() const { return m_core; }

    engine::Observable<QString> userName;     // empty: signed out
    engine::Observable<QString> displayName;
    engine::Observable<QString> avatar;
    engine::Observable<bool> isAdmin{false};  // kept by reset
    engine::Observable<QString> networkError; // the last failed refresh; cleared when userName changes
    engine::Observable<bool> isServerError{false};

    bool isLogin() const { return !userName.value().isEmpty(); }
    QString displayNameOrUserName() const;
    // "Ann Lee (@ann)", or the trimmed user name.
    QString accountLabelWithHandle() const;

    // Asks the server for the current user, then pulls books and groups.
    // Callers do not wait for it; it never fails.
    QCoro::Task<void> refreshCurrentUser();
    // One sign-in request. Throws RequestException for the server's errors,
    // DirectoryError or shell::HttpError otherwise. The token is not stored.
    QCoro::Task<LoginResponse> login(LoginRequest request);
    // Reads a sign-in reply and, for a token with a user, takes the user
    // over. Throws JsonTypeError.
    LoginResponse getLoginResponseFromAuthBody(const QJsonObject &body);
    // The identity providers the server offers: [{"name", "icon"?}].
    static QCoro::Task<QList<QJsonObject>> queryOidcLoginOptions(engine::Engine &engine, QuillonImpl &core);
    // Signs out on the server (at most 2 s) and locally; never fails.
    QCoro::Task<void> logOut(std::optional<QString> apiServer = std::nullopt);
    // Signs out locally; with resetOther also the books and groups.
    QCoro::Task<void> reset(bool resetOther);
    // Pulls the books and groups together.
    QCoro::Task<void> updateOtherModels();

    // Counts sign-outs, 401s and new sign-ins of the window: what a request
    // started under another count brings back is dropped.
    quint64 requestGeneration();

    // The stored "user_info", when it holds an object.
    static std::optional<QJsonObject> getLocalUserInfo(QuillonImpl &core);

private:
    struct WindowState;
    WindowState &windowState();
    // A sign-out, a 401 or 400, or a new sign-in: replies to requests
    // started before it are dropped.
    void voidRunningRequests();
    void updateLocalUserInfo();
    void parseAndUpdateUser(const UserPayload &user);

    engine::Engine &m_engine;
    QuillonImpl &m_core;
    std::weak_ptr<AbModel> m_abModel;
    std::weak_ptr<GroupModel> m_groupModel;
    std::function<shell::OverlayDialogManager *()> m_dialogManager;
};

// What new server settings do with the signed-in user
// (shell::ServerConfigContext::signOut): sign out at the previous API server;
// nothing when nobody is signed in.
std::function<void(const QString &apiServer)> serverChangeSignOut(const std::shared_ptr<UserModel> &userModel);

} // namespace quillon::directory
