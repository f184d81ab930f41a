/*
 * Runs one remote-desktop or camera tab: the constructor builds the session object, stacks the
 * session's view behind a placeholder, wires mouse, touch and keyboard to the session's input
 * model, and only then starts the session. After that, events drive it: the first image swaps the
 * placeholder for the view, activation changes pass through followActivation, and layout changes
 * restart a delayed re-centre of the pointer lock. The destructor takes the pieces apart in a set
 * order and leaves the last asynchronous steps to detached coroutines. The free functions at the
 * end work on any SessionPage, not just the one built here.
 */
#include "remote/session_host_page.h"

#include "remote/chat_overlay.h"
#include "remote/remote_log.h"
#include "remote/window_view.h"
#include "remote/session_shortcut_actions.h"
#include "remote/session_view.h"

#include "engine/engine.h"
#include "session/canvas_model.h"
#include "session/cursor_model.h"
#include "input/input_model.h"
#include "input/raw_key_focus_scope.h"
#include "input/raw_pointer_mouse_region.h"
#include "input/raw_touch_gesture_detector_region.h"
#include "session/remote_window_coords.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/session_flag_models.h"
#include "bridge/quillon_impl.h"
#include "session/image_model.h"
#include "session/texture_model.h"
#include "session/session_clock.h"
#include "shell/placeholder_pages.h"
#include "shell/shared_states.h"
#include "ui/desktop_tab_controller.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QPointer>
#include <QStackedLayout>

