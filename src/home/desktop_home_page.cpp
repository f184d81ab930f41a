/*
 * Builds the home page in one of two layouts, a workspace around a ConnectionPage or a fixed-width
 * pane, and keeps it in step with the server model, the core and the update address. The
 * constructor picks the layout once and puts empty holders in it; listeners and the poll then call
 * rebuild methods, which clear a holder and fill it anew from the current state. A rebuild whose
 * holder the chosen layout lacks returns at once, so callers need not know the layout. The session
 * object is held weakly and locked at each use. Callbacks given to the poll, the clock and the
 * observables carry a weak copy of m_alive and test it before they touch the page.
 */
#include "home/desktop_home_page.h"
#include "home/peer_tab_page.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "cm/server_model.h"
#include "engine/engine.h"
#include "engine/window_manager.h"
#include "home/connection_page.h"
#include "home/home_controls.h"
#include "home/home_log.h"
#include "home/online_status_widget.h"
#include "home/peer_tab_model.h"
#include "home/peers_view.h"
#include "session/ffi.h"
#include "session/session_clock.h"
#include "shell/app_parts.h"
#include "shell/multi_window_manager.h"
#include "shell/options.h"
#include "shell/remote_block.h"
#include "shell/state_global.h"
#include "ui/brand_images.h"
#include "ui/core_controls.h"
#include "ui/desktop_controls.h"
#include "ui/desktop_workspace.h"
#include "ui/elided_label.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/remote_id.h"
#include "ui/shared_helpers.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"
#include "engine/multi_window.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quillon::home {

namespace {

using settings::SettingsTabKey;
using shell::DesktopTabPage;

// fromRgba reads the number as alpha, red, green, blue, so the leading FF makes both colours
// opaque.
const QColor kAccent = QColor::fromRgba(0xFF463BD6);
const QColor kIconRest = QColor::fromRgba(0xFFDDDDDD);

// Wraps bare shapes in a 24 by 24 view box, so the coordinates in the icon bodies below run from 0
// to 24 whatever size the icon is rendered at. Their black is not the colour meant for the screen:
// iconButton passes that to renderSvg separately.
QByteArray svg(const char *body)
{
    return QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>") + body + "</svg>";
}
const char *kCopyIcon = "<rect x='8' y='8' width='12' height='12' rx='2' fill='none' stroke='#000' stroke-width='2'/>"
                        "<path d='M16 4 H6 A2 2 0 0 0 4 6 V16' fill='none' stroke='#000' stroke-width='2'/>";
const char *kRefreshIcon = "<path d='M19 12 A7 7 0 1 1 16.5 6.6' fill='none' stroke='#000' stroke-width='2.2' stroke-linecap='round'/>"
                           "<path d='M13.5 3.5 L18 6 L15 10' fill='none' stroke='#000' stroke-width='2.2' stroke-linecap='round' stroke-linejoin='round'/>";
const char *kSettingsIcon = "<circle cx='12' cy='12' r='3.2' fill='none' stroke='#000' stroke-width='2'/>"
                            "<path d='M12 2.5 V5.5 M12 18.5 V21.5 M2.5 12 H5.5 M18.5 12 H21.5 M5.3 5.3 L7.4 7.4 M16.6 16.6 L18.7 18.7 "
                            "M5.3 18.7 L7.4 16.6 M16.6 7.4 L18.7 5.3' stroke='#000' stroke-width='2.2' stroke-linecap='round'/>";
const char *kMoreVertIcon = "<circle cx='12' cy='5' r='2' fill='#000'/><circle cx='12' cy='12' r='2' fill='#000'/>"
                            "<circle cx='12' cy='19' r='2' fill='#000'/>";
const char *kEditIcon = "<path d='M4 20 H8 L19 9 L15 5 L4 16 Z' fill='none' stroke='#000' stroke-width='2' stroke-linejoin='round'/>";
const char *kCloseIcon = "<path d='M6 6 L18 18 M18 6 L6 18' stroke='#000' stroke-width='2.4' stroke-linecap='round'/>";

QColor titleColor(const QWidget *context)
{
    return shell::MyTheme::of(context).text;
}

// An icon button: tooltip, accessible name, the icon in a colour.
QToolButton *iconButton(const char *body, const QString &tip, const QColor &color, std::function<void()> action, int size = 18)
{
    // Made without a parent; the layout it is added to, or an explicit setParent as in
    // installCard, gives it an owner.
    auto *button = new QToolButton;
    button->setAutoRaise(true);
    // Rendered at twice the shown size, so the default 18 gives a 36 by 36 picture that still has
    // enough pixels on a high-density screen.
    button->setIcon(QIcon(shell::renderSvg(svg(body), QSize(2 * size, 2 * size), color)));
    button->setIconSize(QSize(size, size));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 3px; border-radius: 6px; }"
                                         "QToolButton:hover { background: rgba(128, 128, 128, 40); }"
                                         "QToolButton:disabled { background: transparent; }"));
    // The button is also the context of the connection, so the stored action is dropped together
    // with the button.
    QObject::connect(button, &QToolButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

// Copies the field's text on a double click when allowed.
class DoubleClickCopy : public QObject
{
public:
    // The field is both the watched object and the parent, so callers can create this with a bare
    // new: it lives exactly as long as the field. An empty predicate means that copying is allowed
    // at any time.
    DoubleClickCopy(engine::Engine &engine, QLineEdit *field, std::function<bool()> allowed)
        : QObject(field), m_engine(engine), m_field(field), m_allowed(std::move(allowed))
    {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The predicate is asked at the moment of the double click, not when the field is built,
        // so a change of the access mode in between is respected.
        if (watched == m_field && event->type() == QEvent::MouseButtonDblClick && (!m_allowed || m_allowed())) {
            QGuiApplication::clipboard()->setText(m_field->text());
            shell::showToast(m_engine, shell::translate(m_engine, QStringLiteral("Copied")));
            // Consumes the event, so the line edit does not go on to its own double-click
            // handling, which selects a word.
            return true;
        }
        return false;
    }

private:
    engine::Engine &m_engine;
    QLineEdit *m_field;
    std::function<bool()> m_allowed;
};

// A line edit instead of a label, so the text can be selected and scrolled when it is longer than
// the field; without frame, background and padding it looks like plain text.
QLineEdit *readOnlyField(int pixelSize)
{
    auto *field = new QLineEdit;
    field->setReadOnly(true);
    field->setFrame(false);
    QFont font = field->font();
    font.setPixelSize(pixelSize);
    field->setFont(font);
    field->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 0px; }"));
    return field;
}

