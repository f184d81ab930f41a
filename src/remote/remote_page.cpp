/*
 * Runs the page of one remote session, from creating the session and filing it under the peer id
 * to handing its close to a coroutine that outlives the page. The constructor wires the session's
 * models, the input regions, the overlay layer, the chat and the toolbar together, and only then
 * starts the session. After that, listeners on the peer info, the first-image wait and the
 * relative mouse mode lead into relayout, which decides where the overlay layer sits and whether
 * the toolbar and the mobile bar exist. Window, pointer and focus events share m_windowBlurred and
 * m_pointerOverView to decide who holds the key focus. The session can live longer than the page,
 * so callbacks stored in it hold the page through a guarded pointer, and the destructor undoes the
 * listeners.
 */
#include "remote/remote_page.h"

#include "remote/chat_overlay.h"
#include "remote/draggable_mobile_actions.h"
#include "remote/remote_log.h"
#include "remote/window_view.h"
#include "remote/session_shortcut_actions.h"
#include "remote/session_view.h"
#include "remote/toolbar/tab_toolbar_state.h"
#include "remote/toolbar/toolbar_control_entries.h"
#include "remote/toolbar/toolbar_control_factory.h"
#include "remote/toolbar/toolbar_entries.h"
#include "remote/toolbar/toolbar_display_entries.h"
#include "remote/toolbar/toolbar_frame.h"
#include "remote/toolbar/toolbar_keyboard_menu.h"

#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/multi_window.h"
#include "engine/window_manager.h"
#include "input/input_model.h"
#include "input/raw_key_focus_scope.h"
#include "input/raw_pointer_mouse_region.h"
#include "input/raw_touch_gesture_detector_region.h"
#include "cm/chat_model.h"
#include "session/canvas_model.h"
#include "session/cursor_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/image_model.h"
#include "session/run_detached.h"
#include "session/session_clock.h"
#include "session/session_flag_models.h"
#include "session/texture_model.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"
#include "ui/desktop_tab_controller.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/shared_helpers.h"

#include <QChildEvent>
#include <QCoroTask>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QTimer>

namespace quillon::remote {

namespace {

// A page's overlay layer: shown only while it holds a dialog or blocks the
// page, so that the view below takes the pointer otherwise.
class RemoteOverlayLayer : public QWidget
{
public:
    // The layer starts hidden because it holds nothing yet; follow() shows it once a child widget
    // or the blocked flag gives a reason.
    RemoteOverlayLayer(QWidget *parent, std::function<void()> onBlockedPress)
        : QWidget(parent), m_onBlockedPress(std::move(onBlockedPress))
    {
        setObjectName(QStringLiteral("remote_overlay_layer"));
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }
    // Written by the listener in BlockableOverlayState, which calls follow() right after; setting
    // it alone changes nothing on screen.
    bool blocked = false;
    // While blocked, what stays above this layer (the active chat window).
    std::function<QWidget *()> above;
    // Works out visibility and stacking afresh from the current children, so it can be called any
    // number of times. A layer with no child shown and blocked false ends hidden; one dialog, or
    // blocked alone, is enough to show and raise it.
    void follow()
    {
        bool any = blocked;
        for (QObject *child : children()) {
            // isHidden() is asked instead of isVisible(), since a child of a hidden layer is never
            // visible. With isVisible() a dialog added to the hidden layer would not count and the
            // layer would stay hidden.
            if (auto *widget = qobject_cast<QWidget *>(child); widget && !widget->isHidden())
                any = true;
        }
        setVisible(any);
        if (!any)
            return;
        raise();
        // raise() only reorders widgets with the same parent, so a chat window that sits elsewhere
        // is left alone.
        if (QWidget *top = blocked && above ? above() : nullptr; top && top->parentWidget() == parentWidget())
            top->raise();
    }

protected:
    // ChildAdded can arrive while the child is still being constructed, and ChildRemoved while it
    // is being destroyed. The check therefore waits for the next event-loop turn, and the timer is
    // dropped if the layer itself is gone by then.
    void childEvent(QChildEvent *event) override
    {
        QWidget::childEvent(event);
        if (event->type() == QEvent::ChildAdded && event->child()->isWidgetType())
            event->child()->installEventFilter(this);
        if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved)
            QTimer::singleShot(0, this, [this] { follow(); });
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A filter stays installed on a widget that moved to another parent, so the parent test
        // ignores shows and hides that no longer concern this layer.
        if (watched->parent() == this && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
            if (event->type() == QEvent::Show && !isVisible()) {
                show();
                raise();
            }
            QTimer::singleShot(0, this, [this] { follow(); });
        }
        return QWidget::eventFilter(watched, event);
    }
    // Accepting the press keeps it from travelling on to the page below. When blocked, the
    // callback clears the flag, whose listener calls follow(), so the layer may already be hidden
    // when this returns.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (blocked && m_onBlockedPress)
            m_onBlockedPress();
        event->accept();
    }

private:
    std::function<void()> m_onBlockedPress;
};

// The session is taken by value so that it stays alive while the close is awaited. A failure is
// logged and swallowed here; otherwise it would end remotePageFinishDispose before the dialogs and
// the registry are dealt with.
QCoro::Task<void> remotePageCloseSession(std::shared_ptr<session::FFI> ffi, bool closeSession)
{
    try {
        co_await ffi->close(closeSession);
    } catch (const std::exception &e) {
        qCWarning(lcRemote) << "closing the session failed:" << e.what();
    }
}

