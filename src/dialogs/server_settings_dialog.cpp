/*
 * Builds the server settings dialog and stores what is typed in it. showServerSettings() reads the
 * core's options as JSON and passes them to showServerSettingsWithValue(), which puts together the
 * fields, the import and export widgets and the buttons. OK starts saveServers(), a coroutine that
 * hands the typed values and the shared error texts to setServerConfig() and closes the dialog
 * only after success. An error text connects a check with its field: setting it makes the field
 * show the message, and typing in the field clears it. The dialog's content can go away during a
 * save, so the coroutine holds it through a QPointer.
 */
#include "dialogs/server_settings_dialog.h"

#include "bridge/quillon_impl.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/dialogs_log.h"
#include "engine/engine.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/translate.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <stdexcept>

namespace quillon::dialogs {

ServerSettingsTextFormField::ServerSettingsTextFormField(bool autofocus, QMargins contentPadding, const QString &text,
                                                         std::shared_ptr<shell::ErrorText> error, const QString &label,
                                                         QWidget *parent)
    : QWidget(parent), m_autofocus(autofocus), m_errorText(std::move(error))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(label, this);
    title->setObjectName(QStringLiteral("label"));
    // The text is shown literally, so characters such as < in it are not taken as markup.
    title->setTextFormat(Qt::PlainText);
    title->setFixedWidth(kLabelWidth);
    row->addWidget(title, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    m_edit = new QLineEdit(text, this);
    m_edit->setObjectName(label);
    m_edit->setTextMargins(contentPadding);
    // As a visible password: no auto-correction, suggestions or learning.
    m_edit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    setFocusProxy(m_edit);
    // The label's top lines up with the text box's text.
    title->setMinimumHeight(m_edit->sizeHint().height());
    column->addWidget(m_edit);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_error);
    row->addLayout(column, 1);

    // Without an error text m_listener stays -1, and the destructor has nothing to remove.
    if (m_errorText)
        m_listener = m_errorText->listen([this](const QString &) { showError(); });
    // Sets the starting state: a message that is already there is shown, and otherwise the empty
    // label is hidden.
    showError();
    // The message was about the text as it stood: an edit takes it away.
    connect(m_edit, &QLineEdit::textEdited, this, [this] {
        // textEdited comes from the user's edits and not from setText(), so text filled in by code
        // leaves the message alone. The check for an empty value avoids setting the error text
        // again at every key.
        if (m_errorText && !m_errorText->value().isEmpty())
            m_errorText->set(QString());
    });
    applyThemeColours();
}

// The error text is shared, and a running save holds its own reference to it, so it can outlive
// this field. A callback left behind would then call showError() on a destroyed widget.
ServerSettingsTextFormField::~ServerSettingsTextFormField()
{
    if (m_errorText)
        m_errorText->unlisten(m_listener);
}

void ServerSettingsTextFormField::showError()
{
    const QString text = m_errorText ? m_errorText->value() : QString();
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

void ServerSettingsTextFormField::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // The focus is set from the event loop, after the show event has been handled. With m_edit as
    // context, the call is dropped if the line edit is destroyed first.
    if (m_autofocus)
        QTimer::singleShot(0, m_edit, [edit = m_edit] { edit->setFocus(Qt::OtherFocusReason); });
}

void ServerSettingsTextFormField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyThemeColours();
}

void ServerSettingsTextFormField::applyThemeColours()
{
    const QColor colour = shell::MyTheme::of(this).error;
    // HexArgb writes the alpha first, as in #ffb00020, so a theme colour that is partly
    // transparent keeps its transparency in the style sheet.
    const QString sheet = QStringLiteral("QLabel { color: %1; font-size: 12px; }").arg(colour.name(QColor::HexArgb));
    // Setting a style sheet makes Qt style the label anew, so an unchanged one is skipped.
    if (m_error->styleSheet() != sheet)
        m_error->setStyleSheet(sheet);
}

