// Drives recognizers with synthetic pointer events on a virtual clock.
#pragma once

#include "input/gesture_arena.h"
#include "input/gesture_clock.h"
#include "input/gesture_dispatcher.h"
#include "input/gesture_recognizer.h"

#include <QHash>
#include <QStringList>

namespace tavelin::test {

using namespace std::chrono_literals;

// An arena member that only writes down what it was told: "<name>+" when it
// won, "<name>-" when it lost.
class ProbeMember : public quillon::input::GestureArenaMember
{
public:
    ProbeMember(QString name, QStringList &log) : m_name(std::move(name)), m_log(log) {}
    void acceptGesture(int) override { m_log << m_name + QLatin1Char('+'); }
    void rejectGesture(int) override { m_log << m_name + QLatin1Char('-'); }

private:
    QString m_name;
    QStringList &m_log;
};

// A recognizer that joins the arena of every pointer-down and only writes
// down whether it won; put last, it keeps other recognizers from being alone.
class ProbeRecognizer : public quillon::input::GestureRecognizer
{
public:
    ProbeRecognizer(quillon::input::GestureDispatcher &dispatcher, QStringList &log)
        : GestureRecognizer(dispatcher), m_log(log) {}
    void addAllowedPointer(const quillon::input::PointerEvent &down) override { arena().add(down.pointer, this); }
    void acceptGesture(int pointer) override { m_log << QStringLiteral("probe+%1").arg(pointer); }
    void rejectGesture(int pointer) override { m_log << QStringLiteral("probe-%1").arg(pointer); }

private:
    QStringList &m_log;
};

class GestureHarness
{
public:
    quillon::input::VirtualGestureClock clock;
    quillon::input::GestureDispatcher dispatcher{clock};
    // Take every pointer-down, in this order.
    QList<quillon::input::GestureRecognizer *> recognizers;

    qint64 now() const { return qint64(clock.now().count()); }
    void advance(std::chrono::milliseconds by) { clock.advance(by); }
    // Advances to a time counted from the harness's start.
    void at(qint64 ms) { clock.advance(std::chrono::milliseconds(ms) - clock.now()); }

    void down(int pointer, QPointF position, int buttons = quillon::input::kPrimaryButton,
              quillon::input::PointerDeviceKind kind = quillon::input::PointerDeviceKind::touch)
    {
        m_positions[pointer] = position;
        m_buttons[pointer] = buttons;
        m_kinds[pointer] = kind;
        send(quillon::input::PointerEvent::Type::down, pointer, position);
    }
    void moveTo(int pointer, QPointF position) { send(quillon::input::PointerEvent::Type::move, pointer, position); }
    void moveBy(int pointer, QPointF by) { moveTo(pointer, m_positions.value(pointer) + by); }
    void up(int pointer) { send(quillon::input::PointerEvent::Type::up, pointer, m_positions.value(pointer)); }
    void cancel(int pointer) { send(quillon::input::PointerEvent::Type::cancel, pointer, m_positions.value(pointer)); }

private:
    void send(quillon::input::PointerEvent::Type type, int pointer, QPointF position)
    {
        quillon::input::PointerEvent event;
        event.type = type;
        event.pointer = pointer;
        event.timeStamp = clock.now();
        event.position = position;
        // The view sits at (10, 20) in the window.
        event.localPosition = position - QPointF(10, 20);
        event.delta = position - m_positions.value(pointer);
        event.buttons = m_buttons.value(pointer, quillon::input::kPrimaryButton);
        event.kind = m_kinds.value(pointer, quillon::input::PointerDeviceKind::touch);
        m_positions[pointer] = position;
        dispatcher.handlePointerEvent(event, recognizers);
        // What the event put off until it was handled (a lone member's win).
        clock.flush();
    }

    QHash<int, QPointF> m_positions;
    QHash<int, int> m_buttons;
    QHash<int, quillon::input::PointerDeviceKind> m_kinds;
};

inline QString pointText(QPointF point)
{
    return QStringLiteral("(%1,%2)").arg(point.x()).arg(point.y());
}

} // namespace tavelin::test
