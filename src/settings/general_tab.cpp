/*
 * Builds the General page: cards for the service, theme, language, codecs, audio, recording,
 * Wayland and further switches, chosen by the role of the build and by what the core supports.
 * buildContent() makes the column in one go, and parts that need an answer from the core first get
 * an empty holder in their place, which a coroutine fills later. Changes are stored in the core
 * and then scheduleRebuild() makes the content anew, so rows that depend on a switch appear or
 * vanish by being built or not. A stack holds this scrolled content and, while it is open, the
 * keyboard shortcuts page above it. Coroutines keep the engine as a plain pointer and check a
 * QPointer to the tab after a wait, since the tab may be gone by then.
 */
#include "settings/general_tab.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "dialogs/login_dialog.h"
#include "directory/user_model.h"
#include "engine/engine.h"
#include "engine/folder_picker.h"
#include "engine/object_registry.h"
#include "input/keyboard_shortcuts_page.h"
#include "input/shortcut_model.h"
#include "session/ffi.h"
#include "session/session_clock.h"
#include "settings/setting_controls.h"
#include "settings/settings_log.h"
#include "shell/desktop_tab_page.h"
#include "shell/multi_window_manager.h"
#include "shell/options.h"
#include "ui/core_controls.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/translate.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QEasingCurve>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QValidator>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>

namespace quillon::settings {

namespace {

// Direct3D rendering and DirectX capture exist on Windows only.
#ifdef Q_OS_WIN
constexpr bool kWindowsHost = true;
#else
// A constant in place of an #ifdef at each use, so the code of the Windows rows is compiled on
// every platform.
constexpr bool kWindowsHost = false;
#endif

constexpr const char *kRelayDelayKey = "relay-fallback-delay";
// Also part of the object name by which scrollToMinToolbar() finds the row, so row and search have
// to use the same key.
constexpr const char *kMinToolbarKey = "allow-monitor-switch-min-toolbar";
constexpr const char *kMainToolbarKey = "allow-monitor-switch-main-toolbar";

QuillonImpl &generalCore(engine::Engine &engine)
{
    return PlatformFFI::instance(engine).ffiBind();
}

// An empty, named place in the column. It is inserted at once and filled when its content is
// known, so the order of the cards does not depend on which answer comes first. Without content it
// takes no room of its own.
QWidget *generalHolder(const QString &name)
{
    auto *holder = new QWidget;
    holder->setObjectName(name);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return holder;
}

// The whole text is 0 to 99 with at most one decimal digit.
class RelayDelayValidator : public QValidator
{
public:
    using QValidator::QValidator;
    // Never returns Intermediate: a keystroke that cannot lead to a delay is refused at once, such
    // as the third digit of "100". Texts still being typed, like "2.", pass here, and canApply()
    // decides later whether they may be stored.
    State validate(QString &input, int &) const override
    {
        return input.isEmpty() || RelayDelayEditor::isDelayText(input) ? Acceptable : Invalid;
    }
};

// A folder of the recording card: underlined and opened in the file
// manager when it exists, plain text when not.
class GeneralFolderLabel : public QLabel
{
public:
    // Whether the folder exists is looked up once, here. A folder created or removed later is
    // noticed only when the card is built again.
    GeneralFolderLabel(engine::Engine &engine, const QString &path, QWidget *parent = nullptr)
        : QLabel(path, parent), m_engine(engine), m_path(path), m_exists(!path.isEmpty() && QFileInfo(path).isDir())
    {
        setWordWrap(true);
        // The label shall not treat the mouse as text selection, since a click on it means opening
        // the folder.
        setTextInteractionFlags(Qt::NoTextInteraction);
        if (m_exists) {
            QFont underlined = font();
            underlined.setUnderline(true);
            setFont(underlined);
            setCursor(Qt::PointingHandCursor);
            // Only an existing folder is a stop for the Tab key, and from there Return, Enter or
            // Space opens it.
            setFocusPolicy(Qt::TabFocus);
        }
        setProperty("exists", m_exists);
    }

    void open()
    {
        // Mouse releases arrive for a missing folder too, so the test is needed here and not only
        // where the look is set.
        if (!m_exists)
            return;
        const QUrl url = QUrl::fromLocalFile(m_path);
        const shell::MsgBoxServices services = shell::msgBoxServices(m_engine);
        // The window's own way of opening links goes first; the desktop's handler is used only
        // when none is set.
        if (services.openUrl)
            services.openUrl(url);
        else
            QDesktopServices::openUrl(url);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            open();
        QLabel::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
            open();
        else
            QLabel::keyPressEvent(event);
    }

private:
    engine::Engine &m_engine;
    QString m_path;
    bool m_exists;
};

QWidget *generalRow(const QList<QWidget *> &widgets, int indent = 0)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(indent, 4, 16, 4);
    layout->setSpacing(8);
    for (QWidget *w : widgets)
        layout->addWidget(w);
    // The stretch takes the remaining width, so the widgets keep their size and stay at the left.
    layout->addStretch(1);
    return row;
}

// Null when no session FFI is registered, so callers have to test it. The manager belongs to the
// FFI object and the pointer is only borrowed.
shell::OverlayDialogManager *generalDialogs(engine::Engine &engine)
{
    auto ffi = engine.registry().find<session::FFI>();
    return ffi ? &ffi->dialogManager() : nullptr;
}

} // namespace

// The default entry always comes first. Its code is "default" in a custom client and empty
// otherwise. A code that the core lists twice keeps its first position and takes its last name: en
// "English", fr "French", en "English (US)" gives the default, "English (US)", "French".
QList<forms::LanguageEntry> languageChoices(const QList<forms::LanguageEntry> &fromCore, bool customClient, const QString &defaultName)
{
    QList<forms::LanguageEntry> choices{{customClient ? QStringLiteral("default") : QString(), defaultName}};
    for (const forms::LanguageEntry &entry : fromCore) {
        // The search starts after the default entry, so an entry from the core can never rename
        // it.
        auto same = std::find_if(choices.begin() + 1, choices.end(), [&entry](const forms::LanguageEntry &e) { return e.code == entry.code; });
        if (same == choices.end())
            choices << entry;
        else
            same->name = entry.name;
    }
    return choices;
}

