/*
 * Builds a session object with its models, feeds it from the core's stream and takes it down again
 * in ordered steps. create makes the models; start registers the session with the core and
 * subscribes, after which handleStreamItem sends JSON events to the listener, frames and textures
 * to the image and texture models, and cursor images to the connection model. The stream handlers
 * let go of the session before they wait and look it up again if they need it. m_closed makes them
 * drop items after a close. A process-wide count of running closes lets finishClosingSessions wait
 * for the last one.
 */
#include "session/ffi.h"
#include "session/closing_session_hold.h"

#include "ui/translate.h"

#include "bridge/core_call_error.h"
#include "cm/cm_file_model.h"

#include "session/basic_models.h"
#include "session/canvas_model.h"
#include "session/cursor_model.h"
#include "session/ffi_model.h"
#include "session/image_model.h"
#include "session/run_detached.h"
#include "session/session_clock.h"
#include "session/session_flag_models.h"
#include "session/session_log.h"
#include "session/texture_model.h"

#include "directory/ab_model.h"
#include "directory/group_model.h"
#include "directory/peers.h"
#include "directory/user_model.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/multi_window.h"
#include "shell/connect.h"
#include "ui/overlay_dialog_manager.h"

#include <QCoroFuture>
#include <QEventLoop>
#include <QFuture>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <coroutine>
#include <functional>
#include <limits>
#include <vector>

namespace quillon::session {

namespace {

// Runs a task nobody waits for; its failure is logged.
QCoro::Task<void> runDetached(QCoro::Task<void> task, QString what)
{
    return runDetachedTask(std::move(task), std::move(what));
}

// Call it from inside a catch block: the failure's text is taken from the exception being handled
// at that moment.
void logCloseStepFailure(const char *name)
{
    qCWarning(lcSession).noquote() << QStringLiteral("closing the session: ") + QLatin1String(name) + QStringLiteral(" failed: ")
            + errorText(std::current_exception());
}

// The sessions being closed in this process, and the waiters for the last one.
class ClosingSessions : public QObject
{
    Q_OBJECT

public:
    static ClosingSessions &instance()
    {
        static ClosingSessions closing;
        return closing;
    }
    // Raised by FFI::close and by each ClosingSessionHold, and lowered through finishOne when
    // their guards are destroyed.
    int count = 0;

