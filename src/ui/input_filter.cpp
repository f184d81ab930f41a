/*
 * Builds the filters as closures that take the value before and after an edit and return the one
 * to keep. Neither holds state between calls, and both work in UTF-16 units, so text and selection
 * are always adjusted together.
 */
#include "ui/input_filter.h"

#include <vector>

namespace quillon::shell {

InputFilter allowOnly(QRegularExpression pattern)
{
    return [pattern](const TextEditValue &, const TextEditValue &after) {
        const QString &text = after.text;
        std::vector<bool> kept(text.size(), false);
        auto matches = pattern.globalMatch(text);
        while (matches.hasNext()) {
            const auto match = matches.next();
            for (qsizetype i = match.capturedStart(); i < match.capturedEnd(); ++i)
                kept[i] = true;
        }
        // A position maps to the number of kept units before it.
        std::vector<int> keptBefore(text.size() + 1, 0);
        QString result;
        result.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            keptBefore[i + 1] = keptBefore[i] + (kept[i] ? 1 : 0);
            if (kept[i])
                result.append(text.at(i));
        }
        const auto map = [&](int position) { return keptBefore[qBound(0, position, int(text.size()))]; };
        return TextEditValue{result, {map(after.selection.anchor), map(after.selection.cursor)}};
    };
}

InputFilter limitLength(int maxLength)
{
    return [maxLength](const TextEditValue &before, const TextEditValue &after) {
        if (after.text.size() <= maxLength)
            return after;
        // The inserted run: what lies between the parts both texts share.
        const qsizetype shorter = qMin(before.text.size(), after.text.size());
        qsizetype prefix = 0;
        while (prefix < shorter && before.text.at(prefix) == after.text.at(prefix))
            ++prefix;
        qsizetype suffix = 0;
        // Stopping at shorter - prefix keeps the two shared parts from overlapping when letters
        // repeat, as in "aa" becoming "aaa".
        while (suffix < shorter - prefix
               && before.text.at(before.text.size() - 1 - suffix) == after.text.at(after.text.size() - 1 - suffix))
            ++suffix;
        const qsizetype inserted = after.text.size() - prefix - suffix;
        // With a limit of 5, "abcd" edited to "abXYZcd" has 3 inserted units and room for 1,
        // giving "abXcd" with the cursor at 3. A pure deletion inserts nothing and passes
        // unchanged.
        qsizetype room = qMax<qsizetype>(0, maxLength - (after.text.size() - inserted));
        room = qMin(room, inserted);
        if (room > 0 && after.text.at(prefix + room - 1).isHighSurrogate())
            --room;
        const QString text = after.text.left(prefix + room) + after.text.right(suffix);
        const int cursor = int(prefix + room);
        return TextEditValue{text, {cursor, cursor}};
    };
}

} // namespace quillon::shell