// Decides which folders are listed and how they are called. Installed and usable both ways:
// "Incoming" for the service's folder, then "Outgoing" for the user's. Installed and incoming
// only: the service's folder as "Directory". Installed and outgoing only, or not installed and not
// limited: the user's folder as "Directory".
QList<RecordingFolderRow> recordingFolderRows(bool installed, bool incomingOnly, bool outgoingOnly)
{
    QList<RecordingFolderRow> rows;
    if (installed && !outgoingOnly)
        rows << RecordingFolderRow{incomingOnly ? QStringLiteral("Directory") : QStringLiteral("Incoming"), true};
    // An installed incoming-only copy records only in the service's folder.
    if (!(installed && incomingOnly))
        rows << RecordingFolderRow{installed && !outgoingOnly ? QStringLiteral("Outgoing") : QStringLiteral("Directory"), false};
    return rows;
}

// ---- the relay fallback delay ----

RelayDelayEditor::RelayDelayEditor(engine::Engine &engine, bool webrtcOn, QWidget *parent)
    : FieldApplyEditor(engine, QStringLiteral("Relay fallback delay in seconds"), QStringLiteral("relay-fallback-delay-invalid-tip"), kFieldWidth,
                       8, webrtcOn && !shell::Options::instance(engine).isOptionFixed(QString::fromLatin1(kRelayDelayKey)), parent)
{
    setObjectName(QStringLiteral("relayFallbackDelay"));
    const QString key = QString::fromLatin1(kRelayDelayKey);
    try {
        // Kept even if it is no valid delay. The field then starts empty and differs from it, so
        // updateApply() shows the button and the user can replace the bad text by storing an empty
        // one.
        m_lastApplied = generalCore(engine).mainGetLocalOption(key).trimmed();
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "option" << key << "cannot be read:" << error.what();
    }
    m_field->setPlaceholderText(QStringLiteral("2.5"));
    // Filters typing and pasting only. setText() bypasses a validator, which is why the stored
    // text is tested separately below.
    m_field->setValidator(new RelayDelayValidator(m_field));
    // A stored text the pattern refuses is not shown: it could not be kept.
    m_field->setText(isDelayText(m_lastApplied) ? m_lastApplied : QString());
    m_labeled->setToolTip(shell::translate(engine, QStringLiteral("relay-fallback-delay-tip")));
    updateApply();
}

// One or two digits without a leading zero, then optionally a dot and at most one digit. "0",
// "2.", "2.5" and "99.9" match; "05", "100", "1.25" and ".5" do not. The bare dot is allowed so
// that "2.5" can be typed character by character.
bool RelayDelayEditor::isDelayText(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]|[1-9][0-9])(\\.[0-9]?)?$"));
    return pattern.match(text).hasMatch();
}

// Stricter than isDelayText(), because this text is going to be stored. Empty is allowed and
// clears the option.
bool RelayDelayEditor::canApply(const QString &trimmed)
{
    if (trimmed.isEmpty())
        return true;
    if (!isDelayText(trimmed) || trimmed.endsWith(QLatin1Char('.')))
        return false;
    bool number = false;
    const double value = trimmed.toDouble(&number);
    // The pattern lets "0" and "0.0" through, and they are refused here, so the smallest delay
    // that can be stored is 0.1.
    return number && value != 0.0;
}

// Visibility and usability are separate: the button shows as soon as the text differs from the
// stored one, and can be pressed only if the text may be stored. "2." after a stored "2.5" shows a
// disabled button.
void RelayDelayEditor::updateApply()
{
    const QString trimmed = m_field->text().trimmed();
    m_apply->setVisible(trimmed != m_lastApplied);
    m_apply->setEnabled(m_usable && canApply(trimmed));
}

QCoro::Task<void> RelayDelayEditor::apply()
{
    const QString trimmed = m_field->text().trimmed();
    // Checked again here because apply() does not rely on the state of the button, which is not
    // the only thing that could call it.
    if (!m_usable || trimmed == m_lastApplied)
        co_return;
    if (!canApply(trimmed)) {
        m_refused->show();
        co_return;
    }
    QPointer<RelayDelayEditor> self(this);
    try {
        co_await generalCore(m_engine).mainSetLocalOption(QString::fromLatin1(kRelayDelayKey), trimmed);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "option" << kRelayDelayKey << "was not stored:" << error.what();
        // m_lastApplied is left as it was, so the text still counts as changed and the button
        // stays for another try.
        co_return;
    }
    // A rebuild of the tab may have replaced this editor during the wait.
    if (!self)
        co_return;
    // Brings the field to exactly what was stored, for example without the blanks around it. Equal
    // text is not set again, which would move the cursor.
    if (m_field->text() != trimmed)
        m_field->setText(trimmed);
    // Has to come before updateApply(), which compares the field with it to hide the button.
    m_lastApplied = trimmed;
    updateApply();
    Q_EMIT applied();
}

// ---- the Wayland card ----

