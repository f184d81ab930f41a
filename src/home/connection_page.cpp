/*
 * Lays out the page where a peer id is typed and connected to, and keeps the id in step between
 * the field and two text controllers. An edit runs through onFieldEdited into m_fieldText and
 * m_remoteId; a change of m_remoteId from elsewhere runs back through pullRemoteId and
 * showFieldValue into the field. m_syncing stops these two paths from setting each other off.
 * Focus, edits and loader news lead to refreshOptions, which fills the floating peer list, and a
 * pick there sets m_remoteId. The button, the return key and the menu all end in onConnect, which
 * reads m_remoteId.
 */
#include "home/connection_page.h"

#include "bridge/quillon_impl.h"
#include "directory/ab_model.h"
#include "engine/engine.h"
#include "engine/window_manager.h"
#include "home/autocomplete_options.h"
#include "home/home_controls.h"
#include "home/home_log.h"
#include "session/ffi.h"
#include "session/session_clock.h"
#include "shell/connect.h"
#include "shell/multi_window_manager.h"
#include "shell/state_global.h"
#include "ui/desktop_workspace.h"
#include "ui/menu_entry.h"
#include "ui/popup_menu.h"
#include "ui/remote_id.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTransform>
#include <QVBoxLayout>

namespace quillon::home {

using directory::PeerPtr;
using shell::DesktopWorkspacePanel;

namespace {

// Taken from the page height to get the peer box height in relayout. A page 900 high gives 555
// beside a side panel and 395 without one beside it; one 550 high would give 205 in the wide case
// and is raised to 220.
constexpr int kWideSubtract = 345;
constexpr int kNarrowSubtract = 505;
constexpr int kLeastPeerBox = 220;

// The scrolling column's background: the workspace canvas.
class Canvas : public QWidget
{
public:
    Canvas() { setObjectName(QStringLiteral("connectionPageCanvas")); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), shell::DesktopWorkspaceStyle::workspaceCanvas(this));
    }
};

const QByteArray kDialPadSvg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
                               "<g fill='#000'><circle cx='6' cy='5' r='2'/><circle cx='12' cy='5' r='2'/><circle cx='18' cy='5' r='2'/>"
                               "<circle cx='6' cy='11' r='2'/><circle cx='12' cy='11' r='2'/><circle cx='18' cy='11' r='2'/>"
                               "<circle cx='6' cy='17' r='2'/><circle cx='12' cy='17' r='2'/><circle cx='18' cy='17' r='2'/>"
                               "<circle cx='12' cy='23' r='1.6'/></g></svg>";
// The connect-options glyph: a chevron pointing down.
const QByteArray kMoreSvg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
                            "<path d='M5 9 L12 16 L19 9' fill='none' stroke='#000' stroke-width='2.4' stroke-linecap='round' "
                            "stroke-linejoin='round'/></svg>";

// The parameters are taken by value because the coroutine outlives the call that starts it, and
// references to the caller's locals would dangle after the first suspension. Errors end here in
// the log, as onConnect drops the task and nobody else would see them.
QCoro::Task<void> connectNow(engine::Engine *engine, QPointer<QWidget> context, QString id, shell::ConnectRequest request)
{
    try {
        co_await shell::connect(*engine, context, std::move(id), std::move(request));
    } catch (const std::exception &error) {
        qCWarning(lcHome) << "connect failed:" << error.what();
    }
}

QCoro::Task<void> runOptionsMenu(QPointer<ConnectionPage> page, QList<QWidget *> items, QRectF at, std::function<void()> closed)
{
    // The page can be destroyed while the menu is open. closed captures the bare page, so it may
    // run only after the check that follows.
    co_await shell::showMenu(page, items, at);
    if (page)
        closed();
}

} // namespace