// The destructor starts this without awaiting it, so an exception has nobody to reach and ends
// here in the log. The model is held by value for the length of the wait.
QCoro::Task<void> remotePageDisposeTextures(std::shared_ptr<session::TextureModel> textures, bool closeSession)
{
    try {
        co_await textures->onRemotePageDispose(closeSession);
    } catch (const std::exception &e) {
        qCWarning(lcRemote) << "destroying the textures failed:" << e.what();
    }
}

// Wraps a task that the timer callback cannot await, so that its failure is logged rather than
// lost.
QCoro::Task<void> remotePageRecenter(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qCWarning(lcRemote) << "updatePointerLockCenter failed:" << e.what();
    }
}

// The steps of dispose that wait: the session's close, the dialogs, the
// system bars, then the registry.
QCoro::Task<void> remotePageFinishDispose(engine::Engine *engine, std::shared_ptr<session::FFI> ffi, QString id, bool closeSession,
                                          std::shared_ptr<RemotePageTrace> trace, std::shared_ptr<SystemOverlays> overlays,
                                          std::shared_ptr<shell::WakelockManager> wakelock, const void *keepAwakeKey)
{
    // Records a step only when the registry had a RemotePageTrace; the names follow the order in
    // which the steps run.
    auto step = [&](const char *name) {
        if (trace)
            trace->steps << QString::fromLatin1(name);
    };
    step("close");
    // The page is destroyed by the time anything after a suspension here runs. That is why the
    // parameters are copies or shared pointers and none of them leads back to a page member.
    co_await remotePageCloseSession(ffi, closeSession);
    step("dismissAll");
    ffi->dialogManager().dismissAll();
    // A session that moves on to another window skips this, and the system bars stay as they are.
    if (closeSession) {
        step("showSystemOverlays");
        overlays->showTopAndBottom();
    }
    // The key is the address of the destroyed page. It is only passed on to match the earlier
    // enable and must never be dereferenced.
    step("wakelockDisable");
    if (wakelock)
        wakelock->disable(keepAwakeKey);
    step("unregister");
    // A new tab of the same peer may have filed its own session meanwhile.
    const bool ours = engine->registry().find<session::FFI>(id) == ffi;
    if (ours)
        engine->registry().remove<session::FFI>(id);
    step("removeSharedStates");
    // Shared states are looked up by peer id, so they go only when this session still owned the
    // entry or no session is filed at all. If a newer tab of the same peer has filed its own, that
    // tab is using them.
    if (ours || !engine->registry().find<session::FFI>(id))
        shell::removeSharedStates(engine->registry(), id);
}


// Unset optionals become plain defaults: no password turns into a null string, and an unset
// shared-password or relay flag into false. An unset display list leaves start.displays untouched,
// while a list that is set but empty is still assigned.
session::StartArguments remoteStartArguments(const TabArguments &tab)
{
    session::StartArguments start;
    start.password = tab.password.value_or(QString());
    start.isSharedPassword = tab.isSharedPassword.value_or(false);
    start.switchUuid = tab.switchUuid;
    start.forceRelay = tab.forceRelay.value_or(false);
    start.tabWindowId = tab.tabWindowId;
    start.display = tab.display;
    if (tab.displays) {
        QList<int32_t> list;
        for (int display : *tab.displays)
            list.append(display);
        start.displays = list;
    }
    start.loginMethod = tab.loginMethod;
    return start;
}

} // namespace

// The press callback reads m_onMiddleBlocked when the press happens, not now, because applyFfi
// fills it in later. A press before that does nothing but stop at the layer.
BlockableOverlayState::BlockableOverlayState(QWidget *page)
{
    auto *layer = new RemoteOverlayLayer(page, [this] {
        if (m_onMiddleBlocked)
            m_onMiddleBlocked();
    });
    m_layer = layer;
    // The chat window that blocks stays above the layer that blocks for it.
    layer->above = [this] { return keepAbove ? keepAbove() : nullptr; };
    // The listener keeps a raw pointer to the layer, so it must be removed before the layer is
    // deleted, as the destructor does.
    m_layerListener = m_middleBlocked->listen([layer](const bool &blocked) {
        layer->blocked = blocked;
        layer->follow();
    });
}

BlockableOverlayState::~BlockableOverlayState()
{
    // The chat model may still hold the flag: nothing of this state may hear it.
    m_middleBlocked->unlisten(m_layerListener);
    delete m_layer.data();
}

// Gives the dialogs the layer and the chat model the very flag that this state listens to. The
// chat can then block the page by setting the flag, and a press on the layer clears it through the
// same object. A new state is without effect on the session until this has run.
void BlockableOverlayState::applyFfi(const std::shared_ptr<session::FFI> &ffi)
{
    ffi->dialogManager().setOverlayState(m_layer);
    ffi->chatModel->setOverlayState(m_middleBlocked);
    m_onMiddleBlocked = [this] { setMiddleBlocked(false); };
}

void BlockableOverlayState::setMiddleBlocked(bool value)
{
    if (m_middleBlocked->value() != value)
        m_middleBlocked->set(value);
}

int BlockableOverlayState::addMiddleBlockedListener(std::function<void(bool)> action)
{
    return m_middleBlocked->listen([action = std::move(action)](const bool &value) { action(value); });
}

// The first call creates and files the object and later calls find it, so hideAll after the first
// frame and showTopAndBottom at the close act on one instance.
std::shared_ptr<SystemOverlays> SystemOverlays::of(engine::Engine &engine)
{
    auto found = engine.registry().find<SystemOverlays>();
    if (!found) {
        found = std::make_shared<SystemOverlays>();
        engine.registry().put(found, QString(), true);
    }
    return found;
}

