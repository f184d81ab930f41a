// The install window's page: the folder and options, the agreement, then
// installing through the core, running without installing, or cancelling.
// Also the folder check it uses and the printer driver hint of the Printer tab.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <stdexcept>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quillon::engine {
class Engine;
class WindowManager;
} // namespace quillon::engine

namespace quillon::shell {
struct DesktopTabWindow;
class DesktopTabController;
} // namespace quillon::shell

namespace quillon::settings {

// The disk could not be read while checking an installation folder.
class InstallDirectoryError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct InstallDirectoryListing
{
    bool isDirectory = false;
    // Only read for a folder: it holds at least one entry.
    bool hasEntries = false;
};

// How the folder check reads the disk: a file-system error throws
// InstallDirectoryError. Tests file their own in the window's registry.
struct InstallDirectoryReader
{
    std::function<InstallDirectoryListing(const QString &path)> read;
    static InstallDirectoryReader &of(engine::Engine &engine);
};

// Installing into path would put the program beside other files: a folder
// with entries that is not this installed copy's own folder.
QCoro::Task<bool> needsDirectoryWarning(engine::Engine &engine, QString path);
// True when installing into path may go on: no warning is needed, or the
// user pressed "Continue". False when context has gone meanwhile.
QCoro::Task<bool> confirmInstallDirectory(engine::Engine &engine, QPointer<QWidget> context, QString path);
// "Warning" with "Cancel" and "Continue" (true only for "Continue"), or
// "Error" with "OK".
QCoro::Task<bool> showDirectoryDialog(engine::Engine &engine, QString message, bool isError = false);

// Under the path field: nothing, the not-empty tip in orange, or the
// check's error in the theme's error colour.
class InstallDirectoryWarning : public QWidget
{
    Q_OBJECT

public:
    InstallDirectoryWarning(engine::Engine &engine, const QString &path, QWidget *parent = nullptr);
    QString path() const { return m_path; }
    QLabel *label() const { return m_label; }
    bool isPending() const { return m_pending; }

Q_SIGNALS:
    void checked();

private:
    QCoro::Task<void> check(engine::Engine &engine);

    QString m_path;
    QLabel *m_label;
    bool m_pending = true;
};

class InstallPageBody : public QWidget
{
    Q_OBJECT

public:
    InstallPageBody(engine::Engine &engine, engine::WindowManager *window, QWidget *parent = nullptr);
    ~InstallPageBody() override;

    QString pathText() const;
    bool buttonsEnabled() const { return m_buttonsEnabled; }
    bool cancelEnabled() const { return m_cancelEnabled; }
    bool progressShown() const { return m_progress; }
    // The core installed the program: the page shows so, and "Close".
    bool installed() const { return m_installed; }
    QLabel *resultLabel() const { return m_result; }
    bool startMenuShortcuts() const { return m_startMenu; }
    bool desktopIcon() const { return m_desktopIcon; }
    bool printer() const { return m_printer; }
    QCheckBox *optionBox(int row) const;
    QPushButton *changePathButton() const { return m_changePath; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *installButton() const { return m_install; }
    // Null while the core says the choice is not offered.
    QPushButton *runWithoutInstallButton() const { return m_runWithoutInstall; }
    InstallDirectoryWarning *warning() const { return m_warning; }

    QCoro::Task<void> selectInstallPath();
    // The install step: the folder check, then the installation.
    QCoro::Task<void> install();

    static constexpr int kPrinterCheckTimeoutMs = 5000;

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

Q_SIGNALS:
    // The state changed (a flag, the path); tests wait on it.
    void stateChanged();
    void printerCheckFinished();
    void installStepFinished();

private:
    QCoro::Task<void> checkPrinter();
    QCoro::Task<void> doInstall(QString path);
    void setPath(const QString &path);
    void setButtonsEnabled(bool on);
    void setCancelEnabled(bool on);
    void setProgress(bool on);
    void setOption(int row, bool on);
    void applyState();
    void onWindowClose();
    // Icons and borders in the colours of the window's theme.
    void restyle();

    engine::Engine &m_engine;
    QPointer<engine::WindowManager> m_window;
    bool m_startMenu = true;
    bool m_desktopIcon = true;
    bool m_printer = false;
    bool m_progress = false;
    bool m_buttonsEnabled = true;
    bool m_cancelEnabled = true;
    bool m_installed = false;
    QLineEdit *m_path = nullptr;
    QWidget *m_warningSlot = nullptr;
    InstallDirectoryWarning *m_warning = nullptr;
    QList<QWidget *> m_optionRows;
    QList<QCheckBox *> m_optionBoxes;
    QPushButton *m_changePath = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_result = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_install = nullptr;
    QPushButton *m_runWithoutInstall = nullptr;
    QWidget *m_agreement = nullptr;
    QLabel *m_info = nullptr;
    QPushButton *m_link = nullptr;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The install window's root: one tab, "install", holding the body, in a frame
// the window is resized by. Its tab controller is filed while it lives.
class InstallPage : public QWidget
{
    Q_OBJECT

public:
    InstallPage(engine::Engine &engine, const shell::DesktopTabWindow &window, QWidget *parent = nullptr);
    ~InstallPage() override;
    InstallPageBody *body() const { return m_body; }

private:
    engine::Engine &m_engine;
    std::shared_ptr<shell::DesktopTabController> m_controller;
    QPointer<InstallPageBody> m_body;
};

// The Printer tab's hint that the driver is not installed, with its install
// button; rebuild runs after the driver was installed.
class PrinterNotInstalledTip : public QWidget
{
    Q_OBJECT

public:
    PrinterNotInstalledTip(engine::Engine &engine, std::function<void()> rebuild, QWidget *parent = nullptr);
    QLabel *text() const { return m_text; }
    QPushButton *button() const { return m_button; }
    QString errorText() const { return m_error; }

Q_SIGNALS:
    void errorChanged();

private:
    void setError(const QString &error);

    engine::Engine &m_engine;
    QString m_error;
    QLabel *m_text;
    QPushButton *m_button;
};

QWidget *tipPrinterNotInstalled(engine::Engine &engine, std::function<void()> rebuild, QWidget *parent = nullptr);

} // namespace quillon::settings
