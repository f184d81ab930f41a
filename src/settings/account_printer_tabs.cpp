/*
 * Builds two tabs of the settings window, one for the signed-in account and one for printing. The
 * account tab is laid out once, and its update() refills the button text and the user box whenever
 * the name, display name, avatar or language changes. The printer tab holds no copy of the options
 * it edits: a choice is stored through the core, then the whole content is built again from what
 * the core reports. When the core fails, the error is logged and the tab is still built with what
 * is known.
 */
#include "settings/account_printer_tabs.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "dialogs/login_dialog.h"
#include "directory/user_model.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/printer_options.h"
#include "settings/install_page.h"
#include "settings/setting_controls.h"
#include "settings/settings_log.h"
#include "ui/shared_controls.h"
#include "ui/translate.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace quillon::settings {

namespace {

QuillonImpl &tabsCore(engine::Engine &engine)
{
    return PlatformFFI::instance(engine).ffiBind();
}

// An empty name on failure still lets the printer card be built; the name is only put into its
// translation keys.
QString tabsAppName(engine::Engine &engine)
{
    try {
        return tabsCore(engine).mainGetAppNameSync();
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the app's name is unknown:" << error.what();
        return QString();
    }
}

QLabel *tabsLine(const QString &text, const QString &name)
{
    auto *line = new QLabel(text);
    line->setObjectName(name);
    line->setWordWrap(true);
    line->setContentsMargins(0, 4, 16, 4);
    return line;
}

// Returns the scroll area itself, not a wrapper: PrinterTab::rebuild() casts the widget it finds
// in the layout back to QScrollArea.
QWidget *tabsScrolled(QWidget *content)
{
    QScrollArea *scroll = prepareTabScroll(new QScrollArea);
    setScrolledContent(scroll, content);
    return scroll;
}

} // namespace

// ---- Account ----

ClassicAccountTab::ClassicAccountTab(engine::Engine &engine, QWidget *parent) : QWidget(parent), m_engine(engine)
{
    setObjectName(QStringLiteral("classicAccountTab"));
    // Without a session object m_users stays null. The tab then looks signed out and a click on
    // the button does nothing.
    if (auto ffi = engine.registry().find<session::FFI>())
        m_users = ffi->userModel;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 15);
    // The callbacks below hold this guarded pointer, since the button, the user model or a
    // language change may call them when the tab is already gone.
    QPointer<ClassicAccountTab> self(this);
    m_button = new Button(engine, QStringLiteral("Login"), [self] {
        if (!self || !self->m_users)
            return;
        // Asked at the moment of the click, so one button serves for both signing in and signing
        // out.
        if (self->m_users->isLogin())
            directory::logOutConfirmDialog(self->m_users);
        else
            directory::loginDialog(self->m_users);
    }, bool(m_users));
    m_button->setObjectName(QStringLiteral("accountButton"));
    auto *buttonRow = new QWidget;
    auto *buttonLayout = new QHBoxLayout(buttonRow);
    buttonLayout->setContentsMargins(0, 4, 16, 4);
    buttonLayout->addWidget(m_button);
    buttonLayout->addStretch(1);
    m_userBox = new QWidget;
    m_userBox->setObjectName(QStringLiteral("userBox"));
    m_userBox->setAttribute(Qt::WA_StyledBackground);
    // The selector limits the border to the box itself; a rule without one would also apply to the
    // labels and rows inside it.
    m_userBox->setStyleSheet(QStringLiteral("#userBox { border: 1px solid palette(mid); border-radius: 10px; }"));
    m_userLayout = new QVBoxLayout(m_userBox);
    m_userLayout->setContentsMargins(12, 10, 12, 10);
    column->addWidget(new Card(engine, QStringLiteral("Account"), {buttonRow, m_userBox}));
    column->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabsScrolled(content));
    if (m_users) {
        // The new value is ignored: update() reads everything from the model again, so one
        // callback fits all three values.
        auto changed = [self](const QString &) {
            if (self)
                self->update();
        };
        // The order matters, as the destructor gives the listeners back by position: 0 is the user
        // name, 1 the display name, 2 the avatar.
        m_listeners << m_users->userName.listen(changed) << m_users->displayName.listen(changed) << m_users->avatar.listen(changed);
    }
    // The first fill; until now the user box is empty and the button has only its initial text.
    update();
    shell::onLanguageChange(this, [self] {
        if (!self)
            return;
        // The card's title is set when the card is built and update() doesn't cover it, so it is
        // translated again here, together with the name that screen readers use.
        if (auto *title = self->findChild<QLabel *>(QStringLiteral("cardTitle"))) {
            title->setText(shell::translate(self->m_engine, QStringLiteral("Account")));
            title->setAccessibleName(title->text());
        }
        self->update();
    });
}