// m_id copies the id before m_arguments moves the arguments away. Members are initialised in the
// order the class declares them, so m_id must stay declared ahead of m_arguments. Without a window
// in the config the page uses the engine's session window manager, which may be null; m_window is
// tested before use.
RemotePage::RemotePage(engine::Engine &engine, RemotePageConfig config, QWidget *parent)
    : SessionPage(parent)
    , m_engine(engine)
    , m_id(config.arguments.id)
    , m_arguments(std::move(config.arguments))
    , m_toolbarState(std::move(config.toolbarState))
    , m_tabController(config.tabController)
    , m_window(config.window ? config.window : sessionWindowManager(engine))
    , m_makeControl(std::move(config.makeControl))
{
    setObjectName(QStringLiteral("remote_page"));
    // Before the session exists: its models write these from the first event.
    shell::initSharedStates(engine.registry(), m_id);
    WindowView::attach(engine, this);
    m_showRemoteCursor = shell::ShowRemoteCursorState::find(engine.registry(), m_id);
    m_zoomCursor = shell::PeerBoolOption::find(engine.registry(), QStringLiteral("zoom-cursor"), m_id);

    // 2, 3: the session, filed under the peer id.
    m_ffi = session::FFI::create(engine, m_arguments.sessionId.value_or(QString()));
    // remotePageFinishDispose later compares this entry with its own session, since another tab of
    // the same peer may have replaced it.
    engine.registry().put(m_ffi, m_id, true);
    // 4: the first-image steps.
    const QPointer<RemotePage> self(this);
    // The callbacks below may be called after the page or the session is gone: the page is held
    // through a QPointer and the session weakly, so a late call does nothing and keeps nothing
    // alive.
    const std::weak_ptr<session::FFI> weakSession = m_ffi;
    showKeyboardLayoutChooser = [weakSession] {
        if (auto ffi = weakSession.lock())
            offerKBLayoutTypeChooser(*ffi);
    };
    // The remote:: prefix selects the free function. The bare name would find this member, and the
    // callback would call itself.
    toolbarControls = [self] {
        if (self)
            remote::toolbarControls(ToolbarEntryContext{self.data(), ToolbarMenuHooks::forSession(self->m_ffi)}, self->m_id,
                                    self->m_ffi);
    };
    registerToolbarShortcuts = [self] {
        if (self)
            remote::registerToolbarShortcuts(ToolbarEntryContext{self.data(), ToolbarMenuHooks::forSession(self->m_ffi)},
                                             self->m_id, self->m_ffi);
    };
    m_ffi->imageModel->addCallbackOnFirstImage([self](const QString &) {
        if (self)
            self->onFirstImage();
    });
    // 5
    m_ffi->canvasModel->initializeEdgeScrollFallback(session::makeTimerFrameTicker);

    // The view layer: the key scope around the view and its input regions.
    m_body = new QWidget(this);
    auto *views = new QWidget(m_body);
    auto *viewLayout = new QStackedLayout(views);
    viewLayout->setContentsMargins(0, 0, 0, 0);
    m_view = new SessionView(engine, m_ffi, views);
    // The view follows the peer's shared cursor flags, the same objects the page writes.
    SessionView::CursorFlags cursorFlags;
    cursorFlags.showRemoteCursor = m_showRemoteCursor;
    cursorFlags.zoomCursor = m_zoomCursor;
    m_view->setCursorFlags(cursorFlags);
    viewLayout->addWidget(m_view);
    const auto model = inputModel();
    m_pointerRegion = new input::RawPointerMouseRegion(model, m_view);
    // Touch gestures over the view, around the pointer region.
    new input::RawTouchGestureDetectorRegion(m_pointerRegion, m_ffi, false);
    m_pointerRegion->onPointerDown = [self](const input::MousePointerEvent &) {
        if (self)
            self->pointerDownOnImage();
    };
    m_pointerRegion->onEnter = [self](QPointF) {
        if (self)
            self->enterView();
    };
    m_pointerRegion->onExit = [self](QPointF position) {
        if (self)
            self->leaveView(position);
    };
    m_keyScope = new input::RawKeyFocusScope(model, views, m_body);
    m_keyScope->setObjectName(QStringLiteral("rawkeyFocusNode"));
    m_keyScope->setFocusChanged([self](bool focused) {
        if (self)
            self->onFocusChange(focused);
    });
    auto *bodyLayout = new QStackedLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addWidget(m_keyScope);
    // Setting focus on the page lands on the key scope, so callers need not know which child takes
    // the keys.
    setFocusProxy(m_keyScope);
    m_view->installEventFilter(this);
    // Answers false once the page is gone, because the model belongs to the session and can
    // outlive it.
    if (model)
        model->isWindowActive = [self] { return self && self->isActiveWindow(); };

    m_overlayState = makeOverlayState();
    // The chat panel lies over everything, in the page's top layer.
    m_chat = new ChatOverlay(engine, m_ffi->chatModel, this);
    buildToolbar();

    // 6
    m_ffi->start(m_id, remoteStartArguments(m_arguments));
    // 7, 12, 15 run after the first frame; 8 to 11 now.
    QTimer::singleShot(0, this, [this] { afterFirstFrame(); });
    // The page's address is the key; the minimize, restore and dispose paths pass the same one, so
    // pages do not cancel each other's request.
    if (auto wakelock = engine.registry().find<shell::WakelockManager>())
        wakelock->enable(this);
    m_ffi->ffiModel->updateEventListener(m_ffi->sessionId, m_id);
    m_ffi->qualityMonitorModel->checkShowQualityMonitor(m_ffi->sessionId);
    m_ffi->dialogManager().loadMobileActionsOverlayVisible();
    connect(&m_ffi->dialogManager(), &shell::OverlayDialogManager::mobileActionsVisibleChanged, this, [this] { followMobileActions(); });
    // 13
    if (m_window)
        connect(m_window, &engine::WindowManager::windowEvent, this, &RemotePage::onWindowEvent);
    // 14
    m_overlayState->applyFfi(m_ffi);
    // 16
    if (model) {
        model->cancelPointerLockRecenter = [self] {
            if (self)
                self->cancelPointerLockCenterDebounceTimer();
        };
    }
    // 17, 18; the layers follow the same flags.
    auto &pi = m_ffi->ffiModel->pi;
    // The platform is published before relayout runs, so a toolbar built there already sees it.
    // Normalising the keyboard mode waits for set to be true, because it reads the platform from
    // the peer info.
    const int peerInfoListener = pi.isSet->listen([self](const bool &set) {
        if (!self)
            return;
        self->m_platform->set(self->m_ffi->ffiModel->pi.platform);
        self->relayout();
        if (set)
            self->normalizeWaylandKeyboardModeIfNeeded();
    });
    // The closure holds the observed object itself and needs nothing from the page. Any listener
    // added here needs such an entry, or it stays behind in a session that moves on.
    m_unlisten << [isSet = pi.isSet, peerInfoListener] { isSet->unlisten(peerInfoListener); };
    const int waitingListener = m_ffi->ffiModel->waitingForFirstImage.listen([self](const bool &) {
        if (self)
            self->relayout();
    });
    m_unlisten << [ffi = m_ffi, waitingListener] { ffi->ffiModel->waitingForFirstImage.unlisten(waitingListener); };
    if (model) {
        const int relativeListener = model->relativeMouseMode.listen([self](const bool &) {
            if (self)
                self->relayout();
        });
        m_unlisten << [model, relativeListener] { model->relativeMouseMode.unlisten(relativeListener); };
    }
    // The textures follow the display the peer shows.
    auto currentDisplay = shell::CurrentDisplayState::find(engine.registry(), m_id);
    const int displayListener = currentDisplay->listen([self](const int &display) {
        if (!self)
            return;
        self->m_ffi->textureModel->updateCurrentDisplay(display);
        self->m_view->update();
    });
    m_unlisten << [currentDisplay, displayListener] { currentDisplay->unlisten(displayListener); };
    // Places the layer for the first time. The state may have changed before the listeners were
    // attached, and they report only later changes, so relayout and the check below catch up with
    // it.
    relayout();
    if (pi.isSet->value())
        normalizeWaylandKeyboardModeIfNeeded();
}

