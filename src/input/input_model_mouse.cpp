// The mouse half of the input model: pointer events over the remote view
// mapped through the canvas into the peer's coordinates and sent as mouse
// messages, the guard against fighting the peer's own cursor moves, and
// drags that cross into another remote window.
#include "input/input_model.h"

#include "input/input_log.h"

#include "bridge/core_call_error.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/multi_window.h"
#include "session/canvas_model.h"
#include "session/cursor_model.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "shell/multi_window_manager.h"

#include <QPointer>
#include <QTimer>

#include <bit>
#include <cmath>

namespace quillon::input {

namespace {

// Turns each pointer event into button and move steps by comparing its button mask with the
// previous one, then sends each step to the core as a small JSON text. The handlers pass the steps
// from _getMouseEvent to handleMouse, or button steps to m_relativeMouse in relative mode. Under
// handleMouse, processEventToPeer applies the guard, keeps pressedButtons and has the position
// mapped; an empty result at any stage means nothing is sent. A press arms the fetch of the other
// windows' coordinates, the first move after it starts the fetch, and later moves use the answer
// once it has arrived.
const QString kMouseDown = QStringLiteral("mousedown");
const QString kMouseUp = QStringLiteral("mouseup");
const QString kMouseMove = QStringLiteral("mousemove");
// Both loops in _getMouseEvent walk this order, so buttons that change in one event are reported
// from the lowest bit up.
constexpr int kButtonBits[] = {1, 2, 4, 8, 16};

// A mouse call nobody waits for: the pointer path never waits on the core.
QCoro::Task<void> sendMouseDetached(QCoro::Task<void> call)
{
    try {
        co_await std::move(call);
    } catch (...) {
        qCWarning(lcInput).noquote() << QStringLiteral("sessionSendMouse failed: ") + errorText(std::current_exception());
    }
}

void appendMember(QString &out, QLatin1String key, const QString &value)
{
    // A size above 1 means something already follows the opening brace, so a comma is needed; the
    // caller must therefore have written the brace first.
    out += out.size() > 1 ? QStringLiteral(",\"") : QStringLiteral("\"");
    out += key;
    out += QStringLiteral("\":\"");
    // The values are names and decimal numbers; quote what could break the text anyway.
    for (const QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
}

QString truncatedText(double v)
{
    // Truncation goes toward zero, so 10.9 gives "10" and -0.5 gives "0".
    return QString::number(qint64(std::trunc(v)));
}

} // namespace

// Names exactly one button. No button (0) and combinations such as 3 give an empty string, which
// callers test to tell a nameable button from the rest.
QString mouseButtonsName(int buttons)
{
    switch (buttons) {
    case 1: return mouseButtonName(MouseButtons::left);
    case 2: return mouseButtonName(MouseButtons::right);
    case 4: return mouseButtonName(MouseButtons::wheel);
    case 8: return mouseButtonName(MouseButtons::back);
    case 16: return mouseButtonName(MouseButtons::forward);
    default: return QString();
    }
}

QString InputModel::modify(const QString &messageText) const
{
    if (!(ctrl || shift || alt || command))
        return messageText;
    // Cuts the closing brace so members can be appended, then puts it back at the end; the text
    // must end in that brace. With ctrl held, {"x":"5"} becomes {"x":"5","ctrl":"true"}. Modifiers
    // that are up are left out rather than sent as false.
    QString out = messageText.chopped(1);
    const bool empty = out == QLatin1String("{");
    auto add = [&](bool on, const char *key) {
        if (!on)
            return;
        // Only the first member added to an empty object goes without a comma; once it is in, out
        // is longer than the lone brace.
        out += empty && out.size() == 1 ? QStringLiteral("\"") : QStringLiteral(",\"");
        out += QLatin1String(key) + QStringLiteral("\":\"true\"");
    };
    add(ctrl, "ctrl");
    add(shift, "shift");
    add(alt, "alt");
    add(command, "command");
    return out + QLatin1Char('}');
}

QString InputModel::mouseMessageText(const MouseMessage &message) const
{
    QString out;
    out.reserve(96);
    out += QLatin1Char('{');
    appendMember(out, QLatin1String("buttons"), message.buttons);
    appendMember(out, QLatin1String("type"), message.type);
    appendMember(out, QLatin1String("x"), message.x);
    appendMember(out, QLatin1String("y"), message.y);
    out += QLatin1Char('}');
    return modify(out);
}

bool InputModel::isViewOnly() const
{
    auto s = session();
    return s && s->ffiModel->viewOnly;
}

bool InputModel::showMyCursor() const
{
    auto s = session();
    return s && s->ffiModel->showMyCursor;
}

std::optional<QString> InputModel::peerPlatform() const
{
    auto s = session();
    return s ? std::optional<QString>(s->ffiModel->pi.platform) : std::nullopt;
}

double InputModel::devicePixelRatio() const
{
    auto s = session();
    return s ? s->canvasModel->devicePixelRatio : 1.0;
}

bool InputModel::useEdgeScroll() const
{
    auto s = session();
    return s && s->canvasModel->scrollStyle == session::ScrollStyle::scrolledge;
}

// View-only with the own cursor shown still lets pointer events through, so the handlers test this
// pair and not viewOnly alone. Without a session it is false, and handleMouse then drops the event
// itself.
bool InputModel::viewOnlyWithoutMyCursor() const
{
    auto s = session();
    return s && s->ffiModel->viewOnly && !s->ffiModel->showMyCursor;
}

// ---------------------------------------------------------------- handlers

void InputModel::onPointDownImage(const MousePointerEvent &e)
{
    const bool mouse = e.kind == PointerDeviceKind::mouse;
    qCDebug(lcInput).noquote() << QStringLiteral("onPointDownImage ") + (mouse ? QStringLiteral("mouse") : QStringLiteral("other"));
    stopFling = true;
    // Coordinates from an earlier drag are dropped before any early return, since windows may have
    // moved since. Raising the generation makes a fetch still under way from the previous press
    // discard its answer instead of filling the lists just cleared.
    fetchWindowCoordsOnMove = true;
    otherWindowCoords.clear();
    currentWindowFrame.reset();
    ++m_coordsGeneration;
    if (viewOnlyWithoutMyCursor() || isViewCamera())
        return;
    if (mouse)
        isPhysicalMouse.set(true);
    if (relativeMouseMode.value())
        m_relativeMouse->updatePointerRegionTopLeftGlobal(e.windowPosition, e.localPosition);
    // A press by another device kind turns the physical mouse off, and moves are ignored until a
    // mouse press or hover turns it on again.
    if (!mouse)
        isPhysicalMouse.set(false);
    if (!isPhysicalMouse.value())
        return;
    for (const MouseEventMap &map : _getMouseEvent(e, kMouseDown)) {
        if (relativeMouseMode.value())
            m_relativeMouse->sendRelativeMouseButton(map.buttons, map.type);
        else
            handleMouse(map, e.windowPosition);
    }
}

void InputModel::onPointUpImage(const MousePointerEvent &e)
{
    // A press released without a move in between never asks for the other windows' coordinates.
    fetchWindowCoordsOnMove = false;
    if (viewOnlyWithoutMyCursor() || isViewCamera())
        return;
    if (relativeMouseMode.value())
        m_relativeMouse->updatePointerRegionTopLeftGlobal(e.windowPosition, e.localPosition);
    if (e.kind != PointerDeviceKind::mouse || !isPhysicalMouse.value())
        return;
    for (const MouseEventMap &map : _getMouseEvent(e, kMouseUp)) {
        if (relativeMouseMode.value())
            m_relativeMouse->sendRelativeMouseButton(map.buttons, map.type);
        else
            handleMouse(map, e.windowPosition);
    }
}

void InputModel::onPointMoveImage(const MousePointerEvent &e)
{
    if (viewOnlyWithoutMyCursor() || isViewCamera() || e.kind != PointerDeviceKind::mouse)
        return;
    if (relativeMouseMode.value())
        m_relativeMouse->updatePointerRegionTopLeftGlobal(e.windowPosition, e.localPosition);
    // The flag is cleared before the fetch starts, so a drag asks once, on its first move, and not
    // on every move.
    if (fetchWindowCoordsOnMove) {
        fetchWindowCoordsOnMove = false;
        fetchWindowCoords();
    }
    if (!isPhysicalMouse.value())
        return;
    // True means relative mode has dealt with the move, so no absolute position may follow.
    // lastButtons is then left as it was, and a button change is found at the next event that
    // reaches _getMouseEvent.
    if (m_relativeMouse->handleRelativeMouseMove(e.localPosition))
        return;
    const bool edge = useEdgeScroll();
    for (const MouseEventMap &map : _getMouseEvent(e, kMouseMove))
        handleMouse(map, e.windowPosition, edge);
}

void InputModel::onPointHoverImage(const MousePointerEvent &e)
{
    stopFling = true;
    if (viewOnlyWithoutMyCursor() || e.kind != PointerDeviceKind::mouse)
        return;
    if (relativeMouseMode.value())
        m_relativeMouse->updatePointerRegionTopLeftGlobal(e.windowPosition, e.localPosition);
    // Unlike a drag move, a hover switches the physical mouse back on, so the mouse works again
    // after a touch without needing a click.
    isPhysicalMouse.set(true);
    if (m_relativeMouse->handleRelativeMouseMove(e.localPosition))
        return;
    // A hover is a move without buttons; a camera sends nothing.
    if (isViewCamera())
        return;
    const bool edge = useEdgeScroll();
    for (const MouseEventMap &map : _getMouseEvent(e, kMouseMove))
        handleMouse(map, e.windowPosition, edge);
}

QList<MouseEventMap> InputModel::_getMouseEvent(const MousePointerEvent &e, const QString &type)
{
    const int before = lastButtons;
    const int now = e.buttons;
    // Bits that went away are releases and new bits are presses. Going from 1 to 3 presses 2;
    // going from 1 to 2 releases 1 and presses 2, with the release listed first.
    int released = before & ~now;
    int pressed = now & ~before;
    // A press or release lastButtons already counted still names its button.
    if (type == kMouseDown && !pressed && !released)
        pressed = e.button;
    if (type == kMouseUp && !pressed && !released)
        released = e.button;
    lastButtons = now;
    QList<MouseEventMap> out;
    for (int bit : kButtonBits) {
        if (released & bit)
            out.append({bit, kMouseUp});
    }
    for (int bit : kButtonBits) {
        if (pressed & bit)
            out.append({bit, kMouseDown});
    }
    // A move is reported only when no button changed; otherwise the button steps take its place.
    // Its mask may hold several bits.
    if (out.isEmpty() && type == kMouseMove)
        out.append({now, kMouseMove});
    // Relative releases bypass processEventToPeer, which clears these bits for absolute ones, so
    // they are cleared here. Doing it in absolute mode too would make releasesHeld false there,
    // and a release could be dropped by the guard or outside the displays.
    if (relativeMouseMode.value()) {
        for (const MouseEventMap &map : out) {
            if (map.type == kMouseUp)
                pressedButtons &= ~map.buttons;
        }
    }
    return out;
}

std::optional<MouseMessage> InputModel::handleMouse(const MouseEventMap &map, QPointF windowPosition, bool edgeScroll, bool moveCanvas,
                                                    bool onExit)
{
    // The two flags change places between the signatures: here moveCanvas comes before edgeScroll.
    // Both are bool, so the compiler would not notice a swap.
    std::optional<MouseMessage> message = processEventToPeer(map, windowPosition, moveCanvas, edgeScroll, onExit);
    if (!message)
        return std::nullopt;
    auto s = session();
    if (!s)
        return std::nullopt;
    sendMouseDetached(s->core().sessionSendMouse(m_sessionId, mouseMessageText(*message)));
    return message;
}

std::optional<MouseMessage> InputModel::processEventToPeer(const MouseEventMap &map, QPointF windowPosition, bool moveCanvas, bool edgeScroll,
                                                           bool onExit)
{
    if (isViewCamera() || !session())
        return std::nullopt;
    const int b = map.buttons;
    // True for the release of a single nameable button that the peer was told is down. Such a
    // release passes both the guard and a failed mapping, as the button would otherwise stay down
    // at the peer.
    const bool releasesHeld = map.type == kMouseUp && !mouseButtonsName(b).isEmpty() && (b & pressedButtons) != 0;
    const double x = windowPosition.x();
    const double y = std::max(0.0, windowPosition.y());
    // The guard is called first, even for a held release, because it also records lastMousePos.
    if (_checkPeerControlProtected(x, y) && !releasesHeld)
        return std::nullopt;
    MouseMessage message;
    if (map.type == kMouseDown) {
        message.type = QStringLiteral("down");
    } else if (map.type == kMouseUp) {
        message.type = QStringLiteral("up");
    } else if (map.type == kMouseMove) {
        movedSinceEnter = true;
    } else {
        return std::nullopt;
    }
    // Nothing moved the peer's pointer here yet: it goes to the press first.
    if (message.type == QLatin1String("down") && !movedSinceEnter) {
        lastMousePos = QPointF(x, y);
        refreshMousePos();
    }
    const bool isMove = message.type.isEmpty();
    const std::optional<QPointF> point = handlePointerDevicePos(QStringLiteral("mouse"), x, y, isMove, message.type, b, edgeScroll, moveCanvas, onExit);
    // A button the peer holds is let go wherever the pointer is: the peer
    // releases it where the last move stopped, on the displays' edge.
    if (!point && !releasesHeld)
        return std::nullopt;
    if (releasesHeld)
        pressedButtons &= ~b;
    // Only moves get coordinates. A missing point gets this far only for a held release, which is
    // not a move, so point is never read while empty.
    if (isMove) {
        message.x = truncatedText(point->x());
        message.y = truncatedText(point->y());
    }
    message.buttons = mouseButtonsName(b);
    // Recorded so that a later release counts as held and disposeSideButtonTracking can let the
    // button go.
    if (message.type == QLatin1String("down") && !message.buttons.isEmpty())
        pressedButtons |= b;
    return message;
}

std::optional<QPointF> InputModel::handlePointerDevicePos(const QString &kind, double x, double y, bool isMove, const QString &evtType,
                                                          int buttons, bool edgeScroll, bool moveCanvas, bool onExit)
{
    auto s = session();
    if (!s)
        return std::nullopt;
    session::CanvasModel &canvasModel = *s->canvasModel;
    session::CanvasCoords canvas = session::CanvasCoords::fromCanvasModel(canvasModel);
    std::optional<QRect> rect = s->ffiModel->rect;
    // Another window is looked up only for moves that have left this window's frame, and only once
    // both the coordinates and the frame have arrived.
    if (isMove && !otherWindowCoords.isEmpty() && currentWindowFrame && !_isInCurrentWindow(x, y)) {
        const double ratio = canvasModel.devicePixelRatio;
        if (const auto other = session::findRemoteCoords(otherWindowCoords, x, y, ratio)) {
            canvas = other->canvas;
            rect = other->remoteRect;
            // The pointer is over the other window now, so this window's canvas must not scroll or
            // pan and its local cursor stays as it is.
            isMove = false;
            // Offsets are in physical pixels and x in logical ones: with an offset of 1920 at
            // ratio 2, x = 1000 becomes 40 in the other window.
            x -= other->offset.x() / ratio;
            y -= other->offset.y() / ratio;
        }
    }
    x -= canvasModel.leftToEdge();
    y -= canvasModel.topToEdge();
    if (isMove) {
        if (edgeScroll)
            canvasModel.edgeScrollMouse(x, y);
        else if (moveCanvas)
            canvasModel.moveDesktopMouse(x, y);
        canvasModel.updateLocalCursor();
    }
    return _handlePointerDevicePos(kind, canvas, rect, evtType, buttons, x, y, onExit);
}

// Undoes what the canvas does to the picture: removes pan or scroll, divides by the scale, then
// adds the display's origin. With scrollauto, x = 300, canvas.x = 100 and scale 0.5, px is 400
// before the origin is added. Without a display rectangle there is nothing to map to.
std::optional<QPointF> InputModel::_handlePointerDevicePos(const QString &kind, const session::CanvasCoords &canvas,
                                                           const std::optional<QRect> &rect, const QString &evtType, int buttons, double x,
                                                           double y, bool onExit)
{
    if (!rect)
        return std::nullopt;
    const double s = canvas.scale;
    double px = 0;
    double py = 0;
    if (canvas.scrollStyle == session::ScrollStyle::scrollauto) {
        px = x - canvas.x;
        py = y - canvas.y;
    } else {
        const double w = rect->width() * s;
        const double h = rect->height() * s;
        // scrollX is a fraction of the scaled picture: with w = 2000 and scrollX = 0.25, 500 is
        // added. A picture narrower than the canvas is centred, so its left margin comes off: w =
        // 600 in a canvas of 800 takes away 100.
        px = x + w * canvas.scrollX;
        if (canvas.size.width() > w)
            px -= (canvas.size.width() - w) / 2;
        py = y + h * canvas.scrollY;
        if (canvas.size.height() > h)
            py -= (canvas.size.height() - h) / 2;
    }
    px /= s;
    py /= s;
    // Shrunk: the last visible column and row reach the display's last pixel.
    if (s > 0 && s < 1) {
        if (canvas.size.width() - x < 3)
            px += 1 / s - 1;
        if (canvas.size.height() - y < 3)
            py += 1 / s - 1;
    }
    px += rect->left();
    py += rect->top();
    if (onExit) {
        const QPointF edge = setNearestEdge(*rect, px, py);
        px = edge.x();
        py = edge.y();
    }
    return session::SessionInputModel::getPointInRemoteRect(true, peerPlatform(), kind, evtType, *rect, buttons, px, py);
}

// Moves one coordinate onto the closest side. In a 1920 by 1080 display at the origin, (1900, 500)
// is 19 from the right and becomes (1919, 500). The comparisons are strict, so a tie such as (10,
// 10) leaves the point unchanged. A point outside has a negative distance, which counts as
// closest.
QPointF InputModel::setNearestEdge(const QRect &rect, double x, double y)
{
    const double left = rect.left();
    const double top = rect.top();
    // Computed from the width because QRect::right() is already one less than left plus width; the
    // code below subtracts that 1 itself.
    const double right = double(rect.left()) + rect.width();
    const double bottom = double(rect.top()) + rect.height();
    const double dl = x - left;
    const double dr = (right - 1) - x;
    const double dt = y - top;
    const double db = (bottom - 1) - y;
    if (dl < dr && dl < dt && dl < db)
        x = left;
    else if (dr < dl && dr < dt && dr < db)
        x = right - 1;
    else if (dt < dl && dt < dr && dt < db)
        y = top;
    else if (db < dl && db < dr && db < dt)
        y = bottom - 1;
    return QPointF(x, y);
}

std::optional<MouseMessage> InputModel::tryMoveEdgeOnExit(QPointF windowPosition)
{
    // A move without buttons that may pan the canvas but not edge-scroll it, with the point
    // snapped to the nearest edge of the display.
    return handleMouse({0, kMouseMove}, windowPosition, false, true, true);
}

void InputModel::refreshMousePos()
{
    // Before any pointer event there is no position to send again: the zero
    // point would pan an overflowing canvas to its corner.
    if (!m_mousePosKnown)
        return;
    handleMouse({0, kMouseMove}, lastMousePos, useEdgeScroll());
}

// Returns true when the event must be held back. Either way the position is recorded, so
// refreshMousePos has something to repeat. The checks are skipped in view-only mode with the own
// cursor shown.
bool InputModel::_checkPeerControlProtected(double x, double y)
{
    auto s = session();
    if (s && !(s->ffiModel->viewOnly && s->ffiModel->showMyCursor)) {
        session::CursorModel &cursor = *s->cursorModel;
        if (cursor.isPeerControlProtected()) {
            lastMousePos = QPointF(x, y);
            m_mousePosKnown = true;
            return true;
        }
        if (!cursor.gotLocalControl) {
            // Local control is taken back only by a step of more than 12 on one axis, measured
            // from the previous event. Going from 100 to 110 to 120 is held back twice, while 120
            // to 140 takes control, and later events skip this test.
            if (std::abs(x - lastMousePos.x()) <= 12 && std::abs(y - lastMousePos.y()) <= 12) {
                lastMousePos = QPointF(x, y);
                m_mousePosKnown = true;
                return true;
            }
            cursor.gotLocalControl = true;
        }
    }
    lastMousePos = QPointF(x, y);
    m_mousePosKnown = true;
    return false;
}

void InputModel::updateImageWidgetSize(QSizeF size)
{
    m_relativeMouse->updateImageWidgetSize(size);
}

void InputModel::onWindowBlur()
{
    m_relativeMouse->onWindowBlur();
}

void InputModel::onWindowFocus()
{
    m_relativeMouse->onWindowFocus();
}

void InputModel::disposeSideButtonTracking()
{
    // Every button the peer was told is down goes up before the session ends.
    const int held = pressedButtons;
    // Cleared before anything is sent, so a second call finds no buttons to release.
    pressedButtons = 0;
    for (int bit : kButtonBits) {
        if (!(held & bit))
            continue;
        // Turns the bit into its index, 8 into 3, so the MouseButtons values must follow the order
        // of the bits.
        const MouseButtons button = MouseButtons(std::countr_zero(unsigned(bit)));
        // Everything is passed as parameters, which the coroutine frame keeps; captures would die
        // with the temporary lambda while the call is still suspended. One task per button means a
        // failed release does not stop the others.
        [](InputModel *self, MouseButtons button) -> QCoro::Task<void> {
            try {
                co_await self->_sendMouseUnchecked(QStringLiteral("up"), button);
            } catch (...) {
                qCWarning(lcInput).noquote() << QStringLiteral("[InputModel] failed to release side button ") + mouseButtonName(button)
                        + QStringLiteral(": ") + errorText(std::current_exception());
            }
        }(this, button);
    }
}

// ---------------------------------------------------------------- other windows

std::optional<QRect> InputModel::windowFrameOf(engine::Engine &engine)
{
    auto *plugin = engine::MultiWindow::of(engine);
    const int64_t id = engine.windowId();
    if (!plugin || !plugin->hasWindow(id))
        return std::nullopt;
    const QRect frame = plugin->frame(id);
    if (frame.isEmpty())
        return std::nullopt;
    return frame;
}

bool InputModel::_isInCurrentWindow(double x, double y) const
{
    if (!currentWindowFrame)
        return false;
    // The frame is in physical pixels and the point in logical ones: a frame 1600 wide at ratio 2
    // covers x from 0 to 800, both ends included.
    const double r = devicePixelRatio();
    return x >= 0 && x <= currentWindowFrame->width() / r && y >= 0 && y <= currentWindowFrame->height() / r;
}

// All or nothing: on any failure the result comes back without a frame, which fetchWindowCoords
// takes as a sign to leave the model unchanged.
QCoro::Task<session::RemoteCoordsAndFrame> InputModel::fillRemoteCoordsAndGetCurFrame()
{
    auto s = session();
    if (!s)
        co_return session::RemoteCoordsAndFrame();
    engine::Engine &engine = s->engine();
    const std::weak_ptr<session::FFI> weak = ffi;
    // The strong reference is let go before the wait so that a pending answer does not keep a
    // closed session alive. The weak one is tested afterwards, before engine is used again.
    s.reset();
    QList<QJsonObject> answers;
    try {
        answers = co_await shell::QuillonMultiWindowManager::instance(engine).getOtherRemoteWindowCoordsFromMain();
    } catch (...) {
        qCWarning(lcInput).noquote() << QStringLiteral("the other windows' coordinates cannot be had: ") + errorText(std::current_exception());
        co_return session::RemoteCoordsAndFrame();
    }
    if (weak.expired())
        co_return session::RemoteCoordsAndFrame();
    session::RemoteCoordsAndFrame out;
    for (const QJsonObject &answer : answers) {
        std::optional<session::RemoteWindowCoords> coords = session::RemoteWindowCoords::fromJson(answer);
        if (!coords) {
            qCWarning(lcInput) << "remote window coordinates that cannot be read; the drag stays in this window";
            co_return session::RemoteCoordsAndFrame();
        }
        out.others.append(*coords);
    }
    out.frame = windowFrameOf(engine);
    if (!out.frame) {
        qCWarning(lcInput).noquote().nospace() << "Failed to get frame of window " << engine.windowId() << ", it may be hidden";
        co_return session::RemoteCoordsAndFrame();
    }
    // The shift from this window's origin to the other's: a window at left 2000 seen from one at
    // 500 gets 1500, which handlePointerDevicePos later takes off the pointer position.
    for (session::RemoteWindowCoords &coords : out.others)
        coords.offset = QPointF(coords.windowRect.left() - out.frame->left(), coords.windowRect.top() - out.frame->top());
    co_return out;
}

void InputModel::fetchWindowCoords()
{
    // After this move, as a task of its own: the first moves of a drag map
    // through this window only.
    const std::weak_ptr<session::FFI> weak = ffi;
    const int generation = m_coordsGeneration;
    QTimer::singleShot(0, [weak, generation] {
        auto s = weak.lock();
        auto model = s ? std::dynamic_pointer_cast<InputModel>(s->inputModel) : nullptr;
        if (!model || s->isClosed())
            return;
        // The coroutine holds the model strongly, so it outlives the wait, but the session only
        // weakly, so its end can still be noticed.
        [](std::weak_ptr<session::FFI> weak, std::shared_ptr<InputModel> model, int generation) -> QCoro::Task<void> {
            session::RemoteCoordsAndFrame filled = co_await model->fillRemoteCoordsAndGetCurFrame();
            // A new press started over, or the session went.
            if (weak.expired() || model->m_coordsGeneration != generation || !filled.frame)
                co_return;
            // Both are set with no wait in between, so a move never sees the new coordinates
            // without the frame they were measured from.
            model->otherWindowCoords.append(filled.others);
            model->currentWindowFrame = filled.frame;
        }(weak, std::move(model), generation);
    });
}

} // namespace quillon::input