WaylandCard::WaylandCard(engine::Engine &engine, QWidget *parent) : QWidget(parent), m_engine(engine)
{
    setObjectName(QStringLiteral("waylandCard"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Not awaited: the card starts out empty and gets its content when the core has answered.
    refresh();
}

// Asks the core for the stored screen selection and draws the card from the answer. With no
// selection, or when the read fails, the card stays empty and so invisible in the column. clear()
// calls it again after the selection was removed.
QCoro::Task<void> WaylandCard::refresh()
{
    QPointer<WaylandCard> self(this);
    QString token;
    try {
        token = co_await generalCore(m_engine).mainHandleWaylandScreencastRestoreToken(QStringLiteral("wayland-restore-token"),
                                                                                       QStringLiteral("get"));
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the Wayland screen selection cannot be read:" << error.what();
    }
    if (!self)
        co_return;
    // takeAt() passes the layout item to the caller but not its widget, so both are disposed of
    // here. The widget is hidden at once and deleted later, since its button may have started the
    // call that led here.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // Pointed at a button of the card just discarded.
    m_clear = nullptr;
    m_token = !token.isEmpty();
    if (m_token) {
        m_clear = new Button(m_engine, QStringLiteral("Clear Wayland screen selection"), [self] {
            if (self)
                self->clear();
        }, true, QStringLiteral("clear_Wayland_screen_selection_tip"));
        m_clear->setObjectName(QStringLiteral("clearWayland"));
        QColor error = shell::MyTheme::of(this).error;
        error.setAlphaF(0.75);
        // HexArgb writes the alpha into the text; the default format of name() would drop the 0.75
        // set above.
        m_clear->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(error.name(QColor::HexArgb)));
        m_layout->addWidget(new Card(m_engine, QStringLiteral("Wayland"), {generalRow({m_clear})}));
    }
    // Sent in both cases, with a card or without, so a listener learns that the answer has been
    // handled.
    Q_EMIT refreshed();
}

// Asks for confirmation, has the core clear the selection and then reads it again. Without a
// dialog manager the question cannot be asked, and nothing is cleared.
QCoro::Task<void> WaylandCard::clear()
{
    shell::OverlayDialogManager *dialogs = generalDialogs(m_engine);
    if (!dialogs)
        co_return;
    QPointer<WaylandCard> self(this);
    engine::Engine *engine = &m_engine;
    // Set only by the OK button. Closing the dialog in any other way leaves it false, which counts
    // as a no. It is shared between the button's callback and this coroutine, as either may
    // outlive the other.
    auto ok = std::make_shared<bool>(false);
    auto *cancel = shell::dialogButton(m_engine, QStringLiteral("Cancel"), [dialogs] { dialogs->dismissAll(); }, {.isOutline = true});
    cancel->setObjectName(QStringLiteral("Cancel"));
    auto *okButton = shell::dialogButton(m_engine, QStringLiteral("OK"), [dialogs, ok] {
        *ok = true;
        dialogs->dismissAll();
    });
    okButton->setObjectName(QStringLiteral("OK"));
    // Resumes when the dialog has closed. The card may have been replaced meanwhile, so from here
    // on the engine is reached through the local pointer and not through the member.
    co_await shell::msgBoxCommon(*dialogs, QStringLiteral("Confirmation"),
                                 shell::createDialogContent(m_engine, shell::translate(m_engine, QStringLiteral("confirm_clear_Wayland_screen_selection_tip"))),
                                 {cancel, okButton});
    if (!*ok)
        co_return;
    QString answer;
    try {
        answer = co_await generalCore(*engine).mainHandleWaylandScreencastRestoreToken(QStringLiteral("wayland-restore-token"),
                                                                                        QStringLiteral("clear"));
    } catch (const std::exception &error) {
        answer = QString::fromUtf8(error.what());
    }
    // An empty answer means success, any other text is the message for the user. An exception is
    // turned into such a message above, so both kinds of failure take this path.
    if (!answer.isEmpty()) {
        // Looked up again because the first pointer was taken before two waits.
        if (shell::OverlayDialogManager *again = generalDialogs(*engine))
            shell::msgBox(QString(), QStringLiteral("custom-nocancel"), QStringLiteral("Error"), answer, QString(), *again);
        co_return;
    }
    // The core is asked again, so the card disappears because the selection is gone and not
    // because the button was pressed.
    if (self)
        co_await self->refresh();
}

// ---- the tab ----

GeneralTab::GeneralTab(engine::Engine &engine, QWidget *parent)
    : QWidget(parent), m_engine(engine), m_stack(new QStackedWidget), m_scroll(new QScrollArea)
{
    setObjectName(QStringLiteral("generalTab"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    // The scrolled content is the first page of the stack; openShortcutsPage() puts a second one
    // above it for as long as it is open.
    m_stack->addWidget(prepareTabScroll(m_scroll));
    // The home page's flag; a build without one reads the option itself.
    m_stopped = engine.registry().findValue<bool>(QString::fromLatin1(shell::kStopServiceTag));
    if (!m_stopped) {
        bool stopped = false;
        try {
            stopped = shell::Options::instance(engine).mainGetBoolOptionSync(QString::fromLatin1(shell::kStopServiceTag));
        } catch (const std::exception &error) {
            qCWarning(lcSettings) << "whether the service is stopped is unknown:" << error.what();
        }
        // A private flag with the option's value, so that the rest of the tab can read and observe
        // m_stopped without caring where it came from. It is never null after this point.
        m_stopped = std::make_shared<engine::Observable<bool>>(stopped);
    }
    QPointer<GeneralTab> self(this);
    // The service card follows the flag by itself, without a rebuild of the whole tab.
    m_stoppedListener = m_stopped->listen([self](const bool &) {
        if (self)
            self->fillService();
    });
    // Comes last because fillService(), called from within, reads m_stopped.
    setScrolledContent(m_scroll, buildContent());
}

GeneralTab::~GeneralTab()
{
    // The flag may be shared with others and outlive the tab, so the listener must not stay
    // behind.
    m_stopped->unlisten(m_stoppedListener);
}

// The switch that asks for this is itself among the widgets rebuild() throws away, so the rebuild
// is queued and not run inside the handler.
void GeneralTab::scheduleRebuild()
{
    m_rebuild.schedule();
}

void GeneralTab::rebuild()
{
    // Replaces only what is inside the scroll area. An open shortcuts page is another page of the
    // stack and is not touched.
    swapScrolledContent(m_scroll, buildContent());
    // Set by monitorSwitchChanged() and good for one rebuild, so later rebuilds leave the scroll
    // position alone.
    if (m_scrollToMin) {
        m_scrollToMin = false;
        // After the next frame, once the new rows have their places.
        QPointer<GeneralTab> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->scrollToMinToolbar();
        });
    }
    Q_EMIT rebuilt();
}

// Makes a complete new column. The coroutines started here are not awaited; each fills its own
// holder, and one that answers after a further rebuild finds its holder gone and gives up.
QWidget *GeneralTab::buildContent()
{
    QuillonImpl &core = generalCore(m_engine);
    const bool incomingOnly = core.isIncomingOnly();
    const bool outgoingOnly = core.isOutgoingOnly();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("generalContent"));
    auto *cards = new QVBoxLayout(content);
    cards->setContentsMargins(0, 0, 0, 15);
    cards->setSpacing(0);
    if (!outgoingOnly) {
        // Replaced with each build, so that fillService() always writes into the current content
        // and not into the one being discarded.
        m_serviceHolder = generalHolder(QStringLiteral("serviceCard"));
        cards->addWidget(m_serviceHolder);
        fillService();
    } else {
        // A build that only connects outwards has no service card. Null tells fillService(), which
        // the stop flag's listener can still call, to do nothing.
        m_serviceHolder = nullptr;
    }
    cards->addWidget(themeCard());
    auto *language = generalHolder(QStringLiteral("languageCard"));
    cards->addWidget(language);
    fillLanguage(language);
    if (QWidget *hwcodec = hwcodecCard())
        cards->addWidget(hwcodec);
    if (!outgoingOnly)
        cards->addWidget(audioCard());
    cards->addWidget(recordingCard());
    // Added on every platform, because it stays empty unless the core returns a stored selection.
    cards->addWidget(new WaylandCard(m_engine));
    cards->addWidget(otherCard());
    if (!incomingOnly)
        cards->addWidget(shortcutsCard());
    cards->addStretch(1);
    return content;
}

