/*
 * Shows the page that installs the program and a separate hint for a printer that is not
 * installed. The page keeps its state in a few flags, and applyState copies them to the widgets. A
 * picked folder goes through setPath, which puts a fresh directory check under the path field. A
 * press on the install button locks the page, checks the folder again, asks the user if it holds
 * something, and only then hands path and options to the core. The page's coroutines check that it
 * still exists before they touch it after a wait.
 */
#include "settings/install_page.h"

#include "bridge/core_call_error.h"
#include "bridge/core_platform_forms.h"
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "dialogs/dialog_helpers.h"
#include "engine/engine.h"
#include "engine/folder_picker.h"
#include "engine/window_manager.h"
#include "home/desktop_home_page.h"
#include "session/ffi.h"
#include "session/session_clock.h"
#include "settings/settings_log.h"
#include "shell/desktop_tab_page.h"
#include "shell/state_global.h"
#include "shell/window_names.h"
#include "ui/custom_alert_dialog.h"
#include "ui/desktop_tab.h"
#include "ui/desktop_tab_controller.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QCheckBox>
#include <QEvent>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <chrono>
#include <coroutine>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace quillon::settings {

namespace {

constexpr const char *kDirectoryDialogTag = "install-directory";
// Serves both as the name of the core's event and as the name the hint's handler is registered
// under.
constexpr const char *kPrinterResTag = "install-printer-res";
const QColor kWarningOrange = QColor(0xFF, 0x98, 0x00);

QuillonImpl &coreOf(engine::Engine &engine)
{
    return PlatformFFI::instance(engine).ffiBind();
}

// A scroll area that shows the page's own background.
QScrollArea *clearScrollArea(QWidget *content)
{
    // The order matters: QScrollArea::setWidget turns on autoFillBackground for the widget it
    // takes, so the content's own background can be switched off only after that call.
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    content->setAttribute(Qt::WA_TranslucentBackground);
    return scroll;
}

// Goes through UTF-16 so that letters outside the system's narrow encoding survive on Windows,
// where a plain char string would be read in the local code page.
std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

// Looks at the path without changing it. A missing path or a plain file gives the empty listing,
// an empty folder gives a folder without entries, and a folder with one file or more gives both
// flags. A path that exists but cannot be read throws InstallDirectoryError with the system's
// text.
InstallDirectoryListing readDirectoryFromDisk(const QString &path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(fsPath(path), error);
    if (status.type() == fs::file_type::not_found)
        return {};
    // The two excluded errors only mean that nothing is there yet, which is normal for a new
    // installation. Others, such as a denied permission, must not pass for an empty place.
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
        throw InstallDirectoryError(error.message());
    if (status.type() != fs::file_type::directory)
        return {};
    fs::directory_iterator entries(fsPath(path), error);
    if (error)
        throw InstallDirectoryError(error.message());
    // A default-built iterator is the end marker, so an iterator that differs from it has found a
    // first entry. The rest of the folder is not read.
    return {true, entries != fs::directory_iterator()};
}

// A path as the file system names it: links and "..", a trailing separator,
// and on Windows letter case, do not tell two paths apart.
QString comparablePath(const QString &path)
{
    // weakly_canonical also accepts a path whose last parts do not exist yet. If it fails, the
    // text is only tidied, so links stay unresolved. On Windows "C:\Apps\Old\..\Quillon\" becomes
    // "c:/apps/quillon" when no links are involved.
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(fsPath(path), error);
    QString text = error ? QDir::cleanPath(QDir::fromNativeSeparators(path))
                         : QDir::cleanPath(QDir::fromNativeSeparators(QString::fromStdU16String(canonical.u16string())));
#ifdef Q_OS_WIN
    text = text.toLower();
#endif
    return text;
}

// The first of two outcomes: the core's answer or the time-out.
struct PrinterCheckRace
{
    std::optional<QString> answer;
    std::optional<QString> error;
    bool done = false;
    std::coroutine_handle<> waiter;
    std::shared_ptr<session::SessionTimer> timer;