// A thin vertical bar in the accent colour beside a block.
QWidget *accentBar()
{
    auto *bar = new QWidget;
    bar->setFixedWidth(2);
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, kAccent);
    bar->setPalette(palette);
    bar->setStyleSheet(QStringLiteral("background: %1;").arg(kAccent.name()));
    return bar;
}

// Empties a layout completely, nested layouts included. Widgets in a nested layout are children of
// the surrounding widget, not of that layout, so without the recursion they would stay on screen
// after their layout is gone.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Hidden at once because deleteLater acts only when control is back in the event loop;
            // until then the old widget would show beside its replacement. The deletion has to
            // wait because a rebuild can start in the click handler of a button that is being
            // removed, such as the close button of a help card.
            widget->hide();
            widget->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            clearLayout(inner);
        }
        // takeAt hands over ownership of the item. For a widget this frees just the layout's
        // wrapper; for a nested layout the item is the layout itself, emptied just above.
        delete item;
    }
}

// A help card's gradient box.
class CardBox : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Runs from the left to the right edge of the current rectangle, so the colours stretch
        // with the card's width.
        QLinearGradient gradient(rect().topLeft(), rect().topRight());
        gradient.setColorAt(0, QColor::fromRgba(0xFFE242BC));
        gradient.setColorAt(1, QColor::fromRgba(0xFFF4727C));
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, gradient);
    }
};

QLabel *whiteLabel(const QString &text, bool bold = false)
{
    auto *label = new QLabel(text);
    // Core errors and version texts end up in these labels; as plain text, characters such as <
    // are shown as they are and not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;%1").arg(bold ? QStringLiteral(" font-weight: bold;") : QString()));
    return label;
}

QCoro::Task<void> closeAllThenRun(engine::Engine *engine, std::function<void()> next)
{
    // The engine comes as a pointer and next by value, so both are kept in the coroutine's own
    // frame while it waits and do not depend on the caller's variables.
    try {
        co_await shell::QuillonMultiWindowManager::instance(*engine).closeAllSubWindows();
    } catch (const std::exception &error) {
        qCWarning(lcHome) << "closing the session windows failed:" << error.what();
    }
    // Reached after a failure too: a session window that could not be closed is logged but does
    // not hold back the install or upgrade that the user asked for.
    next();
}

} // namespace

QString changelogLink(const QString &version)
{
    // The version becomes one path segment, so reserved characters are escaped: "1.3.0+2" turns
    // into "1.3.0%2B2", while digits and dots stay as they are.
    return QString::fromLatin1(kCodeSite) + QStringLiteral("/quillon/quillon/releases/tag/")
        + QString::fromLatin1(QUrl::toPercentEncoding(version));
}

// Takes a non-null ffi, which it uses directly while wiring the listeners, but keeps it for later
// through m_ffi.lock(). An incoming-only build gets the narrow pane even when the workspace layout
// is asked for. Without a flag in args the page makes its own service-stopped flag, starting at
// false, and is then responsible for registering, polling and removing it.
DesktopHomePage::DesktopHomePage(engine::Engine &engine, std::shared_ptr<session::FFI> ffi, const shell::HomePageArgs &args, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_ffi(ffi)
    , m_build(args.build)
    , m_window(args.window)
    , m_workspace(args.workspaceLayout && !args.build.incomingOnly)
    , m_ownsSvcStopped(!args.svcStopped)
    , m_svcStopped(args.svcStopped ? args.svcStopped : std::make_shared<engine::Observable<bool>>(false))
{
    setObjectName(QStringLiteral("DesktopHomePage"));
    // The guard for callbacks that Qt does not disconnect by itself. The destructor resets
    // m_alive, after which expired() tells a late callback that the page behind its this pointer
    // is gone.
    std::weak_ptr<int> alive = m_alive;
    // Start: the poll, then (when none was given) the page's own flag, which
    // the status bar and the settings page look up.
    m_poll = std::make_unique<ClockPoll>(session::SessionClock::of(engine), kPollInterval, [this, alive] {
        if (!alive.expired())
            poll();
    });
    m_poll->start();
    // Has to come before the content is built, since the status widget is created in there. A flag
    // handed in by the caller is not registered here.
    if (m_ownsSvcStopped)
        engine.registry().put(m_svcStopped, QString::fromLatin1(shell::kStopServiceTag), true);

    // The choice is made once. Which holder members are set from here on depends on it: the
    // workspace can set m_accessHolder, the narrow pane m_passwordHolder, and the rebuild methods
    // test for them.
    QWidget *content = m_workspace ? buildWorkspace() : buildLeftPane();
    auto *blocked = new shell::RemoteBlock(shell::Options::instance(engine), m_remoteBlocked, content, true,
                                           [&engine] { return shell::Options::instance(engine).canBeBlocked(); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(blocked);

    // Both rebuilds are called whatever the layout is; the one whose holder does not exist returns
    // without doing anything. The returned handle is needed in the destructor to stop listening.
    m_serverListener = ffi->serverModel->changes.listen([this, alive](const int &) {
        if (alive.expired())
            return;
        rebuildAccessControls();
        rebuildPasswordBoard();
    });
    connect(ffi->serverModel->serverId.get(), &shell::TextController::changed, this, &DesktopHomePage::refreshIdTexts);
    // The password rows are built from the text of this field and the copy button keeps that text
    // by value, so a new password needs a rebuild and not just a new label text.
    connect(ffi->serverModel->oneTimePasswordField.get(), &shell::TextController::changed, this, [this] {
        rebuildAccessControls();
        rebuildPasswordBoard();
    });
    m_updateUrlListener = shell::StateGlobal::instance(engine).updateUrl.listen([this, alive](const QString &) {
        if (!alive.expired())
            scheduleHelpCards();
    });
    // Back in the foreground: whether a controlling peer moves the mouse is asked again.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            shell::Options::instance(m_engine).shouldBeBlocked(m_remoteBlocked, [engine = &m_engine] {
                return shell::Options::instance(*engine).canBeBlocked();
            });
    });
    // Fills the page once from the present state, so that it does not stay empty until some
    // listener reports a first change. This needs the holders made by the build above.
    refreshIdTexts();
    rebuildAccessControls();
    rebuildPasswordBoard();
    scheduleHelpCards();
    // An incoming-only window takes the pane's size after the first frame.
    if (!m_workspace && m_build.incomingOnly)
        QTimer::singleShot(0, this, [this] { updateWindowSize(); });
}

