// Filters a field applies to every edit the user makes (typing, pasting,
// dropping, undo). Unlike a QValidator, which refuses a whole edit, a filter
// reshapes it: what it does not allow is dropped and the rest stays, with the
// cursor kept at the same place among the kept characters.
#pragma once

#include "ui/text_controller.h"

#include <QRegularExpression>

#include <functional>

namespace quillon::shell {

// (value before the edit, value after it) -> the value to keep.
using InputFilter = std::function<TextEditValue(const TextEditValue &before, const TextEditValue &after)>;

// Keeps only the runs of the text that pattern matches.
InputFilter allowOnly(QRegularExpression pattern);

// Keeps the text to at most maxLength UTF-16 units by cutting what the edit
// inserted (never half a surrogate pair); deleting is always allowed, also
// from a longer text the program put in.
InputFilter limitLength(int maxLength);

} // namespace quillon::shell

namespace quillon::dialogs {
using shell::allowOnly;
using shell::InputFilter;
using shell::limitLength;
} // namespace quillon::dialogs
