/*
 * Builds a session window's message boxes, titled dialogs and toasts out of plain strings. In
 * msgBox the type string steers most choices: pieces of it pick the buttons, the icon, its colour
 * and the separate path for an insecure connection. The widgets are made later, inside a build
 * callback given to the dialog manager, so the callbacks copy their strings, hold the manager
 * through a QPointer and keep a raw engine pointer that must outlive them. Button actions look the
 * window's services up in the engine's registry when they run. Links clicked in a text and the
 * link button share one address check.
 */
#include "msg_box.h"

#include "custom_alert_dialog.h"
#include "engine/engine.h"
#include "my_theme.h"
#include "svg_icon.h"
#include "translate.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QFontMetricsF>
#include <QLabel>
#include "ui/ui_log.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>


namespace quillon::shell {

namespace {

// The registry finds entries by their type, so the services get a type of their own to be stored
// and looked up under.
struct MsgBoxServicesHolder
{
    MsgBoxServices services;
};


// Refuses the insecure connection, then ends it. The caller drops the returned task, so a failure
// has to be caught and logged here, and it does not keep the box from closing or the connection
// from ending. The string and the QPointer are taken by value because they are still used after
// the co_await, when the caller's own copies may be gone.
QCoro::Task<void> disconnectInsecure(engine::Engine *engine, QPointer<OverlayDialogManager> manager, QString sessionId)
{
    // A copy, fetched before the first suspension: closeConnection can then be called after the
    // await without touching the engine pointer again.
    const MsgBoxServices services = msgBoxServices(*engine);
    if (services.sessionSetCommon) {
        try {
            // Awaited before closeConnection, so that the answer "N" is handed over while the
            // connection is still there.
            co_await services.sessionSetCommon(sessionId, QStringLiteral("continue-insecure-connection"),
                                               QStringLiteral("N"));
        } catch (const std::exception &error) {
            qCWarning(lcUi) << "Refusing the insecure connection failed:" << error.what();
        }
    }
    // Checked only after the await, since the manager may have been destroyed in the meantime.
    if (manager)
        manager->dismissAll();
    if (services.closeConnection)
        services.closeConnection();
}

// A label showing a translated key.
QLabel *sizedLabel(engine::Engine &engine, const QString &key, int pixelSize)
{
    auto *label = new QLabel;
    bindTranslatedText(engine, label, key);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}

// The options for the secondary button of a pair, such as Cancel beside OK. In the insecure
// connection box it is Continue that gets them, which leaves Disconnect as the filled button.
DialogButtonOptions outlined()
{
    DialogButtonOptions options;
    options.isOutline = true;
    return options;
}

} // namespace

void setMsgBoxServices(engine::Engine &engine, MsgBoxServices services)
{
    engine.registry().put(std::make_shared<MsgBoxServicesHolder>(MsgBoxServicesHolder{std::move(services)}),
                          QString(), true);
}

// Returns a copy with openUrl filled in, so openWebLink can call it without a check. The other
// functions stay empty until they are installed, and callers must test them before each call.
MsgBoxServices msgBoxServices(engine::Engine &engine)
{
    auto holder = engine.registry().find<MsgBoxServicesHolder>();
    MsgBoxServices services = holder ? holder->services : MsgBoxServices{};
    if (!services.openUrl)
        services.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    return services;
}

// Blanks around the text are dropped first, then the strict parser must accept the rest. An
// address of another scheme, such as ftp, passes the host check and fails the scheme check; a mail
// address has no host and fails before that.
std::optional<QUrl> parseWebLink(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // QUrl gives the scheme in lower case, so a link typed with "HTTPS" matches too.
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}

bool openWebLink(engine::Engine &engine, const QString &text)
{
    const auto url = parseWebLink(text);
    if (!url) {
        // The log line leaves the rejected text out.
        qCWarning(lcUi) << "Not opening a link that is no web address";
        return false;
    }
    msgBoxServices(engine).openUrl(*url);
    return true;
}

// Each test prepends, so the button tested first ends up rightmost. The type "input-password" with
// a link gives JumpLink, Cancel, Ok. The type "error" with the title "Connection Error" and
// canReconnect gives Reconnect, Ok. The type "connecting" gives Cancel alone.
QList<MsgBoxButton> msgBoxButtons(const QString &type, const QString &title, const QString &link, bool canReconnect)
{
    QList<MsgBoxButton> buttons;
    // "connecting" and "success" must match the whole type, while "nook" may stand anywhere in it:
    // "success-x" still gets an OK button, "wait-remote-accept-nook" does not.
    if (type != QLatin1String("connecting") && type != QLatin1String("success") && !type.contains(QLatin1String("nook")))
        buttons.prepend(MsgBoxButton::Ok);
    if (!type.contains(QLatin1String("error")) && !type.contains(QLatin1String("nocancel"))
        && type != QLatin1String("restarting"))
        buttons.prepend(MsgBoxButton::Cancel);
    if (type.contains(QLatin1String("hasclose")))
        buttons.prepend(MsgBoxButton::Close);
    // Compared with the untranslated title, so callers must pass the key and not a translated
    // text.
    if (canReconnect && title == QLatin1String("Connection Error"))
        buttons.prepend(MsgBoxButton::Reconnect);
    if (!link.isEmpty())
        buttons.prepend(MsgBoxButton::JumpLink);
    return buttons;
}

// The tests run in order and a later match replaces an earlier one: a type holding both "error"
// and "info" ends with the Info icon. Only the hourglass and the check mark exclude each other
// through the else.
MsgBoxIcon msgboxIconKind(const QString &type)
{
    MsgBoxIcon icon = MsgBoxIcon::None;
    if (type.contains(QLatin1String("error")) || type == QLatin1String("re-input-password"))
        icon = MsgBoxIcon::Cancel;
    if (type == QLatin1String("wait-uac") || type == QLatin1String("wait-remote-accept-nook"))
        icon = MsgBoxIcon::Hourglass;
    else if (type.contains(QLatin1String("success")))
        icon = MsgBoxIcon::CheckCircle;
    if (type == QLatin1String("on-uac") || type == QLatin1String("on-foreground-elevated"))
        icon = MsgBoxIcon::AdminShield;
    if (type.contains(QLatin1String("info")))
        icon = MsgBoxIcon::Info;
    return icon;
}

// Here the first match wins, unlike in msgboxIconKind, so a type with both "success" and "error"
// takes the success colour. "input-password" is compared as a whole, which lets
// "re-input-password" fall through to the error colour.
QRgb msgboxColor(const QString &type)
{
    if (type == QLatin1String("input-password") || type == QLatin1String("custom-os-password"))
        return 0xFFAD448E;
    if (type.contains(QLatin1String("success")))
        return 0xFF32BEA6;
    if (type.contains(QLatin1String("error")) || type == QLatin1String("re-input-password"))
        return 0xFFE04F5F;
    return 0xFF2C8CFF;
}

QString translateMessageText(engine::Engine &engine, const QString &text)
{
    static const QString separator = QStringLiteral(": ");
    // "Failed to open: No access" is split into "Failed to open" and "No access"; each is
    // translated as a key of its own and the two are joined again with the same separator.
    if (text.startsWith(QLatin1String("Failed")) && text.indexOf(separator, 1) >= 0) {
        QStringList parts = text.split(separator);
        for (QString &part : parts)
            part = translate(engine, part);
        return parts.join(separator);
    }
    const int space = text.indexOf(QLatin1Char(' '));
    // For "abc_tip More text" the key "abc_tip" and the rest "More text" are translated apart.
    // With nothing behind the space the whole text goes to the lookup below instead.
    if (space > 0 && text.left(space).endsWith(QLatin1String("_tip")) && space + 1 < text.size())
        return translate(engine, text.left(space)) + QLatin1Char(' ') + translate(engine, text.mid(space + 1));
    return translate(engine, text);
}

QWidget *msgboxIcon(const QString &type)
{
    // Has an entry for each kind except None, which returns before the lookup. A new MsgBoxIcon
    // value needs an entry here, or value() hands back a default ShellIcon without any warning.
    static const QHash<MsgBoxIcon, ShellIcon> icons{
        {MsgBoxIcon::Cancel, ShellIcon::Cancel},       {MsgBoxIcon::Hourglass, ShellIcon::Hourglass},
        {MsgBoxIcon::CheckCircle, ShellIcon::CheckCircle}, {MsgBoxIcon::AdminShield, ShellIcon::AdminShield},
        {MsgBoxIcon::Info, ShellIcon::Info},
    };
    const MsgBoxIcon kind = msgboxIconKind(type);
    if (kind == MsgBoxIcon::None)
        return nullptr;
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("msgboxIcon"));
    label->setPixmap(shellIcon(icons.value(kind), 50, QColor::fromRgba(msgboxColor(type))));
    label->setFixedSize(50, 50);
    return label;
}