ConnectionPage::ConnectionPage(engine::Engine &engine, std::shared_ptr<session::FFI> ffi, ConnectionPageOptions options, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_ffi(ffi)
    , m_opts(std::move(options))
    , m_remoteId(std::make_shared<shell::IDTextEditingController>())
    , m_fieldText(std::make_shared<shell::TextController>())
{
    setObjectName(QStringLiteral("ConnectionPage"));
    shell::useDesktopWorkspaceTheme(this);
    m_loader = std::make_unique<AllPeersLoader>(ffi, session::SessionClock::of(engine), m_opts.onlineQuery);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("connectionPageScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_column = new Canvas;
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setSpacing(16);
    m_header = new shell::DesktopWorkspacePageHeader(shell::translate(engine, QStringLiteral("远程协助")),
                                                     shell::translate(engine, QStringLiteral("输入对方的设备 ID 发起连接。")));
    m_columnLayout->addWidget(m_header);
    if (m_opts.headerExtra)
        m_columnLayout->addWidget(m_opts.headerExtra);
    m_cardRow = new QGridLayout;
    m_cardRow->setHorizontalSpacing(16);
    m_cardRow->setVerticalSpacing(16);
    m_card = new DesktopWorkspacePanel(buildCard());
    m_card->setObjectName(QStringLiteral("idCard"));
    m_sidePanel = m_opts.sidePanel;
    m_columnLayout->addLayout(m_cardRow);

    auto *peerColumn = new QWidget;
    auto *peerLayout = new QVBoxLayout(peerColumn);
    peerLayout->setContentsMargins(0, 0, 0, 0);
    peerLayout->setSpacing(12);
    m_peerTitle = new QLabel;
    m_peerTitle->setObjectName(QStringLiteral("peerSectionTitle"));
    peerLayout->addWidget(m_peerTitle);
    m_peerBoxFrame = new QWidget;
    m_peerBoxFrame->setObjectName(QStringLiteral("peerBox"));
    auto *boxLayout = new QVBoxLayout(m_peerBoxFrame);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    if (m_opts.peerBox)
        boxLayout->addWidget(m_opts.peerBox);
    peerLayout->addWidget(m_peerBoxFrame);
    m_peerPanel = new DesktopWorkspacePanel(peerColumn);
    m_peerPanel->setObjectName(QStringLiteral("peerPanel"));
    m_columnLayout->addWidget(m_peerPanel);
    m_columnLayout->addStretch(1);
    m_scroll->setWidget(m_column);
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll);
    // The option panel is a child of the window, not of the scrolled column, so it does not move
    // with the field by itself.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (m_options && m_options->isVisible())
            m_options->place(m_field);
    });
    applyTexts();
    // Needs the widgets made above. The grid is still empty, so this first call is what puts the
    // card and the side panel into it.
    relayout();

    // The loader may report after the page is gone. The destructor resets m_alive, so the callback
    // tests this weak pointer before it touches a member.
    std::weak_ptr<int> alive = m_alive;
    m_loader->init([this, alive](std::function<void()> change) {
        if (!alive.expired())
            rebuild(std::move(change));
    });
    // These two form a chain: a new m_remoteId text is copied into m_fieldText, whose own change
    // signal then writes it into the line edit. Connecting them before readLastRemoteId runs lets
    // the last id reach the field this way.
    connect(m_remoteId.get(), &shell::TextController::changed, this, &ConnectionPage::pullRemoteId);
    connect(m_fieldText.get(), &shell::TextController::changed, this, &ConnectionPage::showFieldValue);
    auto &registry = engine.registry();
    // Registered by type, so code that looks up either controller in the registry can get this
    // page's one. The destructor takes them out again.
    registry.put(m_remoteId, QString(), true);
    registry.put(m_fieldText, QString(), true);
    if (m_opts.window)
        connect(m_opts.window, &engine::WindowManager::windowEvent, this, &ConnectionPage::onWindowEvent);
    // After the first frame: the peer connected to last.
    QTimer::singleShot(0, this, [this] { readLastRemoteId(); });
}

AutocompleteOptionsView *ConnectionPage::optionsView() const
{
    // Null until refreshOptions first runs with the field focused, so callers must test it.
    return m_options;
}

