/*
 * Shows one remote computer's desktop, or the state of its connection, in a stack of three bodies:
 * a status view, a desktop view and a touch layout. Each attempt has its own AccountDesktop and
 * generation number; start() waits for the relay socket and hands it to the session, whose changed
 * signal arrives in sessionChanged(). From there rebuild() compares what wanted() computes with
 * what is shown and swaps widgets only on a difference. retry() replaces the session and starts
 * over, so whatever waited for the old one must check that it is still current before touching the
 * page.
 */
#include "cloud/desktop_page.h"

#include "account/account_gateway.h"
#include "account/account_log.h"
#include "cloud/account_pc_session.h"
#include "cloud/pc_text_dialog.h"
#include "engine/multi_window.h"
#include "engine/engine.h"
#include "engine/screen_orientation.h"
#include "input/gesture_clock.h"
#include "engine/window_manager.h"
#include "ui/arc_spinner.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebSocket>

namespace quillon::cloud {

namespace {

const QColor kPageColor(0x1c, 0x1f, 0x24);
const QColor kBarColor(0x25, 0x29, 0x30);
const QColor kTextColor(0xe8, 0xea, 0xed);
const QColor kDimColor(0xa8, 0xae, 0xb8);
const QColor kAccent(0x3b, 0x82, 0xf6);

// Two chain links pulled apart, with the break marked.
const QByteArray kBrokenLinkSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#000' stroke-width='2' "
    "stroke-linecap='round' stroke-linejoin='round'>"
    "<path d='M9.5 14.5 L7.5 16.5 a3 3 0 0 1 -4.2 -4.2 L6.5 9.1'/>"
    "<path d='M14.5 9.5 L16.5 7.5 a3 3 0 0 0 -4.2 -4.2 L9.1 6.5'/>"
    "<path d='M17.5 14.9 L20.7 11.7 a3 3 0 0 0 0 -0.1'/>"
    "<path d='M14.9 17.5 L12 20.4'/>"
    "<path d='M3 3 L6 6'/><path d='M18 18 L21 21'/><path d='M15 3 L15.6 5'/><path d='M3 15 L5 15.6'/>"
    "</svg>";

// A monitor on its stand.
const QByteArray kDesktopSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#000' stroke-width='2' "
    "stroke-linecap='round' stroke-linejoin='round'>"
    "<rect x='2.5' y='3.5' width='19' height='13' rx='1.5'/>"
    "<path d='M9 20.5 H15'/><path d='M12 16.5 V20.5'/>"
    "</svg>";

// True for the phases in which the session is over. rebuild() then shows the broken link and
// offers the retry button; opening, waiting for consent and connected count as still under way.
bool endingPhase(DesktopPhase phase)
{
    switch (phase) {
    case DesktopPhase::disconnected:
    case DesktopPhase::denied:
    case DesktopPhase::creditExhausted:
    case DesktopPhase::creditInUse:
    case DesktopPhase::creditUnavailable:
        return true;
    default:
        return false;
    }
}

// Returns the untranslated key, so that the caller can translate it into the language in use at
// that moment. Opening and connected have no text of their own and are told apart by the
// connecting flag alone; connected ends up here while no picture has arrived.
QString statusKey(DesktopPhase phase, bool connecting, bool wasConnected)
{
    switch (phase) {
    case DesktopPhase::waitingForConsent:
        return shell::uiKey("这台电脑要求在本机确认");
    case DesktopPhase::denied:
        return shell::uiKey("电脑端拒绝了连接");
    case DesktopPhase::creditExhausted:
        return shell::uiKey("远控时长已用完，请到账户设置充值");
    case DesktopPhase::creditInUse:
        return shell::uiKey("此账号已有远控会话，请先结束原连接");
    case DesktopPhase::creditUnavailable:
        return shell::uiKey("暂时无法核对额度，请稍后重试");
    case DesktopPhase::disconnected:
        // A session that never showed the computer was not lost: it did not start.
        return wasConnected ? shell::uiKey("连接已中断") : shell::uiKey("未能连接到这台电脑");
    case DesktopPhase::opening:
    case DesktopPhase::connected:
        break;
    }
    return connecting ? shell::uiKey("正在连接电脑…") : shell::uiKey("正在等待电脑画面…");
}

// The computer's name on one line, cut with an ellipsis; never rich text.
class DesktopTitle : public QLabel
{
public:
    explicit DesktopTitle(const QString &text, QWidget *parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setText(text);
        // Ignored makes the layout disregard the width of the text; a long name is cut in
        // paintEvent instead of widening the window.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Drawn by hand: the window's style sheet would set its own colour.
        painter.setPen(kTextColor);
        const QRect area = contentsRect();
        // A line break in the name would split the single line, so it becomes a space before the
        // text is measured and cut.
        const QString line = QString(text()).replace(QLatin1Char('\n'), QLatin1Char(' '));
        painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(line, Qt::ElideRight, area.width()));
    }
};

// The second line of an end the session could name.
QString endDetailKey(DesktopEnd end)
{
    switch (end) {
    case DesktopEnd::none:
        break;
    case DesktopEnd::badData:
        return shell::uiKey("电脑发送了无法显示的画面数据");
    case DesktopEnd::tooLarge:
        return shell::uiKey("电脑发送的消息超过了 64 MiB 的上限");
    case DesktopEnd::silent:
        return shell::uiKey("电脑已停止响应");
    }
    return {};
}

} // namespace

