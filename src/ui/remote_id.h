// Remote ids as people read and type them: a numeric id in groups of three
// ("123 456 789"), and as every operation takes them (no white space). Also
// the text controller and the edit filter of every remote-id field.
#pragma once

#include "ui/input_filter.h"
#include "ui/text_controller.h"

#include <QString>

namespace quillon::shell {

// An optional sign and decimal digits, or "0x" and hexadecimal digits,
// within 64 bits; the empty text is none.
bool isWholeNumberId(const QString &compact);

// The display form of a remote id: a whole number (after its white space
// is removed) is split into groups of three counted from the right, a
// trailing "\r" or "/r" kept after them; any other text is given back
// unchanged, white space and all.
QString formatID(const QString &text);
// The id without any white space (Unicode's, no-break spaces included).
QString trimID(const QString &text);

// The text of a remote-id field. id() is the compact form; setId shows the
// display form.
class IDTextEditingController : public TextController
{
    Q_OBJECT

public:
    using TextController::TextController;

    QString id() const { return trimID(text()); }
    void setId(const QString &id) { setText(formatID(id)); }

Q_SIGNALS:
    // The field showing this text should take the keyboard (a new connection
    // is asked for from another window).
    void focusRequested();
};

// The edit filter of a remote-id field (an InputFilter): groups the digits
// of every edit as they are typed; the caret keeps its distance from the
// end of the text. A change of the selection alone passes unchanged.
struct IDTextInputFormatter
{
    TextEditValue operator()(const TextEditValue &before, const TextEditValue &after) const;
};

} // namespace quillon::shell
