/*
 * Remembers where windows were and puts them back on opening. A save measures the window, keeps
 * the result in memory per kind and window id, and writes it after a quiet period or at once on a
 * flush; remote-desktop and camera windows also store it under every peer they show. A restore
 * reads the peer's frame or else the kind's, repairs sizes and positions that would leave the
 * window unreachable, and places the window before it becomes maximized or fullscreen.
 * WindowFrames must be installed in the engine's registry first; the free functions at the end do
 * nothing without it.
 */
#include "window_frames.h"

#include "shell/launch.h"
#include "shell/shell_log.h"
#include "shell/state_global.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/window_manager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QRectF>
#include <QTimer>

#include <cmath>
#include <exception>

namespace quillon::shell {

namespace {

const QString kWidth = QStringLiteral("width");
const QString kHeight = QStringLiteral("height");
const QString kOffsetWidth = QStringLiteral("offsetWidth");
const QString kOffsetHeight = QStringLiteral("offsetHeight");
const QString kIsMaximized = QStringLiteral("isMaximized");
const QString kIsFullscreen = QStringLiteral("isFullscreen");


bool isSessionKind(WindowType type)
{
    return type != WindowType::Main;
}

// Remote-desktop and camera frames are kept per peer as well.
bool keepsPeerFrames(WindowType type)
{
    return type == WindowType::RemoteDesktop || type == WindowType::ViewCamera;
}

QString jsonText(const QJsonValue &value)
{
    // A one-item array gives JSON's own spelling of the value.
    QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

template<typename T>
QJsonValue orNull(const std::optional<T> &value)
{
    // An unset part is written as an explicit null, which readNumber and readBool take as absent
    // when the text is loaded.
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

template<typename T>
QString textOf(const std::optional<T> &value)
{
    if (!value)
        return QStringLiteral("null");
    if constexpr (std::is_same_v<T, bool>)
        return *value ? QStringLiteral("true") : QStringLiteral("false");
    else
        return QString::number(*value);
}

QString idText(std::optional<int64_t> windowId)
{
    return windowId ? QString::number(*windowId) : QStringLiteral("null");
}

// A part of a saved frame: absent or null gives none; any other type fails.
bool readNumber(const QJsonObject &object, const QString &key, std::optional<double> &out, QString &error)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isDouble() || !std::isfinite(value.toDouble())) {
        error = QStringLiteral("\"%1\" is not a number").arg(key);
        return false;
    }
    out = value.toDouble();
    return true;
}

bool readBool(const QJsonObject &object, const QString &key, std::optional<bool> &out, QString &error)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isBool()) {
        error = QStringLiteral("\"%1\" is not a bool").arg(key);
        return false;
    }
    out = value.toBool();
    return true;
}

// Reads the edges l, t, r and b. A value that is not an object turns into an empty one here and so
// gives none, as does one missing edge.
std::optional<QRect> rectFromLtrb(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    double parts[4];
    int i = 0;
    for (const char *key : {"l", "t", "r", "b"}) {
        const QJsonValue part = object.value(QLatin1String(key));
        if (!part.isDouble())
            return std::nullopt;
        parts[i++] = part.toDouble();
    }
    const int left = qRound(parts[0]);
    const int top = qRound(parts[1]);
    // The size comes from the rounded edges, so that rectangles sharing an edge still meet: l 0.4
    // and r 100.6 give left 0 and width 101.
    return QRect(QPoint(left, top), QSize(qRound(parts[2]) - left, qRound(parts[3]) - top));
}

} // namespace

QJsonObject LastWindowPosition::toJson() const
{
    return QJsonObject{{kWidth, orNull(width)},
                       {kHeight, orNull(height)},
                       {kOffsetWidth, orNull(offsetWidth)},
                       {kOffsetHeight, orNull(offsetHeight)},
                       {kIsMaximized, orNull(isMaximized)},
                       {kIsFullscreen, orNull(isFullscreen)}};
}

QString LastWindowPosition::toString() const
{
    // QJsonObject sorts its keys; the stored text keeps the fixed order.
    const std::pair<const QString &, QJsonValue> parts[] = {
        {kWidth, orNull(width)},           {kHeight, orNull(height)},           {kOffsetWidth, orNull(offsetWidth)},
        {kOffsetHeight, orNull(offsetHeight)}, {kIsMaximized, orNull(isMaximized)}, {kIsFullscreen, orNull(isFullscreen)}};
    QStringList items;
    for (const auto &[key, value] : parts)
        items.append(jsonText(key) + QLatin1Char(':') + jsonText(value));
    return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
}

