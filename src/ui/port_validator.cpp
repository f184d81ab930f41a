/*
 * Decides whether a port field's text may stand, by pattern first and number second.
 */
#include "ui/port_validator.h"

#include <QRegularExpression>

namespace quillon::shell {

bool isPortText(const QString &text, int lowest)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^([0-9]|[1-9]\d|[1-9]\d{2}|[1-9]\d{3}|[1-5]\d{4}|6[0-4]\d{3}|65[0-4]\d{2}|655[0-2]\d|6553[0-5])$)"));
    // The pattern allows at most five digits, so toInt cannot overflow; with lowest 1, "0" matches
    // but is refused here.
    return pattern.match(text).hasMatch() && text.toInt() >= lowest;
}

PortValidator::PortValidator(int lowest, QObject *parent)
    : QValidator(parent)
    , m_lowest(lowest)
{
}

QValidator::State PortValidator::validate(QString &input, int &) const
{
    return input.isEmpty() || isPortText(input, m_lowest) ? Acceptable : Invalid;
}

} // namespace quillon::shell
