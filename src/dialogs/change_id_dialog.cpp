/*
 * Asks for a new ID, checks it against the validation rules and has the core change it. Typing
 * goes through edited(), which publishes the trimmed text in m_liveId for the rule chips and the
 * length counter. submit() reads the controller afresh, stops when a rule fails and otherwise
 * starts followChange(). That coroutine requests the change and polls the core's status until it
 * is no longer running, then closes the dialog or shows the error.
 */
#include "dialogs/change_id_dialog.h"

#include "bridge/core_result_forms.h"
#include "bridge/quillon_impl.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/dialog_text_field.h"
#include "dialogs/dialogs_log.h"
#include "dialogs/validation_rule.h"
#include "dialogs/validation_rule_chips.h"
#include "engine/engine.h"
#include "ui/custom_alert_dialog.h"
#include "ui/translate.h"

#include <QCoroTimer>
#include <QPointer>
#include <QVBoxLayout>

namespace quillon::dialogs {

namespace {

using forms::AsyncStatus;
using forms::parseAsyncStatus;

class ChangeIdContent : public QWidget
{
public:
    ChangeIdContent(engine::Engine &engine, std::function<void(shell::DialogValue)> close)
        : m_engine(engine), m_close(std::move(close)), m_rules(changeIdValidationRules(engine))
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(plainText(shell::translate(engine, QStringLiteral("id_change_tip"))));
        DialogTextField::Options options;
        options.maxLength = kMaxIdLength;
        // suffix() reads m_liveId, which its default member initializer has already made by the
        // time the constructor's body runs.
        options.suffixText = suffix();
        m_field = new DialogTextField(&m_controller, std::nullopt, shell::translate(engine, QStringLiteral("Your new ID")),
                                      std::move(options));
        m_field->setObjectName(QStringLiteral("newId"));
        column->addWidget(m_field);
        // The chips get the same observable that edited() sets, which is how they learn of the
        // typed ID.
        column->addWidget(new ValidationRuleChips(m_rules, m_liveId));
        m_progress = progressLine();
        column->addWidget(m_progress);
        connect(&m_controller, &TextController::changed, this, &ChangeIdContent::edited);
    }

    void submit();

private:
    // Counts the trimmed ID, not the raw text: nine characters with a space after them show as
    // 9/16.
    QString suffix() const { return QString::number(m_liveId->value().size()) + QLatin1Char('/') + QString::number(kMaxIdLength); }

    void edited()
    {
        // A cursor move or a new selection is no edit.
        if (m_controller.text() == m_lastText)
            return;
        // The raw text is remembered, so a space typed at the end still counts as an edit and
        // clears an old error, although the trimmed ID stays the same.
        m_lastText = m_controller.text();
        // Has to come before the suffix is renewed, because suffix() takes its count from
        // m_liveId.
        m_liveId->set(m_lastText.trimmed());
        m_field->setSuffixText(suffix());
        setMessage({});
    }

    void setMessage(const QString &message)
    {
        // An empty message becomes std::nullopt, which stands for no error at all rather than an
        // error without text.
        m_field->setErrorText(message.isEmpty() ? std::nullopt : std::optional(message));
    }

    void setInProgress(bool inProgress) { m_progress->setVisible(inProgress); }

    QCoro::Task<void> followChange(QString id);

    engine::Engine &m_engine;
    std::function<void(shell::DialogValue)> m_close;
    ValidationRules m_rules;
    TextController m_controller;
    QString m_lastText;
    std::shared_ptr<engine::Observable<QString>> m_liveId = std::make_shared<engine::Observable<QString>>();
    DialogTextField *m_field;
    QProgressBar *m_progress;
};

// Collects the names of all failing rules instead of stopping at the first: failing rules A and B
// give "Prompt:  A, B", with the first word translated. Nothing is sent to the core in that case.
void ChangeIdContent::submit()
{
    const QString id = m_controller.text().trimmed();
    QStringList failing;
    for (const auto &rule : m_rules) {
        if (!rule->validate(id))
            failing << rule->name();
    }
    if (!failing.isEmpty()) {
        setMessage(shell::translate(m_engine, QStringLiteral("Prompt")) + QStringLiteral(":  ")
                   + failing.join(QStringLiteral(", ")));
        return;
    }
    setMessage({});
    setInProgress(true);
    // The task is dropped here; the coroutine carries on by itself and reports through the field
    // or by closing.
    followChange(id);
}

QCoro::Task<void> ChangeIdContent::followChange(QString id)
{
    QPointer<ChangeIdContent> self(this);
    QuillonImpl &core = coreOf(m_engine);
    // Started, not waited for: the status tells how it ends.
    core.mainChangeId(id);
    AsyncStatus status;
    try {
        // The first question goes out at once. After each answer that says running there is a
        // pause of 100 ms, so questions are spaced by that pause plus the time the core takes, and
        // two never overlap within this loop.
        for (;;) {
            const QString answer = co_await core.mainGetAsyncStatus();
            // A closed dialog asks no more.
            if (!self)
                co_return;
            status = parseAsyncStatus(answer);
            if (status.state != AsyncStatus::State::Running)
                break;
            // The dialog can close during the pause as well as during the question, so self is
            // tested after both suspensions.
            co_await QCoro::sleepFor(kIdChangePollInterval);
            if (!self)
                co_return;
        }
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        qCWarning(lcDialogs) << "Asking how the change of ID went failed:" << failureText(error);
        // A status that cannot be read is treated as a failed change: it ends the polling and
        // shows its text on the same path as an error from the core.
        status = {AsyncStatus::State::Failed, failureText(error)};
    }
    // The state is no longer running here: the loop breaks only on another state, and the catch
    // sets Failed. Closing may destroy this object, so no member is touched after m_close.
    if (status.state == AsyncStatus::State::Done) {
        m_close(std::nullopt);
        co_return;
    }
    setInProgress(false);
    setMessage(shell::translate(m_engine, QStringLiteral("Prompt")) + QStringLiteral(": ")
               + shell::translate(m_engine, status.error));
}

} // namespace

void changeIdDialog(shell::OverlayDialogManager &dialogManager)
{
    engine::Engine *engine = &dialogManager.engine();
    auto build = [engine](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto *content = new ChangeIdContent(*engine, close);
        QPointer<ChangeIdContent> guard(content);
        // Shared by the OK button and the dialog's submit action, so both pass through the same
        // rules.
        auto submit = [guard] {
            if (guard)
                guard->submit();
        };
        auto cancel = [close] { close(std::nullopt); };
        shell::CustomAlertDialog::Setup setup;
        setup.title = dialogTitle(shell::translate(*engine, QStringLiteral("Change ID")));
        setup.content = content;
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined()),
                         shell::dialogButton(*engine, QStringLiteral("OK"), submit)};
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    };
    dialogManager.show(build);
}

} // namespace quillon::dialogs