std::optional<LastWindowPosition> LastWindowPosition::loadFromString(const QString &content)
{
    // Empty text means that nothing was saved, so it gives none without the warning that
    // unreadable text causes.
    if (content.isEmpty())
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content.toUtf8(), &parseError);
    QString error;
    LastWindowPosition out;
    if (parseError.error != QJsonParseError::NoError) {
        error = parseError.errorString();
    } else if (!document.isObject()) {
        error = QStringLiteral("not an object");
    } else {
        const QJsonObject object = document.object();
        // The chain stops at the first part of a wrong type and its message reaches the log; one
        // bad part discards the whole frame.
        if (readNumber(object, kWidth, out.width, error) && readNumber(object, kHeight, out.height, error)
            && readNumber(object, kOffsetWidth, out.offsetWidth, error) && readNumber(object, kOffsetHeight, out.offsetHeight, error)
            && readBool(object, kIsMaximized, out.isMaximized, error) && readBool(object, kIsFullscreen, out.isFullscreen, error))
            return out;
    }
    qCWarning(lcShell).noquote() << "Failed to load LastWindowPosition \"" + content + "\" " + error;
    return std::nullopt;
}

// The prefix keeps frames of incoming-only and outgoing-only builds apart from the ordinary ones.
// Incoming is asked first and wins if both hold.
QString windowFramePrefix(QuillonImpl &bind)
{
    if (bind.isIncomingOnly())
        return QStringLiteral("wm_incoming_");
    if (bind.isOutgoingOnly())
        return QStringLiteral("wm_outgoing_");
    return QStringLiteral("wm_");
}

QString windowFrameKey(QuillonImpl &bind, WindowType type)
{
    return windowFramePrefix(bind) + windowTypeName(type);
}

std::optional<QRect> parseParamScreenRect(const QJsonObject &arguments)
{
    const QJsonValue rect = arguments.value(QLatin1String("screen_rect"));
    if (!rect.isObject())
        return std::nullopt;
    return rectFromLtrb(rect);
}

// Reads displays given as x, y, w and h, unlike the edge form of parseScreenList. A malformed
// entry ends the reading but keeps the displays before it, so the result can be shorter than the
// list.
QList<QRect> parseDisplayList(const QString &text)
{
    QList<QRect> out;
    if (text.isEmpty())
        return out;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (!document.isArray()) {
        qCWarning(lcShell).noquote() << "Failed to parse displays: "
                           << (parseError.error != QJsonParseError::NoError ? parseError.errorString() : QStringLiteral("not a list"));
        return out;
    }
    for (const QJsonValue &item : document.array()) {
        const QJsonObject display = item.toObject();
        const QJsonValue x = display.value(QLatin1String("x")), y = display.value(QLatin1String("y"));
        const QJsonValue w = display.value(QLatin1String("w")), h = display.value(QLatin1String("h"));
        if (!x.isDouble() || !y.isDouble() || !w.isDouble() || !h.isDouble()) {
            qCWarning(lcShell) << "Failed to parse displays: " << "a display without x, y, w and h";
            break;
        }
        out.append(QRect(qRound(x.toDouble()), qRound(y.toDouble()), qRound(w.toDouble()), qRound(h.toDouble())));
    }
    return out;
}

QList<QRect> parseScreenList(const QString &text)
{
    QList<QRect> out;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (!document.isArray()) {
        qCWarning(lcShell).noquote() << "Failed to parse screenList: "
                           << (parseError.error != QJsonParseError::NoError ? parseError.errorString() : QStringLiteral("not a list"));
        return out;
    }
    for (const QJsonValue &item : document.array()) {
        const std::optional<QRect> frame = rectFromLtrb(item.toObject().value(QLatin1String("frame")));
        if (!frame) {
            qCWarning(lcShell) << "Failed to parse screenList: " << "a screen without a frame";
            break;
        }
        out.append(*frame);
    }
    return out;
}

// One window's save state.
struct WindowFrames::SaveState
{
    // The frame accepted last, whether written yet or not. saveWindowPosition compares against it
    // and saveNow writes it.
    std::optional<LastWindowPosition> lastFrame;
    QTimer timer;
};

std::shared_ptr<WindowFrames> WindowFrames::install(engine::Engine &engine, WindowFramePlatform platform)
{
    return engine.registry().put(std::make_shared<WindowFrames>(engine, std::move(platform)), QString(), true);
}

WindowFrames *WindowFrames::find(engine::Engine &engine)
{
    // Null when nothing is installed. The caller gets no share in ownership, so the pointer holds
    // only while the registry keeps the object.
    return engine.registry().find<WindowFrames>().get();
}

WindowFrames::WindowFrames(engine::Engine &engine, WindowFramePlatform platform)
    : m_engine(engine)
    , m_platform(std::move(platform))
{
}

