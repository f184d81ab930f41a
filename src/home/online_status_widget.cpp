/*
 * Draws the status line from two shared values, the stop flag and the service status, and rebuilds
 * dot, text and link when either changes. The poll calls updateStatus(), which writes the core's
 * answer to the shared state, and the listeners set in the constructor then call rebuild(). In the
 * device-ID form the start link works the same way, through the stop flag. Polls and starts are
 * coroutines that can outlast the widget, so after a wait they test m_alive or a QPointer before
 * they touch a member.
 */
#include "home/online_status_widget.h"

#include "bridge/core_platform_forms.h"
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "home/home_controls.h"
#include "home/home_log.h"
#include "session/session_clock.h"
#include "shell/desktop_tab_page.h"
#include "shell/options.h"
#include "shell/state_global.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/translate.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace quillon::home {

namespace {

// The product's web site; its "/pricing" page tells how to set up a server.
constexpr const char *kPricingPage = "https://tavelin.org/pricing";

const QColor kOrange = QColor::fromRgba(0xFFF5853B);
const QColor kGreen = QColor::fromRgba(0xFF32BEA6);
const QColor kRed = QColor::fromRgba(0xFFE04F5F);

// A plain painted circle. The colour is a bare field with no setter, so whoever changes it must
// call update() or the old colour stays on screen.
class Dot : public QWidget
{
public:
    explicit Dot(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("statusDot"));
        setFixedSize(8, 8);
    }
    QColor color;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(rect());
    }
};

// A notReady answer leaves the switch and shares the last return with any value outside the enum,
// so an unexpected value reads as not ready.
shell::SvcStatus toSvcStatus(forms::SvcStatus status)
{
    switch (status) {
    case forms::SvcStatus::ready: return shell::SvcStatus::ready;
    case forms::SvcStatus::connecting: return shell::SvcStatus::connecting;
    case forms::SvcStatus::notReady: break;
    }
    return shell::SvcStatus::notReady;
}

} // namespace

OnlineStatusWidget::OnlineStatusWidget(engine::Engine &engine, bool incomingOnly, std::function<void()> onSvcStatusBuilt, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_incomingOnly(incomingOnly)
    , m_onSvcStatusBuilt(std::move(onSvcStatusBuilt))
    , m_dot(new Dot(this))
    , m_text(new QLabel(this))
    , m_startLink(new LinkButton(QString(), this))
{
    setObjectName(QStringLiteral("OnlineStatusWidget"));
    m_text->setObjectName(QStringLiteral("statusText"));
    m_startLink->setObjectName(QStringLiteral("startServiceLink"));
    m_serviceStopped = engine.registry().findValue<bool>(QString::fromLatin1(shell::kStopServiceTag));
    // When the flag is not registered, a private one that starts as false takes its place, so
    // later reads and the destructor need no null test.
    if (!m_serviceStopped)
        m_serviceStopped = std::make_shared<engine::Observable<bool>>(false);
    // The listeners and the poll hold this token weakly, so a call that arrives after the
    // destructor has reset it does nothing.
    std::weak_ptr<int> alive = m_alive;
    m_stoppedListener = m_serviceStopped->listen([this, alive](const bool &) {
        if (!alive.expired())
            rebuild();
    });
    m_statusListener = shell::StateGlobal::instance(engine).svcStatus.listen([this, alive](const shell::SvcStatus &) {
        if (!alive.expired())
            rebuild();
    });
    m_text->setTextFormat(Qt::RichText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(m_text, &QLabel::linkActivated, this, [this] {
        // Nothing happens when the system cannot open it.
        shell::openWebLink(m_engine, QString::fromLatin1(kPricingPage));
    });
    connect(m_startLink, &QPushButton::clicked, this, &OnlineStatusWidget::onStartLink);
    if (incomingOnly) {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 4, 0, 4);
        column->setSpacing(4);
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(m_dot, 0, Qt::AlignVCenter);
        m_text->setFixedWidth(226);
        row->addWidget(m_text);
        row->addStretch(1);
        column->addLayout(row);
        column->addWidget(m_startLink, 0, Qt::AlignLeft);
    } else {
        setMinimumHeight(42);
        // A longer status (the set-up link) wraps; it never widens the panel.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(m_dot, 0, Qt::AlignVCenter);
        m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(m_text, 1);
        row->addWidget(m_startLink);
    }
    m_poll = std::make_unique<ClockPoll>(session::SessionClock::of(engine), kPollInterval, [this, alive] {
        if (!alive.expired())
            updateStatus();
    });
    // Fills the line before the first poll answers. The owner's callback therefore runs once while
    // this constructor is still running.
    rebuild();
    // For as long as the bar lives, shown or not: the settings page locks
    // itself by the connection count this poll keeps current, and the main
    // window may open on another tab and never show this one.
    m_poll->start();
}

OnlineStatusWidget::~OnlineStatusWidget()
{
    // The token goes first, so that a poll still waiting for the core ends when it resumes,
    // without touching the destroyed widget.
    m_alive.reset();
    m_poll->stop();
    m_serviceStopped->unlisten(m_stoppedListener);
    if (auto state = m_engine.registry().find<shell::StateGlobal>())
        state->svcStatus.unlisten(m_statusListener);
}

bool OnlineStatusWidget::polling() const
{
    return m_poll->isActive();
}

shell::SvcStatus OnlineStatusWidget::status() const
{
    return shell::StateGlobal::instance(m_engine).svcStatus.value();
}

QColor OnlineStatusWidget::dotColor() const
{
    // The stop flag outranks the status: a stopped service shows orange even while the last known
    // status is ready. Otherwise connecting is orange, ready green and the rest red.
    if (m_serviceStopped->value() || status() == shell::SvcStatus::connecting)
        return kOrange;
    return status() == shell::SvcStatus::ready ? kGreen : kRed;
}

void OnlineStatusWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::StyleChange)
        rebuild();
}

