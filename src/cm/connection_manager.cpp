/*
 * Draws the window in which connected peers are accepted, given permissions and disconnected. The
 * server model asks for a card per client through a hook the page installs; cards redraw from the
 * model and send the user's choices to the core and back into it. Unless remote modification is
 * allowed, a card's buttons and tiles first pass CmPageContext::checkClickTime, which drops clicks
 * injected by a peer. Selecting a tab drives the chat key, the title, the file log and the side
 * page. Closing is held back until closeEverything has finished, and the page's destructor must
 * take its hooks out of the model.
 */
#include "connection_manager.h"

#include "bridge/quillon_impl.h"
#include "cm/chat_model.h"
#include "cm/cm_file_model.h"
#include "cm/cm_log.h"
#include "cm/file_transfer_log_page.h"
#include "cm/server_model.h"
#include "cm/session_parent.h"
#include "engine/engine.h"
#include "engine/run_detached.h"
#include "engine/window_manager.h"
#include "shell/options.h"
#include "shell/remote_block.h"
#include "shell/window_names.h"
#include "ui/brand_images.h"
#include "ui/core_controls.h"
#include "ui/desktop_tab.h"
#include "ui/desktop_tab_controller.h"
#include "ui/elided_label.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/shared_controls.h"
#include "ui/shared_helpers.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QActionGroup>
#include <QApplication>
#include <QDateTime>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <coroutine>
#include <utility>
#include <vector>

namespace quillon::cm {

namespace {

// The one set of replaceable parts for the whole process, made on first use. Each part may be
// unset, so its users test it before calling.
CmPageParts &cmParts()
{
    static CmPageParts parts;
    return parts;
}

// Serves twice in checkClickTime: as the pause before the core is asked for the remote click's
// time, and as the gap in milliseconds that must lie between that click and the local one.
constexpr std::chrono::milliseconds kCmClickWait{120};
constexpr QRgb kCmAccent = 0xFF463BD6;
constexpr QRgb kCmGreen = 0xFF3FA34D;
constexpr QRgb kCmRed = 0xFFE04F5F;
constexpr QRgb kCmPurple = 0xFF8E44AD;
constexpr QRgb kCmTileOff = 0xFF5A5A5A;

QString cmText(engine::Engine &engine, const QString &key)
{
    return shell::translate(engine, key);
}

// A missing resource gives an empty array rather than an error, so the caller has to cope with an
// icon that has no data.
QByteArray cmAsset(const QString &name)
{
    QFile file(QStringLiteral(":/assets/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Resumes after delay on the window's clock, through the session object;
// never when the object is gone.
struct CmSleep
{
    std::shared_ptr<SessionParent> parent;
    std::chrono::milliseconds delay;
    // Without a session object there is no clock to wait on, so the coroutine goes on at once
    // instead of suspending for good.
    bool await_ready() const noexcept { return !parent; }
    void await_suspend(std::coroutine_handle<> waiter) { parent->parentSingleShot(delay, [waiter] { waiter.resume(); }); }
    void await_resume() const noexcept {}
};

// A picture inside the avatar text itself; an address is asked only of the
// API server (cmAvatarFromApiServer).
bool cmDataAvatar(const QString &avatar)
{
    return avatar.startsWith(QLatin1String("data:image/png;base64,")) || avatar.startsWith(QLatin1String("data:image/jpeg;base64,"));
}

// The port written in the address, or else the usual one of its scheme. An https address without a
// port and one that names 443 both give 443, so they compare as equal.
int cmDefaultPort(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// A stalled API server leaves the initial avatar in place, not a reply open for good.
constexpr int kCmAvatarTimeoutMs = 15000;

QWidget *cmInitialAvatar(const QString &name, int size)
{
    auto *initial = new QLabel(name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper());
    initial->setObjectName(QStringLiteral("cmInitialAvatar"));
    initial->setAlignment(Qt::AlignCenter);
    initial->setFixedSize(size, size);
    initial->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 15px; font-size: 30px; }")
                               .arg(shell::str2color(name).name()));
    return initial;
}

// The object name matters beyond styling: CmConnectionCard::refresh finds the button that had the
// focus again by it, so names within one card body must differ.
QPushButton *cmButton(const QString &text, const QString &name, QRgb colour, bool outline = false)
{
    auto *button = new QPushButton(text);
    button->setObjectName(name);
    button->setFixedHeight(28);
    button->setCursor(Qt::PointingHandCursor);
    const QColor c = QColor::fromRgba(colour);
    if (outline) {
        button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 4px; color: %1; background: transparent; }"
                                             "QPushButton:focus { border-width: 2px; }")
                                  .arg(c.name()));
    } else {
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 4px; color: white; background: %1; }"
                                             "QPushButton:hover { background: %2; } QPushButton:focus { border: 2px solid %3; }")
                                  .arg(c.name(), c.lighter(115).name(), c.darker(140).name()));
    }
    return button;
}

// A permission's tile: the accent colour while granted, grey while not.
class CmPermissionTile : public QWidget
{
public:
    // The state is fixed for the tile's life. A tap does not flip m_on; the card builds a new tile
    // once the model has changed, so a tile cannot drift away from the model by itself.
    CmPermissionTile(const QString &icon, const QString &tooltip, bool on, bool enabled, QWidget *parent = nullptr)
        : QWidget(parent), m_icon(cmAsset(icon)), m_tooltip(tooltip), m_on(on), m_enabled(enabled)
    {
        setFixedSize(44, 44);
        setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
        setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setAccessibleName(tooltip);
    }
    std::function<void()> onTap;
    bool isOn() const { return m_on; }
    QString tooltip() const { return m_tooltip; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = QColor::fromRgba(m_on ? kCmAccent : kCmTileOff);
        // A granted permission that cannot be changed here keeps the accent colour but is faded,
        // so it still reads as granted.
        if (m_on && !m_enabled)
            fill.setAlphaF(0.6);
        painter.setPen(hasFocus() ? QPen(shell::MyTheme::of(this).text, 2) : QPen(Qt::NoPen));
        painter.setBrush(fill);
        painter.drawRoundedRect(rect().adjusted(1, 1, -1, -1), 8, 8);
        // The icon is rendered in device pixels and then tagged with the ratio: at a ratio of 2 it
        // is 48 by 48 pixels, drawn as 24 by 24. With 10 on either side it fills the 44 of the
        // tile and stays sharp.
        const qreal ratio = devicePixelRatioF();
        QPixmap pixmap = shell::renderSvg(m_icon, QSize(24, 24) * ratio, QColor(Qt::white));
        pixmap.setDevicePixelRatio(ratio);
        painter.drawPixmap(10, 10, pixmap);
    }
    bool event(QEvent *event) override
    {
        // The tooltip shows at once.
        if (event->type() == QEvent::Enter || event->type() == QEvent::ToolTip) {
            // Shown on Enter without waiting for Qt's delay. The later ToolTip event is answered
            // here as well and ends here, since the widget has no tooltip text of its own that the
            // base class could show.
            QToolTip::showText(mapToGlobal(QPoint(0, height())), m_tooltip, this);
            if (event->type() == QEvent::ToolTip)
                return true;
        } else if (event->type() == QEvent::Leave) {
            QToolTip::hideText();
        }
        return QWidget::event(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release must still lie inside the tile, so a press can be taken back by dragging off
        // it before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_enabled && onTap)
            onTap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Space, Return and Enter act like a click. Other keys, and these on a disabled tile, go
        // to the base class, which lets them travel on to the parent.
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_enabled && onTap)
            onTap();
        else
            QWidget::keyPressEvent(event);
    }

private:
    QByteArray m_icon;
    QString m_tooltip;
    bool m_on;
    bool m_enabled;
};