// Writing is asynchronous and cannot finish here, so a waiting save is only reported;
// flushPendingSaves has to run before the object goes.
WindowFrames::~WindowFrames()
{
    for (auto it = m_saves.cbegin(); it != m_saves.cend(); ++it) {
        if (it.value()->timer.isActive())
            qCWarning(lcShell) << "A window frame save was still pending for window" << it.key().windowId;
    }
}

QuillonImpl &WindowFrames::bind()
{
    return PlatformFFI::instance(m_engine).ffiBind();
}

// Makes the state on first use. The hash holds it by pointer, so the returned reference stays good
// when the hash grows and the timer never has to move.
WindowFrames::SaveState &WindowFrames::stateOf(const SaveKey &key)
{
    auto &state = m_saves[key];
    if (!state) {
        state = std::make_shared<SaveState>();
        state->timer.setSingleShot(true);
        state->timer.setInterval(kSaveDebounceMs);
        // A pending save fires even while the window is hidden.
        connect(&state->timer, &QTimer::timeout, this, [this, key] { saveNow(key); });
    }
    return *state;
}

// Looks without stateOf, so asking never creates an entry. The id -1 stands for a window without
// one, as in saveWindowPosition.
bool WindowFrames::hasPendingSave(WindowType type, std::optional<int64_t> windowId) const
{
    const auto state = m_saves.value(SaveKey{type, windowId.value_or(-1)});
    return state && state->timer.isActive();
}

void WindowFrames::requestSave(const SaveKey &key)
{
    // Starting a running timer restarts it, so the write comes kSaveDebounceMs after the last
    // change of a drag rather than during it.
    stateOf(key).timer.start();
}

std::optional<LastWindowPosition> WindowFrames::savedKindFrame(WindowType type)
{
    QuillonImpl &core = bind();
    return LastWindowPosition::loadFromString(core.getLocalUiOption(windowFrameKey(core, type)));
}

// Measures the window and decides whether and when to write. Without flush a changed frame goes to
// the timer; with flush a changed or waiting frame is written before the task ends. An unusable
// measurement never replaces the last accepted frame.
QCoro::Task<void> WindowFrames::saveWindowPosition(WindowType type, std::optional<int64_t> windowId, bool flush)
{
    if (isSessionKind(type) && !windowId) {
        qCWarning(lcShell) << "Error: windowId cannot be null when saving positions for sub window";
        co_return;
    }
    const SaveKey key{type, windowId.value_or(-1)};
    QuillonImpl &core = bind();
    const bool isFullscreen = StateGlobal::instance(m_engine).fullscreen().value();
    bool isMaximized = false;
    std::optional<QRect> current;
    if (isSessionKind(type)) {
        isMaximized = isWindowMaximized(*windowId);
        // Geometry is measured in the normal state only: the size of a maximized window would
        // otherwise replace the size to return to.
        if (!isFullscreen && !isMaximized) {
            current = windowFrame(*windowId);
            if (!current) {
                qCWarning(lcShell).nospace() << "Failed to get frame of window " << *windowId << ", it may be hidden";
                // A closing window still writes the frame it had before.
                if (flush && hasPendingSave(type, windowId))
                    co_await saveNow(key);
                co_return;
            }
        }
    } else {
        isMaximized = core.isIncomingOnly() ? false : m_platform.windowManager->isMaximized();
        if (!isFullscreen && !isMaximized)
            current = m_platform.windowManager->frame();
    }

    LastWindowPosition frame;
    frame.isMaximized = isMaximized;
    frame.isFullscreen = isFullscreen;
    // Without a current frame and without a saved one the four numbers stay unset and are stored
    // as null.
    if (current) {
        frame.width = current->width();
        frame.height = current->height();
        frame.offsetWidth = current->left();
        frame.offsetHeight = current->top();
    } else if (const auto saved = savedKindFrame(type)) {
        // Maximized or fullscreen: the frame to come back to stays the saved one.
        frame.width = saved->width;
        frame.height = saved->height;
        frame.offsetWidth = saved->offsetWidth;
        frame.offsetHeight = saved->offsetHeight;
    }
    // An offset beyond the limit in either direction is taken as no real place, and the whole
    // frame is dropped with it. On a flush the earlier waiting frame is still written.
    if (frame.offsetWidth && frame.offsetHeight
        && (std::abs(*frame.offsetWidth) > kMaxSavedOffset || std::abs(*frame.offsetHeight) > kMaxSavedOffset)) {
        qCWarning(lcShell).nospace() << "Invalid position: " << *frame.offsetWidth << "," << *frame.offsetHeight
                                     << ", ignore saving position";
        if (flush && hasPendingSave(type, windowId))
            co_await saveNow(key);
        co_return;
    }

    SaveState &state = stateOf(key);
    const bool changed = !state.lastFrame || *state.lastFrame != frame;
    // A waiting frame matters even if nothing changed since: on a flush it still has to be
    // written, while without one its timer just runs on.
    const bool pending = state.timer.isActive();
    if (!changed && !pending)
        co_return;
    state.lastFrame = frame;
    if (flush) {
        state.timer.stop();
        co_await saveNow(key);
    } else if (changed) {
        requestSave(key);
    }
}