// ---- Service ----

void GeneralTab::fillService()
{
    if (!m_serviceHolder)
        return;
    // Cleared before the early return below, so a card that may no longer be shown really
    // disappears.
    clearRowHolder(m_serviceHolder);
    const bool stopped = m_stopped->value();
    bool hideStop = false;
    try {
        hideStop = generalCore(m_engine).mainGetBuildinOption(QStringLiteral("hide-stop-service")) == QLatin1String("Y");
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the build's service option cannot be read:" << error.what();
    }
    // Such a build may start the service, never stop it.
    if (hideStop && !stopped)
        return;
    QPointer<GeneralTab> self(this);
    // The caption names the action, not the state: a stopped service gets "Start". While
    // toggleService() is at work the button is drawn disabled.
    auto *button = new Button(m_engine, stopped ? QStringLiteral("Start") : QStringLiteral("Stop"), [self] {
        if (self)
            self->toggleService();
    }, !m_serviceBusy);
    button->setObjectName(QStringLiteral("serviceButton"));
    m_serviceHolder->layout()->addWidget(new Card(m_engine, QStringLiteral("Service"), {generalRow({button})}));
}

// Starts or stops the service according to the flag. The button is disabled before the call and
// stays so for kServiceRestMs after it, whether the call worked or not, which keeps quick clicks
// from sending opposite requests one after the other.
QCoro::Task<void> GeneralTab::toggleService()
{
    if (m_serviceBusy)
        co_return;
    QPointer<GeneralTab> self(this);
    engine::Engine *engine = &m_engine;
    m_serviceBusy = true;
    // Draws the card again so that the disabled state shows before the wait begins.
    fillService();
    try {
        // The flag is passed as the wish to start: true, meaning stopped, starts the service, and
        // false stops it.
        co_await shell::start_service(*engine, m_stopped->value());
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the service was not started or stopped:" << error.what();
    }
    if (!self)
        co_return;
    if (!co_await session::sleepFor(session::SessionClock::of(*engine), std::chrono::milliseconds(kServiceRestMs)) || !self)
        co_return;
    m_serviceBusy = false;
    // Draws the button from the flag as it is now. If the service did not change, the caption is
    // the same as before the click.
    fillService();
}

// ---- Theme and Language ----

QWidget *GeneralTab::themeCard()
{
    QuillonImpl &core = generalCore(m_engine);
    const bool fixed = shell::Options::instance(m_engine).isOptionFixed(QStringLiteral("theme"));
    // The short name is compared with the radio values "light", "dark" and "system" below.
    const QString current = shell::themeModeShortName(shell::MyTheme::getThemeModePreference(core));
    QPointer<GeneralTab> self(this);
    engine::Engine *engine = &m_engine;
    // Stays empty when the theme is fixed, so the radios have nothing to call.
    std::function<void(const QVariant &)> choose;
    if (!fixed) {
        choose = [self, engine](const QVariant &value) {
            if (!self)
                return;
            const QString name = value.toString();
            // Anything but "light" and "dark" means following the system, so the radio "system"
            // needs no case of its own.
            const shell::ThemeMode mode = name == QLatin1String("light") ? shell::ThemeMode::light
                                          : name == QLatin1String("dark") ? shell::ThemeMode::dark
                                                                          : shell::ThemeMode::system;
            // The coroutine is a lambda without captures that takes its data as parameters.
            // Parameters are copied into the coroutine's frame, whereas captures would live in
            // this temporary lambda object, which is gone after the first suspension.
            [](QPointer<GeneralTab> tab, engine::Engine *window, shell::ThemeMode chosen) -> QCoro::Task<void> {
                QWidget *top = tab ? tab->window() : nullptr;
                try {
                    co_await shell::MyTheme::changeDarkMode(top, chosen, &generalCore(*window),
                                                            shell::Options::instance(*window).defaultOptionTheme());
                } catch (const std::exception &error) {
                    qCWarning(lcSettings) << "the theme was not changed:" << error.what();
                }
                // Done after a failure as well, so the selected radio matches the preference that
                // is really in force.
                if (tab)
                    tab->scheduleRebuild();
            }(self, engine, mode);
        };
    }
    QList<QWidget *> rows;
    const std::pair<const char *, const char *> modes[] = {{"light", "Light"}, {"dark", "Dark"}, {"system", "Follow System"}};
    for (const auto &[value, label] : modes) {
        auto *radio = new Radio(m_engine, QString::fromLatin1(value), current, QString::fromLatin1(label), choose);
        radio->setObjectName(QStringLiteral("theme_") + QLatin1String(value));
        rows << radio;
    }
    return new Card(m_engine, QStringLiteral("Theme"), rows);
}

