/*
 * Turns loosely typed JSON values into a text, an integer or a double. The two number readers try
 * the JSON number first and then the text, and give none rather than a rounded or partial value;
 * integers share one check with the text form, so all integer casts stay in range.
 */
#include "files/event_values.h"

#include <cmath>

namespace quillon::files {

namespace {

bool whole(double number)
{
    // The limit sits just under the largest qint64, about 9.223e18, so a caller's cast cannot
    // overflow.
    return std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.2e18;
}

} // namespace

QString textForm(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // The cast is only the fallback: an integer stored as such keeps digits a double would
        // lose above 2^53. 3.0 gives "3", 0.5 gives "0.5".
        return whole(number) ? QString::number(value.toInteger(static_cast<qint64>(number))) : QString::number(number, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
    case QJsonValue::Object:
        return QStringLiteral("[object]");
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("null");
}

std::optional<qint64> wholeNumberOf(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (!whole(number))
            return std::nullopt;
        return value.toInteger(static_cast<qint64>(number));
    }
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    bool ok = false;
    // Base 10 with no guessing: "-5" is read, "0x10" and "1e3" are not.
    const qint64 number = text.toLongLong(&ok, 10);
    // toLongLong takes blanks around the digits; a decimal text has none.
    if (!ok || text.isEmpty() || text.front().isSpace() || text.back().isSpace() || text.front() == u'+')
        return std::nullopt;
    return number;
}

std::optional<double> numberOf(const QJsonValue &value)
{
    if (value.isDouble())
        return std::isfinite(value.toDouble()) ? std::optional<double>(value.toDouble()) : std::nullopt;
    if (!value.isString())
        return std::nullopt;
    bool ok = false;
    const double number = value.toString().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

} // namespace quillon::files