// Takes the page apart while the session may live on. With closeSession false, as for a tab that
// moves, the leave message, the consent reset and the system bars are skipped. Whatever has to
// wait for the session's close is handed to remotePageFinishDispose at the end.
RemotePage::~RemotePage()
{
    // 1
    const bool marked = CloseSessionOnDispose::of(m_engine, shell::WindowType::RemoteDesktop)->takeCloseSession(m_id);
    // Both must agree: after keepSessionOpen() a marked id gives false && true, so the session
    // stays open. The mark is fetched on its own line so that takeCloseSession runs in that case
    // too; inside this expression it would be skipped.
    const bool closeSession = m_closeSession && marked;
    *m_alive = 1;
    m_alive.reset();
    // 2
    trace(QStringLiteral("base"));
    m_ffi->canvasModel->cancelEdgeScroll();
    // 3
    qCInfo(lcRemote).noquote() << "REMOTE PAGE dispose session" << m_ffi->sessionId << m_id;
    trace(QStringLiteral("log"));
    // 4
    trace(QStringLiteral("hostStopSystemKeyPropagate"));
    m_ffi->core().hostStopSystemKeyPropagate(true);
    // 5
    trace(QStringLiteral("cancelTimers"));
    cancelPointerLockCenterDebounceTimer();
    // This runs before anything is torn down, so no listener can call relayout or touch m_view
    // halfway through.
    for (const auto &unlisten : m_unlisten)
        unlisten();
    m_unlisten.clear();
    const auto model = inputModel();
    if (model) {
        model->cancelPointerLockRecenter = nullptr;
        // The cursor is never left confined to a view that is gone.
        model->disposeRelativeMouseMode();
        model->isWindowActive = nullptr;
    }
    // 6
    trace(QStringLiteral("textures"));
    remotePageDisposeTextures(m_ffi->textureModel, closeSession);
    // 7
    if (closeSession) {
        trace(QStringLiteral("enterOrLeave"));
        if (model)
            model->enterOrLeave(false);
    }
    // The scope's own leave would reach the core of a session that moves on.
    m_keyScope->setFocusChanged(nullptr);
    m_keyScope->forgetEntered();
    // 8
    trace(QStringLiteral("windowEvents"));
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    // 9
    trace(QStringLiteral("hideMobileActions"));
    // The user's choice stays stored for the next session: closing the tab
    // only takes the bar away.
    disconnect(&m_ffi->dialogManager(), nullptr, this, nullptr);
    hideMobileActionsOverlay(*m_ffi, false);
    delete m_mobileActions.data();
    // 10
    trace(QStringLiteral("images"));
    m_ffi->imageModel->disposeImage();
    m_ffi->cursorModel->disposeImages();
    // 11
    trace(QStringLiteral("keyFocusNode"));
    // The toolbar is built over the view that the key scope wraps, so it has to go before the
    // scope does.
    delete m_chat;
    delete m_toolbar;
    delete m_keyScope;
    // 12: a consent given in this run is forgotten with its session; a moved
    // tab keeps it.
    if (closeSession) {
        trace(QStringLiteral("waylandConsent"));
        clearWaylandKeyboardPromptSuppressedForConnection(m_engine, m_ffi->sessionId);
    }
    // The session outlives this page, while the layer and the flag go with m_overlayState; both
    // references are cleared so that it does not keep them.
    m_ffi->dialogManager().setOverlayState(nullptr);
    m_ffi->chatModel->setOverlayState(nullptr);
    // The coroutine starts at once and runs inside the destructor up to its first suspension; the
    // rest follows after the page is gone. The registry lookups are made here, so it holds the
    // objects themselves.
    remotePageFinishDispose(&m_engine, m_ffi, m_id, closeSession, m_engine.registry().find<RemotePageTrace>(), SystemOverlays::of(m_engine),
                            m_engine.registry().find<shell::WakelockManager>(), this);
}

