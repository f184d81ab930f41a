#include "core_call_error.h"

namespace quillon {

CoreCallError::CoreCallError(QString code, QString message, QVariant details)
    : std::runtime_error(QStringLiteral("CoreCallError(code: %1, message: %2)").arg(code, message).toStdString())
    , m_code(std::move(code))
    , m_message(std::move(message))
    , m_details(std::move(details))
{
}

} // namespace quillon