// Writes the last accepted frame under the kind's key, then under the peers'. It runs from the
// timer as well as from awaiting callers, so errors are caught and logged here. The key is taken
// by value because it must survive the suspensions.
QCoro::Task<void> WindowFrames::saveNow(SaveKey key)
{
    auto state = m_saves.value(key);
    if (!state || !state->lastFrame)
        co_return;
    // Stopped before the first suspension, so a change that arrives during the write starts a
    // fresh wait and is not lost.
    state->timer.stop();
    const LastWindowPosition frame = *state->lastFrame;
    const std::optional<int64_t> windowId = key.windowId >= 0 ? std::optional<int64_t>(key.windowId) : std::nullopt;
    qCInfo(lcShell).noquote().nospace() << "Saving frame: " << idText(windowId) << ": " << textOf(frame.width) << "/"
                                        << textOf(frame.height) << ", offset:" << textOf(frame.offsetWidth) << "/"
                                        << textOf(frame.offsetHeight) << ", isMaximized:" << textOf(frame.isMaximized)
                                        << ", isFullscreen:" << textOf(frame.isFullscreen);
    // The object can be destroyed while the write is suspended, so members are touched afterwards
    // only if this pointer still holds; savePeerFrames guards itself the same way.
    QPointer<WindowFrames> alive(this);
    try {
        QuillonImpl &core = bind();
        const QString optionKey = windowFrameKey(core, key.type);
        co_await core.setLocalUiOption(optionKey, frame.toString());
        if (alive && keepsPeerFrames(key.type) && windowId)
            co_await savePeerFrames(key, frame);
    } catch (const std::exception &e) {
        qCWarning(lcShell) << "Failed to save the frame of window" << idText(windowId) << ":" << e.what();
    }
}

// Asks the window for its peer ids and stores the frame under each, so the answer "12,34" writes
// two peer options. An empty answer writes nothing.
QCoro::Task<void> WindowFrames::savePeerFrames(SaveKey key, LastWindowPosition frame)
{
    QPointer<WindowFrames> alive(this);
    const QVariant answer = co_await callWindow(key.windowId, QStringLiteral("get_remote_list"), QVariant());
    if (!alive)
        co_return;
    QuillonImpl &core = bind();
    const QString optionKey = windowFrameKey(core, key.type);
    const bool plain = !frame.isMaximized.value_or(false) && !frame.isFullscreen.value_or(false);
    const QStringList peers = answer.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &peerId : peers) {
        if (plain) {
            core.mainSetPeerUiOptionSync(peerId, optionKey, frame.toString());
            continue;
        }
        // The peer keeps the frame it comes back to from maximized or fullscreen.
        const auto own = LastWindowPosition::loadFromString(core.mainGetPeerUiOptionSync(peerId, optionKey));
        // Flags come from the new frame, geometry from the peer's own where it has any: a new
        // frame of 1200 by 700, maximized, over a peer's 800 by 600 stores 800 by 600, maximized.
        // Each missing number falls back to the new frame's by itself.
        LastWindowPosition peerFrame = frame;
        if (own) {
            peerFrame.width = own->width ? own->width : frame.width;
            peerFrame.height = own->height ? own->height : frame.height;
            peerFrame.offsetWidth = own->offsetWidth ? own->offsetWidth : frame.offsetWidth;
            peerFrame.offsetHeight = own->offsetHeight ? own->offsetHeight : frame.offsetHeight;
        }
        core.mainSetPeerUiOptionSync(peerId, optionKey, peerFrame.toString());
    }
}

QCoro::Task<void> WindowFrames::flushPendingSaves()
{
    // Keys are collected first, because saveNow suspends and m_saves may gain entries meanwhile,
    // which would upset a running iterator.
    QList<SaveKey> pending;
    for (auto it = m_saves.cbegin(); it != m_saves.cend(); ++it) {
        if (it.value()->timer.isActive())
            pending.append(it.key());
    }
    QPointer<WindowFrames> alive(this);
    for (const SaveKey &key : pending) {
        if (!alive)
            co_return;
        co_await saveNow(key);
    }
}

