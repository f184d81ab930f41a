// The text of a field, owned by its dialog or page rather than by the
// field's line edit, so that a field can be rebuilt or replaced without
// losing what was typed.
#pragma once

#include <QObject>
#include <QString>

namespace quillon::shell {

// A selection as anchor and cursor (the end that moves); equal for a bare
// cursor. Positions are UTF-16 offsets into the text.
struct TextSelection
{
    int anchor = 0;
    int cursor = 0;

    int start() const { return qMin(anchor, cursor); }
    int end() const { return qMax(anchor, cursor); }
    bool isCollapsed() const { return anchor == cursor; }
    bool operator==(const TextSelection &) const = default;
};

// A text with its selection: what an edit produces and a filter reshapes.
struct TextEditValue
{
    QString text;
    TextSelection selection;
    bool operator==(const TextEditValue &) const = default;
};

class TextController : public QObject
{
    Q_OBJECT

public:
    explicit TextController(QObject *parent = nullptr);
    explicit TextController(const QString &text, QObject *parent = nullptr);

    QString text() const { return m_value.text; }
    TextSelection selection() const { return m_value.selection; }
    const TextEditValue &value() const { return m_value; }

    // Replaces the text; the cursor goes to its end.
    void setText(const QString &text);
    // Clamped to the text.
    void setSelection(TextSelection selection);
    void setValue(TextEditValue value);
    void clear() { setText(QString()); }

Q_SIGNALS:
    // The text or the selection changed.
    void changed();

private:
    TextEditValue m_value;
};

} // namespace quillon::shell

// The dialogs' fields name them as their own.
namespace quillon::dialogs {
using shell::TextController;
using shell::TextEditValue;
using shell::TextSelection;
} // namespace quillon::dialogs