namespace quillon::remote {

namespace {

// Tells a missing or non-text value (none) apart from a text that is present but empty, so each
// caller picks its own fallback.
std::optional<QString> textOf(const QJsonObject &arguments, const char *key)
{
    const QJsonValue value = arguments.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

bool flagOf(const QJsonObject &arguments, const char *key)
{
    return arguments.value(QLatin1String(key)).toBool(false);
}

// JSON numbers are doubles, so a fraction has to be turned away: for 1.5 toInteger gives its
// default 0, which differs from 1.5, and the result is none. 5.0 gives 5.
std::optional<int64_t> integerOf(const QJsonObject &arguments, const char *key)
{
    const QJsonValue value = arguments.value(QLatin1String(key));
    if (!value.isDouble() || value.toDouble() != double(value.toInteger()))
        return std::nullopt;
    return value.toInteger();
}

// The session pointer is taken by value, so the coroutine keeps the session alive until the close
// ends, even though the page that started it is gone. Nobody awaits the task, so a failure is
// logged here.
QCoro::Task<void> closeSession(std::shared_ptr<session::FFI> ffi, bool closeSession)
{
    try {
        co_await ffi->close(closeSession);
    } catch (const std::exception &e) {
        qCWarning(lcRemote) << "closing the session failed:" << e.what();
    }
}

// Owns the task it awaits; the timer callback that starts it returns at once, so an error has to
// end here.
QCoro::Task<void> runRecenter(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qCWarning(lcRemote) << "updatePointerLockCenter failed:" << e.what();
    }
}


// Started by the destructor without being awaited; its own pointer keeps the texture model alive
// until the textures are released.
QCoro::Task<void> disposeTextures(std::shared_ptr<session::TextureModel> textures, bool closeSession)
{
    try {
        co_await textures->onRemotePageDispose(closeSession);
    } catch (const std::exception &e) {
        qCWarning(lcRemote) << "destroying the textures failed:" << e.what();
    }
}

} // namespace

session::StartArguments SessionHostPage::startArguments(shell::WindowType type, const QJsonObject &arguments)
{
    session::StartArguments start;
    start.forceRelay = flagOf(arguments, "forceRelay");
    start.isSharedPassword = flagOf(arguments, "isSharedPassword");
    start.loginMethod = textOf(arguments, "loginMethod").value_or(QString());
    start.password = textOf(arguments, "password").value_or(QString());
    start.tabWindowId = integerOf(arguments, "tab_window_id");
    // Checked before the narrowing cast: a number such as 3000000000 does not fit 32 bits and
    // leaves the field at its default instead of wrapping to another display.
    if (const auto display = integerOf(arguments, "display"); display && *display >= INT32_MIN && *display <= INT32_MAX)
        start.display = static_cast<int>(*display);
    const QJsonValue displays = arguments.value(QLatin1String("displays"));
    // Entries that are not numbers are skipped, so [0, "x", 2] becomes 0 and 2. An empty array
    // still sets an empty list, while a missing one leaves the field untouched.
    if (displays.isArray()) {
        QList<int32_t> list;
        for (const QJsonValue &display : displays.toArray()) {
            if (display.isDouble())
                list.append(display.toInt());
        }
        start.displays = list;
    }
    if (type == shell::WindowType::ViewCamera) {
        start.isViewCamera = true;
        start.connToken = textOf(arguments, "connToken");
    } else {
        start.switchUuid = textOf(arguments, "switch_uuid");
    }
    return start;
}

SessionHostPage::SessionHostPage(engine::Engine &engine, shell::WindowType type, const QJsonObject &arguments, QWidget *parent)
    : SessionPage(parent)
    , m_engine(engine)
    , m_peerId(arguments.value(QLatin1String("id")).toString())
{
    // What the tab is until the peer's first frame arrives, then the view.
    auto *layout = new QStackedLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString kind = type == shell::WindowType::ViewCamera ? QStringLiteral("View Camera") : QStringLiteral("Remote Desktop");
    // Before the session exists: its models write these from the first event.
    shell::initSharedStates(engine.registry(), m_peerId);
    WindowView::attach(engine, this);

    m_ffi = session::FFI::create(engine, textOf(arguments, "session_id").value_or(QString()).toLower());
    // A camera is never scrolled by its edges.
    if (type == shell::WindowType::RemoteDesktop)
        m_ffi->canvasModel->initializeEdgeScrollFallback(session::makeTimerFrameTicker);
    auto *views = new QWidget(this);
    auto *viewLayout = new QStackedLayout(views);
    viewLayout->setContentsMargins(0, 0, 0, 0);
    // Added first, so the stacked layout shows it until setCurrentWidget picks the view.
    viewLayout->addWidget(shell::sessionPlaceholderPage(engine, kind, arguments, views));
    m_view = new SessionView(engine, m_ffi, views);
    // Mouse input over the view goes to the session's input model.
    const auto inputModel = std::dynamic_pointer_cast<input::InputModel>(m_ffi->inputModel);
    if (type == shell::WindowType::ViewCamera)
        m_pointerRegion = new input::CameraRawPointerMouseRegion(inputModel, m_view);
    else
        m_pointerRegion = new input::RawPointerMouseRegion(inputModel, m_view);
    // Touch gestures over the view, around the pointer region.
    new input::RawTouchGestureDetectorRegion(m_pointerRegion, m_ffi, type == shell::WindowType::ViewCamera);
    viewLayout->addWidget(m_view);
    // Works in one direction only: once the view is shown, a later return to waiting does not
    // bring the placeholder back.
    auto showView = [viewLayout, view = m_view](const bool &waiting) {
        if (!waiting)
            viewLayout->setCurrentWidget(view);
    };
    m_firstImageListener = m_ffi->ffiModel->waitingForFirstImage.listen(showView);
    // Keys typed over the view go to the session's input model.
    m_keyScope = new input::RawKeyFocusScope(inputModel, views, this);
    // The flag is cleared here as well as in followActivation, so a press that arrives before the
    // activation is logged once and not on every click. Focus is requested only when the key scope
    // lacks it.
    m_pointerRegion->onPointerDown = [this](const input::MousePointerEvent &) {
        if (m_blurred) {
            qCWarning(lcRemote) << "Unexpected status: onPointerDown is triggered while the remote window is in blur status";
            m_blurred = false;
        }
        if (!m_keyScope->hasFocus())
            m_keyScope->setFocus(Qt::MouseFocusReason);
    };
    // The peer's pointer stops on the edge the pointer left by.
    const std::weak_ptr<input::InputModel> weakInput = inputModel;
    m_pointerRegion->onExit = [weakInput](QPointF windowPosition) {
        auto model = weakInput.lock();
        if (!model)
            return;
        // A locked pointer that got out frees the cursor; the peer's pointer stays.
        if (model->relativeMouseModeOn()) {
            model->relativeMouse().onEnterOrLeaveImage(false);
            return;
        }
        // Without the keyboard permission the peer's pointer is left alone when the local one goes
        // out of the view.
        if (model->keyboardPerm())
            model->tryMoveEdgeOnExit(windowPosition);
    };
    m_pointerRegion->onEnter = [weakInput](QPointF) {
        if (auto model = weakInput.lock(); model && model->relativeMouseModeOn())
            model->relativeMouse().onEnterOrLeaveImage(true);
    };
    // The pointer lock follows the view: its centre is worked out again a
    // little after the layout settles.
    m_view->installEventFilter(this);
    inputModel->cancelPointerLockRecenter = [this] {
        if (m_recenterTimer)
            m_recenterTimer->cancel();
        m_recenterTimer.reset();
    };
    inputModel->isWindowActive = [this] { return isActiveWindow(); };
    layout->addWidget(m_keyScope);
    // Focus given to the page itself ends up on the key scope, so keys reach the session whichever
    // of the two is focused.
    setFocusProxy(m_keyScope);
    engine.registry().put(m_ffi, m_peerId, true);
    // Shortcuts fire once the peer's screen shows: a camera fires none.
    if (type == shell::WindowType::RemoteDesktop) {
        // The callback is stored inside the session's own image model; a strong pointer here would
        // make the session hold itself and never be freed.
        const std::weak_ptr<session::FFI> session = m_ffi;
        engine::Engine *windowEngine = &engine;
        m_ffi->imageModel->addCallbackOnFirstImage([session, windowEngine](const QString &) {
            if (auto ffi = session.lock())
                registerSessionShortcutActions(ffi, windowEngine->registry().find<shell::DesktopTabController>());
        });
    }
    // Comes after the listeners, the callbacks and the registry entry are in place, so what the
    // session reports once started finds them ready.
    m_ffi->start(m_peerId, startArguments(type, arguments));
    m_ffi->ffiModel->updateEventListener(m_ffi->sessionId, m_peerId);
    m_ffi->qualityMonitorModel->checkShowQualityMonitor(m_ffi->sessionId);
    m_chat = new ChatOverlay(engine, m_ffi->chatModel, this);
    // Only the recording indicator depends on this answer, so a failure is logged and the page
    // carries on.
    try {
        m_ffi->recordingModel->updateStatus(m_ffi->core().sessionGetIsRecording(m_ffi->sessionId));
    } catch (const std::exception &e) {
        qCWarning(lcRemote) << "the recording state cannot be read:" << e.what();
    }

    // The textures follow the display the peer shows.
    m_currentDisplay = shell::CurrentDisplayState::find(engine.registry(), m_peerId);
    const std::weak_ptr<session::FFI> weak = m_ffi;
    m_currentDisplayListener = m_currentDisplay->listen([weak, this](const int &display) {
        if (auto ffi = weak.lock())
            ffi->textureModel->updateCurrentDisplay(display);
        m_view->update();
    });
}

SessionHostPage::~SessionHostPage()
{
    if (auto model = std::dynamic_pointer_cast<input::InputModel>(m_ffi->inputModel)) {
        // The cursor is never left confined to a view that is gone, and an
        // enable still waiting for the frame ends here.
        model->disposeRelativeMouseMode();
        // This callback captures the page, and the input model can outlive the page while the
        // detached close still holds the session.
        model->isWindowActive = nullptr;
    }
    if (m_recenterTimer)
        m_recenterTimer->cancel();
    // Both listeners touch widgets of this page, so they go before the widgets do; the observables
    // themselves may live on.
    m_currentDisplay->unlisten(m_currentDisplayListener);
    m_ffi->ffiModel->waitingForFirstImage.unlisten(m_firstImageListener);
    m_ffi->imageModel->disposeImage();
    m_ffi->cursorModel->disposeImages();
    m_ffi->canvasModel->cancelEdgeScroll();
    disposeTextures(m_ffi->textureModel, m_closeSession);
    delete m_chat;
    // The peer is told every held key went up before the session closes.
    delete m_keyScope;
    // The close finishes by itself; the registry forgets the object now, so
    // a new tab of the same peer can file its own.
    closeSession(m_ffi, m_closeSession);
    // Removes the entry only while it is still this session; one filed by another page under the
    // same peer id stays.
    if (m_engine.registry().find<session::FFI>(m_peerId) == m_ffi)
        m_engine.registry().remove<session::FFI>(m_peerId);
    shell::removeSharedStates(m_engine.registry(), m_peerId);
}

void SessionHostPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_keyScope->setFocus(Qt::OtherFocusReason);
    // A page that is its own top level already gets its activation through changeEvent. Otherwise
    // the page may have been moved to another window since it was last shown, so the filter leaves
    // the old window before going on the new one.
    if (window() != this && window() != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
}

// Only observes: the base class returns false, so the view and the window still handle every event
// themselves.
bool SessionHostPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        restartPointerLockRecenter();
    if (watched == m_watchedWindow && event->type() == QEvent::ActivationChange)
        followActivation();
    // A minimized window has no pointer lock; only the top level hears of it.
    if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange && m_watchedWindow->isMinimized()) {
        if (auto model = std::dynamic_pointer_cast<input::InputModel>(m_ffi->inputModel))
            model->onWindowBlur();
    }
    return QWidget::eventFilter(watched, event);
}