DesktopHomePage::~DesktopHomePage()
{
    // Comes first, so that a clock or observable callback that runs from now on finds the guard
    // expired. A poll suspended in the middle sees the same thing when it resumes.
    m_alive.reset();
    m_poll->stop();
    auto &registry = m_engine.registry();
    // Removes the flag only if the registry still holds this very object. If another one has been
    // registered under the tag meanwhile, it stays in place.
    if (m_ownsSvcStopped && registry.findValue<bool>(QString::fromLatin1(shell::kStopServiceTag)) == m_svcStopped)
        registry.remove<engine::Observable<bool>>(QString::fromLatin1(shell::kStopServiceTag));
    // The session object may already be gone at this point, and its listeners with it, so there is
    // nothing to undo when the lock fails.
    if (auto ffi = m_ffi.lock())
        ffi->serverModel->changes.unlisten(m_serverListener);
    if (auto state = m_engine.registry().find<shell::StateGlobal>())
        state->updateUrl.unlisten(m_updateUrlListener);
}

// ---------------------------------------------------------------- layouts

QWidget *DesktopHomePage::buildWorkspace()
{
    // Assembles the parts the ConnectionPage arranges: the device panel, the help card area and
    // the peer directory. In an outgoing-only build the side panel stays null, and with it the
    // access controls, the id text and the status widget are never made.
    auto ffi = m_ffi.lock();
    ConnectionPageOptions options;
    if (!m_build.outgoingOnly)
        options.sidePanel = m_devicePanel = workspaceLocalDevice();
    // Handed over empty. The constructor's call of scheduleHelpCards fills it once the layout
    // stands, and rebuildHelpCards hides it while there is no card.
    auto *help = new QWidget;
    help->setObjectName(QStringLiteral("helpCardArea"));
    m_helpHolder = new QVBoxLayout(help);
    m_helpHolder->setContentsMargins(0, 0, 0, 0);
    options.headerExtra = help;
    options.peerBox = peerDirectoryTabs(m_engine, m_window);
    options.window = m_window;
    m_connection = new ConnectionPage(m_engine, ffi, options);
    return m_connection;
}

QWidget *DesktopHomePage::workspaceLocalDevice()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(shell::buildPresetPasswordWarning(m_engine, PlatformFFI::instance(m_engine).ffiBind()));
    column->addWidget(workspaceIdBoard());
    m_accessHolder = new QWidget;
    m_accessHolder->setObjectName(QStringLiteral("accessControls"));
    auto *access = new QVBoxLayout(m_accessHolder);
    access->setContentsMargins(0, 0, 0, 0);
    std::weak_ptr<int> alive = m_alive;
    // The row takes its text style and icon colours from the theme while it is built, so a theme
    // change is answered with a full rebuild.
    followTheme(m_accessHolder, [this, alive] {
        if (!alive.expired())
            rebuildAccessControls();
    });
    column->addWidget(m_accessHolder);
    column->addSpacing(5);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    followTheme(divider, [divider] {
        divider->setStyleSheet(QStringLiteral("color: %1;").arg(shell::DesktopWorkspaceStyle::workspaceColors(divider).outline.name()));
    });
    column->addWidget(divider);
    m_statusBar = new OnlineStatusWidget(m_engine, false);
    column->addWidget(m_statusBar);
    auto *panel = new shell::DesktopWorkspacePanel(content);
    panel->setObjectName(QStringLiteral("localDevicePanel"));
    return panel;
}