// Accepts the saved position when enough of the window would show to grab it, else gives none, and
// the caller centres instead. An incomplete position also gives none.
std::optional<QPoint> WindowFrames::visiblePosition(const LastWindowPosition &frame, QSize size) const
{
    if (!frame.offsetWidth || !frame.offsetHeight)
        return std::nullopt;
    const double left = *frame.offsetWidth;
    const double top = *frame.offsetHeight;
    const QPoint position(qRound(left), qRound(top));
    const QList<engine::ScreenInfo> screens = m_platform.windowSize ? m_platform.windowSize->screens() : QList<engine::ScreenInfo>{};
    if (screens.isEmpty()) {
        // With no screen list a square of kFallbackScreenExtent stands in for the screen. The left
        // edge may be negative as long as the right edge still reaches kMinVisible, but a negative
        // top is refused because it would push the title bar out of sight.
        if (left + kMinVisible > kFallbackScreenExtent || top + kMinVisible > kFallbackScreenExtent
            || left + size.width() - kMinVisible < 0 || top < 0)
            return std::nullopt;
        return position;
    }
    const QRectF rect(left, top, size.width(), size.height());
    for (const auto &screen : screens) {
        // The overlap has to be large enough on one screen by itself; parts on two screens are not
        // added up. A rectangle that misses the screen gives an empty overlap and fails both
        // tests.
        const QRectF overlap = rect.intersected(QRectF(screen.workArea));
        if (overlap.width() >= kMinVisible && overlap.height() >= kMinVisible)
            return position;
    }
    return std::nullopt;
}

// A stricter test than visiblePosition: the title bar must lie in one work area over its whole
// width, so a window that straddles two screens is refused here though visiblePosition may accept
// it.
std::optional<QPoint> WindowFrames::titleBarPosition(const LastWindowPosition &frame, QSize size) const
{
    if (!frame.offsetWidth || !frame.offsetHeight)
        return std::nullopt;
    const QList<engine::ScreenInfo> screens = m_platform.windowSize ? m_platform.windowSize->screens() : QList<engine::ScreenInfo>{};
    if (screens.isEmpty())
        return visiblePosition(frame, size);
    const QPoint position(qRound(*frame.offsetWidth), qRound(*frame.offsetHeight));
    for (const auto &screen : screens) {
        const QRect titleBar(position, QSize(size.width(), qRound(kTitleBarHeight * screen.scaleFactor)));
        if (screen.workArea.contains(titleBar))
            return position;
    }
    return std::nullopt;
}

// Moves the saved position by the same amount right and down. Both offsets must be set, since they
// are read without a check; restoreWindowPosition sees to that.
std::optional<QPoint> WindowFrames::cascadePosition(const LastWindowPosition &frame, double cascade, QSize size) const
{
    LastWindowPosition shifted = frame;
    *shifted.offsetWidth += cascade;
    *shifted.offsetHeight += cascade;
    if (const auto position = titleBarPosition(shifted, size))
        return position;
    // NB: the saved frame is where the window opened before was, so the
    // offset grows with every window and soon leaves the screen. It wraps
    // round within the work area that holds the saved title bar instead, so
    // each window still lands beside the one before it.
    const QList<engine::ScreenInfo> screens = m_platform.windowSize ? m_platform.windowSize->screens() : QList<engine::ScreenInfo>{};
    const QPoint saved(qRound(*frame.offsetWidth), qRound(*frame.offsetHeight));
    for (const auto &screen : screens) {
        const QRect area = screen.workArea;
        const int bar = qRound(kTitleBarHeight * screen.scaleFactor);
        // Only the screen that holds the saved title bar is used, so wrapping never carries the
        // window to another screen. Passing this test also means that the window's width and the
        // bar's height fit, which keeps both rooms below at zero or more.
        if (!area.contains(QRect(saved, QSize(size.width(), bar))))
            continue;
        // Room for the whole window where it fits, else for its title bar.
        const int roomX = area.width() - size.width();
        const int roomY = area.height() - (size.height() <= area.height() ? size.height() : bar);
        const auto wrap = [](double value, int start, int room) {
            const qint64 span = qint64(room) + 1;
            const qint64 offset = qint64(std::llround(value)) - start;
            // With start 0 and room 100 the span is 101, as both ends are allowed: 130 wraps to
            // 29. The second remainder brings negative offsets into range, so -5 becomes 96.
            return start + int(((offset % span) + span) % span);
        };
        return QPoint(wrap(*shifted.offsetWidth, area.left(), roomX), wrap(*shifted.offsetHeight, area.top(), roomY));
    }
    // Reached without screens, where visiblePosition decides about the unshifted frame, or with
    // the saved title bar in no work area, which gives none.
    return titleBarPosition(frame, size);
}

