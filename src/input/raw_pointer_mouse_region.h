// The pointer regions around a session's views: they hand the view's mouse
// events to the session's input model (buttons, drags and hovers) and
// report the pointer entering and leaving. The camera's region only lets
// the canvas follow the pointer; a camera takes no input.
#pragma once

#include "input/input_model.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMouseEvent;
class QNativeGestureEvent;
class QWheelEvent;

namespace quillon::input {

// Qt's mouse event as the input model reads it.
MousePointerEvent mousePointerEventOf(const QMouseEvent &event);

// A wheel event without a scroll phase as the wheel's notch; none for one
// with a phase (the trackpad's).
std::optional<ScrollSignal> scrollSignalOf(const QWheelEvent &event);

// Watches the view's events; the view stays where its page's layout put it.
class RawPointerMouseRegion : public QObject
{
    Q_OBJECT

public:
    // child: the view; the region goes with it.
    RawPointerMouseRegion(std::shared_ptr<InputModel> inputModel, QWidget *child);

    QWidget *child() const { return m_child; }
    // Window positions.
    std::function<void(QPointF)> onEnter;
    std::function<void(QPointF)> onExit;
    // Run first with every press.
    std::function<void(const MousePointerEvent &)> onPointerDown;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The camera's region sends nothing to the peer.
    virtual void pointerDown(const MousePointerEvent &e);
    virtual void pointerUp(const MousePointerEvent &e);
    virtual void pointerMove(const MousePointerEvent &e);
    virtual void pointerHover(const MousePointerEvent &e);

    std::weak_ptr<InputModel> m_inputModel;

private:
    // True when the event was the trackpad's or the wheel's.
    bool wheelEvent(const QWheelEvent &event);
    bool nativeGesture(const QNativeGestureEvent &event);

    QPointer<QWidget> m_child;
    // The pinch since its Begin: 1 + the sum of the zoom values.
    double m_pinchScale = 1.0;
    // Where the pointer was last seen over the view; a leave has no position.
    QPointF m_lastWindowPosition;
};

class CameraRawPointerMouseRegion : public RawPointerMouseRegion
{
    Q_OBJECT

public:
    using RawPointerMouseRegion::RawPointerMouseRegion;

protected:
    void pointerDown(const MousePointerEvent &e) override;
    void pointerUp(const MousePointerEvent &) override {}
    void pointerMove(const MousePointerEvent &) override {}
    void pointerHover(const MousePointerEvent &e) override;
};

} // namespace quillon::input
