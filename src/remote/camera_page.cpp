/*
 * Runs one camera view of a peer inside a tab. The constructor sets up the peer's shared states,
 * makes and registers the session, starts it, and then builds the picture, its pointer and touch
 * regions and the toolbar. While the page lives, the pointer crossing the picture drives the hover
 * state, and events of the top-level window, seen through an event filter, drive focus and
 * keep-awake. The destructor takes this down in a fixed order and lets the session's close run on
 * by itself, with the session object kept alive until it ends.
 */
#include "remote/camera_page.h"

#include "remote/remote_log.h"
#include "remote/window_view.h"
#include "remote/session_view.h"
#include "remote/toolbar/tab_toolbar_state.h"
#include "remote/toolbar/toolbar_control_factory.h"
#include "remote/toolbar/toolbar_keyboard_menu.h"

#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/window_manager.h"
#include "input/input_model.h"
#include "input/raw_pointer_mouse_region.h"
#include "input/raw_touch_gesture_detector_region.h"
#include "session/canvas_model.h"
#include "session/cursor_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/run_detached.h"
#include "session/image_model.h"
#include "session/session_flag_models.h"
#include "session/texture_model.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"
#include "ui/desktop_tab_controller.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/shared_helpers.h"

#include <QCoroTask>
#include <QEvent>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

namespace quillon::remote {

namespace {


// Holds the object whose coroutine runs, so that it outlives the page.
template<typename Owner>
QCoro::Task<void> cameraPageDetached([[maybe_unused]] std::shared_ptr<Owner> owner, QCoro::Task<void> task, const char *what)
{
    // Nobody awaits this coroutine, so a failure is logged here or it would be lost.
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qCWarning(lcRemote) << what << "failed:" << e.what();
    }
}

} // namespace

// Missing flags become false and a missing password becomes an empty string. displays is filled in
// just when the tab named some, and isViewCamera is set whatever the arguments say.
session::StartArguments ViewCameraPage::startArguments(const TabArguments &arguments)
{
    session::StartArguments start;
    start.forceRelay = arguments.forceRelay.value_or(false);
    start.isSharedPassword = arguments.isSharedPassword.value_or(false);
    start.loginMethod = arguments.loginMethod;
    start.password = arguments.password.value_or(QString());
    start.tabWindowId = arguments.tabWindowId;
    start.display = arguments.display;
    if (arguments.displays)
        start.displays = QList<int32_t>(arguments.displays->begin(), arguments.displays->end());
    start.isViewCamera = true;
    const QJsonValue token = arguments.raw.value(QLatin1String("connToken"));
    if (token.isString())
        start.connToken = token.toString();
    return start;
}