// Each call cancels the pending timer and starts a new one, so a drag that resizes the view many
// times leads to one re-centre, 100 ms after the last change. Nothing is scheduled unless relative
// mouse mode is on.
void SessionHostPage::restartPointerLockRecenter()
{
    auto model = std::dynamic_pointer_cast<input::InputModel>(m_ffi->inputModel);
    if (!model || !model->relativeMouseModeOn())
        return;
    if (m_recenterTimer)
        m_recenterTimer->cancel();
    const std::weak_ptr<input::InputModel> weak = model;
    m_recenterTimer = session::SessionClock::of(m_engine).singleShot(kPointerLockRecenterDelay, [weak] {
        // Both are checked again, since in those 100 ms the session may have gone or the mode may
        // have been switched off.
        auto model = weak.lock();
        if (model && model->relativeMouseModeOn())
            runRecenter(model->updatePointerLockCenter());
    });
}

void SessionHostPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        followActivation();
}

// Children do not always hear of their window's activation: the page hears
// it from the window too, and acts once per change.
void SessionHostPage::followActivation()
{
    const bool active = isActiveWindow();
    // Before the first call m_wasActive is empty and equals neither true nor false, so the first
    // state is always passed on. Later, the second report of the same change stops here.
    if (m_wasActive == active)
        return;
    m_wasActive = active;
    auto model = std::dynamic_pointer_cast<input::InputModel>(m_ffi->inputModel);
    if (!model)
        return;
    if (active) {
        m_blurred = false;
        model->onWindowFocus();
    } else {
        m_blurred = true;
        model->onWindowBlur();
    }
}

