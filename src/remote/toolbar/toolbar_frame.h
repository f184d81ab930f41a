// The floating toolbar of a remote-control or camera page: the menu bar and
// its handle strip docked at a window edge, collapsed to the strip, or
// hidden. It takes what it needs of its tab and session through
// RemoteToolbarContext, so any page can host it.
#pragma once

#include "engine/object_registry.h"
#include "remote/toolbar/toolbar_buttons.h"
#include "remote/toolbar/toolbar_docking.h"

#include <QCoroTask>
#include <QFrame>
#include <QPointer>

#include <functional>
#include <memory>

class QBoxLayout;

namespace quillon::remote {

using ObservableFlag = std::shared_ptr<engine::Observable<bool>>;

// The tab's toolbar flags as the toolbar uses them.
struct ToolbarFlags
{
    ObservableFlag pin;
    ObservableFlag collapse;
    ObservableFlag hide;
    ObservableFlag initialized;
    std::function<void()> init; // loads the flags once; sets initialized
    std::function<void()> switchPin;
    std::function<void()> switchCollapse; // stores the shown state
};

enum class ToolbarControl;

struct RemoteToolbarContext
{
    QString peerId;
    QString sessionId;
    ToolbarFlags state;
    ObservableFlag peerInfoReady; // the peer's information arrived
    std::shared_ptr<engine::Observable<QString>> platform;
    std::shared_ptr<engine::Observable<int>> displayCount;
    bool camera = false;
    // The page calls a listener with true when the pointer enters the remote
    // image and with false when it leaves it.
    std::function<void(int key, std::function<void(bool)> listener)> registerImageHoverListener;
    std::function<void(int key)> unregisterImageHoverListener;
    ObservableFlag fullscreen;
    std::function<void(bool)> setFullscreen;
    std::function<void()> minimize;
    ObservableFlag mobileActionsVisible;
    std::function<void(bool)> setMobileActionsOverlayVisible;
    // Per-peer options of the session, and local options.
    std::function<QCoro::Task<QString>(QString key)> getPeerOption;
    std::function<void(QString key, QString value)> setPeerOption;
    std::function<QString(QString key)> getLocalOption;
    std::function<void(QString key, QString value)> setLocalOption;
    std::shared_ptr<ToolbarDockingCache> dockingCache;
    ToolbarMenuHooks hooks;
    // Builds the bar's menu controls (control actions, display, keyboard,
    // chat ...) for the edge the toolbar is docked at; nullptr leaves a
    // control out.
    std::function<QWidget *(ToolbarControl control, const ToolbarMenuHooks &hooks, ToolbarEdge edge)> makeControl;
    shell::MenuClock *clock = nullptr; // the auto-collapse delay; default Qt's
};

// The controls of the bar, in their order.
enum class ToolbarControl {
    pin,
    mainMonitorSwitch,
    mobileActions,
    monitorMenu,
    controlActions,
    displaySettings,
    keyboard,
    chat,
    voiceCall,
    recording,
    close,
    // The handle strip's display switch, made while the bar is collapsed.
    minimizedMonitorSwitch
};

struct ToolbarFacts
{
    int displayCount = 1;
    bool monitorSwitchOnMainToolbar = false; // "allow-monitor-switch-main-toolbar"
    bool privacyModeOn = false;
    bool switchAllowedInPrivacyMode = false;
    QString platform;
    bool camera = false;
};
// The controls the bar shows for these facts.
QList<ToolbarControl> shownToolbarControls(const ToolbarFacts &facts);

// The arrow of the collapse button: away from the edge to open the bar,
// toward it to fold it.
ToolbarEdge collapseArrowDirection(ToolbarEdge dock, bool collapsed);

class RemoteToolbar : public QFrame
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kAutoHideDelay{5000};

    explicit RemoteToolbar(RemoteToolbarContext context, QWidget *view);
    ~RemoteToolbar() override;

    // Shown: initialized, docking ready and not hidden.
    bool isShown() const;
    bool isExpanded() const { return !m_context.state.collapse->value(); }
    bool dockingReady() const { return m_dockingReady; }
    ToolbarEdge dockEdge() const { return m_dockEdge; }
    double dockFraction() const { return m_dockFraction; }
    bool cursorOverImage() const { return m_cursorOverImage; }
    int hoverKey() const { return m_hoverKey; }
    QWidget *bar() const { return m_bar; }
    QWidget *strip() const { return m_strip; }
    QWidget *dragHandle() const { return m_handle; }
    // Where the toolbar would land while it is dragged.
    QWidget *dragPreview() const { return m_preview; }
    bool isDragging() const { return m_dragging; }
    std::optional<ToolbarEdge> previewEdge() const { return m_previewEdge; }
    std::optional<double> previewFraction() const { return m_previewFraction; }
    // The host rebuilt the toolbar with new inputs.
    void inputsChanged();
    void triggerAutoHide();
    // Brings the docking state in line with the stored options.
    QCoro::Task<void> syncDockingOptions(bool force);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void place();
    void autoHideStep();
    void deferDockingOptionsSync();
    void markToolbarDragEpoch() { ++m_toolbarDragEpoch; }
    void readDragBounds();
    void startDrag();
    void ensureDragGrabOffset(QPointF p);
    void updatePreview(QPointF p);
    void commitPreview();
    void resetDragTracking();
    void placePreview();
    QSizeF windowSize() const;
    void syncDockingOptionsAfterDragIfNeeded();
    QCoro::Task<void> start(bool force);
    template<typename T>
    void watch(const std::shared_ptr<engine::Observable<T>> &value);

    RemoteToolbarContext m_context;
    QPointer<QWidget> m_view;
    QWidget *m_bar = nullptr;
    QWidget *m_strip = nullptr;
    QWidget *m_handle = nullptr;
    QPointer<QWidget> m_preview; // a sibling: the view may delete it first
    std::optional<ToolbarEdge> m_previewEdge;
    std::optional<double> m_previewFraction;
    std::optional<QSizeF> m_toolbarSize;
    // The handle strip's drag state.
    double m_dragLeft = 0;
    double m_dragRight = 1;
    std::optional<QPointF> m_pointerDownPosition;
    std::optional<QPointF> m_dragGrabOffset;
    std::optional<double> m_dragGrabAlong;
    std::optional<QSizeF> m_dragToolbarSize;
    ToolbarEdge m_dockEdge = ToolbarEdge::top;
    double m_dockFraction = 0.5;
    bool m_dragging = false;
    bool m_allowMultiEdgeDock = false;
    bool m_dockingReady = false;
    bool m_dockingSyncPending = false;
    int m_dockingSyncEpoch = 0;
    int m_toolbarDragEpoch = 0;
    bool m_cursorOverImage = false;
    bool m_started = false;
    int m_hoverKey = 0;
    std::unique_ptr<shell::MenuTimer> m_autoHide;
    QList<std::function<void()>> m_unlisten;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quillon::remote