ConnectionPage::~ConnectionPage()
{
    // Goes first, so that loader callbacks and menu entries that still arrive during or after the
    // teardown do nothing.
    m_alive.reset();
    m_loader->clear();
    // The panel's parent is the window, so it would outlive the page if it were not deleted here.
    // Deleting null is fine.
    delete m_options.data();
    auto &registry = m_engine.registry();
    // Another page may have registered its own controller in the meantime, so an entry is removed
    // only while it is still this page's.
    if (registry.find<shell::IDTextEditingController>() == m_remoteId)
        registry.remove<shell::IDTextEditingController>();
    if (registry.find<shell::TextController>() == m_fieldText)
        registry.remove<shell::TextController>();
}

QWidget *ConnectionPage::buildCard()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_cardTitle = new QLabel;
    m_cardTitle->setObjectName(QStringLiteral("cardTitle"));
    column->addWidget(m_cardTitle);
    m_fieldLabel = new QLabel;
    m_fieldLabel->setObjectName(QStringLiteral("idFieldLabel"));
    column->addWidget(m_fieldLabel);
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("remoteIdField"));
    connect(m_remoteId.get(), &shell::IDTextEditingController::focusRequested, m_field, [field = m_field] {
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
    });
    m_field->setFont(monospaceFont(17));
    m_field->setMinimumHeight(44);
    // The platform offers no corrections or suggestions for an id.
    m_field->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    m_field->addAction(QIcon(shell::renderSvg(kDialPadSvg, QSize(40, 40), QColor(0x80, 0x80, 0x80))), QLineEdit::LeadingPosition);
    m_field->installEventFilter(this);
    m_fieldLabel->setBuddy(m_field);
    // textEdited comes from the user's edits only; setText does not send it, so texts written by
    // code do not pass through the formatter again.
    connect(m_field, &QLineEdit::textEdited, this, &ConnectionPage::onFieldEdited);
    connect(m_field, &QLineEdit::cursorPositionChanged, this, [this] {
        // While the two texts differ, the cursor belongs to a text the controller does not hold,
        // and copying it would give a position in the wrong text.
        if (m_syncing || m_field->text() != m_fieldText->text())
            return;
        const int cursor = m_field->cursorPosition();
        const int start = m_field->hasSelectedText() ? m_field->selectionStart() : cursor;
        const int end = m_field->hasSelectedText() ? m_field->selectionEnd() : cursor;
        m_syncing = true;
        // The anchor is the end of the selection where the cursor is not. With 2 to 5 selected, a
        // cursor at 2 gives anchor 5 and a cursor at 5 gives anchor 2; without a selection both
        // are the cursor.
        m_fieldText->setSelection({cursor == start ? end : start, cursor});
        m_syncing = false;
    });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { onConnect(); });
    column->addWidget(m_field);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    m_connect = new QPushButton;
    m_connect->setObjectName(QStringLiteral("connectButton"));
    m_connect->setProperty("filled", true);
    m_connect->setMinimumHeight(38);
    m_connect->setAutoDefault(false);
    connect(m_connect, &QPushButton::clicked, this, [this] { onConnect(); });
    row->addWidget(m_connect);
    m_more = new QPushButton;
    m_more->setObjectName(QStringLiteral("connectOptionsButton"));
    m_more->setFixedSize(38, 38);
    m_more->setAutoDefault(false);
    m_more->setIconSize(QSize(18, 18));
    connect(m_more, &QPushButton::pressed, this, [this] {
        // The menu opens where the button was pressed (its corner for a key).
        const QPoint pointer = m_more->mapFromGlobal(QCursor::pos());
        const QPoint local = m_more->rect().contains(pointer) ? pointer : QPoint(0, m_more->height());
        // Kept in window coordinates for openOptionsMenu. pressed comes before clicked, so the
        // point is set by the time the menu opens.
        m_menuAt = m_more->mapTo(window(), local);
    });
    connect(m_more, &QPushButton::clicked, this, &ConnectionPage::openOptionsMenu);
    row->addWidget(m_more);
    column->addLayout(row);
    return content;
}