// Walks the matches once, with last marking the end of what is already copied. The text between
// links and the links themselves are escaped piece by piece, so markup inside a message shows as
// characters and only the anchors added here act as HTML.
void setDialogContentText(QLabel *label, const QString &text)
{
    static const QRegularExpression linkPattern(QStringLiteral("https?://\\S+"));
    QString html;
    int last = 0;
    bool hasLinks = false;
    for (auto it = linkPattern.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        html += text.mid(last, match.capturedStart() - last).toHtmlEscaped();
        const QString link = match.captured();
        // Both places are filled by one arg call. Chained calls would search the inserted link
        // again and could take a percent sequence in it for a placeholder.
        html += QStringLiteral("<a href=\"%1\" style=\"color:#2196F3;text-decoration:underline;\">%2</a>")
                    .arg(link.toHtmlEscaped(), link.toHtmlEscaped());
        last = match.capturedEnd();
        hasLinks = true;
    }
    // The same label may have shown links before, as the text is set anew when the language
    // changes, so this branch resets the format and the interaction flags as well as the text.
    if (!hasLinks) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return;
    }
    html += text.mid(last).toHtmlEscaped();
    // Rich text treats a line break as a blank, so the breaks are written out. This comes after
    // the escaping, which would otherwise turn the tags into visible text.
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
}