QCoro::Task<void> WindowFrames::restoreWindowPosition(WindowType type, std::optional<int64_t> windowId,
                                                      std::optional<QString> peerId, std::optional<int> display)
{
    QuillonImpl &core = bind();
    if (!core.mainGetEnv(QStringLiteral("DISABLE_QUILLON_RESTORE_WINDOW_POSITION")).isEmpty())
        co_return;
    if (isSessionKind(type) && !windowId) {
        qCWarning(lcShell) << "Error: windowId cannot be null when restoring positions for sub window";
        co_return;
    }
    const QString optionKey = windowFrameKey(core, type);
    QString text;
    bool peerFrame = false;
    // A peer's own frame comes before the kind's shared one. Which of them was found matters for
    // the cascade below.
    if (keepsPeerFrames(type) && windowId && peerId) {
        text = core.mainGetPeerUiOptionSync(*peerId, optionKey);
        peerFrame = !text.isEmpty();
    }
    if (text.isEmpty())
        text = core.getLocalUiOption(optionKey);

    std::optional<LastWindowPosition> frame = LastWindowPosition::loadFromString(text);
    if (!frame) {
        qCInfo(lcShell) << "No window position saved, trying to center the window.";
        // A session window keeps the centred frame it got at creation.
        if (!isSessionKind(type))
            m_platform.windowManager->alignToWorkArea(engine::WindowAlignment::center);
        co_return;
    }

    // Windows of one kind opened together do not cover each other.
    double cascade = 0;
    if (keepsPeerFrames(type)) {
        // A peer's own frame is not shifted by the window id, so the peer comes back where it was.
        // Window 3 with display 1 is shifted by 3 + 1 = 4 times kNewWindowOffset without a peer
        // frame, and by 1 times with one.
        if (!peerFrame && windowId)
            cascade += double(kNewWindowOffset) * double(*windowId);
        if (display)
            cascade += double(kNewWindowOffset) * *display;
    }

    // A size outside the range is replaced by the default, not clamped to the nearest limit. A
    // missing size takes the default too.
    const auto extent = [](const std::optional<double> &value, double fallback) {
        const double v = value.value_or(fallback);
        return v < kMinExtent || v > kMaxExtent ? fallback : v;
    };
    const QSize size(qRound(extent(frame->width, kDefaultWidth)), qRound(extent(frame->height, kDefaultHeight)));
    std::optional<QPoint> position;
    // cascadePosition needs both offsets. Without a shift the looser visiblePosition test applies,
    // so a window left partly off screen can return there.
    if (cascade != 0 && frame->offsetWidth && frame->offsetHeight)
        position = cascadePosition(*frame, cascade, size);
    else
        position = visiblePosition(*frame, size);
    const bool maximized = frame->isMaximized.value_or(false);
    const bool fullscreen = frame->isFullscreen.value_or(false);
    qCInfo(lcShell).noquote().nospace() << "restore lpos: " << size.width() << "/" << size.height() << ", offset:"
                                        << (position ? QString::number(position->x()) : QStringLiteral("null")) << "/"
                                        << (position ? QString::number(position->y()) : QStringLiteral("null"))
                                        << ", isMaximized: " << maximized << ", isFullscreen: " << fullscreen;

    if (isSessionKind(type))
        co_await restoreSessionFrame(*windowId, size, position, fullscreen, maximized);
    else
        restoreMainFrame(size, position, maximized);
}

// Gives a session window its normal frame now and its maximized or fullscreen state later from a
// timer, so the task ends before that state is reached.
QCoro::Task<void> WindowFrames::restoreSessionFrame(int64_t windowId, QSize size, std::optional<QPoint> position, bool fullscreen,
                                                    bool maximized)
{
    if (position) {
        setWindowFrame(windowId, QRect(*position, size));
    } else {
        // Off every screen: the saved size, centred.
        if (const auto current = windowFrame(windowId))
            setWindowFrame(windowId, QRect(current->topLeft(), size));
        centerWindow(windowId);
    }
    if (!fullscreen && !maximized)
        co_return;
    // The window takes its normal frame first, so that leaving the state
    // comes back to it.
    QTimer::singleShot(kDelayedStateMs, this, [this, windowId, fullscreen] {
        // When both flags are set, fullscreen wins and the window is not maximized.
        if (fullscreen) {
            if (isOwnWindow(windowId)) {
                StateGlobal::instance(m_engine).setFullscreen(true);
            } else {
                // A coroutine must not rely on the captures of a temporary lambda, which die once
                // the call returns, so the pointer and the id are parameters and get copied into
                // the coroutine.
                [](QPointer<WindowFrames> self, int64_t id) -> QCoro::Task<void> {
                    try {
                        if (self)
                            co_await self->callWindow(id, QStringLiteral("set_fullscreen"), QStringLiteral("true"));
                    } catch (const std::exception &e) {
                        qCWarning(lcShell) << "Failed to set fullscreen of window" << id << ":" << e.what();
                    }
                }(QPointer<WindowFrames>(this), windowId);
            }
        } else {
            maximizeWindow(windowId);
        }
    });
}