QWidget *DesktopHomePage::workspaceIdBoard()
{
    auto *board = new QWidget;
    board->setObjectName(QStringLiteral("idBoard"));
    auto *column = new QVBoxLayout(board);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *heading = new QLabel(shell::translate(m_engine, QStringLiteral("本机设备 ID")));
    heading->setObjectName(QStringLiteral("idHeading"));
    column->addWidget(heading);
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("idBox"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 6, 6, 6);
    auto *text = new shell::ElidedLabel;
    text->setObjectName(QStringLiteral("deviceId"));
    // Takes what the row leaves it, down to nothing.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text->setMinimumWidth(0);
    text->setFont(monospaceFont(19));
    m_idText = text;
    row->addWidget(text, 1);
    auto *copy = iconButton(kCopyIcon, shell::translate(m_engine, QStringLiteral("复制本机设备 ID")), QColor(0x80, 0x80, 0x80), [this] {
        // Reads the id at the time of the click and copies it in the form trimID gives, which can
        // differ from the text on display.
        if (auto ffi = m_ffi.lock())
            shell::onCopyId(m_engine, shell::trimID(ffi->serverModel->serverId->text()));
    });
    copy->setObjectName(QStringLiteral("copyDeviceId"));
    m_idCopy = copy;
    row->addWidget(copy);
    column->addWidget(box);
    // Used three times: now, on a theme change and on a language change. It captures the two
    // widget pointers by value because it outlives this method; both widgets are descendants of
    // board, to which the two later callbacks are bound.
    auto style = [heading, box] {
        shell::DesktopWorkspaceStyle::workspaceSection(heading).applyTo(heading);
        box->setStyleSheet(QStringLiteral("QFrame#idBox { background: %1; border-radius: 8px; }")
                               .arg(shell::DesktopWorkspaceStyle::workspaceCanvas(box).name()));
    };
    style();
    followTheme(board, style);
    shell::onLanguageChange(board, [this, heading, style] {
        heading->setText(shell::translate(m_engine, QStringLiteral("本机设备 ID")));
        style();
    });
    return board;
}

// Serves the workspace's id row; the narrow pane's field has its own connection, set up in
// compactIdBoard. Without that row both members are unset and nothing happens.
void DesktopHomePage::refreshIdTexts()
{
    auto ffi = m_ffi.lock();
    if (!ffi)
        return;
    const QString text = ffi->serverModel->serverId->text();
    // Emptiness is judged on the trimmed id, but the text is shown untrimmed. Without an id the
    // label shows a dash and copying is disabled, so the dash cannot land on the clipboard.
    const bool empty = shell::trimID(text).isEmpty();
    // The cast holds because workspaceIdBoard stores an ElidedLabel in m_idText and nothing else
    // here assigns it.
    if (auto *label = static_cast<shell::ElidedLabel *>(m_idText))
        label->setFullText(empty ? QStringLiteral("—") : text);
    if (m_idCopy)
        m_idCopy->setEnabled(!empty);
}

// Tests for the two settings that rule a one-time password out, so any other value counts as
// offering it. With approve mode "click" the answer is false whatever the verification method is.
// It is also false once the session object is gone.
bool DesktopHomePage::passwordOffered() const
{
    auto ffi = m_ffi.lock();
    if (!ffi)
        return false;
    return ffi->serverModel->approveMode() != QLatin1String("click")
        && ffi->serverModel->verificationMethod() != QLatin1String("use-permanent-password");
}

void DesktopHomePage::rebuildAccessControls()
{
    auto ffi = m_ffi.lock();
    if (!m_accessHolder || !ffi)
        return;
    // The whole row is replaced, not updated, because its set of widgets depends on the mode:
    // label, password, copy and refresh in one case, a single note in the other.
    clearLayout(m_accessHolder->layout());
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("accessBlock"));
    auto *row = new QHBoxLayout(block);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const shell::WorkspaceTextStyle body = shell::DesktopWorkspaceStyle::workspaceBody(m_accessHolder);
    const QColor iconColour = shell::DesktopWorkspaceStyle::workspaceColors(m_accessHolder).onSurfaceVariant;
    if (passwordOffered()) {
        const QString value = ffi->serverModel->oneTimePasswordField->text().trimmed();
        // A lone "-" in the field counts as no password, just like an empty one. Both are shown as
        // a long dash with the copy button disabled.
        const bool valid = !value.isEmpty() && value != QLatin1String("-");
        auto *label = new QLabel(shell::translate(m_engine, QStringLiteral("一次性密码")));
        body.applyTo(label);
        row->addWidget(label);
        auto *shown = new QLabel(valid ? value : QStringLiteral("—"));
        shown->setObjectName(QStringLiteral("oneTimePassword"));
        shown->setTextFormat(Qt::PlainText);
        shown->setFont(monospaceFont(15));
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(shown);
        // Copies the value captured when the row was built. It matches what is on display, since a
        // change of the password field rebuilds the row together with this button.
        auto *copy = iconButton(kCopyIcon, shell::translate(m_engine, QStringLiteral("复制一次性密码")), iconColour, [this, value] {
            QGuiApplication::clipboard()->setText(value);
            shell::showToast(m_engine, shell::translate(m_engine, QStringLiteral("Copied")));
        });
        copy->setObjectName(QStringLiteral("copyPassword"));
        copy->setEnabled(valid);
        row->addWidget(copy);
        // The click only puts the request to the core and changes nothing here itself. The row
        // follows when the server model or its password field reports a change.
        auto *refresh = iconButton(kRefreshIcon, shell::translate(m_engine, QStringLiteral("刷新一次性密码")), iconColour, [this] {
            if (auto owner = m_ffi.lock())
                owner->core().mainUpdateTemporaryPassword();
        });
        refresh->setObjectName(QStringLiteral("refreshPassword"));
        row->addWidget(refresh);
    } else {
        // Reached when passwordOffered is false, so one of two reasons applies. Approval by click
        // is tested first and wins if both are set.
        const QString key = ffi->serverModel->approveMode() == QLatin1String("click") ? QStringLiteral("连接需本机确认")
                                                                                       : QStringLiteral("访问使用固定密码");
        auto *label = new QLabel(shell::translate(m_engine, key));
        label->setObjectName(QStringLiteral("accessNote"));
        body.applyTo(label);
        row->addWidget(label);
    }
    row->addStretch(1);
    if (!m_build.disableSettings) {
        auto *settingsButton = iconButton(kSettingsIcon, shell::translate(m_engine, QStringLiteral("访问验证设置")), iconColour, [this] {
            DesktopTabPage::switch2page(m_engine, SettingsTabKey::safety);
        });
        settingsButton->setObjectName(QStringLiteral("accessSettings"));
        row->addWidget(settingsButton);
    }
    m_accessHolder->layout()->addWidget(block);
}

