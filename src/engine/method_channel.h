// Named channels between the app and the runner's native code: the app
// invokes a method with arguments and awaits the answer.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>
#include <stdexcept>

namespace quillon::engine {

// The failure of a method call, as the native side reports it.
class MethodCallError : public std::runtime_error
{
public:
    MethodCallError(QString code, QString message, QVariant details = {});
    QString code() const { return m_code; }
    QString message() const { return m_message; }
    QVariant details() const { return m_details; }

private:
    QString m_code;
    QString m_message;
    QVariant m_details;
};

// Thrown by a handler for a method it does not know.
class MethodNotImplemented : public std::runtime_error
{
public:
    explicit MethodNotImplemented(const QString &method);
};

class MethodChannel
{
public:
    using Handler = std::function<QCoro::Task<QVariant>(const QString &method, const QVariant &arguments)>;

    explicit MethodChannel(QString name) : m_name(std::move(name)) {}

    QString name() const { return m_name; }

    // The native side; one handler per channel, the last one set wins.
    void setMethodCallHandler(Handler handler) { m_handler = std::move(handler); }
    bool hasHandler() const { return bool(m_handler); }

    // Throws MethodCallError ("MissingPluginException" when nobody answers,
    // "NotImplemented" for an unknown method).
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {});

private:
    QString m_name;
    Handler m_handler;
};

} // namespace quillon::engine