// The field is returned without a parent. ServerSettingsContent hands it to its layout, which
// makes it a child of the content.
ServerSettingsTextFormField *serverSettingsTextFormField(bool autofocus, QMargins contentPadding, const QString &text,
                                                         std::shared_ptr<shell::ErrorText> error, const QString &label)
{
    return new ServerSettingsTextFormField(autofocus, contentPadding, text, std::move(error), label);
}

namespace {

constexpr int kFieldSpacing = 8;

// The dialog's content and state while it is open.
class ServerSettingsContent : public QWidget
{
public:
    ServerSettingsContent(engine::Engine &engine, const shell::ServerConfig &config)
    {
        setMinimumWidth(500);
        // Filled before the fields are made, because each address field starts listening to its
        // error text in its constructor.
        for (auto &error : errors)
            error = std::make_shared<shell::ErrorText>();
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(kFieldSpacing);
        // The order ID, relay, API, key is also the order of the fields array, and typed() relies
        // on it. There are only three labels because the key's field is made separately below.
        const QString texts[] = {config.idServer, config.relayServer, config.apiServer, config.key};
        const char *labels[] = {"ID Server", "Relay Server", "API Server"};
        for (int i = 0; i < 3; ++i) {
            auto *field = serverSettingsTextFormField(i == 0, QMargins(), texts[i], errors[size_t(i)],
                                                      shell::translate(engine, QLatin1String(labels[i])));
            fields[size_t(i)] = field->lineEdit();
            column->addWidget(field);
        }
        QuillonImpl *core = &coreOf(engine);
        auto *warning = new shell::ApiServerWarning(
            fields[2], fields[0], shell::translate(engine, QStringLiteral("api_server_connection_tip")),
            shell::translate(engine, QStringLiteral("api_server_empty_tip")),
            [core](const QString &api, const QString &custom) { return shell::resolveApiServer(*core, api, custom); });
        warning->setObjectName(QStringLiteral("apiServerWarning"));
        // An indent of 120 + 6 = 126 pixels moves the warning past the label column, towards the
        // text boxes.
        warning->setContentsMargins(ServerSettingsTextFormField::kLabelWidth + 6, 0, 0, 0);
        column->addWidget(warning);
        // The key's label is no UI text, and a key is never refused.
        auto *key = serverSettingsTextFormField(false, QMargins(), texts[3], nullptr, QStringLiteral("Key"));
        fields[3] = key->lineEdit();
        column->addWidget(key);
        m_progress = progressLine();
        column->addWidget(m_progress);
    }

    shell::ServerConfig typed() const
    {
        return shell::ServerConfig::make(fields[0]->text(), fields[1]->text(), fields[2]->text(), fields[3]->text());
    }

    // Saves may overlap: the progress line stays while any runs.
    void setBusy(bool busy)
    {
        // Two overlapping saves take the count through 1, 2, 1 and 0, and the line disappears only
        // at 0. Each call with true therefore needs exactly one with false.
        m_busy += busy ? 1 : -1;
        m_progress->setVisible(m_busy > 0);
    }