void ConnectionPage::applyTexts()
{
    // A style change may come while the page is still being built.
    if (!m_connect)
        return;
    shell::DesktopWorkspaceStyle::workspaceSection(this).applyTo(m_cardTitle);
    shell::DesktopWorkspaceStyle::workspaceSection(this).applyTo(m_peerTitle);
    shell::DesktopWorkspaceStyle::workspaceBody(this).applyTo(m_fieldLabel);
    m_cardTitle->setText(shell::translate(m_engine, QStringLiteral("连接对方电脑")));
    m_peerTitle->setText(shell::translate(m_engine, QStringLiteral("会话记录")));
    m_fieldLabel->setText(shell::translate(m_engine, QStringLiteral("对方设备 ID")));
    // The hint is left out while the field has the focus, as in onFocusChanged, so a language or
    // style change does not bring it back.
    m_field->setPlaceholderText(m_fieldFocused ? QString() : shell::translate(m_engine, QStringLiteral("Enter Remote ID")));
    m_field->setAccessibleName(m_fieldLabel->text());
    m_connect->setText(shell::translate(m_engine, QStringLiteral("Connect")));
    m_more->setToolTip(shell::translate(m_engine, QStringLiteral("More")));
    m_more->setAccessibleName(m_more->toolTip());
    QPixmap glyph = shell::renderSvg(kMoreSvg, QSize(36, 36), shell::DesktopWorkspaceStyle::workspaceColors(this).onSurface);
    if (m_menuOpen)
        glyph = glyph.transformed(QTransform().rotate(180));
    m_more->setIcon(QIcon(glyph));
    if (auto *header = qobject_cast<shell::DesktopWorkspacePageHeader *>(m_header)) {
        header->titleLabel()->setText(shell::translate(m_engine, QStringLiteral("远程协助")));
        header->subtitleLabel()->setText(shell::translate(m_engine, QStringLiteral("输入对方的设备 ID 发起连接。")));
    }
}

void ConnectionPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::StyleChange)
        applyTexts();
}

void ConnectionPage::setTextScaleFactor(double factor)
{
    // relayout divides by this factor, so zero, negative and NaN values all become 1.
    m_textScale = factor > 0 ? factor : 1.0;
    relayout();
}

void ConnectionPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
    if (m_options && m_options->isVisible())
        m_options->place(m_field);
}

void ConnectionPage::relayout()
{
    const int available = width();
    const int inset = available < kNarrowInsetBelow ? 14 : 25;
    m_columnLayout->setContentsMargins(inset, 20, inset, 25);
    // Larger text needs more room, so the width is compared after scaling: 1200 pixels at a factor
    // of 1.5 count as 800. Without a side panel the layout is never wide.
    const bool wide = m_sidePanel && available / m_textScale >= kWideFrom;
    // The grid is refilled only when the mode flips or on the first call, when it is empty; other
    // resizes just change the margins and the peer box.
    if (wide != m_wide || m_cardRow->count() == 0) {
        m_wide = wide;
        m_cardRow->removeWidget(m_card);
        if (m_sidePanel)
            m_cardRow->removeWidget(m_sidePanel);
        // Stretch factors belong to the grid and stay when its widgets are removed. Left at 6 and
        // 5, they would keep room for an empty second column in the narrow layout.
        m_cardRow->setColumnStretch(0, 0);
        m_cardRow->setColumnStretch(1, 0);
        if (wide) {
            m_cardRow->addWidget(m_card, 0, 0, Qt::AlignTop);
            m_cardRow->addWidget(m_sidePanel, 0, 1, Qt::AlignTop);
            // Where minimum sizes allow, 1100 pixels of shared width split into 600 for the card
            // and 500 for the side panel.
            m_cardRow->setColumnStretch(0, 6);
            m_cardRow->setColumnStretch(1, 5);
        } else {
            m_cardRow->addWidget(m_card, 0, 0);
            if (m_sidePanel)
                m_cardRow->addWidget(m_sidePanel, 1, 0);
        }
    }
    // Uses m_wide, so it must follow the block above that updates it. The fixed height leaves
    // further content to the box itself.
    m_peerBoxFrame->setFixedHeight(qMax(kLeastPeerBox, height() - (m_wide ? kWideSubtract : kNarrowSubtract)));
}