    // Takes the first outcome and drops later ones. If the time-out comes first, an answer that
    // arrives afterwards finds done set and changes nothing; if the answer comes first, the timer
    // is cancelled.
    void finish(std::optional<QString> value, std::optional<QString> failure)
    {
        if (done)
            return;
        done = true;
        answer = std::move(value);
        error = std::move(failure);
        if (timer)
            timer->cancel();
        // The handle is emptied before it is resumed, so the waiting coroutine is woken once at
        // most. Resuming runs that coroutine inside this call, so the results must be stored
        // before and no member may be touched after.
        if (auto handle = std::exchange(waiter, {}))
            handle.resume();
    }
    // Lets a coroutine wait for finish. If the outcome is already there, await_ready skips the
    // suspension; otherwise nobody would be left to resume the handle. The race has room for one
    // waiter, and the awaiter's shared pointer keeps it alive during the wait.
    struct Awaiter
    {
        std::shared_ptr<PrinterCheckRace> race;
        bool await_ready() const noexcept { return race->done; }
        void await_suspend(std::coroutine_handle<> handle) { race->waiter = handle; }
        void await_resume() const noexcept {}
    };
};

// Turns the core's reply or its exception into a call of finish, so the caller has one place to
// wait. Holding the race by shared pointer lets a late reply arrive after the page has stopped
// waiting.
QCoro::Task<void> askPrinterInstalled(QuillonImpl &core, std::shared_ptr<PrinterCheckRace> race)
{
    try {
        QString answer = co_await core.mainGetCommon(QStringLiteral("is-printer-installed"));
        race->finish(std::move(answer), std::nullopt);
    } catch (const std::exception &error) {
        race->finish(std::nullopt, QString::fromUtf8(error.what()));
    }
}

QPixmap folderIcon(const QColor &color)
{
    static const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path d='M3 6 H10 L12 8 H21 V19 H3 Z' "
                                  "fill='none' stroke='#000' stroke-width='2' stroke-linejoin='round'/></svg>";
    return shell::renderSvg(svg, QSize(32, 32), color);
}

QPixmap launchIcon(const QColor &color)
{
    static const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path d='M14 4 H20 V10 M20 4 L11 13 "
                                  "M18 14 V20 H4 V6 H10' fill='none' stroke='#000' stroke-width='2'/></svg>";
    return shell::renderSvg(svg, QSize(28, 28), color);
}

// The page's buttons: text 14 px, normal weight.
QPushButton *pageButton(engine::Engine &engine, const char *key, const QPixmap &icon, bool raised, const char *name)
{
    auto *button = new QPushButton(QIcon(icon), shell::translate(engine, QLatin1String(key)));
    button->setObjectName(QLatin1String(name));
    button->setCursor(Qt::PointingHandCursor);
    QFont font = button->font();
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    button->setFont(font);
    button->setMinimumHeight(32);
    if (raised)
        button->setProperty("filled", true);
    return button;
}

// A failed call gives an empty name, so labels built from it are still shown, as "Install {}
// Printer" before translation.
QString appNameOf(engine::Engine &engine)
{
    try {
        return coreOf(engine).mainGetAppNameSync();
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "The app's name is unknown:" << error.what();
        return QString();
    }
}

} // namespace

// Keeps one reader for each engine in its registry. A reader put there earlier is used as it is,
// so its read function can stand in for the disk; otherwise the first call files one that reads
// the disk.
InstallDirectoryReader &InstallDirectoryReader::of(engine::Engine &engine)
{
    if (auto reader = engine.registry().find<InstallDirectoryReader>())
        return *reader;
    auto reader = std::make_shared<InstallDirectoryReader>();
    reader->read = readDirectoryFromDisk;
    return *engine.registry().put(reader);
}

// True only for an existing folder that has entries and is not the one this installed copy lives
// in. A missing path, a plain file or an empty folder gives false. Errors of the reader pass
// through to the caller, and confirmInstallDirectory and InstallDirectoryWarning handle them in
// their own ways.
QCoro::Task<bool> needsDirectoryWarning(engine::Engine &engine, QString path)
{
    QuillonImpl &core = coreOf(engine);
    // Reinstalling over this copy's own folder needs no warning.
    if (core.mainIsInstalled() && comparablePath(path) == comparablePath(core.installInstallPath()))
        co_return false;
    const InstallDirectoryListing listing = InstallDirectoryReader::of(engine).read(path);
    co_return listing.isDirectory && listing.hasEntries;
}

