/*
 * Runs one stream from listen to its end. Listen resolves the export, opens a port whose handler
 * owns this object, and then starts the operation with that port. Each message passes through
 * onMessage to a listener, and both an end and an error go through cancel, which closes the port
 * and so gives up that ownership. A nonzero m_port marks the stream as active.
 */
#include "wire_stream.h"

#include "bridge_log.h"
#include "core_call_error.h"
#include "engine/engine.h"

#include <QMetaObject>

namespace quillon::detail {

StreamCore::StreamCore(engine::Engine &engine, QString opName, Resolve resolve, Start start)
    : m_engine(&engine)
    , m_opName(std::move(opName))
    , m_resolve(std::move(resolve))
    , m_start(std::move(start))
{
}

StreamCore::~StreamCore()
{
    if (m_port && m_engine)
        m_engine->closePort(m_port);
}

void StreamCore::listen(OnItem onItem, OnError onError, OnDone onDone)
{
    if (m_listened)
        throw std::logic_error("Stream has already been listened to.");
    m_listened = true;
    m_onItem = std::move(onItem);
    m_onError = std::move(onError);
    m_onDone = std::move(onDone);
    if (!m_engine)
        return;
    try {
        // Resolving comes before the port is opened, so a missing export leaves no port to close.
        m_resolve();
    } catch (...) {
        // Delivered like any stream error: after listen has returned.
        auto error = std::current_exception();
        QMetaObject::invokeMethod(
            m_engine.data(), [self = shared_from_this(), error] { self->fail(error); }, Qt::QueuedConnection);
        return;
    }
    // A counter of 4 for an operation named abc gives the port name abc_4.
    const QString name = m_opName + QLatin1Char('_') + QString::number(m_engine->nextCounter(m_opName));
    // The port holds the stream alive until it ends or is cancelled.
    m_port = m_engine->openPort(name, [self = shared_from_this()](EngineValue &&message) {
        self->onMessage(std::move(message));
    });
    m_start(m_port);
}

void StreamCore::cancel()
{
    if (!m_port)
        return;
    // The member is cleared before the port is closed, because closing may release the last
    // reference to this object; nothing here may touch it afterwards.
    const EnginePort port = m_port;
    m_port = 0;
    if (m_engine)
        m_engine->closePort(port); // drops the port's hold on us last
}

void StreamCore::onMessage(EngineValue &&message)
{
    // Keep ourselves alive: finishing closes the port that holds us.
    auto self = shared_from_this();
    try {
        ReplyMessage reply = readReply(message);
        switch (reply.kind) {
        case ReplyMessage::Kind::Value:
            // Listener faults are caught inside m_onItem by runListener, so what reaches the catch
            // below is a decoding failure, and that ends the stream.
            if (m_onItem)
                m_onItem(reply.value);
            return;
        case ReplyMessage::Kind::Error:
            fail(reply.error);
            return;
        case ReplyMessage::Kind::End:
            // Closed before the listener is told, so isActive is already false inside onDone.
            cancel();
            if (m_onDone)
                runListener(m_onDone);
            return;
        }
    } catch (...) {
        fail(std::current_exception());
    }
}

void StreamCore::fail(std::exception_ptr error)
{
    cancel();
    if (m_onError)
        runListener([&] { m_onError(error); });
}

void StreamCore::runListener(const std::function<void()> &code) const
{
    try {
        code();
    } catch (...) {
        qCWarning(lcBridge).noquote() << QStringLiteral("a listener of the stream %1 failed: %2")
                                             .arg(m_opName, errorText(std::current_exception()));
    }
}

} // namespace quillon::detail
