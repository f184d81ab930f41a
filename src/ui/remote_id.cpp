/*
 * Turns typed or pasted remote ids into their grouped display form and back into compact text. The
 * edit filter runs each changed text through formatID, which groups it only if isWholeNumberId
 * accepts it, and then works out the caret.
 */
#include "ui/remote_id.h"

#include <QRegularExpression>
#include <QStringList>

namespace quillon::shell {

namespace {

// White space as Unicode counts it: no-break and ideographic spaces too.
const QRegularExpression &blanks()
{
    static const QRegularExpression pattern(QStringLiteral("\\s"), QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

} // namespace

bool isWholeNumberId(const QString &compact)
{
    // A number beyond 64 bits leaves ok false. Hexadecimal is read as unsigned, decimal as signed.
    bool ok = false;
    if (compact.startsWith(QLatin1String("0x")))
        compact.mid(2).toULongLong(&ok, 16);
    else
        compact.toLongLong(&ok, 10);
    // The number parsers skip blanks and take a second sign; ids have neither.
    static const QRegularExpression shape(QStringLiteral("^([+-]?[0-9]+|0x[0-9a-fA-F]+)$"));
    return ok && shape.match(compact).hasMatch();
}

QString formatID(const QString &text)
{
    QString compact = text;
    compact.remove(blanks());
    QString suffix;
    // The first suffix is a backslash and the letter r, two characters like "/r", so one chop fits
    // both.
    if (compact.endsWith(QLatin1String("\\r")) || compact.endsWith(QLatin1String("/r"))) {
        suffix = compact.right(2);
        compact.chop(2);
    }
    if (!isWholeNumberId(compact))
        return text;
    if (compact.size() <= 3)
        return compact + suffix;
    QStringList groups;
    // Seven digits start with a group of one: "1 234 567". Six leave 0, which would put an empty
    // group and a space in front.
    qsizetype first = compact.size() % 3;
    if (first == 0)
        first = 3;
    groups.append(compact.left(first));
    for (qsizetype at = first; at < compact.size(); at += 3)
        groups.append(compact.mid(at, 3));
    return groups.join(QLatin1Char(' ')) + suffix;
}

QString trimID(const QString &text)
{
    QString trimmed = text;
    return trimmed.remove(blanks());
}

TextEditValue IDTextInputFormatter::operator()(const TextEditValue &before, const TextEditValue &after) const
{
    if (after.text.isEmpty())
        return TextEditValue{QString(), {0, 0}};
    if (after.text == before.text)
        return after;
    // Typing 2 into "134" gives "1234" with the caret at 2, so 2 from the end; "1 234" has 5
    // characters, so it lands at 3.
    const int fromEnd = int(after.text.size()) - after.selection.cursor;
    const QString formatted = formatID(after.text);
    const int caret = qBound(0, int(formatted.size()) - fromEnd, int(formatted.size()));
    return TextEditValue{formatted, {caret, caret}};
}

} // namespace quillon::shell