// Shows either an error with "OK" or a warning with "Cancel" and "Continue". Only "Continue" gives
// true: "OK", "Cancel" and a dismissed dialog all give false. Without a session there is no dialog
// manager, and the question counts as refused.
QCoro::Task<bool> showDirectoryDialog(engine::Engine &engine, QString message, bool isError)
{
    auto ffi = engine.registry().find<session::FFI>();
    if (!ffi)
        co_return false;
    engine::Engine *enginePtr = &engine;
    // The builder copies the message and holds the engine by pointer, so the engine must outlive
    // the dialog.
    auto build = [enginePtr, message, isError](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto *text = dialogs::plainText(message, 0, true);
        text->setObjectName(QStringLiteral("installDirectoryMessage"));
        text->setWordWrap(true);
        auto *scroll = clearScrollArea(text);
        scroll->setMinimumWidth(400);
        scroll->setMaximumHeight(300);
        QList<QWidget *> actions;
        shell::DialogButtonOptions outlined;
        outlined.isOutline = true;
        if (isError) {
            auto *ok = shell::dialogButton(*enginePtr, QStringLiteral("OK"), [close] { close(false); });
            ok->setObjectName(QStringLiteral("installDirectoryOk"));
            actions = {ok};
        } else {
            auto *cancel = shell::dialogButton(*enginePtr, QStringLiteral("Cancel"), [close] { close(false); }, outlined);
            cancel->setObjectName(QStringLiteral("installDirectoryCancel"));
            auto *proceed = shell::dialogButton(*enginePtr, QStringLiteral("Continue"), [close] { close(true); });
            proceed->setObjectName(QStringLiteral("installDirectoryContinue"));
            actions = {cancel, proceed};
        }
        shell::CustomAlertDialog::Setup setup;
        setup.title = dialogs::dialogTitle(shell::translate(*enginePtr, isError ? QStringLiteral("Error") : QStringLiteral("Warning")));
        setup.content = scroll;
        setup.actions = actions;
        setup.onCancel = [close] { close(std::nullopt); };
        // Enter acknowledges an error; a warning waits for an explicit choice.
        if (isError)
            setup.onSubmit = [close] { close(false); };
        return new shell::CustomAlertDialog(std::move(setup));
    };
    shell::DialogShowOptions options;
    options.tag = QString::fromLatin1(kDirectoryDialogTag);
    // An empty result comes from onCancel, so it is tested before its value is read.
    const shell::DialogValue result = co_await ffi->dialogManager().show(build, options);
    co_return result && result->toBool();
}

// Decides whether an installation into the path may go on. A folder that cannot be inspected shows
// its error and gives false, one that needs no warning gives true at once, and for the rest the
// user's choice is returned. The context stands for the page that asked: once it is gone, no
// dialog opens and the answer is false.
QCoro::Task<bool> confirmInstallDirectory(engine::Engine &engine, QPointer<QWidget> context, QString path)
{
    bool needsWarning = false;
    // The language forbids co_await inside a catch block, so the error text is carried out of it
    // and the dialog is shown afterwards.
    std::optional<QString> failure;
    try {
        needsWarning = co_await needsDirectoryWarning(engine, path);
    } catch (const InstallDirectoryError &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure) {
        qCWarning(lcSettings).noquote() << "Failed to inspect installation directory: " + *failure;
        if (context)
            co_await showDirectoryDialog(engine, *failure, true);
        co_return false;
    }
    if (!context)
        co_return false;
    if (!needsWarning)
        co_return true;
    co_return co_await showDirectoryDialog(engine, shell::translate(engine, QStringLiteral("install-directory-not-empty-tip")) + QLatin1Char('\n') + path);
}