ClassicAccountTab::~ClassicAccountTab()
{
    // The listeners exist only if there was a user model when the tab was built. Each has to go
    // back to the value it came from, or that value would keep a callback for a dead tab.
    if (m_users && m_listeners.size() == 3) {
        m_users->userName.unlisten(m_listeners[0]);
        m_users->displayName.unlisten(m_listeners[1]);
        m_users->avatar.unlisten(m_listeners[2]);
    }
}

// Hides QWidget::update(): called on this class it refills the contents instead of asking for a
// repaint. It drops the old user row and builds a new one, so it can be called at any time and as
// often as needed.
void ClassicAccountTab::update()
{
    const bool signedIn = m_users && m_users->isLogin();
    // A signed-in user sees the account in brackets after the word, as in "Logout (label)".
    m_button->setText(signedIn ? shell::translate(m_engine, QStringLiteral("Logout")) + QStringLiteral(" (") +
                                     m_users->accountLabelWithHandle() + QStringLiteral(")")
                               : shell::translate(m_engine, QStringLiteral("Login")));
    // takeAt() hands over the layout item but leaves its widget a child of the box. The widget is
    // deleted only when the event loop runs again, so it is hidden first; otherwise the old row
    // would show over the new one until then.
    while (QLayoutItem *item = m_userLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // Signed out, the box is left empty and hidden, and the user model, which may be null, is not
    // touched below.
    m_userBox->setVisible(signedIn);
    if (!signedIn)
        return;
    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(12);
    QString avatarUrl;
    // If this fails, the address stays empty: the row is built without a picture and the names
    // still appear.
    try {
        avatarUrl = tabsCore(m_engine).mainResolveAvatarUrl(m_users->avatar.value());
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the avatar cannot be resolved:" << error.what();
    }
    if (!avatarUrl.trimmed().isEmpty()) {
        // The first letter of the name while the picture loads or when it cannot be drawn.
        auto *initial = new QLabel(m_users->displayNameOrUserName().left(1).toUpper());
        initial->setAlignment(Qt::AlignCenter);
        auto *avatar = shell::buildAvatarWidget(avatarUrl, 44, std::nullopt, initial);
        avatar->setObjectName(QStringLiteral("userAvatar"));
        rowLayout->addWidget(avatar);
    }
    auto *names = new QWidget;
    auto *namesLayout = new QVBoxLayout(names);
    namesLayout->setContentsMargins(0, 0, 0, 0);
    namesLayout->setSpacing(2);
    const QString shown = m_users->displayNameOrUserName();
    auto *name = new QLabel;
    name->setObjectName(QStringLiteral("userDisplayName"));
    QFont nameFont = name->font();
    nameFont.setPixelSize(16);
    nameFont.setBold(true);
    name->setFont(nameFont);
    name->setToolTip(shown);
    name->setMinimumWidth(40);
    // Ignored takes the text's own width out of the layout's sums. Without it a long name would
    // force the whole tab wider instead of being cut; the minimum above leaves room for a few
    // letters.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // One line, cut with an ellipsis to the width it gets.
    name->setProperty("fullText", shown);
    // Starts with the uncut name; the first resize event shortens it if it doesn't fit.
    name->setText(shown);
    // The tab watches the label's resize events, which only arrive once the layout has given it a
    // width.
    name->installEventFilter(this);
    auto *handle = new QLabel(QStringLiteral("@") + m_users->userName.value());
    handle->setObjectName(QStringLiteral("userHandle"));
    QFont handleFont = handle->font();
    handleFont.setPixelSize(13);
    handle->setFont(handleFont);
    handle->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    namesLayout->addWidget(name);
    namesLayout->addWidget(handle);
    // The names take all the width the avatar leaves.
    rowLayout->addWidget(names, 1);
    m_userLayout->addWidget(row);
}

// Shortens labels that carry a "fullText" property to their current width. Other watched objects
// and events pass through untouched.
bool ClassicAccountTab::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        if (auto *label = qobject_cast<QLabel *>(watched); label && label->property("fullText").isValid()) {
            const QString full = label->property("fullText").toString();
            // Cut from the stored full text, not from what is shown, so letters come back when the
            // label grows wider.
            const QString cut = label->fontMetrics().elidedText(full, Qt::ElideRight, label->width());
            // Setting a label's text makes the layout look at it again, so an unchanged text is
            // not set.
            if (label->text() != cut)
                label->setText(cut);
        }
    }
    // The resize is not swallowed: the label still handles it itself.
    return QWidget::eventFilter(watched, event);
}

