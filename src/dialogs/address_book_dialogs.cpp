/*
 * Builds the address book's modal dialogs, from choosing tags, books and names to confirming a
 * deletion or setting a shared password. Each dialog function hands a build closure to the dialog
 * manager; the closure creates the widgets and ties their cancel and submit callbacks to the close
 * function it is given. Work that waits for the model runs in coroutines that own their arguments
 * or share a small state object, because the dialog can be gone before the answer comes. Widgets
 * are therefore held through QPointer, and those used after a wait are tested again. Flows that
 * wait also keep a flag, set before the first suspension, that turns a second submit away.
 */
#include "dialogs/address_book_dialogs.h"

#include "dialogs/dialog_helpers.h"
#include "dialogs/dialog_text_field.h"
#include "dialogs/dialogs_log.h"
#include "dialogs/flow_layout.h"
#include "dialogs/password_widget.h"
#include "directory/ab_model.h"
#include "directory/address_book_tag.h"
#include "directory/directory_toast.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/model_slots.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/remote_id.h"
#include "ui/my_theme.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGridLayout>
#include <QRegularExpression>
#include <QCompleter>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

namespace quillon::dialogs {

namespace {

using directory::AbModel;
using directory::PeerPtr;
using CloseFn = std::function<void(shell::DialogValue)>;

// The value reads AARRGGBB. fromRgba keeps the leading FF as full opacity, whereas QColor's plain
// QRgb constructor ignores the alpha.
QColor accentColor()
{
    return QColor::fromRgba(0xFF463BD6);
}

// The Remove button of the shared password dialog spells the same red as #D32F2F in its style
// sheet, so the two have to change together.
QColor deleteRed()
{
    return QColor::fromRgba(0xFFD32F2F);
}

// One line, cut with an ellipsis when the dialog is too narrow for it.
class TitleText : public QLabel
{
public:
    explicit TitleText(const QString &text) : m_text(text)
    {
        setObjectName(QStringLiteral("dialogTitle"));
        setTextFormat(Qt::PlainText);
        // The label's own text may be cut, so the whole title stays readable through this
        // property.
        setProperty("fullText", text);
        QFont titleFont = font();
        titleFont.setPixelSize(20);
        setFont(titleFont);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        setText(text);
    }