QWidget *DesktopHomePage::buildLeftPane()
{
    // Builds the narrow pane from top to bottom. An outgoing-only build gets no preset password
    // warning, id board or password board; the status widget appears in an incoming-only build
    // alone.
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("incomingOnlyPane"));
    pane->setFixedWidth(kPaneWidth);
    auto *paneLayout = new QVBoxLayout(pane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    m_leftScroll = new QScrollArea;
    m_leftScroll->setWidgetResizable(true);
    m_leftScroll->setFrameShape(QFrame::NoFrame);
    m_leftScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // This column, not the pane or the scroll area, is what updateWindowSize measures, because its
    // height hint is that of the full content, without any scrolling.
    m_leftColumn = new QWidget;
    m_leftColumn->setObjectName(QStringLiteral("leftPaneColumn"));
    auto *column = new QVBoxLayout(m_leftColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setAlignment(Qt::AlignTop);
    if (!m_build.outgoingOnly)
        column->addWidget(shell::buildPresetPasswordWarning(m_engine, core));
    if (m_build.customClient)
        column->addWidget(shell::loadPowered(m_engine, core, QUrl(QString::fromLatin1(kWebSite))));
    auto *logo = new shell::Logo;
    logo->setMaximumWidth(kPaneWidth);
    column->addWidget(logo);
    // The tip.
    auto *tip = new QWidget;
    auto *tipLayout = new QVBoxLayout(tip);
    tipLayout->setContentsMargins(20, 8, 16, 8);
    if (!m_build.outgoingOnly) {
        auto *title = new QLabel(shell::translate(m_engine, QStringLiteral("Your Desktop")));
        QFont font = title->font();
        font.setPixelSize(19);
        font.setBold(true);
        title->setFont(font);
        tipLayout->addWidget(title);
    }
    auto *desk = new QLabel(shell::translate(m_engine, m_build.outgoingOnly ? QStringLiteral("outgoing_only_desk_tip") : QStringLiteral("desk_tip")));
    desk->setWordWrap(true);
    QFont small = desk->font();
    small.setPixelSize(12);
    desk->setFont(small);
    tipLayout->addWidget(desk);
    column->addWidget(tip);
    if (!m_build.outgoingOnly) {
        column->addWidget(compactIdBoard());
        m_passwordHolder = new QWidget;
        m_passwordHolder->setObjectName(QStringLiteral("passwordBoard"));
        auto *holder = new QVBoxLayout(m_passwordHolder);
        holder->setContentsMargins(0, 0, 0, 0);
        column->addWidget(m_passwordHolder);
    }
    auto *help = new QWidget;
    help->setObjectName(QStringLiteral("helpCardArea"));
    m_helpHolder = new QVBoxLayout(help);
    m_helpHolder->setContentsMargins(20, 0, 20, 0);
    column->addWidget(help);
    if (m_build.incomingOnly) {
        auto *divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
        std::weak_ptr<int> alive = m_alive;
        // The status widget reports back through this callback, and the window is then measured
        // again. That is skipped while another page is in front, whose size is not for this page
        // to decide.
        m_statusBar = new OnlineStatusWidget(m_engine, true, [this, alive] {
            if (!alive.expired() && shell::isInHomePage(m_engine))
                updateWindowSizeLater();
        });
        m_statusBar->setContentsMargins(20, 0, 16, 0);
        column->addWidget(m_statusBar);
    }
    // Done last, when the column has its layout and content; the scroll area takes ownership of
    // it.
    m_leftScroll->setWidget(m_leftColumn);
    paneLayout->addWidget(m_leftScroll);
    // The pane on the theme's background; the rest of the window stays empty.
    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(pane);
    row->addStretch(1);
    return holder;
}

QWidget *DesktopHomePage::compactIdBoard()
{
    auto *board = new QWidget;
    board->setObjectName(QStringLiteral("compactIdBoard"));
    auto *row = new QHBoxLayout(board);
    row->setContentsMargins(20, 12, 12, 12);
    row->setSpacing(10);
    row->addWidget(accentBar());
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *header = new QHBoxLayout;
    auto *label = new QLabel(shell::translate(m_engine, QStringLiteral("ID")));
    header->addWidget(label);
    header->addStretch(1);
    auto *settingsButton = iconButton(kMoreVertIcon, shell::translate(m_engine, QStringLiteral("Settings")), titleColor(board), [this] {
        DesktopTabPage::switch2page(m_engine, DesktopTabPage::tabKeys(m_engine).first());
    });
    settingsButton->setObjectName(QStringLiteral("homeSettings"));
    // Appended after the rules from iconButton. Of two equally specific rules the later one wins,
    // so the corner radius goes from 6 to 15 pixels while border, padding and hover colour remain.
    settingsButton->setStyleSheet(settingsButton->styleSheet() + QStringLiteral("QToolButton { border-radius: 15px; }"));
    header->addWidget(settingsButton);
    column->addLayout(header);
    auto *field = readOnlyField(22);
    field->setObjectName(QStringLiteral("compactDeviceId"));
    column->addWidget(field);
    // The empty predicate lets the id be copied by double click at any time, unlike the password
    // field below.
    new DoubleClickCopy(m_engine, field, {});
    // Run once for the first text and then on each change of the id. The field is the context of
    // the connection, so the updates end when the field is destroyed.
    auto update = [this, field] {
        if (auto ffi = m_ffi.lock())
            field->setText(ffi->serverModel->serverId->text());
    };
    update();
    if (auto ffi = m_ffi.lock())
        connect(ffi->serverModel->serverId.get(), &shell::TextController::changed, field, update);
    row->addLayout(column, 1);
    return board;
}

void DesktopHomePage::rebuildPasswordBoard()
{
    auto ffi = m_ffi.lock();
    if (!m_passwordHolder || !ffi)
        return;
    // Throws the old board away and builds a new one, since the refresh and edit buttons are
    // present or absent depending on the state at this moment.
    clearLayout(m_passwordHolder->layout());
    auto *board = new QWidget;
    auto *row = new QHBoxLayout(board);
    row->setContentsMargins(20, 4, 12, 12);
    row->setSpacing(10);
    row->addWidget(accentBar());
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *label = new QLabel(shell::translate(m_engine, QStringLiteral("One-time Password")));
    column->addWidget(label);
    auto *line = new QHBoxLayout;
    auto *field = readOnlyField(15);
    field->setObjectName(QStringLiteral("compactPassword"));
    field->setText(ffi->serverModel->oneTimePasswordField->text());
    const bool offered = passwordOffered();
    // Asks again at the double click. The field shows the model's text even when no one-time
    // password is offered, and in that case the double click copies nothing.
    new DoubleClickCopy(m_engine, field, [this] { return passwordOffered(); });
    line->addWidget(field, 1);
    if (offered) {
        // Drawn at 40 by 40 for a widget of size 20, the same doubling as in iconButton.
        QIcon refreshIcon(shell::renderSvg(svg(kRefreshIcon), QSize(40, 40), kIconRest));
        auto *refresh = new shell::AnimatedRotationWidget(refreshIcon, 20, [this] {
            if (auto owner = m_ffi.lock())
                owner->core().mainUpdateTemporaryPassword();
        }, {});
        refresh->setObjectName(QStringLiteral("refreshPasswordControl"));
        refresh->setToolTip(shell::translate(m_engine, QStringLiteral("Refresh Password")));
        line->addWidget(refresh);
    }
    if (!m_build.disableSettings) {
        auto *edit = iconButton(kEditIcon, shell::translate(m_engine, QStringLiteral("Change Password")), kIconRest, [this] {
            DesktopTabPage::switch2page(m_engine, SettingsTabKey::safety);
        });
        edit->setObjectName(QStringLiteral("changePassword"));
        line->addWidget(edit);
    }
    column->addLayout(line);
    row->addLayout(column, 1);
    m_passwordHolder->layout()->addWidget(board);
}

// ---------------------------------------------------------------- help cards

void DesktopHomePage::scheduleHelpCards()
{
    // The workspace rebuilds before this call returns. The narrow pane hides the old card now and
    // rebuilds in the next turn of the event loop. Calls that pile up within one turn do no harm,
    // as each rebuild clears the area before it fills it.
    if (m_workspace) {
        rebuildHelpCards();
        return;
    }
    // Built one turn after the pane, hidden until then.
    if (m_helpCards)
        m_helpCards->hide();
    // Bound to the page as context, so a pending rebuild is dropped if the page is destroyed
    // first.
    QTimer::singleShot(0, this, [this] { rebuildHelpCards(); });
}

void DesktopHomePage::rebuildHelpCards()
{
    if (!m_helpHolder)
        return;
    // Leaves m_helpCards pointing at a widget that is about to be deleted, so the next statement
    // has to replace the pointer, if need be with null.
    clearLayout(m_helpHolder);
    m_helpCards = buildHelpCardsFor(shell::StateGlobal::instance(m_engine).updateUrl.value());
    if (m_helpCards)
        m_helpHolder->addWidget(m_helpCards);
    // No card: the area takes no room (and no spacing) in the page.
    if (QWidget *area = m_helpHolder->parentWidget())
        area->setVisible(m_helpCards != nullptr);
    // A different card changes the height of the column, and an incoming-only window is sized
    // after that height.
    if (m_build.incomingOnly && shell::isInHomePage(m_engine))
        updateWindowSizeLater();
}

QWidget *DesktopHomePage::buildHelpCardsFor(const QString &updateUrl)
{
    // Picks at most one card, and the order of the tests is the order of importance: a new
    // version, then an error of the core, then a missing or older installation, and last the quit
    // button of an incoming-only build. Null means that there is nothing to show. While a core
    // error is set, for instance, the install card does not appear.
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    // The update card belongs to the narrow pane and to builds that are not custom. Once closed it
    // stays away for the life of this page, because m_updateCardClosed is not set back here.
    if (!m_workspace && !m_build.customClient && !updateUrl.isEmpty() && !m_updateCardClosed
        && core.mainUriPrefixSync().contains(QLatin1String(kOwnSchemeWord))) {
        const bool installed = core.mainIsInstalled();
        const QString version = core.mainGetNewVersion();
        // The app's name is put in braces inside the translation key and the version is added
        // after the translated text, so version 1.4.2 makes the sentence end in " (1.4.2).".
        const QString content = shell::translate(m_engine, QStringLiteral("new-version-of-{") + core.mainGetAppNameSync() + QStringLiteral("}-tip"))
            + QStringLiteral(" (") + version + QStringLiteral(").");
        // An installed copy updates itself from updateUrl and offers the changelog. A copy that is
        // not installed opens the download page instead and gets no link, because help and link
        // are then empty.
        std::function<void()> action;
        if (installed) {
            // Takes the address by value, since the parameter is a reference and the click comes
            // long after this method has returned.
            action = [this, updateUrl] { shell::handleUpdate(m_engine, updateUrl); };
        } else {
            action = [this] { shell::openWebLink(m_engine, QString::fromLatin1(kWebSite) + QStringLiteral("/download")); };
        }
        return installCard(QStringLiteral("Status"), content, installed ? QStringLiteral("Update") : QStringLiteral("Download"), action, true,
                           installed ? QStringLiteral("Changelog") : QString(), installed ? changelogLink(version) : QString());
    }
    if (!m_coreErrorText.isEmpty())
        return installCard(QString(), m_coreErrorText, QString(), {});
    if (!m_build.disableInstallation) {
        if (!core.mainIsInstalled()) {
            // In an outgoing-only build title and content are both empty, which leaves a card with
            // nothing but the Install button.
            return installCard(QString(), m_build.outgoingOnly ? QString() : QStringLiteral("install_tip"), QStringLiteral("Install"), [this] {
                // The session windows are closed before the installer is started; closeAllThen
                // goes on even if closing them fails.
                closeAllThen([this] { PlatformFFI::instance(m_engine).ffiBind().mainGotoInstall(); });
            });
        }
        if (core.mainIsInstalledLowerVersion()) {
            return installCard(QStringLiteral("Status"), QStringLiteral("Your installation is lower version."), QStringLiteral("Click to upgrade"),
                               [this] { closeAllThen([this] { PlatformFFI::instance(m_engine).ffiBind().mainUpdateMe(); }); });
        }
    }
    if (m_build.incomingOnly) {
        // Made without installCard, so hideHelpCards does not remove the only quit button this
        // page offers.
        auto *holder = new QWidget;
        holder->setObjectName(QStringLiteral("quitArea"));
        auto *row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 12, 0, 12);
        row->addStretch(1);
        shell::DialogButtonOptions outlined;
        outlined.isOutline = true;
        // The handler captures the engine and not the page, so it does not rely on the page still
        // being there while the application shuts down.
        auto *quit = shell::dialogButton(m_engine, QStringLiteral("Quit"), [engine = &m_engine] {
            auto &manager = shell::QuillonMultiWindowManager::instance(*engine);
            // Either step can be missing: there may be no MultiWindow for this engine, and exitApp
            // may be unset. The window is closed before the exit is requested.
            if (auto *plugin = engine::MultiWindow::of(*engine))
                plugin->close(0);
            if (manager.exitApp)
                manager.exitApp(0);
        }, outlined);
        quit->setObjectName(QStringLiteral("quitButton"));
        row->addWidget(quit);
        return holder;
    }
    return nullptr;
}

