// The terminal window: tabs of remote terminals, where the tabs of one peer
// share one counted terminal session, kept terminals come back as tabs,
// and the window's own shortcuts add, switch and close tabs.
#pragma once

#include "terminal/terminal_clipboard.h"
#include "terminal/terminal_clipboard_notice.h"
#include "terminal/terminal_connection.h"

#include "ui/desktop_tab.h"
#include "ui/desktop_tab_controller.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QMarginsF>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::session {
class FFI;
}

namespace quillon::ui {
class ClipboardAccess;
}

namespace quillon::terminal {

class TerminalController;
class TerminalModel;
class TerminalView;

// The page of one terminal tab.
class TerminalPage : public QWidget
{
    Q_OBJECT

public:
    TerminalPage(engine::Engine &engine, TerminalConnectionArguments arguments, int terminalId, QString tabKey,
                 std::shared_ptr<shell::DesktopTabController> controller, std::function<void(const QString &)> onClipboardWriteBlocked,
                 std::function<void(const QString &)> onClipboardWriteSucceeded, QWidget *parent = nullptr);
    ~TerminalPage() override;

    const std::shared_ptr<session::FFI> &ffi() const { return m_ffi; }
    const std::shared_ptr<TerminalModel> &model() const { return m_model; }
    TerminalView *view() const { return m_view; }
    const TerminalConnectionArguments &connection() const { return m_arguments; }
    int terminalId() const { return m_terminalId; }
    const QString &tabKey() const { return m_tabKey; }

    // Whole rows fill the height, the rest split above and below.
    static QMarginsF calculatePadding(double height, std::optional<double> cellHeight);
    // A right-button press on the view: copies a selection, else pastes the clipboard.
    void secondaryButton();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool shown() const;
    bool selectedHere() const;
    void requestFocusIfSelected();
    void applyPadding();
    void afterFirstFrame();

    engine::Engine &m_engine;
    TerminalConnectionArguments m_arguments;
    int m_terminalId;
    QString m_tabKey;
    std::shared_ptr<shell::DesktopTabController> m_controller;
    std::shared_ptr<session::FFI> m_ffi;
    std::shared_ptr<TerminalModel> m_model;
    std::unique_ptr<TerminalController> m_selection;
    TerminalView *m_view = nullptr;
    std::optional<double> m_cellHeight;
    int m_stateListener = -1;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The body of a terminal window: the tab controller, the tabs, the window
// calls, the shortcuts and the closing rules.
class TerminalTabPage : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxTerminalId = 2147483646;
    // Restored tabs a window shows at most, however many terminals the peer keeps.
    static constexpr int kMaxRestoredTabs = 32;

    TerminalTabPage(engine::Engine &engine, QJsonObject arguments, QWidget *window, QObject *parent = nullptr);
    ~TerminalTabPage() override;

    const std::shared_ptr<shell::DesktopTabController> &controller() const { return m_controller; }
    int64_t windowId() const { return m_windowId; }
    int nextTerminalId() const { return m_nextTerminalId; }
    shell::DesktopTabOptions frameOptions();
    void addInitialTab();

    QCoro::Task<QVariant> handleCall(QString method, QVariant argument, int64_t fromWindowId);
    QCoro::Task<bool> handleWindowCloseButton();
    QCoro::Task<void> closeTab(QString key);
    QCoro::Task<void> closeAllTabs();
    QCoro::Task<void> restoreSessions(QString json);
    void addNewTerminal(const QString &peerId, std::optional<int> terminalId = std::nullopt);
    void addNewTerminalForCurrentPeer();
    // The window's shortcuts; true when the key was taken.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat);
    QWidget *buildTabMenu(const QString &key, std::function<void()> close);

    // Remote programs' clipboard writes: where they go (none: the system's
    // clipboard), and the consent notice's state.
    void setClipboard(ui::ClipboardAccess *clipboard);
    TerminalClipboardNoticeCoordinator<TerminalTabSource> &clipboardNotice() { return m_clipboardNotice; }
    QWidget *clipboardNoticeWidget() const;
    bool canConfigureTerminalClipboardPermission();
    bool canHandleTerminalClipboardWriteRequest();
    bool canWriteTerminalClipboard(const TerminalTabSource &source);
    void handleTerminalClipboardPositiveAction();
    void handleTerminalClipboardNegativeAction();

    static std::optional<std::pair<QString, int>> parseTabKey(const QString &key);
    static bool validTerminalId(int64_t id) { return id >= 1 && id <= kMaxTerminalId; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createTerminalTab(const TerminalConnectionArguments &arguments, int terminalId);
    void takeTerminalId(int id);
    QCoro::Task<void> closeTerminalSessionIfNeeded(QString key, std::optional<int> peerTabCount, bool persistAll);
    QCoro::Task<void> closeWindowFromConnection();
    void onSelected(const QString &key);
    void onRemoveId();
    void closeWindow();
    QString tabLabel(const QString &peerId, int terminalId) const;
    void handleTerminalClipboardWriteBlocked(const TerminalTabSource &source, const QString &text);
    void handleTerminalClipboardWriteSucceeded(const TerminalTabSource &source);
    void showTerminalClipboardNotice(const TerminalClipboardNoticeRequest<TerminalTabSource> &request);
    void refreshTerminalClipboardNotice();
    void placeTerminalClipboardNotice();
    QCoro::Task<void> completeTerminalClipboardRequest(TerminalClipboardNoticeRequest<TerminalTabSource> request);
    QCoro::Task<void> declineTerminalClipboardWrite();
    void closeTerminalClipboardNotice();
    void closeTerminalClipboardNoticeForTab(const QString &tabKey);
    void handleTerminalClipboardNoticeClosed();

    engine::Engine &m_engine;
    QJsonObject m_arguments;
    QWidget *m_window;
    std::shared_ptr<shell::DesktopTabController> m_controller;
    int64_t m_windowId = -1;
    int m_nextTerminalId = 1;
    QSet<QString> m_closingTabs;
    QSet<QString> m_restoredTabs; // keys of the restored tabs still shown
    bool m_windowClosing = false;
    // Closes the clipboard consent notice when one is shown.
    std::function<void()> m_noticeCancel;
    TerminalClipboardNoticeCoordinator<TerminalTabSource> m_clipboardNotice;
    QPointer<QWidget> m_notice;
    ui::ClipboardAccess *m_clipboard = nullptr;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

using TerminalFrameBuilder = std::function<QWidget *(std::shared_ptr<shell::DesktopTabController>, shell::DesktopTabOptions)>;

class DesktopTerminalScreen : public QWidget
{
    Q_OBJECT

public:
    DesktopTerminalScreen(engine::Engine &engine, const QJsonObject &arguments, const TerminalFrameBuilder &frameBuilder,
                          QWidget *parent = nullptr);

    TerminalTabPage *tabPage() const { return m_tabPage; }

private:
    TerminalTabPage *m_tabPage = nullptr;
};

} // namespace quillon::terminal
