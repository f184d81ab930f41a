/*
 * Asks for, edits and stores a note on a connection. showConnEndAuditDialogCloseCanceled first
 * consults allowAskForNoteAtEndOfConnection, then shows a dialog whose finishing buttons go
 * through saveThenClose and saveNote to updateAuditNoteByGuid; its result tells the caller whether
 * the close was called off. desktopTryShowTabAuditDialogCloseCancelled and confirmClosingTabs put
 * the question for tabs, finding a tab's session through the function given to
 * setPageSessionLookup, which must be set beforehand. showAuditDialog edits the note of a running
 * session and sends it through the core. Both dialogs use a NoteTextField, which mirrors its text
 * into a TextController held outside the widget.
 */
#include "dialogs/conn_end_audit_dialog.h"

#include "bridge/core_call_error.h"
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/dialogs_log.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/session_clock.h"
#include "shell/http_service.h"
#include "shell/options.h"
#include "ui/custom_alert_dialog.h"
#include "ui/desktop_tab.h"
#include "ui/desktop_tab_controller.h"
#include "ui/msg_box.h"
#include "ui/translate.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon::dialogs {

namespace {

// One key for three uses: it gates the dialog, presets its checkbox and is written back when the
// dialog saves.
const QString kAllowAskForNote = QStringLiteral("allow-ask-for-note");

// Keeps the lookup in a function-local static, built on first use, so setting it does not depend
// on the order in which globals are initialised. It is empty until setPageSessionLookup runs.
std::function<std::shared_ptr<session::FFI>(QWidget *)> &pageSessionLookup()
{
    static std::function<std::shared_ptr<session::FFI>(QWidget *)> lookup;
    return lookup;
}

// What the open end-of-connection dialog keeps.
struct NoteState
{
    // Filled by the note field as the user types, so saveNote reads the text without touching a
    // widget.
    TextController note;
    // Starts from the stored option and is written back on saving, even when the user left the
    // checkbox alone.
    bool askAgain = false;
    // When true the checkbox is not built and saveNote leaves the option as it is.
    bool optionFixed = false;
    // Set by the first saveNote and never reset, so one dialog saves at most once.
    bool submitting = false;
    // Set when the dialog is built; carries submitting over to the progress line and the buttons.
    std::function<void()> rebuild;
};

// Waits for the task for at most limit on the window's clock; the task
// goes on when the time passes first. True when it finished in time.
QCoro::Task<bool> waitAtMost(engine::Engine &engine, QCoro::Task<void> task, std::chrono::seconds limit)
{
    // The task and the timer both complete this one object. Shared ownership keeps it alive for a
    // task that ends after this coroutine has returned.
    auto done = std::make_shared<shell::DialogCompleter>();
    // The closure is a temporary and its coroutine can outlive it, so the data comes in as
    // parameters, which live in the coroutine frame; captures would dangle after the first
    // suspension.
    [](QCoro::Task<void> work, std::shared_ptr<shell::DialogCompleter> finished) -> QCoro::Task<void> {
        // A failed task counts as finished: complete still runs after the catch, so the caller
        // does not sit out the whole limit.
        try {
            co_await std::move(work);
        } catch (const std::exception &error) {
            qCWarning(lcDialogs).noquote() << QStringLiteral("Error updating audit note: ") + QString::fromUtf8(error.what());
        }
        finished->complete(QVariant(true));
    }(std::move(task), done);
    // The value tells which came first: the task gives a QVariant, the timer gives none. With a
    // limit of 6 s, a request done after 2 s yields true, and one still running at 6 s yields
    // false.
    const auto timer = session::SessionClock::of(engine).singleShot(limit, [done] { done->complete(std::nullopt); });
    shell::DialogCompleter::Awaiter awaiter{done};
    const shell::DialogValue value = co_await awaiter;
    // If the task won, the timer is still pending and would fire later on a completer that has
    // done its work.
    timer->cancel();
    co_return value.has_value();
}

// Saves once: the note (when there is one) to the audit, then the checkbox.
QCoro::Task<bool> saveNote(engine::Engine &engine, std::shared_ptr<NoteState> state, QString sessionId)
{
    // The flag is tested and set before the first co_await, so a second press during a running
    // save gets false and neither saves nor closes again.
    if (state->submitting)
        co_return false;
    state->submitting = true;
    // Shows the progress line and disables the buttons before the wait begins.
    if (state->rebuild)
        state->rebuild();
    // Taken before the wait, so typing during the request does not change what is sent. An empty
    // note skips the request and goes straight to the checkbox.
    const QString note = state->note.text();
    if (!note.isEmpty()) {
        QString guid;
        try {
            guid = coreOf(engine).sessionGetAuditGuid(sessionId);
        } catch (const std::exception &error) {
            qCWarning(lcDialogs).noquote() << QStringLiteral("Error updating audit note: ") + QString::fromUtf8(error.what());
        }
        // QCoro tasks start when called, so the request is already under way when the wait begins.
        QCoro::Task<void> request = updateAuditNoteByGuid(engine, guid, note);
        const bool inTime = co_await waitAtMost(engine, std::move(request), std::chrono::seconds(kAuditNoteWaitSeconds));
        // A slow server does not hold up the close: the request runs on and the checkbox is still
        // stored.
        if (!inTime)
            qCWarning(lcDialogs).noquote() << QStringLiteral("updateAuditNoteByGuid timeout after %1s").arg(kAuditNoteWaitSeconds);
    }
    if (!state->optionFixed) {
        // Failing to store the option leaves the result true, so the dialog closes all the same.
        try {
            co_await shell::Options::instance(engine).mainSetLocalBoolOption(kAllowAskForNote, state->askAgain);
        } catch (const std::exception &error) {
            qCWarning(lcDialogs).noquote() << QStringLiteral("Storing allow-ask-for-note failed: ") + QString::fromUtf8(error.what());
        }
    }
    // True means that this call did the saving, not that the note reached the server.
    co_return true;
}

// Saves, then closes the dialog with the value and runs after.
QCoro::Task<void> saveThenClose(engine::Engine *engine, std::shared_ptr<NoteState> state, QString sessionId,
                                std::function<void(shell::DialogValue)> close, bool value, std::function<void()> after)
{
    // NB: awaited into a local; GCC 12 mishandles a co_await inside a condition.
    const bool saved = co_await saveNote(*engine, state, sessionId);
    // Another press is already saving, and that one will close the dialog.
    if (!saved)
        co_return;
    // The dialog goes before after runs, since a reconnect is handed the same session's dialog
    // manager.
    close(QVariant(value));
    if (after)
        after();
}

} // namespace

