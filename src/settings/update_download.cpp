/*
 * Takes an app update from checking its link to asking the core to install it, with a dialog for
 * each stage. handleUpdate has the link verified, then shows an UpdateProgress, which requests the
 * download, waits for the event with its id and polls the core under that id. A complete file
 * leads to a prompt and on to startUpdate; a failed download leads to a dialog that offers a
 * retry. UpdateDownloadShared links the Cancel button to the widget, while UpdateLateDownload,
 * kept per engine, makes a new download wait until a cancelled one has received its id.
 */
#include "settings/update_download.h"

#include "settings/settings_log.h"

#include "bridge/core_call_error.h"
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/run_detached.h"
#include "session/session_clock.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/shared_helpers.h"
#include "ui/translate.h"

#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <utility>

namespace quillon::settings {

namespace {

using namespace std::chrono_literals;

// Spaces both the progress polls and the checks that follow a cancel.
constexpr auto kPollInterval = 300ms;
constexpr int kCancelRounds = 10;
// Serves as event name, handler name and the key that startDownload sets, so the request and its
// answer share one string.
const QString kDownloadEvent = QStringLiteral("download-new-version");
const QString kUpdateMeEvent = QStringLiteral("update-me");
const QString kFailedTag = QStringLiteral("custom-nocancel-nook-hasclose-Error-Error");

QuillonImpl &updateCore(engine::Engine &engine)
{
    return PlatformFFI::instance(engine).ffiBind();
}

// The window's download asked of the core whose id has not come yet and
// whose progress is gone (cancelled or closed): the next event is its own,
// and its id is cancelled; the download that waits for it then starts.
struct UpdateLateDownload
{
    bool waiting = false;
    // Holds one widget at most; if it is destroyed while it waits, the pointer reads as null and
    // nothing is started for it.
    QPointer<UpdateProgress> nextStart;
};

// Kept in the engine's registry and not in a widget, because the state must outlive the dialog
// whose download it stands for. Created on first use.
std::shared_ptr<UpdateLateDownload> updateLateDownload(engine::Engine &engine)
{
    if (auto late = engine.registry().find<UpdateLateDownload>())
        return late;
    return engine.registry().put(std::make_shared<UpdateLateDownload>());
}

// Empty when no session::FFI is registered; the message boxes then get an empty id.
QString updateSessionId(engine::Engine &engine)
{
    auto ffi = engine.registry().find<session::FFI>();
    return ffi ? ffi->sessionId : QString();
}

QString updateAppName(engine::Engine &engine)
{
    return updateCore(engine).mainGetAppNameSync();
}

// For errors of the verification and of the install step. A failed download goes to
// showDownloadFailed, which can also retry.
void showUpdateError(engine::Engine &engine, shell::OverlayDialogManager &manager, const QString &updateUrl, const QString &error)
{
    qCWarning(lcSettings).noquote() << QStringLiteral("Update error: ") + error;
    shell::msgBox(updateSessionId(engine), QStringLiteral("custom-nocancel-nook-hasclose"), QStringLiteral("Error"), error, updateUrl, manager);
}

// A build that ends the update itself says how, as information.
void showUpdateOutcome(engine::Engine &engine, shell::OverlayDialogManager &manager, const QString &outcome)
{
    qCInfo(lcSettings).noquote() << QStringLiteral("Update ended: ") + outcome;
    shell::msgBox(updateSessionId(engine), QStringLiteral("custom-info-nocancel-nook-hasclose"),
                  QStringLiteral("{") + updateAppName(engine) + QStringLiteral("} Update"), outcome, QString(), manager);
}

// The failure of a download: the tip, the reason under it, and the ways on.
void showDownloadFailed(engine::Engine &engine, shell::OverlayDialogManager &dialogManager, const QString &updateUrl, const QString &error)
{
    qCWarning(lcSettings).noquote() << QStringLiteral("Download new version error: ") + error;
    // Takes the download dialog down first, so that the failure does not stack on top of it.
    dialogManager.dismissAll();
    engine::Engine *enginePtr = &engine;
    // The buttons run long after this function has returned, so they hold copies of the strings
    // and reach the manager through a pointer that turns null when it goes.
    QPointer<shell::OverlayDialogManager> manager(&dialogManager);
    auto build = [enginePtr, manager, updateUrl, error](const shell::OverlayDialogManager::DialogControls &) -> QWidget * {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        QWidget *box = shell::msgboxContent(*enginePtr, QStringLiteral("custom-nocancel-nook-hasclose"), QStringLiteral("Error"),
                                            QStringLiteral("download-new-version-failed-tip"));
        for (QLabel *label : box->findChildren<QLabel *>())
            label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByMouse);
        column->addWidget(box);
        auto *reason = new QLabel(error);
        reason->setObjectName(QStringLiteral("updateFailureReason"));
        reason->setWordWrap(true);
        // Plain text, so that an error containing markup is shown as it came and not rendered.
        reason->setTextFormat(Qt::PlainText);
        reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
        reason->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(reason);
        content->setMaximumWidth(500);
        auto dismiss = [manager] {
            if (manager)
                manager->dismissAll();
        };
        QList<QWidget *> actions{
            shell::dialogButton(*enginePtr, QStringLiteral("Download"),
                                [enginePtr, updateUrl, dismiss] {
                                    shell::openWebLink(*enginePtr, updateUrl);
                                    dismiss();
                                }),
            shell::dialogButton(*enginePtr, QStringLiteral("Retry"),
                                [enginePtr, updateUrl, dismiss] {
                                    dismiss();
                                    // Starts over from verifying updateUrl and does not reuse the
                                    // download link that failed.
                                    handleUpdate(*enginePtr, updateUrl);
                                }),
            shell::dialogButton(*enginePtr, QStringLiteral("Close"), dismiss),
        };
        shell::CustomAlertDialog::Setup setup;
        setup.content = content;
        setup.actions = actions;
        setup.onCancel = dismiss;
        return new shell::CustomAlertDialog(std::move(setup));
    };
    shell::DialogShowOptions options;
    options.tag = kFailedTag;
    dialogManager.show(build, options);
}

// The parameters are taken by value because the coroutine goes on after its caller has returned,
// when references to the caller's strings could dangle.
QCoro::Task<void> startUpdate(engine::Engine *engine, QPointer<shell::OverlayDialogManager> manager, QString updateUrl, QString downloadUrl)
{
    qCInfo(lcSettings) << "Downloaded, update to new version now";
    auto &platform = PlatformFFI::instance(*engine);
    // Registered before the request is sent, so that an answer that comes during the call still
    // finds its handler.
    platform.registerEventHandler(
        kUpdateMeEvent, kUpdateMeEvent,
        [engine, manager, updateUrl](const QJsonObject &event) -> QCoro::Task<void> {
            PlatformFFI::instance(*engine).unregisterEventHandler(kUpdateMeEvent, kUpdateMeEvent);
            if (!manager)
                co_return;
            // An error wins over a message; an event with neither shows nothing.
            if (event.contains(QStringLiteral("error")))
                showUpdateError(*engine, *manager, updateUrl, event.value(QStringLiteral("error")).toVariant().toString());
            else if (const QString outcome = event.value(QStringLiteral("msg")).toString(); !outcome.isEmpty())
                showUpdateOutcome(*engine, *manager, outcome);
            co_return;
        },
        true);
    try {
        co_await updateCore(*engine).mainSetCommon(QStringLiteral("update-me"), downloadUrl);
    } catch (...) {
        const QString error = errorText(std::current_exception());
        if (!manager)
            co_return;
        // The call itself failed, so the handler is taken back and the error shown here instead of
        // from an event.
        PlatformFFI::instance(*engine).unregisterEventHandler(kUpdateMeEvent, kUpdateMeEvent);
        showUpdateError(*engine, *manager, updateUrl, error);
    }
}

// Asks before installing. Submitting calls startUpdate without awaiting it: a QCoro task starts at
// the call and runs on when the returned object is dropped.
void showUpdatePrompt(engine::Engine &engine, shell::OverlayDialogManager &dialogManager, const QString &updateUrl, const QString &downloadUrl)
{
    const QString app = updateAppName(engine);
    engine::Engine *enginePtr = &engine;
    QPointer<shell::OverlayDialogManager> manager(&dialogManager);
    shell::MsgBoxOptions options;
    options.onSubmit = [enginePtr, manager, updateUrl, downloadUrl] {
        if (manager)
            startUpdate(enginePtr, manager, updateUrl, downloadUrl);
    };
    options.submitTimeout = 5;
    shell::msgBox(updateSessionId(engine), QStringLiteral("custom-nocancel"), QStringLiteral("{") + app + QStringLiteral("} Update"),
                  QStringLiteral("{") + app + QStringLiteral("}-to-update-tip"), QString(), dialogManager, std::move(options));
}

// The returned task ends when the dialog closes; the Close button and a cancel both end it without
// a value.
QCoro::Task<shell::DialogValue> showVerifyingUpdate(engine::Engine &engine, shell::OverlayDialogManager &dialogManager)
{
    dialogManager.dismissAll();
    engine::Engine *enginePtr = &engine;
    auto build = [enginePtr](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto *title = new QLabel(shell::translate(*enginePtr, QStringLiteral("Preparing for installation ...")));
        title->setObjectName(QStringLiteral("msgboxTitle"));
        // A narrow window (incoming only) breaks the app's name onto a second line.
        title->setWordWrap(true);
        QFont font = title->font();
        font.setPixelSize(21);
        title->setFont(font);
        auto *bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("updateVerifying"));
        // A range of 0 to 0 makes Qt draw a busy bar, since the verification reports no progress.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedHeight(6);
        shell::DialogButtonOptions outline;
        outline.isOutline = true;
        shell::CustomAlertDialog::Setup setup;
        setup.title = title;
        setup.content = bar;
        setup.actions = {shell::dialogButton(*enginePtr, QStringLiteral("Close"), [close] { close(std::nullopt); }, outline)};
        setup.onCancel = [close] { close(std::nullopt); };
        return new shell::CustomAlertDialog(std::move(setup));
    };
    shell::DialogShowOptions options;
    // handleUpdate looks this tag up to learn whether the dialog is still open when the answer
    // comes, so the two strings must match.
    options.tag = QStringLiteral("verifying-update");
    return dialogManager.show(build, options);
}