void ConnectionPage::onConnect(Kind kind, const QString &loginMethod)
{
    shell::ConnectRequest request;
    // At most one of these flags is true. Kind::remoteDesktop sets none of them, which makes it
    // the plain connection.
    request.isFileTransfer = kind == Kind::fileTransfer;
    request.isViewCamera = kind == Kind::viewCamera;
    request.isTerminal = kind == Kind::terminal;
    request.isTcpTunneling = kind == Kind::tcpTunneling;
    request.loginMethod = loginMethod;
    // The id comes from the controller, whose text this page writes in its formatted form, so it
    // is trimmed first. The task is not awaited; connectNow handles its own errors.
    connectNow(&m_engine, this, shell::trimID(m_remoteId->text()), request);
}

void ConnectionPage::onFieldEdited(const QString &text)
{
    if (m_syncing)
        return;
    const shell::TextEditValue before = m_fieldText->value();
    const int cursor = m_field->cursorPosition();
    const shell::TextEditValue edited{text, {cursor, cursor}};
    // The formatter sees the value before and after the edit and decides what is kept, so the
    // field may have to be set back to a text other than the typed one.
    const shell::TextEditValue kept = shell::IDTextInputFormatter{}(before, edited);
    m_syncing = true;
    if (m_field->text() != kept.text)
        m_field->setText(kept.text);
    // Must follow setText, which moves the cursor to the end of the text.
    m_field->setCursorPosition(kept.selection.cursor);
    m_fieldText->setValue(kept);
    // The two controllers may now differ: m_fieldText holds the text as kept, m_remoteId its
    // formatted form. The field is not reformatted under the user's hands here; the next
    // pullRemoteId, such as from rebuild, brings the formatted text in.
    m_remoteId->setText(shell::formatID(kept.text));
    m_syncing = false;
    refreshOptions();
}

void ConnectionPage::showFieldValue()
{
    if (m_syncing)
        return;
    const shell::TextEditValue &value = m_fieldText->value();
    // Without the flag, the cursor signal sent by setText would write the field's cursor into
    // m_fieldText before its own selection is applied here.
    m_syncing = true;
    if (m_field->text() != value.text)
        m_field->setText(value.text);
    // setSelection takes a start and a length, and a negative length keeps the cursor on the left:
    // anchor 5 and cursor 2 give a length of -3.
    if (value.selection.isCollapsed())
        m_field->setCursorPosition(value.selection.cursor);
    else
        m_field->setSelection(value.selection.anchor, value.selection.cursor - value.selection.anchor);
    m_syncing = false;
}

void ConnectionPage::pullRemoteId()
{
    // Equal texts need no update, and leaving here also keeps the present caret and selection.
    if (m_syncing || m_fieldText->text() == m_remoteId->text())
        return;
    // As a rebuild of the field does: the whole new text stays selected when
    // a part was.
    const bool selected = !m_fieldText->selection().isCollapsed();
    const QString text = m_remoteId->text();
    // For a text of 9 characters this selects 0 to 9, or puts the caret at 9 when nothing was
    // selected.
    m_fieldText->setValue({text, selected ? shell::TextSelection{0, int(text.size())} : shell::TextSelection{int(text.size()), int(text.size())}});
}

void ConnectionPage::refreshOptions()
{
    if (!m_fieldFocused) {
        if (m_options)
            m_options->hide();
        return;
    }
    m_shownOptions = autocompleteOptions(m_field->text(), m_loader->mergedPeers(), m_loader->loaded());
    // Peers already merged are offered even before loading has finished; the progress row stands
    // in only while there are none.
    const bool progress = !m_loader->loaded() && m_loader->mergedPeers().isEmpty();
    if (!progress)
        m_loader->queryOnlines(m_shownOptions);
    QWidget *top = window();
    // The panel hangs on the top window so that the page's edges do not clip it. If the page has
    // moved to another window, the old panel is in the wrong one and is replaced.
    if (!m_options || m_options->parentWidget() != top) {
        delete m_options.data();
        // The colour callback lives as long as the panel and must not keep the FFI alive. Once
        // that is gone, peers are drawn with no tag colours.
        std::weak_ptr<session::FFI> weakFfi = m_ffi;
        m_options = new AutocompleteOptionsView(
            m_engine,
            [weakFfi](const directory::Peer &peer) {
                QList<QColor> colors;
                if (auto ffi = weakFfi.lock()) {
                    for (const QString &tag : peer.tags)
                        colors.append(QColor::fromRgba(QRgb(ffi->abModel->getCurrentAbTagColor(tag))));
                }
                return colors;
            },
            top);
        connect(m_options, &AutocompleteOptionsView::chosen, this, &ConnectionPage::choose);
    }
    m_options->showOptions(m_shownOptions, progress, m_field);
}