// The conditions are tested in turn and the first one that fails ends the work, so later core
// calls are skipped. An exception counts as "no", which lets the connection end without a
// question.
bool allowAskForNoteAtEndOfConnection(const std::shared_ptr<session::FFI> &session, bool willCloseCheck)
{
    if (!session)
        return false;
    try {
        if (!shell::Options::instance(session->engine()).mainGetLocalBoolOptionSync(kAllowAskForNote))
            return false;
        QuillonImpl &core = session->core();
        const QString &id = session->sessionId;
        // The calls short-circuit: with an empty audit server neither the guid nor the last note
        // is fetched.
        if (core.sessionGetAuditServerSync(id, QStringLiteral("conn")).isEmpty() || core.sessionGetAuditGuid(id).isEmpty()
            || !core.sessionGetLastAuditNote(id).isEmpty())
            return false;
        // Without willCloseCheck the core is not asked; with it, the core's answer alone decides
        // at this point.
        return !willCloseCheck || core.willSessionCloseCloseSession(id);
    } catch (const std::exception &error) {
        qCWarning(lcDialogs).noquote() << QStringLiteral("Cannot tell whether to ask for a note: ") + QString::fromUtf8(error.what());
        return false;
    }
}

// A false result does not tell whether a dialog appeared. A caller that must know tests
// allowAskForNoteAtEndOfConnection first, as clientClose does.
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(std::shared_ptr<session::FFI> session, std::optional<QString> type,
                                                      std::optional<QString> title, std::optional<QString> text)
{
    // The type alone picks the mode: without one, title and text are ignored in favour of the
    // closing question; with one, a missing title or text becomes an empty string.
    const bool closeMode = !type.has_value();
    if (!allowAskForNoteAtEndOfConnection(session, closeMode))
        co_return false;
    // Engine and manager are taken while session is still held, because session is null after the
    // reset below.
    engine::Engine *engine = &session->engine();
    shell::OverlayDialogManager &manager = session->dialogManager();
    manager.dismissAll();

    // Shared by the build function, the button handlers and a save that is still waiting, so it
    // can outlive the widgets.
    auto state = std::make_shared<NoteState>();
    // Whatever cannot be read keeps its default: checkbox off, option not fixed. The dialog opens
    // either way.
    try {
        shell::Options &options = shell::Options::instance(*engine);
        state->askAgain = options.mainGetLocalBoolOptionSync(kAllowAskForNote);
        state->optionFixed = options.isOptionFixed(kAllowAskForNote);
    } catch (const std::exception &error) {
        qCWarning(lcDialogs).noquote() << QStringLiteral("Reading allow-ask-for-note failed: ") + QString::fromUtf8(error.what());
    }
    const QString sessionId = session->sessionId;
    const QString boxType = closeMode ? QStringLiteral("info") : *type;
    const QString boxTitle = closeMode ? QStringLiteral("Close") : title.value_or(QString());
    const QString boxText = closeMode ? QStringLiteral("Are you sure to close the connection?") : text.value_or(QString());
    // Lets the reconnect buttons find the session later without keeping it alive.
    std::weak_ptr<session::FFI> weak = session;
    // Not held while the dialog is open: closing the window may drop it.
    session.reset();

    auto build = [=](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        QWidget *message = shell::msgboxContent(*engine, boxType, boxTitle, boxText);
        // Lets the user select the message with the mouse, for example to copy an error text.
        for (auto *label : message->findChildren<QLabel *>())
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(message);
        // True stands for "close cancelled". This path goes round saveNote, so neither the note
        // nor the checkbox is stored.
        auto cancel = [close] { close(QVariant(true)); };
        // The field needs cancel as well, because it takes Escape for itself before the dialog
        // sees it.
        auto *field = buildNoteTextField(*engine, &state->note, cancel);
        column->addSpacing(12);
        column->addWidget(field);
        if (!state->optionFixed) {
            auto *ask = new QCheckBox;
            ask->setObjectName(QStringLiteral("askAgain"));
            shell::bindTranslatedText(*engine, ask, QStringLiteral("note-at-conn-end-tip"));
            ask->setChecked(state->askAgain);
            QObject::connect(ask, &QCheckBox::toggled, ask, [state](bool on) { state->askAgain = on; });
            column->addWidget(ask);
        }
        auto *progress = progressLine();
        column->addWidget(progress);

        // The returned task is dropped on purpose of the caller not waiting: a QCoro task runs on
        // without its handle, and its arguments are kept in the coroutine frame.
        auto finish = [=](bool value, std::function<void()> after) { saveThenClose(engine, state, sessionId, close, value, std::move(after)); };
        // The session is locked only once the note is saved and the dialog closed; if it was
        // dropped meanwhile, no reconnect happens.
        auto reconnectAfter = [weak, sessionId](bool forceRelay) -> std::function<void()> {
            return [weak, sessionId, forceRelay] {
                if (auto ffi = weak.lock())
                    ffi->ffiModel->reconnect(ffi->dialogManager(), sessionId, forceRelay);
            };
        };
        QList<QPushButton *> disabledWhileSubmitting;
        QList<QWidget *> actions;
        auto *ok = shell::dialogButton(*engine, QStringLiteral("OK"), [finish] { finish(false, {}); });
        disabledWhileSubmitting << ok;
        // Both relay buttons finish with true, so the caller does not go on to close while a
        // reconnect starts. "relay-hint" gets "Retry" only, "relay-hint2" gets both.
        if (boxType == QLatin1String("relay-hint") || boxType == QLatin1String("relay-hint2"))
            actions << shell::dialogButton(*engine, QStringLiteral("Retry"), [=] { finish(true, reconnectAfter(false)); }, outlined());
        if (boxType == QLatin1String("relay-hint2"))
            actions << shell::dialogButton(*engine, QStringLiteral("Connect via relay"), [=] { finish(true, reconnectAfter(true)); }, outlined());
        if (closeMode) {
            auto *cancelButton = shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined());
            disabledWhileSubmitting << cancelButton;
            actions << cancelButton;
        }
        // OK goes in front in either mode: "relay-hint2" gives OK, Retry, Connect via relay; close
        // mode gives OK, Cancel.
        actions.prepend(ok);

        // A running save can call rebuild when the widgets are already gone, so they are reached
        // through guards that turn null.
        QPointer<QProgressBar> progressGuard(progress);
        QList<QPointer<QPushButton>> guarded;
        for (auto *button : disabledWhileSubmitting)
            guarded << QPointer<QPushButton>(button);
        // Weak: the state owns this function.
        std::weak_ptr<NoteState> weakState = state;
        state->rebuild = [progressGuard, guarded, weakState] {
            auto state = weakState.lock();
            if (!state)
                return;
            if (progressGuard)
                progressGuard->setVisible(state->submitting);
            for (const auto &button : guarded) {
                if (button)
                    button->setEnabled(!state->submitting);
            }
        };

        shell::CustomAlertDialog::Setup setup;
        setup.content = content;
        setup.actions = actions;
        // The note field takes Enter as a line break, so this serves the case where the focus is
        // elsewhere. Disabling the OK button does not stop that path, hence the test.
        setup.onSubmit = [finish, state] {
            if (!state->submitting)
                finish(false, {});
        };
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("connEndAuditDialog"));
        return dialog;
    };
    shell::DialogShowOptions showOptions;
    // Starts with the session id, so the dialogs of two sessions get different tags.
    showOptions.tag = sessionId + QStringLiteral("-conn-end-audit");
    const shell::DialogValue value = co_await manager.show(build, showOptions);
    // A dialog that went away without a value counts as "not cancelled".
    co_return value && value->toBool();
}