// Fills the language card once the core has listed its languages. If that fails, the holder stays
// empty and there is no card.
QCoro::Task<void> GeneralTab::fillLanguage(QWidget *holder)
{
    QPointer<QWidget> guard(holder);
    QPointer<GeneralTab> self(this);
    engine::Engine *engine = &m_engine;
    QString answer;
    try {
        answer = co_await generalCore(*engine).mainGetLangs();
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the languages cannot be read:" << error.what();
        co_return;
    }
    // Both are needed: the tab can live on while a rebuild has removed this holder. The late
    // answer is then dropped, as the newer build runs its own query.
    if (!self || !guard)
        co_return;
    shell::Options &options = shell::Options::instance(*engine);
    const QList<forms::LanguageEntry> choices =
        languageChoices(forms::parseLangs(answer), options.isCustomClient(), shell::translate(*engine, QStringLiteral("Default")));
    QString stored;
    try {
        stored = generalCore(*engine).mainGetLocalOption(QStringLiteral("lang"));
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the language cannot be read:" << error.what();
    }
    // Index 0 is the default entry, so a stored code that is not in the list, or could not be
    // read, shows as the default.
    int selected = 0;
    for (int i = 0; i < choices.size(); ++i) {
        if (choices[i].code == stored)
            selected = i;
    }
    auto *box = new QComboBox;
    box->setObjectName(QStringLiteral("languageBox"));
    box->setAccessibleName(shell::translate(*engine, QStringLiteral("Language")));
    for (const forms::LanguageEntry &choice : choices)
        box->addItem(choice.name, choice.code);
    box->setCurrentIndex(selected);
    box->setEnabled(!options.isOptionFixed(QStringLiteral("lang")));
    // activated is sent only for a choice by the user, so setting the current index above stores
    // nothing.
    connect(box, &QComboBox::activated, this, [self, box](int index) {
        if (self && index >= 0)
            self->chooseLanguage(box->itemData(index).toString());
    });
    holder->layout()->addWidget(new Card(*engine, QStringLiteral("Language"), {generalRow({box})}));
    Q_EMIT cardLoaded(QStringLiteral("language"));
}

// The steps are in order: store the code, let the windows reload, then tell the core. Windows read
// their texts while they are built, so the option must be stored before they reload.
QCoro::Task<void> GeneralTab::chooseLanguage(QString code)
{
    engine::Engine *engine = &m_engine;
    QuillonImpl &core = generalCore(*engine);
    try {
        // Choosing the current language again would otherwise reload all windows for nothing.
        if (core.mainGetLocalOption(QStringLiteral("lang")) == code)
            co_return;
        co_await core.mainSetLocalOption(QStringLiteral("lang"), code);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the language was not stored:" << error.what();
        // Without a stored language a reload would only bring the old texts back.
        co_return;
    }
    // Every window is built again in the new language, this tab with them.
    QPointer<GeneralTab> self(this);
    co_await shell::QuillonMultiWindowManager::instance(*engine).reloadAllWindows();
    if (self)
        self->scheduleRebuild();
    try {
        // Runs even if the tab is gone by now. That is why it uses the local reference to the core
        // and no member.
        co_await core.mainChangeLanguage(code);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the core was not told the language:" << error.what();
    }
}

// ---- Hardware codec, audio input, recording ----

QWidget *GeneralTab::hwcodecCard()
{
    QuillonImpl &core = generalCore(m_engine);
    bool present = false;
    try {
        // Either kind of hardware support is enough for the card. If the question fails, the card
        // is left out.
        present = core.mainHasHwcodec() || core.mainHasVram();
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the hardware codecs are unknown:" << error.what();
    }
    if (!present)
        return nullptr;
    OptionCheckBoxArgs args;
    engine::Engine *engine = &m_engine;
    // Turning the codec on makes the core check what the hardware can do; turning it off needs no
    // check.
    args.update = [engine](bool stored) {
        if (stored)
            generalCore(*engine).mainCheckHwcodec();
    };
    return new Card(m_engine, QStringLiteral("Hardware Codec"),
                    {new OptionCheckBox(m_engine, QStringLiteral("Enable hardware codec"), QStringLiteral("enable-hwcodec"), args)});
}

QWidget *GeneralTab::audioCard()
{
    QPointer<GeneralTab> self(this);
    // AudioInput calls this with the devices and the current one. It must return a widget in any
    // case, so an empty one stands for no devices or a tab that is gone.
    auto builder = [self](const QStringList &devices, const QString &current, shell::AudioInput::Select select) -> QWidget * {
        if (devices.isEmpty() || !self)
            return new QWidget;
        auto *box = new QComboBox;
        box->setObjectName(QStringLiteral("audioInputBox"));
        box->addItems(devices);
        // indexOf() gives -1 for a device that is no longer there, and the first one is shown.
        // That only sets the display: nothing is selected until the user picks an entry.
        box->setCurrentIndex(std::max(0, int(devices.indexOf(current))));
        QObject::connect(box, &QComboBox::activated, box, [self, box, select](int index) {
            if (index < 0)
                return;
            select(box->itemText(index));
            if (self)
                self->scheduleRebuild();
        });
        return new Card(self->m_engine, QStringLiteral("Audio Input Device"), {generalRow({box})});
    };
    auto *chooser = new shell::AudioInput(m_engine, generalCore(m_engine), builder, false, false);
    chooser->setObjectName(QStringLiteral("audioInputCard"));
    return chooser;
}