// The label starts hidden and the check starts by itself, so the owner only has to place the
// widget. It belongs to one path; another path needs a new widget.
InstallDirectoryWarning::InstallDirectoryWarning(engine::Engine &engine, const QString &path, QWidget *parent)
    : QWidget(parent), m_path(path)
{
    setObjectName(QStringLiteral("installDirectoryWarning"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel;
    m_label->setWordWrap(true);
    m_label->hide();
    layout->addWidget(m_label);
    check(engine);
}

// Unlike confirmInstallDirectory, it only informs: a failure is written in the error colour, a
// folder with content in orange, and in other cases the label stays hidden. Any standard exception
// ends up as text here, not just InstallDirectoryError.
QCoro::Task<void> InstallDirectoryWarning::check(engine::Engine &engine)
{
    QPointer<InstallDirectoryWarning> self(this);
    bool needed = false;
    std::optional<QString> failure;
    try {
        needed = co_await needsDirectoryWarning(engine, m_path);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // setPath deletes this widget when the path changes, so a check that ends later must not touch
    // its members.
    if (!self)
        co_return;
    m_pending = false;
    if (failure) {
        m_label->setText(shell::translate(engine, QStringLiteral("Error")) + QStringLiteral(": ") + *failure);
        m_label->setStyleSheet(QStringLiteral("color: %1;").arg(shell::MyTheme::of(this).error.name()));
        m_label->show();
    } else if (needed) {
        m_label->setText(shell::translate(engine, QStringLiteral("install-directory-not-empty-tip")));
        m_label->setStyleSheet(QStringLiteral("color: %1;").arg(kWarningOrange.name()));
        m_label->show();
    }
    Q_EMIT checked();
}

InstallPageBody::InstallPageBody(engine::Engine &engine, engine::WindowManager *window, QWidget *parent)
    : QWidget(parent), m_engine(engine), m_window(window)
{
    setObjectName(QStringLiteral("installPageBody"));
    QuillonImpl &core = coreOf(engine);
    QString initialPath;
    forms::InstallChoices choices;
    // If the path is read and the options then fail, the path is kept and the options stay at the
    // defaults of InstallChoices.
    try {
        initialPath = core.installInstallPath();
        choices = forms::parseInstallOptions(core.installInstallOptions());
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "The install choices are unknown:" << error.what();
    }
    m_startMenu = choices.startMenuShortcuts;
    m_desktopIcon = choices.desktopIcon;
    m_printer = choices.printer;
    const QString appName = appNameOf(engine);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("installContent"));
    outer->addWidget(clearScrollArea(content));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(30, 20, 30, 20);
    column->setSpacing(0);

    auto *title = new QLabel(shell::translate(engine, QStringLiteral("Installation")));
    title->setObjectName(QStringLiteral("installTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(24);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    column->addWidget(title);

    auto *table = new QGridLayout;
    table->setContentsMargins(0, 26, 0, 26);
    table->setHorizontalSpacing(10);
    table->setVerticalSpacing(4);
    auto *pathLabel = new QLabel(shell::translate(engine, QStringLiteral("Installation Path")) + QLatin1Char(':'));
    table->addWidget(pathLabel, 0, 0);
    m_path = new QLineEdit(initialPath);
    m_path->setObjectName(QStringLiteral("installPath"));
    m_path->setReadOnly(true);
    m_path->setAccessibleName(pathLabel->text());
    pathLabel->setBuddy(m_path);
    table->addWidget(m_path, 0, 1);
    m_changePath = pageButton(engine, "Change Path", QPixmap(), false, "changePath");
    connect(m_changePath, &QPushButton::clicked, this, [this] { selectInstallPath(); });
    table->addWidget(m_changePath, 0, 2);
    m_warningSlot = new QWidget;
    auto *slotLayout = new QVBoxLayout(m_warningSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    // Sits in the row below the path and spans the field and the button, so a long warning can
    // wrap there without moving them sideways.
    table->addWidget(m_warningSlot, 1, 1, 1, 2);
    table->setColumnStretch(1, 1);
    column->addLayout(table);

    const QString optionKeys[] = {QStringLiteral("Create start menu shortcuts"), QStringLiteral("Create desktop icon"),
                                  QStringLiteral("Install {") + appName + QStringLiteral("} Printer")};
    const char *optionNames[] = {"startMenuShortcuts", "desktopIcon", "installPrinter"};
    // The row number is the option's identity: 0, 1 and 2 mean the same in these arrays, in
    // setOption and in the flags of applyState. A new option or another order has to change all of
    // them together.
    for (int row = 0; row < 3; ++row) {
        auto *box = new QCheckBox(shell::translate(engine, optionKeys[row]));
        box->setObjectName(QLatin1String(optionNames[row]));
        box->setCursor(Qt::PointingHandCursor);
        // clicked comes only from the user, while toggled would also fire for the setChecked in
        // applyState and lead back into setOption. While the page is locked, applyState puts the
        // box back to the stored flag.
        connect(box, &QCheckBox::clicked, this, [this, row](bool checked) {
            if (!m_buttonsEnabled) {
                applyState();
                return;
            }
            setOption(row, checked);
        });
        column->addWidget(box);
        column->addSpacing(7);
        m_optionBoxes.append(box);
    }

    auto *agreement = new QFrame;
    agreement->setObjectName(QStringLiteral("installAgreement"));
    m_agreement = agreement;
    auto *agreementRow = new QHBoxLayout(agreement);
    agreementRow->setContentsMargins(14, 12, 14, 12);
    agreementRow->setSpacing(10);
    m_info = new QLabel;
    agreementRow->addWidget(m_info, 0, Qt::AlignTop);
    auto *agreementText = new QVBoxLayout;
    agreementText->setSpacing(6);
    auto *tip = new QLabel(shell::translate(engine, QStringLiteral("agreement_tip")));
    tip->setObjectName(QStringLiteral("agreementTip"));
    tip->setWordWrap(true);
    agreementText->addWidget(tip);
    const QString privacyUrl = QString::fromLatin1(home::kWebSite) + QStringLiteral("/privacy");
    auto *link = new QPushButton(shell::translate(engine, QStringLiteral("End-user license agreement")));
    m_link = link;
    link->setObjectName(QStringLiteral("licenseAgreement"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setToolTip(privacyUrl);
    link->setLayoutDirection(Qt::RightToLeft); // the launch icon after the text
    QFont linkFont = link->font();
    linkFont.setUnderline(true);
    link->setFont(linkFont);
    engine::Engine *enginePtr = &engine;
    connect(link, &QPushButton::clicked, link, [enginePtr, privacyUrl] { shell::openWebLink(*enginePtr, privacyUrl); });
    agreementText->addWidget(link, 0, Qt::AlignLeft);
    agreementRow->addLayout(agreementText, 1);
    column->addSpacing(26);
    column->addWidget(agreement);
    column->addSpacing(26);

    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(10);
    m_progressBar = new QProgressBar;
    m_progressBar->setObjectName(QStringLiteral("installProgress"));
    // An equal minimum and maximum of 0 makes the bar a busy indicator, as the core's work reports
    // no percentage here.
    m_progressBar->setRange(0, 0);
    m_progressBar->setTextVisible(false);
    m_progressBar->setMaximumHeight(6);
    QSizePolicy keepsSpace = m_progressBar->sizePolicy();
    // The hidden bar keeps its room, so the buttons beside it do not jump when work starts or
    // ends. doInstall gives that room up once the result text is shown.
    keepsSpace.setRetainSizeWhenHidden(true);
    keepsSpace.setHorizontalPolicy(QSizePolicy::Expanding);
    m_progressBar->setSizePolicy(keepsSpace);
    bottom->addWidget(m_progressBar, 1);
    m_result = new QLabel(shell::translate(engine, QStringLiteral("The installation is complete.")));
    m_result->setObjectName(QStringLiteral("installResult"));
    m_result->setWordWrap(true);
    m_result->hide();
    bottom->addWidget(m_result, 1);
    m_cancel = pageButton(engine, "Cancel", QPixmap(), false, "installCancel");
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_window)
            m_window->close();
    });
    bottom->addWidget(m_cancel);
    m_install = pageButton(engine, "Accept and Install", shell::shellIcon(shell::ShellIcon::Done, 16, QColor(Qt::white)), true,
                           "acceptAndInstall");
    connect(m_install, &QPushButton::clicked, this, [this] { install(); });
    bottom->addWidget(m_install);
    bool showRun = false;
    // If the core cannot answer, the button is not offered. Its pointer may therefore be unset,
    // and applyState and restyle test it before use.
    try {
        showRun = !core.installShowRunWithoutInstall();
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "Whether to offer running without installing is unknown:" << error.what();
    }
    if (showRun) {
        m_runWithoutInstall = pageButton(engine, "Run without install", QPixmap(), false, "runWithoutInstall");
        connect(m_runWithoutInstall, &QPushButton::clicked, this, [this] {
            if (m_buttonsEnabled)
                coreOf(m_engine).installRunWithoutInstall();
        });
        bottom->addWidget(m_runWithoutInstall);
    }
    column->addLayout(bottom);
    column->addStretch(1);

    // These calls reach into the widgets built above, including the warning slot, the option boxes
    // and the bottom row, so they have to come after them.
    setPath(initialPath);
    applyState();
    restyle();

    if (m_window) {
        // A close of the window reaches the page, which closes the session first.
        m_window->setPreventClose(true);
        connect(m_window, &engine::WindowManager::windowEvent, this, [this](engine::WindowEvent event) {
            if (event == engine::WindowEvent::close)
                onWindowClose();
        });
    }
    // Asked only when the core's options preselect the printer. It comes last because it locks the
    // finished page until an answer or the time-out arrives.
    if (m_printer)
        checkPrinter();
}

InstallPageBody::~InstallPageBody() = default;

// Redraws icons and colours from the current theme. The style sheets are set on children and not
// on the page itself, so they do not send the page another StyleChange that would call this again.
void InstallPageBody::restyle()
{
    const shell::ThemeData &theme = shell::MyTheme::of(this);
    const QColor text = theme.text.isValid() ? theme.text : palette().color(QPalette::WindowText);
    m_changePath->setIcon(QIcon(folderIcon(text)));
    m_cancel->setIcon(QIcon(shell::shellIcon(shell::ShellIcon::Close, 16, text)));
    if (m_runWithoutInstall)
        m_runWithoutInstall->setIcon(QIcon(shell::shellIcon(shell::ShellIcon::RemoteDesktop, 16, text)));
    // The border is half transparent, so its alpha must be written out too: HexArgb turns the dark
    // theme's colour into "#3cffffff", where 3c is 60. The default form of name() would drop it
    // and give a solid line.
    const QColor border = theme.dark ? QColor(255, 255, 255, 60) : QColor(0, 0, 0, 40);
    m_agreement->setStyleSheet(QStringLiteral("#installAgreement{border:1px solid %1;border-radius:8px;}").arg(border.name(QColor::HexArgb)));
    m_info->setPixmap(shell::shellIcon(shell::ShellIcon::Info, 20, theme.primary));
    m_link->setIcon(QIcon(launchIcon(theme.primary)));
    m_link->setStyleSheet(QStringLiteral("QPushButton{color:%1;border:none;text-align:left;padding:0;}").arg(theme.primary.name()));
}

void InstallPageBody::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
}

void InstallPageBody::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    restyle();
}

QString InstallPageBody::pathText() const
{
    return m_path->text();
}

// A row outside the list gives a null pointer, not a failure.
QCheckBox *InstallPageBody::optionBox(int row) const
{
    return m_optionBoxes.value(row);
}

// Setting the same text again keeps the present warning and its result and sends no stateChanged.
// A new text deletes the old warning, whose running check then ends quietly, and starts a new
// check for the new path.
void InstallPageBody::setPath(const QString &path)
{
    m_path->setText(path);
    if (m_warning && m_warning->path() == path)
        return;
    delete m_warning;
    m_warning = new InstallDirectoryWarning(m_engine, path, m_warningSlot);
    m_warningSlot->layout()->addWidget(m_warning);
    m_warning->show();
    Q_EMIT stateChanged();
}

void InstallPageBody::setButtonsEnabled(bool on)
{
    m_buttonsEnabled = on;
    applyState();
}

void InstallPageBody::setCancelEnabled(bool on)
{
    m_cancelEnabled = on;
    applyState();
}

void InstallPageBody::setProgress(bool on)
{
    m_progress = on;
    applyState();
}

// Row 0 is the start menu, row 1 the desktop icon, and any other number lands on the printer, so
// callers must pass 0 to 2.
void InstallPageBody::setOption(int row, bool on)
{
    (row == 0 ? m_startMenu : row == 1 ? m_desktopIcon : m_printer) = on;
    applyState();
}

// The one place that carries the flags to the widgets. Code that changes several flags sets them
// directly and lets one call here show them together, with one stateChanged. The boxes follow the
// flags and not the other way round.
void InstallPageBody::applyState()
{
    const bool flags[] = {m_startMenu, m_desktopIcon, m_printer};
    for (int row = 0; row < m_optionBoxes.size(); ++row) {
        m_optionBoxes[row]->setChecked(flags[row]);
        m_optionBoxes[row]->setEnabled(m_buttonsEnabled);
    }
    m_changePath->setEnabled(m_buttonsEnabled);
    m_install->setEnabled(m_buttonsEnabled);
    if (m_runWithoutInstall)
        m_runWithoutInstall->setEnabled(m_buttonsEnabled);
    m_cancel->setEnabled(m_cancelEnabled);
    m_cancel->setText(shell::translate(m_engine, m_installed ? QStringLiteral("Close") : QStringLiteral("Cancel")));
    // The bar and the result share one place in the row, so an installed state hides the bar even
    // if progress were still set.
    m_progressBar->setVisible(m_progress && !m_installed);
    m_result->setVisible(m_installed);
    Q_EMIT stateChanged();
}

// Locks the page, shows the busy bar and lets the core's answer race a timer. The printer flag
// ends true only for the exact answer "true"; "false" clears it, and other text, an exception or
// the time-out clears it with a log line. The page is then unlocked in each of these cases.
QCoro::Task<void> InstallPageBody::checkPrinter()
{
    // Two guards for the time after the wait: m_alive is a member and is released before the
    // QWidget base clears the QPointer, so a page in the middle of its destruction is noticed too.
    std::weak_ptr<int> alive = m_alive;
    QPointer<InstallPageBody> self(this);
    setButtonsEnabled(false);
    setProgress(true);
    auto race = std::make_shared<PrinterCheckRace>();
    // The race owns the timer, so a strong pointer in the timer's callback would make the two keep
    // each other alive.
    std::weak_ptr<PrinterCheckRace> weakRace = race;
    race->timer = session::SessionClock::of(m_engine).singleShot(std::chrono::milliseconds(kPrinterCheckTimeoutMs), [weakRace] {
        if (auto r = weakRace.lock())
            r->finish(std::nullopt, QStringLiteral("Timeout"));
    });
    // Not awaited on purpose: the task starts at once and reports through the race. The timer is
    // set before it, so even an immediate answer finds a timer to cancel.
    askPrinterInstalled(coreOf(m_engine), race);
    PrinterCheckRace::Awaiter answered{race};
    co_await answered;
    if (!self || alive.expired())
        co_return;
    if (race->answer) {
        const QString &answer = *race->answer;
        m_printer = answer == QLatin1String("true");
        if (answer != QLatin1String("true") && answer != QLatin1String("false"))
            qCWarning(lcSettings).noquote() << "Failed to check printer installation status: " + answer;
    } else {
        m_printer = false;
        qCWarning(lcSettings).noquote() << "Failed to check printer installation status: " + race->error.value_or(QString());
    }
    // Set without its setter, because setButtonsEnabled refreshes the widgets right after and
    // shows both changes at once.
    m_progress = false;
    setButtonsEnabled(true);
    Q_EMIT printerCheckFinished();
}

// Adds the app's name to the picked folder, so picking "D:\Apps" for an app called "Quillon" gives
// "D:\Apps\Quillon" on Windows. A cancelled or empty choice, or a name that cannot be read, leaves
// the old path and its warning as they were.
QCoro::Task<void> InstallPageBody::selectInstallPath()
{
    QPointer<InstallPageBody> self(this);
    const std::optional<QString> folder = co_await engine::FolderPicker::of(m_engine, window()).pickFolder(
        shell::translate(m_engine, QStringLiteral("Change Path")), QString());
    if (!self || !folder || folder->isEmpty())
        co_return;
    QString appName;
    try {
        appName = co_await coreOf(m_engine).mainGetAppName();
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "The app's name is unknown:" << error.what();
        co_return;
    }
    if (!self)
        co_return;
    setPath(QDir::toNativeSeparators(QDir(*folder).filePath(appName)));
}

QCoro::Task<void> InstallPageBody::install()
{
    // A second click while a check, a dialog or an installation is running ends here.
    if (!m_buttonsEnabled)
        co_return;
    QPointer<InstallPageBody> self(this);
    // Copied before the wait, so the path the user confirmed is the one that gets installed.
    const QString path = m_path->text();
    setButtonsEnabled(false);
    bool proceed = false;
    try {
        proceed = co_await confirmInstallDirectory(m_engine, QPointer<QWidget>(this), path);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "The installation folder could not be checked:" << error.what();
    }
    if (self && proceed)
        co_await doInstall(path);
    // Unlocks the page when the user declined or the check failed. After a success m_installed
    // keeps it locked, and after a failed installation doInstall has already unlocked it.
    if (self && !m_progress && !m_installed)
        setButtonsEnabled(true);
    if (self)
        Q_EMIT installStepFinished();
}

// Runs the installation with the flags as they stand and leaves the page in one of two states:
// finished, with the result text and a "Close" button, or usable again, with the reason in a
// dialog. Cancel is locked too while the core works.
QCoro::Task<void> InstallPageBody::doInstall(QString path)
{
    QPointer<InstallPageBody> self(this);
    // The first two flags are set directly, and setProgress then shows all three with one refresh.
    m_buttonsEnabled = false;
    m_cancelEnabled = false;
    setProgress(true);
    const QString options = forms::installOptionsText({m_startMenu, m_desktopIcon, m_printer});
    // Keeps the reason outside the catch blocks, since the dialog that shows it has to be awaited
    // and co_await is not allowed inside them.
    std::optional<QString> failure;
    try {
        co_await coreOf(m_engine).installInstallMe(options, path);
    } catch (const CoreCallError &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure) {
        // Whatever the core does next, the page ends with the outcome and a
        // way to close the window; there is nothing left to install.
        if (!self)
            co_return;
        // m_buttonsEnabled stays false, so the options and the install button remain locked. Only
        // the cancel button comes back, and applyState now names it "Close".
        m_progress = false;
        m_installed = true;
        m_cancelEnabled = true;
        // The outcome takes the progress bar's place.
        QSizePolicy gone = m_progressBar->sizePolicy();
        gone.setRetainSizeWhenHidden(false);
        m_progressBar->setSizePolicy(gone);
        applyState();
        co_return;
    }
    // A failed one gives the page back, with the core's reason.
    qCWarning(lcSettings).noquote() << "Failed to install: " + *failure;
    if (!self)
        co_return;
    m_progress = false;
    m_cancelEnabled = true;
    setButtonsEnabled(true);
    // Awaited, so install sends installStepFinished only after the user has closed the error.
    co_await showDirectoryDialog(m_engine, *failure, true);
}

// Second half of a close: the constructor told the window to hold closes back, so the first one
// arrives here as an event. The session is closed, the hold is lifted and the window is closed
// again; with the hold still on, that second close would be stopped as well.
void InstallPageBody::onWindowClose()
{
    if (auto ffi = m_engine.registry().find<session::FFI>())
        ffi->close();
    if (!m_window)
        return;
    m_window->setPreventClose(false);
    m_window->close();
}

// Wraps the body in a window frame with a single tab that cannot be closed. The tab controller is
// filed with the engine here and taken out again by the destructor, so the two calls must stay
// paired.
InstallPage::InstallPage(engine::Engine &engine, const shell::DesktopTabWindow &window, QWidget *parent)
    : QWidget(parent), m_engine(engine)
{
    setObjectName(QStringLiteral("installPage"));
    m_controller = std::make_shared<shell::DesktopTabController>(shell::DesktopTabType::main);
    shell::fileTabController(engine, m_controller);
    m_body = new InstallPageBody(engine, window.window);
    shell::TabInfo tab;
    tab.key = QStringLiteral("install");
    tab.label = QStringLiteral("install");
    tab.canClose = false;
    tab.page = m_body;
    m_controller->add(std::move(tab));
    auto *frame = new shell::DesktopTab(engine, m_controller, window);
    shell::setRootOverlay(engine, frame);
    // Makes sure the shared state exists, because the pointer found in the registry on the next
    // line is used without a test.
    shell::StateGlobal::instance(engine);
    auto state = engine.registry().find<shell::StateGlobal>();
    QWidget *body = frame;
    // The pointer handed over shares ownership of the whole StateGlobal but points at its edge
    // size, so the state lives as long as the resize area watches that value.
    if (!window.compatibleUiMode)
        body = new shell::DragToResizeArea(frame, std::shared_ptr<engine::Observable<double>>(state, &state->resizeEdgeSize()));
    QWidget *root = shell::workaroundWindowBorder(engine, body);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root);
}

InstallPage::~InstallPage()
{
    shell::unfileTabController(m_engine, m_controller);
}

// A press on the button clears the old error and sends the request. The outcome comes back
// separately as an event, which either calls rebuild or shows the core's message in place of the
// hint.
PrinterNotInstalledTip::PrinterNotInstalledTip(engine::Engine &engine, std::function<void()> rebuild, QWidget *parent)
    : QWidget(parent), m_engine(engine)
{
    setObjectName(QStringLiteral("printerNotInstalledTip"));
    const QString appName = appNameOf(engine);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_text = new QLabel;
    m_text->setObjectName(QStringLiteral("printerTipText"));
    m_text->setWordWrap(true);
    column->addWidget(m_text, 0, Qt::AlignLeft);
    column->addSpacing(10);
    m_button = new QPushButton(shell::translate(engine, QStringLiteral("Install {") + appName + QStringLiteral("} Printer")));
    m_button->setObjectName(QStringLiteral("installPrinterButton"));
    m_button->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_button, 0, Qt::AlignLeft);
    setError(QString());
    engine::Engine *enginePtr = &engine;
    connect(m_button, &QPushButton::clicked, this, [this, enginePtr] {
        setError(QString());
        coreOf(*enginePtr).mainSetCommon(QStringLiteral("install-printer"), QString());
    });
    // The hint holds itself weakly: an answer after it went does nothing.
    QPointer<PrinterNotInstalledTip> self(this);
    PlatformFFI::instance(engine).registerEventHandler(
        QString::fromLatin1(kPrinterResTag), QString::fromLatin1(kPrinterResTag),
        [self, rebuild = std::move(rebuild)](const QJsonObject &event) -> QCoro::Task<void> {
            if (!self)
                co_return;
            // A missing or non-boolean "success" counts as a failure. If "msg" is missing as well,
            // the text is empty and setError shows the ordinary hint again.
            if (event.value(QLatin1String("success")).toBool(false)) {
                if (rebuild)
                    rebuild();
            } else {
                self->setError(event.value(QLatin1String("msg")).toString());
            }
        },
        true);
}

// An empty error means none: the translated hint returns in the normal colour. Other text replaces
// the hint in red, and errorChanged is sent in both cases.
void PrinterNotInstalledTip::setError(const QString &error)
{
    m_error = error;
    if (error.isEmpty()) {
        m_text->setText(shell::translate(m_engine, QStringLiteral("printer-{") + appNameOf(m_engine) + QStringLiteral("}-not-installed-tip")));
        m_text->setStyleSheet(QString());
    } else {
        m_text->setText(error);
        m_text->setStyleSheet(QStringLiteral("color: red;"));
    }
    Q_EMIT errorChanged();
}

QWidget *tipPrinterNotInstalled(engine::Engine &engine, std::function<void()> rebuild, QWidget *parent)
{
    return new PrinterNotInstalledTip(engine, std::move(rebuild), parent);
}

} // namespace quillon::settings