// Replaces the lookup set before; with an empty function each tab counts as running no session.
void setPageSessionLookup(std::function<std::shared_ptr<session::FFI>(QWidget *page)> lookup)
{
    pageSessionLookup() = std::move(lookup);
}

// A missing tab, a missing page, an unset lookup and a lookup that finds nothing all end the same
// way: a warning and false, so the close goes on.
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString peerId, shell::DesktopTabController &tabController)
{
    std::shared_ptr<session::FFI> session;
    QString failure;
    const int index = tabController.indexOf(peerId);
    if (index < 0)
        failure = QStringLiteral("no tab of ") + peerId;
    else if (QWidget *page = tabController.widget(peerId); page && pageSessionLookup())
        session = pageSessionLookup()(page);
    if (!session && failure.isEmpty())
        failure = QStringLiteral("the tab of ") + peerId + QStringLiteral(" runs no session");
    if (!session) {
        qCWarning(lcDialogs).noquote() << QStringLiteral("Failed to show audit dialog: ") + failure;
        co_return false;
    }
    // Moved, so this coroutine does not keep the session alive while the dialog is open.
    const bool cancelled = co_await showConnEndAuditDialogCloseCanceled(std::move(session));
    co_return cancelled;
}

// The arguments are taken by value because the coroutine waits for the user; the shared pointer
// keeps the controller alive until the answer is in.
QCoro::Task<bool> confirmClosingTabs(engine::Engine &engine, std::shared_ptr<shell::DesktopTabController> controller,
                                     std::function<std::shared_ptr<session::FFI>()> dialogSession,
                                     std::function<void(const QString &)> logFailure)
{
    const int count = controller->length();
    if (count == 1) {
        // Stays false when the question throws, which makes a failure end in closing.
        bool cancelled = false;
        try {
            cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(controller->state.value().tabs.first().key, *controller);
        } catch (...) {
            logFailure(errorText(std::current_exception()));
        }
        // The dialog reports "cancelled" while this function reports "close", so the answer is
        // turned round.
        co_return !cancelled;
    }
    if (count < 1)
        co_return true;
    QuillonImpl &core = PlatformFFI::instance(engine).ffiBind();
    const QString key = QStringLiteral("enable-confirm-closing-tabs");
    if (!shell::option2bool(key, core.mainGetLocalOption(key)))
        co_return true;
    // Fetched only for several tabs with confirmation on, the one case here that needs a session's
    // dialogs.
    const std::shared_ptr<session::FFI> session = dialogSession();
    if (!session)
        co_return false;
    shell::Options *options = &shell::Options::instance(engine);
    co_return co_await shell::closeConfirmDialog(
        session->dialogManager(), [&core](QString k, QString v) -> QCoro::Task<void> { co_await core.mainSetLocalOption(k, v); },
        [options](QString k, bool on) { return options->bool2option(k, on); });
}