QWidget *GeneralTab::recordingCard()
{
    QuillonImpl &core = generalCore(m_engine);
    const bool incomingOnly = core.isIncomingOnly();
    const bool outgoingOnly = core.isOutgoingOnly();
    bool installed = false;
    QString userFolder;
    QString serviceFolder;
    try {
        installed = core.mainIsInstalled();
        userFolder = core.mainVideoSaveDirectory(false);
        // The service's folder has meaning only for an installed copy, and recordingFolderRows()
        // lists it only then. If a call in this block fails, the texts after it stay empty and
        // appear as plain labels.
        if (installed)
            serviceFolder = core.mainVideoSaveDirectory(true);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the recording folders cannot be read:" << error.what();
    }
    QList<QWidget *> rows;
    if (!outgoingOnly)
        rows << new OptionCheckBox(m_engine, QStringLiteral("Automatically record incoming sessions"),
                                   QStringLiteral("allow-auto-record-incoming"));
    if (!incomingOnly) {
        OptionCheckBoxArgs local;
        // Outgoing recording is a local option, while the incoming one above keeps the default of
        // the arguments.
        local.isServer = false;
        rows << new OptionCheckBox(m_engine, QStringLiteral("Automatically record outgoing sessions"),
                                   QStringLiteral("allow-auto-record-outgoing"), local);
    }
    auto folderRow = [this](const QString &labelKey, const QString &path, const QString &name, QWidget *trailing) {
        auto *label = new QLabel(shell::translate(m_engine, labelKey) + QStringLiteral(":"));
        label->setObjectName(name + QStringLiteral("Label"));
        auto *folder = new GeneralFolderLabel(m_engine, path);
        folder->setObjectName(name);
        QList<QWidget *> widgets{label, folder};
        if (trailing)
            widgets << trailing;
        return generalRow(widgets);
    };
    for (const RecordingFolderRow &folder : recordingFolderRows(installed, incomingOnly, outgoingOnly)) {
        if (folder.service) {
            // No button is passed, so the service's folder can be opened from here but not
            // changed. Only the user's folder has a "Change" button.
            rows << folderRow(folder.labelKey, serviceFolder, QStringLiteral("serviceFolder"), nullptr);
            continue;
        }
        QPointer<GeneralTab> self(this);
        auto *change = new Button(m_engine, QStringLiteral("Change"), [self] {
            if (self)
                self->changeFolder();
        }, !shell::Options::instance(m_engine).isOptionFixed(QStringLiteral("video-save-directory")));
        change->setObjectName(QStringLiteral("changeFolder"));
        rows << folderRow(folder.labelKey, userFolder, QStringLiteral("userFolder"), change);
    }
    return new Card(m_engine, QStringLiteral("Recording"), rows);
}

// Lets the user pick the folder for their own recordings. If the current one cannot be read, the
// picker is opened with an empty starting folder.
QCoro::Task<void> GeneralTab::changeFolder()
{
    QPointer<GeneralTab> self(this);
    engine::Engine *engine = &m_engine;
    QString current;
    try {
        current = generalCore(*engine).mainVideoSaveDirectory(false);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the recording folder cannot be read:" << error.what();
    }
    const std::optional<QString> chosen =
        co_await engine::FolderPicker::of(*engine, window()).pickFolder(shell::translate(*engine, QStringLiteral("Recording")), current);
    // No value or an empty path leaves the setting as it is.
    if (!chosen || chosen->isEmpty())
        co_return;
    try {
        co_await generalCore(*engine).mainSetLocalOption(QStringLiteral("video-save-directory"), *chosen);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the recording folder was not stored:" << error.what();
        co_return;
    }
    // The folder label checks for existence when it is made, so the new path needs a new row.
    if (self)
        self->scheduleRebuild();
}

// ---- Other ----