void WindowFrames::restoreMainFrame(QSize size, std::optional<QPoint> position, bool maximized)
{
    engine::WindowManager &wm = *m_platform.windowManager;
    QuillonImpl &core = bind();
    const bool incomingOnly = core.isIncomingOnly();
    const bool outgoingOnly = core.isOutgoingOnly();
    // Moves the window at the size it has at that moment; without a usable position it is centred.
    const auto place = [&wm, &position] {
        if (position)
            wm.setFrame(QRect(*position, wm.frame().size()));
        else
            wm.alignToWorkArea(engine::WindowAlignment::center);
    };
    if (maximized) {
        place();
        // Incoming-only and outgoing-only builds stay unmaximized even if the saved frame says
        // otherwise.
        if (!incomingOnly && !outgoingOnly)
            wm.maximize();
        return;
    }
    // The incoming-only build keeps its own fixed size.
    const bool keepsOwnSize = incomingOnly && !outgoingOnly;
    const auto applySize = [&wm, size, keepsOwnSize] {
        if (!keepsOwnSize)
            wm.setFrame(QRect(wm.frame().topLeft(), size));
    };
    // The size is set before placing, so that centring works with it, and again afterwards in case
    // the move to another screen changed it.
    applySize();
    place();
    applySize();
}

// An explicit screen takes precedence over any saved frame. Otherwise only the window's first tab
// restores one: with preTabCount 1 or more the window is already in place and stays there.
QCoro::Task<void> WindowFrames::setNewConnectWindowFrame(int64_t windowId, QString peerId, int preTabCount, WindowType type,
                                                         std::optional<int> display, std::optional<QRect> screenRect)
{
    if (screenRect) {
        co_await tryMoveToScreenAndSetFullscreen(screenRect);
    } else if (preTabCount == 0) {
        co_await restoreWindowPosition(type, windowId, peerId, display);
    }
}

QCoro::Task<void> WindowFrames::tryMoveToScreenAndSetFullscreen(std::optional<QRect> screenRect)
{
    if (!screenRect)
        co_return;
    StateGlobal &state = StateGlobal::instance(m_engine);
    const int64_t windowId = state.windowId();
    // A small normal frame inside the target screen: a screen starting at 1920,0 gives 1950,30
    // with 600 by 400.
    const QRect target(screenRect->left() + 30, screenRect->top() + 30, 600, 400);
    if (state.fullscreen().value()) {
        const std::optional<QRect> current = windowFrame(windowId);
        if (current && current->left() <= target.left() && current->top() <= target.top() && current->width() >= target.width()
            && current->height() >= target.height())
            co_return;
    }
    setWindowFrame(windowId, target);
    // Delayed to let the move take effect before the window goes fullscreen. With this object as
    // context, the timer does nothing if the object is destroyed first.
    QTimer::singleShot(kDelayedStateMs, this, [this] { StateGlobal::instance(m_engine).setFullscreen(true); });
}

QCoro::Task<QList<QRect>> WindowFrames::getScreenRectList()
{
    if (bind().mainCurrentIsWayland()) {
        QList<QRect> screens = co_await getScreenListWayland();
        co_return screens;
    }
    co_return getScreenListNotWayland();
}

QList<QRect> WindowFrames::getScreenListNotWayland()
{
    return parseDisplayList(bind().mainGetDisplays());
}

QCoro::Task<QList<QRect>> WindowFrames::getScreenListWayland()
{
    QList<QRect> out;
    if (!WindowGlobals::of(m_engine).thisWindowType) {
        // The main and connection-manager windows see the screens themselves.
        if (m_platform.windowSize) {
            for (const auto &screen : m_platform.windowSize->screens())
                out.append(screen.frame);
        }
        co_return out;
    }
    const QVariant answer = co_await callWindow(0, QStringLiteral("get_screen_list"), QString());
    co_return parseScreenList(answer.toString());
}

bool WindowFrames::isOwnWindow(int64_t windowId) const
{
    return windowId == StateGlobal::instance(m_engine).windowId();
}

// The session-window handler, where set, answers for every window, this one included. Without it
// only this window can be asked, through its window manager; none tells the caller that the frame
// is unknown.
std::optional<QRect> WindowFrames::windowFrame(int64_t windowId)
{
    if (m_platform.sessionWindows.frame)
        return m_platform.sessionWindows.frame(windowId);
    if (isOwnWindow(windowId) && m_platform.windowManager)
        return m_platform.windowManager->frame();
    return std::nullopt;
}