    // Each call must match one earlier increment. With two closes running, the first call goes
    // from 2 to 1 silently and the second reaches 0 and wakes the waiters.
    void finishOne()
    {
        if (--count == 0)
            Q_EMIT allClosed();
    }

Q_SIGNALS:
    void allClosed();
};

} // namespace

// What one stream of the session carries along with its items.
// Named: a unity build merges the anonymous namespaces of its files.
namespace ffi_stream_parts {

// An event's turn to reach the listener: the events after one whose text is
// parsed on a worker wait for it, so that all arrive in the order they came.
struct EventTurn
{
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    // The flag is set before anyone is resumed, so code that runs meanwhile passes straight
    // through. The list is taken out first because a resumed coroutine may lead back here, and
    // changing the list during the loop would invalidate it.
    void finish()
    {
        done = true;
        for (const auto waiter : std::exchange(waiters, {}))
            waiter.resume();
    }
    struct Awaiter
    {
        // Keeps the turn alive while a coroutine is suspended on it, even after the stream state
        // has moved on to a newer turn.
        std::shared_ptr<EventTurn> turn;
        // A finished turn does not suspend at all. A handle stored after finish() would never be
        // resumed.
        bool await_ready() const noexcept { return turn->done; }
        void await_suspend(std::coroutine_handle<> waiter) { turn->waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
};

// Event texts up to this size are parsed where they arrive; a larger one (a
// folder's listing) on a worker, so the UI does not stall.
constexpr qsizetype kInlineEventLimit = 64 * 1024;

// Carries the parse error together with the document, so the inline and the worker path report
// failures alike.
struct ParsedEvent
{
    QJsonDocument document;
    QJsonParseError error{};
};

ParsedEvent parseEvent(const QString &text)
{
    ParsedEvent out;
    out.document = QJsonDocument::fromJson(text.toUtf8(), &out.error);
    return out;
}

QCoro::Task<ParsedEvent> parseEventOffThread(QString text)
{
    // A QPromise can be moved but not copied. The shared pointer lets the worker's closure be
    // copied and keeps the promise alive until the worker has finished it, even if this coroutine
    // has gone.
    auto promise = std::make_shared<QPromise<ParsedEvent>>();
    QFuture<ParsedEvent> future = promise->future();
    promise->start();
    // The text is moved into the closure, so the worker reads no data owned by the session.
    QThreadPool::globalInstance()->start([promise, text = std::move(text)] {
        promise->addResult(parseEvent(text));
        promise->finish();
    });
    co_return co_await future;
}

// The text size of the event now handed to a listener; UI thread only.
qsizetype g_dispatchedTextSize = -1;

} // namespace ffi_stream_parts

using ffi_stream_parts::EventTurn;
using ffi_stream_parts::ParsedEvent;

// Made anew by each start and shared by the subscription's callback and the handlers still
// running. Events of an earlier stream therefore keep their own order and listener after a
// restart.
struct FFI::StreamState
{
    // The turn of the newest event that waits or is parsed on a worker.
    std::shared_ptr<EventTurn> lastTurn;
    QString peerId;
    // The window asked for the cached peer data; when empty, that exchange does not take place.
    std::optional<int64_t> tabWindowId;
    // Its opposite goes out as the "close" field of the cached-data request.
    bool displayGiven = false;
    bool cachedDataAsked = false;
    bool hasGpuTextureRender = false;
    EventListener listener;
};

// An empty id is replaced by a random UUID. The models are made as a second step because
// weak_from_this() gives nothing until a shared pointer owns the object.
std::shared_ptr<FFI> FFI::create(engine::Engine &engine, QString sessionId)
{
    if (sessionId.isEmpty())
        sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::shared_ptr<FFI> ffi(new FFI(engine, std::move(sessionId)));
    ffi->makeModels();
    return ffi;
}

FFI::FFI(engine::Engine &engine, QString id)
    : sessionId(std::move(id))
    , m_engine(engine)
{
}

FFI::~FFI()
{
    // Items the core still posts to this stream go nowhere.
    m_subscription.cancel();
}

void FFI::makeModels()
{
    // The session owns its models, so they get a weak reference back; a strong one would form a
    // cycle and the destructor would never run.
    const std::weak_ptr<FFI> self = weak_from_this();
    // A factory that is not set falls back to the basic model of that kind, so the members below
    // are filled either way.
    const SessionModelFactories &factories = sessionModelFactories();
    QuillonImpl &bind = core();
    imageModel = std::make_shared<ImageModel>(m_engine, self, sessionId);
    ffiModel = std::make_shared<FfiModel>(m_engine, self, sessionId);
    cursorModel = std::make_shared<CursorModel>(m_engine, self);
    canvasModel = std::make_shared<CanvasModel>(m_engine, self, sessionId);
    serverModel = std::make_shared<cm::ServerModel>(m_engine, bind, std::weak_ptr<cm::SessionParent>(self),
                                                    shell::translate(m_engine, QStringLiteral("Generating ...")));
    chatModel = std::make_shared<cm::ChatModel>(m_engine, bind, std::weak_ptr<cm::SessionParent>(self));
    fileModel = factories.fileModel ? factories.fileModel(self) : std::make_shared<BasicFileModel>();
    // Made before the address book and group models, which take it as an argument. The link in the
    // other direction is then added by setOtherModels.
    userModel = std::make_shared<directory::UserModel>(m_engine, bind);
    peerTabModel = factories.peerTabModel ? factories.peerTabModel(m_engine) : std::make_shared<BasicPeerTabModel>();
    PlatformFFI &platform = PlatformFFI::instance(m_engine);
    abModel = std::make_shared<directory::AbModel>(m_engine, platform, bind, userModel);
    groupModel = std::make_shared<directory::GroupModel>(m_engine, platform, bind, userModel);
    userModel->setOtherModels(abModel, groupModel);
    // Passed as a lookup, so the dialog manager is still built on first use, and a call after the
    // session has gone gets null.
    userModel->setDialogManager([self]() -> shell::OverlayDialogManager * {
        auto ffi = self.lock();
        return ffi ? &ffi->dialogManager() : nullptr;
    });
    qualityMonitorModel = std::make_shared<QualityMonitorModel>(self);
    recordingModel = std::make_shared<RecordingModel>(self);
    inputModel = factories.inputModel ? factories.inputModel(self) : std::make_shared<BasicInputModel>(self);
    elevationModel = std::make_shared<ElevationModel>();
    engine::Engine *engine = &m_engine;
    // The clock is looked up when a time is asked for, not while the model is being made.
    cmFileModel = std::make_shared<cm::CmFileModel>(std::weak_ptr<cm::SessionParent>(self), [engine] { return SessionClock::of(*engine).now(); });
    textureModel = std::make_shared<TextureModel>(m_engine, self);
    shortcutModel = factories.shortcutModel ? factories.shortcutModel(self) : std::make_shared<BasicShortcutModel>(self);
    // The peer lists register their handlers under their tags; those of a
    // window's first object keep them.
    recentPeersModel = std::make_shared<directory::Peers>(platform, nullptr, QStringLiteral("load_recent_peers"), QStringLiteral("recent peer"));
    favoritePeersModel = std::make_shared<directory::Peers>(platform, nullptr, QStringLiteral("load_fav_peers"), QStringLiteral("fav peer"));
    lanPeersModel = std::make_shared<directory::Peers>(platform, nullptr, QStringLiteral("load_lan_peers"), QStringLiteral("discovered peer"));
}

QuillonImpl &FFI::core() const
{
    return PlatformFFI::instance(m_engine).ffiBind();
}

// Created on the first call and kept for the rest of the session object's life.
shell::OverlayDialogManager &FFI::dialogManager()
{
    if (!m_dialogManager) {
        m_dialogManager = std::make_unique<shell::OverlayDialogManager>(m_engine);
        // The mobile actions' visibility is a local UI option.
        const std::weak_ptr<PlatformFFI> platform = PlatformFFI::instance(m_engine).shared_from_this();
        // Both callbacks hold the platform weakly. Once it has gone, a read gives an empty text
        // and a write is dropped.
        m_dialogManager->setLocalOptionAccess(
            [platform](const QString &key) {
                auto ffi = platform.lock();
                return ffi ? ffi->ffiBind().getLocalUiOption(key) : QString();
            },
            [platform](const QString &key, const QString &value) {
                if (auto ffi = platform.lock())
                    runDetachedTask(ffi->ffiBind().setLocalUiOption(key, value), QStringLiteral("storing ") + key);
            });
    }
    return *m_dialogManager;
}

cm::SessionParent::CancelTimer FFI::parentSingleShot(std::chrono::milliseconds delay, std::function<void()> run)
{
    SessionClock &clock = SessionClock::of(m_engine);
    // The returned cancel function may be called after the clock has been destroyed, so the
    // clock's lifetime is watched and the timer is then left alone.
    std::weak_ptr<void> clockAlive = clock.lifetime();
    std::shared_ptr<SessionTimer> timer = clock.singleShot(delay, std::move(run));
    return [timer, clockAlive] {
        if (!clockAlive.expired())
            timer->cancel();
    };
}

// Gives an empty name as long as the connection model has not been made.
QString FFI::parentPeerUserName() const
{
    return ffiModel ? ffiModel->pi.username : QString();
}

void FFI::installEventFallback()
{
    ffiModel->updateEventListener(sessionId, QString());
}

void FFI::start(const QString &peerId, StartArguments args)
{
    // Lets the same object be started again after a close; otherwise every item of the new stream
    // would be dropped.
    m_closed = false;
    // The first flag set decides, in this order: file transfer, camera, port forward, terminal.
    // With both isFileTransfer and isTerminal set, the type is file transfer.
    if (args.isFileTransfer) {
        m_connType = ConnType::fileTransfer;
    } else if (args.isViewCamera) {
        m_connType = ConnType::viewCamera;
    } else if (args.isPortForward) {
        m_connType = ConnType::portForward;
    } else if (args.isTerminal) {
        m_connType = ConnType::terminal;
    } else {
        // Only a remote-control session gives the canvas and cursor models its peer id here.
        chatModel->resetClientMode();
        m_connType = ConnType::defaultConn;
        canvasModel->id = peerId;
        cursorModel->peerId = peerId;
    }

    QuillonImpl &bind = core();
    // There are three cases. Without a tab window the session is added as new; with a tab window
    // and a display it joins an existing one; with a tab window alone nothing is added and only
    // the stream is started below.
    if (!args.tabWindowId) {
        try {
            bind.sessionAddSync(sessionId, peerId, args.isFileTransfer, args.isViewCamera, args.isPortForward, args.isRdp, args.isTerminal,
                                args.switchUuid.value_or(QString()), args.forceRelay, args.password, args.isSharedPassword, args.connToken,
                                args.loginMethod);
        } catch (const std::exception &e) {
            qCWarning(lcSession).noquote() << QStringLiteral("failed to add the session to ") + peerId + QStringLiteral(": ")
                    + QString::fromUtf8(e.what());
            // No stream is subscribed and m_peerId keeps its earlier value, as on the other early
            // returns below.
            return;
        }
    } else if (args.display) {
        const QString prefix = QStringLiteral("Unreachable, failed to add existed session to ") + peerId;
        if (!args.displays) {
            qCWarning(lcSession).noquote() << prefix + QStringLiteral(", the displays is null while display is ")
                    + QString::number(*args.display);
            return;
        }
        QString result;
        try {
            result = bind.sessionAddExistedSync(peerId, sessionId, *args.displays, args.isViewCamera);
        } catch (const std::exception &e) {
            result = QString::fromUtf8(e.what());
        }
        // An empty text means success. An exception's message is put into the same variable, so
        // both kinds of failure are handled here.
        if (!result.isEmpty()) {
            qCWarning(lcSession).noquote() << prefix + QStringLiteral(", ") + result;
            return;
        }
        // Set once the core has accepted the displays, so a refused start does not change the
        // current display.
        ffiModel->pi.currentDisplay = *args.display;
    }

    if (m_connType == ConnType::defaultConn || m_connType == ConnType::viewCamera)
        textureModel->updateCurrentDisplay(args.display.value_or(0));
    runDetached(inputModel->updateTrackpadSpeed(), QStringLiteral("updateTrackpadSpeed"));

    auto state = std::make_shared<StreamState>();
    state->peerId = peerId;
    state->tabWindowId = args.tabWindowId;
    state->displayGiven = args.display.has_value();
    // All three are needed to start with chosen displays; if one is missing, the plain start is
    // used.
    const bool withDisplays = args.tabWindowId && args.display && args.displays;
    Stream<EventToUI> stream = withDisplays ? bind.sessionStartWithDisplays(sessionId, peerId, *args.displays)
                                            : bind.sessionStart(sessionId, peerId);
    // The listener is stored before listen() is called, so the first item already finds it in the
    // state.
    state->listener = ffiModel->startEventListener(sessionId, peerId);
    imageModel->updateUserTextureRender();
    // A failure leaves the flag false, and GPU textures are then refused in handleStreamItem while
    // other textures still work.
    try {
        state->hasGpuTextureRender = bind.mainHasGpuTextureRender();
    } catch (const std::exception &e) {
        qCWarning(lcSession) << "mainHasGpuTextureRender failed:" << e.what();
    }

    // A new stream replaces the one of an earlier start.
    m_subscription.cancel();
    // The session owns the subscription, so its callback holds the session weakly; otherwise the
    // two would keep each other alive.
    const std::weak_ptr<FFI> weak = weak_from_this();
    m_subscription = stream.listen(
        [weak, state](EventToUI item) { handleStreamItem(weak, std::move(item), state); },
        [peerId](std::exception_ptr error) {
            qCWarning(lcSession).noquote() << QStringLiteral("the session stream of ") + peerId + QStringLiteral(" failed: ") + errorText(error);
        });
    m_peerId = peerId;
}

// Gives the size of the event text while a listener runs up to its first wait, and -1 outside such
// a call.
qsizetype FFI::dispatchedTextSize()
{
    return ffi_stream_parts::g_dispatchedTextSize;
}

// Static, with its arguments by value, because it can outlive the session. The item stays in the
// coroutine's frame, so pointers into it remain valid across waits.
QCoro::Task<void> FFI::handleStreamItem(std::weak_ptr<FFI> weak, EventToUI item, std::shared_ptr<StreamState> state)
{
    auto self = weak.lock();
    if (!self || self->m_closed)
        co_return;
    if (state->tabWindowId && !state->cachedDataAsked) {
        // Set before the timer is armed, so later items do not ask again. The zero delay leaves
        // the request to the clock instead of starting it inside this item.
        state->cachedDataAsked = true;
        SessionClock::of(self->m_engine).singleShot(SessionClock::Duration(0), [weak, state] {
            runDetached(exchangeCachedData(weak, state), QStringLiteral("get_cached_session_data"));
        });
    }

    if (const auto *event = std::get_if<EventToUI_Event>(&item)) {
        // This is the bare word, not JSON, so it is tested before parsing. Later items are dropped
        // until start runs again.
        if (event->field0 == QLatin1String("close")) {
            self->m_closed = true;
            qCInfo(lcSession) << "Exit session event loop";
            co_return;
        }
        namespace p = ffi_stream_parts;
        // The size counts UTF-16 units: a text of 65536 is still parsed here, one of 65537 goes to
        // a worker.
        const bool large = event->field0.size() > p::kInlineEventLimit;
        std::shared_ptr<EventTurn> before;
        std::shared_ptr<EventTurn> mine;
        // A small event with nothing ahead of it needs no turn. If a large A is followed by small
        // B and C, B waits for A's turn and C for B's, so the listener sees A, B, C although B and
        // C are parsed first.
        if (large || (state->lastTurn && !state->lastTurn->done)) {
            before = state->lastTurn;
            mine = std::make_shared<EventTurn>();
            state->lastTurn = mine;
        }
        // Whatever happens below, the next event gets its turn.
        struct TurnGuard
        {
            std::shared_ptr<EventTurn> turn;
            ~TurnGuard()
            {
                if (turn && !turn->done)
                    turn->finish();
            }
        } guard{mine};
        ParsedEvent parsed;
        if (large) {
            // The session is released while the worker parses, so a long text does not delay its
            // destruction.
            self.reset();
            parsed = co_await p::parseEventOffThread(event->field0);
        } else {
            parsed = p::parseEvent(event->field0);
        }
        if (before && !before->done) {
            self.reset();
            // Named: GCC 12 destroys a braced temporary in a co_await twice,
            // which would release the earlier event's turn once too often.
            EventTurn::Awaiter awaiter{before};
            co_await awaiter;
        }
        // Empty only if this event has waited. The session may have been closed in the meantime,
        // so both checks from the start are repeated.
        if (!self) {
            self = weak.lock();
            if (!self || self->m_closed)
                co_return;
        }
        // Checked after the turn has come, so a bad event is also reported in its place. The guard
        // then passes the turn on.
        if (parsed.error.error != QJsonParseError::NoError || !parsed.document.isObject()) {
            const QString error = parsed.error.error != QJsonParseError::NoError ? parsed.error.errorString()
                                                                                 : QStringLiteral("the event is not a JSON object");
            qCWarning(lcSession).noquote() << QStringLiteral("json.decode fail1(): ") + error + QStringLiteral(", ") + event->field0;
            co_return;
        }
        const EventListener listener = state->listener;
        self.reset();
        // The old value is saved because a listener may run a nested event loop in which another
        // event is dispatched; each level restores what it found.
        const qsizetype outerTextSize = std::exchange(p::g_dispatchedTextSize, event->field0.size());
        bool started = false;
        try {
            // The listener starts now; the next event may go on once it waits.
            QCoro::Task<void> handled = listener(parsed.document.object());
            // Tells the handler below whether the listener threw before returning its task. If it
            // failed later, the size has been restored already and may now belong to another
            // event.
            started = true;
            p::g_dispatchedTextSize = outerTextSize;
            // Resumes the next event before this handler is waited for, so a slow handler holds
            // nobody up once it has begun waiting.
            if (mine)
                mine->finish();
            co_await std::move(handled);
        } catch (...) {
            if (!started)
                p::g_dispatchedTextSize = outerTextSize;
            qCWarning(lcSession).noquote() << QStringLiteral("the session event failed: ") + errorText(std::current_exception());
        }
        co_return;
    }

    if (const auto *frame = std::get_if<EventToUI_Rgba>(&item)) {
        const int64_t display = frame->field0;
        const QString sessionId = self->sessionId;
        PlatformFFI &platform = PlatformFFI::instance(self->m_engine);
        // Only a display that fits the frame export's 32 bits can be read.
        if (display < 0 || display > std::numeric_limits<int32_t>::max()) {
            // The frame is skipped, but the next one is still asked for. A negative display is
            // passed as its unsigned 64-bit value, so -1 becomes the largest number.
            platform.ffiBind().sessionNextRgba(sessionId, static_cast<uint64_t>(display));
            co_return;
        }
        const int d = static_cast<int>(display);
        // The view does not own the bytes, so nextRgba is called here only when there is nothing
        // to show; otherwise the view goes on to onRgba.
        QByteArrayView rgba;
        try {
            const uint64_t size = platform.getRgbaSize(sessionId, d);
            if (size > 0 && size <= uint64_t(std::numeric_limits<qsizetype>::max()))
                rgba = platform.getRgba(sessionId, d, static_cast<qsizetype>(size));
        } catch (const std::exception &e) {
            qCWarning(lcSession) << "reading a frame failed:" << e.what();
            rgba = {};
        }
        // Covers an empty frame, a size beyond what a view can hold and a failed read alike.
        if (rgba.isNull()) {
            platform.nextRgba(sessionId, d);
            co_return;
        }
        // Started before the frame is processed, so the waiting dialog is dismissed without
        // waiting for the picture.
        runDetached(self->onEvent2UIRgba(), QStringLiteral("onEvent2UIRgba"));
        const std::shared_ptr<ImageModel> image = self->imageModel;
        self.reset();
        co_await image->onRgba(d, rgba);
        co_return;
    }

    if (const auto *texture = std::get_if<EventToUI_Texture>(&item)) {
        const int64_t display = texture->field0;
        qCInfo(lcSession).noquote() << QStringLiteral("EventToUI_Texture display:") + QString::number(display) + QStringLiteral(", gpuTexture:")
                + (texture->field1 ? QStringLiteral("true") : QStringLiteral("false"));
        if (display < 0 || display > std::numeric_limits<int32_t>::max()) {
            self->core().sessionNextRgba(self->sessionId, static_cast<uint64_t>(display));
            co_return;
        }
        // A non-GPU texture is accepted on any machine, a GPU one only with support for it. A
        // refused one leaves the texture type unchanged and does not count as the first image.
        if (!texture->field1 || state->hasGpuTextureRender) {
            self->textureModel->setTextureType(static_cast<int>(display), texture->field1);
            runDetached(self->onEvent2UIRgba(), QStringLiteral("onEvent2UIRgba"));
        } else {
            qCInfo(lcSession) << "the gpuTexture is not supported.";
        }
        co_return;
    }

    if (const auto *cursor = std::get_if<EventToUI_Cursor>(&item)) {
        const std::shared_ptr<FfiModel> model = self->ffiModel;
        self.reset();
        co_await model->handleCursorData(cursor->id, cursor->hotx, cursor->hoty, cursor->width, cursor->height, cursor->colors);
    }
}

QCoro::Task<void> FFI::exchangeCachedData(std::weak_ptr<FFI> weak, std::shared_ptr<StreamState> state)
{
    auto self = weak.lock();
    if (!self)
        co_return;
    // Taken out of the session before it is released, as the call to the other window needs the
    // engine while the session may go away.
    engine::Engine *engine = &self->m_engine;
    // A start without a display sends "close" as true, a start with one sends false.
    const QString argument = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("id"), state->peerId}, {QStringLiteral("close"), !state->displayGiven}})
            .toJson(QJsonDocument::Compact));
    self.reset();

    // Stays invalid when there is no multi-window support or the call fails, and the type check
    // below then ends the exchange.
    QVariant answer;
    if (engine::MultiWindow *multiWindow = engine::MultiWindow::of(*engine)) {
        try {
            answer = co_await multiWindow->invokeMethod(engine->windowId(), *state->tabWindowId,
                                                        QStringLiteral("get_cached_session_data"), argument);
        } catch (const std::exception &e) {
            qCWarning(lcSession).noquote() << QStringLiteral("get_cached_session_data failed: ") + QString::fromUtf8(e.what());
        }
    }
    self = weak.lock();
    if (!self)
        co_return;
    if (answer.typeId() != QMetaType::QString || answer.toString().isEmpty()) {
        qCWarning(lcSession) << "Unreachable, the cached data is empty.";
        co_return;
    }
    const std::optional<CachedPeerData> data = CachedPeerData::fromString(answer.toString());
    if (!data) {
        qCWarning(lcSession) << "Unreachable, the cached data cannot be decoded.";
        co_return;
    }
    const std::shared_ptr<FfiModel> model = self->ffiModel;
    QuillonImpl &bind = self->core();
    const QString sessionId = self->sessionId;
    self.reset();
    // The permissions are in place before the peer data is handled, so code run by that handling
    // already sees them.
    model->setPermissions(*data->permissions);
    co_await model->handleCachedPeerData(*data, state->peerId);
    if (weak.expired())
        co_return;
    // The current display and the number of displays are read after the wait above, once the
    // cached peer data has been handled.
    co_await sessionRefreshVideo(bind, sessionId, model->pi.currentDisplay, static_cast<int>(model->pi.displays.size()));
    if (weak.expired())
        co_return;
    // -1 (all displays) goes as the largest unsigned number.
    co_await bind.sessionRequestNewDisplayInitMsgs(sessionId, static_cast<uint64_t>(int64_t(model->pi.currentDisplay)));
}

