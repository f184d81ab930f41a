#include "cloud/pc_text_dialog.h"

#include "account/account_log.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <exception>

namespace quillon::cloud {

PcTextDialog::PcTextDialog(std::function<void(shell::DialogValue)> close, const AccountPcSession::Translate &translate,
                           QWidget *parent)
    : QWidget(parent)
{
    auto tr = [&translate](const char *chinese) {
        const QString key = QString::fromUtf8(chinese);
        return translate ? translate(key) : key;
    };
    setObjectName(QStringLiteral("pcTextDialog"));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(tr("向远程电脑输入文字"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    m_field = new QPlainTextEdit(this);
    m_field->setPlaceholderText(tr("可使用本机输入法，也可粘贴文字"));
    m_field->setAttribute(Qt::WA_InputMethodEnabled, true);
    m_field->setTabChangesFocus(true);
    const int line = m_field->fontMetrics().lineSpacing();
    const int frame = 2 * m_field->frameWidth() + 8;
    m_field->setMinimumHeight(3 * line + frame);
    m_field->setMaximumHeight(6 * line + frame);
    layout->addWidget(m_field);
    m_counter = new QLabel(this);
    m_counter->setAlignment(Qt::AlignRight);
    layout->addWidget(m_counter);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(tr("取消"), this);
    m_send = new QPushButton(tr("发送到电脑"), this);
    m_send->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_send);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [close] { close(std::nullopt); });
    connect(m_send, &QPushButton::clicked, this, [this, close] {
        const QString text = m_field->toPlainText();
        if (!text.isEmpty() && text.size() <= kMaxUnits)
            close(QVariant(text));
    });
    connect(m_field, &QPlainTextEdit::textChanged, this, &PcTextDialog::textChanged);
    textChanged();
    setFocusProxy(m_field);
    m_field->setFocus(Qt::OtherFocusReason);
}

void PcTextDialog::textChanged()
{
    QString text = m_field->toPlainText();
    if (text.size() > kMaxUnits) {
        // Cut at the limit, never inside a surrogate pair.
        qsizetype keep = kMaxUnits;
        if (text.at(keep - 1).isHighSurrogate())
            --keep;
        text.truncate(keep);
        const QSignalBlocker blocker(m_field);
        m_field->setPlainText(text);
        m_field->moveCursor(QTextCursor::End);
    }
    m_counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kMaxUnits));
    m_send->setEnabled(!text.isEmpty() && text.size() <= kMaxUnits);
}

namespace {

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
    done(value ? std::optional<QString>(value->toString()) : std::nullopt);
}

} // namespace

AccountPcSession::AskText pcTextDialogAsk(shell::OverlayDialogManager &dialogs, AccountPcSession::Translate translate)
{
    QPointer<shell::OverlayDialogManager> guarded(&dialogs);
    return [guarded, translate](std::function<void(std::optional<QString>)> done) {
        if (!guarded) {
            done(std::nullopt);
            return;
        }
        pcAskText(guarded, translate, std::move(done));
    };
}

} // namespace quillon::cloud
