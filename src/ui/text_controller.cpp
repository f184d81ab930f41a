/*
 * Keeps a text together with its selection and signals real changes only: the setters all go
 * through setValue, which clamps, compares, stores and then emits.
 */
#include "ui/text_controller.h"

namespace quillon::shell {

TextController::TextController(QObject *parent) : QObject(parent) {}

TextController::TextController(const QString &text, QObject *parent) : QObject(parent)
{
    m_value.text = text;
    m_value.selection = {int(text.size()), int(text.size())};
}

void TextController::setText(const QString &text)
{
    setValue({text, {int(text.size()), int(text.size())}});
}

void TextController::setSelection(TextSelection selection)
{
    setValue({m_value.text, selection});
}

void TextController::setValue(TextEditValue value)
{
    const int length = int(value.text.size());
    // In "abc" an anchor of 9 becomes 3 and one of -1 becomes 0.
    value.selection.anchor = qBound(0, value.selection.anchor, length);
    value.selection.cursor = qBound(0, value.selection.cursor, length);
    // Compared after clamping; the silence on equal values keeps listeners that write back from
    // looping.
    if (value == m_value)
        return;
    m_value = std::move(value);
    Q_EMIT changed();
}

} // namespace quillon::shell