// Returns once the dialog is up and does not wait for the answer; the closures carry what they
// need, so session is not held by them.
void showAuditDialog(std::shared_ptr<session::FFI> session)
{
    if (!session)
        return;
    engine::Engine *engine = &session->engine();
    const QString sessionId = session->sessionId;
    auto note = std::make_shared<TextController>();
    // A failed read leaves the field empty and the dialog still opens.
    try {
        note->setText(session->core().sessionGetLastAuditNote(sessionId));
    } catch (const std::exception &error) {
        qCWarning(lcDialogs).noquote() << QStringLiteral("Reading the audit note failed: ") + QString::fromUtf8(error.what());
    }
    auto build = [engine, sessionId, note](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto cancel = [close] { close(std::nullopt); };
        auto submit = [engine, sessionId, note, close] {
            // The inner handler takes failures of the send, which surface inside the coroutine;
            // the outer one takes what is thrown while starting it. The dialog closes in both
            // cases, without waiting for the send.
            try {
                [](engine::Engine *e, QString id, QString text) -> QCoro::Task<void> {
                    try {
                        co_await coreOf(*e).sessionSendNote(id, text);
                    } catch (const std::exception &error) {
                        qCWarning(lcDialogs).noquote() << QStringLiteral("Sending the note failed: ") + QString::fromUtf8(error.what());
                    }
                }(engine, sessionId, note->text());
            } catch (const std::exception &error) {
                qCWarning(lcDialogs).noquote() << QStringLiteral("Sending the note failed: ") + QString::fromUtf8(error.what());
            }
            close(std::nullopt);
        };
        shell::CustomAlertDialog::Setup setup;
        setup.title = dialogTitle(shell::translate(*engine, QStringLiteral("Note")));
        // The field does not own the controller; the build and submit closures keep it alive.
        setup.content = buildNoteTextField(*engine, note.get(), cancel);
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined()),
                         shell::dialogButton(*engine, QStringLiteral("OK"), submit)};
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("auditNoteDialog"));
        return dialog;
    };
    session->dialogManager().show(build);
}