// The header's rounded card: a soft gradient in the window's theme, read
// as it paints, so a theme change while open shows at once.
class CmHeaderCard : public QWidget
{
public:
    using QWidget::QWidget;
    // Redraws what carries a colour of the theme (the chat icon).
    std::function<void(bool dark)> onTheme;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const bool dark = shell::MyTheme::of(this).dark;
        QLinearGradient fill(rect().topLeft(), rect().bottomRight());
        fill.setColorAt(0, QColor::fromRgba(dark ? 0xFF2E2C4A : 0xFFE1E1FF));
        fill.setColorAt(1, QColor::fromRgba(dark ? 0xFF24252B : 0xFFF1F1FF));
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    void changeEvent(QEvent *event) override
    {
        // A theme change reaches the card as a palette change. The gradient needs only a repaint,
        // but the chat icon is a finished pixmap in one colour and has to be rendered again
        // through onTheme.
        if (event->type() == QEvent::PaletteChange) {
            if (onTheme)
                onTheme(shell::MyTheme::of(this).dark);
            update();
        }
        QWidget::changeEvent(event);
    }
};

// Without remote modification the card never takes the keyboard focus:
// keys a controlling peer injects cannot press its buttons.
void cmKeepFocusOut(QWidget *root, bool blockable)
{
    if (!blockable)
        return;
    // Covers descendants at every depth but not root itself. New widgets arrive with their own
    // focus policies, so this has to run again after each rebuild of the card's body.
    for (QWidget *child : root->findChildren<QWidget *>())
        child->setFocusPolicy(Qt::NoFocus);
}

// One permission: label is the translation key, name is what the core calls it and the end of the
// tile's object name, icon is the asset, and flag points to the member of Client that holds the
// state.
struct CmPermissionRow
{
    const char *label;
    const char *name;
    const char *icon;
    bool Client::*flag;
};

// The order here is the order of the tiles in the grid. A camera session gets just the two
// permissions listed for it; the privacy row comes last, so its absence moves no other tile.
QList<CmPermissionRow> cmPermissionRows(ClientType type, bool privacy)
{
    if (type == ClientType::camera)
        return {{"Enable audio", "audio", "perm_audio.svg", &Client::audio},
                {"Enable recording session", "recording", "perm_recording.svg", &Client::recording}};
    QList<CmPermissionRow> rows{
        {"Enable keyboard/mouse", "keyboard", "perm_keyboard.svg", &Client::keyboard},
        {"Enable clipboard", "clipboard", "perm_clipboard.svg", &Client::clipboard},
        {"Enable audio", "audio", "perm_audio.svg", &Client::audio},
        {"Enable file copy and paste", "file", "perm_file.svg", &Client::file},
        {"Enable remote restart", "restart", "perm_restart.svg", &Client::restart},
        {"Enable recording session", "recording", "perm_recording.svg", &Client::recording},
        {"Enable blocking user input", "block_input", "perm_block_input.svg", &Client::blockInput},
    };
    if (privacy)
        rows.append({"Enable privacy mode", "privacy_mode", "perm_privacy.svg", &Client::privacyMode});
    return rows;
}

// Switches a permission; a refusal reloads the list, so the tile shows the
// core's state again.
QCoro::Task<void> cmSwitchPermission(std::shared_ptr<CmPageContext> context, int64_t connId, QString name, bool Client::*flag, bool enabled)
{
    // The failure is only noted in the handler and dealt with below it, because C++ does not allow
    // co_await inside a catch block.
    bool refused = false;
    try {
        co_await context->core.cmSwitchPermission(int32_t(connId), name, enabled);
    } catch (const std::exception &e) {
        qCWarning(lcCm) << "Switching" << name << "failed:" << e.what();
        refused = true;
    }
    // Null both when the core agreed and when the model is gone; either way nothing is left to do.
    // On success the model already holds the new value, set by the tile's tap.
    auto server = refused ? context->parent->parentServerModel() : nullptr;
    if (!server)
        co_return;
    co_await server->updateClientState();
    // The reload notifies only when the number of clients changed: the
    // permission is set again so that the card shows the core's state.
    if (const Client *c = server->findClient(connId))
        server->setClientPermission(connId, flag, c->*flag);
}

// The arguments are taken by value because the coroutine outlives the click that started it. The
// connection is removed before the count is asked, so a count of 0 means that this was the last
// one, and then the window closes.
QCoro::Task<void> cmCloseDisconnected(std::shared_ptr<CmPageContext> context, int64_t connId)
{
    try {
        co_await context->core.cmRemoveDisconnectedConnection(int32_t(connId));
        const uint64_t left = co_await context->core.cmGetClientsLength();
        if (left == 0)
            context->closeWindow();
    } catch (const std::exception &e) {
        qCWarning(lcCm) << "Closing the ended connection failed:" << e.what();
    }
}

// Counts a second on the window's clock, and again, while the counter and
// the session object live.
void cmTickSecond(const std::shared_ptr<SessionParent> &parent, std::weak_ptr<engine::Observable<int64_t>> seconds)
{
    if (!parent)
        return;
    // The waiting callback holds both the session object and the counter weakly. A strong
    // reference would keep them alive from tick to tick and the counting would not end with the
    // window.
    std::weak_ptr<SessionParent> owner = parent;
    parent->parentSingleShot(std::chrono::seconds(1), [owner, seconds] {
        const auto counter = seconds.lock();
        const auto parent = owner.lock();
        if (!counter || !parent)
            return;
        // Each tick adds one and then arms the next single shot, so 41 becomes 42 and the
        // following second is ordered only afterwards. When either object is gone the chain stops
        // here.
        counter->set(counter->value() + 1);
        cmTickSecond(parent, counter);
    });
}

// Starts a task nobody waits for; a failure is logged.
QCoro::Task<void> cmDetach(QCoro::Task<void> task)
{
    return engine::runDetachedTask(std::move(task), QStringLiteral("a connection-manager task"), &lcCm);
}

