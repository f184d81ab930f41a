/*
 * Shows the dialog for a screenshot and passes the user's choice to the core as a short action
 * text. FfiModel::handleScreenshot either reports the event's error message or builds the dialog,
 * whose buttons start sendAction or saveAs as tasks nobody waits for. Both go through
 * handleScreenshotAction, so a failed call becomes a logged text instead of an exception. The
 * session is held weakly throughout, because it can close while a dialog is open.
 */
#include "session/screenshot_dialog.h"

#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/session_clock.h"
#include "session/session_log.h"

#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/translate.h"

#include <QFileDialog>
#include <QLabel>
#include <QTimer>

namespace quillon::session {

namespace {

// kScreenshotDialogTag in the header spells out this type followed by the title twice, so a change
// here concerns the tag as well.
const QString kScreenshotBoxType = QStringLiteral("custom-nook-nocancel-hasclose");
const QString kScreenshotBoxTitle = QStringLiteral("Take screenshot");

// Returns the core's answer, or the exception's text when the call fails, so the caller can show
// either in the same way.
QCoro::Task<QString> handleScreenshotAction(QuillonImpl &core, QString sessionId, QString action)
{
    try {
        QString answer = co_await core.sessionHandleScreenshot(sessionId, action);
        co_return answer;
    } catch (const std::exception &e) {
        qCWarning(lcSession) << "handling the screenshot failed:" << e.what();
        co_return QString::fromUtf8(e.what());
    }
}

// Drops the answer; a thrown failure still reaches the log.
QCoro::Task<void> sendAction(QuillonImpl &core, QString sessionId, QString action)
{
    co_await handleScreenshotAction(core, std::move(sessionId), std::move(action));
}

QCoro::Task<void> saveAs(std::weak_ptr<FFI> weak, engine::Engine &engine, QString sessionId)
{
    // Only the core's address is kept across the waits, so an open file dialog does not keep the
    // session alive.
    QuillonImpl *core = nullptr;
    if (auto session = weak.lock())
        core = &session->core();
    if (!core)
        co_return;
    // The dots are added after translation, so the lookup key stays plain "Save as".
    const QString title = shell::translate(engine, QStringLiteral("Save as")) + QStringLiteral("...");
    const QStringList extensions(QStringLiteral("png"));
    const std::optional<QString> path = co_await SaveFileDialog::of(engine).saveFile(title, screenshotFileName(engine), extensions);
    if (!path) {
        // Cancelling the file dialog sends the same action as the Cancel button, so the core still
        // hears that the screenshot is dropped.
        co_await sendAction(*core, sessionId, QStringLiteral("2"));
        co_return;
    }
    // The path follows the "0:" prefix. An empty answer leaves nothing to show; any other text is
    // shown as an error.
    const QString answer = co_await handleScreenshotAction(*core, sessionId, QStringLiteral("0:") + *path);
    if (answer.isEmpty())
        co_return;
    // Locked again, since the session may have closed during the waits and the message box needs
    // its dialog manager.
    if (auto session = weak.lock())
        shell::msgBox(sessionId, kScreenshotBoxType + QStringLiteral("-error"), kScreenshotBoxTitle, answer, QString(), session->dialogManager());
}

} // namespace

// A replacement must be in the registry before the system dialog is wanted; without one, the first
// call files a SystemSaveFileDialog there.
SaveFileDialog &SaveFileDialog::of(engine::Engine &engine)
{
    if (auto dialog = engine.registry().find<SaveFileDialog>())
        return *dialog;
    std::shared_ptr<SaveFileDialog> dialog = std::make_shared<SystemSaveFileDialog>();
    return *engine.registry().put(dialog);
}

QCoro::Task<std::optional<QString>> SystemSaveFileDialog::saveFile(QString title, QString fileName, QStringList allowedExtensions)
{
    QStringList patterns;
    // Builds the name filter: "png" alone gives "*.png", and several patterns are separated by
    // spaces.
    for (const QString &extension : allowedExtensions)
        patterns.append(QStringLiteral("*.") + extension);
    // Blocks in a nested event loop until the user is done, so the coroutine never suspends. Qt
    // returns an empty path on cancel, which becomes none.
    const QString path = QFileDialog::getSaveFileName(nullptr, title, fileName, patterns.join(QLatin1Char(' ')));
    co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

QString screenshotFileName(engine::Engine &engine)
{
    return QStringLiteral("screenshot_%1.png").arg(SessionClock::of(engine).currentDateTime().toSecsSinceEpoch());
}

void FfiModel::handleScreenshot(const QJsonObject &event, const QString &sessionId)
{
    // The awaited event has arrived, so the pending timer is stopped first, even if the session is
    // gone.
    if (screenshotTimer)
        screenshotTimer->cancel();
    screenshotTimer.reset();
    auto session = m_parent.lock();
    if (!session)
        return;
    shell::OverlayDialogManager &manager = session->dialogManager();
    const QString msg = event.value(QLatin1String("msg")).toString();
    if (!msg.isEmpty()) {
        shell::msgBox(sessionId, kScreenshotBoxType, kScreenshotBoxTitle, msg, QString(), manager);
        return;
    }
    manager.dismissAll();
    // Copied to locals so that the lambdas capture these values and not this model; they run after
    // this method has returned.
    engine::Engine *engine = &m_engine;
    QuillonImpl *core = &session->core();
    std::weak_ptr<FFI> weak = session;
    auto build = [=](const shell::OverlayDialogManager::DialogControls &) -> QWidget * {
        auto dismiss = [weak] {
            if (auto owner = weak.lock())
                owner->dialogManager().dismissAll();
        };
        auto save = [=] {
            // Closes every dialog of the session, then lets the event loop turn once before the
            // file dialog opens.
            dismiss();
            // After the dialog is gone: the file dialog is modal.
            QTimer::singleShot(0, [=] { saveAs(weak, *engine, sessionId); });
        };
        auto copy = [=] {
            sendAction(*core, sessionId, QStringLiteral("1"));
            dismiss();
        };
        auto drop = [=] {
            sendAction(*core, sessionId, QStringLiteral("2"));
            dismiss();
        };
        QWidget *content = shell::msgboxContent(*engine, kScreenshotBoxType, kScreenshotBoxTitle, QStringLiteral("screenshot-action-tip"));
        content->setMaximumWidth(500);
        // Adds mouse selection to each label's existing flags, so that the text can be copied.
        for (QLabel *label : content->findChildren<QLabel *>())
            label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByMouse);
        QPushButton *saveButton = shell::dialogButton(*engine, QStringLiteral("Save as"), save);
        saveButton->setText(saveButton->text() + QStringLiteral("..."));
        shell::CustomAlertDialog::Setup setup;
        setup.content = content;
        setup.actions = {saveButton,
                         shell::dialogButton(*engine, QStringLiteral("Copy to clipboard"), copy),
                         shell::dialogButton(*engine, QStringLiteral("Cancel"), drop, shell::DialogButtonOptions{{}, true, {}, {}})};
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("screenshotDialog"));
        return dialog;
    };
    // The tag gives the dialog a fixed name in the manager by which other code can refer to it.
    shell::DialogShowOptions options;
    options.tag = QLatin1String(kScreenshotDialogTag);
    manager.show(build, options);
}

} // namespace quillon::session
