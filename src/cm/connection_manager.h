// The connection-manager window's page: a tab with a card per incoming
// connection (who, how long, the permissions, the actions), the side page
// with the chat or the file log, and the click guard that keeps clicks the
// controlling peer injects from operating the window.
#pragma once

#include "engine/object_registry.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
class WindowManager;
} // namespace engine
namespace shell {
class DesktopTabController;
struct DesktopTabOptions;
} // namespace shell
} // namespace quillon

namespace quillon::cm {

class CmFileModel;
class SessionParent;
struct Client;

// The page area of a window width: the tab pages' width, and the side
// page's on their left (0: none).
struct CmPageWidths
{
    int pages = 300;
    int side = 0;
    bool operator==(const CmPageWidths &) const = default;
};
CmPageWidths cmPageWidths(int width);

// Whether an avatar address may be fetched: only from the API server's
// scheme, host and port.
bool cmAvatarFromApiServer(const QString &avatar, const QString &apiServer);

// What the page gets from the folders above this one; the app fills it.
struct CmPageParts
{
    // The connection manager's chat panel over the window-wide chat model.
    std::function<QWidget *(engine::Engine &engine)> chatPage;
    // Closes the window-wide session object.
    std::function<QCoro::Task<void>(engine::Engine &engine)> closeWindowSession;
    // Milliseconds since the epoch on the window's clock.
    std::function<qint64(engine::Engine &engine)> nowMs;
};
void setCmPageParts(CmPageParts parts);
const CmPageParts &cmPageParts();

// What every part of the page shares.
struct CmPageContext
{
    engine::Engine &engine;
    QuillonImpl &core;
    engine::WindowManager *window = nullptr;
    std::shared_ptr<SessionParent> parent;
    std::shared_ptr<CmFileModel> files;

    // "allow-remote-cm-modification", read now.
    bool allowRemoteModification() const;
    // Runs action only for a click of the local user: unless remote
    // modification is allowed, the click counts when it came more than
    // 120 ms after the last click the core saw injected, asked 120 ms later.
    static QCoro::Task<void> checkClickTime(std::shared_ptr<CmPageContext> context, int64_t connId, std::function<void()> action);
    // Closes the window after the connections and the window-wide session.
    void closeWindow();
    // Counts the seconds on the window's clock from the first card on: one
    // timer for all the cards' elapsed times.
    std::shared_ptr<engine::Observable<int64_t>> seconds();
    // Made by the first call of seconds().
    std::shared_ptr<engine::Observable<int64_t>> counter = nullptr;
};

// The card of a client's tab.
QWidget *buildConnectionCard(std::shared_ptr<CmPageContext> context, const Client &client);

// The window's page: "Waiting" without clients, else the tab frame and the
// side page. frame builds the shell's tab frame around the controller.
class DesktopServerPage : public QWidget
{
    Q_OBJECT

public:
    using FrameBuilder = std::function<QWidget *(std::shared_ptr<shell::DesktopTabController> controller, shell::DesktopTabOptions options)>;
    DesktopServerPage(std::shared_ptr<CmPageContext> context, FrameBuilder frame, QWidget *parent = nullptr);
    ~DesktopServerPage() override;

    // The frame's close button: true when the window closes.
    QCoro::Task<bool> handleWindowCloseButton();
    const std::shared_ptr<CmPageContext> &context() const { return m_context; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void layoutAreas();
    void onSelected(const QString &key);
    void rebuildSidePage();
    static QCoro::Task<void> closeEverything(std::shared_ptr<CmPageContext> context);
    // A widget of this page (or a popup of one), or the window itself.
    bool isOverThisWindow(QObject *watched) const;

    std::shared_ptr<CmPageContext> m_context;
    FrameBuilder m_frameBuilder;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    QWidget *m_waiting = nullptr;
    QWidget *m_frame = nullptr;
    QWidget *m_dragArea = nullptr;
    QWidget *m_tabArea = nullptr;
    QWidget *m_sideArea = nullptr;
    QWidget *m_side = nullptr;
    int64_t m_sideClient = -1;
    bool m_sideIsFileLog = false;
    int m_serverListener = -1;
    int m_chatListener = -1;
    bool m_closing = false;
};

} // namespace quillon::cm
