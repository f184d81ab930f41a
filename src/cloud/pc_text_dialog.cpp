/*
 * Asks the user for a text meant for the remote computer and hands it to a callback.
 * pcTextDialogAsk() wraps the dialog manager in a function; each call of it starts a coroutine
 * that shows a PcTextDialog and waits for its close value. That value is the text from the send
 * button, or nothing after a cancel. A missing manager or a failed show also ends in an empty
 * result, so the callback cannot tell these cases apart.
 */
#include "cloud/pc_text_dialog.h"

#include "account/account_log.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <exception>

namespace quillon::cloud {

// Builds the widgets ahead of the dialog, because the base class wants them in its constructor,
// before any member of PcTextDialog exists. It holds plain pointers, which the dialog copies, so
// the Parts object itself can be a temporary.
struct PcTextDialog::Parts
{
    QLabel *title = nullptr;
    QWidget *content = nullptr;
    QPlainTextEdit *field = nullptr;
    QLabel *counter = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *send = nullptr;

    explicit Parts(const AccountPcSession::Translate &translate)
    {
        // Without a translate function the Chinese key itself is shown.
        auto tr = [&translate](const char *chinese) {
            const QString key = QString::fromUtf8(chinese);
            return translate ? translate(key) : key;
        };
        title = new QLabel(tr("向远程电脑输入文字"));
        title->setTextFormat(Qt::PlainText);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        field = new QPlainTextEdit(content);
        field->setPlaceholderText(tr("可使用本机输入法，也可粘贴文字"));
        field->setAttribute(Qt::WA_InputMethodEnabled, true);
        // Tab moves on to the buttons instead of entering a tab character.
        field->setTabChangesFocus(true);
        // The field grows from three to six lines. With a line spacing of 16 and a frame width of
        // 1, frame is 10 and the height runs from 58 to 106.
        const int line = field->fontMetrics().lineSpacing();
        const int frame = 2 * field->frameWidth() + 8;
        field->setMinimumHeight(3 * line + frame);
        field->setMaximumHeight(6 * line + frame);
        field->setMinimumWidth(360);
        layout->addWidget(field);
        counter = new QLabel(content);
        counter->setAlignment(Qt::AlignRight);
        layout->addWidget(counter);
        cancel = new QPushButton(tr("取消"));
        send = new QPushButton(tr("发送到电脑"));
        send->setProperty("filled", true);
    }
};

// Runs while the base class is still being constructed, so it works from its arguments alone.
shell::CustomAlertDialog::Setup PcTextDialog::setupOf(const Parts &parts, std::function<void(shell::DialogValue)> close)
{
    shell::CustomAlertDialog::Setup setup;
    setup.title = parts.title;
    setup.content = parts.content;
    setup.actions = {parts.cancel, parts.send};
    // Enter is a new line in the field; Escape is Cancel.
    setup.onCancel = [close] { close(std::nullopt); };
    return setup;
}

PcTextDialog::PcTextDialog(std::function<void(shell::DialogValue)> close, const AccountPcSession::Translate &translate,
                           QWidget *parent)
    : PcTextDialog(Parts(translate), std::move(close), parent)
{
}

// close is copied into the setup, not moved, because the button handlers below still need it.
PcTextDialog::PcTextDialog(const Parts &parts, std::function<void(shell::DialogValue)> close, QWidget *parent)
    : CustomAlertDialog(setupOf(parts, close), parent)
    , m_field(parts.field)
    , m_counter(parts.counter)
    , m_cancel(parts.cancel)
    , m_send(parts.send)
{
    setObjectName(QStringLiteral("pcTextDialog"));
    connect(m_cancel, &QPushButton::clicked, this, [close] { close(std::nullopt); });
    connect(m_send, &QPushButton::clicked, this, [this, close] {
        const QString text = m_field->toPlainText();
        if (!text.isEmpty() && text.size() <= kMaxUnits)
            close(QVariant(text));
    });
    connect(m_field, &QPlainTextEdit::textChanged, this, &PcTextDialog::textChanged);
    // Sets the counter to zero and disables sending before anything is typed.
    textChanged();
}

void PcTextDialog::showEvent(QShowEvent *event)
{
    // Focused when shown, not before: a widget not yet visible cannot take
    // the keyboard, which would stay with the remote screen.
    m_field->setFocus(Qt::OtherFocusReason);
    CustomAlertDialog::showEvent(event);
}

void PcTextDialog::textChanged()
{
    QString text = m_field->toPlainText();
    if (text.size() > kMaxUnits) {
        // Cut at the limit, never inside a surrogate pair.
        qsizetype keep = kMaxUnits;
        // A character such as an emoji takes two units. If its first half would be the last unit
        // kept, it is dropped whole and the text ends one unit under the limit.
        if (text.at(keep - 1).isHighSurrogate())
            --keep;
        text.truncate(keep);
        // Without the blocker, setPlainText() would call this method again. It also puts the
        // cursor at the start, so the cursor is moved back to the end.
        const QSignalBlocker blocker(m_field);
        m_field->setPlainText(text);
        m_field->moveCursor(QTextCursor::End);
    }
    m_counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kMaxUnits));
    m_send->setEnabled(!text.isEmpty() && text.size() <= kMaxUnits);
}

namespace {

// The parameters are taken by value because the coroutine outlives its caller's frame; references
// could dangle after the co_await.
QCoro::Task<> pcAskText(QPointer<shell::OverlayDialogManager> dialogs, AccountPcSession::Translate translate,
                        std::function<void(std::optional<QString>)> done)
{
    shell::DialogValue value;
    try {
        value = co_await dialogs->show([translate](const shell::OverlayDialogManager::DialogControls &controls) {
            return new PcTextDialog(controls.close, translate);
        });
    } catch (const std::exception &error) {
        qCInfo(lcAccount) << "cloud desktop: the text dialog could not be shown:" << error.what();
    }
    // Reached after an exception too, with value still empty. Being outside the try, an error
    // thrown by done is not logged as a dialog failure.
    done(value ? std::optional<QString>(value->toString()) : std::nullopt);
}

} // namespace

AccountPcSession::AskText pcTextDialogAsk(shell::OverlayDialogManager &dialogs, AccountPcSession::Translate translate)
{
    // The returned function may outlive the manager, so it keeps a guarded pointer and answers
    // with an empty result once the manager is gone.
    QPointer<shell::OverlayDialogManager> guarded(&dialogs);
    return [guarded, translate](std::function<void(std::optional<QString>)> done) {
        if (!guarded) {
            done(std::nullopt);
            return;
        }
        // A QCoro task starts at once and keeps running when the returned object is dropped, so
        // nothing has to hold it.
        pcAskText(guarded, translate, std::move(done));
    };
}

} // namespace quillon::cloud