QWidget *createDialogContent(engine::Engine &engine, const QString &text)
{
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("dialogContent"));
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(15);
    label->setFont(font);
    // Keeps QLabel from opening the address itself: a click arrives as linkActivated instead and
    // goes through openWebLink, with its check and the window's own openUrl.
    label->setOpenExternalLinks(false);
    setDialogContentText(label, text);
    engine::Engine *enginePtr = &engine;
    QObject::connect(label, &QLabel::linkActivated, label, [enginePtr](const QString &link) {
        QString address = link;
        // The pattern runs up to the next blank and so takes in the end of a sentence. An address
        // followed by "?!" loses both characters, one per round.
        while (!address.isEmpty() && QStringLiteral(".,;!?").contains(address.back()))
            address.chop(1);
        openWebLink(*enginePtr, address);
    });
    return label;
}

// Lays out the icon, when the type has one, beside a column with the title over the message. The
// title is translated by its binding and the message by translateMessageText, since a message may
// consist of several keys.
QWidget *msgboxContent(engine::Engine &engine, const QString &type, const QString &title, const QString &text)
{
    auto *content = new QWidget;
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 12);
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    if (QWidget *icon = msgboxIcon(type)) {
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addSpacing(16);
    }
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    auto *titleLabel = sizedLabel(engine, title, 21);
    titleLabel->setObjectName(QStringLiteral("msgboxTitle"));
    titleLabel->setWordWrap(true);
    titleLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(titleLabel);
    column->addSpacing(10);
    const QString message = translateMessageText(engine, text);
    QWidget *messageLabel = createDialogContent(engine, message);
    engine::Engine *enginePtr = &engine;
    QPointer<QWidget> shown(messageLabel);
    // Captures the raw text and not the translated message: a translation could not be looked up
    // again as a key in the next language.
    onLanguageChange(messageLabel, [enginePtr, shown, text] {
        if (auto *label = qobject_cast<QLabel *>(shown.data()))
            setDialogContentText(label, translateMessageText(*enginePtr, text));
    });
    column->addWidget(messageLabel);
    // Wrapped labels guess a narrow width: ask for the unwrapped one, up to
    // what the box allows beside the icon.
    const int limit = 500 - (row->count() ? 66 : 0);
    // NB: the advance rounded down is a pixel short of what the wrapped
    // layout needs, which then breaks the last word off.
    const auto advance = [](const QWidget *label, const QString &line) {
        return int(std::ceil(QFontMetricsF(label->font()).horizontalAdvance(line))) + 1;
    };
    int wanted = advance(titleLabel, titleLabel->text());
    for (const QString &line : message.split(QLatin1Char('\n')))
        wanted = qMax(wanted, advance(messageLabel, line));
    // Set on the title only, but the message sits in the same column and gets the width too.
    titleLabel->setMinimumWidth(qMin(wanted, limit));
    row->addLayout(column, 1);
    outer->addLayout(row);
    return content;
}