void OnlineStatusWidget::rebuild()
{
    static_cast<Dot *>(m_dot)->color = dotColor();
    m_dot->update();
    // Runs before m_status is assigned, so a callback that reads statusText() gets the text of the
    // previous build.
    if (m_onSvcStatusBuilt)
        m_onSvcStatusBuilt();
    const bool stopped = m_serviceStopped->value();
    const shell::SvcStatus now = status();
    QString text;
    if (m_incomingOnly) {
        if (stopped)
            text = shell::translate(m_engine, QStringLiteral("Service is not running"));
        else if (now == shell::SvcStatus::ready)
            text = shell::translate(m_engine, QStringLiteral("Ready"));
        else if (now == shell::SvcStatus::connecting)
            text = shell::translate(m_engine, QStringLiteral("connecting_status"));
        else
            text = shell::translate(m_engine, QStringLiteral("not_ready_status"));
    } else {
        if (stopped)
            text = shell::translate(m_engine, QStringLiteral("设备 ID 服务已暂停"));
        else if (now == shell::SvcStatus::ready)
            text = shell::translate(m_engine, QStringLiteral("设备 ID 已就绪"));
        else if (now == shell::SvcStatus::connecting)
            text = shell::translate(m_engine, QStringLiteral("设备 ID 正在连接"));
        else
            text = shell::translate(m_engine, QStringLiteral("设备 ID 无法连接"));
    }
    m_status = text;
    // The set-up link needs all four: the device-ID form, a service that is not stopped, a ready
    // status and the public server. m_usingPublicServer starts true, so the link can show before
    // the first answer about the server.
    m_setupShown = !m_incomingOnly && !stopped && now == shell::SvcStatus::ready && m_usingPublicServer;
    const QColor linkColour = shell::MyTheme::of(this).dark ? QColor::fromRgba(0xFFB8B1FF) : QColor::fromRgba(0xFF5949D6);
    // The label takes rich text, so translations are escaped and a less-than sign in one cannot
    // open a tag. The link's target is only a trigger: the click handler ignores it and opens the
    // pricing page. In the dark theme name() gives "#b8b1ff" for the style.
    QString shown = text.toHtmlEscaped();
    if (m_setupShown)
        shown += QStringLiteral(", <a href=\"pricing\" style=\"color: %1;\">%2</a>")
                     .arg(linkColour.name(), shell::translate(m_engine, QStringLiteral("setup_server_tip")).toHtmlEscaped());
    m_text->setText(shown);
    m_startLink->setVisible(stopped);
    if (m_incomingOnly)
        m_startLink->setText(shell::translate(m_engine, QStringLiteral("Start service")));
    else
        m_startLink->setText(m_startingService ? shell::translate(m_engine, QStringLiteral("正在开启…"))
                                               : shell::translate(m_engine, QStringLiteral("开启设备 ID 服务")));
    m_startLink->setColor(linkColour);
}

