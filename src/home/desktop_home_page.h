// The main window's home tab: this device's ID and how peers get access to
// it, the service's status, help cards (the core's error, install, upgrade,
// a new version) and the connection page. An incoming-only build shows one
// narrow pane instead, and the window takes its size.
#pragma once

#include "engine/object_registry.h"
#include "shell/desktop_tab_page.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quillon {
namespace engine {
class Engine;
}
namespace session {
class FFI;
}
} // namespace quillon

namespace quillon::home {

class ClockPoll;
class ConnectionPage;
class OnlineStatusWidget;

// The product family's web site (its "/download" and "/pricing" pages) and
// code-hosting site (release notes under "/quillon/quillon/releases/tag/").
inline constexpr const char *kWebSite = "https://tavelin.org";
inline constexpr const char *kCodeSite = "https://code.tavelin.org";
// The URL-scheme prefix of our own product; the new-version card shows only there.
inline constexpr const char *kOwnSchemeWord = "tavelin";

// The release page of a version: the version is one path segment.
QString changelogLink(const QString &version);

class DesktopHomePage : public QWidget
{
    Q_OBJECT

public:
    DesktopHomePage(engine::Engine &engine, std::shared_ptr<session::FFI> ffi, const shell::HomePageArgs &args, QWidget *parent = nullptr);
    ~DesktopHomePage() override;

    bool workspaceLayout() const { return m_workspace; }
    ConnectionPage *connectionPage() const { return m_connection; }
    // This device's panel beside the id card; none in an outgoing-only build.
    QWidget *devicePanel() const { return m_devicePanel; }
    // The help-card area as last built.
    QWidget *helpCards() const { return m_helpCards; }
    OnlineStatusWidget *statusBar() const { return m_statusBar; }
    std::shared_ptr<engine::Observable<bool>> svcStopped() const { return m_svcStopped; }
    std::shared_ptr<engine::Observable<bool>> remoteBlocked() const { return m_remoteBlocked; }
    QString coreErrorText() const { return m_coreErrorText; }
    // The incoming-only pane's column; none in the workspace layout.
    QWidget *leftPaneColumn() const { return m_leftColumn; }

    // Sizes the window of an incoming-only build to the pane (once per size).
    void updateWindowSize();
    // One run of the one-second poll.
    QCoro::Task<void> poll();

    static constexpr std::chrono::milliseconds kPollInterval{1000};
    static constexpr std::chrono::milliseconds kWindowSizeDelay{300};
    static constexpr int kPaneWidth = 280;

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildWorkspace();
    QWidget *buildLeftPane();
    QWidget *workspaceLocalDevice();
    QWidget *workspaceIdBoard();
    QWidget *compactIdBoard();
    void rebuildAccessControls();
    void rebuildPasswordBoard();
    void rebuildHelpCards();
    void scheduleHelpCards();
    void updateWindowSizeLater();
    void refreshIdTexts();
    QWidget *buildHelpCardsFor(const QString &updateUrl);
    QWidget *installCard(const QString &title, const QString &content, const QString &button, std::function<void()> action,
                         bool closeButton = false, const QString &help = {}, const QString &link = {});
    bool passwordOffered() const;
    void closeAllThen(std::function<void()> next);

    engine::Engine &m_engine;
    std::weak_ptr<session::FFI> m_ffi;
    shell::DesktopTabPageBuild m_build;
    engine::WindowManager *m_window;
    bool m_workspace;
    bool m_ownsSvcStopped;
    std::shared_ptr<engine::Observable<bool>> m_svcStopped;
    std::shared_ptr<engine::Observable<bool>> m_remoteBlocked = std::make_shared<engine::Observable<bool>>(false);
    QString m_coreErrorText;
    bool m_updateCardClosed = false;
    std::unique_ptr<ClockPoll> m_poll;
    int m_serverListener = -1;
    int m_updateUrlListener = -1;

    ConnectionPage *m_connection = nullptr;
    QWidget *m_devicePanel = nullptr;
    QVBoxLayout *m_helpHolder = nullptr;
    QPointer<QWidget> m_helpCards;
    QWidget *m_accessHolder = nullptr;
    QWidget *m_passwordHolder = nullptr;
    OnlineStatusWidget *m_statusBar = nullptr;
    QLabel *m_idText = nullptr;
    QWidget *m_idCopy = nullptr;
    QWidget *m_leftColumn = nullptr;
    QScrollArea *m_leftScroll = nullptr;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The tab page's home tab (AppParts::homePage).
QWidget *makeDesktopHomePage(engine::Engine &engine, const shell::HomePageArgs &args);

// The peer directory: a strip of the shown tabs over the current tab.
QWidget *peerDirectoryTabs(engine::Engine &engine, engine::WindowManager *window = nullptr);

} // namespace quillon::home