void RemotePage::trace(const QString &step)
{
    if (auto found = m_engine.registry().find<RemotePageTrace>())
        found->steps << step;
}

// Gives null when the session's input model is of another type, which is why the callers test the
// result.
std::shared_ptr<input::InputModel> RemotePage::inputModel() const
{
    return std::dynamic_pointer_cast<input::InputModel>(m_ffi->inputModel);
}

// Only has an effect before the page is destroyed, since the destructor is the one place here that
// reads the flag.
void RemotePage::keepSessionOpen()
{
    m_closeSession = false;
}

QWidget *RemotePage::chatMount() const
{
    return m_chat ? m_chat->chatWindow() : nullptr;
}

DraggableMobileActions *RemotePage::mobileActions() const
{
    return m_mobileActions;
}

bool RemotePage::recenterPending() const
{
    return m_pointerLockCenterTimer && m_pointerLockCenterTimer->isActive();
}

// Runs one event-loop turn after the constructor, so the answer to start() may already be in, and
// the waiting flag is read now.
void RemotePage::afterFirstFrame()
{
    // 7
    SystemOverlays::of(m_engine)->hideAll();
    // A peer that answered before this first paint is not covered by a
    // stale box whose "Cancel" would close the tab.
    if (m_ffi->ffiModel->waitingForFirstImage.value()) {
        const QString id = m_id;
        // The "Connecting..." box belongs to the session's dialogs and may outlast the page, so
        // its cancel holds the id by value and the tab controller weakly.
        const std::weak_ptr<shell::DesktopTabController> tabs = m_tabController;
        m_ffi->dialogManager().showLoading(QStringLiteral("Connecting..."), [tabs, id] {
            if (auto controller = tabs.lock())
                controller->closeBy(id);
        });
    }
    // 12
    try {
        // Both reads share one try block: if the first throws, neither flag changes; if the second
        // throws, the first keeps its new value.
        m_showRemoteCursor->set(m_ffi->core().sessionGetToggleOptionSync(m_ffi->sessionId, QStringLiteral("show-remote-cursor")));
        m_zoomCursor->set(m_ffi->core().sessionGetToggleOptionSync(m_ffi->sessionId, QStringLiteral("zoom-cursor")));
    } catch (const std::exception &e) {
        qCWarning(lcRemote) << "the cursor toggles cannot be read:" << e.what();
    }
    // 15
    if (auto controller = m_tabController.lock(); controller && controller->onSelected)
        controller->onSelected(m_id);
}

// Runs the steps that need a connected peer. The three callbacks are members that may be empty, so
// each is tested, and a failed read of the recording state is logged without holding up the
// controls and shortcuts after it.
void RemotePage::onFirstImage()
{
    m_ffi->canvasModel->activateLocalCursor();
    if (showKeyboardLayoutChooser)
        showKeyboardLayoutChooser();
    try {
        m_ffi->recordingModel->updateStatus(m_ffi->core().sessionGetIsRecording(m_ffi->sessionId));
    } catch (const std::exception &e) {
        qCWarning(lcRemote) << "the recording state cannot be read:" << e.what();
    }
    if (toolbarControls)
        toolbarControls();
    registerSessionShortcutActions(m_ffi, m_tabController.lock(), m_toolbarState);
    if (registerToolbarShortcuts)
        registerToolbarShortcuts();
}

// Derives the layout from the current flags rather than from the change that triggered it. Without
// peer info the holder is layerC whatever waiting says; with peer info and still waiting it is
// layerA; with peer info and an image it is body.
void RemotePage::relayout()
{
    const bool peerInfo = m_ffi->ffiModel->pi.isSet->value();
    const bool waiting = m_ffi->ffiModel->waitingForFirstImage.value();
    const bool firstImage = peerInfo && !waiting;
    // True only on the step into the first-image phase, so later calls do not dismiss dialogs that
    // opened since.
    if (firstImage && !m_firstImagePhase) {
        // Dialogs of a privacy-mode switch just made stay with the old overlay.
        const QDateTime switched = togglePrivacyModeTime(m_engine);
        const QDateTime now = session::SessionClock::of(m_engine).currentDateTime();
        // Within the grace period nothing is dismissed, yet m_firstImagePhase still becomes true
        // below. The dismissal is thus skipped for this phase, not postponed.
        if (switched.msecsTo(now) > kPrivacySwitchGrace.count()) {
            m_ffi->dialogManager().dismissAll();
            // The assignment deletes the old state and its layer with anything still in it.
            // Dialogs are therefore dismissed first, and the session gets the new layer on the
            // next line, before it can use the old one.
            m_overlayState = makeOverlayState();
            m_overlayState->applyFfi(m_ffi);
        }
    }
    m_firstImagePhase = firstImage;
    QWidget *layer = m_overlayState->layer();
    if (firstImage)
        m_holder = OverlayHolder::body;
    else if (peerInfo)
        m_holder = OverlayHolder::layerA;
    else
        m_holder = OverlayHolder::layerC;
    // A: under the toolbar, over the view; C and the body: over everything.
    if (m_holder == OverlayHolder::layerA) {
        layer->setParent(m_view);
        layer->setGeometry(m_view->rect());
        if (m_toolbar)
            layer->stackUnder(m_toolbar);
    } else if (layer->parentWidget() != this) {
        layer->setParent(this);
    }
    if (m_holder != OverlayHolder::layerA) {
        layer->setGeometry(rect());
        layer->raise();
        if (QWidget *chat = chatMount())
            chat->raise();
    }
    // QWidget::setParent leaves a moved widget hidden, so visibility has to be worked out again
    // after the moves above. The cast holds because BlockableOverlayState creates no other kind of
    // layer.
    static_cast<RemoteOverlayLayer *>(layer)->follow();
    // B: no toolbar while relative mouse mode holds the pointer. The mode
    // may be switched from the toolbar's own menu: it goes on the next turn.
    const auto model = inputModel();
    const bool relative = model && model->relativeMouseModeOn();
    if (relative && m_toolbar) {
        m_toolbar->hide();
        m_toolbar->deleteLater();
        m_toolbar = nullptr;
    } else if (!relative && !m_toolbar) {
        // Without a toolbar state this returns at once and m_toolbar stays null, so the rest of
        // the page has to cope with having no toolbar.
        buildToolbar();
    }
    // Comes after the toolbar step because it stacks the bar under whichever toolbar exists now.
    followMobileActions();
}