// The card of one connection: the header keeps its counter; the board and
// the panel are made again whenever the model changes.
class CmConnectionCard : public QWidget
{
public:
    CmConnectionCard(std::shared_ptr<CmPageContext> context, const Client &client)
        : m_context(std::move(context)), m_id(client.id)
    {
        setObjectName(QStringLiteral("cmClientCard"));
        setProperty("connId", QVariant::fromValue(qint64(client.id)));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(8);
        // The order matters: refresh fills labels that buildHeader makes and puts its widgets into
        // m_body, and followCounting must have run before the status text reads the elapsed time.
        buildHeader(client);
        column->addWidget(m_header);
        m_body = new QWidget;
        column->addWidget(m_body, 1);
        followCounting();
        refresh();
        // Only what this card shows: a change of another connection leaves it alone.
        m_revision = client.revision;
        m_listener = m_revision->listen([this](int) {
            // The counter is brought up to date at once, not in the delayed refresh, so the moment
            // of authorization or disconnection is taken when it happens.
            followCounting();
            refreshLater();
        });
        if (auto server = m_context->parent->parentServerModel())
            m_cardsListener = server->cardChanges.listen([this](int) { refreshLater(); });
        // The newest card selects its client for the chat, the title and the
        // file log, when it is the one in front (a waiting card keeps it).
        QTimer::singleShot(0, this, [this] {
            // Everything is looked up anew here, since this runs in a later turn of the event
            // loop, when the model or the selection may have changed. Card 12 does nothing while
            // the tab with the key "7" is in front.
            auto server = m_context->parent->parentServerModel();
            if (!server || !server->tabController->onSelected)
                return;
            const std::optional<shell::TabInfo> selected = server->tabController->state.value().selectedTabInfo();
            if (selected && selected->key == QString::number(m_id))
                server->tabController->onSelected(selected->key);
        });
    }
    ~CmConnectionCard() override
    {
        // The counter, the revision and the server model can all outlive the card, and their
        // listeners hold a bare pointer to it. A listener left behind would run on a deleted card.
        m_context->seconds()->unlisten(m_secondsListener);
        m_revision->unlisten(m_listener);
        if (auto server = m_context->parent ? m_context->parent->parentServerModel() : nullptr; server && m_cardsListener >= 0)
            server->cardChanges.unlisten(m_cardsListener);
    }

protected:
    // Only a card in sight follows the clock's seconds.
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        // A second show event without a hide between them must not register twice; -1 means that
        // no listener is registered.
        if (m_secondsListener < 0) {
            m_secondsListener = m_context->seconds()->listen([this](int64_t) {
                if (const Client *c = client())
                    showStatus(*c);
            });
        }
        // The seconds that passed while the card was hidden were not drawn, so the status is
        // written now instead of at the next tick.
        if (const Client *c = client())
            showStatus(*c);
    }
    void hideEvent(QHideEvent *event) override
    {
        QWidget::hideEvent(event);
        // No time is lost by not listening: the elapsed time is a difference between readings of
        // the shared counter, not a number of ticks this card has received.
        m_context->seconds()->unlisten(m_secondsListener);
        m_secondsListener = -1;
    }

