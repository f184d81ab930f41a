/*
 * Builds the network page of the settings and the proxy dialog it opens. The tab makes one card of
 * tiles from the built-in hide options and the lock's state, then appends further rows once the
 * core has said whether the public server is used. A switch stores its value in a coroutine and
 * then asks for a rebuild, so the page is read anew from the stored options instead of being
 * patched. A generation counter, raised by each build, keeps a late answer out of rows that have
 * been replaced. Coroutines hold the tab, its row holder or the dialog manager in a QPointer,
 * because these can be destroyed during an await.
 */
#include "settings/network_tab.h"

#include "bridge/core_result_forms.h"
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/dialog_text_field.h"
#include "dialogs/password_widget.h"
#include "dialogs/server_settings_dialog.h"
#include "engine/engine.h"
#include "engine/object_registry.h"
#include "session/ffi.h"
#include "settings/safety_tab.h"
#include "settings/setting_controls.h"
#include "settings/settings_log.h"
#include "shell/options.h"
#include "shell/remote_block.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/shared_controls.h"
#include "ui/svg_icon.h"
#include "ui/text_controller.h"
#include "ui/translate.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

namespace quillon::settings {

namespace {

// Material-like glyphs, drawn in the text colour.
constexpr const char *kDnsGlyph = "<path d='M4 4 H20 V10 H4 Z M4 14 H20 V20 H4 Z' fill='none' stroke='#000' stroke-width='2'/>"
                                  "<circle cx='8' cy='7' r='1.3' fill='#000'/><circle cx='8' cy='17' r='1.3' fill='#000'/>";
constexpr const char *kPingGlyph = "<path d='M3 20 H21 M12 20 V13' stroke='#000' stroke-width='2'/><circle cx='12' cy='10' r='3' "
                                   "fill='none' stroke='#000' stroke-width='2'/><path d='M6 5 Q12 0 18 5' fill='none' stroke='#000' "
                                   "stroke-width='2'/>";
constexpr const char *kWebGlyph = "<path d='M3 5 H21 V19 H3 Z M3 9 H21' fill='none' stroke='#000' stroke-width='2'/>";
constexpr const char *kNoEncryptionGlyph = "<path d='M6 11 H18 V21 H6 Z M9 11 V7 A3 3 0 0 1 15 7' fill='none' stroke='#000' "
                                           "stroke-width='2'/><path d='M3 3 L21 21' stroke='#000' stroke-width='2'/>";
constexpr const char *kLanGlyph = "<path d='M9 3 H15 V8 H9 Z M3 16 H9 V21 H3 Z M15 16 H21 V21 H15 Z M12 8 V12 M6 16 V12 H18 V16' "
                                  "fill='none' stroke='#000' stroke-width='2'/>";
constexpr const char *kHelpGlyph = "<circle cx='12' cy='12' r='9' fill='none' stroke='#000' stroke-width='2'/><path d='M9.5 9.5 "
                                   "A2.5 2.5 0 1 1 12 12 V14 M12 16.5 V17.5' fill='none' stroke='#000' stroke-width='2' "
                                   "stroke-linecap='round'/>";

// Wraps one of the bodies above, which have no svg root of their own, in a 24 by 24 view box. The
// picture is rendered at twice the asked size and marked with a device pixel ratio of 2, so size
// 22 gives 44 by 44 pixels that still take up 22 by 22 in the layout and stay sharp on dense
// screens.
QPixmap networkGlyph(const char *body, const QColor &color, int size)
{
    const QByteArray svg = QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>") + body + "</svg>";
    QPixmap pixmap = shell::renderSvg(svg, QSize(size * 2, size * 2), color);
    pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

// The object name and the "networkDivider" property are both read by NetworkTab::rowNames(): the
// property tells a divider from the card's other widgets, the name is what gets listed. The index
// therefore has to differ between the dividers of one card.
QWidget *networkDivider(int index)
{
    auto *line = new QFrame;
    line->setObjectName(QStringLiteral("divider%1").arg(index));
    line->setProperty("networkDivider", true);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: palette(mid);"));
    line->setContentsMargins(16, 0, 16, 0);
    return line;
}

QString joinedTip(engine::Engine &engine, const char *first, const char *second)
{
    return shell::translate(engine, QLatin1String(first)) + QStringLiteral("\n\n") + shell::translate(engine, QLatin1String(second));
}

// Null while no session FFI is filed in the engine's registry. The tiles look the manager up at
// the moment of the tap, not when the rows are built, and do nothing on null.
shell::OverlayDialogManager *networkDialogs(engine::Engine &engine)
{
    auto ffi = engine.registry().find<session::FFI>();
    return ffi ? &ffi->dialogManager() : nullptr;
}

// The proxy dialog's content and its OK step.
class ProxyDialogContent : public QWidget
{
public:
    // Without a stored proxy the fields start empty. The controllers are filled before the fields
    // are made on top of them, so the dialog opens with the stored values. With fixed set the
    // values can be seen but not edited. close is called by submit() after a successful store.
    ProxyDialogContent(engine::Engine &engine, const std::optional<forms::SocksProxy> &stored, bool fixed, int maxPasswordLength,
                       std::function<void()> close)
        : m_engine(engine), m_close(std::move(close))
    {
        setObjectName(QStringLiteral("proxyDialog"));
        setMinimumWidth(500);
        if (stored) {
            m_proxy.setText(stored->address);
            m_username.setText(stored->username);
            m_password.setText(stored->password);
        }
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        auto *grid = new QGridLayout;
        grid->setColumnMinimumWidth(0, kLabelWidth);
        grid->setHorizontalSpacing(12);
        column->addLayout(grid);

        auto *serverLabel = new QWidget;
        auto *serverRow = new QHBoxLayout(serverLabel);
        serverRow->setContentsMargins(0, 0, 0, 0);
        serverRow->addStretch(1);
        auto *serverText = new QLabel(shell::translate(engine, QStringLiteral("Server")));
        serverText->setObjectName(QStringLiteral("serverLabel"));
        serverRow->addWidget(serverText);
        auto *help = new InfoTooltipIcon(engine, QStringLiteral("default_proxy_tip"));
        help->setObjectName(QStringLiteral("proxyHelp"));
        serverRow->addWidget(help);
        serverLabel->setMinimumWidth(kLabelWidth);
        grid->addWidget(serverLabel, 0, 0, Qt::AlignRight | Qt::AlignTop);
        m_proxyField = new dialogs::DialogTextField(&m_proxy, std::nullopt, QString());
        m_proxyField->setObjectName(QStringLiteral("proxy"));
        m_proxyField->lineEdit()->setAccessibleName(serverText->text());
        grid->addWidget(m_proxyField, 0, 1);

        auto *userLabel = new QLabel(shell::translate(engine, QStringLiteral("Username")) + QLatin1Char(':'));
        userLabel->setMinimumWidth(kLabelWidth);
        userLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(userLabel, 1, 0, Qt::AlignRight | Qt::AlignTop);
        m_usernameField = new dialogs::DialogTextField(&m_username, std::nullopt, QString());
        m_usernameField->setObjectName(QStringLiteral("username"));
        m_usernameField->lineEdit()->setAccessibleName(shell::translate(engine, QStringLiteral("Username")));
        grid->addWidget(m_usernameField, 1, 1);

        auto *passwordLabel = new QLabel(shell::translate(engine, QStringLiteral("Password")) + QLatin1Char(':'));
        passwordLabel->setMinimumWidth(kLabelWidth);
        passwordLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(passwordLabel, 2, 0, Qt::AlignRight | Qt::AlignTop);
        // The grid has its own label for this row, so the widget's title and hint are emptied. Its
        // automatic focus is off because the dialog gives the first focus to the proxy field.
        dialogs::PasswordWidget::Options options;
        options.autoFocus = false;
        options.title = QString();
        options.hintText = QString();
        m_passwordField = new dialogs::PasswordWidget(engine, &m_password, options);
        m_passwordField->setObjectName(QStringLiteral("password"));
        m_passwordField->field()->lineEdit()->setMaxLength(maxPasswordLength);
        m_passwordField->field()->lineEdit()->setAccessibleName(shell::translate(engine, QStringLiteral("Password")));
        grid->addWidget(m_passwordField, 2, 1);

        m_progress = dialogs::progressLine();
        column->addWidget(m_progress);

        for (QWidget *field : {static_cast<QWidget *>(m_proxyField), static_cast<QWidget *>(m_usernameField),
                               static_cast<QWidget *>(m_passwordField)})
            field->setEnabled(!fixed);
        // Focus given to the content as a whole lands in the proxy field.
        setFocusProxy(m_proxyField->lineEdit());
    }

    dialogs::DialogTextField *proxyField() const { return m_proxyField; }

    // Checks the typed proxy with the core, stores it and closes the dialog. An error is shown
    // under the proxy field instead, and the dialog stays open with the typed text, so the user
    // can correct it and press OK again.
    QCoro::Task<void> submit()
    {
        // OK can be pressed again while the core is still answering. The flag drops such a press,
        // so one dialog does not run two checks and stores side by side.
        if (m_busy)
            co_return;
        m_busy = true;
        m_proxyField->setErrorText(std::nullopt);
        m_progress->show();
        // All three values lose their outer white space, the password included: a password typed
        // with a space at its end is stored without it.
        const QString proxy = m_proxy.text().trimmed();
        const QString username = m_username.text().trimmed();
        const QString password = m_password.text().trimmed();
        QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
        QPointer<ProxyDialogContent> self(this);
        QString error;
        try {
            // An empty proxy is not tested but is still stored, which is how a proxy is cleared.
            // Otherwise only the address part goes to the test, while mainSetSocks() below
            // receives the text with its scheme. An empty answer means the address was accepted;
            // any other answer is a text key to translate and show.
            if (!proxy.isEmpty()) {
                const QString answer = co_await core.mainTestIfValidServer(proxyTestAddress(proxy), false);
                if (!answer.isEmpty())
                    error = shell::translate(m_engine, answer);
            }
            if (error.isEmpty() && self)
                co_await core.mainSetSocks(proxy, username, password);
        } catch (const std::exception &failure) {
            qCWarning(lcSettings) << "the proxy was not stored:" << failure.what();
            error = shell::translate(m_engine, dialogs::failureText(failure));
        }
        if (!self)
            co_return;
        m_busy = false;
        m_progress->hide();
        if (!error.isEmpty()) {
            m_proxyField->setErrorText(error);
            co_return;
        }
        // Reached only without an error. changeSocks5Proxy() passes the same callback here as for
        // Cancel, so both ways close the dialog with no result.
        if (m_close)
            m_close();
    }

    static constexpr int kLabelWidth = 140;

private:
    engine::Engine &m_engine;
    std::function<void()> m_close;
    shell::TextController m_proxy;
    shell::TextController m_username;
    shell::TextController m_password;
    dialogs::DialogTextField *m_proxyField;
    dialogs::DialogTextField *m_usernameField;
    dialogs::PasswordWidget *m_passwordField;
    QProgressBar *m_progress;
    // True from the start of a submit() until its outcome is known; reset before an error is
    // shown, so that the next try is let through.
    bool m_busy = false;
};

} // namespace

QString proxyTestAddress(const QString &proxy)
{
    const QLatin1String separator("://");
    const qsizetype first = proxy.indexOf(separator);
    if (first < 0)
        return proxy;
    const qsizetype start = first + separator.size();
    const qsizetype second = proxy.indexOf(separator, start);
    return second < 0 ? proxy.mid(start) : proxy.mid(start, second - start);
}

// Reads the stored proxy first and shows the dialog after that, so the fields do not change under
// the user's hands. If reading fails, the dialog still opens, with empty fields.
QCoro::Task<void> changeSocks5Proxy(shell::OverlayDialogManager &dialogManager)
{
    engine::Engine *engine = &dialogManager.engine();
    QuillonImpl &core = PlatformFFI::instance(*engine).ffiBind();
    // The reference may dangle once the core has been awaited. The engine and the core are
    // therefore taken before the await, and the manager is used afterwards only through this
    // pointer.
    QPointer<shell::OverlayDialogManager> manager(&dialogManager);
    std::optional<forms::SocksProxy> stored;
    try {
        stored = forms::parseSocks(co_await core.mainGetSocks());
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the proxy cannot be read:" << error.what();
    }
    if (!manager)
        co_return;
    const bool fixed = shell::Options::instance(*engine).isOptionFixed(QStringLiteral("proxy-url"));
    // Stays at the largest int, in effect no limit, when the core cannot tell the length.
    int maxLength = std::numeric_limits<int>::max();
    try {
        // The core's length is 64 bits wide but the line edit takes an int, so it is cut down
        // before the cast. A plain cast of 4294967296, for example, would give 0 and let no
        // character in.
        maxLength = int(std::min<uint64_t>(core.mainMaxEncryptLen(), uint64_t(std::numeric_limits<int>::max())));
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "the longest proxy password is unknown:" << error.what();
    }
    // The builder captures by value, so the dialog does not depend on this coroutine's variables,
    // which are gone once it returns.
    manager->show([engine, stored, fixed, maxLength](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto cancel = [close] { close(std::nullopt); };
        auto *content = new ProxyDialogContent(*engine, stored, fixed, maxLength, cancel);
        QPointer<ProxyDialogContent> guard(content);
        // The returned task can be dropped: a QCoro task starts running when called and goes on
        // without its handle. The guard covers a press that arrives after the content was deleted.
        auto submit = [guard] {
            if (guard)
                guard->submit();
        };
        shell::CustomAlertDialog::Setup setup;
        setup.title = dialogs::dialogTitle(shell::translate(*engine, QStringLiteral("Socks5/Http(s) Proxy")));
        setup.content = content;
        setup.maxContentWidth = 500;
        setup.actions << shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, dialogs::outlined());
        if (!fixed)
            setup.actions << shell::dialogButton(*engine, QStringLiteral("OK"), submit);
        // When the option is fixed there is neither an OK button nor a submit handler, so the
        // dialog offers no way to store; only closing is left.
        setup.onSubmit = fixed ? std::function<void()>() : std::function<void()>(submit);
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        // The field is not yet inside a shown dialog here, so focus is asked for on the next turn
        // of the event loop. The line edit is the timer's context: if it is deleted first, the
        // call is dropped.
        if (!fixed)
            QTimer::singleShot(0, content->proxyField()->lineEdit(), [guard] {
                if (guard)
                    guard->proxyField()->lineEdit()->setFocus(Qt::OtherFocusReason);
            });
        return dialog;
    });
}

// One row of the card: icon, title, an optional help mark and an optional control at the right.
// With onTap the whole row acts as a button for mouse and keyboard; without it, as for the switch
// rows, only the trailing control reacts. The name also becomes the style sheet's id selector, so
// it must be usable as one, and rowNames() reports it.
NetworkTile::NetworkTile(engine::Engine &engine, const QString &name, const char *glyph, const QString &titleKey, const QString &tip,
                         QWidget *trailing, std::function<void()> onTap, bool enabled, QWidget *parent)
    : QWidget(parent), m_glyph(glyph), m_tip(tip), m_onTap(std::move(onTap))
{
    setObjectName(name);
    // A plain QWidget subclass does not draw a style sheet background unless this is set; the
    // hover colour below would not show.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#%1:hover { background-color: palette(midlight); border-radius: %2px; }").arg(name).arg(kRadius));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 16, 6);
    row->setSpacing(12);
    m_icon = new QLabel;
    m_icon->setFixedSize(22, 22);
    row->addWidget(m_icon);
    m_titleArea = new QWidget;
    m_titleArea->setObjectName(QStringLiteral("title"));
    auto *titleRow = new QHBoxLayout(m_titleArea);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(4);
    auto *title = new QLabel(shell::translate(engine, titleKey));
    QFont font = title->font();
    font.setPixelSize(15);
    title->setFont(font);
    shell::greyWhenDisabled(title, enabled);
    titleRow->addWidget(title);
    if (!m_tip.isEmpty()) {
        m_help = new QLabel;
        m_help->setObjectName(QStringLiteral("help"));
        m_help->setFixedSize(14, 14);
        titleRow->addWidget(m_help);
        // The timer exists only for a tile with a tip. eventFilter() and isTipPending() take a
        // null timer to mean that there is nothing to show.
        m_rest = new QTimer(this);
        m_rest->setSingleShot(true);
        m_rest->setInterval(kRestMs);
        connect(m_rest, &QTimer::timeout, this, &NetworkTile::showTip);
        m_titleArea->installEventFilter(this);
        setAccessibleDescription(m_tip);
    }
    row->addWidget(m_titleArea);
    row->addStretch(1);
    if (trailing) {
        row->addWidget(trailing);
        // Keeps a control disabled that the caller had already disabled. A switch whose option is
        // fixed stays off limits in an unlocked tab: false && true is false. This is read before
        // the tile itself is disabled, since a child of a disabled parent reports itself as
        // disabled too.
        trailing->setEnabled(trailing->isEnabled() && enabled);
        if (auto *button = qobject_cast<QAbstractButton *>(trailing))
            button->setAccessibleName(title->text());
    }
    setEnabled(enabled);
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(title->text());
    }
}

