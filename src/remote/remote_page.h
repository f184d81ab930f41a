// The page of one remote-control tab. It owns the tab's session from start
// to close: it files the session in the window's registry under the peer
// id, starts it, follows the window's events and the pointer over the
// image, hosts the toolbar, and closes the session in a fixed order when
// the tab goes (leaving the core's session open when the tab moved to
// another window).
//
// Above the view lie three layers: A (the connecting dialogs, under the
// toolbar, while the first image is awaited), B (the toolbar) and C (an
// overlay over view and toolbar until the peer's information arrives).
// The overlay that holds the session's dialogs and chat window is in
// exactly one of them, or over the whole body once the first image came.
#pragma once

#include "remote/session_host_page.h"
#include "remote/tab_arguments.h"

#include "engine/object_registry.h"

#include <QCoroTask>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillon::engine {
class WindowManager;
enum class WindowEvent;
} // namespace quillon::engine

namespace quillon::shell {
class DesktopTabController;
}

namespace quillon::input {
class InputModel;
}

namespace quillon::remote {

enum class ToolbarControl;
enum class ToolbarEdge;
struct ToolbarMenuHooks;

class DraggableMobileActions;
class RemoteToolbar;
class ToolbarState;

// The layer of a page that takes the session's dialogs and its chat window.
// While middle-blocked (the chat window is active) a press outside the chat
// window only clears the flag and does not reach the page.
class BlockableOverlayState
{
public:
    explicit BlockableOverlayState(QWidget *page);
    ~BlockableOverlayState();
    BlockableOverlayState(const BlockableOverlayState &) = delete;
    BlockableOverlayState &operator=(const BlockableOverlayState &) = delete;

    // The session's dialogs and its chat window show in this layer from now
    // on; the chat window follows the middle-blocked flag.
    void applyFfi(const std::shared_ptr<session::FFI> &ffi);
    void setMiddleBlocked(bool value);
    bool middleBlocked() const { return m_middleBlocked->value(); }
    int addMiddleBlockedListener(std::function<void(bool)> action);
    QWidget *layer() const { return m_layer; }
    // Kept above the layer while it blocks (the active chat window, which
    // lives beside the layer).
    std::function<QWidget *()> keepAbove;

private:
    // Shared with the session's chat model, which may outlive this state.
    std::shared_ptr<engine::Observable<bool>> m_middleBlocked = std::make_shared<engine::Observable<bool>>(false);
    int m_layerListener = -1;
    std::function<void()> m_onMiddleBlocked;
    QPointer<QWidget> m_layer;
};

// The platform's system bars; a desktop has none, so the page's requests
// are only recorded (tests read them).
class SystemOverlays
{
public:
    static std::shared_ptr<SystemOverlays> of(engine::Engine &engine);
    void hideAll() { requests << QStringLiteral("hide"); }
    void showTopAndBottom() { requests << QStringLiteral("show top bottom"); }
    QStringList requests;
};

// Records the steps of each page's disposal when filed in the window's
// registry (tests file one).
class RemotePageTrace
{
public:
    QStringList steps;
};

struct RemotePageConfig
{
    TabArguments arguments;
    std::shared_ptr<ToolbarState> toolbarState;
    std::shared_ptr<shell::DesktopTabController> tabController;
    // The window's plug-in; looked up through the multi-window plug-in when null.
    engine::WindowManager *window = nullptr;
    // Builds the bar's menu controls; nullptr leaves a control out. None:
    // the menus of the bar.
    std::function<QWidget *(ToolbarControl control, const ToolbarMenuHooks &hooks, ToolbarEdge edge)> makeControl;
};

class RemotePage : public SessionPage
{
    Q_OBJECT

public:
    enum class OverlayHolder { layerA, layerC, body };

    static constexpr std::chrono::milliseconds kPointerLockCenterDelay{100};
    static constexpr std::chrono::milliseconds kPrivacySwitchGrace{3000};

    RemotePage(engine::Engine &engine, RemotePageConfig config, QWidget *parent = nullptr);
    ~RemotePage() override;

    const std::shared_ptr<session::FFI> &ffi() const override { return m_ffi; }
    input::RawKeyFocusScope *keyScope() const override { return m_keyScope; }
    input::RawPointerMouseRegion *pointerRegion() const override { return m_pointerRegion; }
    class SessionView *view() const override { return m_view; }
    const QString &peerId() const override { return m_id; }
    void keepSessionOpen() override;

