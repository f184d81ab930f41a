// Values of the core's file-transfer events, read in their text form: an
// id or number may come as a JSON number or as its decimal text.
#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace quillon::files {

// The value as a text: a text as it is, a whole number in decimal digits,
// another number as Qt writes it, "true" or "false", "null" when absent.
QString textForm(const QJsonValue &value);
// A whole number given as a JSON number or as decimal digits (a leading
// "-" allowed); none for anything else.
std::optional<qint64> wholeNumberOf(const QJsonValue &value);
// Any number, or a text that reads as one; none for anything else.
std::optional<double> numberOf(const QJsonValue &value);

} // namespace quillon::files
