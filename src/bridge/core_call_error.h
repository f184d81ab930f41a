// Errors of calls into the core library.
#pragma once

#include <QString>
#include <QVariant>

#include <exception>
#include <stdexcept>

namespace quillon {

// The failure of a core call. Synchronous calls use the codes
// "EXECUTE_SYNC" (the core reported failure) and "EXECUTE_SYNC_ABORT"
// (the call itself, or reading its result, failed).
class CoreCallError : public std::runtime_error
{
public:
    CoreCallError(QString code, QString message, QVariant details = {});

    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    // Invalid when the core gave none.
    const QVariant &details() const { return m_details; }

private:
    QString m_code;
    QString m_message;
    QVariant m_details;
};

// A symbol the binding needs is not exported by the loaded core library.
class SymbolLookupError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An argument that cannot be put on the wire (for example a bad session id).
class WireFormatError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// Any other failure of the wire's own rules: unsupported reply actions,
// unknown variants, wrong item counts, a stream that ended early.
class WireError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The text of a failure caught as an exception pointer, for logs.
QString errorText(const std::exception_ptr &error);

} // namespace quillon