// The object name is the untranslated key, so it stays the same in each language. A null action
// gives a button that does nothing by itself, to which the caller can connect. The buttonStyle is
// ignored for outlined buttons.
QPushButton *dialogButton(engine::Engine &engine, const QString &textKey, std::function<void()> action,
                          DialogButtonOptions options)
{
    auto *button = new QPushButton;
    bindTranslatedText(engine, button, textKey);
    button->setObjectName(textKey);
    button->setCursor(Qt::PointingHandCursor);
    // The theme draws both looks: filled 0xFF463BD6, outlined on the card colour.
    button->setProperty("filled", !options.isOutline);
    if (!options.isOutline && !options.buttonStyle.isEmpty())
        button->setStyleSheet(options.buttonStyle);
    if (options.icon)
        button->setIcon(QIcon(*options.icon));
    if (options.style)
        button->setFont(*options.style);
    if (action)
        QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
    return button;
}

// A negative timeout counts as 0. Clicks and the timeout both run onPressed, which may be empty.
// The countdown starts here, in the constructor, and not when the button is first shown.
CountDownButton::CountDownButton(engine::Engine &engine, const QString &textKey, int submitTimeout,
                                 std::function<void()> onPressed, bool submitOnTimeout, QWidget *parent)
    : QPushButton(parent), m_engine(&engine), m_textKey(textKey), m_text(translate(engine, textKey)),
      m_remaining(qMax(0, submitTimeout)), m_onPressed(std::move(onPressed)), m_submitOnTimeout(submitOnTimeout)
{
    setObjectName(textKey);
    setCursor(Qt::PointingHandCursor);
    setProperty("filled", false);
    updateLabel();
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_onPressed)
            m_onPressed();
    });
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &CountDownButton::tick);
    m_timer.start();
}

// The step that reaches 0 only updates the label; the one after it submits. A timeout of 3 shows
// 2, 1 and 0 after one, two and three seconds and fires after four.
void CountDownButton::tick()
{
    if (m_remaining > 0) {
        --m_remaining;
        updateLabel();
        return;
    }
    // Stopped before the callback runs, so the timeout submits at most once.
    m_timer.stop();
    if (m_submitOnTimeout && m_onPressed)
        m_onPressed();
}

// Translates the key again and leaves the count alone, so a change of language does not restart
// the countdown.
void CountDownButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        m_text = translate(*m_engine, m_textKey);
        updateLabel();
    }
}

void CountDownButton::updateLabel()
{
    setText(m_text + QStringLiteral(" (") + QString::number(m_remaining) + QStringLiteral("s)"));
}

