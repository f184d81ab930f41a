/*
 * Settles, before an overwrite question runs, whether it already has an answer. onPreConsume looks
 * up the conflict batch of the question's job, keeps, drops or replaces the answer the loop
 * carries, and copies the result onto the event. findCallback wraps that copy into a call of the
 * model's overwrite handler, so an event has to pass onPreConsume before its callback is built.
 */
#include "files/file_dialog_event_loop.h"

#include "files/event_values.h"
#include "files/file_model.h"
#include "files/files_log.h"

namespace quillon::files {

// Named: a unity build merges the anonymous namespaces of its files.
namespace dialog_loop_parts {

QString optionalText(const std::optional<bool> &value)
{
    return value ? (*value ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
}

QCoro::Task<void> answerOverwrite(std::weak_ptr<FileModel> weak, QJsonObject data, std::optional<bool> overrideConfirm, bool skip)
{
    if (auto model = weak.lock()) {
        // The model is held only until its handler starts: its own task
        // checks on it after every wait.
        QCoro::Task<void> task = model->overrideFileConfirm(std::move(data), overrideConfirm, skip);
        model.reset();
        co_await std::move(task);
    }
}

} // namespace dialog_loop_parts

FileDialogEvent::Callback FileDialogEvent::findCallback(FileDialogType type)
{
    if (type != FileDialogType::overwrite || fileModel.expired())
        return {};
    // Takes the decision as it stands now: a later change of the event's fields does not reach
    // this callback.
    return [weak = fileModel, confirm = overrideConfirm, skip = skip](QJsonObject data) {
        return dialog_loop_parts::answerOverwrite(weak, std::move(data), confirm, skip);
    };
}

QCoro::Task<void> FileDialogEventLoop::onPreConsume(Event &event)
{
    auto *question = dynamic_cast<FileDialogEvent *>(&event);
    const std::shared_ptr<FileModel> model = question ? question->fileModel.lock() : nullptr;
    const std::optional<qint64> jobId = wholeNumberOf(event.data.value(QLatin1String("id")));
    std::optional<int> batch;
    // Without a model or a whole-number id the batch stays none, and an answer carried from batch
    // 4, say, is dropped below.
    if (model && jobId)
        batch = model->jobController().transferConflictBatchId(*jobId);
    const bool remembered = model && batch && batch == model->jobController().rememberedBatchId();
    // Batch 4 after batch 4 keeps the carried answer; batch 5 after batch 4 starts undecided,
    // unless the job controller remembers batch 5.
    if (batch != batchId && !remembered) {
        overrideConfirm.reset();
        skip = false;
    }
    batchId = batch;
    // remembered implies a batch, so *batch is valid here. A remembered none means skip and has to
    // set the flag: none with skip false would ask the user.
    if (remembered) {
        overrideConfirm = model->jobController().transferConflictRememberOverrideConfirm(*batch);
        skip = !overrideConfirm.has_value();
    }
    if (question) {
        question->overrideConfirm = overrideConfirm;
        question->skip = skip;
    }
    qCDebug(lcFiles).noquote() << QStringLiteral("FileDialogEventLoop: consuming<jobId: %1 batchId: %2 overrideConfirm: %3, skip: %4>")
                                      .arg(textForm(event.data.value(QLatin1String("id"))),
                                           batchId ? QString::number(*batchId) : QStringLiteral("null"), dialog_loop_parts::optionalText(overrideConfirm),
                                           skip ? QStringLiteral("true") : QStringLiteral("false"));
    co_return;
}

QCoro::Task<void> FileDialogEventLoop::onEventsClear()
{
    batchId.reset();
    overrideConfirm.reset();
    skip = false;
    co_return;
}

} // namespace quillon::files