// The caller must follow up with applyFfi, as the constructor and relayout do, or the session
// keeps using the previous layer or none.
std::unique_ptr<BlockableOverlayState> RemotePage::makeOverlayState()
{
    auto state = std::make_unique<BlockableOverlayState>(this);
    // The chat window lies over the page's blocking layer: a press on it
    // reaches the window, a press beside it only unblocks.
    const QPointer<RemotePage> self(this);
    state->keepAbove = [self]() -> QWidget * { return self ? self->chatMount() : nullptr; };
    return state;
}

// Creates or removes the bar so that it matches the wanted state, and does nothing when it already
// does. For an Android peer with the bar switched on, peer info set and waiting true gives false;
// once waiting ends it gives true and the bar is built.
void RemotePage::followMobileActions()
{
    const bool peerInfo = m_ffi->ffiModel->pi.isSet->value();
    const bool waiting = m_ffi->ffiModel->waitingForFirstImage.value();
    // While connecting the dialogs hold this layer.
    const bool wanted = !(peerInfo && waiting) && m_ffi->ffiModel->pi.platform == QLatin1String("Android")
                        && m_ffi->dialogManager().mobileActionsVisible();
    if (wanted && !m_mobileActions) {
        const std::weak_ptr<session::FFI> weak = m_ffi;
        m_mobileActions = makeMobileActionsOverlayEntry(
            [weak] {
                if (auto ffi = weak.lock())
                    ffi->dialogManager().setMobileActionsOverlayVisible(false);
            },
            m_ffi, m_engine, m_view);
    } else if (!wanted && m_mobileActions) {
        // The manager's entry is cleared only while it names this bar, so an entry set by someone
        // else survives.
        if (m_ffi->dialogManager().mobileActionsOverlayEntry() == m_mobileActions)
            m_ffi->dialogManager().setMobileActionsOverlayEntry(nullptr);
        // Its own hide button may be what asks: it goes once that press is over.
        m_mobileActions->hide();
        m_mobileActions->deleteLater();
        // The widget lives until the event loop deletes it, but the pointer is emptied now so that
        // a later call can build a new bar straight away.
        m_mobileActions.clear();
    }
    // Over the view, under the toolbar.
    if (m_mobileActions && m_toolbar)
        m_mobileActions->stackUnder(m_toolbar);
}

// m_body is sized first because the view lies inside it and m_view->rect() is read below. The
// layer is sized by hand because no layout holds it, and its parent tells which rectangle applies.
void RemotePage::resizeEvent(QResizeEvent *event)
{
    SessionPage::resizeEvent(event);
    m_body->setGeometry(rect());
    if (QWidget *layer = m_overlayState->layer(); layer && layer->parentWidget() == this)
        layer->setGeometry(rect());
    else if (layer)
        layer->setGeometry(m_view->rect());
}

void RemotePage::changeEvent(QEvent *event)
{
    SessionPage::changeEvent(event);
    // Without the window plug-in the page hears of its window's focus from Qt.
    if (event->type() != QEvent::ActivationChange || m_window)
        return;
    const bool active = isActiveWindow();
    // ActivationChange can arrive without a real change, so only a switch between active and
    // inactive is passed on.
    if (m_wasActive == active)
        return;
    m_wasActive = active;
    onWindowEvent(active ? engine::WindowEvent::focus : engine::WindowEvent::blur);
}