// Clears the manager's dialogs before showing the new one, so a new message replaces the old. An
// insecure connection takes a path of its own with two fixed buttons; other types get their
// buttons from msgBoxButtons.
void msgBox(const QString &sessionId, const QString &type, const QString &title, const QString &text,
            const QString &link, OverlayDialogManager &dialogManager, MsgBoxOptions options)
{
    engine::Engine &engine = dialogManager.engine();
    dialogManager.dismissAll();
    const QString tag = QStringList{sessionId, type, title, text, link}.join(QLatin1Char('-'));
    QPointer<OverlayDialogManager> manager(&dialogManager);
    engine::Engine *enginePtr = &engine;

    // Runs when the manager calls build, so the widgets do not exist before that. The width of 500
    // is the one msgboxContent reckons with.
    auto makeContent = [enginePtr, type, title, text]() -> QWidget * {
        QWidget *content = msgboxContent(*enginePtr, type, title, text);
        content->setMaximumWidth(500);
        return content;
    };

    // Matches the phrase anywhere in the type, so a longer type containing it comes here too, and
    // its other parts do not change the buttons.
    if (type.contains(QLatin1String("insecure-connection"))) {
        auto proceed = [enginePtr, manager, sessionId] {
            const MsgBoxServices services = msgBoxServices(*enginePtr);
            if (services.sessionSetCommon)
                services.sessionSetCommon(sessionId, QStringLiteral("continue-insecure-connection"),
                                          QStringLiteral("Y"));
            if (manager)
                manager->dismissAll();
        };
        auto disconnect = [enginePtr, manager, sessionId] { disconnectInsecure(enginePtr, manager, sessionId); };
        auto build = [=](const OverlayDialogManager::DialogControls &) -> QWidget * {
            QList<QWidget *> actions{
                dialogButton(*enginePtr, QStringLiteral("Continue"), proceed, outlined()),
                dialogButton(*enginePtr, QStringLiteral("Disconnect"), disconnect),
            };
            CustomAlertDialog::Setup setup;
            setup.content = makeContent();
            setup.actions = actions;
            // Submitting and cancelling both refuse the connection: going on takes a press of the
            // Continue button.
            setup.onSubmit = disconnect;
            setup.onCancel = disconnect;
            return new CustomAlertDialog(std::move(setup));
        };
        DialogShowOptions showOptions;
        showOptions.tag = tag;
        dialogManager.show(build, showOptions);
        return;
    }

    auto cancel = [manager] {
        if (manager)
            manager->dismissAll();
    };
    // With an onSubmit the caller decides what follows and the connection is left alone. Without
    // one, OK ends the connection, except for types containing "custom" and in port forward
    // windows, where it just dismisses the box.
    auto submit = [enginePtr, manager, type, onSubmit = options.onSubmit] {
        if (manager)
            manager->dismissAll();
        if (onSubmit) {
            onSubmit();
            return;
        }
        const MsgBoxServices services = msgBoxServices(*enginePtr);
        const bool portForward = services.isPortForwardWindow && services.isPortForwardWindow();
        if (!type.contains(QLatin1String("custom")) && !portForward && services.closeConnection)
            services.closeConnection();
    };
    // Both are required, which is why the Reconnect case below may read the timeout without
    // testing it.
    const bool canReconnect = options.reconnect && options.reconnectTimeout.has_value();
    const QList<MsgBoxButton> kinds = msgBoxButtons(type, title, link, canReconnect);

    auto build = [=](const OverlayDialogManager::DialogControls &) -> QWidget * {
        QList<QWidget *> actions;
        for (MsgBoxButton kind : kinds) {
            switch (kind) {
            case MsgBoxButton::Ok:
                // With a timeout, OK presses itself when the count runs out, so a box nobody
                // answers still submits.
                if (options.submitTimeout)
                    actions << new CountDownButton(*enginePtr, QStringLiteral("OK"), *options.submitTimeout, submit, true);
                else
                    actions << dialogButton(*enginePtr, QStringLiteral("OK"), submit);
                break;
            case MsgBoxButton::Cancel:
                actions << dialogButton(*enginePtr, QStringLiteral("Cancel"), cancel, outlined());
                break;
            case MsgBoxButton::Close:
                actions << dialogButton(*enginePtr, QStringLiteral("Close"), cancel);
                break;
            case MsgBoxButton::Reconnect: {
                // This countdown is only shown: without a callback and with submitOnTimeout false,
                // nothing happens at 0. The click is connected below, where the handler can refer
                // to the button itself.
                auto *button = new CountDownButton(*enginePtr, QStringLiteral("Reconnect"), *options.reconnectTimeout,
                                                   {}, false);
                QPointer<CountDownButton> guard(button);
                QObject::connect(button, &QPushButton::clicked, button, [=] {
                    // Disabled at once so that a second click cannot start another reconnect.
                    if (guard)
                        guard->setEnabled(false);
                    if (manager)
                        options.reconnect(*manager, sessionId, false);
                });
                actions << button;
                break;
            }
            case MsgBoxButton::JumpLink:
                actions << dialogButton(*enginePtr, QStringLiteral("JumpLink"), [enginePtr, link] {
                    openWebLink(*enginePtr, link);
                });
                break;
            }
        }
        const bool hasOk = kinds.contains(MsgBoxButton::Ok);
        const bool hasCancel = kinds.contains(MsgBoxButton::Cancel);
        CustomAlertDialog::Setup setup;
        setup.content = makeContent();
        setup.actions = actions;
        // The dialog gets a handler only when the matching button is there: a "connecting" box can
        // be cancelled but not submitted.
        if (hasOk)
            setup.onSubmit = submit;
        if (hasCancel)
            setup.onCancel = cancel;
        return new CustomAlertDialog(std::move(setup));
    };
    DialogShowOptions showOptions;
    showOptions.tag = tag;
    dialogManager.show(build, showOptions);
}