QWidget *DesktopHomePage::installCard(const QString &title, const QString &content, const QString &button, std::function<void()> action,
                                      bool closeButton, const QString &help, const QString &link)
{
    // Returns a widget of zero height, not null, so callers always get something to place in the
    // layout. Content equal to "install_daemon_tip" is shown even when help cards are hidden.
    if (m_build.hideHelpCards && content != QLatin1String("install_daemon_tip")) {
        auto *empty = new QWidget;
        empty->setObjectName(QStringLiteral("hiddenHelpCard"));
        empty->setFixedHeight(0);
        return empty;
    }
    auto *outer = new QWidget;
    outer->setObjectName(QStringLiteral("helpCard"));
    auto *outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(0, 20, 0, m_build.incomingOnly ? 20 : 0);
    auto *card = new CardBox;
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(10);
    // From here on an empty string leaves its part out: title, content, button and link are each
    // added only when given, so one method serves all the card variants.
    if (!title.isEmpty()) {
        auto *titleLabel = whiteLabel(shell::translate(m_engine, title), true);
        titleLabel->setObjectName(QStringLiteral("helpCardTitle"));
        column->addWidget(titleLabel);
    }
    if (!content.isEmpty()) {
        auto *contentLabel = whiteLabel(shell::translate(m_engine, content));
        contentLabel->setObjectName(QStringLiteral("helpCardContent"));
        // Overrides the centred alignment from whiteLabel: the body text is left-aligned, the
        // title stays centred.
        contentLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        column->addWidget(contentLabel);
    }
    if (!button.isEmpty()) {
        auto *buttonWidget = new shell::FixedWidthButton(m_engine, button, action);
        buttonWidget->setObjectName(QStringLiteral("helpCardButton"));
        column->addWidget(buttonWidget, 0, Qt::AlignHCenter);
    }
    if (!help.isEmpty()) {
        auto *helpLink = new LinkButton(shell::translate(m_engine, help));
        helpLink->setObjectName(QStringLiteral("helpCardLink"));
        helpLink->setColor(Qt::white);
        connect(helpLink, &QPushButton::clicked, helpLink, [this, link] { shell::openWebLink(m_engine, link); });
        column->addWidget(helpLink, 0, Qt::AlignHCenter);
    }
    if (closeButton) {
        auto *close = iconButton(kCloseIcon, shell::translate(m_engine, QStringLiteral("Close")), Qt::white, [this] {
            // Remembered before the rebuild is scheduled, because buildHelpCardsFor reads it to
            // pass over the update card and go on to the next candidate.
            m_updateCardClosed = true;
            scheduleHelpCards();
        }, 14);
        close->setObjectName(QStringLiteral("helpCardClose"));
        // A child of the card but not an item of its column, so it floats over the content without
        // taking room. Its size and position must therefore be set by hand.
        close->setParent(card);
        // Made without a parent, it would keep a window's size and cover the card's button.
        close->resize(close->sizeHint());
        close->raise();
        // At the top right corner, kept there as the card resizes.
        struct Corner : QObject
        {
            QWidget *button;
            // The button is the parent, so the filter is deleted with it, and Qt removes a deleted
            // filter from the card by itself.
            explicit Corner(QWidget *b) : QObject(b), button(b) {}
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::Resize) {
                    auto *card = static_cast<QWidget *>(watched);
                    // Keeps 4 pixels to the right and top edges. With a card 260 wide and a button
                    // 20 wide, the button moves to x = 260 - 20 - 4 = 236 and y = 4.
                    button->move(card->width() - button->width() - 4, 4);
                }
                // Only listens; the card still has to handle its own resize.
                return false;
            }
        };
        // Installed before the card goes into the outer layout, so the first resize already puts
        // the button in its place.
        card->installEventFilter(new Corner(close));
    }
    outerLayout->addWidget(card);
    return outer;
}