// ---- Printer ----

PrinterTab::PrinterTab(engine::Engine &engine, QWidget *parent) : QWidget(parent), m_engine(engine)
{
    setObjectName(QStringLiteral("printerTab"));
    // Texts are read as rows are built: a new language builds them again.
    shell::onLanguageChange(this, [this] { scheduleRebuild(); });
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(tabsScrolled(buildContent()));
}

// Requests come from handlers of controls that a rebuild replaces, such as the radios, so they
// schedule it instead of calling rebuild() directly.
void PrinterTab::scheduleRebuild()
{
    m_rebuild.schedule();
}

void PrinterTab::rebuild()
{
    // Relies on the scroll area being the first and only item in the layout, as the constructor
    // puts it there. It is kept across rebuilds; only its content is exchanged.
    auto *scroll = static_cast<QScrollArea *>(m_layout->itemAt(0)->widget());
    // Has to be read before the swap, while the focused control still exists. The new control is
    // found by the same object name, so those names must stay equal from one build to the next.
    const QString focusName = focusedRowName(this);
    QWidget *content = buildContent();
    swapScrolledContent(scroll, content);
    if (!focusName.isEmpty()) {
        // The control may be missing or disabled after the change, for example the printer list
        // once another action is chosen; the focus is then not set.
        if (QWidget *again = content->findChild<QWidget *>(focusName); again && again->isEnabled())
            again->setFocus(Qt::OtherFocusReason);
    }
    Q_EMIT rebuilt();
}

QWidget *PrinterTab::buildContent()
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("printerContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 15);
    column->setSpacing(0);
    // Null means that there is nothing to offer on this system, and the tab starts with the
    // incoming card.
    if (QWidget *outgoing = outgoingCard())
        column->addWidget(outgoing);
    column->addWidget(incomingCard());
    column->addStretch(1);
    return content;
}

// Checks what printing needs in order: driver support, an installed app, an installed printer. The
// first one that fails decides the row, and only when all hold does the "ready" text appear.
QWidget *PrinterTab::outgoingCard()
{
    QuillonImpl &core = tabsCore(m_engine);
    QWidget *row = nullptr;
    try {
        const QString appName = tabsAppName(m_engine);
        // The core answers in text, so anything but "true" counts as no.
        if (core.mainGetCommonSync(QStringLiteral("is-support-printer-driver")) != QLatin1String("true")) {
#ifdef Q_OS_WIN
            row = tabsLine(shell::translate(m_engine, QStringLiteral("printer-os-requirement-tip")), QStringLiteral("printerState"));
#else
            // The driver is Windows's; elsewhere the card has nothing to offer.
            return nullptr;
#endif
        } else if (!core.mainIsInstalled()) {
            // The app's name becomes part of the translation key: for a name X the key is
            // "printer-requires-installed-{X}-client-tip".
            row = tabsLine(shell::translate(m_engine, QStringLiteral("printer-requires-installed-{") + appName + QStringLiteral("}-client-tip")),
                           QStringLiteral("printerState"));
        } else if (core.mainGetCommonSync(QStringLiteral("is-printer-installed")) != QLatin1String("true")) {
            QPointer<PrinterTab> self(this);
            // The row gets a callback that builds the tab again, so that the card shows the state
            // as it is afterwards.
            row = tipPrinterNotInstalled(m_engine, [self] {
                if (self)
                    self->scheduleRebuild();
            });
        } else {
            row = tabsLine(shell::translate(m_engine, QStringLiteral("printer-{") + appName + QStringLiteral("}-ready-tip")),
                           QStringLiteral("printerState"));
        }
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the printer's state is unknown:" << error.what();
        // An empty row keeps the card in place when the state can't be read.
        row = new QWidget;
    }
    return new Card(m_engine, QStringLiteral("Outgoing Print Jobs"), {row});
}

