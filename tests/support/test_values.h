// Small values and matchers that several test classes share.
#pragma once

#include <QRegularExpression>
#include <QString>

namespace tavelin::test {

// A session id as the core hands them out (UUID version 4).
inline const QString kSession = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");

// For QTest::ignoreMessage: a log line that begins with prefix.
inline QRegularExpression startsWith(const QString &prefix)
{
    return QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix));
}

} // namespace tavelin::test
