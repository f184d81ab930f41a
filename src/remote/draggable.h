// The floating panels over the remote view: the remembered position of a
// movable panel, how a panel is kept inside the window and dragged, the
// mobile action bar's size, and the quality monitor's rows.
#pragma once

#include "session/session_clock.h"

#include <QList>
#include <QPair>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>

namespace quillon::engine {
class Engine;
}

namespace quillon::session {
struct QualityMonitorData;
}

namespace quillon::remote {

// One remembered panel position, stored in a local option as "x,y".
class DraggableKeyPosition
{
public:
    using Reader = std::function<QString(const QString &key)>;
    using Writer = std::function<void(const QString &key, const QString &value)>;

    static constexpr double kInvalid = -999999;
    static constexpr std::chrono::milliseconds kStoreDelay{500};

    DraggableKeyPosition(QString key, session::SessionClock &clock, Reader read, Writer write);
    // A move still waiting for its store is written now.
    ~DraggableKeyPosition();
    DraggableKeyPosition(const DraggableKeyPosition &) = delete;
    DraggableKeyPosition &operator=(const DraggableKeyPosition &) = delete;

    static QPointF invalidMarker() { return QPointF(kInvalid, kInvalid); }
    // Two finite numbers joined by ","; anything else is the invalid marker.
    static QPointF parse(const QString &text);
    // The shortest text of each number that reads back to it, with a
    // fractional part: "20.0,80.5".
    static QString storedForm(QPointF position);

    const QString &key() const { return m_key; }
    void load();
    QPointF position() const { return m_position; }
    bool isInvalid() const { return m_position == invalidMarker(); }
    // Sets the position; it is stored once no move came for 500 ms.
    void update(QPointF position);
    // Writes a pending store at once (the window closes).
    void flush();
    // Keeps a panel of size x scale inside a window of windowSize, with a
    // band of 28 free at the bottom.
    void tryAdjust(QSizeF windowSize, double width, double height, double scale);

private:
    void store();

    const QString m_key;
    session::SessionClock &m_clock;
    Reader m_read;
    Writer m_write;
    QPointF m_position = invalidMarker();
    std::shared_ptr<session::SessionTimer> m_pendingStore;
};

// The remembered positions of one window's floating panels.
class DraggablePositions
{
public:
    DraggablePositions(session::SessionClock &clock, DraggableKeyPosition::Reader read, DraggableKeyPosition::Writer write);

    // The window's positions, made on first use over the core's local UI
    // options (tests file their own first).
    static std::shared_ptr<DraggablePositions> of(engine::Engine &engine);

    // Reads chat, mobile and iOS, in this order.
    void load();

    DraggableKeyPosition chat;
    DraggableKeyPosition mobile;
    // Loaded with the others; no panel uses it here.
    DraggableKeyPosition iOS;
};

namespace draggable {

constexpr double kBottomBand = 28;

// Where tryAdjust puts a panel of size w x h.
QPointF adjusted(QPointF position, QSizeF windowSize, QSizeF panel);
// A drag by delta, stopping at every edge of the window.
QPointF dragged(QPointF position, QPointF delta, QSizeF windowSize, QSizeF panel);

// The mobile action bar: twice the canvas scale, not below 0.85.
double mobileActionsScale(double canvasScale);
QSizeF mobileActionsSize(double scale);
// An unknown position puts the bar at the bottom centre.
QPointF mobileActionsStart(QSizeF windowSize, double scale);

} // namespace draggable

// The quality monitor's rows: label and value, labels as they are.
QList<QPair<QString, QString>> qualityMonitorRows(const session::QualityMonitorData &data);

} // namespace quillon::remote