QCoro::Task<void> OnlineStatusWidget::updateStatus()
{
    // The token and the engine are copied to locals because members cannot be read once the widget
    // has gone during a wait.
    std::weak_ptr<int> alive = m_alive;
    engine::Engine &engine = m_engine;
    QuillonImpl &core = PlatformFFI::instance(engine).ffiBind();
    try {
        const std::optional<forms::ConnectStatus> answer = forms::parseConnectStatus(co_await core.mainGetConnectStatus());
        // Not a status: this poll ends, the next tries again.
        if (!answer || alive.expired())
            co_return;
        auto &state = shell::StateGlobal::instance(engine);
        // Setting the shared status redraws the line through the constructor's listener; this
        // method calls rebuild() itself only when the answer about the server changes.
        state.svcStatus.set(toSvcStatus(answer->svcStatus()));
        const bool publicServer = co_await core.mainIsUsingPublicServer();
        if (alive.expired())
            co_return;
        if (publicServer != m_usingPublicServer) {
            m_usingPublicServer = publicServer;
            rebuild();
        }
        // An answer without a count leaves the last count standing, rather than reading as zero.
        if (answer->videoConnCount)
            state.videoConnCount.set(int(*answer->videoConnCount));
    } catch (const std::exception &error) {
        qCDebug(lcHome) << "status poll:" << error.what();
    }
}

void OnlineStatusWidget::onStartLink()
{
    if (m_incomingOnly) {
        // The next polls show whether it came up.
        shell::start_service(m_engine, true);
        return;
    }
    // One start at a time: clicks during the reads are dropped until startDeviceIdService() clears
    // the flag.
    if (m_startingService)
        return;
    startDeviceIdService();
}

QCoro::Task<void> OnlineStatusWidget::startDeviceIdService()
{
    QPointer<OnlineStatusWidget> self(this);
    engine::Engine &engine = m_engine;
    session::SessionClock &clock = session::SessionClock::of(engine);
    m_startingService = true;
    rebuild();
    try {
        co_await shell::start_service(engine, true);
        bool stopped = true;
        // Up to 12 reads, each followed by a wait of 1000 ms while the option still says stopped,
        // so a service that never comes up is reported after about 12 seconds plus the time of the
        // reads.
        for (int read = 0; read < kStartReads; ++read) {
            // Gone from the screen: it counts as still stopped.
            if (!self || !self->isVisible())
                break;
            stopped = co_await shell::Options::instance(engine).mainGetBoolOption(QString::fromLatin1(shell::kStopServiceTag));
            if (!stopped)
                break;
            if (!co_await session::sleepFor(clock, kStartReadGap))
                co_return;
        }
        if (!self)
            co_return;
        // When the widget is hidden the watch is given up: the shared stop flag keeps its old
        // value and no notice appears.
        if (self->isVisible()) {
            self->m_serviceStopped->set(stopped);
            if (stopped)
                showNotice(self, shell::translate(engine, QStringLiteral("设备 ID 服务未开启，请确认 Windows 权限后重试。")), clock);
        }
    } catch (const std::exception &error) {
        qCWarning(lcHome) << "start the service:" << error.what();
        if (self && self->isVisible())
            showNotice(self, shell::translate(engine, QStringLiteral("无法启动设备 ID 服务，请重试。")), clock);
    }
    if (!self)
        co_return;
    // Also when hidden meanwhile: shown again, the link must work.
    self->m_startingService = false;
    self->rebuild();
}

} // namespace quillon::home