void ConnectionPage::choose(const PeerPtr &peer)
{
    if (!peer || peer->id.isEmpty())
        return;
    m_remoteId->setText(shell::formatID(peer->id));
    // Losing the focus runs onFocusChanged(false), which hides the panel. The rebuild after it
    // therefore only pulls the id into the field and does not open the list again.
    m_field->clearFocus();
    rebuild([] {});
}

void ConnectionPage::rebuild(std::function<void()> change)
{
    // The change goes first because the steps below read what it may alter, such as the loader's
    // peers and its loaded state. An empty function is allowed.
    if (change)
        change();
    pullRemoteId();
    if (m_fieldFocused)
        refreshOptions();
}

void ConnectionPage::onFocusChanged(bool focused)
{
    // Set before anything else, as refreshOptions hides the panel instead of filling it while this
    // is false.
    m_fieldFocused = focused;
    m_field->setPlaceholderText(focused ? QString() : shell::translate(m_engine, QStringLiteral("Enter Remote ID")));
    if (!focused) {
        if (m_options)
            m_options->hide();
        return;
    }
    // The peers are fetched on the first focus, not when the page is built. A focus during or
    // after a load does not start another.
    if (!m_loader->loaded() && !m_loader->loading())
        m_loader->getAllPeers();
    // A click that gave the focus places the caret on its press: the text
    // is selected on its release (unless the drag selected a part).
    if (m_focusByMouse)
        m_selectOnRelease = true;
    else
        m_field->selectAll();
    refreshOptions();
}