// Pixmaps carry their colour in them and do not follow the palette, so they are drawn again when
// the tile is shown and when its palette or enabled state changes. The theme's text colour is used
// if valid, the palette's otherwise. A disabled tile's icon is drawn at 60 % opacity; the help
// mark has that opacity in either state.
void NetworkTile::paintGlyphs()
{
    if (!m_icon)
        return;
    const QColor text = shell::MyTheme::of(this).text.isValid() ? shell::MyTheme::of(this).text : palette().color(QPalette::WindowText);
    QColor icon = text;
    if (!isEnabled())
        icon.setAlphaF(0.6);
    m_icon->setPixmap(networkGlyph(m_glyph, icon, 22));
    if (m_help) {
        QColor help = text;
        help.setAlphaF(0.6);
        m_help->setPixmap(networkGlyph(kHelpGlyph, help, 14));
    }
}

void NetworkTile::showEvent(QShowEvent *event)
{
    paintGlyphs();
    QWidget::showEvent(event);
}

void NetworkTile::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        paintGlyphs();
    QWidget::changeEvent(event);
}

bool NetworkTile::isTipPending() const
{
    return m_rest && m_rest->isActive();
}

void NetworkTile::showTip()
{
    // The pointer may have left the title without a Leave event being seen, so its place is
    // checked again when the timer fires; otherwise the tip could pop up away from the mouse.
    if (!m_titleArea->underMouse() && !m_titleArea->rect().contains(m_titleArea->mapFromGlobal(QCursor::pos())))
        return;
    QToolTip::showText(m_titleArea->mapToGlobal(QPoint(0, m_titleArea->height())), m_tip, m_titleArea);
}

