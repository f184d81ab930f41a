// The keyboard bar of a cloud desktop's touch layout: a field that soft
// keyboards and input methods type into, mirrored to the computer as text
// and Backspace keys, and a row of quick keys a soft keyboard lacks.
#pragma once

#include <QLineEdit>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace quillon::engine {
class Engine;
}

namespace quillon::cloud {

struct AccountDesktopKeyboardActions
{
    std::function<void(const QString &)> onTypeText;
    std::function<void(int code, const QList<int> &modifiers)> onKey;
    std::function<void()> onClose;
    // Given in trackpad mode only; the button is there only then.
    std::function<void()> onCursorPlacing;
};

struct QuickKey
{
    QString label; // a UI key
    int code;
    QList<int> modifiers;
};
const QList<QuickKey> &quickKeys();

// The field: a zero-width anchor at its start gives a soft keyboard something
// to delete when nothing was typed, and it asks for no predictions.
class KeyboardField : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    // Backspace takes a whole user-perceived character, as the computer's Backspace does.
    void keyPressEvent(QKeyEvent *event) override;
};

class AccountDesktopKeyboard : public QWidget
{
    Q_OBJECT

public:
    static constexpr QChar kAnchor = QChar(0x200B);
    // The anchor and as many units as one text frame burst takes.
    static constexpr int kMaxFieldUnits = 4097;

    AccountDesktopKeyboard(engine::Engine &engine, AccountDesktopKeyboardActions actions, QWidget *parent = nullptr);

    // Forgets what was sent: the field holds the anchor alone again.
    void resetBuffer();
    void setCursorPlacing(bool on);

    QLineEdit *field() const { return m_field; }
    QString committed() const { return m_committed; }
    QLabel *label() const { return m_label; }
    QToolButton *cursorPlacingButton() const { return m_placing; }
    QToolButton *closeButton() const { return m_close; }
    QList<QToolButton *> quickKeyButtons() const { return m_quickKeys; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void editingChanged();
    void syncCommitted(const QString &typed);
    void submit();
    void sendKey(int code, const QList<int> &modifiers);
    void writeBuffer(const QString &text, int base, int extent);
    void updateTexts();

    engine::Engine &m_engine;
    AccountDesktopKeyboardActions m_actions;
    KeyboardField *m_field = nullptr;
    QLabel *m_label = nullptr;
    QToolButton *m_placing = nullptr;
    QToolButton *m_close = nullptr;
    QList<QToolButton *> m_quickKeys;
    QString m_committed;
    bool m_writing = false;
    bool m_cursorPlacing = false;
};

} // namespace quillon::cloud