QWidget *GeneralTab::otherCard()
{
    QuillonImpl &core = generalCore(m_engine);
    shell::Options &options = shell::Options::instance(m_engine);
    const bool incomingOnly = core.isIncomingOnly();
    const bool outgoingOnly = core.isOutgoingOnly();
    bool installed = false;
    try {
        installed = core.mainIsInstalled();
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "whether this copy is installed is unknown:" << error.what();
    }
    QPointer<GeneralTab> self(this);
    engine::Engine *engine = &m_engine;
    // For switches that other rows of this tab depend on; a rebuild adds or removes those rows.
    auto rebuildTab = [self](bool) {
        if (self)
            self->scheduleRebuild();
    };
    auto reloadAll = [self](bool) {
        if (self)
            self->reloadAllWindows();
    };
    QList<QWidget *> rows;
    // Adds a check box row and returns it, so the caller can ask shownValue() and decide on
    // dependent rows. The local flag picks the user's own options over the server's.
    auto add = [&](const char *label, const char *key, bool local, std::function<void(bool)> update = {},
                   const char *tip = nullptr) -> OptionCheckBox * {
        OptionCheckBoxArgs args;
        args.isServer = !local;
        args.update = std::move(update);
        if (tip)
            args.trailing = new InfoTooltipIcon(m_engine, QString::fromLatin1(tip));
        auto *row = new OptionCheckBox(m_engine, QString::fromLatin1(label), QString::fromLatin1(key), args);
        rows << row;
        return row;
    };
    // The switches are grouped by direction: an incoming-only build leaves out those for outgoing
    // sessions and an outgoing-only build those for incoming ones. The groups alternate to keep
    // the order of the rows, hence the repeated tests.
    if (!incomingOnly) {
        add("Confirm before closing multiple tabs", "enable-confirm-closing-tabs", true);
        add("allow-remote-toolbar-docking-any-edge", "allow-multi-edge-toolbar-dock", true, reloadAll);
    }
    if (!outgoingOnly) {
        add("Adaptive bitrate", "enable-abr", false);
        // Keeps the row's place among the others while fillWallpaper() waits to hear whether the
        // platform supports it.
        auto *wallpaper = generalHolder(QStringLiteral("wallpaperRow"));
        rows << wallpaper;
        fillWallpaper(wallpaper);
    }
    if (!incomingOnly) {
        add("Open connection in new tab", "enable-open-new-connections-in-tabs", true);
        add("Reuse one connection for port forwarding", "enable-port-forward-mux", true, {}, "port-forward-mux-tip");
        OptionCheckBoxArgs texture;
        texture.isServer = false;
        texture.trailing = new InfoTooltipIcon(m_engine, QStringLiteral("texture_render_tip"));
        // Shows what the core says is in use, not the raw option, which may be unset. The setter
        // always writes an explicit "Y" or "N".
        texture.optGetter = [engine] { return generalCore(*engine).mainGetUseTextureRender(); };
        texture.optSetter = [engine](QString key, bool on) -> QCoro::Task<void> {
            co_await generalCore(*engine).mainSetLocalOption(key, on ? QStringLiteral("Y") : QStringLiteral("N"));
        };
        rows << new OptionCheckBox(m_engine, QStringLiteral("Use texture rendering"), QStringLiteral("use-texture-render"), texture);
        if (kWindowsHost)
            add("Use D3D rendering", "allow-d3d-render", true, {}, "d3d_render_tip");
    }
    if (!options.isCustomClient())
        add("Check for software update on startup", "enable-check-update", true);
    // Only an installed copy gets the switch for updating itself.
    if (installed)
        add("Auto update", "allow-auto-update", false);
    if (!outgoingOnly && kWindowsHost)
        add("Capture screen using DirectX", "enable-directx-capture", false);
    if (!incomingOnly) {
        add("Enable TCP hole punching", "enable-tcp-punch", true);
        add("Enable UDP hole punching", "enable-udp-punch", true);
        add("Enable IPv6 P2P connection", "enable-ipv6-punch", true);
        OptionCheckBox *webrtc = add("Enable WebRTC P2P connection", "enable-webrtc", true, rebuildTab);
        // The delay matters only with WebRTC on. The switch rebuilds the tab, so turning it off
        // removes the editor together with any text not yet applied.
        if (webrtc->shownValue())
            rows << new RelayDelayEditor(m_engine, true);
        add("Sync clipboard between sessions", "allow-sync-clipboard-between-sessions", true, {}, "sync-clipboard-between-sessions-tip");
        add("keep-awake-during-outgoing-sessions-label", "keep-awake-during-outgoing-sessions", true);
    }
    if (!core.isDisableAccount()) {
        OptionCheckBoxArgs note;
        note.isServer = false;
        // Notes go to the directory server: turning them on asks for a sign-in first.
        note.optSetter = [engine](QString key, bool on) -> QCoro::Task<void> {
            // Only turning the option on needs an account. Turning it off goes straight to the
            // store and works without a sign-in.
            if (on) {
                auto ffi = engine->registry().find<session::FFI>();
                std::shared_ptr<directory::UserModel> users = ffi ? ffi->userModel : nullptr;
                // Without a user model nobody can sign in, so the option is not stored.
                if (!users)
                    co_return;
                if (!users->isLogin()) {
                    const std::optional<bool> signedIn = co_await directory::loginDialog(users);
                    // A dialog closed without an answer gives no value and counts as not signed
                    // in. The option then keeps its old state.
                    if (!signedIn.value_or(false))
                        co_return;
                }
            }
            co_await shell::Options::instance(*engine).mainSetLocalBoolOption(key, on);
        };
        rows << new OptionCheckBox(m_engine, QStringLiteral("note-at-conn-end-tip"), QStringLiteral("allow-ask-for-note"), note);
    }
    // Has its own handler, as turning this switch off also has to turn off the row below it.
    OptionCheckBox *mainToolbar = add("Show monitor switch button on the main toolbar", kMainToolbarKey, true, [self](bool on) {
        if (self)
            self->monitorSwitchChanged(on);
    });
    // The second switch exists only while the first is on, and is indented to show that it belongs
    // to it.
    if (mainToolbar->shownValue()) {
        OptionCheckBox *minRow = add("Show on the minimized toolbar", kMinToolbarKey, true, reloadAll);
        minRow->setContentsMargins(32, 0, 0, 0);
    }
    return new Card(m_engine, QStringLiteral("Other"), rows);
}

// Adds the wallpaper row when the core says it can remove the wallpaper. If it cannot, or the
// question fails, the holder stays empty.
QCoro::Task<void> GeneralTab::fillWallpaper(QWidget *holder)
{
    QPointer<QWidget> guard(holder);
    QPointer<GeneralTab> self(this);
    engine::Engine *engine = &m_engine;
    bool supported = false;
    try {
        supported = co_await generalCore(*engine).mainSupportRemoveWallpaper();
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "whether the wallpaper can be removed is unknown:" << error.what();
    }
    if (!self || !guard || !supported)
        co_return;
    const QString key = QStringLiteral("allow-remove-wallpaper");
    OptionCheckBoxArgs args;
    args.update = [self](bool) {
        if (self)
            self->scheduleRebuild();
    };
    // The test button is offered only while the option is on, which is why a change of the option
    // rebuilds the tab.
    if (shell::Options::instance(*engine).mainGetBoolOptionSync(key)) {
        // The same 5 goes to the core's test and to the button's countdown; change them together.
        auto *test = new SettingCountDownButton(*engine, QStringLiteral("Test"), [engine] { generalCore(*engine).mainTestWallpaper(5); }, 5);
        test->setObjectName(QStringLiteral("testWallpaper"));
        args.trailing = test;
    }
    holder->layout()->addWidget(new OptionCheckBox(*engine, QStringLiteral("Remove wallpaper during incoming sessions"), key, args));
    Q_EMIT cardLoaded(QStringLiteral("wallpaper"));
}

// Handles a change of the main toolbar switch: off also clears the dependent option, on makes the
// rebuilt tab scroll to the row that has just appeared.
QCoro::Task<void> GeneralTab::monitorSwitchChanged(bool on)
{
    QPointer<GeneralTab> self(this);
    engine::Engine *engine = &m_engine;
    if (!on) {
        try {
            // Once the main switch is off, the row for this option is no longer built, so the user
            // could not turn it off any more. It is therefore stored as off together with the main
            // one.
            co_await shell::Options::instance(*engine).mainSetLocalBoolOption(QString::fromLatin1(kMinToolbarKey), false);
        } catch (const std::exception &error) {
            qCWarning(lcSettings) << "option" << kMinToolbarKey << "was not stored:" << error.what();
        }
        if (!self)
            co_return;
    }
    // Must be set before the rebuild runs, which reads and resets it. Turning the switch off also
    // cancels a scroll still waiting from turning it on.
    m_scrollToMin = on;
    scheduleRebuild();
    reloadAllWindows();
}