// Cancel of the download dialog: the polling stops at once; the core drops
// the download, and the dialog closes once it is gone (about 3 s at most).
QCoro::Task<void> cancelDownload(engine::Engine *engine, std::shared_ptr<UpdateDownloadShared> shared, std::function<void()> closeDialog)
{
    // Runs before the core is told to cancel: a later poll could find the downloader missing and
    // open the failure dialog for a download the user gave up.
    shared->cancelHook();
    const QString id = shared->id;
    // Without an id there is nothing to name in a cancel request, so the dialog closes at once.
    if (id.isEmpty()) {
        // The core names the download later; the handler cancels it then.
        if (shared->awaitingId())
            updateLateDownload(*engine)->waiting = true;
        closeDialog();
        co_return;
    }
    QuillonImpl &core = updateCore(*engine);
    // The awaits below return to the event loop, where the clock may go away; this handle is
    // tested before each later use of it.
    std::weak_ptr<void> clockAlive = session::SessionClock::of(*engine).lifetime();
    try {
        co_await core.mainSetCommon(QStringLiteral("cancel-downloader"), id);
        for (int round = 0; round < kCancelRounds; ++round) {
            // An expired clock, or a sleep that answers false, ends the coroutine without closing
            // the dialog.
            if (clockAlive.expired() || !co_await session::sleepFor(session::SessionClock::of(*engine), kPollInterval))
                co_return;
            // This answer tells that the downloader is gone. If it does not come within the 10
            // rounds, the loop runs out and the dialog closes all the same.
            if (co_await core.mainGetCommon(QStringLiteral("download-data-") + id) == QLatin1String("error:Downloader not found"))
                break;
        }
    } catch (...) {
        // A cancel that fails is only logged, so the user is not left with a dialog that cannot be
        // closed.
        qCWarning(lcSettings).noquote() << QStringLiteral("Cancel of the update download: ") + errorText(std::current_exception());
    }
    closeDialog();
}

} // namespace