// The order matters: the first-image callbacks are added before start, so that the first picture
// finds them, and the session is in the registry before start as well.
ViewCameraPage::ViewCameraPage(engine::Engine &engine, const TabArguments &arguments, std::shared_ptr<ToolbarState> toolbarState,
                               std::shared_ptr<shell::DesktopTabController> tabController, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_id(arguments.id)
    , m_toolbarState(std::move(toolbarState))
    , m_tabController(tabController)
{
    // Before the session exists: its models write these from the first event.
    shell::initSharedStates(engine.registry(), m_id);
    WindowView::attach(engine, this);

    m_ffi = session::FFI::create(engine, arguments.sessionId.value_or(QString()));
    engine.registry().put(m_ffi, m_id, true);
    // The first picture: the keyboard layout chooser when the peer's
    // platform needs it, the recording state, then the tab's selection
    // steps. Nothing of the local cursor, the control entries or the shortcuts.
    addKBLayoutTypeChooserOnFirstImage(m_ffi);
    // The image model keeps this callback and belongs to the session; a strong reference in it
    // would make the session hold itself.
    const std::weak_ptr<session::FFI> weak = m_ffi;
    const std::weak_ptr<shell::DesktopTabController> tabs = tabController;
    m_ffi->imageModel->addCallbackOnFirstImage([weak, tabs](const QString &peerId) {
        auto ffi = weak.lock();
        if (!ffi)
            return;
        // A failed read is logged here so that the tab's selection step below still runs.
        try {
            ffi->recordingModel->updateStatus(ffi->core().sessionGetIsRecording(ffi->sessionId));
        } catch (const std::exception &e) {
            qCWarning(lcRemote) << "the recording state cannot be read:" << e.what();
        }
        if (auto controller = tabs.lock(); controller && controller->onSelected)
            controller->onSelected(peerId);
    });
    m_ffi->start(m_id, startArguments(arguments));
    setKeepAwake(true);
    m_ffi->ffiModel->updateEventListener(m_ffi->sessionId, m_id);
    m_ffi->qualityMonitorModel->checkShowQualityMonitor(m_ffi->sessionId);
    m_ffi->dialogManager().loadMobileActionsOverlayVisible();

    // The picture in the camera's regions; keys typed over it reach no one.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_keyFocus = new QWidget(this);
    m_keyFocus->setObjectName(QStringLiteral("rawkeyFocusNode"));
    m_keyFocus->setFocusPolicy(Qt::ClickFocus);
    auto *keyLayout = new QVBoxLayout(m_keyFocus);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    m_view = new SessionView(engine, m_ffi, m_keyFocus, SessionView::Form::camera);
    keyLayout->addWidget(m_view);
    layout->addWidget(m_keyFocus);
    const auto inputModel = std::dynamic_pointer_cast<input::InputModel>(m_ffi->inputModel);
    m_pointerRegion = new input::CameraRawPointerMouseRegion(inputModel, m_view);
    new input::RawTouchGestureDetectorRegion(m_pointerRegion, m_ffi, true);
    // Layer B: the toolbar over the picture, whatever the relative mouse mode.
    if (m_toolbarState) {
        // The host's callbacks can be called after the page is gone; they then do nothing or
        // return null.
        const QPointer<ViewCameraPage> self(this);
        SessionToolbarHost host;
        host.engine = &engine;
        host.ffi = m_ffi;
        host.peerId = m_id;
        host.toolbarState = m_toolbarState;
        host.page = this;
        host.window = sessionWindowManager(engine);
        // The number passed in is ignored because the page keeps a single listener: a second
        // registration replaces the first.
        host.registerImageHoverListener = [self](int, std::function<void(bool)> listener) {
            if (self)
                self->registerImageHoverListener(std::move(listener));
        };
        host.unregisterImageHoverListener = [self](int) {
            if (self)
                self->unregisterImageHoverListener();
        };
        host.view = [self]() -> QWidget * { return self ? self->m_view : nullptr; };
        host.camera = true;
        m_toolbar = new RemoteToolbar(sessionToolbarContext(host), m_view);
    }
    m_pointerRegion->onEnter = [this](QPointF) { enterView(); };
    m_pointerRegion->onExit = [this](QPointF position) { leaveView(position); };
    m_pointerRegion->onPointerDown = [this](const input::MousePointerEvent &) {
        // A press shows that the window is in use, so a blur flag still set is cleared here
        // without waiting for focusGained.
        if (m_windowBlurred) {
            qCWarning(lcRemote) << "Unexpected status: onPointerDown is triggered while the remote window is in blur status";
            m_windowBlurred = false;
        }
        if (!m_keyFocus->hasFocus())
            m_keyFocus->setFocus(Qt::MouseFocusReason);
    };
}

// closeSession is taken once and steers the textures, the input model and the session's close. The
// picture's widgets go before the close begins, and the registry entry and shared states go last.
ViewCameraPage::~ViewCameraPage()
{
    const bool closeSession = CloseSessionOnDispose::of(m_engine, shell::WindowType::ViewCamera)->takeCloseSession(m_id);
    qCInfo(lcRemote).noquote().nospace() << "VIEW CAMERA PAGE dispose session " << m_ffi->sessionId << " " << m_id;
    cameraPageDetached(m_ffi->textureModel, m_ffi->textureModel->onViewCameraPageDispose(closeSession),
                       "destroying the textures");
    if (closeSession) {
        if (auto model = std::dynamic_pointer_cast<input::InputModel>(m_ffi->inputModel))
            model->enterOrLeave(false);
    }
    // From here on no window event reaches a page that is half torn down. The pointer is null if
    // the window went first.
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_ffi->imageModel->disposeImage();
    m_ffi->cursorModel->disposeImages();
    // Deleted by hand: left to QWidget's destructor, the view inside would go after the members,
    // m_ffi among them, were already destroyed.
    delete m_keyFocus;
    m_keyFocus = nullptr;
    // The close finishes by itself; what follows is done now, so that a new
    // tab of the same peer can file its own session and states meanwhile.
    cameraPageDetached(m_ffi, m_ffi->close(closeSession), "closing the session");
    m_ffi->dialogManager().dismissAll();
    setKeepAwake(false);
    // Another page may have filed its own session under this peer id by now; that entry has to
    // stay.
    if (m_engine.registry().find<session::FFI>(m_id) == m_ffi)
        m_engine.registry().remove<session::FFI>(m_id);
    shell::removeSharedStates(m_engine.registry(), m_id);
}

// Takes ownership: the bar held so far is deleted first, so toolbar must be a different one, and
// null just removes it. The bar lies outside the layout, which is why it is placed and raised by
// hand here and widened in resizeEvent.
void ViewCameraPage::setToolbar(QWidget *toolbar)
{
    delete m_toolbar;
    m_toolbar = toolbar;
    if (!m_toolbar)
        return;
    m_toolbar->setParent(this);
    m_toolbar->move(0, 0);
    m_toolbar->resize(width(), m_toolbar->sizeHint().height());
    m_toolbar->show();
    m_toolbar->raise();
}

void ViewCameraPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_toolbar)
        m_toolbar->resize(width(), m_toolbar->sizeHint().height());
}