void DesktopHomePage::closeAllThen(std::function<void()> next)
{
    // The returned task is dropped on purpose: the coroutine has started by then and carries on
    // without it, so this call does not wait for the windows to close.
    closeAllThenRun(&m_engine, std::move(next));
}

// ---------------------------------------------------------------- poll and size

QCoro::Task<void> DesktopHomePage::poll()
{
    // The page can be destroyed during any co_await below. The guard is therefore copied first,
    // the session object is held strongly until the poll ends, and the engine and the ownership
    // flag go into locals so that they need not be read through the page afterwards.
    std::weak_ptr<int> alive = m_alive;
    auto ffi = m_ffi.lock();
    if (!ffi)
        co_return;
    engine::Engine &engine = m_engine;
    const bool ownsFlag = m_ownsSvcStopped;
    try {
        co_await ffi->serverModel->fetchID();
        const QString error = co_await ffi->core().mainGetError();
        // A poll that ends after the page went changes nothing.
        if (alive.expired())
            co_return;
        // Compared with the last text, so the help cards are rebuilt when the error appears,
        // changes or goes away and not on each poll.
        if (error != m_coreErrorText) {
            m_coreErrorText = error;
            scheduleHelpCards();
        }
        // A flag that came in through the constructor's args is kept up to date by its owner, so
        // the poll leaves it alone.
        if (!ownsFlag)
            co_return;
        const bool stopped = co_await shell::Options::instance(engine).mainGetBoolOption(QString::fromLatin1(shell::kStopServiceTag));
        // The guard is tested first, as isVisible may only be called on a page that still exists.
        // A hidden page leaves the flag as it is; a later poll picks the change up once the page
        // is visible.
        if (alive.expired() || !isVisible())
            co_return;
        // Set only on a real change: with the flag at false and the option read as true, the flag
        // becomes true and the password board is rebuilt once; the next poll finds them equal and
        // does nothing.
        if (stopped != m_svcStopped->value()) {
            m_svcStopped->set(stopped);
            rebuildPasswordBoard();
        }
    } catch (const std::exception &error) {
        // A failing call skips the remaining steps of this poll and leaves the state reached so
        // far. The timer keeps running, so the next poll tries again.
        qCDebug(lcHome) << "home poll:" << error.what();
    }
}