// Not a coroutine itself: it passes on the task of show. The caller makes the content and the
// buttons, and build hands over those same pointers, so one set of widgets serves one dialog.
// Cancelling closes with no value; other results must come from the caller's buttons.
QCoro::Task<DialogValue> msgBoxCommon(OverlayDialogManager &dialogManager, const QString &titleKey, QWidget *content,
                                      QList<QWidget *> buttons)
{
    engine::Engine *enginePtr = &dialogManager.engine();
    auto build = [=](const OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto *title = sizedLabel(*enginePtr, titleKey, 21);
        title->setObjectName(QStringLiteral("msgboxTitle"));
        auto close = controls.close;
        CustomAlertDialog::Setup setup;
        setup.title = title;
        setup.content = content;
        setup.actions = buttons;
        setup.onCancel = [close] { close(std::nullopt); };
        return new CustomAlertDialog(std::move(setup));
    };
    return dialogManager.show(build);
}

void showToast(engine::Engine &engine, const QString &text, QPointF alignment, QColor textColor, std::chrono::milliseconds duration)
{
    QWidget *overlay = rootOverlay(engine);
    if (!overlay)
        return;
    auto *toast = new QLabel(text, overlay);
    toast->setObjectName(QStringLiteral("toast"));
    // Clicks go through to whatever lies under the toast.
    toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    toast->setAlignment(Qt::AlignCenter);
    QFont font = toast->font();
    font.setPixelSize(18);
    font.setWeight(QFont::Light);
    toast->setFont(font);
    const ColorThemeExtension &colors = MyTheme::color(overlay);
    const auto css = [](const QColor &c) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
    };
    toast->setStyleSheet(QStringLiteral("QLabel{background:%1;color:%2;border-radius:20px;padding:5px 20px;}")
                             .arg(css(colors.toastBackground), css(textColor.isValid() ? textColor : colors.toastText)));
    // The size depends on the font and on the padding in the style sheet, so it is taken after
    // both are set and before the position is worked out.
    toast->adjustSize();
    const QSize free = overlay->size() - toast->size();
    // Maps -1..1 to the free space. With the default (0, 0.8) and 500 free pixels of height, y is
    // 500 * 1.8 / 2 = 450, and x is half the free width.
    toast->move(qRound(free.width() * (alignment.x() + 1) / 2), qRound(free.height() * (alignment.y() + 1) / 2));
    toast->show();
    toast->raise();
    // The toast is also the timer's context: if the overlay is destroyed first and takes the toast
    // with it, the callback no longer runs.
    QTimer::singleShot(duration, toast, [toast] { toast->deleteLater(); });
}

} // namespace quillon::shell
