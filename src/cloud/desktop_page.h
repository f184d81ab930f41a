// The full-window page of one cloud desktop: it opens the relay to the
// computer, hands it to a session and shows the session's status, its
// desktop view or the touch layout; a connected session that drops is
// reopened once on its own.
#pragma once

#include "account/account_records.h"
#include "cloud/account_desktop.h"
#include "cloud/desktop_touch_layout.h"

#include <QCoroTask>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace quillon::engine {
class Engine;
class ScreenOrientation;
class WindowManager;
} // namespace quillon::engine

namespace quillon::account {
class AccountGateway;
}

namespace quillon::cloud {

class AccountPcSession;
class DesktopStatusView;

class DesktopPage : public QWidget
{
    Q_OBJECT

public:
    // What the page shows in its body.
    enum class Body { status, desktop, touch };

    // close pops the page; windowManager is the window's (looked up from the engine when null).
    DesktopPage(engine::Engine &engine, account::AccountGateway &gateway, account::AccountComputer computer,
                bool desktopLayout, std::function<void()> close, engine::WindowManager *windowManager = nullptr,
                QWidget *parent = nullptr);
    ~DesktopPage() override;

    engine::Engine &engine() const { return m_engine; }
    const account::AccountComputer &computer() const { return m_computer; }
    bool desktopLayout() const { return m_desktopLayout; }
    AccountDesktop *session() const { return m_session.data(); }
    bool connecting() const { return m_connecting; }
    bool wasConnected() const { return m_wasConnected; }
    bool retriedAutomatically() const { return m_retriedAutomatically; }
    bool retryPending() const { return m_retryPending; }
    DesktopTouchState &touchState() { return m_touch; }

    Body body() const { return m_shown.body; }
    // The status view's lines, as shown (translated); empty outside the status view.
    QString statusText() const;
    QString statusDetail() const;
    QPushButton *retryButton() const;
    QWidget *appBar() const { return m_appBar; }
    QLabel *titleLabel() const { return m_title; }
    QToolButton *endButton() const { return m_endButton; }
    AccountPcSession *desktopView() const { return m_view; }
    QWidget *touchContent() const { return m_touchContent; }
    // Widgets built for the body so far (status view, desktop views, touch layouts).
    int bodiesBuilt() const { return m_bodiesBuilt; }

    // A new session on a new relay; automatic keeps the automatic retry spent.
    void retry(bool automatic = false);
    // Pops the page (its end actions).
    void end();
    // The touch layout hides the app bar through this.
    void setAppBarHidden(bool hidden);
    // The session's listener: every phase change and every composed tile.
    void sessionChanged(QRect tile);

protected:
    void changeEvent(QEvent *event) override;

private:
    struct Shown
    {
        Body body = Body::status;
        DesktopPhase phase = DesktopPhase::opening;
        bool connecting = true;
        bool wasConnected = false;
        DesktopEnd end = DesktopEnd::none;
        bool appBar = true;
        bool operator==(const Shown &) const = default;
    };

    QCoro::Task<> start();
    void listen(AccountDesktop *session);
    void dropSession();
    void rebuild();
    Shown wanted() const;
    QWidget *makeTouchContent();
    QString pageText(const QString &key) const;
    void giveViewTheWindowColours();

    engine::Engine &m_engine;
    QPointer<account::AccountGateway> m_gateway;
    account::AccountComputer m_computer;
    bool m_desktopLayout = true;
    std::function<void()> m_close;
    QPointer<engine::WindowManager> m_windowManager;
    std::shared_ptr<engine::ScreenOrientation> m_orientation;

    QPointer<AccountDesktop> m_session;
    // Bumped with every new session; a wait of an older one finds it changed.
    int m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_connecting = true;
    bool m_wasConnected = false;
    bool m_retriedAutomatically = false;
    bool m_retryPending = false;
    bool m_appBarHidden = false;
    DesktopTouchState m_touch;

    Shown m_shown;
    bool m_built = false;
    int m_bodiesBuilt = 0;
    QWidget *m_appBar = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_endButton = nullptr;
    QStackedWidget *m_bodies = nullptr;
    DesktopStatusView *m_status = nullptr;
    AccountPcSession *m_view = nullptr;
    QWidget *m_touchContent = nullptr;
};

} // namespace quillon::cloud