// Returns null for other window types and when the arguments carry no peer id, so the caller has
// to check the result before using it.
QWidget *sessionHostPage(engine::Engine &engine, shell::WindowType type, const QJsonObject &arguments, QWidget *parent)
{
    if (type != shell::WindowType::RemoteDesktop && type != shell::WindowType::ViewCamera)
        return nullptr;
    if (arguments.value(QLatin1String("id")).toString().isEmpty())
        return nullptr;
    return new SessionHostPage(engine, type, arguments, parent);
}

// The cast gives null both for a null page and for a page without a session, and the answer is
// then none. With keepOpen the page is marked first, so its destructor later passes false to the
// session's close.
std::optional<QString> cachedSessionData(QWidget *page, bool keepOpen)
{
    auto *host = qobject_cast<SessionPage *>(page);
    if (!host)
        return std::nullopt;
    if (keepOpen)
        host->keepSessionOpen();
    return host->ffi()->ffiModel->cachedPeerData.toString();
}

std::optional<QString> remoteWindowCoords(QWidget *page)
{
    auto *host = qobject_cast<SessionPage *>(page);
    return host ? sessionWindowCoords(host->ffi()) : std::nullopt;
}

// Gives none until the peer's displays are known, and also when the window has no frame to report.
std::optional<QString> sessionWindowCoords(const std::shared_ptr<session::FFI> &ffi)
{
    const std::optional<QRect> displays = ffi->ffiModel->displaysRect();
    if (!displays)
        return std::nullopt;
    engine::Engine &engine = ffi->engine();
    const std::optional<QRect> frame = input::InputModel::windowFrameOf(engine);
    if (!frame) {
        qCWarning(lcRemote).noquote().nospace() << "Failed to get frame of window " << engine.windowId() << ", it may be hidden";
        return std::nullopt;
    }
    // Has to come before fromCursorModel below, which reads the same cursor model.
    ffi->cursorModel->moveLocal();
    session::RemoteWindowCoords coords;
    coords.windowRect = *frame;
    coords.canvas = session::CanvasCoords::fromCanvasModel(*ffi->canvasModel);
    coords.cursor = session::CursorCoords::fromCursorModel(*ffi->cursorModel);
    coords.remoteRect = *displays;
    return coords.toJson();
}

} // namespace quillon::remote