void DesktopHomePage::updateWindowSizeLater()
{
    // This clock timer has no page as context, unlike the QTimer calls above, so the guard has to
    // be tested by hand.
    std::weak_ptr<int> alive = m_alive;
    session::SessionClock::of(m_engine).singleShot(kWindowSizeDelay, [this, alive] {
        if (!alive.expired())
            updateWindowSize();
    });
}

void DesktopHomePage::updateWindowSize()
{
    // The workspace has no left column, so the window is left alone there.
    if (!m_leftColumn || !m_leftColumn->layout())
        return;
    // Brings the layout up to date first; otherwise the size hint could still be that of the
    // content before the last rebuild.
    m_leftColumn->layout()->activate();
    const QSize measured(kPaneWidth, m_leftColumn->layout()->sizeHint().height());
    // An unchanged size ends here, which keeps repeated requests from resizing the window again.
    // If the column's hint is 420 high and the stored size already has that height and the pane's
    // width, nothing happens.
    if (measured.height() <= 0 || measured == shell::incomingOnlyHomeSize())
        return;
    // Stored before the window is resized, because the size handed to the window is read back
    // through getIncomingOnlyHomeSize and need not equal the measured one. Without a window the
    // size is still recorded.
    shell::setIncomingOnlyHomeSize(measured);
    if (m_window)
        m_window->setSize(shell::getIncomingOnlyHomeSize());
}

void DesktopHomePage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Such an event can arrive before the constructor has built the layout; m_helpHolder shows
    // that the build got that far. Texts are translated while the rows and cards are built, so a
    // rebuild is what brings them into the new language.
    if (event->type() == QEvent::LanguageChange && m_helpHolder) {
        rebuildAccessControls();
        rebuildPasswordBoard();
        scheduleHelpCards();
    }
}

// ---------------------------------------------------------------- parts

QWidget *peerDirectoryTabs(engine::Engine &engine, engine::WindowManager *window)
{
    // Null when no session is registered; buildWorkspace passes that on as a missing peer
    // directory.
    if (!engine.registry().find<session::FFI>())
        return nullptr;
    return new PeerTabPage(engine, window);
}

QWidget *makeDesktopHomePage(engine::Engine &engine, const shell::HomePageArgs &args)
{
    auto ffi = engine.registry().find<session::FFI>();
    // The constructor needs a live session object, so none is built without one, and the caller
    // must be ready for null.
    if (!ffi)
        return nullptr;
    return new DesktopHomePage(engine, ffi, args);
}

} // namespace quillon::home