    shell::ServerFields fields{};
    shell::ServerErrors errors;

private:
    QProgressBar *m_progress;
    int m_busy = 0;
};

shell::ServerConfigContext serverContext(engine::Engine &engine)
{
    engine::Engine *e = &engine;
    // No sign-in to a directory server exists yet that a change of the API
    // server would have to end.
    return {engine, coreOf(engine), {}, [e](const QString &text) { shell::showToast(*e, text); }};
}

// The content, close and refresh are taken by value, so the coroutine has its own copies after the
// button's handler has returned. The engine is only referred to and has to outlive the save.
QCoro::Task<void> saveServers(engine::Engine &engine, QPointer<ServerSettingsContent> content,
                              std::function<void(shell::DialogValue)> close, std::function<void()> refresh)
{
    content->setBusy(true);
    // Read before the first suspension, because the line edits may be gone afterwards. Edits made
    // while the save runs are not part of it.
    const shell::ServerConfig config = content->typed();
    // Copies the shared pointers, so the error texts stay alive through the save even if the
    // dialog is closed.
    const shell::ServerErrors errors = content->errors;
    // Stays false when the call throws, so an exception and a refused configuration both end in
    // the "Failed" toast.
    bool saved = false;
    try {
        saved = co_await shell::setServerConfig(serverContext(engine), std::nullopt, errors, config);
    } catch (const std::exception &error) {
        qCWarning(lcDialogs) << "Saving the server settings failed:" << failureText(error);
    }
    // The dialog may have been closed during the save, and the guard is null then.
    if (content)
        content->setBusy(false);
    // After a failure the dialog stays open with the typed text, and refresh does not run.
    if (!saved) {
        shell::showToast(engine, shell::translate(engine, QStringLiteral("Failed")));
        co_return;
    }
    close(std::nullopt);
    shell::showToast(engine, shell::translate(engine, QStringLiteral("Successful")));
    if (refresh)
        refresh();
}

} // namespace

QCoro::Task<void> showServerSettings(shell::OverlayDialogManager &dialogManager, std::function<void()> refresh)
{
    // The manager can be destroyed while the options are being read, so it is used after the await
    // only through this guard.
    QPointer<shell::OverlayDialogManager> manager(&dialogManager);
    // Stays empty when reading or parsing fails. The dialog still opens then, with what
    // fromOptions() makes of an empty object.
    QJsonObject options;
    try {
        const QString text = co_await coreOf(dialogManager.engine()).mainGetOptions();
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
        // Thrown so that bad JSON takes the same way out as a failed core call: one logged
        // warning, then the empty options.
        if (parseError.error != QJsonParseError::NoError)
            throw std::runtime_error(parseError.errorString().toStdString());
        // Valid JSON need not be an object: [1] parses without an error but holds no options.
        if (!document.isObject())
            throw std::runtime_error("not a JSON object");
        options = document.object();
    } catch (const std::exception &error) {
        qCWarning(lcDialogs).noquote() << QStringLiteral("Invalid server config: ") + failureText(error);
    }
    if (manager)
        showServerSettingsWithValue(shell::ServerConfig::fromOptions(options), *manager, std::move(refresh));
}

void showServerSettingsWithValue(shell::ServerConfig config, shell::OverlayDialogManager &dialogManager,
                                 std::function<void()> refresh)
{
    engine::Engine *engine = &dialogManager.engine();
    // The captures are copies, so the builder does not depend on this function's parameters. The
    // content is made anew from config each time it runs.
    auto build = [engine, config, refresh](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto *content = new ServerSettingsContent(*engine, config);
        QPointer<ServerSettingsContent> guard(content);
        auto close = controls.close;

        auto *title = new QWidget;
        auto *titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        titleRow->addWidget(dialogTitle(shell::translate(*engine, QStringLiteral("ID/Relay Server"))), 1);
        // Gets the content's own line edits and error texts, so it works on the same state that
        // typed() reads and a save reports to.
        titleRow->addWidget(shell::serverConfigImportExportWidgets(serverContext(*engine), content->fields,
                                                                   content->errors));

        shell::CustomAlertDialog::Setup setup;
        setup.title = title;
        setup.content = content;
        setup.actions = {
            shell::dialogButton(*engine, QStringLiteral("Cancel"), [close] { close(std::nullopt); }, outlined()),
            shell::dialogButton(*engine, QStringLiteral("OK"),
                                [engine, guard, close, refresh] {
                                    // saveServers() uses the content before its first await
                                    // without checking it, so the check has to be made here.
                                    if (guard)
                                        saveServers(*engine, guard, close, refresh);
                                }),
        };
        // No Enter or Escape action: only the buttons close it.
        return new shell::CustomAlertDialog(std::move(setup));
    };
    dialogManager.show(build);
}

} // namespace quillon::dialogs