// Reads the options afresh for each build, so the controls show what is stored, not what was last
// clicked. If reading fails, the card is built from the default values.
QWidget *PrinterTab::incomingCard()
{
    session::PrinterOptions printer;
    try {
        printer = session::PrinterOptions::load(m_engine, tabsCore(m_engine));
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the printer options cannot be read:" << error.what();
    }
    QPointer<PrinterTab> self(this);
    engine::Engine *engine = &m_engine;
    // Stores the options in order, then builds the tab again.
    auto store = [self, engine](QList<std::pair<QString, QString>> options) {
        // The inner lambda captures nothing and takes everything as arguments. Arguments are
        // copied into the coroutine's frame, while captures would live in the lambda object, which
        // is gone after the first wait.
        [](QPointer<PrinterTab> tab, engine::Engine *window, QList<std::pair<QString, QString>> values) -> QCoro::Task<void> {
            for (const auto &[key, value] : values) {
                try {
                    co_await tabsCore(*window).mainSetLocalOption(key, value);
                } catch (const std::exception &error) {
                    qCWarning(lcSettings) << "option" << key << "was not stored:" << error.what();
                    // The first failure ends the series, so a later option is never stored without
                    // the ones before it.
                    break;
                }
            }
            // Done after a failure too: the rebuilt controls then go back to what is really
            // stored.
            if (tab)
                tab->scheduleRebuild();
        }(self, engine, std::move(options));
    };
    const QString actionKey = QString::fromLatin1(session::kPrinterJobActionOption);
    const QString nameKey = QString::fromLatin1(session::kPrinterSelectedNameOption);
    QList<QWidget *> rows;
    // The first text of each pair is the value stored, the second the key of its label.
    const std::pair<const char *, const char *> actions[] = {
        {"dismiss", "Dismiss"}, {"", "use-the-default-printer-tip"}, {"selected", "use-the-selected-printer-tip"}};
    for (const auto &[value, label] : actions) {
        // The handler keeps a copy of the options from this build. A stored choice leads to a
        // rebuild, which gives the new radios a fresh copy.
        auto *radio = new Radio(m_engine, QString::fromLatin1(value), printer.action, QString::fromLatin1(label),
                                [store, printer, actionKey, nameKey](const QVariant &chosen) {
                                    QList<std::pair<QString, QString>> values;
                                    // Without a printer that still exists the choice would fall
                                    // back at once: the first printer is named with it.
                                    if (chosen.toString() == QLatin1String("selected") && !printer.printerNames.isEmpty()
                                        && !printer.printerNames.contains(printer.printerName))
                                        values << std::pair{nameKey, printer.printerNames.first()};
                                    // The action follows the name. If the list is A and B and the
                                    // stored printer C no longer exists, choosing "selected"
                                    // stores A first and then the action; if storing A fails, the
                                    // old action stays.
                                    values << std::pair{actionKey, chosen.toString()};
                                    store(values);
                                });
        // Each radio needs a name of its own, because rebuild() finds the focused control by it.
        radio->setObjectName(QStringLiteral("printerAction_") + (*value ? QLatin1String(value) : QLatin1String("default")));
        rows << radio;
    }
    if (!printer.printerNames.isEmpty()) {
        auto *box = new QComboBox;
        box->setObjectName(QStringLiteral("printerBox"));
        box->addItems(printer.printerNames);
        // indexOf() gives -1 for a stored printer that isn't in the list, and max() turns that
        // into 0, so the first printer is shown. Nothing is stored by showing it.
        box->setCurrentIndex(std::max(0, int(printer.printerNames.indexOf(printer.printerName))));
        // The list stays visible but can't be used while another action is in force.
        box->setEnabled(printer.action == QLatin1String("selected"));
        // activated comes only from the user's own choice, not from setCurrentIndex(), so building
        // the box can't start a store and with it another rebuild.
        connect(box, &QComboBox::activated, box, [store, box](int index) {
            if (index >= 0)
                store({{QString::fromLatin1(session::kPrinterSelectedNameOption), box->itemText(index)}});
        });
        auto *boxRow = new QWidget;
        auto *boxLayout = new QHBoxLayout(boxRow);
        boxLayout->setContentsMargins(32, 2, 16, 2);
        boxLayout->addWidget(box, 1);
        rows << boxRow;
    }
    OptionCheckBoxArgs autoPrint;
    autoPrint.isServer = false;
    // Printing automatically has no meaning while incoming jobs are dismissed, so the box is
    // disabled then.
    autoPrint.enabled = printer.action != QLatin1String("dismiss");
    rows << new OptionCheckBox(m_engine, QStringLiteral("auto-print-tip"), QString::fromLatin1(session::kPrinterAutoPrintOption), autoPrint);
    return new Card(m_engine, QStringLiteral("Incoming Print Jobs"), rows);
}

} // namespace quillon::settings