// Catches std::exception itself and returns nothing, so a caller cannot tell a stored note from a
// failed one; waitAtMost reports both as "in time".
QCoro::Task<void> updateAuditNoteByGuid(engine::Engine &engine, QString guid, QString note)
{
    // The note is the user's free text: its length is logged, never the text.
    qCInfo(lcDialogs).noquote() << QStringLiteral("Updating audit note for GUID: ") + guid
                                       + QStringLiteral(", note length: %1").arg(note.size());
    try {
        QuillonImpl &core = coreOf(engine);
        const QString api = co_await core.mainGetApiServer();
        if (api.isEmpty()) {
            qCWarning(lcDialogs).noquote() << QStringLiteral("API server is empty, cannot update audit note");
            co_return;
        }
        shell::HttpHeaders headers = shell::getHttpHeaders(core);
        headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
        // QJsonDocument escapes the free text, so quotes and line breaks in a note cannot break
        // the body: a"b is sent as a\"b.
        const QString body = QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("guid"), guid}, {QStringLiteral("note"), note}}).toJson(QJsonDocument::Compact));
        const shell::HttpResponse response = co_await shell::httpPut(engine, core, QUrl(api + QStringLiteral("/api/audit")), body, headers);
        // Only 200 counts as success; another code, 204 included, is logged as a failure.
        if (response.statusCode == 200) {
            qCInfo(lcDialogs).noquote() << QStringLiteral("Successfully updated audit note for GUID: ") + guid;
        } else {
            // A body can carry tokens: only its length is logged.
            qCWarning(lcDialogs).noquote() << QStringLiteral("Failed to update audit note. Status: %1, body length: %2")
                                                  .arg(response.statusCode)
                                                  .arg(response.body.size());
        }
    } catch (const std::exception &error) {
        qCWarning(lcDialogs).noquote() << QStringLiteral("Error updating audit note: ") + QString::fromUtf8(error.what());
    }
}

