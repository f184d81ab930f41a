// The pointer events the gesture arena and its recognizers consume. The view
// fills them from Qt's touch and mouse events.
#pragma once

#include <QPointF>

#include <chrono>
#include <optional>

namespace quillon::input {

enum class PointerDeviceKind { touch, mouse, stylus, invertedStylus, trackpad, unknown };

// Buttons of a pointer event; a touching finger counts as the primary button.
constexpr int kPrimaryButton = 0x01;
constexpr int kSecondaryButton = 0x02;
constexpr int kTertiaryButton = 0x04;

struct PointerEvent
{
    enum class Type { down, move, up, cancel };

    Type type = Type::down;
    int pointer = 0; // unique per touch or mouse press for the arena's lifetime
    std::chrono::milliseconds timeStamp{0};
    QPointF position;      // in the window, shared by every recognizer
    QPointF localPosition; // in the view that took the pointer
    QPointF delta;         // movement since the previous event of the pointer, in the view
    int buttons = kPrimaryButton;
    PointerDeviceKind kind = PointerDeviceKind::touch;
};

struct TapDownDetails
{
    QPointF globalPosition;
    QPointF localPosition;
    std::optional<PointerDeviceKind> kind;
};

struct TapUpDetails
{
    QPointF globalPosition;
    QPointF localPosition;
    PointerDeviceKind kind = PointerDeviceKind::touch;
};

struct LongPressDownDetails
{
    QPointF globalPosition;
    QPointF localPosition;
    std::optional<PointerDeviceKind> kind;
};

struct LongPressMoveUpdateDetails
{
    QPointF globalPosition;
    QPointF localPosition;
    QPointF offsetFromOrigin;
    QPointF localOffsetFromOrigin;
};

struct DragStartDetails
{
    QPointF globalPosition;
    QPointF localPosition;
    std::optional<PointerDeviceKind> kind;
};

struct DragUpdateDetails
{
    QPointF delta;
    QPointF globalPosition;
    QPointF localPosition;
};

// Velocities are in logical pixels per second.
struct DragEndDetails
{
    QPointF velocity;
};

struct ScaleStartDetails
{
    QPointF focalPoint;
    QPointF localFocalPoint;
    int pointerCount = 0;
};

struct ScaleUpdateDetails
{
    QPointF focalPoint;
    QPointF localFocalPoint;
    QPointF focalPointDelta; // in the view, since the previous update
    double scale = 1.0;      // since the scale started or the finger count last changed
    int pointerCount = 0;
};

struct ScaleEndDetails
{
    QPointF velocity;
    int pointerCount = 0;
};

} // namespace quillon::input