    const std::shared_ptr<ToolbarState> &toolbarState() const { return m_toolbarState; }
    RemoteToolbar *toolbar() const { return m_toolbar; }
    BlockableOverlayState &overlayState() const { return *m_overlayState; }
    OverlayHolder overlayHolder() const { return m_holder; }
    // The mobile action bar shown over the view, or null.
    DraggableMobileActions *mobileActions() const;
    // The layer where the chat window mounts.
    QWidget *chatMount() const;
    bool windowBlurred() const { return m_windowBlurred; }
    bool pointerOverView() const { return m_pointerOverView->value(); }
    bool waylandModeNormalized() const { return m_waylandModeNormalized; }
    bool recenterPending() const;

    // The toolbar's hover hooks: one listener at a time.
    void registerImageHoverListener(int key, std::function<void(bool)> listener);
    void unregisterImageHoverListener(int key);

    // The pointer over the image.
    void enterView();
    void leaveView(QPointF windowPosition);
    void pointerDownOnImage();

    // The tab is the shown one and no active chat window blocks the page.
    bool isSelectedTab() const;
    bool windowsCanFocusRemoteInput() const;

    // The first-image steps of the bar: the keyboard layout chooser, the
    // control actions' shortcuts, the other lists' shortcuts. Tests replace
    // them.
    std::function<void()> showKeyboardLayoutChooser;
    std::function<void()> toolbarControls;
    std::function<void()> registerToolbarShortcuts;

private:
    void afterFirstFrame();
    void onFirstImage();
    void relayout();
    std::unique_ptr<BlockableOverlayState> makeOverlayState();
    // Shows or removes the mobile action bar of an Android peer.
    void followMobileActions();
    void onWindowEvent(engine::WindowEvent event);
    void updatePointerLockCenterIfNeeded();
    void cancelPointerLockCenterDebounceTimer();
    void onFocusChange(bool focused);
    void requestKeyFocus();
    QCoro::Task<void> normalizeWaylandKeyboardModeIfNeeded();
    void buildToolbar();
    void trace(const QString &step);
    std::shared_ptr<input::InputModel> inputModel() const;

    engine::Engine &m_engine;
    QString m_id;
    TabArguments m_arguments;
    std::shared_ptr<ToolbarState> m_toolbarState;
    std::weak_ptr<shell::DesktopTabController> m_tabController;
    QPointer<engine::WindowManager> m_window;
    std::shared_ptr<session::FFI> m_ffi;
    bool m_closeSession = true;
    QWidget *m_body = nullptr;
    class SessionView *m_view = nullptr;
    input::RawKeyFocusScope *m_keyScope = nullptr;
    input::RawPointerMouseRegion *m_pointerRegion = nullptr;
    RemoteToolbar *m_toolbar = nullptr;
    ChatOverlay *m_chat = nullptr;
    QPointer<DraggableMobileActions> m_mobileActions;
    std::unique_ptr<BlockableOverlayState> m_overlayState;
    OverlayHolder m_holder = OverlayHolder::layerC;
    bool m_firstImagePhase = false;
    std::shared_ptr<engine::Observable<bool>> m_showRemoteCursor;
    std::shared_ptr<engine::Observable<bool>> m_zoomCursor;
    std::shared_ptr<engine::Observable<bool>> m_pointerOverView = std::make_shared<engine::Observable<bool>>(false);
    std::shared_ptr<engine::Observable<QString>> m_platform = std::make_shared<engine::Observable<QString>>();
    bool m_windowBlurred = false;
    std::shared_ptr<session::SessionTimer> m_pointerLockCenterTimer;
    std::optional<int> m_imageHoverListenerKey;
    std::function<void(bool)> m_imageHoverListener;
    bool m_waylandModeNormalized = false;
    bool m_waylandModeNormalizing = false;
    std::optional<bool> m_wasActive;
    QList<std::function<void()>> m_unlisten;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::function<QWidget *(ToolbarControl control, const ToolbarMenuHooks &hooks, ToolbarEdge edge)> m_makeControl;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
};

// The page of a remote-control tab, as the window makes it.
RemotePage *makeRemotePage(engine::Engine &engine, const TabArguments &arguments, std::shared_ptr<ToolbarState> toolbarState,
                           std::shared_ptr<shell::DesktopTabController> controller, QWidget *parent = nullptr);

} // namespace quillon::remote
