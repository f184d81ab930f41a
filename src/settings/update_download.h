// The in-app update of an installed copy: the release verified by the core,
// its download with progress and cancel, the prompt that starts the update.
#pragma once

#include "engine/first_of.h"
#include "ui/overlay_dialog_manager.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QProgressBar;

namespace quillon::engine {
class Engine;
}

namespace quillon::session {
class SessionTimer;
}

namespace quillon::settings {

// Verifies the release behind updateUrl, downloads it and offers to start it.
QCoro::Task<void> handleUpdate(engine::Engine &engine, QString updateUrl);

// The verification's answer, or none when dismissed completes first; a
// failure of the verification is passed on. The loser's result is dropped.
template<typename T>
QCoro::Task<std::optional<T>> waitForUpdateVerification(QCoro::Task<T> verification, QCoro::Task<shell::DialogValue> dismissed)
{
    const std::shared_ptr<engine::FirstOf<T>> first = engine::raceTask(std::move(verification));
    [](std::shared_ptr<engine::FirstOf<T>> race, QCoro::Task<shell::DialogValue> task) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            // A dialog that could not show is never closed by the user.
            co_return;
        }
        race->expire();
    }(first, std::move(dismissed));
    co_return co_await *first;
}

// What the download dialog and its progress share: the core's id of the
// download, whether it was asked of the core and whether the core's event
// for it came, and the hook that stops the progress (its polling, or its
// start still to come).
struct UpdateDownloadShared
{
    QString id;
    bool requested = false;
    bool answered = false;
    std::function<void()> cancelHook = [] {};

    bool awaitingId() const { return requested && !answered; }
};

// What the progress polling has read so far.
struct UpdateProgressState
{
    std::optional<qint64> totalSize;
    qint64 downloadedSize = 0;
    bool finished = false;
    int unreadable = 0; // never reset: the fourth unreadable answer ends the download
};

// Reads one "download-data-" answer into state: the error that ends the
// download, empty while it goes on. downloadUrl names it in the log.
QString readDownloadData(UpdateProgressState &state, const QString &answer, const QString &downloadUrl);
// The bar's value, 0 to 1.
double updateProgressValue(const UpdateProgressState &state);
// What the bar shows in words: the bytes so far, of the total and in
// percent once it is known.
QString updateProgressText(const UpdateProgressState &state);

// The bar of the download dialog: starts the download, polls its progress
// every 300 ms on the window's clock, and on its end shows the prompt or the
// failure dialog. The core's event names a download by its id alone, so a
// download is asked for only once no earlier one still waits for its id.
class UpdateProgress : public QWidget
{
    Q_OBJECT

public:
    UpdateProgress(engine::Engine &engine, shell::OverlayDialogManager &dialogManager, QString updateUrl, QString downloadUrl,
                   std::shared_ptr<UpdateDownloadShared> shared, QWidget *parent = nullptr);
    ~UpdateProgress() override;

    const UpdateProgressState &state() const { return m_state; }
    // The bar in thousandths, and its text.
    int barValue() const;
    QString progressText() const;

private:
    void startDownload();
    void stopForCancel();
    void handleDownloadNewVersion(const QJsonObject &event);
    void schedulePoll();
    void stopPoll();
    void updateDownloadData();
    void onError(const QString &error);
    void showProgress();

    engine::Engine &m_engine;
    QPointer<shell::OverlayDialogManager> m_dialogManager;
    QString m_updateUrl;
    QString m_downloadUrl;
    std::shared_ptr<UpdateDownloadShared> m_shared;
    UpdateProgressState m_state;
    std::shared_ptr<session::SessionTimer> m_poll;
    bool m_polling = false;
    QProgressBar *m_bar = nullptr;
    QLabel *m_text = nullptr;
};

} // namespace quillon::settings