void RemotePage::onWindowEvent(engine::WindowEvent event)
{
    const auto model = inputModel();
    const bool relative = model && model->relativeMouseModeOn();
    auto wakelock = m_engine.registry().find<shell::WakelockManager>();
    switch (event) {
    case engine::WindowEvent::blur:
        // Set before the focus is cleared, because onFocusChange reads this flag to decide whether
        // to resist the focus.
        m_windowBlurred = true;
        // Qt takes the focus from the scope of an inactive window itself; a
        // window plug-in's blur may come without that.
        if (m_window)
            m_keyScope->clearFocus();
        shell::StateGlobal::instance(m_engine).isFocused.set(false);
        // The model lets a held pointer lock go, or drops a lock still waiting.
        if (model)
            model->onWindowBlur();
        break;
    case engine::WindowEvent::focus:
        m_windowBlurred = false;
        shell::StateGlobal::instance(m_engine).isFocused.set(true);
        // Takes the keys back only when the pointer is already over the view, this tab is selected
        // and no chat blocks the page. Otherwise enterView or a press does it later.
        if (!relative && m_pointerOverView->value() && windowsCanFocusRemoteInput() && !m_keyScope->hasFocus())
            requestKeyFocus();
        // A pointer lock waits for the pointer to come back over the view.
        if (model)
            model->onWindowFocus();
        break;
    case engine::WindowEvent::restore:
        // Restoring counts as the window being usable again, so the flag is cleared even if no
        // focus event follows.
        m_windowBlurred = false;
        if (wakelock)
            wakelock->enable(this);
        updatePointerLockCenterIfNeeded();
        break;
    case engine::WindowEvent::minimize:
        if (wakelock)
            wakelock->disable(this);
        // relative can only be true when model is set, so the pointer needs no second test.
        if (relative)
            model->onWindowBlur();
        break;
    case engine::WindowEvent::maximize:
        if (wakelock)
            wakelock->enable(this);
        updatePointerLockCenterIfNeeded();
        break;
    case engine::WindowEvent::resize:
    case engine::WindowEvent::resized:
    case engine::WindowEvent::move:
    case engine::WindowEvent::moved:
        updatePointerLockCenterIfNeeded();
        break;
    default:
        break;
    }
}

// Waits for the window to settle: each call cancels the pending timer and starts a new one, so a
// drag that sends twenty move events closer together than kPointerLockCenterDelay leads to one
// recentring. The mode is tested again when the timer fires, since it may have ended meanwhile.
void RemotePage::updatePointerLockCenterIfNeeded()
{
    const auto model = inputModel();
    if (!model || !model->relativeMouseModeOn())
        return;
    cancelPointerLockCenterDebounceTimer();
    const QPointer<RemotePage> self(this);
    m_pointerLockCenterTimer = session::SessionClock::of(m_engine).singleShot(kPointerLockCenterDelay, [self] {
        if (!self)
            return;
        const auto model = self->inputModel();
        if (model && model->relativeMouseModeOn())
            remotePageRecenter(model->updatePointerLockCenter());
    });
}

// Dropping the timer as well as cancelling it makes recenterPending() false at once. With no timer
// pending this does nothing.
void RemotePage::cancelPointerLockCenterDebounceTimer()
{
    if (m_pointerLockCenterTimer)
        m_pointerLockCenterTimer->cancel();
    m_pointerLockCenterTimer.reset();
}

void RemotePage::onFocusChange(bool focused)
{
    qCInfo(lcRemote).noquote().nospace() << "onFocusChange(window active:" << !m_windowBlurred << ") " << focused;
    // In an active window a focus change is only logged. The rest handles focus that reaches the
    // scope while the window is blurred.
    if (!m_windowBlurred)
        return;
    const QPointer<RemotePage> self(this);
    // The focus is given up one turn later, not in the middle of Qt's own focus change. The flag
    // is read again because the window may have become active in between.
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_windowBlurred)
            self->m_keyScope->clearFocus();
    });
    if (const auto model = inputModel(); model && focused)
        model->enterOrLeave(false);
}

void RemotePage::requestKeyFocus()
{
    m_keyScope->setFocus(Qt::OtherFocusReason);
}

// A page without a controller counts as selected, so it can still take the keys. The bounds are
// tested because the index may not match the list: selected 2 with two tabs gives false, as does
// -1.
bool RemotePage::isSelectedTab() const
{
    const auto controller = m_tabController.lock();
    if (!controller)
        return true;
    const auto state = controller->state.value();
    return state.selected >= 0 && state.selected < state.tabs.size() && state.tabs.at(state.selected).key == m_id;
}

bool RemotePage::windowsCanFocusRemoteInput() const
{
    return isSelectedTab() && !m_overlayState->middleBlocked();
}

// There is a single slot: a second registration replaces the first, and its key becomes the only
// one that can clear it.
void RemotePage::registerImageHoverListener(int key, std::function<void(bool)> listener)
{
    m_imageHoverListenerKey = key;
    m_imageHoverListener = std::move(listener);
}

void RemotePage::unregisterImageHoverListener(int key)
{
    // Lets a replaced toolbar unregister late, since relayout deletes it through the event loop.
    // If key 1 was followed by key 2, unregistering 1 changes nothing and 2 keeps its listener.
    if (m_imageHoverListenerKey != key)
        return;
    m_imageHoverListenerKey.reset();
    m_imageHoverListener = nullptr;
}

void RemotePage::enterView()
{
    const auto model = inputModel();
    // A locked pointer that got back takes the cursor again.
    if (model && model->relativeMouseModeOn())
        model->relativeMouse().onEnterOrLeaveImage(true);
    m_ffi->canvasModel->rearmEdgeScroll();
    // The peer gets the system's own shortcuts while the pointer is over its image.
    session::runDetachedTask(m_ffi->core().hostStopSystemKeyPropagate(false), QStringLiteral("hostStopSystemKeyPropagate"));
    // The window's focus event reads this to decide whether the scope gets the keys back.
    m_pointerOverView->set(true);
    // A listener that throws must not keep the view from taking the key focus below, so the
    // exception ends here.
    if (m_imageHoverListener) {
        try {
            m_imageHoverListener(true);
        } catch (const std::exception &e) {
            qCDebug(lcRemote) << "the toolbar's hover listener failed:" << e.what();
        }
    }
    // A blurred window, a tab in the background or a blocking chat keeps the pointer's entry from
    // taking the focus away from where the user is typing.
    if (!m_windowBlurred && windowsCanFocusRemoteInput() && !m_keyScope->hasFocus())
        requestKeyFocus();
}

