/*
 * Watches one view as an event filter and turns its mouse, wheel and trackpad events into calls on
 * the session's input model. Mouse events pass through the virtual pointer methods, of which the
 * camera's class keeps only the hover; wheel and native gesture events go to the model directly.
 * The model is held weakly and locked for each use, so an event that comes after it has gone has
 * no effect on it. The scroll and pinch paths share m_pinchScale, and m_lastWindowPosition gives a
 * leave its position.
 */
#include "input/raw_pointer_mouse_region.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include <algorithm>

namespace quillon::input {

MousePointerEvent mousePointerEventOf(const QMouseEvent &event)
{
    MousePointerEvent e;
    e.windowPosition = event.scenePosition();
    e.localPosition = event.position();
    e.buttons = int(event.buttons());
    e.button = int(event.button());
    // A mouse event Qt made from a touch is the touch screen's, not a mouse's.
    const QPointingDevice *device = event.pointingDevice();
    // An event without a device counts as the mouse's; a device of a type not listed is unknown.
    switch (device ? device->type() : QInputDevice::DeviceType::Mouse) {
    case QInputDevice::DeviceType::Mouse: e.kind = PointerDeviceKind::mouse; break;
    case QInputDevice::DeviceType::TouchScreen: e.kind = PointerDeviceKind::touch; break;
    case QInputDevice::DeviceType::TouchPad: e.kind = PointerDeviceKind::trackpad; break;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush: e.kind = PointerDeviceKind::stylus; break;
    default: e.kind = PointerDeviceKind::unknown; break;
    }
    return e;
}

// An angle delta of (0, 120) gives the signal (0, -120). An event with a phase gives none, which
// sends wheelEvent on to its pan handling.
std::optional<ScrollSignal> scrollSignalOf(const QWheelEvent &event)
{
    if (event.phase() != Qt::NoScrollPhase)
        return std::nullopt;
    // Qt's angle is positive away from the user; the scroll delta is positive down.
    return ScrollSignal{-QPointF(event.angleDelta())};
}

RawPointerMouseRegion::RawPointerMouseRegion(std::shared_ptr<InputModel> inputModel, QWidget *child)
    : QObject(child)
    , m_inputModel(inputModel)
    , m_child(child)
{
    // Without tracking, Qt reports moves only while a button is down, and pointerHover would never
    // run.
    child->setMouseTracking(true);
    child->installEventFilter(this);
}

// Mouse, enter, leave and resize events are passed on after being seen, so the view still gets
// them. Wheel and native gesture events stop here when their handler returns true.
bool RawPointerMouseRegion::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_child)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends this in place of the second press of a double click; without the case the model
    // would get a release with no press before it.
    case QEvent::MouseButtonDblClick: {
        const MousePointerEvent e = mousePointerEventOf(*static_cast<QMouseEvent *>(event));
        m_lastWindowPosition = e.windowPosition;
        if (onPointerDown)
            onPointerDown(e);
        pointerDown(e);
        break;
    }
    case QEvent::MouseButtonRelease: {
        const MousePointerEvent e = mousePointerEventOf(*static_cast<QMouseEvent *>(event));
        m_lastWindowPosition = e.windowPosition;
        pointerUp(e);
        break;
    }
    case QEvent::MouseMove: {
        const MousePointerEvent e = mousePointerEventOf(*static_cast<QMouseEvent *>(event));
        m_lastWindowPosition = e.windowPosition;
        if (e.buttons)
            pointerMove(e);
        else
            pointerHover(e);
        break;
    }
    case QEvent::Enter: {
        const auto *enter = static_cast<QEnterEvent *>(event);
        m_lastWindowPosition = enter->scenePosition();
        if (onEnter)
            onEnter(m_lastWindowPosition);
        break;
    }
    case QEvent::Leave:
        if (onExit)
            onExit(m_lastWindowPosition);
        break;
    case QEvent::Wheel: return wheelEvent(*static_cast<QWheelEvent *>(event));
    case QEvent::NativeGesture: return nativeGesture(*static_cast<QNativeGestureEvent *>(event));
    case QEvent::Resize:
        if (auto model = m_inputModel.lock())
            model->updateImageWidgetSize(QSizeF(m_child->size()));
        break;
    default: break;
    }
    return false;
}

bool RawPointerMouseRegion::wheelEvent(const QWheelEvent &event)
{
    auto model = m_inputModel.lock();
    if (!model)
        return false;
    if (const std::optional<ScrollSignal> notch = scrollSignalOf(event)) {
        model->onPointerSignalImage(*notch);
        return true;
    }
    // The fingers follow the content as Qt reports it: the pixel delta is the pan.
    PanZoomEvent e;
    e.windowPosition = event.scenePosition();
    switch (event.phase()) {
    case Qt::ScrollBegin: model->onPointerPanZoomStart(e); break;
    case Qt::ScrollUpdate:
        e.panDelta = QPointF(event.pixelDelta());
        // A pinch under way keeps its scale: only its own events change it.
        e.scale = m_pinchScale;
        model->onPointerPanZoomUpdate(e);
        break;
    case Qt::ScrollEnd: model->onPointerPanZoomEnd(e); break;
    default: break; // momentum: the model flings by itself
    }
    // Momentum is taken as well, though nothing is sent for it, so that it does not scroll the
    // view or its parents.
    return true;
}

bool RawPointerMouseRegion::nativeGesture(const QNativeGestureEvent &event)
{
    auto model = m_inputModel.lock();
    if (!model)
        return false;
    PanZoomEvent e;
    e.windowPosition = event.scenePosition();
    switch (event.gestureType()) {
    case Qt::BeginNativeGesture:
        m_pinchScale = 1.0;
        model->onPointerPanZoomStart(e);
        return true;
    case Qt::ZoomNativeGesture:
        // Each event carries a change, not a total: values of 0.25 and 0.25 after the start give
        // scales of 1.25 and then 1.5.
        m_pinchScale += event.value();
        e.scale = m_pinchScale;
        model->onPointerPanZoomUpdate(e);
        return true;
    case Qt::EndNativeGesture:
        // Back to 1 when the pinch ends, so that a later two-finger scroll in wheelEvent reports a
        // pan without zoom.
        m_pinchScale = 1.0;
        model->onPointerPanZoomEnd(e);
        return true;
    default: return false;
    }
}

void RawPointerMouseRegion::pointerDown(const MousePointerEvent &e)
{
    if (auto model = m_inputModel.lock())
        model->onPointDownImage(e);
}

void RawPointerMouseRegion::pointerUp(const MousePointerEvent &e)
{
    if (auto model = m_inputModel.lock())
        model->onPointUpImage(e);
}

void RawPointerMouseRegion::pointerMove(const MousePointerEvent &e)
{
    if (auto model = m_inputModel.lock())
        model->onPointMoveImage(e);
}

void RawPointerMouseRegion::pointerHover(const MousePointerEvent &e)
{
    if (auto model = m_inputModel.lock())
        model->onPointHoverImage(e);
}

void CameraRawPointerMouseRegion::pointerDown(const MousePointerEvent &)
{
    // onPointerDown has run; a camera takes no buttons.
}

void CameraRawPointerMouseRegion::pointerHover(const MousePointerEvent &e)
{
    // The y is kept from going negative: a hover at (40, -3) is handed on as (40, 0).
    if (auto model = m_inputModel.lock())
        model->handlePointerDevicePos(QStringLiteral("mouse"), e.windowPosition.x(), std::max(0.0, e.windowPosition.y()), true, QString());
}

} // namespace quillon::input