// Returns an empty string when polling may go on, or the text of an error that ends the download.
// Fields are stored one by one: one that is absent keeps its earlier value, and an answer rejected
// halfway keeps what was read before the bad field.
QString readDownloadData(UpdateProgressState &state, const QString &answer, const QString &downloadUrl)
{
    // An error from the core ends the download at once, without the tolerance given to unreadable
    // answers. The prefix is six characters long: "error:Downloader not found" returns "Downloader
    // not found".
    if (answer.startsWith(QLatin1String("error:")))
        return answer.mid(6);
    // Tolerates three unreadable answers: the count goes to 1, 2 and 3 with an empty return, and
    // the fourth returns its reason. A good answer does not reset the count, so it adds up over
    // the whole download.
    auto unreadable = [&](const QString &why) -> QString {
        ++state.unreadable;
        qCWarning(lcSettings).noquote() << QStringLiteral("Failed to get download data ") + downloadUrl + QStringLiteral(", error ") + why;
        return state.unreadable > 3 ? why : QString();
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(answer.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return unreadable(parseError.error != QJsonParseError::NoError ? parseError.errorString() : QStringLiteral("not a JSON object"));
    const QJsonObject data = document.object();
    // Only a whole number counts as the total.
    if (const QJsonValue total = data.value(QStringLiteral("total_size")); total.isDouble()) {
        const double value = total.toDouble();
        // The cast drops any fraction, so 10.5 becomes 10, no longer matches and leaves totalSize
        // as it was.
        if (value == double(qint64(value)))
            state.totalSize = qint64(value);
    }
    // Stricter than the total: a value of another type makes the answer unreadable. A fraction is
    // cut off, so 10.5 is stored as 10.
    if (data.contains(QStringLiteral("downloaded_size"))) {
        const QJsonValue downloaded = data.value(QStringLiteral("downloaded_size"));
        if (!downloaded.isDouble())
            return unreadable(QStringLiteral("\"downloaded_size\" is not a number"));
        state.downloadedSize = qint64(downloaded.toDouble());
    }
    if (data.contains(QStringLiteral("finished"))) {
        const QJsonValue finished = data.value(QStringLiteral("finished"));
        if (!finished.isBool())
            return unreadable(QStringLiteral("\"finished\" is not a boolean"));
        state.finished = finished.toBool();
    }
    const QJsonValue error = data.value(QStringLiteral("error"));
    // A missing field, a null and an empty string all count as no error.
    if (!error.isNull() && !error.isUndefined()) {
        // QJsonDocument takes only an array or an object, so any other value is wrapped in an
        // array and the brackets are cut off again: 404 becomes "[404]" and then "404".
        const QString text = error.isString() ? error.toString() : QString::fromUtf8(QJsonDocument(QJsonArray{error}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

QString updateProgressText(const UpdateProgressState &state)
{
    const QString done = shell::readableFileSize(double(state.downloadedSize));
    // Without a usable total there is no percentage to give, so only the size received so far is
    // shown.
    if (!state.totalSize || *state.totalSize <= 0)
        return done;
    // Rounded down, so that 999 of 1000 bytes reads 99% and not 100%.
    const int percent = int(std::floor(updateProgressValue(state) * 100));
    return QStringLiteral("%1 / %2 (%3%)").arg(done, shell::readableFileSize(double(*state.totalSize))).arg(percent);
}

// An unknown total gives 0 and a total of zero gives 1, which also keeps zero out of the division.
// The result is clamped: 1500 of 1000 bytes still gives 1.
double updateProgressValue(const UpdateProgressState &state)
{
    if (!state.totalSize)
        return 0.0;
    if (*state.totalSize == 0)
        return 1.0;
    return qBound(0.0, double(state.downloadedSize) / double(*state.totalSize), 1.0);
}

// Sets up the bar, the cancel hook and the event handler before it asks for the download, so that
// the core's answer finds all of them in place.
UpdateProgress::UpdateProgress(engine::Engine &engine, shell::OverlayDialogManager &dialogManager, QString updateUrl, QString downloadUrl,
                               std::shared_ptr<UpdateDownloadShared> shared, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_dialogManager(&dialogManager)
    , m_updateUrl(std::move(updateUrl))
    , m_downloadUrl(std::move(downloadUrl))
    , m_shared(std::move(shared))
{
    setObjectName(QStringLiteral("updateProgress"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    m_bar = new QProgressBar;
    m_bar->setObjectName(QStringLiteral("updateProgressBar"));
    // Counts in thousandths, finer than whole percents: a progress of 0.256 sets the bar to 256.
    m_bar->setRange(0, 1000);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(20);
    m_bar->setMinimumWidth(360);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { background: #e0e0e0; border: none; border-radius: 5px; }"
                                        "QProgressBar::chunk { background: #2196f3; border-radius: 5px; }"));
    column->addWidget(m_bar);
    m_text = new QLabel;
    m_text->setObjectName(QStringLiteral("updateProgressText"));
    m_text->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_text);
    showProgress();

    QPointer<UpdateProgress> self(this);
    // The shared state can outlive this widget, so the hook tests a guarded pointer before using
    // it.
    m_shared->cancelHook = [self] {
        if (self)
            self->stopForCancel();
    };
    engine::Engine *enginePtr = &engine;
    PlatformFFI::instance(engine).registerEventHandler(
        kDownloadEvent, kDownloadEvent,
        [self, enginePtr](const QJsonObject &event) -> QCoro::Task<void> {
            std::shared_ptr<UpdateLateDownload> late = updateLateDownload(*enginePtr);
            // While a cancelled download is still owed its id, this event is taken as that
            // download's answer, even if a newer widget is already showing. Only then does the
            // waiting widget start its own.
            if (late->waiting) {
                late->waiting = false;
                // Going through a variant accepts the id as a number or as a string: 7 and "7"
                // both give "7".
                const QString id = event.value(QStringLiteral("id")).toVariant().toString();
                // Without an id the abandoned request has nothing running under a name to cancel.
                if (!id.isEmpty())
                    session::runDetachedTask(updateCore(*enginePtr).mainSetCommon(QStringLiteral("cancel-downloader"), id),
                                             QStringLiteral("the cancel of an update download"));
                // Emptying the slot while reading it makes sure the waiting widget is started only
                // once.
                if (QPointer<UpdateProgress> next = std::exchange(late->nextStart, nullptr))
                    next->startDownload();
                else if (!self)
                    PlatformFFI::instance(*enginePtr).unregisterEventHandler(kDownloadEvent, kDownloadEvent);
                co_return;
            }
            if (self)
                self->handleDownloadNewVersion(event);
        },
        true);
    std::shared_ptr<UpdateLateDownload> late = updateLateDownload(engine);
    // Answers are matched to requests by their order, so two requests open at once could not be
    // told apart; this one waits for the older answer.
    if (late->waiting) {
        qCInfo(lcSettings) << "The update download starts once the cancelled one has its id";
        late->nextStart = this;
    } else {
        startDownload();
    }
}

UpdateProgress::~UpdateProgress()
{
    stopPoll();
    auto &platform = PlatformFFI::instance(m_engine);
    // The flag must be set before it is tested below, because it decides whether the event handler
    // outlives this widget.
    std::shared_ptr<UpdateLateDownload> late = updateLateDownload(m_engine);
    // Asked for and not yet named: its id is cancelled when it comes.
    if (m_shared->awaitingId())
        late->waiting = true;
    // The handler stays for an id still to come.
    if (!late->waiting)
        platform.unregisterEventHandler(kDownloadEvent, kDownloadEvent);
    platform.unregisterEventHandler(kUpdateMeEvent, kUpdateMeEvent);
    // cancelDownload calls the hook without testing it, so an empty function is left in its place.
    m_shared->cancelHook = [] {};
}

// Runs only when no cancelled download is still owed its id: from the constructor, or from the
// event handler once that answer is in. The request is marked before it is sent, so that the mark
// already stands if an answer comes during the call.
void UpdateProgress::startDownload()
{
    m_shared->requested = true;
    session::runDetachedTask(updateCore(m_engine).mainSetCommon(kDownloadEvent, m_downloadUrl), QStringLiteral("the update download"));
}

void UpdateProgress::stopForCancel()
{
    stopPoll();
    std::shared_ptr<UpdateLateDownload> late = updateLateDownload(m_engine);
    // Gives up a queued start as well; otherwise this widget would begin its download after the
    // user had cancelled it.
    if (late->nextStart == this)
        late->nextStart = nullptr;
}

int UpdateProgress::barValue() const
{
    return m_bar->value();
}

QString UpdateProgress::progressText() const
{
    return m_text->text();
}

// An event with an id starts the polling; one without is a failure. If it carries no error field
// either, the whole event is shown as compact JSON, so that the user still sees a reason.
void UpdateProgress::handleDownloadNewVersion(const QJsonObject &event)
{
    // Set for a failure too, since no id is to be expected after either kind of answer.
    m_shared->answered = true;
    if (event.contains(QStringLiteral("id"))) {
        m_shared->id = event.value(QStringLiteral("id")).toVariant().toString();
        m_polling = true;
        schedulePoll();
        return;
    }
    const QString error = event.contains(QStringLiteral("error")) ? event.value(QStringLiteral("error")).toVariant().toString()
                                                                   : QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
    onError(error);
}

// Arms a single shot; updateDownloadData asks for the next only after it has dealt with an answer,
// so polls do not pile up.
void UpdateProgress::schedulePoll()
{
    if (!m_polling)
        return;
    QPointer<UpdateProgress> self(this);
    m_poll = session::SessionClock::of(m_engine).singleShot(kPollInterval, [self] {
        // Tested again when the shot fires, as the polling may have been stopped in the meantime.
        if (self && self->m_polling)
            self->updateDownloadData();
    });
}

// May run more than once for a download, as on a zero-byte file: the shot is already gone the
// second time, and only the flag is cleared again.
void UpdateProgress::stopPoll()
{
    m_polling = false;
    if (m_poll)
        m_poll->cancel();
    m_poll.reset();
}

void UpdateProgress::updateDownloadData()
{
    QString answer;
    try {
        answer = updateCore(m_engine).mainGetCommonSync(QStringLiteral("download-data-") + m_shared->id);
    } catch (...) {
        // The prefix sends a thrown error down the same path as one the core reports, so it ends
        // the download at once.
        answer = QStringLiteral("error:") + errorText(std::current_exception());
    }
    const QString error = readDownloadData(m_state, answer, m_downloadUrl);
    if (!error.isEmpty()) {
        onError(error);
        return;
    }
    // The finished flag alone is not enough: with 900 of 1000 bytes, or no known total, the
    // polling goes on until the sizes agree.
    if (m_state.finished && m_state.totalSize && m_state.downloadedSize >= *m_state.totalSize) {
        // Stops before the downloader is removed, since a later poll could read its absence as a
        // failure.
        stopPoll();
        session::runDetachedTask(updateCore(m_engine).mainSetCommon(QStringLiteral("remove-downloader"), m_shared->id),
                                 QStringLiteral("the end of an update download"));
        // Zero of zero bytes passes the test above, so an empty file is caught here and shown as a
        // failed download instead of being offered for install.
        if (*m_state.totalSize == 0) {
            onError(QStringLiteral("The download file size is 0."));
            return;
        }
        showProgress();
        if (m_dialogManager)
            showUpdatePrompt(m_engine, *m_dialogManager, m_updateUrl, m_downloadUrl);
        return;
    }
    showProgress();
    schedulePoll();
}

void UpdateProgress::showProgress()
{
    m_bar->setValue(qRound(updateProgressValue(m_state) * 1000));
    m_text->setText(updateProgressText(m_state));
}

void UpdateProgress::onError(const QString &error)
{
    // The polling ends even when the manager is gone and no dialog can be shown.
    stopPoll();
    if (m_dialogManager)
        showDownloadFailed(m_engine, *m_dialogManager, m_updateUrl, error);
}

QCoro::Task<void> handleUpdate(engine::Engine &engine, QString updateUrl)
{
    auto ffi = engine.registry().find<session::FFI>();
    // Without a session there is no dialog manager to show anything on, so the request ends
    // silently.
    if (!ffi)
        co_return;
    QPointer<shell::OverlayDialogManager> manager(&ffi->dialogManager());
    // Lets go of the session before the wait, so that this coroutine does not keep it alive; the
    // guarded pointer tells afterwards whether the manager still exists.
    ffi.reset();
    engine::Engine *enginePtr = &engine;
    std::optional<QString> answer;
    try {
        // The dialog stands while the core checks the link. The answer is either the download link
        // itself or a text that starts with "error:".
        answer = co_await waitForUpdateVerification(updateCore(engine).mainGetCommon(QStringLiteral("verified-download-url-") + updateUrl),
                                                    showVerifyingUpdate(engine, *manager));
    } catch (...) {
        const QString error = errorText(std::current_exception());
        if (manager)
            showUpdateError(*enginePtr, *manager, updateUrl, error);
        co_return;
    }
    // An answer that comes once the verifying dialog is gone is dropped.
    if (!answer || !manager || !manager->existing(QStringLiteral("verifying-update")))
        co_return;
    if (answer->startsWith(QLatin1String("error:"))) {
        showUpdateError(*enginePtr, *manager, updateUrl, answer->mid(6));
        co_return;
    }
    const QString downloadUrl = *answer;
    // Held by both the widget and the Cancel button, so that cancelDownload can read the id
    // whether or not the widget still exists.
    auto shared = std::make_shared<UpdateDownloadShared>();
    manager->dismissAll();
    const QString app = updateAppName(*enginePtr);
    shell::OverlayDialogManager *dialogManager = manager.data();
    auto build = [enginePtr, dialogManager, updateUrl, downloadUrl, shared, app](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto *title = new QLabel(shell::translate(*enginePtr, QStringLiteral("Downloading {") + app + QStringLiteral("}")));
        title->setObjectName(QStringLiteral("msgboxTitle"));
        // A narrow window (incoming only) breaks the app's name onto a second line.
        title->setWordWrap(true);
        QFont font = title->font();
        font.setPixelSize(21);
        title->setFont(font);
        auto *progress = new UpdateProgress(*enginePtr, *dialogManager, updateUrl, downloadUrl, shared);
        shell::DialogButtonOptions outline;
        outline.isOutline = true;
        // The button and onCancel each hold a copy of cancel; the shared flag lets both see that
        // one has run, so a second press while the core drops the download does nothing.
        auto cancelled = std::make_shared<bool>(false);
        auto cancel = [enginePtr, shared, close, cancelled] {
            if (std::exchange(*cancelled, true))
                return;
            // The dialog stays open until cancelDownload calls back, and then closes without a
            // value.
            cancelDownload(enginePtr, shared, [close] { close(std::nullopt); });
        };
        QPushButton *cancelButton = shell::dialogButton(*enginePtr, QStringLiteral("Cancel"), cancel, outline);
        shell::CustomAlertDialog::Setup setup;
        setup.title = title;
        setup.content = progress;
        setup.actions = {cancelButton};
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    };
    manager->show(build);
}

} // namespace quillon::settings
