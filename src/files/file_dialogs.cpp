/*
 * Asks the user about a deletion, an overwrite or a new name and turns the way the dialog closed
 * into the coroutine's result. Each function gives the overlay manager a builder that assembles
 * body and buttons, then waits for the value passed to close. The two questions send an Answer as
 * a number and share one frame, while the rename sends the typed text. A close without a value
 * means Cancel for the deletion, Skip for the overwrite and no new name for the rename. The
 * remember box bypasses this path and reports straight to the caller's setter.
 */
#include "files/file_dialogs.h"

#include "files/shown_name.h"

#include "dialogs/dialog_helpers.h"
#include "dialogs/dialog_text_field.h"
#include "ui/text_controller.h"
#include "engine/engine.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

namespace quillon::files {

// Named: a unity build merges the anonymous namespaces of its files.
namespace file_dialog_parts {

constexpr int kQuestionWidth = 400;
constexpr int kQuestionMinHeight = 100;
constexpr int kRenameMaxWidth = 500;
// Also serves as a style sheet colour through name(), which gives "#e53935".
const QColor kRed(0xe5, 0x39, 0x35);

// The red warning icon and the title.
QWidget *warningTitle(const QString &title)
{
    // Made without a parent, so the caller has to hand it on to a dialog; the layout makes both
    // labels its children.
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel;
    icon->setPixmap(shell::shellIcon(shell::ShellIcon::Warning, 24, kRed));
    row->addWidget(icon);
    auto *text = new QLabel(title);
    text->setObjectName(QStringLiteral("fileDialogTitle"));
    text->setWordWrap(true);
    QFont font = text->font();
    font.setPixelSize(19);
    text->setFont(font);
    // The stretch of 1 gives the title the width the icon leaves, and a long title wraps within
    // it.
    row->addWidget(text, 1);
    return header;
}

// The setter runs at each tick or clear, while the dialog is still open: a box ticked before
// Cancel has already reported true. Whatever the setter refers to must live as long as the box.
QCheckBox *rememberBox(engine::Engine &engine, const RememberSetter &setRemember)
{
    auto *box = new QCheckBox;
    box->setObjectName(QStringLiteral("rememberBox"));
    shell::bindTranslatedText(engine, box, QStringLiteral("Do this for all conflicts"));
    QObject::connect(box, &QCheckBox::toggled, box, [setRemember](bool on) {
        // Calling an empty std::function would throw, so a caller without a setter gets a box that
        // reports nothing.
        if (setRemember)
            setRemember(on);
    });
    return box;
}

QLabel *boldText(const QString &text, const QString &color = {})
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    // Without a colour no style sheet is set and the label keeps the colour of its surroundings.
    if (!color.isEmpty())
        label->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    return label;
}

shell::DialogButtonOptions withIcon(shell::DialogButtonOptions options, shell::ShellIcon icon, const QColor &color)
{
    options.icon = shell::shellIcon(icon, 16, color);
    return options;
}

// The question frame: fixed width, at least so high.
QWidget *questionFrame(shell::CustomAlertDialog::Setup setup)
{
    // Replaces any content width the caller put into the setup, so both questions come out equally
    // wide.
    setup.maxContentWidth = kQuestionWidth;
    auto *dialog = new shell::CustomAlertDialog(std::move(setup));
    dialog->setFixedWidth(kQuestionWidth);
    dialog->setMinimumHeight(kQuestionMinHeight);
    return dialog;
}

// Names and paths as they are: never read as markup, and no control in
// them reorders the text around it.
QLabel *peerText(const QString &text)
{
    auto *label = new QLabel(shownName(text));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Travels as an int in a QVariant and is compared after the wait. skip needs a number apart from
// cancel, because the overwrite question returns none for the one and false for the other.
enum Answer { cancel = 0, skip = 1, ok = 2 };

} // namespace file_dialog_parts

QCoro::Task<bool> showRemoveDialog(shell::OverlayDialogManager &manager, QString title, QString content, bool showCheckbox,
                                   RememberSetter setRemember)
{
    namespace p = file_dialog_parts;
    // Held as a pointer because the builder captures by copy: a reference captured that way would
    // copy the engine itself.
    engine::Engine *engine = &manager.engine();
    const shell::DialogValue value = co_await manager.show([=](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        const auto close = controls.close;
        auto ok = [close] { close(QVariant(int(p::ok))); };
        auto cancel = [close] { close(QVariant(int(p::cancel))); };
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        auto *text = p::peerText(content);
        text->setObjectName(QStringLiteral("removeContent"));
        text->setWordWrap(true);
        column->addWidget(text);
        auto *irreversible = p::boldText(shell::translate(*engine, QStringLiteral("This is irreversible!")), p::kRed.name());
        irreversible->setObjectName(QStringLiteral("irreversible"));
        column->addWidget(irreversible);
        if (showCheckbox)
            column->addWidget(p::rememberBox(*engine, setRemember));
        shell::CustomAlertDialog::Setup setup;
        setup.title = p::warningTitle(title);
        setup.content = body;
        const QColor accent(0x02, 0x4e, 0xff);
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, p::withIcon(quillon::dialogs::outlined(), shell::ShellIcon::Close, accent)),
                         shell::dialogButton(*engine, QStringLiteral("OK"), ok, p::withIcon({}, shell::ShellIcon::Done, Qt::white))};
        // The dialog's own submit and cancel run the same lambdas as the buttons, so both ways
        // send the same number.
        setup.onSubmit = ok;
        setup.onCancel = cancel;
        return p::questionFrame(std::move(setup));
    });
    // OK sends 2 and gives true; Cancel sends 0 and gives false. A dialog closed without a value
    // is tested first and also counts as false, so nothing is deleted without an explicit OK.
    co_return value && value->toInt() == p::ok;
}

