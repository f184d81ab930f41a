// The host channel: lets the app move the system cursor by an offset, which
// its own code cannot do.
#pragma once

#include <QCoroTask>
#include <QPoint>
#include <QString>
#include <QVariant>

#include <optional>

namespace quillon::engine {
class MethodChannel;
}

namespace tavelin::runner {

// The system cursor, as the windowing system offers it.
class CursorControl
{
public:
    virtual ~CursorControl() = default;
    virtual std::optional<QPoint> position() = 0;
    virtual void setPosition(const QPoint &position) = 0;
};

// QCursor on the application's primary screen.
class QtCursorControl : public CursorControl
{
public:
    std::optional<QPoint> position() override;
    void setPosition(const QPoint &position) override;
};

// The offsets of a bumpMouse call: a map of "dx" and "dy" or a list [dx, dy];
// only 32-bit integers count, anything else is 0.
QPoint bumpOffset(const QVariant &arguments);

// Answers the channel's calls; throws MethodNotImplemented for other methods.
QCoro::Task<QVariant> handleHostCall(CursorControl &cursor, QString method, QVariant arguments);

// Installs the handler on the channel; cursor must outlive the channel's use.
void openHostChannel(quillon::engine::MethodChannel &channel, CursorControl &cursor);

} // namespace tavelin::runner