void GeneralTab::scrollToMinToolbar()
{
    // The row may be missing if the switch was turned off again before this call.
    if (!m_scroll->widget() || !m_scroll->widget()->findChild<QWidget *>(QStringLiteral("option_") + QLatin1String(kMinToolbarKey)))
        return;
    const int start = m_scroll->verticalScrollBar()->value();
    auto *animation = new QVariantAnimation(this);
    animation->setObjectName(QStringLiteral("scrollToMinToolbar"));
    animation->setDuration(kScrollMs);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    // The animation runs over the progress from 0 to 1 and not over scroll positions, so the
    // target can move while it runs.
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // The target is taken at every step: the new rows may still be settling.
    QPointer<GeneralTab> self(this);
    connect(animation, &QVariantAnimation::valueChanged, this, [self, start](const QVariant &progress) {
        if (!self)
            return;
        // Both are looked up again at each step, because a rebuild during the animation replaces
        // the content and its rows.
        QWidget *content = self->m_scroll->widget();
        QWidget *row = content ? content->findChild<QWidget *>(QStringLiteral("option_") + QLatin1String(kMinToolbarKey)) : nullptr;
        if (!row)
            return;
        QScrollBar *bar = self->m_scroll->verticalScrollBar();
        // Measured in the content's own coordinates, which do not change as the bar moves.
        const int centre = row->mapTo(content, QPoint(0, row->height() / 2)).y();
        // The bar value that puts the row in the middle of the view, kept within the bar's range.
        // With a centre of 800 and a view 600 high it is 500, or 450 if the bar ends there.
        const int target = std::clamp(centre - self->m_scroll->viewport()->height() / 2, bar->minimum(), bar->maximum());
        // Moves from the fixed start towards the current target: from 100 to 300 at progress 0.5
        // gives 200.
        bar->setValue(start + int(std::lround((target - start) * progress.toDouble())));
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Starts the reload without waiting for it. chooseLanguage() calls the manager directly because it
// has steps that must come after.
void GeneralTab::reloadAllWindows()
{
    shell::QuillonMultiWindowManager::instance(m_engine).reloadAllWindows();
}

// ---- Keyboard shortcuts ----

QWidget *GeneralTab::shortcutsCard()
{
    QPointer<GeneralTab> self(this);
    engine::Engine *engine = &m_engine;
    auto rebuildTab = [self](bool) {
        if (self)
            self->scheduleRebuild();
    };
    QList<QWidget *> rows;
    OptionCheckBoxArgs enabled;
    enabled.isServer = false;
    // Both switches go through ShortcutModel and not through the plain option, as they are two
    // parts of one setting stored under the same key.
    enabled.optGetter = [engine] { return input::ShortcutModel::isEnabled(*engine); };
    enabled.optSetter = [engine](QString, bool on) -> QCoro::Task<void> { co_await input::ShortcutModel::setEnabled(*engine, on); };
    enabled.update = rebuildTab;
    auto *enabledRow = new OptionCheckBox(m_engine, QStringLiteral("Enable keyboard shortcuts in remote session"),
                                          QStringLiteral("keyboard-shortcuts"), enabled);
    // Named by hand: this row and the pass-through row share one option key, so a name taken from
    // the key would not tell them apart.
    enabledRow->setObjectName(QStringLiteral("shortcutsEnabled"));
    rows << enabledRow;
    // The pass-through switch and the way to the shortcuts page exist only while shortcuts are
    // enabled. Changing the switch rebuilds the tab and brings or removes them.
    if (enabledRow->shownValue()) {
        OptionCheckBoxArgs passThrough;
        passThrough.isServer = false;
        passThrough.trailing = new InfoTooltipIcon(m_engine, QStringLiteral("shortcut-passthrough-tip"));
        passThrough.optGetter = [engine] { return input::ShortcutModel::isPassThrough(*engine); };
        passThrough.optSetter = [engine](QString, bool on) -> QCoro::Task<void> {
            co_await input::ShortcutModel::setPassThrough(*engine, on);
        };
        passThrough.update = rebuildTab;
        auto *passRow = new OptionCheckBox(m_engine, QStringLiteral("Pass-through to remote"), QStringLiteral("keyboard-shortcuts"),
                                           passThrough);
        passRow->setObjectName(QStringLiteral("shortcutsPassThrough"));
        rows << passRow;
        auto *configure = new QPushButton(shell::translate(m_engine, QStringLiteral("Configure shortcuts...")) + QStringLiteral("  \u2192"));
        configure->setObjectName(QStringLiteral("configureShortcuts"));
        configure->setFlat(true);
        configure->setCursor(Qt::PointingHandCursor);
        connect(configure, &QPushButton::clicked, this, [self] {
            if (self)
                self->openShortcutsPage();
        });
        rows << generalRow({configure});
    }
    return new Card(m_engine, QStringLiteral("Keyboard shortcuts"), rows);
}

QWidget *GeneralTab::shortcutsPage() const
{
    // Null while the page is closed.
    return m_shortcuts;
}

void GeneralTab::openShortcutsPage()
{
    shell::OverlayDialogManager *dialogs = generalDialogs(m_engine);
    // One page at a time, and it needs the dialog manager that is handed to it.
    if (m_shortcuts || !dialogs)
        return;
    QPointer<GeneralTab> self(this);
    // The callback runs when the page wants to close. The page may be the one calling, so it is
    // deleted later and not on the spot.
    m_shortcuts = new input::DesktopKeyboardShortcutsPage(m_engine, *dialogs, [self] {
        if (!self || !self->m_shortcuts)
            return;
        QWidget *page = self->m_shortcuts;
        // Cleared first, so a second call of the callback returns early and the page can be opened
        // anew.
        self->m_shortcuts = nullptr;
        self->m_stack->setCurrentWidget(self->m_scroll);
        // Taking a widget out of the stack does not delete it, so the deletion has to be asked for
        // separately.
        self->m_stack->removeWidget(page);
        page->deleteLater();
        // The switches over the same settings show what the page stored.
        self->scheduleRebuild();
    });
    m_shortcuts->setObjectName(QStringLiteral("keyboardShortcutsPage"));
    m_stack->addWidget(m_shortcuts);
    m_stack->setCurrentWidget(m_shortcuts);
}

} // namespace quillon::settings