// Starting a running QTimer begins its interval again, so the tip waits until the pointer has
// rested for kRestMs after the last event seen. Leaving stops the wait and hides a tip already on
// screen. The events are only watched and still reach the title.
bool NetworkTile::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_titleArea && m_rest) {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::MouseMove: m_rest->start(); break;
        case QEvent::Leave:
            m_rest->stop();
            QToolTip::hideText();
            break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Acts on release, and only inside the tile, so a press can be taken back by dragging the pointer
// off before letting go.
void NetworkTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_onTap && isEnabled() && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_onTap();
    QWidget::mouseReleaseEvent(event);
}

void NetworkTile::keyPressEvent(QKeyEvent *event)
{
    // Handled keys return without the base call, which would ignore the event and pass it on to
    // the parent widget.
    if (m_onTap && isEnabled() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        m_onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The lock is made before the first buildContent(), which asks it for its bar, its flag and its
// state. A change reported by the lock or a new language goes through scheduleRebuild().
NetworkTab::NetworkTab(engine::Engine &engine, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_lock(new SettingsLock(engine, "network", [this] { scheduleRebuild(); }, this))
    , m_rebuild(this, [this] { rebuild(); })
    , m_scroll(new QScrollArea)
{
    setObjectName(QStringLiteral("networkTab"));
    // Texts are read as rows are built: a new language builds them again.
    shell::onLanguageChange(this, [this] { scheduleRebuild(); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(prepareTabScroll(m_scroll));
    setScrolledContent(m_scroll, buildContent());
}

NetworkTab::~NetworkTab() = default;

QCoro::Task<void> NetworkTab::unlock()
{
    return m_lock->unlock();
}

void NetworkTab::scheduleRebuild()
{
    m_rebuild.schedule();
}

// rebuilt() does not promise the rows below the WebSocket switch: those wait for the core and are
// announced by lastRowsReady().
void NetworkTab::rebuild()
{
    rebuildScrolledRows(this, m_scroll, [this] { return buildContent(); });
    Q_EMIT rebuilt();
}

QWidget *NetworkTab::buildContent()
{
    // Must come before networkCard(), since fillLastRows() copies the number as it starts. If
    // build 3 still waits when build 4 begins, its answer finds 3 != 4 and adds nothing.
    ++m_generation;
    m_lastRowsBuilt = false;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("networkContent"));
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 15);
    outer->setSpacing(0);
    outer->addWidget(m_lock->bar(QStringLiteral("Unlock Network Settings")));
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("networkColumn"));
    auto *cards = new QVBoxLayout(column);
    cards->setContentsMargins(0, 0, 0, 0);
    m_card = networkCard();
    cards->addWidget(m_card);
    // The lock's bar is added to the outer layout and not to this wrapped column, so the wrapper
    // that follows the lock's flag does not cover the control for unlocking.
    outer->addWidget(shell::preventMouseKeyBuilder(m_lock->flag(), column));
    outer->addStretch(1);
    return content;
}

QWidget *NetworkTab::networkCard()
{
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    // An option that cannot be read counts as not hidden, so a failing read leaves the row
    // visible.
    auto hidden = [&core](const char *key) {
        try {
            return core.mainGetBuildinOption(QLatin1String(key)) == QLatin1String("Y");
        } catch (const std::exception &error) {
            qCWarning(lcSettings) << "built-in option" << key << "cannot be read:" << error.what();
            return false;
        }
    };
    const bool showServer = !hidden("hide-server-settings");
    const bool showProxy = !hidden("hide-proxy-settings");
    const bool showWebSocket = !hidden("hide-websocket-settings");
    // With all three groups hidden there is no card at all, and fillLastRows() is not started
    // either: the TLS and UDP rows are absent and lastRowsReady() is not emitted for this build.
    // The empty widget has no layout, which rowNames() answers with an empty list.
    if (!showServer && !showProxy && !showWebSocket) {
        auto *empty = new QWidget;
        empty->setObjectName(QStringLiteral("noNetworkCard"));
        empty->setFixedHeight(0);
        return empty;
    }
    const bool unlocked = !m_lock->isLocked();
    QPointer<NetworkTab> self(this);
    engine::Engine *engine = &m_engine;
    QList<QWidget *> rows;
    int dividers = 0;
    if (showServer) {
        rows << new NetworkTile(m_engine, QStringLiteral("serverTile"), kDnsGlyph, QStringLiteral("ID/Relay Server"), QString(), nullptr,
                                [self, engine] {
                                    shell::OverlayDialogManager *manager = networkDialogs(*engine);
                                    if (!manager)
                                        return;
                                    // The rows at the end depend on which server is used, so the
                                    // callback rebuilds the tab and thereby asks the core again.
                                    // The dialog can outlive the tab, hence the guarded pointer.
                                    dialogs::showServerSettings(*manager, [self] {
                                        if (self)
                                            self->scheduleRebuild();
                                    });
                                },
                                unlocked);
    }
    if (showServer && showProxy)
        rows << networkDivider(dividers++);
    if (showProxy) {
        rows << new NetworkTile(m_engine, QStringLiteral("proxyTile"), kPingGlyph, QStringLiteral("Socks5/Http(s) Proxy"), QString(),
                                nullptr,
                                [engine] {
                                    if (shell::OverlayDialogManager *manager = networkDialogs(*engine))
                                        changeSocks5Proxy(*manager);
                                },
                                unlocked);
    }
    if (showWebSocket) {
        // A divider goes in only after a row that is really there. With the server hidden and the
        // proxy shown, the order is proxyTile, divider0, switch_allow-websocket.
        if (showServer || showProxy)
            rows << networkDivider(dividers++);
        rows << switchWidget(kWebGlyph, QStringLiteral("Use WebSocket"), joinedTip(m_engine, "websocket_tip", "server-oss-not-support-tip"),
                             QStringLiteral("allow-websocket"));
    }
    auto *last = new QWidget;
    last->setObjectName(QStringLiteral("lastRows"));
    auto *lastLayout = new QVBoxLayout(last);
    lastLayout->setContentsMargins(0, 0, 0, 0);
    lastLayout->setSpacing(0);
    rows << last;
    // At least one row stands above the holder at this point, so its first row needs a divider.
    // The holder joins the card right away while still empty, which fixes the place of the late
    // rows.
    fillLastRows(last, true);
    auto *card = new Card(m_engine, QStringLiteral("Network"), rows);
    card->setObjectName(QStringLiteral("networkCard"));
    return card;
}

// Adds the rows that make sense only with an own server: the TLS fallback and, unless the build is
// outgoing only, the UDP switch. The holder must already have a layout. With the public server
// nothing is added, but the build still counts as complete and lastRowsReady() is emitted; after a
// failed question it is not.
QCoro::Task<void> NetworkTab::fillLastRows(QWidget *holder, bool dividerFirst)
{
    QPointer<NetworkTab> self(this);
    QPointer<QWidget> guard(holder);
    const int generation = m_generation;
    bool publicServer = true;
    try {
        publicServer = co_await PlatformFFI::instance(m_engine).ffiBind().mainIsUsingPublicServer();
    } catch (const std::exception &error) {
        // As for a pending answer: the rows stay absent.
        qCWarning(lcSettings) << "whether the public server is used is unknown:" << error.what();
        co_return;
    }
    // Checked before any member is used after the await: the tab or the holder may be gone, or a
    // newer build may have taken over.
    if (!self || !guard || generation != m_generation)
        co_return;
    if (!publicServer) {
        QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
        QLayout *layout = holder->layout();
        // networkCard() numbers its dividers from 0 and uses at most 0 and 1. Starting at 10 keeps
        // the names in the card distinct without passing the count along.
        int dividers = 10;
        if (dividerFirst)
            layout->addWidget(networkDivider(dividers++));
        layout->addWidget(switchWidget(kNoEncryptionGlyph, QStringLiteral("Allow insecure TLS fallback"),
                                       shell::translate(m_engine, QStringLiteral("allow-insecure-tls-fallback-tip")),
                                       QStringLiteral("allow-insecure-tls-fallback")));
        // If the build's kind cannot be read it is taken as not outgoing only, and the UDP row is
        // shown.
        bool outgoingOnly = false;
        try {
            outgoingOnly = core.isOutgoingOnly();
        } catch (const std::exception &error) {
            qCWarning(lcSettings) << "the build's kind is unknown:" << error.what();
        }
        if (!outgoingOnly) {
            layout->addWidget(networkDivider(dividers++));
            const QString key = QStringLiteral("disable-udp");
            QString stored;
            try {
                stored = core.mainGetOptionSync(key);
            } catch (const std::exception &error) {
                qCWarning(lcSettings) << "option" << key << "cannot be read:" << error.what();
            }
            auto *toggle = new SettingSwitch;
            toggle->setObjectName(QStringLiteral("switch"));
            // Only a stored "Y" turns the switch on; an empty value, "N" or a failed read shows it
            // off.
            toggle->setChecked(stored == QLatin1String("Y"));
            toggle->setEnabled(!m_lock->isLocked() && !shell::Options::instance(m_engine).isOptionFixed(key));
            // clicked comes from the user and not from setChecked(), so showing the stored value
            // does not write it back.
            connect(toggle, &QAbstractButton::clicked, this, [this, toggle](bool on) {
                toggle->setEnabled(false);
                storeDisableUdp(on);
            });
            layout->addWidget(new NetworkTile(m_engine, QStringLiteral("switch_") + key, kLanGlyph, QStringLiteral("Disable UDP"),
                                              joinedTip(m_engine, "disable-udp-tip", "server-oss-not-support-tip"), toggle, {}, !m_lock->isLocked()));
        }
    }
    m_lastRowsBuilt = true;
    Q_EMIT lastRowsReady();
}

// A row for a yes/no option kept through shell::Options. The switch can be used only while the tab
// is unlocked and the option is not fixed; the tile itself is greyed by the lock alone.
QWidget *NetworkTab::switchWidget(const char *glyph, const QString &titleKey, const QString &tip, const QString &key)
{
    shell::Options &options = shell::Options::instance(m_engine);
    auto *toggle = new SettingSwitch;
    toggle->setObjectName(QStringLiteral("switch"));
    toggle->setChecked(options.mainGetBoolOptionSync(key));
    toggle->setEnabled(!m_lock->isLocked() && !options.isOptionFixed(key));
    connect(toggle, &QAbstractButton::clicked, this, [this, toggle, key](bool on) {
        // One write at a time: the rebuilt switch comes with the stored value.
        toggle->setEnabled(false);
        storeSwitch(key, on);
    });
    return new NetworkTile(m_engine, QStringLiteral("switch_") + key, glyph, titleKey, tip, toggle, {}, !m_lock->isLocked());
}

// The key is taken by value because the coroutine still needs it after the await, when the
// caller's string may be gone. The rebuild follows a failed write as well: the switch was disabled
// by the click, and the new one shows what is really stored.
QCoro::Task<void> NetworkTab::storeSwitch(QString key, bool on)
{
    QPointer<NetworkTab> self(this);
    try {
        co_await shell::Options::instance(m_engine).mainSetBoolOption(key, on);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "option" << key << "was not stored:" << error.what();
    }
    if (self)
        self->scheduleRebuild();
}

// Writes "Y" or "N" straight to the core, matching the direct read in fillLastRows(), and then
// rebuilds on success and failure alike.
QCoro::Task<void> NetworkTab::storeDisableUdp(bool on)
{
    QPointer<NetworkTab> self(this);
    try {
        co_await PlatformFFI::instance(m_engine).ffiBind().mainSetOption(QStringLiteral("disable-udp"), on ? QStringLiteral("Y")
                                                                                                          : QStringLiteral("N"));
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "option disable-udp was not stored:" << error.what();
    }
    if (self)
        self->scheduleRebuild();
}

// Names of the rows and dividers from top to bottom. With all three groups shown and an own
// server, the list runs serverTile, divider0, proxyTile, divider1, switch_allow-websocket,
// divider10, switch_allow-insecure-tls-fallback, divider11, switch_disable-udp. Until the core has
// answered, it ends before divider10.
QStringList NetworkTab::rowNames() const
{
    QStringList names;
    if (!m_card || !m_card->layout())
        return names;
    // The holder of the late rows is replaced in the list by its children, so a caller does not
    // see that they were added separately. A std::function is used because the lambda has to call
    // itself.
    std::function<void(QWidget *)> walk = [&names, &walk](QWidget *w) {
        if (w->objectName() == QLatin1String("lastRows")) {
            QLayout *inner = w->layout();
            for (int i = 0; i < inner->count(); ++i) {
                if (QWidget *child = inner->itemAt(i)->widget())
                    walk(child);
            }
            return;
        }
        names << w->objectName();
    };
    // The card's layout gives the order; its title and frames are skipped.
    std::function<void(QLayout *)> visit = [&](QLayout *layout) {
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem *item = layout->itemAt(i);
            if (QWidget *w = item->widget()) {
                if (w->objectName() == QLatin1String("lastRows") || w->property("networkDivider").toBool()
                    || qobject_cast<NetworkTile *>(w))
                    walk(w);
                else if (w->layout())
                    visit(w->layout());
            } else if (QLayout *inner = item->layout()) {
                visit(inner);
            }
        }
    };
    visit(m_card->layout());
    return names;
}

} // namespace quillon::settings
