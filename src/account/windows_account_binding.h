// Binds this Windows computer to the signed-in account: its device group,
// the verified agent installed elevated, and the wait until the account
// lists the computer. Between runs it keeps a small enrollment record in the
// app's own folder, replaced by a rename and guarded by a lock file.
#pragma once

#include "account/account_gateway.h"
#include "account/account_records.h"
#include "account/windows_binding_status.h"
#include "account/windows_host.h"
#include "account/windows_service.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quillon::account {


// The product's waits; tests shorten them.
struct WindowsBindingTimings
{
    std::chrono::milliseconds probe = kWindowsProbeTimeout;
    std::chrono::milliseconds agentPresence{12000};
    std::chrono::milliseconds registration = kWindowsRegistrationTimeout;
    std::chrono::milliseconds pollInterval{2000};
};

struct EnrollmentRecord
{
    QString account;
    std::optional<QString> groupId;
    QString marker;
    QString origin;

    bool operator==(const EnrollmentRecord &) const = default;
};

// The message the account tab shows for a failed bind.
QString bindingFailureMessage(std::exception_ptr error);

class WindowsAccountBinding
{
public:
    static constexpr const char *kRecordName = "tavelin-windows-enrollment.json";
    static constexpr int kPollAttempts = 6;

    // folder: where the record lives (the app's own data folder by default);
    // defaultOrigin: the only account service it binds to.
    WindowsAccountBinding(std::shared_ptr<WindowsHost> host, QString folder = defaultFolder(),
                          QUrl defaultOrigin = accountPortal(), WindowsBindingTimings timings = {});

    static QString defaultFolder();
    QString recordFile() const;

    // This computer's binding given the account's computers; none when it is
    // neither enrolled nor running an agent.
    QCoro::Task<std::optional<WindowsBindingStatus>> status(AccountGateway &gateway, QList<AccountComputer> computers);
    QCoro::Task<WindowsBindingStatus> bind(AccountGateway &gateway, std::function<void(WindowsBindingStage)> onStage);
    QCoro::Task<WindowsServiceStatus> serviceStatus(bool start);
    QCoro::Task<WindowsServiceStatus> recheckExistingService(WindowsServiceStatus status, bool start);
    static std::optional<WindowsBindingStatus> existingBindingStatus(const WindowsServiceStatus &status,
                                                                     const QList<AccountComputer> &computers);

    // The host name without CR and LF, trimmed; "Windows 电脑" when empty.
    QString computerName() const;
    static QString computerNameFrom(const QString &hostName);

private:
    QCoro::Task<std::optional<WindowsBindingStatus>> existingBinding(AccountGateway &gateway,
                                                                     QList<AccountComputer> computers);
    QCoro::Task<WindowsBindingStatus> bindLocked(AccountGateway &gateway, std::function<void(WindowsBindingStage)> onStage);
    QCoro::Task<void> installAgent(AccountGateway &gateway, QString groupId, QString marker,
                                   std::function<void(WindowsBindingStage)> onStage);
    QCoro::Task<bool> agentInstalled();
    QString architecture() const;
    std::optional<EnrollmentRecord> read() const;
    void write(const EnrollmentRecord &record) const;
    static std::optional<AccountComputer> registeredComputer(const QList<AccountComputer> &computers,
                                                             const EnrollmentRecord &record);
    static QString newMarker();

    std::shared_ptr<WindowsHost> m_host;
    QString m_folder;
    QUrl m_defaultOrigin;
    WindowsBindingTimings m_timings;
};

} // namespace quillon::account