private:
    // Once for the changes of one turn of the event loop.
    void refreshLater()
    {
        // Several changes in one turn lead to one rebuild. The delay has a second use: a rebuild
        // deletes the body's buttons and tiles, and the change may come from the handler of one of
        // them, which must return before its widget goes.
        if (m_refreshPending)
            return;
        m_refreshPending = true;
        QTimer::singleShot(0, this, [this] {
            m_refreshPending = false;
            refresh();
        });
    }

    // Looked up by id at each use and not kept, because the pointer belongs to the model. Null
    // once the client has left the list or the model is gone.
    const Client *client() const
    {
        auto server = m_context->parent->parentServerModel();
        return server ? server->findClient(m_id) : nullptr;
    }

    // The elapsed time counts the clock's seconds while the client is
    // authorized and connected: what was counted, and since when it counts.
    void followCounting()
    {
        // Authorized at second 10 and disconnected at 70, the card banks 60 in m_counted. Were it
        // to count again from 100, it would show 60 + 30 = 90 at second 130. Both branches act
        // only on a change of state, so repeated calls neither restart the stretch nor add it
        // twice.
        const Client *c = client();
        const bool counting = c && c->authorized && !c->disconnected;
        const int64_t now = m_context->seconds()->value();
        if (counting && m_countingSince < 0) {
            m_countingSince = now;
        } else if (!counting && m_countingSince >= 0) {
            m_counted += now - m_countingSince;
            m_countingSince = -1;
        }
    }
    int64_t elapsedSeconds() const
    {
        // The banked seconds plus the running stretch, if there is one. After a disconnection the
        // value therefore stands still.
        return m_counted + (m_countingSince >= 0 ? m_context->seconds()->value() - m_countingSince : 0);
    }

    void buildHeader(const Client &c)
    {
        engine::Engine &engine = m_context->engine;
        auto *header = new CmHeaderCard;
        m_header = header;
        m_header->setObjectName(QStringLiteral("cmHeader"));
        auto *row = new QHBoxLayout(m_header);
        row->setContentsMargins(10, 10, 10, 10);
        m_avatarRow = row;
        // The initial avatar is put in first in every case, so the header has a picture while an
        // address is being asked for and keeps it if nothing better comes.
        m_picture = cmInitialAvatar(c.name, 70);
        row->addWidget(m_picture, 0, Qt::AlignTop);
        // There are three ways from here: a picture within the text is shown without the network,
        // an http or https address goes through askApiServer, and anything else leaves the
        // initial. The header's "avatar" property records the outcome as asking, loading, initial
        // or image.
        const QString avatar = c.avatar.trimmed();
        if (cmDataAvatar(avatar)) {
            showAvatar(shell::buildAvatarWidget(avatar, 70, 15));
        } else if (avatar.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) || avatar.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
            m_header->setProperty("avatar", QStringLiteral("asking"));
            // The card is passed as a QPointer because it may be deleted while the core's answer
            // is awaited; the coroutine is static so that it cannot touch the card unnoticed.
            cmDetach(askApiServer(QPointer<CmConnectionCard>(this), m_context, avatar));
        } else {
            m_header->setProperty("avatar", QStringLiteral("initial"));
        }
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_name = new shell::ElidedLabel;
        m_name->setObjectName(QStringLiteral("cmName"));
        m_name->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px;"));
        texts->addWidget(m_name);
        // The peer chooses these texts: never read as markup.
        m_peerId = new QLabel(QStringLiteral("(") + c.peerId + QStringLiteral(")"));
        m_peerId->setObjectName(QStringLiteral("cmPeerId"));
        m_peerId->setTextFormat(Qt::PlainText);
        texts->addWidget(m_peerId);
        m_kinds = new QLabel;
        m_kinds->setObjectName(QStringLiteral("cmKinds"));
        m_kinds->setTextFormat(Qt::PlainText);
        texts->addWidget(m_kinds);
        m_status = new QLabel;
        m_status->setObjectName(QStringLiteral("cmStatus"));
        m_status->setWordWrap(true);
        texts->addWidget(m_status);
        texts->addStretch(1);
        row->addLayout(texts, 1);
        const bool file = c.type() == ClientType::file;
        m_chat = new QPushButton;
        m_chat->setObjectName(QStringLiteral("cmChatButton"));
        m_chat->setFixedSize(28, 28);
        m_chat->setFlat(true);
        m_chat->setCursor(Qt::PointingHandCursor);
        m_chat->setToolTip(cmText(engine, file ? "Transfer file" : "Chat"));
        m_chat->setAccessibleName(m_chat->toolTip());
        // The accent, lighter on the dark card.
        header->onTheme = [chat = m_chat, icon = cmAsset(file ? QStringLiteral("file_transfer.svg") : QStringLiteral("chat2.svg"))](bool dark) {
            // The icon's bytes are captured once, so a theme change renders them again without
            // reading the asset a second time.
            const QColor accent = QColor::fromRgba(kCmAccent);
            chat->setIcon(QIcon(shell::renderSvg(icon, QSize(48, 48), dark ? accent.lighter(170) : accent)));
        };
        // Draws the first icon. Later calls come from the card's changeEvent, which has had no
        // palette change to report so far.
        header->onTheme(shell::MyTheme::of(header).dark);
        m_chat->setIconSize(QSize(22, 22));
        QObject::connect(m_chat, &QPushButton::clicked, m_chat, [this] {
            // The client is read at the click, not when the header was built. Its key is copied
            // for the action, which may run after the check in guarded, when the client is already
            // gone.
            const Client *c = client();
            if (!c)
                return;
            const bool file = c->type() == ClientType::file;
            const MessageKey key{c->peerId, c->id};
            std::shared_ptr<CmPageContext> context = m_context;
            guarded([context, file, key] {
                if (auto chat = context->parent->parentChatModel())
                    cmDetach(file ? chat->toggleCMFilePage() : chat->toggleCMChatPage(key));
            });
        });
        row->addWidget(m_chat, 0, Qt::AlignTop);
    }

    // An address is fetched only from the API server the core names: the
    // peer chooses the avatar, and any other address would make this
    // computer ask a host of the peer's choosing.
    static QCoro::Task<void> askApiServer(QPointer<CmConnectionCard> self, std::shared_ptr<CmPageContext> context, QString avatar)
    {
        // If the call fails this stays empty, and an empty text is no valid address for
        // cmAvatarFromApiServer, so without a known API server nothing is fetched.
        QString api;
        try {
            api = co_await context->core.mainGetApiServer();
        } catch (const std::exception &e) {
            qCWarning(lcCm) << "The API server is unknown:" << e.what();
        }
        // The card may have gone during the wait. From here to the end nothing suspends, so one
        // test is enough.
        if (!self)
            co_return;
        if (!cmAvatarFromApiServer(avatar, api)) {
            qCInfo(lcCm) << "An avatar away from the API server is not fetched";
            self->m_header->setProperty("avatar", QStringLiteral("initial"));
            co_return;
        }
        // The avatar widget needs the manager when it is built, so the manager is made first
        // without an owner and handed to the picture below; it then lives exactly as long as the
        // picture.
        auto *network = new QNetworkAccessManager;
        // A redirect may not lead away from the API server either.
        network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        network->setTransferTimeout(kCmAvatarTimeoutMs);
        shell::AvatarWidget *picture = shell::buildAvatarWidget(avatar, 70, 15, nullptr, network);
        // Its replies are its children, made before: they go first.
        network->setParent(picture);
        self->showAvatar(picture);
    }

    // The initial avatar stays until picture has an image; then it takes
    // its place. A picture that cannot be drawn is dropped.
    void showAvatar(shell::AvatarWidget *picture)
    {
        picture->setObjectName(QStringLiteral("cmAvatar"));
        // Hidden before it joins the header, so a picture still loading is not seen beside the
        // initial avatar.
        picture->hide();
        picture->setParent(m_header);
        // Takes the picture's final state, either directly below or through the signal. Loading is
        // passed over, since nothing is decided yet.
        const auto settle = [this, picture](shell::AvatarWidget::State state) {
            if (state == shell::AvatarWidget::State::Loading)
                return;
            if (state == shell::AvatarWidget::State::Fallback) {
                m_header->setProperty("avatar", QStringLiteral("initial"));
                // Deleted later and not at once, because this can run inside a signal the picture
                // itself is sending.
                picture->deleteLater();
                return;
            }
            // replaceWidget hands back the old layout item, which then belongs to the caller,
            // while the old widget remains a child of the header. Each has to be deleted on its
            // own, and m_picture must point to the new widget afterwards.
            delete m_avatarRow->replaceWidget(m_picture, picture);
            delete m_picture;
            m_picture = picture;
            picture->show();
            m_header->setProperty("avatar", QStringLiteral("image"));
        };
        // A picture can be settled already when it arrives. No state change would follow then, so
        // waiting for the signal would leave it hidden for good.
        if (picture->state() != shell::AvatarWidget::State::Loading) {
            settle(picture->state());
            return;
        }
        m_header->setProperty("avatar", QStringLiteral("loading"));
        QObject::connect(picture, &shell::AvatarWidget::stateChanged, m_header, settle);
    }

    void showStatus(const Client &c)
    {
        engine::Engine &engine = m_context->engine;
        QString status = c.authorized ? cmText(engine, c.disconnected ? "Disconnected" : "Connected")
                                      : cmText(engine, "Request access to your device") + QStringLiteral("...");
        // A client still asking for access shows no time. A disconnected one does: its time
        // stopped when followCounting banked the last stretch.
        if (c.authorized)
            status += QStringLiteral("  ") + shell::formatDurationToTime(std::chrono::seconds(elapsedSeconds()));
        m_status->setText(status);
    }

    void refresh()
    {
        // When the client has left the model the card keeps its last look; removing the card is
        // not done here.
        const Client *found = client();
        if (!found)
            return;
        // A copy, because the body is built with calls into the core and the model, and the
        // pointer is only good while the model's list stays as it is.
        const Client c = *found;
        engine::Engine &engine = m_context->engine;
        m_name->setFullText(c.name);
        QStringList kinds;
        if (c.type() == ClientType::terminal)
            kinds << cmText(engine, "Terminal");
        if (c.type() == ClientType::file)
            kinds << cmText(engine, "Transfer file");
        if (c.type() == ClientType::camera)
            kinds << cmText(engine, "View camera");
        if (!c.portForward.isEmpty())
            kinds << QStringLiteral("Port Forward: ") + c.portForward;
        m_kinds->setText(kinds.join(QLatin1Char('\n')));
        // An ordinary remote session has no kind to name, and the hidden label then takes no room
        // in the header.
        m_kinds->setVisible(!kinds.isEmpty());
        showStatus(c);
        const ClientType type = c.type();
        m_chat->setVisible(c.authorized && (type == ClientType::remote || type == ClientType::file || type == ClientType::camera));

        // The rebuild destroys the focused button. Its object name is remembered first, and the
        // new widget of the same name gets the focus at the end, so a keyboard user keeps the
        // place. If the button no longer exists, nothing is focused.
        QWidget *focused = QApplication::focusWidget();
        const bool focusInside = focused && m_body->isAncestorOf(focused);
        const QString focusedName = focusInside ? focused->objectName() : QString();
        // The layout has to go first, since a widget accepts no second one. It does not own the
        // widgets it arranged, so the direct children are deleted separately and take their own
        // children with them.
        delete m_body->layout();
        qDeleteAll(m_body->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
        auto *column = new QVBoxLayout(m_body);
        column->setContentsMargins(0, 0, 0, 0);
        // There is no test for authorization here, so the permissions can already be set while the
        // request is still waiting for an answer.
        if (type != ClientType::file && type != ClientType::portForward && type != ClientType::terminal && !c.disconnected)
            column->addWidget(buildBoard(c));
        column->addStretch(1);
        column->addWidget(buildPanel(c));
        // Asked at each rebuild, so a change of the option reaches an open card with its next
        // refresh.
        const bool blockable = !m_context->allowRemoteModification();
        cmKeepFocusOut(this, blockable);
        if (!focusedName.isEmpty()) {
            if (auto *again = m_body->findChild<QWidget *>(focusedName))
                again->setFocus(Qt::OtherFocusReason);
        }
    }

    // Each action of the card's buttons and tiles goes through the click check and may run later,
    // when the card has been rebuilt or deleted. Actions therefore capture the context and the
    // connection id, or a QPointer to the card, and never the bare card.
    void guarded(std::function<void()> action) { cmDetach(CmPageContext::checkClickTime(m_context, m_id, std::move(action))); }

    QWidget *buildBoard(const Client &c)
    {
        engine::Engine &engine = m_context->engine;
        auto *board = new QWidget;
        board->setObjectName(QStringLiteral("cmPermissions"));
        auto *column = new QVBoxLayout(board);
        column->setContentsMargins(0, 0, 0, 0);
        auto *title = new QLabel(cmText(engine, "Permissions"));
        title->setStyleSheet(QStringLiteral("font-weight: bold;"));
        column->addWidget(title);
        auto *grid = new QGridLayout;
        grid->setSpacing(8);
        // An "N" locks the tiles without hiding them: the user still sees what is granted, but a
        // tap does nothing.
        const bool enabled = m_context->core.mainGetBuildinOption(QStringLiteral("enable-perm-change-in-accept-window")) != QLatin1String("N");
        // The core answers with a list as JSON text. An empty list means that this computer offers
        // no privacy mode, and the row is left out.
        const bool privacy = m_context->core.mainSupportedPrivacyModeImpls() != QLatin1String("[]");
        int index = 0;
        for (const CmPermissionRow &row : cmPermissionRows(c.type(), privacy)) {
            const bool on = c.*(row.flag);
            const QString label = cmText(engine, QString::fromLatin1(row.label));
            auto *tile = new CmPermissionTile(QString::fromLatin1(row.icon), label + QStringLiteral(": ") + (on ? QStringLiteral("ON") : QStringLiteral("OFF")),
                                              on, enabled, board);
            tile->setObjectName(QStringLiteral("cmPermission_") + QString::fromLatin1(row.name));
            const QString name = QString::fromLatin1(row.name);
            const auto flag = row.flag;
            // The tap asks for the opposite of the state the tile was built with. That stays right
            // because a change of the permission rebuilds the board, and the new tile captures the
            // new state.
            tile->onTap = [this, name, flag, on] {
                std::shared_ptr<CmPageContext> context = m_context;
                const int64_t id = m_id;
                guarded([context, id, name, flag, on] {
                    auto server = context->parent->parentServerModel();
                    if (!server)
                        return;
                    // The request goes out and the model is changed without waiting for the
                    // answer, so the tile reacts quickly. If the core refuses, cmSwitchPermission
                    // loads the state again and sets the permission back.
                    cmDetach(cmSwitchPermission(context, id, name, flag, !on));
                    server->setClientPermission(id, flag, !on);
                });
            };
            grid->addWidget(tile, index / 5, index % 5);
            ++index;
        }
        column->addLayout(grid);
        return board;
    }

    QWidget *buildPanel(const Client &c)
    {
        engine::Engine &engine = m_context->engine;
        QuillonImpl &core = m_context->core;
        auto *panel = new QWidget;
        panel->setObjectName(QStringLiteral("cmControlPanel"));
        auto *column = new QVBoxLayout(panel);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        std::shared_ptr<CmPageContext> context = m_context;
        auto server = context->parent->parentServerModel();
        const int64_t id = c.id;
        // Wires a button to its action through the click check and appends it to the panel. The
        // helper captures by reference and is used only while the panel is built; the connection
        // it makes copies the action.
        auto add = [&](QPushButton *button, std::function<void()> action) {
            QObject::connect(button, &QPushButton::clicked, button, [this, action] { guarded(action); });
            column->addWidget(button);
            return button;
        };
        const auto minimise = [context] {
            // Another visitor's request still waits: the window stays up.
            auto server = context->parent->parentServerModel();
            if (context->window && !(server && server->hasWaitingClient()))
                context->window->minimize();
        };
        // In this mode the peer is let in by its password alone, so a waiting client gets no
        // accept button, just Cancel.
        const bool password = server && server->approveMode() == QLatin1String("password");
        // Elevation is offered only if the core can do it, the model still wants it shown and the
        // session is a remote one. Running it clears the model's flag, so a panel built later no
        // longer offers it.
        const bool canElevate = core.cmCanElevate() && server && server->showElevation() && c.type() == ClientType::remote;
        // The panel has three forms, tried in this order: a waiting request, an ended connection
        // and a live one. The first two return early, so the buttons below them belong to live
        // connections alone.
        if (!c.authorized) {
            if (canElevate && core.mainGetBuildinOption(QStringLiteral("hide-elevate-button-in-accept-window")) != QLatin1String("Y") && !password) {
                auto *button = cmButton(cmText(engine, "Accept and Elevate"), QStringLiteral("cmAcceptElevate"), kCmGreen);
                button->setToolTip(cmText(engine, "accept_and_elevate_btn_tooltip"));
                add(button, [context, id, minimise] {
                    // The client is looked up again at the time of the action, because the one the
                    // panel was built from is gone by then. If it has left, nothing is accepted,
                    // elevated or minimised.
                    auto server = context->parent->parentServerModel();
                    const Client *c = server ? server->findClient(id) : nullptr;
                    if (!c)
                        return;
                    server->sendLoginResponse(*c, true);
                    server->setShowElevation(false);
                    cmDetach(context->core.cmElevatePortable(int32_t(id)));
                    minimise();
                });
            }
            if (!password) {
                add(cmButton(cmText(engine, "Accept"), QStringLiteral("cmAccept"), kCmAccent), [context, id, minimise] {
                    auto server = context->parent->parentServerModel();
                    // As with the elevating button, a client that left in the meantime gets no
                    // answer and the window stays as it is.
                    if (const Client *c = server ? server->findClient(id) : nullptr) {
                        server->sendLoginResponse(*c, true);
                        minimise();
                    }
                });
            }
            add(cmButton(cmText(engine, "Cancel"), QStringLiteral("cmCancel"), kCmAccent, true),
                [context, id] { cmDetach(context->core.cmCloseConnection(int32_t(id))); });
            return panel;
        }
        if (c.disconnected) {
            // The connection has already ended, so this clears its entry in the core through
            // cmCloseDisconnected instead of closing a connection.
            add(cmButton(cmText(engine, "Close"), QStringLiteral("cmClose"), kCmAccent, true), [context, id] { cmDetach(cmCloseDisconnected(context, id)); });
            return panel;
        }
        if (c.inVoiceCall) {
            auto *input = cmButton(cmText(engine, "Audio input"), QStringLiteral("cmAudioInput"), kCmAccent);
            // Added without the helper above, because it reacts to the press instead of the click
            // and its action needs the card itself.
            column->addWidget(input);
            QObject::connect(input, &QPushButton::pressed, input, [this, input] {
                // The place for the menu is taken now: after the click check the card may have
                // been rebuilt and this button deleted.
                const QPoint at = input->mapToGlobal(input->rect().bottomLeft());
                guarded([self = QPointer<CmConnectionCard>(this), at] {
                    if (self)
                        self->showInputDevices(at);
                });
            });
            add(cmButton(cmText(engine, "Stop voice call"), QStringLiteral("cmStopVoiceCall"), kCmRed),
                [context, id] { cmDetach(context->core.cmCloseVoiceCall(int32_t(id))); });
        }
        // A call that is offered but not yet taken. Both answers go to the same core function and
        // differ only in the last argument.
        if (c.incomingVoiceCall) {
            add(cmButton(cmText(engine, "Accept"), QStringLiteral("cmAcceptVoiceCall"), kCmAccent),
                [context, id] { cmDetach(context->core.cmHandleIncomingVoiceCall(int32_t(id), true)); });
            add(cmButton(cmText(engine, "Dismiss"), QStringLiteral("cmDismissVoiceCall"), kCmRed),
                [context, id] { cmDetach(context->core.cmHandleIncomingVoiceCall(int32_t(id), false)); });
        }
        if (c.fromSwitch) {
            add(cmButton(cmText(engine, "Switch Sides"), QStringLiteral("cmSwitchSides"), kCmPurple),
                [context, id] { cmDetach(context->core.cmSwitchBack(int32_t(id))); });
        }
        // For a client that is already accepted. Unlike the combined button of a waiting request,
        // this one depends on neither the approve mode nor the option that hides that button.
        if (canElevate) {
            add(cmButton(cmText(engine, "Elevate"), QStringLiteral("cmElevate"), kCmGreen), [context, id, minimise] {
                if (auto server = context->parent->parentServerModel())
                    server->setShowElevation(false);
                cmDetach(context->core.cmElevatePortable(int32_t(id)));
                minimise();
            });
        }
        add(cmButton(cmText(engine, "Disconnect"), QStringLiteral("cmDisconnect"), kCmRed),
            [context, id] { cmDetach(context->core.cmCloseConnection(int32_t(id))); });
        return panel;
    }

    // The sound inputs of the voice call as a menu at the press; a box when
    // there is none.
    void showInputDevices(QPoint at)
    {
        // Removes the helper of an earlier press, so its late answer cannot open a second menu.
        // The QPointer is null if there was none.
        delete m_audioInput;
        QPointer<CmConnectionCard> self(this);
        // These three are shared between the two callbacks below, both of which run after this
        // function has returned: the first fills them, the second builds the menu from them.
        auto devices = std::make_shared<QStringList>();
        auto current = std::make_shared<QString>();
        auto select = std::make_shared<shell::AudioInput::Select>();
        m_audioInput = new shell::AudioInput(
            m_context->engine, m_context->core,
            [devices, current, select](const QStringList &list, const QString &now, shell::AudioInput::Select choose) -> QWidget * {
                *devices = list;
                *current = now;
                *select = std::move(choose);
                // The helper is used only to fetch the devices. It draws nothing itself, so there
                // is no widget to give back and it stays hidden.
                return nullptr;
            },
            true, true, this);
        m_audioInput->hide();
        // Once: choosing a device lists them again, which must not bring the menu back.
        QObject::connect(m_audioInput, &shell::AudioInput::refreshed, this, [this, self, devices, current, select, at] {
            if (!self)
                return;
            if (devices->isEmpty()) {
                shell::msgBox(m_context->parent->parentSessionId(), QStringLiteral("custom-nocancel-info"), QStringLiteral("Prompt"),
                              QStringLiteral("no_audio_input_device_tip"), QString(), m_context->parent->parentDialogManager());
                return;
            }
            auto *menu = new QMenu(this);
            menu->setObjectName(QStringLiteral("cmAudioInputMenu"));
            // The menu deletes itself when it closes; otherwise each press would leave one more
            // among the card's children.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            // The group makes the checked entries exclusive, so only the device in use carries the
            // mark.
            auto *group = new QActionGroup(menu);
            const QFontMetrics metrics(menu->font());
            for (const QString &device : std::as_const(*devices)) {
                // Only the shown text is cut to 200 pixels. The tooltip and the choice below use
                // the full name, since a shortened one would not name a device.
                QAction *item = menu->addAction(metrics.elidedText(device, Qt::ElideRight, 200));
                item->setToolTip(device);
                item->setCheckable(true);
                item->setChecked(device == *current);
                group->addAction(item);
                QObject::connect(item, &QAction::triggered, menu, [select, device] {
                    if (*select)
                        (*select)(device);
                });
            }
            menu->setMaximumWidth(220 + 40);
            // popup returns at once, unlike exec, so no nested event loop runs while the card
            // could be rebuilt underneath.
            menu->popup(at);
        }, Qt::SingleShotConnection);
    }

    std::shared_ptr<CmPageContext> m_context;
    int64_t m_id;
    QWidget *m_header = nullptr;
    QHBoxLayout *m_avatarRow = nullptr;
    QWidget *m_picture = nullptr;
    shell::ElidedLabel *m_name = nullptr;
    QLabel *m_peerId = nullptr;
    QLabel *m_kinds = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_chat = nullptr;
    QWidget *m_body = nullptr;
    // Seconds from finished stretches of counting; the running one is added in elapsedSeconds.
    int64_t m_counted = 0;
    // The counter's value at which the running stretch began, or -1 while nothing is counted. Zero
    // is a valid start, since the counter begins there.
    int64_t m_countingSince = -1;
    int m_secondsListener = -1;
    // Shared with the client, so the destructor can still unregister from it after the model has
    // dropped that client.
    std::shared_ptr<engine::Observable<int>> m_revision;
    int m_listener = -1;
    int m_cardsListener = -1;
    bool m_refreshPending = false;
    QPointer<shell::AudioInput> m_audioInput;
};

