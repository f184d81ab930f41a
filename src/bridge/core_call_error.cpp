/*
 * Builds the error text of core calls and turns a caught exception pointer into text for logs.
 */
#include "core_call_error.h"

namespace quillon {

// The base is initialised before the members, so the text for what() is formatted before code and
// message are moved from.
CoreCallError::CoreCallError(QString code, QString message, QVariant details)
    : std::runtime_error(QStringLiteral("CoreCallError(code: %1, message: %2)").arg(code, message).toStdString())
    , m_code(std::move(code))
    , m_message(std::move(message))
    , m_details(std::move(details))
{
}

QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace quillon