void ViewCameraPage::enterView()
{
    // The peer gets the system's own shortcuts while the pointer is over its picture.
    session::runDetachedTask(m_ffi->core().hostStopSystemKeyPropagate(false), QStringLiteral("hostStopSystemKeyPropagate"));
    m_pointerOverView->set(true);
    if (m_imageHoverListener) {
        // An exception from the listener is swallowed, as it would otherwise travel up into the
        // pointer region that called onEnter.
        try {
            m_imageHoverListener(true);
        } catch (const std::exception &) {
        }
    }
}

void ViewCameraPage::leaveView(QPointF windowPosition)
{
    session::runDetachedTask(m_ffi->core().hostStopSystemKeyPropagate(true), QStringLiteral("hostStopSystemKeyPropagate"));
    // The edge move needs the keyboard permission and gets the position at which the pointer left.
    if (auto model = std::dynamic_pointer_cast<input::InputModel>(m_ffi->inputModel); model && model->keyboardPerm())
        model->tryMoveEdgeOnExit(windowPosition);
    m_pointerOverView->set(false);
    if (m_imageHoverListener) {
        try {
            m_imageHoverListener(false);
        } catch (const std::exception &) {
        }
    }
}

// Does nothing when no WakelockManager is registered. The page passes itself to both enable and
// disable, so the two calls name the same holder.
void ViewCameraPage::setKeepAwake(bool on)
{
    auto wakelock = m_engine.registry().find<shell::WakelockManager>();
    if (!wakelock)
        return;
    if (on)
        wakelock->enable(this);
    else
        wakelock->disable(this);
}

void ViewCameraPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A page can be moved to another top-level window, so the filter moves along with it. window()
    // returns the page itself while it has no parent, and then there is nothing to watch.
    if (window() != this && window() != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
}

bool ViewCameraPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow) {
        if (event->type() == QEvent::ActivationChange) {
            const bool active = m_watchedWindow->isActiveWindow();
            // m_wasActive starts empty, so the first activation change is reported in either
            // state; after that, repeats of the same state are dropped.
            if (m_wasActive != active) {
                m_wasActive = active;
                onWindowEvent(active ? WindowEvent::focusGained : WindowEvent::focusLost);
            }
        } else if (event->type() == QEvent::WindowStateChange) {
            // Minimised is tested first because a window can carry both flags: one minimised from
            // maximised counts as minimised, not maximised.
            const Qt::WindowStates states = m_watchedWindow->windowState();
            onWindowEvent(states & Qt::WindowMinimized   ? WindowEvent::minimised
                              : states & Qt::WindowMaximized ? WindowEvent::maximised
                                                             : WindowEvent::restored);
        } else if (event->type() == QEvent::Move) {
            onWindowEvent(WindowEvent::moved);
        } else if (event->type() == QEvent::Resize) {
            onWindowEvent(WindowEvent::resized);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Only the focus and the minimised, maximised or restored state matter to a
// camera; moves and resizes change nothing.
void ViewCameraPage::onWindowEvent(WindowEvent event)
{
    // Losing focus also takes it from the key widget; a press on the picture gives it back. A
    // minimised window gives up keep-awake, and restoring or maximising it asks for it again.
    switch (event) {
    case WindowEvent::focusLost:
        m_windowBlurred = true;
        if (m_keyFocus)
            m_keyFocus->clearFocus();
        shell::StateGlobal::instance(m_engine).isFocused.set(false);
        break;
    case WindowEvent::focusGained:
        m_windowBlurred = false;
        shell::StateGlobal::instance(m_engine).isFocused.set(true);
        break;
    case WindowEvent::restored:
        m_windowBlurred = false;
        setKeepAwake(true);
        break;
    case WindowEvent::minimised:
        setKeepAwake(false);
        break;
    case WindowEvent::maximised:
        setKeepAwake(true);
        break;
    case WindowEvent::moved:
    case WindowEvent::resized:
        break;
    }
}

} // namespace quillon::remote