QCoro::Task<std::optional<bool>> showOverwriteDialog(shell::OverlayDialogManager &manager, QString title, QString content,
                                                     bool showCheckbox, bool isIdentical, RememberSetter setRemember)
{
    namespace p = file_dialog_parts;
    engine::Engine *engine = &manager.engine();
    const shell::DialogValue value = co_await manager.show([=](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        const auto close = controls.close;
        auto ok = [close] { close(QVariant(int(p::ok))); };
        auto skip = [close] { close(QVariant(int(p::skip))); };
        auto cancel = [close] { close(QVariant(int(p::cancel))); };
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(p::boldText(shell::translate(*engine, QStringLiteral("This file exists, skip or overwrite this file?"))));
        auto *path = p::peerText(content);
        path->setObjectName(QStringLiteral("overwritePath"));
        path->setWordWrap(true);
        column->addWidget(path);
        // The tip only informs: identical files leave the same three choices.
        if (isIdentical) {
            column->addSpacing(5);
            auto *tip = new QLabel(shell::translate(*engine, QStringLiteral("identical_file_tip")));
            tip->setObjectName(QStringLiteral("identicalTip"));
            tip->setWordWrap(true);
            column->addWidget(tip);
        }
        if (showCheckbox)
            column->addWidget(p::rememberBox(*engine, setRemember));
        shell::CustomAlertDialog::Setup setup;
        setup.title = p::warningTitle(title);
        setup.content = body;
        const QColor accent(0x02, 0x4e, 0xff);
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, p::withIcon(quillon::dialogs::outlined(), shell::ShellIcon::Close, accent)),
                         shell::dialogButton(*engine, QStringLiteral("Skip"), skip, p::withIcon(quillon::dialogs::outlined(), shell::ShellIcon::ArrowRight, accent)),
                         shell::dialogButton(*engine, QStringLiteral("OK"), ok, p::withIcon({}, shell::ShellIcon::Done, Qt::white))};
        setup.onSubmit = ok;
        setup.onCancel = cancel;
        return p::questionFrame(std::move(setup));
    });
    // The missing value has to be tested before toInt reads it. A dismissed dialog thus passes
    // over this one file, where false would cancel the whole batch.
    if (!value || value->toInt() == p::skip)
        co_return std::nullopt;
    // Only 2 and 0 are left here: OK gives true, Cancel false.
    co_return value->toInt() == p::ok;
}

QCoro::Task<std::optional<QString>> showRenameDialog(shell::OverlayDialogManager &manager, QString name,
                                                     std::function<std::optional<QString>(const QString &)> check)
{
    namespace p = file_dialog_parts;
    engine::Engine *engine = &manager.engine();
    const shell::DialogValue value = co_await manager.show([=](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        const auto close = controls.close;
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        // The field starts from the raw name, while the label shows the form shownName gives.
        // submit compares with the raw name, so an untouched field has to hold exactly that or it
        // would pass for a new name.
        auto *text = new quillon::dialogs::TextController(name, body);
        auto *field = new quillon::dialogs::DialogTextField(text, std::nullopt, shell::translate(*engine, QStringLiteral("Rename")) + u' ' + shownName(name));
        field->setObjectName(QStringLiteral("renameField"));
        column->addWidget(field);
        // Any edit clears the error.
        QObject::connect(text, &quillon::dialogs::TextController::changed, field, [field] { field->setErrorText(std::nullopt); });
        // With "a.txt" as the old name, an empty field or "a.txt" closes with none, while "b.txt"
        // goes to check and closes the dialog only when check finds nothing wrong.
        auto submit = [=] {
            const QString typed = text->text();
            // Comes before check, so leaving the name as it was is never reported as an error,
            // whatever check says about names already in use.
            if (typed.isEmpty() || typed == name) {
                close(std::nullopt);
                return;
            }
            if (const std::optional<QString> error = check(typed)) {
                // Returns without closing: the typed text stays for correction and submit can run
                // again.
                field->setErrorText(shell::translate(*engine, *error));
                return;
            }
            close(QVariant(typed));
        };
        auto cancel = [close] { close(std::nullopt); };
        shell::CustomAlertDialog::Setup setup;
        setup.content = body;
        // Only an upper limit, unlike the fixed width of the two questions.
        setup.maxContentWidth = p::kRenameMaxWidth;
        const QColor accent(0x02, 0x4e, 0xff);
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, p::withIcon(quillon::dialogs::outlined(), shell::ShellIcon::Close, accent)),
                         shell::dialogButton(*engine, QStringLiteral("OK"), submit, p::withIcon({}, shell::ShellIcon::Done, Qt::white))};
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    });
    if (!value)
        co_return std::nullopt;
    // The text is not empty, differs from the old name and passed check, since submit closes with
    // a value in no other case.
    co_return value->toString();
}

} // namespace quillon::files