    // Measured on the full title, not on the text shown. With the cut text as its measure, a title
    // once shortened would ask for just that width and would not grow back when the dialog widens.
    // The 2 pixels are slack against rounding.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(m_text) + 2, QLabel::sizeHint().height()}; }
    // Zero width lets the layout squeeze the label below its text. QLabel's own minimum would be
    // the width of the text, and nothing would get cut.
    QSize minimumSizeHint() const override { return {0, QLabel::sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Elides from the stored title each time, so a wider label regains its text. setText asks
        // the layout for new geometry, but the width hint does not depend on the shown text, so
        // this does not start a chain of resizes.
        setText(fontMetrics().elidedText(m_text, Qt::ElideRight, width()));
    }

private:
    QString m_text;
};

// The title centred, after an icon in its colour when given.
QWidget *iconTitle(std::optional<shell::ShellIcon> icon, const QColor &color, const QString &text)
{
    auto *title = new QWidget;
    auto *row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // This stretch and the one after the label share the spare width equally, which centres icon
    // and text as one group.
    row->addStretch(1);
    // The colour matters just for the icon; callers without one pass an invalid default colour.
    if (icon) {
        auto *glyph = new QLabel;
        glyph->setObjectName(QStringLiteral("titleIcon"));
        glyph->setPixmap(shell::shellIcon(*icon, 24, color));
        row->addWidget(glyph);
    }
    auto *label = new TitleText(text);
    row->addWidget(label, 0);
    row->addStretch(1);
    return title;
}

// Takes the options by value, so it can decorate both a fresh default and the result of outlined()
// without changing the caller's copy.
shell::DialogButtonOptions withIcon(shell::DialogButtonOptions options, shell::ShellIcon icon, const QColor &color)
{
    options.icon = shell::shellIcon(icon, 16, color);
    return options;
}

QPushButton *cancelButton(engine::Engine &engine, std::function<void()> cancel)
{
    return shell::dialogButton(engine, QStringLiteral("Cancel"), std::move(cancel),
                               withIcon(outlined(), shell::ShellIcon::Close, accentColor()));
}

QPushButton *okButton(engine::Engine &engine, std::function<void()> submit)
{
    return shell::dialogButton(engine, QStringLiteral("OK"), std::move(submit), withIcon({}, shell::ShellIcon::Done, Qt::white));
}

// Returns the content widget and hands its layout back through the pointer. Widgets added to that
// layout become children of the content and are destroyed with it.
QWidget *column(QVBoxLayout **layout, const QString &name)
{
    auto *content = new QWidget;
    content->setObjectName(name);
    *layout = new QVBoxLayout(content);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    return content;
}

// A dialog titled by a text key with "Cancel" and "OK"; Enter submits
// unless the content takes it (a note's new line).
QWidget *cancelOkDialog(engine::Engine &engine, const QString &titleKey, QWidget *content, std::function<void()> cancel,
                        std::function<void()> submit, bool enterSubmits = true)
{
    shell::CustomAlertDialog::Setup setup;
    setup.title = iconTitle(std::nullopt, {}, shell::translate(engine, titleKey));
    setup.content = content;
    setup.actions = {shell::dialogButton(engine, QStringLiteral("Cancel"), cancel, outlined()),
                     shell::dialogButton(engine, QStringLiteral("OK"), submit)};
    // Without this callback Enter stays with the content, while the OK button still submits.
    if (enterSubmits)
        setup.onSubmit = submit;
    setup.onCancel = cancel;
    return new shell::CustomAlertDialog(std::move(setup));
}

// The warning under a shared book's fields: what is saved there others see.
QWidget *shareWarning(engine::Engine &engine)
{
    auto *warning = new QWidget;
    warning->setObjectName(QStringLiteral("shareWarning"));
    auto *row = new QHBoxLayout(warning);
    row->setContentsMargins(0, 4, 0, 0);
    auto *icon = new QLabel;
    icon->setPixmap(shell::shellIcon(shell::ShellIcon::Info, 16, QColor::fromRgba(0xFFFFA000)));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(plainText(shell::translate(engine, QStringLiteral("share_warning_tip")), 12), 1);
    return warning;
}

// Runs a caller's action to its end, then closes the dialog (which may be
// gone by then: closing twice does nothing). The action is a copy of our
// own: a coroutine lambda's captures live in its closure, and the dialog's
// copy goes with the dialog.
template<typename... Args>
QCoro::Task<void> awaitThenClose(std::function<QCoro::Task<void>(Args...)> action, CloseFn close, const char *what, Args... args)
{
    // The callers drop the returned task, so nobody would receive an exception: it has to end
    // here. A QCoro task starts at once and runs on after its task object is destroyed, which is
    // why dropping it does not stop the action.
    try {
        co_await action(std::move(args)...);
    } catch (const std::exception &error) {
        // The text behind what is read after the wait, so it must outlive the coroutine. Callers
        // pass string literals, for example "Deleting", which gives "Deleting failed: ...".
        qCWarning(lcDialogs) << what << "failed:" << failureText(error);
    }
    // Outside the try block, so a failed action closes the dialog just as a finished one does.
    close(std::nullopt);
}

// ---- add to address book ----

QCoro::Task<bool> addTo(engine::Engine *engine, std::shared_ptr<AbModel> model, QList<PeerPtr> peers, QString name)
{
    QList<QJsonObject> maps;
    // as_const keeps the loop from detaching the shared list. The keys are removed from each
    // peer's JSON, so the peer object itself keeps its password and hash.
    for (const PeerPtr &peer : std::as_const(peers)) {
        // A book of others never gets the hash or shared password we keep.
        QJsonObject json = peer->toJson();
        json.remove(QStringLiteral("password"));
        json.remove(QStringLiteral("hash"));
        maps.append(json);
    }
    // An empty optional means success; a value is the message for the user. The caller uses the
    // returned bool to decide whether its dialog may close.
    const std::optional<QString> error = co_await model->addPeersTo(std::move(maps), std::move(name));
    if (!error) {
        shell::showToast(*engine, shell::translate(*engine, QStringLiteral("Successful")));
        co_return true;
    }
    directory::showRedToast(*engine, *error);
    co_return false;
}

// Shared by the build closure and the submit coroutine. The peers and the chosen book do not
// depend on the widgets, which may vanish during the wait.
struct AddState
{
    std::shared_ptr<AbModel> model;
    QList<PeerPtr> peers;
    // The book's name as the model knows it. The box shows its translated form, so the two must
    // not be compared directly.
    QString chosen;
    QPointer<QComboBox> books;
    QPointer<QProgressBar> progress;
    bool inProgress = false;
    CloseFn close;
};

QCoro::Task<void> submitAdd(engine::Engine *engine, std::shared_ptr<AddState> state)
{
    // A null box means that the dialog has been destroyed, and there is no choice left to read.
    if (state->inProgress || !state->books)
        co_return;
    const QString typed = state->books->currentText();
    // The box is editable, so its text need not be an entry, while chosen follows the selected
    // index alone. With "Team" chosen and "Tea" typed the texts differ: the toast names "Tea",
    // nothing is added and the dialog stays open.
    if (typed != state->model->translatedName(state->chosen)) {
        directory::showRedToast(*engine, shell::translate(*engine, QStringLiteral("illegal address book name: ")) + typed);
        co_return;
    }
    // Set before the wait, so a second click or Enter during it returns at the top instead of
    // adding the peers twice.
    state->inProgress = true;
    state->progress->show();
    const bool added = co_await addTo(engine, state->model, state->peers, state->chosen);
    if (added)
        state->close(std::nullopt);
    // The coroutine's own shared pointer keeps the state valid even when the dialog went away
    // meanwhile. After a refusal the dialog is still open, and clearing the flag lets the user try
    // again.
    state->inProgress = false;
    if (state->progress)
        state->progress->hide();
}

// ---- note ----

// A plain text of at most maxLength characters, whether typed, pasted or
// dropped; a paste too long for the room left is cut to fit.
class NoteEdit : public QPlainTextEdit
{
public:
    // Without autofocus the editor starts as if it had been shown before, so showEvent leaves the
    // focus where it is.
    NoteEdit(const QString &text, int maxLength, bool autofocus = true) : m_maxLength(maxLength), m_shownOnce(!autofocus)
    {
        setObjectName(QStringLiteral("note"));
        // Tab moves on to the next field instead of putting a tab character into the note.
        setTabChangesFocus(true);
        setPlainText(text.left(maxLength));
        // Connected after the first text is set, so loading does not run the handler; the
        // constructor sets the first height itself. In the handler the cut comes before the
        // measuring, so the height fits the text that remains.
        connect(this, &QPlainTextEdit::textChanged, this, [this] {
            fitText();
            fitHeight();
        });
        fitHeight();
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const QString text = event->text();
        // Keys that add text are printable characters and Return. Backspace yields a control
        // character and the arrows yield no text, so both pass through and a full note can still
        // be edited.
        const bool inserts = !text.isEmpty() && (text.at(0).isPrint() || text == QLatin1String("\r"));
        // With a limit of 10 and 10 characters present, a typed letter is swallowed. With 3 of
        // them selected it goes through, because it replaces them.
        if (inserts && room() < 1 && !textCursor().hasSelection()) {
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    void insertFromMimeData(const QMimeData *source) override
    {
        if (!source->hasText())
            return;
        // With a limit of 100, 95 characters present and 2 of them selected, the room is 7, so a
        // paste of 20 inserts its first 7. The qMax matters because QString::left returns the
        // whole string for a negative count.
        const QString text = source->text().left(qMax(0, room()));
        if (!text.isEmpty())
            textCursor().insertText(text);
    }
    void showEvent(QShowEvent *event) override
    {
        QPlainTextEdit::showEvent(event);
        // Measured again because the wrapping depends on the width, which may not have been
        // settled when the constructor measured.
        fitHeight();
        if (m_shownOnce)
            return;
        m_shownOnce = true;
        // The zero timer waits until the current event has been handled, so the focus is set after
        // the show has run its course. With this as its context, the call is dropped if the editor
        // is destroyed first.
        QTimer::singleShot(0, this, [this] {
            setFocus(Qt::OtherFocusReason);
            moveCursor(QTextCursor::End);
        });
    }

private:
    // Characters that still fit, counting a selection as replaced.
    int room() const
    {
        // Sizes count UTF-16 units, so a character outside the basic plane, such as most emoji,
        // takes two. Without a selection both ends are equal and add nothing.
        const QTextCursor cursor = textCursor();
        return m_maxLength - int(toPlainText().size()) + (cursor.selectionEnd() - cursor.selectionStart());
    }
    // The last guard (an input method, an undo): cut at the end.
    void fitText()
    {
        const QString text = toPlainText();
        if (text.size() <= m_maxLength)
            return;
        // Keeps setPlainText from running the textChanged handler inside itself. The outer handler
        // still calls fitHeight afterwards, so the height follows the cut text.
        QSignalBlocker block(this);
        setPlainText(text.left(m_maxLength));
        // setPlainText leaves the cursor at the start, so typing would otherwise go on in the
        // wrong place. It also clears the undo history, so an undo cannot bring the overlong text
        // back.
        moveCursor(QTextCursor::End);
    }
    // One to three lines high.
    void fitHeight()
    {
        const int lineHeight = fontMetrics().lineSpacing();
        int lines = 0;
        // Counts lines as wrapped, not paragraphs: one short paragraph and one wrapped over two
        // lines make 3. A paragraph without a layout yet counts as one.
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            lines += block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineCount() : 1;
        lines = qBound(1, lines, 3);
        const int frame = int(document()->documentMargin() * 2) + frameWidth() * 2;
        // With a line spacing of 16, a document margin of 4 and a frame of 1, two lines give 2 *
        // 16 + 8 + 2 = 42 pixels. Beyond three lines the height stays and the text scrolls.
        setFixedHeight(lines * lineHeight + frame);
    }

    int m_maxLength;
    bool m_shownOnce;
};

// Made anew for each dialog built and kept alive by that dialog's submit callback.
struct AbNoteState
{
    QPointer<NoteEdit> field;
    QPointer<QProgressBar> progress;
    bool inProgress = false;
};

// Model, id and text come by value, so the save does not depend on the editor once it has begun.
QCoro::Task<void> saveNote(std::shared_ptr<AbModel> model, QString id, QString note, CloseFn close)
{
    // The model shows its own failures.
    co_await model->changeNote(std::move(id), std::move(note));
    // Reached whenever changeNote returns, also after a failure it reported itself: this dialog
    // does not stay open for another try.
    close(std::nullopt);
}

// ---- shared password ----

struct SharedPasswordState
{
    // The book's name and the peer are fixed when the dialog opens, so the change still goes to
    // them if another book becomes current meanwhile.
    std::shared_ptr<AbModel> model;
    QString abName;
    PeerPtr peer;
    QPointer<TextController> password;
    QPointer<QPushButton> ok;
    QPointer<QProgressBar> progress;
    bool inProgress = false;
    CloseFn close;
};

// An empty password stands for removal; the caller turns away an empty field before it gets here,
// so the two cases cannot be mixed up.
QCoro::Task<void> saveSharedPassword(engine::Engine *engine, std::shared_ptr<SharedPasswordState> state, QString password)
{
    if (state->inProgress)
        co_return;
    state->inProgress = true;
    if (state->progress)
        state->progress->show();
    // NB: the password goes only to the model: never into a log line.
    const bool ok = co_await state->model->changeSharedPassword(state->abName, state->peer->id, std::move(password));
    // The wait is over and the dialog may have gone with its progress line, hence the second test
    // before hiding it.
    state->inProgress = false;
    if (state->progress)
        state->progress->hide();
    if (ok)
        shell::showToast(*engine, shell::translate(*engine, QStringLiteral("Successful")));
    // Closes on refusal as well; the toast above is what tells success apart.
    state->close(std::nullopt);
}

// ---- add id ----

struct AddIdState
{
    // The build closure fills in the widget pointers. The password controller stays null for a
    // personal book, and the submit coroutine then sends an empty password.
    std::shared_ptr<AbModel> model;
    bool personal = true;
    QPointer<DialogTextField> idField;
    QPointer<TextController> id;
    QPointer<TextController> alias;
    QPointer<TextController> password;
    QPointer<NoteEdit> note;
    // Starts empty. The tag chips toggle names in this one list, and submitting reads it, so there
    // is no need to ask the chips themselves.
    std::shared_ptr<engine::Observable<QStringList>> selected = std::make_shared<engine::Observable<QStringList>>();
    QPointer<QProgressBar> progress;
    bool inProgress = false;
    CloseFn close;
};

QCoro::Task<void> submitAddId(engine::Engine *engine, std::shared_ptr<AddIdState> state)
{
    if (state->inProgress || !state->idField || !state->id)
        co_return;
    state->inProgress = true;
    state->progress->show();
    // Removes the message of an earlier try, which would otherwise stay under the field while this
    // one runs.
    state->idField->setErrorText(std::nullopt);
    const QString id = shell::trimID(state->id->text());
    // An empty ID counts as leaving the dialog: it closes without an error and nothing is sent.
    if (id.isEmpty()) {
        state->inProgress = false;
        state->close(std::nullopt);
        co_return;
    }
    // Checked before asking the model to add anything, so a duplicate is reported at the field at
    // once, with the other entries kept for correction.
    if (state->model->idContainByCurrent(id)) {
        state->inProgress = false;
        state->progress->hide();
        state->idField->setErrorText(shell::translate(*engine, QStringLiteral("ID already exists")));
        co_return;
    }
    // NB: the password goes only to the model: never into a log line.
    const QString password = state->personal || !state->password ? QString() : state->password->text();
    // Alias, note and password are read before the wait, while their fields still exist. The alias
    // loses its outer blanks; the note goes on as typed.
    const QString alias = state->alias ? state->alias->text().trimmed() : QString();
    const QString note = state->note ? state->note->toPlainText() : QString();
    const std::optional<QString> error = co_await state->model->addIdToCurrent(id, alias, password, state->selected->value(), note);
    state->inProgress = false;
    if (!error) {
        state->close(std::nullopt);
        co_return;
    }
    if (state->progress)
        state->progress->hide();
    // Whatever the reason for the refusal, it appears under the ID field, and the dialog stays
    // open with its entries.
    if (state->idField)
        state->idField->setErrorText(*error);
}

// The red star needs rich text, so the label is escaped first: a "<" or "&" in a translation then
// shows as itself instead of being read as markup.
QLabel *rowLabel(const QString &text, bool required = false)
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::RichText);
    const QString escaped = text.toHtmlEscaped();
    label->setText(required ? escaped + QStringLiteral("<span style='color:#FF0000'> *</span>") : escaped);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Level with the text of the field beside it.
    label->setContentsMargins(0, 6, 0, 0);
    return label;
}

} // namespace

// ---- edit tags ----

void editAbTagDialog(session::FFI &globalFfi, QStringList tags, std::function<QCoro::Task<void>(QStringList tags)> action)
{
    engine::Engine *engine = &globalFfi.engine();
    std::weak_ptr<AbModel> model = globalFfi.abModel;
    // A copy from the moment of opening, so tags added to the book later do not appear in this
    // dialog.
    const QStringList bookTags = globalFfi.abModel->current().bookTags.value();
    // Begins with the caller's tags. The chips and submit share this object, so a toggle is
    // visible to both.
    auto selection = std::make_shared<engine::Observable<QStringList>>(std::move(tags));
    auto build = [engine, model, bookTags, selection, action](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        QVBoxLayout *layout = nullptr;
        QWidget *content = column(&layout, QStringLiteral("editAbTagDialog"));
        auto *chips = new QWidget;
        chips->setObjectName(QStringLiteral("tags"));
        auto *flow = new FlowLayout(8, 8, chips);
        flow->setContentsMargins(0, 0, 0, 0);
        // Chips come from the book's list alone: a tag in the selection that the book does not
        // list gets no chip here.
        for (const QString &tag : bookTags)
            flow->addWidget(new directory::AddressBookTag(model, tag, selection, [selection, tag] { directory::toggleTag(*selection, tag); }));
        layout->addWidget(chips);
        QProgressBar *progress = progressLine();
        layout->addWidget(progress);

        CloseFn close = controls.close;
        auto cancel = [close] { close(std::nullopt); };
        // Shared through a pointer because the submit callback is copied for the button and for
        // Enter; a plain bool would give each copy a flag of its own. It is not reset, since the
        // dialog closes however the action ends.
        auto running = std::make_shared<bool>(false);
        QPointer<QProgressBar> bar(progress);
        auto submit = [selection, action, close, running, bar] {
            if (*running)
                return;
            *running = true;
            if (bar)
                bar->show();
            // The selection is copied at this moment, so chips toggled while the action runs do
            // not change what is sent.
            awaitThenClose<QStringList>(action, close, "Changing the tags", selection->value());
        };
        return cancelOkDialog(*engine, QStringLiteral("Edit Tag"), content, cancel, submit);
    };
    globalFfi.dialogManager().show(build);
}

// ---- add to address book ----

QCoro::Task<void> addPeersToAbDialog(session::FFI &globalFfi, QList<PeerPtr> peers)
{
    engine::Engine *engine = &globalFfi.engine();
    std::shared_ptr<AbModel> model = globalFfi.abModel;
    const QString current = model->currentBookName.value();
    // With one personal book there is nothing to choose, so the peers are added without a dialog.
    // In this case the returned task lasts until the model has answered.
    if (model->bookMap().size() == 1 && model->current().isPersonal()) {
        co_await addTo(engine, model, std::move(peers), model->current().name());
        co_return;
    }
    // With writable books "Mine", "Team" and "Lab", and "Team" current, the address book tab
    // offers "Mine" and "Lab", because the peers are taken to be in "Team" already. From another
    // tab all three are offered.
    QStringList names = model->addressBooksCanWrite();
    if (globalFfi.peerTabModel && globalFfi.peerTabModel->currentTab() == int(directory::PeerTabIndex::ab))
        names.removeAll(current);
    if (names.isEmpty()) {
        qCDebug(lcDialogs) << "no address book to add peers to, should not happen";
        co_return;
    }
    auto state = std::make_shared<AddState>();
    state->model = model;
    state->peers = std::move(peers);
    // Prefers the current book. When the step above removed it, or it cannot be written to, the
    // first remaining name is taken; the list is not empty here.
    state->chosen = names.contains(current) ? current : names.first();

    auto build = [engine, state, names](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        state->close = controls.close;
        QVBoxLayout *layout = nullptr;
        QWidget *content = column(&layout, QStringLiteral("addPeersToAbDialog"));
        auto *books = new QComboBox;
        books->setObjectName(QStringLiteral("books"));
        books->setEditable(true);
        books->setMinimumWidth(300);
        // The box can be edited just to search it. Without this policy Enter would add the typed
        // text as a new entry that no book stands behind.
        books->setInsertPolicy(QComboBox::NoInsert);
        for (const QString &name : names)
            books->addItem(state->model->translatedName(name), name);
        // Set before the change handler is connected, as chosen already holds this entry.
        books->setCurrentIndex(int(names.indexOf(state->chosen)));
        // The field filters the entries by what is typed.
        auto *completer = new QCompleter(books->model(), books);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        // Matches inside the name and not just at its start, so "ea" finds "Team".
        completer->setFilterMode(Qt::MatchContains);
        completer->setCompletionMode(QCompleter::PopupCompletion);
        books->setCompleter(completer);
        std::weak_ptr<AddState> weak = state;
        QObject::connect(books, &QComboBox::currentIndexChanged, books, [weak, books](int index) {
            // An index of -1 means that no entry is selected; the last valid choice is then kept.
            // The item's data holds the untranslated name.
            if (auto s = weak.lock(); s && index >= 0)
                s->chosen = books->itemData(index).toString();
        });
        state->books = books;
        layout->addWidget(books);
        state->progress = progressLine();
        layout->addWidget(state->progress);

        CloseFn close = controls.close;
        auto cancel = [close] { close(std::nullopt); };
        auto submit = [engine, weak] {
            if (auto s = weak.lock())
                submitAdd(engine, s);
        };
        shell::CustomAlertDialog::Setup setup;
        setup.title = iconTitle(shell::ShellIcon::AddressBook, accentColor(), shell::translate(*engine, QStringLiteral("Add to address book")));
        setup.content = content;
        setup.actions = {cancelButton(*engine, cancel), okButton(*engine, submit)};
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    };
    // The user's answer is not waited for: the task ends while the dialog is still open, and
    // submitAdd carries on from the buttons.
    globalFfi.dialogManager().show(build);
}

// ---- delete ----

void deleteConfirmDialog(session::FFI &globalFfi, std::function<QCoro::Task<void>()> action, const QString &title)
{
    engine::Engine *engine = &globalFfi.engine();
    auto build = [engine, action, title](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        CloseFn close = controls.close;
        auto cancel = [close] { close(std::nullopt); };
        // One flag for the button and for Enter, so that pressing both starts a single deletion.
        auto running = std::make_shared<bool>(false);
        auto submit = [action, close, running] {
            if (*running)
                return;
            *running = true;
            // The dialog stays up until the action has ended, and closes also when it threw.
            awaitThenClose<>(action, close, "Deleting");
        };
        shell::CustomAlertDialog::Setup setup;
        setup.title = iconTitle(shell::ShellIcon::Delete, deleteRed(), title);
        // There is no content widget in this dialog, so its title carries the object name.
        setup.title->setObjectName(QStringLiteral("deleteConfirmDialog"));
        setup.actions = {cancelButton(*engine, cancel), okButton(*engine, submit)};
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    };
    globalFfi.dialogManager().show(build);
}

// The alias wins over the ID: a peer with the alias "Office" gives, in English, Delete "Office"?
QString deletePeerTitle(engine::Engine &engine, const directory::Peer &peer)
{
    const QString name = peer.alias.isEmpty() ? shell::formatID(peer.id) : peer.alias;
    return shell::translate(engine, QStringLiteral("Delete")) + QStringLiteral(" \"") + name + QStringLiteral("\"?");
}

// ---- rename ----

void renameDialog(session::FFI &globalFfi, const QString &oldName, std::function<void(QString newName)> action,
                  RenameDialogOptions options)
{
    engine::Engine *engine = &globalFfi.engine();
    auto build = [engine, oldName, action, options](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        QVBoxLayout *layout = nullptr;
        QWidget *content = column(&layout, QStringLiteral("renameDialog"));
        // A child of the content, so the controller goes when the dialog does; submit reaches it
        // through the guarded field.
        auto *text = new TextController(oldName, content);
        auto *field = new DialogTextField(text, std::nullopt, shell::translate(*engine, QStringLiteral("Name")), {}, content);
        field->setObjectName(QStringLiteral("name"));
        layout->addWidget(field);
        QProgressBar *progress = progressLine();
        layout->addWidget(progress);

        CloseFn close = controls.close;
        // The caller's own cancel step is optional, and it runs while the dialog is still open.
        auto cancel = [close, onCancel = options.onCancel] {
            if (onCancel)
                onCancel();
            close(std::nullopt);
        };
        QPointer<DialogTextField> guard(field);
        QPointer<QProgressBar> bar(progress);
        auto submit = [guard, bar, close, action, validator = options.validator] {
            if (!guard)
                return;
            // Checked as it will be stored: "  " is as empty as "".
            const QString name = guard->controller()->text().trimmed();
            if (validator) {
                const std::optional<QString> error = validator(name);
                // Set on success too, since an empty optional clears the message of the try
                // before. A refused name leaves the dialog open.
                guard->setErrorText(error);
                if (error)
                    return;
            }
            if (bar)
                bar->show();
            // Runs to its end before the dialog closes. An unchanged name is passed on as well, so
            // a caller that wants to ignore it has to compare for itself.
            action(name);
            close(std::nullopt);
        };
        shell::CustomAlertDialog::Setup setup;
        setup.title = iconTitle(shell::ShellIcon::Edit, accentColor(), shell::translate(*engine, QStringLiteral("Rename")));
        setup.content = content;
        setup.actions = {cancelButton(*engine, cancel), okButton(*engine, submit)};
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    };
    globalFfi.dialogManager().show(build);
}

// The returned function keeps a plain pointer to the engine, which must outlive it, and a weak one
// to the model. Once the model is gone the duplicate check is skipped.
NameValidator abTagRenameValidator(engine::Engine &engine, std::weak_ptr<AbModel> model, QString oldName)
{
    engine::Engine *owner = &engine;
    return [owner, model, oldName](const QString &name) -> std::optional<QString> {
        if (name.isEmpty())
            return shell::translate(*owner, QStringLiteral("Can not be empty"));
        auto ab = model.lock();
        // The old name is exempt because the book contains it already: without that, confirming
        // the dialog unchanged would report a duplicate.
        if (name != oldName && ab && ab->current().tagContainBy(name))
            return shell::translate(*owner, QStringLiteral("Already exists"));
        return std::nullopt;
    };
}

void renameAbTagDialog(session::FFI &globalFfi, const QString &tag)
{
    std::weak_ptr<AbModel> model = globalFfi.abModel;
    RenameDialogOptions options;
    options.validator = abTagRenameValidator(globalFfi.engine(), model, tag);
    renameDialog(globalFfi, tag, [model, tag](QString newName) {
        // The validator lets the unchanged name through, so it is caught here before the model is
        // asked to rename a tag to itself.
        if (newName == tag)
            return;
        if (auto ab = model.lock())
            ab->renameTag(tag, newName);
    }, options);
}

// ---- add id ----

void addIdDialog(session::FFI &globalFfi)
{
    std::shared_ptr<AbModel> model = globalFfi.abModel;
    // Tested before anything is built, so a full book does not open a form that could not be
    // saved.
    if (model->isCurrentAbFull())
        return;
    engine::Engine *engine = &globalFfi.engine();
    auto state = std::make_shared<AddIdState>();
    state->model = model;
    // Decided once at opening: the password row, the warning and the password sent all follow this
    // value.
    state->personal = model->current().isPersonal();
    const QStringList bookTags = model->current().bookTags.value();
    std::weak_ptr<AbModel> weakModel = model;

    auto build = [engine, state, bookTags, weakModel](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        state->close = controls.close;
        std::weak_ptr<AddIdState> weak = state;
        QVBoxLayout *layout = nullptr;
        QWidget *content = column(&layout, QStringLiteral("addIdDialog"));
        auto *grid = new QGridLayout;
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(12);
        grid->setColumnStretch(1, 1);
        int row = 0;

        state->id = new shell::IDTextEditingController(content);
        DialogTextField::Options idOptions;
        idOptions.inputFormatters = {shell::IDTextInputFormatter{}};
        state->idField = new DialogTextField(state->id, std::nullopt, QString(), idOptions, content);
        state->idField->setObjectName(QStringLiteral("id"));
        // The message can come from the model's answer, so it is shown literally; a label left to
        // detect the format could take it for markup.
        state->idField->errorLabel()->setTextFormat(Qt::PlainText);
        state->idField->errorLabel()->setWordWrap(true);
        // At most five lines, so that a long message cannot push the rest of the form out of the
        // dialog.
        state->idField->errorLabel()->setMaximumHeight(state->idField->errorLabel()->fontMetrics().lineSpacing() * 5);
        grid->addWidget(rowLabel(shell::translate(*engine, QStringLiteral("ID")), true), row, 0, Qt::AlignTop);
        // The label uses row and the field uses row++, so both land in the same line and the next
        // pair moves down. Leaving the password out therefore leaves no gap.
        grid->addWidget(state->idField, row++, 1);

        state->alias = new TextController(content);
        auto *alias = new DialogTextField(state->alias, std::nullopt, QString(), {}, content);
        alias->setObjectName(QStringLiteral("alias"));
        grid->addWidget(rowLabel(shell::translate(*engine, QStringLiteral("Alias"))), row, 0, Qt::AlignTop);
        grid->addWidget(alias, row++, 1);

        // A personal book gets no password row, and the state's controller stays null.
        if (!state->personal) {
            state->password = new TextController(content);
            PasswordWidget::Options passwordOptions;
            passwordOptions.autoFocus = false; // the id comes first
            passwordOptions.title = QString(); // the row's label names it
            auto *password = new PasswordWidget(*engine, state->password, passwordOptions, content);
            password->setObjectName(QStringLiteral("password"));
            grid->addWidget(rowLabel(shell::translate(*engine, QStringLiteral("Password"))), row, 0, Qt::AlignTop);
            grid->addWidget(password, row++, 1);
        }

        // The id field takes the focus, not the note.
        state->note = new NoteEdit(QString(), kAbNoteMaxLength, false);
        grid->addWidget(rowLabel(shell::translate(*engine, QStringLiteral("Note"))), row, 0, Qt::AlignTop);
        grid->addWidget(state->note, row++, 1);
        layout->addLayout(grid);

        if (!bookTags.isEmpty()) {
            auto *heading = plainText(shell::translate(*engine, QStringLiteral("Tags")));
            heading->setObjectName(QStringLiteral("tagsHeading"));
            layout->addWidget(heading);
            auto *chips = new QWidget;
            chips->setObjectName(QStringLiteral("tags"));
            auto *flow = new FlowLayout(8, 8, chips);
            flow->setContentsMargins(0, 0, 0, 0);
            auto selection = state->selected;
            for (const QString &tag : bookTags)
                flow->addWidget(new directory::AddressBookTag(weakModel, tag, selection, [selection, tag] { directory::toggleTag(*selection, tag); }));
            layout->addWidget(chips);
        }
        if (!state->personal) {
            layout->addWidget(shareWarning(*engine));
        }
        state->progress = progressLine();
        layout->addWidget(state->progress);

        auto cancel = [weak] {
            if (auto s = weak.lock())
                s->close(std::nullopt);
        };
        auto submit = [engine, weak] {
            if (auto s = weak.lock())
                submitAddId(engine, s);
        };
        return cancelOkDialog(*engine, QStringLiteral("Add ID"), content, cancel, submit);
    };
    globalFfi.dialogManager().show(build);
}

// ---- add tag ----

QStringList splitTagNames(const QString &text)
{
    // A run of separators counts as one, so "work, home;  lab" gives work, home and lab. Built
    // once and reused for later calls. Repeated names are not merged: "a a" gives two entries.
    static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    // Text made of separators alone, such as ",;", is not empty after trimming; skipping the empty
    // parts makes it an empty list too.
    return trimmed.split(separators, Qt::SkipEmptyParts);
}

void addTagDialog(session::FFI &globalFfi)
{
    engine::Engine *engine = &globalFfi.engine();
    std::weak_ptr<AbModel> model = globalFfi.abModel;
    auto build = [engine, model](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        QVBoxLayout *layout = nullptr;
        QWidget *content = column(&layout, QStringLiteral("addTagDialog"));
        layout->addWidget(plainText(shell::translate(*engine, QStringLiteral("whitelist_sep"))));
        auto *text = new TextController(content);
        auto *field = new DialogTextField(text, std::nullopt, QString(), {}, content);
        field->setObjectName(QStringLiteral("tagNames"));
        layout->addWidget(field);
        QProgressBar *progress = progressLine();
        layout->addWidget(progress);

        CloseFn close = controls.close;
        auto cancel = [close] { close(std::nullopt); };
        QPointer<TextController> names(text);
        QPointer<QProgressBar> bar(progress);
        auto submit = [engine, model, names, bar, close] {
            if (!names)
                return;
            if (bar)
                bar->show();
            const QStringList tags = splitTagNames(names->text());
            // Nothing to add counts as leaving the dialog, without an error.
            if (tags.isEmpty()) {
                close(std::nullopt);
                return;
            }
            const QString untagged = QStringLiteral("Untagged");
            // The reserved name is refused in English and as the user sees it, since either would
            // look like the entry for peers without tags.
            const QString shownUntagged = shell::translate(*engine, untagged);
            // All names are checked before the first is added, so "work,Untagged" adds nothing.
            // The dialog stays open with the text, and the progress line is hidden again.
            for (const QString &tag : tags) {
                if (tag == untagged || tag == shownUntagged) {
                    directory::showRedToast(*engine, shell::translate(*engine, QStringLiteral("Tag name cannot be ")) + QLatin1Char('"') + tag + QLatin1Char('"'));
                    if (bar)
                        bar->hide();
                    return;
                }
            }
            // The dialog does not keep the model alive; if it is gone, the names are dropped and
            // the dialog just closes.
            if (auto ab = model.lock())
                ab->addTags(tags);
            close(std::nullopt);
        };
        return cancelOkDialog(*engine, QStringLiteral("Add Tag"), content, cancel, submit);
    };
    globalFfi.dialogManager().show(build);
}

// ---- note ----

void editAbPeerNoteDialog(session::FFI &globalFfi, const QString &id)
{
    engine::Engine *engine = &globalFfi.engine();
    std::shared_ptr<AbModel> model = globalFfi.abModel;
    // Read once at opening; a change that arrives while the dialog is open does not reach the
    // editor.
    const QString note = model->getPeerNote(id);
    auto build = [engine, model, id, note](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto state = std::make_shared<AbNoteState>();
        QVBoxLayout *layout = nullptr;
        QWidget *content = column(&layout, QStringLiteral("editAbPeerNoteDialog"));
        layout->addWidget(plainText(shell::translate(*engine, QStringLiteral("Note")), 12));
        state->field = new NoteEdit(note, kAbNoteMaxLength);
        layout->addWidget(state->field);
        state->progress = progressLine();
        layout->addWidget(state->progress);

        CloseFn close = controls.close;
        auto cancel = [close] { close(std::nullopt); };
        auto submit = [state, model, id, close] {
            if (state->inProgress || !state->field)
                return;
            state->inProgress = true;
            state->progress->show();
            // The text is taken from the editor before the coroutine starts. The flag is not
            // cleared, as the dialog closes when the save returns.
            saveNote(model, id, state->field->toPlainText(), close);
        };
        // No submit action: Enter starts a new line of the note.
        return cancelOkDialog(*engine, QStringLiteral("Edit note"), content, cancel, submit, false);
    };
    globalFfi.dialogManager().show(build);
}

// ---- shared password ----

void setSharedAbPasswordDialog(session::FFI &globalFfi, const QString &abName, PeerPtr peer)
{
    if (!peer)
        return;
    engine::Engine *engine = &globalFfi.engine();
    auto state = std::make_shared<SharedPasswordState>();
    state->model = globalFfi.abModel;
    state->abName = abName;
    state->peer = peer;
    // Decides both the title and whether there is a Remove button; like the kind of book, it is
    // read when the dialog opens.
    const bool hasPassword = !peer->password.isEmpty();
    const bool personal = state->model->current().isPersonal();

    auto build = [engine, state, hasPassword, personal](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        state->close = controls.close;
        std::weak_ptr<SharedPasswordState> weak = state;
        QVBoxLayout *layout = nullptr;
        QWidget *content = column(&layout, QStringLiteral("setSharedAbPasswordDialog"));
        state->password = new TextController(content);
        auto *field = new PasswordWidget(*engine, state->password, {}, content);
        field->setObjectName(QStringLiteral("password"));
        layout->addWidget(field);
        if (!personal) {
            layout->addWidget(shareWarning(*engine));
        }
        state->progress = progressLine();
        layout->addWidget(state->progress);

        auto cancel = [weak] {
            if (auto s = weak.lock())
                s->close(std::nullopt);
        };
        auto save = [engine, weak](bool remove) {
            auto s = weak.lock();
            if (!s || !s->password)
                return;
            const QString password = remove ? QString() : s->password->text();
            // Enter reaches this code even while the OK button is disabled, so the empty field is
            // tested here too. Otherwise Enter in an untouched dialog would clear the password,
            // which is left to the Remove button.
            if (!remove && password.isEmpty())
                return;
            saveSharedPassword(engine, s, password);
        };
        QList<QWidget *> actions{cancelButton(*engine, cancel)};
        if (hasPassword) {
            shell::DialogButtonOptions red = withIcon({}, shell::ShellIcon::Delete, Qt::white);
            red.buttonStyle = QStringLiteral("QPushButton { background-color: #D32F2F; }");
            actions << shell::dialogButton(*engine, QStringLiteral("Remove"), [save] { save(true); }, red);
        }
        state->ok = okButton(*engine, [save] { save(false); });
        // The field starts empty even when a password is set, so OK waits for the first character;
        // the connection below keeps it in step with the text.
        state->ok->setEnabled(false);
        QObject::connect(state->password, &TextController::changed, state->ok, [weak] {
            if (auto s = weak.lock(); s && s->ok && s->password)
                s->ok->setEnabled(!s->password->text().isEmpty());
        });
        actions << state->ok;

        shell::CustomAlertDialog::Setup setup;
        setup.title = iconTitle(shell::ShellIcon::Key, accentColor(),
                                shell::translate(*engine, hasPassword ? QStringLiteral("Change Password") : QStringLiteral("Set shared password")));
        setup.content = content;
        setup.actions = actions;
        // Enter saves the typed password and does not remove one.
        setup.onSubmit = [save] { save(false); };
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    };
    globalFfi.dialogManager().show(build);
}

} // namespace quillon::dialogs