NoteTextField::NoteTextField(engine::Engine &engine, TextController *controller, std::function<void()> cancel, QWidget *parent)
    : QPlainTextEdit(parent), m_controller(controller), m_cancel(std::move(cancel))
{
    setObjectName(QStringLiteral("noteField"));
    setPlaceholderText(shell::translate(engine, QStringLiteral("input note here")));
    // Otherwise Tab would be typed into the text and the keyboard could not leave the field.
    setTabChangesFocus(true);
    setFrameShape(QFrame::StyledPanel);
    const int lineHeight = fontMetrics().lineSpacing();
    // Five lines plus frame and document margin at top and bottom: with a line spacing of 17, a
    // frame of 1 and a margin of 4 this is 85 + 10 = 95 pixels.
    setMinimumHeight(lineHeight * 5 + 2 * (frameWidth() + int(document()->documentMargin())));
    // Loaded before textChanged is connected, so the first text is not written back to the
    // controller.
    if (m_controller)
        setPlainText(m_controller->text());
    connect(this, &QPlainTextEdit::textChanged, this, &NoteTextField::onTextChanged);
}

NoteTextField::~NoteTextField()
{
    // Undoes the application-wide filter, which exists only if the field was shown at least once.
    if (m_filtering)
        qApp->removeEventFilter(this);
}

void NoteTextField::showEvent(QShowEvent *event)
{
    QPlainTextEdit::showEvent(event);
    // Installed after the dialog's own filter, so it sees Enter and Escape first.
    if (!m_filtering) {
        qApp->installEventFilter(this);
        // A later show, after a hide, neither installs the filter again nor moves the focus.
        m_filtering = true;
        // Waits for the event loop so the show is finished first; with this as context, the call
        // is dropped if the field is destroyed before then.
        QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
    }
}

// Sits on the application and so sees the events of other widgets too. It returns false for all it
// does not handle, which lets them go their normal way.
bool NoteTextField::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    // Enter on a button or Escape elsewhere in the dialog passes through and keeps its usual
    // meaning.
    if (watched != this && watched != viewport())
        return false;
    const int key = static_cast<QKeyEvent *>(event)->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (!enter && key != Qt::Key_Escape)
        return false;
    // Accepting the override makes Qt deliver the key as an ordinary press instead of running a
    // shortcut; that press then arrives here again.
    if (type == QEvent::ShortcutOverride) {
        event->accept();
        return false;
    }
    if (type == QEvent::KeyPress) {
        if (enter) {
            textCursor().insertText(QStringLiteral("\n"));
            ensureCursorVisible();
        } else if (m_cancel) {
            // Deferred because cancel closes the dialog that holds this field, which must not
            // happen while the field is handling an event. The function is copied, so the member
            // is not read later.
            QTimer::singleShot(0, this, [cancel = m_cancel] { cancel(); });
        }
    }
    // The release is swallowed along with the press, so the dialog does not see half a keystroke.
    return true;
}

void NoteTextField::onTextChanged()
{
    // setPlainText below emits textChanged again; the flag stops that inner call.
    if (m_syncing)
        return;
    QString text = toPlainText();
    if (text.size() > kNoteMaxLength) {
        // Typed or pasted past the limit: keep the first characters.
        m_syncing = true;
        QTextCursor cursor = textCursor();
        // setPlainText resets the cursor, so its place is kept and held within the cut text. With
        // 250 characters and 20 pasted at the end, position 270 becomes 256 and the last 14
        // characters are lost.
        const int position = std::min<int>(cursor.position(), kNoteMaxLength);
        text.truncate(kNoteMaxLength);
        setPlainText(text);
        cursor = textCursor();
        cursor.setPosition(position);
        setTextCursor(cursor);
        m_syncing = false;
    }
    // Runs after the cut, so the controller receives at most kNoteMaxLength characters from an
    // edit.
    if (m_controller)
        m_controller->setText(text);
}

NoteTextField *buildNoteTextField(engine::Engine &engine, TextController *controller, std::function<void()> cancel)
{
    return new NoteTextField(engine, controller, std::move(cancel));
}

} // namespace quillon::dialogs
