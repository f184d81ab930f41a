// The login saved on this computer, kept by the runner behind the account
// storage channel: the user name and, when the user stays signed in, the
// authenticated cookie pair as a small JSON text.
#pragma once

#include "account/account_records.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace quillon::engine {
class MethodCallError;
class MethodChannel;
} // namespace quillon::engine

namespace quillon::account {

class PlatformAccountSessionStore
{
public:
    // channel must outlive the store.
    explicit PlatformAccountSessionStore(engine::MethodChannel &channel) : m_channel(channel) {}

    // None when nothing readable is saved. Channel errors pass on.
    QCoro::Task<std::optional<SavedAccount>> read();
    // A session of none stores the name alone and drops any earlier session.
    QCoro::Task<void> save(QString username, std::optional<AccountSession> session);
    // Keeps the name.
    QCoro::Task<void> clearSession();

    // The session text in its stored key order.
    static QString encode(const QString &username, const AccountSession &session);
    static std::optional<AccountSession> _decode(const QString &username, const std::optional<QString> &text);

    // The runner has no such channel (another executable, a test engine).
    static bool isMissingChannel(const engine::MethodCallError &error);

    // Values that go back into a Cookie header unchanged.
    static const QString _cookieValue;

private:
    engine::MethodChannel &m_channel;
};

} // namespace quillon::account