// The tab frame's page view with the side page on its left.
class CmPageArea : public QWidget
{
public:
    // Both widgets become children here and are placed by hand in resizeEvent. A layout could not
    // express the widths that cmPageWidths works out.
    CmPageArea(QWidget *pages, QWidget *side)
        : m_pages(pages), m_side(side)
    {
        pages->setParent(this);
        side->setParent(this);
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const CmPageWidths widths = cmPageWidths(width());
        // With no width left for it the side page is hidden, not just squeezed to nothing, so it
        // cannot take the focus either.
        m_side->setVisible(widths.side > 0);
        m_side->setGeometry(0, 0, widths.side, height());
        m_pages->setGeometry(widths.side, 0, widths.pages, height());
    }

private:
    QWidget *m_pages;
    QWidget *m_side;
};

} // namespace

// Splits the width between the cards and the side page. Up to 300 there is no side page. At 700
// the split is 300 and 400; at 680 the cards give up 20 (280 and 400), and at 650 the full 50 (250
// and 400). Beyond that tolerance the cards return to 300: 649 gives 300 and 349. A width of 280
// gives 280 and 0, and 240 gives 300 and 0.
CmPageWidths cmPageWidths(int width)
{
    int d = width > 300 ? 700 - width : 300 - width;
    if (d < 0 || d > 50)
        d = 0;
    const int pages = 300 - d;
    return {pages, width > 300 ? std::max(0, width - pages) : 0};
}