// Mirrors enterView, but does not touch the key focus: typing still goes to the peer after the
// pointer has left the image.
void RemotePage::leaveView(QPointF windowPosition)
{
    m_ffi->canvasModel->disableEdgeScroll();
    session::runDetachedTask(m_ffi->core().hostStopSystemKeyPropagate(true), QStringLiteral("hostStopSystemKeyPropagate"));
    const auto model = inputModel();
    if (model && model->relativeMouseModeOn()) {
        // The peer's pointer stays where the lock held it.
        model->relativeMouse().onEnterOrLeaveImage(false);
    } else if (model && model->keyboardPerm()) {
        model->tryMoveEdgeOnExit(windowPosition);
    }
    m_pointerOverView->set(false);
    if (m_imageHoverListener) {
        try {
            m_imageHoverListener(false);
        } catch (const std::exception &e) {
            qCDebug(lcRemote) << "the toolbar's hover listener failed:" << e.what();
        }
    }
}

void RemotePage::pointerDownOnImage()
{
    if (m_windowBlurred) {
        qCWarning(lcRemote) << "Unexpected status: onPointerDown is triggered while the remote window is in blur status";
        // A press shows that the window is in use, so the flag is corrected first. If it were
        // still set, onFocusChange would clear the focus again one turn after the setFocus below.
        m_windowBlurred = false;
    }
    if (!m_keyScope->hasFocus())
        m_keyScope->setFocus(Qt::MouseFocusReason);
}

// Switches a Linux peer on Wayland to the "map" keyboard mode once per page.
// m_waylandModeNormalizing stops a second run while one is waiting, and m_waylandModeNormalized
// stops later ones after success. An unsupported mode or a failure leaves the latter false, so the
// next peer info tries again.
QCoro::Task<void> RemotePage::normalizeWaylandKeyboardModeIfNeeded()
{
    if (m_waylandModeNormalized || m_waylandModeNormalizing)
        co_return;
    m_waylandModeNormalizing = true;
    const QPointer<RemotePage> self(this);
    const std::weak_ptr<session::FFI> weak = m_ffi;
    const std::weak_ptr<input::InputModel> weakModel = inputModel();
    try {
        auto ffi = m_ffi;
        const auto &pi = ffi->ffiModel->pi;
        if (pi.platform == QLatin1String("Linux") && pi.isWayland()
            && ffi->core().sessionIsKeyboardModeSupported(ffi->sessionId, QStringLiteral("map"))) {
            const QString sessionId = ffi->sessionId;
            QuillonImpl *core = &ffi->core();
            // The strong reference is dropped so that the wait does not keep a closed session
            // alive. From here on only the copied id and the core pointer may be used; pi refers
            // into the session and must not be read again.
            ffi.reset();
            const std::optional<QString> mode = co_await core->sessionGetKeyboardMode(sessionId);
            // Page and session may both vanish during a wait, so they are tested after the awaits
            // before being used.
            if (self && !weak.expired()) {
                // An empty optional compares unequal to "map", so a peer without a stored mode
                // also takes the branch that sets it.
                if (mode == QLatin1String("map")) {
                    self->m_waylandModeNormalized = true;
                } else {
                    co_await core->sessionSetKeyboardMode(sessionId, QStringLiteral("map"));
                    if (self && !weak.expired()) {
                        if (auto model = weakModel.lock())
                            co_await model->updateKeyboardMode();
                        if (self)
                            self->m_waylandModeNormalized = true;
                    }
                }
            }
        }
    } catch (const std::exception &e) {
        qCWarning(lcRemote).noquote() << "Failed to normalize Wayland keyboard mode:" << e.what();
    }
    // Reached after success, after an exception and when the peer does not qualify, so the guard
    // cannot stay set while the page lives.
    if (self)
        self->m_waylandModeNormalizing = false;
}

// Called by the constructor and again by relayout when relative mouse mode ends, so it must depend
// only on members that last as long as the page. The host callbacks guard the page because the
// toolbar may hand them on to objects that outlive it.
void RemotePage::buildToolbar()
{
    if (!m_toolbarState)
        return;
    const QPointer<RemotePage> self(this);
    SessionToolbarHost host;
    host.engine = &m_engine;
    host.ffi = m_ffi;
    host.peerId = m_id;
    host.toolbarState = m_toolbarState;
    host.page = this;
    host.window = m_window;
    host.platform = m_platform;
    host.registerImageHoverListener = [self](int key, std::function<void(bool)> listener) {
        if (self)
            self->registerImageHoverListener(key, std::move(listener));
    };
    host.unregisterImageHoverListener = [self](int key) {
        if (self)
            self->unregisterImageHoverListener(key);
    };
    host.view = [self]() -> QWidget * { return self ? self->m_view : nullptr; };
    RemoteToolbarContext context = sessionToolbarContext(host);
    // A control factory from the config replaces the one the context came with; an empty one
    // leaves that in place.
    if (m_makeControl)
        context.makeControl = m_makeControl;
    m_toolbar = new RemoteToolbar(std::move(context), m_view);
}

// Leaves the config's window and makeControl at their defaults. The page is returned as a raw
// pointer: a parent deletes it, and without one that falls to the caller.
RemotePage *makeRemotePage(engine::Engine &engine, const TabArguments &arguments, std::shared_ptr<ToolbarState> toolbarState,
                           std::shared_ptr<shell::DesktopTabController> controller, QWidget *parent)
{
    RemotePageConfig config;
    config.arguments = arguments;
    config.toolbarState = std::move(toolbarState);
    config.tabController = std::move(controller);
    return new RemotePage(engine, std::move(config), parent);
}

} // namespace quillon::remote
