// The rows every settings tab is built from. A check box row writes its
// option to the core first and then shows the value read back, so that it
// always shows what was stored (also when the core refused or changed it).
#pragma once

#include <QCoroTask>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QScrollArea;
class QTimer;

namespace quillon::engine {
class Engine;
}

namespace quillon::settings {

struct OptionCheckBoxArgs
{
    // Called with the stored value (not negated) after a change.
    std::function<void(bool stored)> update;
    // The box shows the negation of the stored value.
    bool reverse = false;
    bool enabled = true;
    // Shown instead of the stored value; the row is then read-only.
    std::optional<bool> fakeValue;
    // A global option; false: a local one.
    bool isServer = true;
    std::function<bool()> optGetter;
    std::function<QCoro::Task<void>(QString key, bool value)> optSetter;
    // Shown after the label; the row takes ownership.
    QWidget *trailing = nullptr;
};

class OptionCheckBox : public QWidget
{
    Q_OBJECT

public:
    OptionCheckBox(engine::Engine &engine, const QString &labelKey, const QString &key, OptionCheckBoxArgs args = {},
                   QWidget *parent = nullptr);

    QString key() const { return m_key; }
    bool shownValue() const { return m_shown; }
    // Enabled and not fixed by the build: clicks change the option.
    bool isUsable() const { return m_usable; }
    QCheckBox *checkBox() const { return m_box; }
    QLabel *label() const { return m_label; }

    // Stores v (negated first for a reversed row), then shows what reads back.
    QCoro::Task<void> change(std::optional<bool> v);

Q_SIGNALS:
    // A change finished (stored, or refused and left as it was).
    void changed();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool read() const;
    void showValue(bool value);
    void requestToggle();

    engine::Engine &m_engine;
    QString m_key;
    OptionCheckBoxArgs m_args;
    bool m_shown = false;
    bool m_usable = true;
    bool m_busy = false;
    QCheckBox *m_box;
    QLabel *m_label;
};

// One choice of a radio group; the group's owner rebuilds or updates the
// rows with the new group value.
class Radio : public QWidget
{
    Q_OBJECT

public:
    // onChanged none: a disabled row with a greyed label.
    Radio(engine::Engine &engine, QVariant value, const QVariant &groupValue, const QString &labelKey,
          std::function<void(const QVariant &)> onChanged, QWidget *parent = nullptr);

    QRadioButton *radio() const { return m_radio; }
    void setGroupValue(const QVariant &groupValue);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void choose();

    QVariant m_value;
    std::function<void(const QVariant &)> m_onChanged;
    QRadioButton *m_radio;
};

// A titled group of rows, at most 540 wide.
class Card : public QWidget
{
    Q_OBJECT

public:
    Card(engine::Engine &engine, const QString &titleKey, const QList<QWidget *> &rows, QWidget *parent = nullptr);

    static constexpr int kMaxWidth = 540;
    static constexpr int kTitlePixelSize = 20;
};

class Button : public QPushButton
{
    Q_OBJECT

public:
    Button(engine::Engine &engine, const QString &labelKey, std::function<void()> onPressed, bool enabled = true,
           const QString &tipKey = QString(), QWidget *parent = nullptr);
};

// "Set permanent password", indented like a sub-row; opens the dialog.
class SubButton : public QWidget
{
    Q_OBJECT

public:
    SubButton(engine::Engine &engine, bool enabled, QWidget *parent = nullptr);
    QPushButton *button() const { return m_button; }

private:
    QPushButton *m_button;
};

// An indented row: the label, ": ", a 10 px gap, then row.
class SubLabeledWidget : public QWidget
{
    Q_OBJECT

public:
    SubLabeledWidget(engine::Engine &engine, const QString &labelKey, QWidget *row, bool enabled, QWidget *parent = nullptr);
    QLabel *label() const { return m_label; }

private:
    QLabel *m_label;
};

// A 16 px help icon whose tip opens after 250 ms of rest or on a press,
// above the icon, for 6 s.
class InfoTooltipIcon : public QWidget
{
    Q_OBJECT

public:
    InfoTooltipIcon(engine::Engine &engine, const QString &tipKey, QWidget *parent = nullptr);