bool ConnectionPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field) {
        switch (event->type()) {
        case QEvent::FocusIn:
            // Recorded before the call below, which uses it to choose between selecting at once
            // and waiting for the button's release.
            m_focusByMouse = static_cast<QFocusEvent *>(event)->reason() == Qt::MouseFocusReason;
            onFocusChanged(true);
            break;
        case QEvent::MouseButtonRelease:
            // The exchange clears the flag, so only the first release after a focusing click
            // selects everything; later clicks place the caret as usual.
            if (std::exchange(m_selectOnRelease, false) && !m_field->hasSelectedText()) {
                // The filter sees the release before the line edit does. Selecting on the next
                // turn of the event loop lets the field finish its own handling first, and the
                // focus may have moved on by then.
                QTimer::singleShot(0, m_field, [field = m_field] {
                    if (field->hasFocus())
                        field->selectAll();
                });
            }
            break;
        case QEvent::FocusOut:
            onFocusChanged(false);
            break;
        case QEvent::Resize:
        case QEvent::Move:
            // The layout can settle the field after the list opened under it.
            if (m_options && m_options->isVisible())
                m_options->place(m_field);
            break;
        case QEvent::KeyPress:
            // Escape is swallowed only when it closes the list. With no list showing it goes on to
            // the field as usual.
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && m_options && m_options->isVisible()) {
                m_options->hide();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ConnectionPage::openOptionsMenu()
{
    // Inset as the peer cards' menus are.
    const QMargins padding(12, 0, 3, 0);
    std::weak_ptr<int> alive = m_alive;
    // The inner callback copies what it needs, because it runs after this function has returned,
    // and it tests alive before it uses the page.
    auto entry = [this, alive, padding](const QString &key, Kind kind, const QString &loginMethod, const QString &suffix = QString()) {
        return std::make_shared<shell::MenuEntryButton>(
            shell::MenuEntryButton::text(shell::translate(m_engine, key) + suffix),
            [this, alive, kind, loginMethod] {
                if (!alive.expired())
                    onConnect(kind, loginMethod);
            },
            padding, true);
    };
    const QString beta = QStringLiteral(" (beta)");
    // Passed on as the login method by the submenu's entries. That submenu has its own Connect
    // entry, while the top level leaves that to the button beside the menu.
    const QString approval = QStringLiteral("request-approval");
    shell::MenuEntries approvalEntries{
        entry(QStringLiteral("Connect"), Kind::remoteDesktop, approval),
        entry(QStringLiteral("Transfer file"), Kind::fileTransfer, approval),
        entry(QStringLiteral("View camera"), Kind::viewCamera, approval),
        entry(QStringLiteral("Terminal"), Kind::terminal, approval, beta),
        entry(QStringLiteral("TCP tunneling"), Kind::tcpTunneling, approval),
    };
    shell::MenuEntries entries{
        entry(QStringLiteral("Transfer file"), Kind::fileTransfer, QString()),
        entry(QStringLiteral("View camera"), Kind::viewCamera, QString()),
        entry(QStringLiteral("Terminal"), Kind::terminal, QString(), beta),
        entry(QStringLiteral("TCP tunneling"), Kind::tcpTunneling, QString()),
        std::make_shared<shell::MenuEntryDivider>(),
        std::make_shared<shell::MenuEntrySubMenu>(shell::translate(m_engine, QStringLiteral("Request approval")), approvalEntries, padding),
    };
    // Set before applyTexts, which turns the chevron upside down while this is true; the callback
    // below turns it back.
    m_menuOpen = true;
    applyTexts();
    shell::MenuConfig config;
    // The bare this in the callback is allowed because runOptionsMenu checks that the page still
    // exists before calling it.
    runOptionsMenu(this, shell::buildMenuItems(entries, this, config), QRectF(m_menuAt, QSizeF()), [this] {
        m_menuOpen = false;
        applyTexts();
    });
}

void ConnectionPage::onWindowEvent(engine::WindowEvent event)
{
    auto &state = shell::StateGlobal::instance(m_engine);
    switch (event) {
    case engine::WindowEvent::close:
        if (auto ffi = m_ffi.lock())
            ffi->core().mainOnMainWindowClose();
        break;
    case engine::WindowEvent::enterFullScreen:
        state.resizeEdgeSize().set(0);
        break;
    case engine::WindowEvent::leaveFullScreen:
        // A window can leave full screen into the maximized state, where the edge stays at 0 as
        // well.
        state.resizeEdgeSize().set(m_opts.window && m_opts.window->isMaximized() ? 0 : shell::StateGlobal::kResizeEdgeSize);
        break;
    case engine::WindowEvent::minimize:
        // Remembered until the window comes back. Minimize then restore reloads the window, while
        // a maximize with no minimize before it does not; both clear the flag.
        m_minimizedBefore = true;
        break;
    case engine::WindowEvent::maximize:
    case engine::WindowEvent::restore:
        // Restored after a minimize: the whole window is built again.
        if (m_minimizedBefore)
            shell::QuillonMultiWindowManager::instance(m_engine).reloadCurrentWindow();
        m_minimizedBefore = false;
        break;
    default:
        break;
    }
}

QCoro::Task<void> ConnectionPage::readLastRemoteId()
{
    // Taken before the wait, since this may be gone after it. The locked ffi is a local of the
    // coroutine and so stays alive until the answer comes.
    QPointer<ConnectionPage> self(this);
    auto ffi = m_ffi.lock();
    if (!ffi)
        co_return;
    QString last;
    try {
        last = co_await ffi->core().mainGetLastRemoteId();
    } catch (const std::exception &error) {
        qCDebug(lcHome) << "last remote id:" << error.what();
        co_return;
    }
    if (!self)
        co_return;
    // Compared in trimmed form, so an id that differs only in its formatting does not cause an
    // update that would move the caret.
    if (last != shell::trimID(m_remoteId->text()))
        m_remoteId->setText(shell::formatID(last));
}

} // namespace quillon::home
