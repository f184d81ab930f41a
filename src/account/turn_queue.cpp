#include "account/turn_queue.h"

#include <QCoroSignal>

namespace quillon::account {

TurnQueue::Turn::Turn(TurnQueue *queue)
    : m_queue(queue)
{
}

TurnQueue::Turn::Turn(Turn &&other) noexcept
    : m_queue(other.m_queue)
{
    other.m_queue = nullptr;
}

TurnQueue::Turn::~Turn()
{
    if (m_queue)
        m_queue->end();
}

TurnQueue::TurnQueue(QObject *parent)
    : QObject(parent)
{
}

QCoro::Task<TurnQueue::Turn> TurnQueue::next()
{
    const quint64 ticket = m_next++;
    while (m_serving != ticket)
        co_await qCoro(this, &TurnQueue::advanced);
    co_return Turn(this);
}

void TurnQueue::end()
{
    ++m_serving;
    // Told from the event loop: a waiter woken inside this emission could end its
    // turn and tell the next one while the awaiter that woke it is still running.
    QMetaObject::invokeMethod(this, &TurnQueue::advanced, Qt::QueuedConnection);
}

} // namespace quillon::account
