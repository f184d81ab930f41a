// How another remote window's view maps pointer positions, as one window
// hands it to another during a drag that crosses between them: the
// window's frame, a snapshot of its canvas, its cursor offset and the
// peer displays it shows. The records travel as JSON texts whose keys keep
// a fixed order and whose numbers are written as reals (800.0).
#pragma once

#include "session/canvas_model.h"

#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <optional>

namespace quillon::session {

class CursorModel;

struct CanvasCoords
{
    double x = 0;
    double y = 0;
    double scale = 1;
    double scrollX = 0;
    double scrollY = 0;
    ScrollStyle scrollStyle = ScrollStyle::scrollauto;
    QSizeF size{0, 0};

    static CanvasCoords fromCanvasModel(const CanvasModel &model);
    QString toJson() const;
    // None when a key is missing or not of its kind.
    static std::optional<CanvasCoords> fromJson(const QJsonObject &object);
    bool operator==(const CanvasCoords &) const = default;
};

struct CursorCoords
{
    QPointF offset;

    static CursorCoords fromCursorModel(const CursorModel &model);
    QString toJson() const;
    static std::optional<CursorCoords> fromJson(const QJsonObject &object);
    bool operator==(const CursorCoords &) const = default;
};

struct RemoteWindowCoords
{
    // Screen pixels.
    QRect windowRect;
    CanvasCoords canvas;
    CursorCoords cursor;
    // The shown displays, in the peer's coordinates.
    QRect remoteRect;
    // The receiver's: this window's frame's top-left minus its own; never sent.
    QPointF offset;

    QString toJson() const;
    static std::optional<RemoteWindowCoords> fromJson(const QJsonObject &object);
    static std::optional<RemoteWindowCoords> fromJson(const QString &text);
    static QString rectToJson(const QRect &rect);
    static std::optional<QRect> rectFromJson(const QJsonObject &object);
};

// The first record whose frame, placed at its offset, contains the window
// position (x, y) in logical pixels at the ratio r; none without one.
std::optional<RemoteWindowCoords> findRemoteCoords(const QList<RemoteWindowCoords> &list, double x, double y, double r);

// The other remote windows' records and this window's frame (none when it
// cannot be read, and then no records either).
struct RemoteCoordsAndFrame
{
    QList<RemoteWindowCoords> others;
    std::optional<QRect> frame;
};

} // namespace quillon::session