// The body while the session shows no picture: an icon or the spinner, the
// status, an optional second line and the retry button, centred.
class DesktopStatusView : public QScrollArea
{
public:
    // A scroll area, so that the texts and the button stay reachable when the window is lower than
    // the content. The stretches at both ends of the column centre it when there is room.
    explicit DesktopStatusView(QWidget *parent) : QScrollArea(parent)
    {
        setObjectName(QStringLiteral("desktopStatusView"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("desktopStatusContent"));
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(14);
        column->addStretch(1);
        spinner = new shell::ArcSpinner({.size = 44, .penWidth = 4, .inset = 4, .stepDegrees = 12, .intervalMs = 40, .colour = kAccent}, content);
        icon = new QLabel(content);
        icon->setObjectName(QStringLiteral("desktopStatusIcon"));
        icon->setAlignment(Qt::AlignCenter);
        text = new QLabel(content);
        text->setObjectName(QStringLiteral("desktopStatusText"));
        detail = new QLabel(content);
        detail->setObjectName(QStringLiteral("desktopStatusDetail"));
        for (QLabel *label : {text, detail}) {
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignCenter);
            label->setWordWrap(true);
        }
        QFont big = text->font();
        big.setPointSizeF(big.pointSizeF() * 1.15);
        text->setFont(big);
        retry = new QPushButton(content);
        retry->setObjectName(QStringLiteral("desktopRetry"));
        retry->setCursor(Qt::PointingHandCursor);
        retry->setMinimumHeight(36);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        column->addWidget(icon, 0, Qt::AlignHCenter);
        column->addWidget(text);
        column->addWidget(detail);
        column->addSpacing(6);
        column->addWidget(retry, 0, Qt::AlignHCenter);
        column->addStretch(1);
        setWidget(content);
        content->setStyleSheet(QStringLiteral("#desktopStatusContent { background: %1; }"
                                              "#desktopStatusText { color: %2; }"
                                              "#desktopStatusDetail { color: %3; }"
                                              "#desktopRetry { background: %4; color: white; border: none; border-radius: 6px;"
                                              " padding: 6px 22px; font-weight: bold; }"
                                              "#desktopRetry:hover { background: %5; }")
                                   .arg(kPageColor.name(), kTextColor.name(), kDimColor.name(), kAccent.name(),
                                        kAccent.lighter(115).name()));
        setStyleSheet(QStringLiteral("QScrollArea { background: %1; border: none; }").arg(kPageColor.name()));
    }

    enum class Icon { spinner, brokenLink, desktop };