void WindowFrames::setWindowFrame(int64_t windowId, QRect frame)
{
    if (m_platform.sessionWindows.setFrame)
        m_platform.sessionWindows.setFrame(windowId, frame);
    else if (isOwnWindow(windowId) && m_platform.windowManager)
        m_platform.windowManager->setFrame(frame);
    else
        qCWarning(lcShell) << "No window" << windowId << "to set the frame of";
}

void WindowFrames::centerWindow(int64_t windowId)
{
    if (m_platform.sessionWindows.center)
        m_platform.sessionWindows.center(windowId);
    else if (isOwnWindow(windowId) && m_platform.windowManager)
        m_platform.windowManager->alignToWorkArea(engine::WindowAlignment::center);
    else
        qCWarning(lcShell) << "No window" << windowId << "to centre";
}

bool WindowFrames::isWindowMaximized(int64_t windowId)
{
    if (m_platform.sessionWindows.isMaximized)
        return m_platform.sessionWindows.isMaximized(windowId);
    // An unreachable window counts as not maximized; saveWindowPosition then asks for its frame
    // and stops when there is none.
    return isOwnWindow(windowId) && m_platform.windowManager && m_platform.windowManager->isMaximized();
}

void WindowFrames::maximizeWindow(int64_t windowId)
{
    if (m_platform.sessionWindows.maximize)
        m_platform.sessionWindows.maximize(windowId);
    else if (isOwnWindow(windowId) && m_platform.windowManager)
        m_platform.windowManager->maximize();
    else
        qCWarning(lcShell) << "No window" << windowId << "to maximize";
}

// A missing handler gives a null QVariant, which callers see as empty text rather than as an
// error. Exceptions from the handler pass through to the caller.
QCoro::Task<QVariant> WindowFrames::callWindow(int64_t windowId, QString method, QVariant argument)
{
    if (!m_platform.sessionWindows.invokeMethod) {
        qCWarning(lcShell) << "No window calls to send" << method << "to window" << windowId;
        co_return QVariant();
    }
    QVariant answer = co_await m_platform.sessionWindows.invokeMethod(windowId, method, argument);
    co_return answer;
}

namespace {

// This window's kind, id, peer and display as start-up gives them.
struct ThisWindow
{
    // The connection-manager and install windows place themselves and must
    // not take over the main window's frame.
    bool keepsFrames = false;
    WindowType type = WindowType::Main;
    std::optional<int64_t> windowId;
    std::optional<QString> peerId;
    std::optional<int> display;
};

// Tells from the start-up globals which frame belongs to this window. A window without a session
// type keeps frames only if it is the main one.
ThisWindow thisWindow(engine::Engine &engine)
{
    const WindowGlobals &globals = WindowGlobals::of(engine);
    ThisWindow out;
    if (!globals.thisWindowType) {
        out.keepsFrames = globals.thisDesktopType == DesktopType::main;
        return out;
    }
    out.keepsFrames = true;
    out.type = *globals.thisWindowType;
    out.windowId = globals.thisWindowId;
    if (keepsPeerFrames(out.type)) {
        const QJsonObject arguments = decideLaunch(globals.bootArgs).arguments;
        const QJsonValue id = arguments.value(QLatin1String("id"));
        if (id.isString())
            out.peerId = id.toString();
        const QJsonValue display = arguments.value(QLatin1String("display"));
        if (display.isDouble())
            out.display = display.toInt();
    }
    return out;
}

} // namespace

QCoro::Task<void> restoreThisWindowPosition(engine::Engine &engine)
{
    WindowFrames *frames = WindowFrames::find(engine);
    if (!frames)
        co_return;
    const ThisWindow window = thisWindow(engine);
    if (!window.keepsFrames)
        co_return;
    co_await frames->restoreWindowPosition(window.type, window.windowId, window.peerId, window.display);
}

// Gives a function that may outlive the engine and then does nothing. The captured pointer is read
// only before the co_await, so a suspended save does not depend on the function object.
std::function<QCoro::Task<void>(bool flush)> saveThisWindowPosition(engine::Engine &engine)
{
    QPointer<engine::Engine> target(&engine);
    return [target](bool flush) -> QCoro::Task<void> {
        if (!target)
            co_return;
        WindowFrames *frames = WindowFrames::find(*target);
        if (!frames)
            co_return;
        const ThisWindow window = thisWindow(*target);
        if (!window.keepsFrames)
            co_return;
        co_await frames->saveWindowPosition(window.type, window.windowId, flush);
    };
}

// Awaiting it writes the frames that still wait on a timer; the destructor of WindowFrames would
// only log them.
QCoro::Task<void> flushWindowFrames(engine::Engine &engine)
{
    if (WindowFrames *frames = WindowFrames::find(engine))
        co_await frames->flushPendingSaves();
}

} // namespace quillon::shell