QCoro::Task<void> FFI::onEvent2UIRgba()
{
    // Each flag is taken and cleared before the first wait, so a duty runs
    // once even when frames of several displays arrive together.
    const std::shared_ptr<FfiModel> model = ffiModel;
    // The dialog flag and the first-image flag are separate: the dialog can be closed by a frame
    // that is not the first, while the rest of the method runs once per wait for a first image.
    if (model->waitingDialogShown.value()) {
        model->waitingDialogShown.set(false);
        if (model->waitingTimer)
            model->waitingTimer->cancel();
        model->waitingTimer.reset();
        dialogManager().dismissByTag(sessionId + QStringLiteral("-waiting-for-image"));
    }
    if (!model->waitingForFirstImage.value())
        co_return;
    model->waitingForFirstImage.set(false);
    model->stopPendingMonitorRestoreTimer();
    model->resetRestartReconnectState();
    dialogManager().dismissAll();

    const std::weak_ptr<FFI> weak = weak_from_this();
    const std::shared_ptr<CanvasModel> canvas = canvasModel;
    // Kept instead of thrown at once, so that one failing canvas step does not lose the pending
    // monitor choice.
    std::exception_ptr failure;
    try {
        co_await canvas->updateViewStyle();
        co_await canvas->updateScrollStyle();
        co_await canvas->initializeEdgeScrollEdgeThickness();
        if (auto self = weak.lock()) {
            // A copy, because a callback may change the list or close the session, which clears
            // it.
            const auto callbacks = self->imageModel->callbacksOnFirstImage;
            const QString peerId = self->m_peerId;
            for (const auto &callback : callbacks)
                callback(peerId);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The restore runs also after a failure, which is passed on then.
    if (auto self = weak.lock())
        self->applyPendingMonitorRestore();
    if (failure)
        std::rethrow_exception(failure);
}

void FFI::applyPendingMonitorRestore()
{
    const std::optional<int> target = ffiModel->takePendingMonitorRestore();
    // Without a target, after a close, or when the peer has no such display, nothing is switched.
    if (!target || m_closed)
        return;
    PeerInfo &pi = ffiModel->pi;
    if (!pi.isValidDisplay(*target))
        return;
    // The restored display is not recorded as a new selection, and the cursor stays where it is.
    openMonitorInTheSameTab(*this, *target, false, false);
}

void openMonitorInTheSameTab(FFI &ffi, int display, bool recordSelection, bool updateCursorPos)
{
    FfiModel &model = *ffi.ffiModel;
    // A display chosen on purpose also cancels the pending restore, which would otherwise switch
    // away from it when the first image arrives.
    if (recordSelection) {
        model.selectedMonitor = display;
        model.cancelPendingMonitorRestore();
    }
    // Leaving the view of all displays (-1) for a single one drops the combined picture. This must
    // come before switchToNewDisplay, as it compares with the old current display.
    if (model.pi.currentDisplay == -1 && display != -1)
        ffi.imageModel->clearImage();
    shell::openMonitorInTheSameTab(ffi.core(), ffi.sessionId, display, static_cast<int>(model.pi.displays.size()));
    model.switchToNewDisplay(display, ffi.sessionId, ffi.peerId(), updateCursorPos);
}

QCoro::Task<void> FFI::close(bool closeSession)
{
    // The owner lets go of the object once it is closed; until then it stays.
    const std::shared_ptr<FFI> self = shared_from_this();
    ++ClosingSessions::instance().count;
    // Lowers the count on every way out of the coroutine, so a failure cannot leave
    // finishClosingSessions waiting for its timeout.
    struct Finished
    {
        ~Finished() { ClosingSessions::instance().finishOne(); }
    } finished;

    // Set before the first wait, so stream items that arrive during the close are dropped.
    m_closed = true;
    // A step that fails is logged and the next ones still run: the core's
    // session is closed last whatever went wrong before.
    auto step = [](const char *name, const std::function<void()> &run) {
        try {
            run();
        } catch (...) {
            logCloseStepFailure(name);
        }
    };
    step("chat", [this] { chatModel->close(); });
    step("terminals", [this] {
        for (auto &[id, terminal] : m_terminalModels)
            terminal->dispose();
    });
    // The models are cleared after the loop has disposed of each one that is still registered.
    m_terminalModels.clear();
    // The view is stored only if a picture was shown, and before the cursor and canvas are cleared
    // below, which would lose the values. The cursor is stored relative to the display: x 2020
    // with an origin of 1920 gives 100.
    if (imageModel->image()) {
        try {
            co_await setCanvasConfig(core(), sessionId, ffiModel->pi.currentDisplay, cursorModel->x - cursorModel->displayOriginX,
                                     cursorModel->y - cursorModel->displayOriginY, canvasModel->x, canvasModel->y, canvasModel->scale);
        } catch (...) {
            logCloseStepFailure("setCanvasConfig");
        }
    }
    imageModel->callbacksOnFirstImage.clear();
    step("shortcuts", [this] { shortcutModel->clear(); });
    try {
        co_await imageModel->update(std::nullopt);
    } catch (...) {
        logCloseStepFailure("image");
    }
    step("cursor", [this] { cursorModel->clear(); });
    step("connection model", [this] { ffiModel->clear(); });
    step("canvas", [this] { canvasModel->clear(); });
    step("modifiers", [this] { inputModel->resetModifiers(); });
    step("relative mouse mode", [this] { inputModel->disposeRelativeMouseMode(); });
    step("side buttons", [this] { inputModel->disposeSideButtonTracking(); });
    // Without closeSession the local models are still cleared, but the core's session stays open.
    if (closeSession) {
        const std::shared_ptr<ImageModel> image = imageModel;
        try {
            // The core's session is closed after the wait for frames still in use, since their
            // bytes are read through views that do not own them.
            co_await image->framesGivenBack();
        } catch (...) {
            logCloseStepFailure("frames");
        }
        try {
            co_await core().sessionClose(sessionId);
        } catch (...) {
            logCloseStepFailure("sessionClose");
        }
    }
    qCInfo(lcSession).noquote() << QStringLiteral("model ") + m_peerId + QStringLiteral(" closed");
    // Cleared last because the log line above still needs it.
    m_peerId.clear();
}

// The id passed in is used as it is, not this object's sessionId. The call returns at once, and a
// failure shows up only in the log.
void FFI::login(const QString &osUsername, const QString &osPassword, const QString &id, const QString &password, bool remember)
{
    runDetached(core().sessionLogin(id, osUsername, osPassword, password, remember), QStringLiteral("sessionLogin"));
}

void FFI::send2FA(const QString &id, const QString &code, bool trustThisDevice)
{
    runDetached(core().sessionSend2Fa(id, code, trustThisDevice), QStringLiteral("sessionSend2Fa"));
}

// A second model under the same id replaces the first without disposing of it.
void FFI::registerTerminalModel(int terminalId, std::shared_ptr<SessionTerminalModel> model)
{
    qCInfo(lcSession).noquote() << QStringLiteral("[FFI] Registering terminal model for terminal ") + QString::number(terminalId);
    m_terminalModels[terminalId] = std::move(model);
}

// Removes the entry without disposing of the model, so close() no longer reaches it. An unknown id
// does nothing.
void FFI::unregisterTerminalModel(int terminalId)
{
    qCInfo(lcSession).noquote() << QStringLiteral("[FFI] Unregistering terminal model for terminal ") + QString::number(terminalId);
    m_terminalModels.erase(terminalId);
}

void FFI::routeTerminalResponse(const QJsonObject &event)
{
    // A response for a terminal that is not registered is dropped silently.
    auto it = m_terminalModels.find(terminalIdFromEvent(event));
    if (it != m_terminalModels.end())
        it->second->handleTerminalResponse(event);
}

QCoro::Task<bool> FFI::invokeMethod()
{
    co_return false;
}

// Refreshes one display, or each in turn when the current one is -1: with three displays that is
// 0, 1 and 2. A count of 0 then requests nothing.
QCoro::Task<void> sessionRefreshVideo(QuillonImpl &core, QString sessionId, int currentDisplay, int displayCount)
{
    if (currentDisplay != -1) {
        co_await core.sessionRefresh(sessionId, static_cast<uint64_t>(currentDisplay));
        co_return;
    }
    for (int display = 0; display < displayCount; ++display)
        co_await core.sessionRefresh(sessionId, static_cast<uint64_t>(display));
}

int closingSessions()
{
    return ClosingSessions::instance().count;
}

// Counts like a closing session for as long as the object lives, so other work can be waited for
// in the same way.
ClosingSessionHold::ClosingSessionHold()
{
    ++ClosingSessions::instance().count;
}

ClosingSessionHold::~ClosingSessionHold()
{
    ClosingSessions::instance().finishOne();
}

void finishClosingSessions(std::chrono::milliseconds timeout)
{
    ClosingSessions &closing = ClosingSessions::instance();
    // With nothing left to close the signal would not come, and the loop would run for the whole
    // timeout.
    if (closing.count == 0)
        return;
    // Events are still processed while waiting, which the closing coroutines need in order to go
    // on.
    QEventLoop loop;
    QObject::connect(&closing, &ClosingSessions::allClosed, &loop, &QEventLoop::quit);
    // Ends the wait even if a close hangs, so the count may still be above zero on return. The
    // loop is the timer's context, so a late timeout does not touch a destroyed loop.
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace quillon::session

#include "ffi.moc"
