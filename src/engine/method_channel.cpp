/*
 * Passes a method call to the channel's handler and turns a missing handler or an unknown method
 * into a MethodCallError with a fixed code. Other exceptions from the handler reach the awaiting
 * caller unchanged.
 */
#include "method_channel.h"

namespace quillon::engine {

MethodCallError::MethodCallError(QString code, QString message, QVariant details)
    : std::runtime_error(QString(code + QStringLiteral(": ") + message).toStdString())
    , m_code(std::move(code))
    , m_message(std::move(message))
    , m_details(std::move(details))
{
}

MethodNotImplemented::MethodNotImplemented(const QString &method)
    : std::runtime_error(QStringLiteral("Method not implemented: %1").arg(method).toStdString())
{
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments)
{
    if (!m_handler) {
        throw MethodCallError(QStringLiteral("MissingPluginException"),
                              QStringLiteral("No implementation found for method %1 on channel %2").arg(method, m_name));
    }
    // Keep the handler alive for the call even if it is replaced meanwhile.
    const Handler handler = m_handler;
    // The handler's task is awaited inside the try block, so a MethodNotImplemented thrown after
    // the handler has suspended is translated too; returning the task unawaited would miss it.
    try {
        co_return co_await handler(method, arguments);
    } catch (const MethodNotImplemented &) {
        throw MethodCallError(QStringLiteral("NotImplemented"),
                              QStringLiteral("Method %1 is not implemented on channel %2").arg(method, m_name));
    }
}

} // namespace quillon::engine
