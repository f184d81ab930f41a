// Awaited turns taken one after another in the order they were asked for.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

namespace quillon::account {

class TurnQueue : public QObject
{
    Q_OBJECT

public:
    // Held for the length of a turn; the next turn starts once it goes, also
    // when the work it guarded failed, and also after the queue has gone.
    class Turn
    {
    public:
        Turn(Turn &&other) noexcept;
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        Turn &operator=(Turn &&) = delete;
        ~Turn();

    private:
        friend class TurnQueue;
        explicit Turn(TurnQueue *queue);
        QPointer<TurnQueue> m_queue;
    };

    explicit TurnQueue(QObject *parent = nullptr);

    // Completes once every turn asked for before this one has ended (at once
    // when none is open); never when the queue is destroyed first.
    QCoro::Task<Turn> next();

Q_SIGNALS:
    void advanced();

private:
    void end();

    quint64 m_next = 0;
    quint64 m_serving = 0;
};

} // namespace quillon::account