// Compares scheme, host and effective port, and leaves the path free. QUrl turns scheme and host
// into lower case, so spelling does not matter. Addresses that do not parse strictly, lack a host
// or use another scheme are refused, as is every avatar while the API server is empty.
bool cmAvatarFromApiServer(const QString &avatar, const QString &apiServer)
{
    const QUrl url(avatar.trimmed(), QUrl::StrictMode);
    const QUrl api(apiServer.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || !api.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return scheme == api.scheme() && url.host() == api.host() && cmDefaultPort(url) == cmDefaultPort(api);
}

// Replaces the whole set, not single parts. The parts are read when they are needed, so an
// exchange affects later uses, while a chat page already built stays.
void setCmPageParts(CmPageParts parts)
{
    cmParts() = std::move(parts);
}

const CmPageParts &cmPageParts()
{
    return cmParts();
}

// Read from the core on each call, so the next click or card rebuild follows a changed option.
bool CmPageContext::allowRemoteModification() const
{
    return shell::option2bool(QStringLiteral("allow-remote-cm-modification"), core.mainGetLocalOption(QStringLiteral("allow-remote-cm-modification")));
}

// Runs the action only if the click was made locally. The core is asked to note the last injected
// click, and the local click must be more than 120 ms younger. A click at 10000 with a remote one
// at 9990 differs by 10 and is dropped; with one at 9000 it differs by 1000 and goes through. A
// difference of exactly 120 is dropped too.
QCoro::Task<void> CmPageContext::checkClickTime(std::shared_ptr<CmPageContext> context, int64_t connId, std::function<void()> action)
{
    if (context->allowRemoteModification()) {
        // Runs before the task ever suspends, so the action happens within the click itself.
        // Callers must be ready for both this and a later run.
        action();
        co_return;
    }
    // Taken before the first wait. Read later, it would include the pause, and each injected click
    // would look more than 120 ms younger than it was.
    const qint64 clicked = cmParts().nowMs ? cmParts().nowMs(context->engine) : QDateTime::currentMSecsSinceEpoch();
    try {
        co_await context->core.cmCheckClickTime(int32_t(connId));
        CmSleep sleep{context->parent, kCmClickWait};
        // Gives the time of a remote click a chance to arrive before it is read; asking straight
        // away could return the one before.
        co_await sleep;
        const double injected = co_await context->core.cmGetClickTime();
        if (double(clicked) - injected > double(kCmClickWait.count()))
            action();
        else
            qCInfo(lcCm).nospace() << "A click at " << clicked << " came with the remote click at " << qint64(injected) << ": ignored";
    } catch (const std::exception &e) {
        // A failed check drops the click: without the remote click's time nothing shows that it
        // was a local one.
        qCWarning(lcCm) << "The click check failed:" << e.what();
    }
}

// One counter serves all cards of the window and starts with its first use. The ticking holds it
// only weakly, so it ends when the context lets go of it.
std::shared_ptr<engine::Observable<int64_t>> CmPageContext::seconds()
{
    if (!counter) {
        counter = std::make_shared<engine::Observable<int64_t>>(0);
        cmTickSecond(parent, counter);
    }
    return counter;
}

// Only asks the window to close. While the page holds closing back, the request arrives as the
// close event that starts closeEverything.
void CmPageContext::closeWindow()
{
    if (window)
        window->close();
}

QWidget *buildConnectionCard(std::shared_ptr<CmPageContext> context, const Client &client)
{
    return new CmConnectionCard(std::move(context), client);
}

// ---------------------------------------------------------------- the page

DesktopServerPage::DesktopServerPage(std::shared_ptr<CmPageContext> context, FrameBuilder frame, QWidget *parent)
    : QWidget(parent), m_context(std::move(context)), m_frameBuilder(std::move(frame))
{
    setObjectName(QStringLiteral("cmServerPage"));
    // The server model must exist when the page is built, as its hooks and its tab controller are
    // used right away. The chat model may be missing and is tested wherever it is used.
    auto server = m_context->parent->parentServerModel();
    auto chat = m_context->parent->parentChatModel();
    std::shared_ptr<CmPageContext> shared = m_context;
    server->clientPage = [shared](const Client &client) { return buildConnectionCard(shared, client); };
    // When the last tab goes the window has nothing more to show and closes itself.
    server->tabController->onRemoved = [this](int, const QString &) {
        if (auto server = m_context->parent->parentServerModel(); server && server->tabController->length() == 0)
            m_context->closeWindow();
    };
    server->tabController->onSelected = [this](const QString &key) { onSelected(key); };
    m_context->engine.registry().put(server->tabController, QString(), true);
    if (chat)
        chat->isConnManager = true;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Without clients: a title bar over "Waiting".
    m_waiting = new QWidget;
    m_waiting->setObjectName(QStringLiteral("cmWaiting"));
    auto *waitingColumn = new QVBoxLayout(m_waiting);
    waitingColumn->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("cmTitleBar"));
    bar->setFixedHeight(28);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(4, 0, 0, 0);
    barRow->addWidget(shell::loadIcon(30));
    auto *drag = new QWidget;
    drag->setObjectName(QStringLiteral("cmDragArea"));
    m_dragArea = drag;
    barRow->addWidget(drag, 1);
    auto *close = new QPushButton(QStringLiteral("✕"));
    close->setObjectName(QStringLiteral("cmCloseButton"));
    close->setFlat(true);
    close->setFixedSize(36, 28);
    close->setAccessibleName(cmText(m_context->engine, "Close"));
    connect(close, &QPushButton::clicked, this, [this] { m_context->closeWindow(); });
    barRow->addWidget(close);
    waitingColumn->addWidget(bar);
    auto *waitingText = new QLabel(cmText(m_context->engine, "Waiting"));
    waitingText->setObjectName(QStringLiteral("cmWaitingText"));
    waitingText->setAlignment(Qt::AlignCenter);
    waitingColumn->addWidget(waitingText, 1);
    column->addWidget(m_waiting);

    // With clients: the tab frame; its page view sits beside the side page.
    const bool blockable = !m_context->allowRemoteModification();
    // One flag for each half of the window. The block wrappers made in pageViewBuilder and the
    // handler for a resumed application share them, so a new answer there takes effect in the
    // wrappers.
    auto tabBlock = std::make_shared<engine::Observable<bool>>(false);
    auto sideBlock = std::make_shared<engine::Observable<bool>>(false);
    shell::DesktopTabOptions options;
    options.showTitle = false;
    options.showMaximize = false;
    options.maxLabelWidth = 100;
    options.selectedBorderColor = QColor::fromRgba(kCmAccent);
    std::weak_ptr<int> alive = m_alive;
    options.onWindowCloseButton = shell::closeButtonAsking(this, &DesktopServerPage::handleWindowCloseButton, false);
    // The tab's key is the connection id as decimal text. The unread badge is added only if the
    // model knows that client at the time the tab is built.
    options.tabBuilder = [shared](const QString &key, QWidget *, QWidget *label, shell::TabThemeConf) -> QWidget * {
        auto *tab = new QWidget;
        auto *row = new QHBoxLayout(tab);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        label->setToolTip(key);
        label->setToolTipDuration(-1);
        row->addWidget(label);
        auto server = shared->parent->parentServerModel();
        if (const Client *c = server ? server->findClient(key.toLongLong()) : nullptr)
            row->addWidget(shell::unreadMessageCountBuilder(c->unreadChatMessageCount));
        return tab;
    };
    // Made before the frame builder is called, because pageViewBuilder puts m_side into the page
    // area. Its layout holds at most one page, which rebuildSidePage exchanges.
    QWidget *side = new QWidget;
    side->setObjectName(QStringLiteral("cmSidePage"));
    new QVBoxLayout(side);
    side->layout()->setContentsMargins(0, 0, 0, 0);
    m_side = side;
    options.pageViewBuilder = [this, blockable, tabBlock, sideBlock](QWidget *pageView) -> QWidget * {
        QWidget *pages = pageView;
        QWidget *sidePage = m_side;
        // Decided once for the life of the page: the wrappers are either in place or not. The
        // cards, in contrast, ask the option again at each refresh.
        if (blockable) {
            // Pages never take the keyboard focus from a remote controller.
            pageView->setFocusPolicy(Qt::NoFocus);
            pages = shell::buildRemoteBlock(shell::Options::instance(m_context->engine), tabBlock, pageView, false);
            sidePage = shell::buildRemoteBlock(shell::Options::instance(m_context->engine), sideBlock, m_side, true);
        }
        m_tabArea = pages;
        m_sideArea = sidePage;
        return new CmPageArea(pages, sidePage);
    };
    m_frame = m_frameBuilder(server->tabController, std::move(options));
    // Buttons and the tab bar take their own presses: the whole
    // application's pointer events are watched for those over this window.
    qApp->installEventFilter(this);
    column->addWidget(m_frame, 1);
    if (blockable) {
        // A resumed application asks again whether a remote controller moved the mouse just now.
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this, tabBlock, sideBlock](Qt::ApplicationState state) {
            // The option is asked again here, so the check rests if remote modification has been
            // allowed since the page was built.
            if (state != Qt::ApplicationActive || m_context->allowRemoteModification())
                return;
            cmDetach(shell::Options::instance(m_context->engine).shouldBeBlocked(tabBlock));
            cmDetach(shell::Options::instance(m_context->engine).shouldBeBlocked(sideBlock));
        });
    }
    m_serverListener = server->changes.listen([this](int) { rebuild(); });
    if (chat)
        m_chatListener = chat->changes.listen([this](int) { rebuildSidePage(); });
    if (m_context->window) {
        // Holds the window open when the user closes it, so the connections can be ended first;
        // closeEverything lifts this at its end.
        m_context->window->setPreventClose(true);
        connect(m_context->window, &engine::WindowManager::windowEvent, this, [this](engine::WindowEvent event) {
            // m_closing lets the shutdown start once. It also passes over the close event that
            // closeEverything's own final close may cause.
            if (event != engine::WindowEvent::close || m_closing)
                return;
            m_closing = true;
            cmDetach(closeEverything(m_context));
        });
    }
    // Shows what the model holds now; the core's current list is requested afterwards and comes in
    // through the changes listener.
    rebuild();
    cmDetach(server->updateClientState());
}

