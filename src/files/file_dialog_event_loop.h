// The overwrite questions of a file-transfer session, as a strict queue:
// one question at a time, the next only once the one before was answered.
// Between the questions of one conflict batch the loop carries the
// remembered answer ("Do this for all conflicts"), and a batch whose answer
// the job controller remembers is answered from there without a dialog.
#pragma once

#include "files/base_event_loop.h"

#include <QJsonObject>

#include <memory>
#include <optional>

namespace quillon::files {

class FileModel;

enum class FileDialogType { overwrite };

class FileDialogEvent : public BaseEvent<FileDialogType, QJsonObject>
{
public:
    FileDialogEvent(FileDialogType type, QJsonObject data, std::weak_ptr<FileModel> fileModel)
        : BaseEvent(type, std::move(data)), fileModel(std::move(fileModel))
    {
    }

    const std::weak_ptr<FileModel> fileModel;
    // Decided in advance: true overwrite, false cancel; none with skip
    // false asks the user, with skip true skips the file.
    std::optional<bool> overrideConfirm;
    bool skip = false;

    // Nothing once the model has gone.
    Callback findCallback(FileDialogType type) override;
};

class FileDialogEventLoop : public BaseEventLoop<FileDialogType, QJsonObject>
{
public:
    using BaseEventLoop::BaseEventLoop;

    // The conflict batch of the question consumed last and the answer
    // carried for it. The overwrite handler sets the last two when the user
    // asks to remember a decision.
    std::optional<int> batchId;
    std::optional<bool> overrideConfirm;
    bool skip = false;

protected:
    QCoro::Task<void> onPreConsume(Event &event) override;
    QCoro::Task<void> onEventsClear() override;
};

} // namespace quillon::files
