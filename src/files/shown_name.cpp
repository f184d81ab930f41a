/*
 * Copies the text up to the first control, then rewrites the rest character by character; text
 * without a control is returned as it came.
 */
#include "files/shown_name.h"

namespace quillon::files {

// Named: a unity build merges the anonymous namespaces of its files.
namespace shown_name_parts {

bool reorders(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace shown_name_parts

QString shownName(const QString &text)
{
    qsizetype at = 0;
    while (at < text.size() && !shown_name_parts::reorders(text.at(at).unicode()))
        ++at;
    if (at == text.size())
        return text;
    QString out = text.left(at);
    for (; at < text.size(); ++at) {
        const char16_t c = text.at(at).unicode();
        // The code takes four upper-case hex digits, so U+202E becomes "[U+202E]".
        if (shown_name_parts::reorders(c))
            out += QStringLiteral("[U+%1]").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        else
            out += QChar(c);
    }
    return out;
}

} // namespace quillon::files