DesktopServerPage::~DesktopServerPage()
{
    // The model can outlive the page, and these hooks and listeners point to it. The connections
    // to the application and the window need no such step, since Qt drops them with the page as
    // their receiver.
    auto server = m_context->parent->parentServerModel();
    if (server) {
        server->changes.unlisten(m_serverListener);
        server->clientPage = nullptr;
        server->tabController->onRemoved = nullptr;
        server->tabController->onSelected = nullptr;
    }
    if (auto chat = m_context->parent->parentChatModel(); chat && m_chatListener >= 0)
        chat->changes.unlisten(m_chatListener);
}

QCoro::Task<void> DesktopServerPage::closeEverything(std::shared_ptr<CmPageContext> context)
{
    // Both run side by side.
    std::vector<QCoro::Task<void>> closing;
    // A QCoro task starts running when it is called, so both are under way before the loop waits
    // for the first. Waiting in turn takes only as long as the slower one, and a failure is logged
    // without keeping the other from being awaited.
    if (auto server = context->parent->parentServerModel())
        closing.push_back(server->closeAll());
    if (cmParts().closeWindowSession)
        closing.push_back(cmParts().closeWindowSession(context->engine));
    for (auto &task : closing) {
        try {
            co_await std::move(task);
        } catch (const std::exception &e) {
            qCWarning(lcCm) << "Closing the window failed:" << e.what();
        }
    }
    if (context->window) {
        // Has to come before close, or the window would hold the close back again and stay open.
        context->window->setPreventClose(false);
        context->window->close();
    }
}

