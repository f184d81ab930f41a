// The start-up settings dialog of the account tab: the launch-on-sign-in
// switch, and the account agent service with the actions that fit its
// state (start it, open the services console, refresh).
#pragma once

#include "account/windows_desktop_startup.h"
#include "account/windows_service.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QProgressBar;
class QPushButton;

namespace quillon::engine {
class Engine;
}
namespace quillon::shell {
class OverlayDialogManager;
}

namespace quillon::account {

// The account tab's service check: given the start flag, the status.
using WindowsServiceCheck = std::function<QCoro::Task<WindowsServiceStatus>(bool start)>;

// The dialog's content, holding its state; it exists only while the dialog is shown.
class WindowsStartupSettings : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kContentWidth = 410;

    WindowsStartupSettings(engine::Engine &engine, std::shared_ptr<WindowsDesktopStartup> startup,
                           std::optional<WindowsServiceStatus> service, WindowsServiceCheck check,
                           QWidget *parent = nullptr);

    // What opening the dialog does: reads the preference and checks the
    // service without starting it.
    void start();

    std::optional<bool> preference() const { return m_preference; }
    bool preferenceBusy() const { return m_preferenceBusy; }
    bool checking() const { return m_checking; }
    std::optional<QString> error() const { return m_error; }
    std::optional<WindowsServiceStatus> service() const { return m_service; }

    QCoro::Task<void> readOrSaveWindowStartup(std::optional<bool> value);
    // Does nothing while a check runs; a failed check is passed on.
    QCoro::Task<void> checkService(bool start);
    QCoro::Task<void> openServiceManager();

    // Whether the services console is offered for the status.
    static bool offersServicesConsole(const std::optional<WindowsServiceStatus> &service);

    QSize sizeHint() const override;

Q_SIGNALS:
    // The service line changed and its accessibility event was raised.
    void serviceLineAnnounced(const QString &text);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyState();
    void setServiceLine(const QString &text);

    engine::Engine &m_engine;
    std::shared_ptr<WindowsDesktopStartup> m_startup;
    WindowsServiceCheck m_checkService;

    std::optional<bool> m_preference;
    bool m_preferenceBusy = true;
    bool m_checking = false;
    std::optional<QString> m_error;
    std::optional<WindowsServiceStatus> m_service;

    QAbstractButton *m_switch = nullptr;
    QLabel *m_switchTitle = nullptr;
    QLabel *m_switchLine = nullptr;
    QPushButton *m_reread = nullptr;
    QWidget *m_divider = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_serviceLine = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_note = nullptr;
    QPushButton *m_startButton = nullptr;
    QPushButton *m_consoleButton = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QLabel *m_errorLine = nullptr;
};

// Shows the dialog; completes when it is closed.
QCoro::Task<void> showWindowsStartupSettings(shell::OverlayDialogManager &manager,
                                             std::shared_ptr<WindowsDesktopStartup> startup,
                                             std::optional<WindowsServiceStatus> service,
                                             WindowsServiceCheck checkService);

} // namespace quillon::account