    // Sets every part on each call, since one view serves all phases. It hides QWidget::show by
    // name, so a plain show() on this type does not compile.
    void show(Icon shown, const QString &line, const QString &second, const QString &retryText, bool offerRetry)
    {
        spinner->setVisible(shown == Icon::spinner);
        icon->setVisible(shown != Icon::spinner);
        // The pixmap is drawn again only when the icon differs from the last one. m_icon starts
        // empty, so the first icon is drawn in any case; a spinner in between also causes a new
        // drawing.
        if (shown != Icon::spinner && shown != m_icon) {
            icon->setPixmap(shell::renderSvg(shown == Icon::brokenLink ? kBrokenLinkSvg : kDesktopSvg, QSize(56, 56),
                                             shown == Icon::brokenLink ? kDimColor : kTextColor));
        }
        m_icon = shown;
        text->setText(line);
        detail->setText(second);
        detail->setVisible(!second.isEmpty());
        retry->setText(retryText);
        retry->setVisible(offerRetry);
    }

    shell::ArcSpinner *spinner = nullptr;
    QLabel *icon = nullptr;
    QLabel *text = nullptr;
    QLabel *detail = nullptr;
    QPushButton *retry = nullptr;

private:
    std::optional<Icon> m_icon;
};

// The order matters at the end: the status view must exist before rebuild() fills it, and the
// session must be in place before start(), which runs at once up to its first real wait.
DesktopPage::DesktopPage(engine::Engine &engine, account::AccountGateway &gateway, account::AccountComputer computer,
                         bool desktopLayout, std::function<void()> close, engine::WindowManager *windowManager,
                         QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_gateway(&gateway)
    , m_computer(std::move(computer))
    , m_desktopLayout(desktopLayout)
    , m_close(std::move(close))
    , m_windowManager(windowManager)
    , m_orientation(engine::ScreenOrientation::of(engine))
{
    setObjectName(QStringLiteral("cloudDesktopPage"));
    if (!m_windowManager) {
        if (auto *plugin = engine::MultiWindow::of(engine))
            m_windowManager = plugin->windowManager(engine.windowId());
    }
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kPageColor);
    colours.setColor(QPalette::WindowText, kTextColor);
    setPalette(colours);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_appBar = new QWidget(this);
    m_appBar->setObjectName(QStringLiteral("desktopAppBar"));
    m_appBar->setAutoFillBackground(true);
    QPalette barColours = colours;
    barColours.setColor(QPalette::Window, kBarColor);
    m_appBar->setPalette(barColours);
    m_appBar->setFixedHeight(48);
    auto *bar = new QHBoxLayout(m_appBar);
    bar->setContentsMargins(16, 0, 8, 0);
    m_title = new DesktopTitle(m_computer.name, m_appBar);
    m_title->setObjectName(QStringLiteral("desktopTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_endButton = new QToolButton(m_appBar);
    m_endButton->setObjectName(QStringLiteral("desktopEnd"));
    m_endButton->setAutoRaise(true);
    m_endButton->setIcon(QIcon(shell::renderSvg(kBrokenLinkSvg, QSize(48, 48), kTextColor)));
    m_endButton->setIconSize(QSize(22, 22));
    m_endButton->setFixedSize(40, 40);
    m_endButton->setCursor(Qt::PointingHandCursor);
    shell::bindTranslatedToolTip(engine, m_endButton, QStringLiteral("结束连接"));
    connect(m_endButton, &QToolButton::clicked, this, &DesktopPage::end);
    bar->addWidget(m_title, 1);
    bar->addWidget(m_endButton);
    column->addWidget(m_appBar);

    m_bodies = new QStackedWidget(this);
    column->addWidget(m_bodies, 1);
    m_status = new DesktopStatusView(m_bodies);
    ++m_bodiesBuilt;
    m_bodies->addWidget(m_status);
    connect(m_status->retry, &QPushButton::clicked, this, [this] { retry(false); });
    shell::onLanguageChange(this, [this] {
        // Shown holds no texts, so after a language change it still compares equal. Clearing
        // m_built forces rebuild() through, which translates the status again.
        m_built = false;
        rebuild();
    });

    const account::AccountTimeouts timeouts = gateway.timeouts();
    m_session = new AccountDesktop(timeouts);
    ++m_generation;
    listen(m_session);
    rebuild();
    start();
}

// Takes things down in a fixed order. m_alive goes false first, so a changed signal raised during
// the teardown finds sessionChanged() returning at once; start() holds its own reference to the
// flag and can read it after the page is gone.
DesktopPage::~DesktopPage()
{
    *m_alive = false;
    // The view lets go of held keys and buttons while the session can still send them.
    delete m_view;
    m_view = nullptr;
    delete m_touchContent;
    m_touchContent = nullptr;
    dropSession();
    // Leaving the page gives the screen its free orientation back.
    if (m_touch.landscapeLocked)
        m_orientation->setPreferredOrientations({});
}

// The page is dark, but the desktop view's bar follows the window's theme, as
// its texts do under the window's style sheet: inheriting the page's colours
// gave the bar dark texts on the dark page.
void DesktopPage::giveViewTheWindowColours()
{
    if (!m_view)
        return;
    const QPalette theme = parentWidget() ? parentWidget()->palette() : QApplication::palette(m_view);
    QPalette colours = m_view->palette();
    colours.setColor(QPalette::Window, theme.color(QPalette::Window));
    colours.setColor(QPalette::WindowText, theme.color(QPalette::WindowText));
    m_view->setPalette(colours);
}

// Keeps the view's colours in step after a theme change, or after the page moves to another
// parent. The palette is set on the view and not on the page, so this does not trigger itself.
void DesktopPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        giveViewTheWindowColours();
}

QString DesktopPage::pageText(const QString &key) const
{
    return shell::translate(m_engine, key);
}

void DesktopPage::listen(AccountDesktop *session)
{
    connect(session, &AccountDesktop::changed, this, &DesktopPage::sessionChanged);
}

// Stops listening, disposes the session (its socket closes with 1000) and lets it go.
void DesktopPage::dropSession()
{
    if (AccountDesktop *session = m_session.data()) {
        // Cleared first and disconnected before dispose(), so the closing of the socket cannot
        // come back through sessionChanged() and be taken for a lost connection that calls for a
        // retry.
        m_session = nullptr;
        session->disconnect(this);
        session->dispose();
        session->deleteLater();
    }
}

// Runs one connection attempt as a coroutine. The page may be destroyed or move on to another
// session during the wait, so everything needed to notice that is copied into locals beforehand.
QCoro::Task<> DesktopPage::start()
{
    const std::shared_ptr<bool> alive = m_alive;
    const int generation = m_generation;
    const QPointer<DesktopPage> self(this);
    const QPointer<AccountDesktop> session = m_session;
    // The order counts: the flag and the pointer are tested before m_generation and m_session,
    // which are members of a page that may no longer exist.
    auto current = [&] { return *alive && self && m_generation == generation && m_session && m_session == session; };
    QPointer<QWebSocket> socket;
    bool failed = false;
    try {
        if (m_gateway)
            socket = co_await m_gateway->connectDesktop(m_computer);
        else
            failed = true;
    } catch (const std::exception &e) {
        failed = true;
        qCInfo(lcAccount) << "cloud desktop: the relay did not open:" << e.what();
    }
    if (!current()) {
        // Late: no session may run on it. Cut without a close code: no end was agreed with the computer.
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
        co_return;
    }
    // Without a socket run() is not reached, so the session has to be told of its end here.
    // m_connecting is cleared first, in case the page is redrawn on the way.
    if (failed || !socket || !m_gateway) {
        m_connecting = false;
        m_session->disconnectSession();
        rebuild();
        co_return;
    }
    m_connecting = false;
    rebuild();
    // After this wait no member is touched, because the page may be gone when run() returns.
    co_await session->run(socket);
}

void DesktopPage::sessionChanged(QRect)
{
    if (!*m_alive || !m_session)
        return;
    const DesktopPhase phase = m_session->phase();
    // m_wasConnected is remembered for the rest of the attempt. It makes a later end read as an
    // interruption, and it is a condition for the automatic retry.
    if (phase == DesktopPhase::connected)
        m_wasConnected = true;
    else
        m_touch.keyboardVisible = false;
    // An end the session can name would come again on a new relay: the user decides.
    if (phase == DesktopPhase::disconnected && m_wasConnected && !m_retriedAutomatically
        && m_session->endCause() == DesktopEnd::none) {
        // Set before the timer starts, so another signal in the same phase does not start a second
        // one. It stays set across the automatic retry and is cleared by a retry the user asks
        // for, so a connection that drops again after the automatic retry waits for the user.
        m_retriedAutomatically = true;
        m_retryPending = true;
        const int generation = m_generation;
        const QPointer<AccountDesktop> session = m_session;
        QTimer::singleShot(m_gateway ? m_gateway->timeouts().desktopRetry : account::AccountTimeouts().desktopRetry, this,
                           [this, generation, session] {
                               // The user may have pressed the button during the delay. The
                               // generation has then moved on, and this timer must not throw away
                               // the newer session.
                               if (m_generation != generation || !session || m_session != session)
                                   return;
                               m_retryPending = false;
                               retry(true);
                           });
    }
    rebuild();
}

// Replaces the session and starts again. The view is deleted at once, before dropSession(), so it
// can release what it holds while its session is still there; the new generation then makes waits
// and timers of the old attempt stale.
void DesktopPage::retry(bool automatic)
{
    if (!*m_alive || !m_gateway)
        return;
    delete m_view;
    m_view = nullptr;
    if (m_touchContent) {
        m_bodies->removeWidget(m_touchContent);
        m_touchContent->deleteLater();
        m_touchContent = nullptr;
    }
    dropSession();
    m_session = new AccountDesktop(m_gateway->timeouts());
    ++m_generation;
    listen(m_session);
    m_connecting = true;
    // Without this, a new attempt that never connects would read as an interrupted one and could
    // earn an automatic retry.
    m_wasConnected = false;
    m_touch.cursorPlacing = false;
    m_retryPending = false;
    if (!automatic)
        m_retriedAutomatically = false;
    rebuild();
    start();
}

void DesktopPage::end()
{
    // Nothing may follow this call: the callback may destroy the page.
    if (m_close)
        m_close();
}

void DesktopPage::setAppBarHidden(bool hidden)
{
    if (m_appBarHidden == hidden)
        return;
    m_appBarHidden = hidden;
    rebuild();
}

// Works out what should be on screen from the session and the flags, without changing anything. A
// page without a session counts as disconnected.
DesktopPage::Shown DesktopPage::wanted() const
{
    Shown shown;
    const AccountDesktop *session = m_session.data();
    shown.phase = session ? session->phase() : DesktopPhase::disconnected;
    shown.connecting = m_connecting;
    shown.wasConnected = m_wasConnected;
    if (session && shown.phase == DesktopPhase::disconnected)
        shown.end = session->endCause();
    const bool picture = session && shown.phase == DesktopPhase::connected && !session->screenImage().isNull();
    // Both layouts need a picture to be created but not to stay. Connected without a picture gives
    // the status at first, and the existing view or touch layout once there is one.
    if (m_desktopLayout) {
        // A size change clears the picture but keeps the view: it shows the wait in the picture's place.
        if (shown.phase == DesktopPhase::connected && (picture || m_view))
            shown.body = Body::desktop;
    } else if (picture || (shown.phase == DesktopPhase::connected && m_touchContent)) {
        shown.body = Body::touch;
    }
    // The status always has the app bar, which holds the button to end the connection. The desktop
    // view goes without it, and the touch layout may hide it.
    shown.appBar = shown.body == Body::status || (shown.body == Body::touch && !m_appBarHidden);
    return shown;
}

void DesktopPage::rebuild()
{
    const Shown shown = wanted();
    if (m_built && shown == m_shown)
        return;
    m_built = true;
    m_shown = shown;
    switch (shown.body) {
    case Body::desktop:
        if (!m_view) {
            const QSize size = m_session->screenImage().isNull() ? m_session->screenSize() : m_session->screenImage().size();
            m_view = new AccountPcSession(m_computer.name, m_session, size, m_windowManager, [this] { end(); }, m_bodies);
            ++m_bodiesBuilt;
            engine::Engine *engine = &m_engine;
            AccountPcSession::Translate translate = [engine](const QString &key) { return shell::translate(*engine, key); };
            m_view->setTranslate(translate);
            auto *dialogs = new shell::OverlayDialogManager(m_engine, m_view);
            dialogs->setOverlayState(this);
            m_view->setAskText(pcTextDialogAsk(*dialogs, translate));
            // A view created after the last theme change gets no event for it, so the colours are
            // given here once.
            giveViewTheWindowColours();
            m_bodies->addWidget(m_view);
        }
        m_bodies->setCurrentWidget(m_view);
        // The surface takes the focus on each pass through this case, not just on creation, so
        // that typing goes to it again after the status was shown.
        m_view->surface()->setFocus(Qt::OtherFocusReason);
        break;
    case Body::touch:
        if (!m_touchContent) {
            m_touchContent = makeTouchContent();
            ++m_bodiesBuilt;
            m_bodies->addWidget(m_touchContent);
            // makeTouchContent() can change m_appBarHidden, which wanted() had read before. The
            // stored state is corrected to match, or the next rebuild() would see a difference
            // that is not there.
            m_shown.appBar = !m_appBarHidden;
        }
        m_bodies->setCurrentWidget(m_touchContent);
        break;
    case Body::status: {
        const DesktopPhase phase = shown.phase;
        const DesktopStatusView::Icon icon = phase == DesktopPhase::opening ? DesktopStatusView::Icon::spinner
            : endingPhase(phase)                                            ? DesktopStatusView::Icon::brokenLink
                                                                            : DesktopStatusView::Icon::desktop;
        const QString detail = endDetailKey(shown.end);
        m_status->show(icon, pageText(statusKey(phase, shown.connecting, shown.wasConnected)),
                       detail.isEmpty() ? QString() : pageText(detail),
                       pageText(QStringLiteral("重新连接")), endingPhase(phase));
        m_bodies->setCurrentWidget(m_status);
        // A view of an ended session goes; a new session gets its own.
        if (m_view) {
            // With m_view null, wanted() asks for a picture again before it returns to the desktop
            // body. deleteLater, unlike the delete in retry(), lets a call that came through the
            // view finish.
            m_view->deleteLater();
            m_bodies->removeWidget(m_view);
            m_view = nullptr;
        }
        if (m_touchContent) {
            m_bodies->removeWidget(m_touchContent);
            m_touchContent->deleteLater();
            m_touchContent = nullptr;
        }
        break;
    }
    }
    // Read from m_shown and not from shown, because the touch case may have corrected it.
    m_appBar->setVisible(m_shown.appBar);
}

QWidget *DesktopPage::makeTouchContent()
{
    auto *layout = new DesktopTouchLayout(m_engine, m_session, m_touch, *m_orientation, input::GestureClock::system(),
                                          [this] { end(); }, m_bodies);
    // A layout of an earlier session may have left the app bar hidden.
    m_appBarHidden = layout->appBarHidden();
    // A layout on its way out (deleted later) no longer speaks for the page.
    connect(layout, &DesktopTouchLayout::appBarHiddenChanged, this, [this, layout](bool hidden) {
        // m_touchContent is assigned only after this method returns, so a signal sent earlier is
        // dropped too; that is why the state was read directly above.
        if (layout == m_touchContent)
            setAppBarHidden(hidden);
    });
    return layout;
}

QString DesktopPage::statusText() const
{
    // The label keeps its last text while another body is shown, so the body is checked rather
    // than the label.
    return m_shown.body == Body::status ? m_status->text->text() : QString();
}

QString DesktopPage::statusDetail() const
{
    return m_shown.body == Body::status ? m_status->detail->text() : QString();
}

QPushButton *DesktopPage::retryButton() const
{
    return m_status->retry;
}

} // namespace quillon::cloud