void DesktopServerPage::rebuild()
{
    auto server = m_context->parent->parentServerModel();
    // A model that is gone counts as having no clients, so the waiting view appears instead of an
    // empty frame.
    const bool empty = !server || server->clients().isEmpty();
    m_waiting->setVisible(empty);
    m_frame->setVisible(!empty);
    rebuildSidePage();
}

void DesktopServerPage::rebuildSidePage()
{
    auto server = m_context->parent->parentServerModel();
    if (!server)
        return;
    const std::optional<shell::TabInfo> tab = server->tabController->state.value().selectedTabInfo();
    const Client *c = tab ? server->findClient(tab->key.toLongLong()) : nullptr;
    // -1 stands for no client, both here and in m_sideClient.
    const int64_t id = c ? c->id : -1;
    const bool fileLog = c && c->type() == ClientType::file;
    // Chat and model changes come often, and a rebuild would throw away the page with whatever
    // state it holds, so it happens only for another client or another kind of page. The count
    // catches a client whose page could not be built: with an empty layout the test fails and the
    // next change tries again.
    if (id == m_sideClient && fileLog == m_sideIsFileLog && (m_side->layout()->count() > 0) == (c != nullptr))
        return;
    m_sideClient = id;
    m_sideIsFileLog = fileLog;
    // A layout item does not own its widget, so both are deleted. Afterwards the layout is empty,
    // as the test above expects when no client is selected.
    while (QLayoutItem *item = m_side->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!c)
        return;
    QWidget *page = nullptr;
    if (fileLog)
        page = new FileTransferLogPage(m_context->engine, m_context->files);
    else if (cmParts().chatPage)
        page = cmParts().chatPage(m_context->engine);
    if (page)
        m_side->layout()->addWidget(page);
}

void DesktopServerPage::onSelected(const QString &key)
{
    bool ok = false;
    // A key that is no number finds no client, and the selection is then ignored as a whole.
    const int64_t id = key.toLongLong(&ok);
    auto server = m_context->parent->parentServerModel();
    const Client *c = ok && server ? server->findClient(id) : nullptr;
    if (!c)
        return;
    auto chat = m_context->parent->parentChatModel();
    const MessageKey messageKey{c->peerId, c->id};
    if (chat)
        chat->changeCurrentKey(messageKey);
    if (c->unreadChatMessageCount->value() > 0) {
        std::shared_ptr<CmPageContext> context = m_context;
        // The counter is shared with the client, so it can still be reset in the next turn if the
        // client has left by then. The copied messageKey serves the same purpose for the chat.
        auto count = c->unreadChatMessageCount;
        QTimer::singleShot(0, this, [context, count, messageKey] {
            count->set(0);
            if (auto chat = context->parent->parentChatModel())
                cmDetach(chat->showChatPage(messageKey));
        });
    }
    if (m_context->window)
        m_context->window->setTitle(shell::getWindowNameWithId(c->peerId, m_context->core));
    if (m_context->files)
        m_context->files->updateCurrentClientId(c->id);
    rebuildSidePage();
}

// True lets the window close. With one tab or none, or with the confirmation switched off, nobody
// is asked; with two or more tabs the dialog decides.
QCoro::Task<bool> DesktopServerPage::handleWindowCloseButton()
{
    auto server = m_context->parent->parentServerModel();
    if (!server || server->tabController->length() <= 1)
        co_return true;
    if (!shell::option2bool(QStringLiteral("enable-confirm-closing-tabs"),
                            m_context->core.mainGetLocalOption(QStringLiteral("enable-confirm-closing-tabs"))))
        co_return true;
    // Keeps the core alive while the dialog is open, even if the page goes meanwhile. The
    // callbacks below use plain pointers and this page's m_context could not be relied on then.
    std::shared_ptr<CmPageContext> context = m_context;
    QuillonImpl *core = &context->core;
    shell::Options *options = &shell::Options::instance(context->engine);
    const bool closes = co_await shell::closeConfirmDialog(
        context->parent->parentDialogManager(),
        [core](QString key, QString value) -> QCoro::Task<void> { return core->mainSetLocalOption(key, value); },
        [options](QString key, bool on) { return options->bool2option(key, on); });
    co_return closes;
}

void DesktopServerPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
}

bool DesktopServerPage::isOverThisWindow(QObject *watched) const
{
    // The parents are followed as objects because that chain runs from a popup on to the card that
    // owns it, while QWidget's own ancestor test stops at the window's edge.
    if (watched->isWidgetType()) {
        // Popups of the page (a card's menu) count as the window's.
        for (const QObject *o = watched; o; o = o->parent()) {
            if (o == this)
                return true;
        }
        return false;
    }
    // The native window object sees pointer moves even where the widget below does not track the
    // mouse, so it counts as this window too.
    const QWidget *top = window();
    return top && watched == top->windowHandle();
}

bool DesktopServerPage::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // The filter sits on the whole application and sees the events of all its objects, so the
    // cheap test of the type comes before anything else.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::TouchBegin)
        return QWidget::eventFilter(watched, event);
    // The title bar of the waiting view is drawn by the page, so moving the window has to be
    // started by hand from its drag area.
    if (type == QEvent::MouseButtonPress && watched == m_dragArea && m_context->window)
        m_context->window->startDragging();
    // A pointer over the window shows that someone is using it, so the pending minimising is
    // called off. The event itself is not consumed and goes on to its widget.
    if (auto server = m_context->parent->parentServerModel(); server && server->hasMinimiseTimer() && isOverThisWindow(watched)) {
        server->cancelMinimiseTimer();
        qCInfo(lcCm) << "CM hidden timer has been canceled";
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quillon::cm