    QString tip() const { return m_tip; }
    // Where the tip shows, in global coordinates: centred above the icon.
    QPoint tipPosition() const;

    static constexpr int kSize = 16;
    static constexpr int kRestMs = 250;
    static constexpr int kShowMs = 6000;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void showTip();

    QString m_tip;
    QTimer *m_rest;
};

// Runs its action, then stays disabled while it counts "5 s" down to "0 s";
// enabled again at the tick after. Not the message box's CountDownButton,
// which counts inside its label and submits.
class SettingCountDownButton : public QPushButton
{
    Q_OBJECT

public:
    // tickMs: the count's step (a second; tests pass less).
    SettingCountDownButton(engine::Engine &engine, const QString &labelKey, std::function<void()> onPressed, int seconds,
                           int tickMs = 1000, QWidget *parent = nullptr);

    bool isCounting() const { return m_counting; }
    int secondsLeft() const { return m_left; }
    bool isTimerRunning() const;
    // One step of the count, as the timer runs it.
    void tick();

private:
    void press();

    QString m_label;
    std::function<void()> m_onPressed;
    int m_seconds;
    int m_left = 0;
    bool m_counting = false;
    // A child: it stops with the button.
    QTimer *m_timer;
};

// A value editor under a switch: the field and "Apply" after it under the
// label, and the red line that a refused edit shows under them. The field
// (named "field", named for the reader by labelKey) is fieldWidth wide and
// gap away from the button; both are usable or not. An edit hides the
// refused line and then runs edited(); Return and the button run apply(); a
// key the field's validator refuses shows the refused line.
class FieldApplyEditor : public QWidget
{
    Q_OBJECT

public:
    QLineEdit *field() const { return m_field; }
    QPushButton *applyButton() const { return m_apply; }
    QLabel *refusedLine() const { return m_refused; }
    virtual QCoro::Task<void> apply() = 0;

    static constexpr int kFieldWidth = 95;

Q_SIGNALS:
    void applied();

protected:
    FieldApplyEditor(engine::Engine &engine, const QString &labelKey, const QString &refusedKey, int fieldWidth, int gap, bool usable,
                     QWidget *parent);
    virtual void edited() = 0;

    engine::Engine &m_engine;
    bool m_usable;
    QLineEdit *m_field;
    QPushButton *m_apply;
    QLabel *m_refused;
    SubLabeledWidget *m_labeled;
};

// A tab's rebuild, run once on a later turn however often it is asked for
// before then: a row may ask from inside its own handler, and its old rows go
// only once that handler is done.
class QueuedRebuild
{
public:
    // owner: the tab; a rebuild still queued when it goes is dropped.
    QueuedRebuild(QObject *owner, std::function<void()> rebuild) : m_owner(owner), m_rebuild(std::move(rebuild)) {}

    void schedule();
    bool isQueued() const { return m_queued; }

private:
    QObject *m_owner;
    std::function<void()> m_rebuild;
    bool m_queued = false;
};

// The object name of the row inside tab that holds the focus (the nearest
// named ancestor of the focused widget), or "" when the focus is elsewhere.
// A tab's rebuild gives the focus back to the row of that name.
QString focusedRowName(const QWidget *tab);

// Readies a tab's scroll area: no frame, and the page's own background shows
// through it, in either theme.
QScrollArea *prepareTabScroll(QScrollArea *scroll);
// Puts a tab's first content in scroll.
void setScrolledContent(QScrollArea *scroll, QWidget *content);

// Empties a holder of rows that a card fills again: the old rows go later (a
// row may be asking from inside its own handler).
void clearRowHolder(QWidget *holder);

// Puts content in the scroll area in place of its old content, which goes
// later (a row may be asking from inside its own handler), keeping the scroll
// position.
void swapScrolledContent(QScrollArea *scroll, QWidget *content);

// Rebuilds a tab's rows: what build makes goes in place of the old content
// (swapScrolledContent), and the row that had the focus gets it back (or the
// first control inside it, when the row takes none itself and passes it on to
// none), for keyboard users.
void rebuildScrolledRows(QWidget *tab, QScrollArea *scroll, const std::function<QWidget *()> &build);

} // namespace quillon::settings
