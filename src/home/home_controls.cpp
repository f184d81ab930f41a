/*
 * The controls here react to events and timers rather than to direct calls. A poll is a chain of
 * single-shot timers: each firing arms the next one and then runs the action, while the clock's
 * lifetime token tells whether the clock may still be touched. The theme follower filters a
 * widget's events and applies styles only when light and dark swap. A notice is a label laid over
 * the window, which a timer on the session clock removes.
 */
#include "home/home_controls.h"

#include "session/session_clock.h"
#include "ui/my_theme.h"

#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPointer>

#include <optional>

namespace quillon::home {

LinkButton::LinkButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(false);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setColor(QColor());
}

// An invalid colour, as the constructor passes, leaves the colour rule out of the sheet. HexArgb
// keeps the alpha, and each call replaces the whole sheet.
void LinkButton::setColor(const QColor &color)
{
    const QString colour = color.isValid() ? QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)) : QString();
    setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0px; margin: 0px; min-height: 0px; "
                                 "min-width: 0px; text-decoration: underline; %1 }")
                      .arg(colour));
}

ClockPoll::ClockPoll(session::SessionClock &clock, std::chrono::milliseconds interval, std::function<void()> action)
    : m_clock(clock)
    , m_clockAlive(clock.lifetime())
    , m_interval(interval)
    , m_action(std::move(action))
{
}

ClockPoll::~ClockPoll()
{
    stop();
}

void ClockPoll::start()
{
    if (m_active)
        return;
    m_active = true;
    schedule(std::chrono::milliseconds(0));
}

// An expired clock is left alone, since m_clock is a plain reference and would dangle. A second
// call finds no timer to cancel.
void ClockPoll::stop()
{
    m_active = false;
    if (m_timer && !m_clockAlive.expired())
        m_timer->cancel();
    m_timer.reset();
}

void ClockPoll::schedule(std::chrono::milliseconds delay)
{
    if (m_clockAlive.expired())
        return;
    m_timer = m_clock.singleShot(delay, [this] {
        if (!m_active)
            return;
        // Arms the next run before the action, so that a stop() inside the action cancels it. With
        // an interval of 1000 ms, runs start near 0, 1000 and 2000 ms.
        schedule(m_interval);
        m_action();
    });
}

namespace {

class ThemeFollower : public QObject
{
public:
    ThemeFollower(QWidget *widget, std::function<void()> apply) : QObject(widget), m_widget(widget), m_apply(std::move(apply))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto type = event->type();
        if (watched == m_widget && (type == QEvent::Show || type == QEvent::StyleChange || type == QEvent::PaletteChange)) {
            const bool dark = shell::MyTheme::of(m_widget).dark;
            if (!m_applied || *m_applied != dark) {
                // Stored before the call: styles set by m_apply can send StyleChange back to this
                // filter, and the equal value ends the recursion.
                m_applied = dark;
                m_apply();
            }
        }
        return false;
    }

private:
    QWidget *m_widget;
    std::function<void()> m_apply;
    std::optional<bool> m_applied;
};

} // namespace

void followTheme(QWidget *widget, std::function<void()> apply)
{
    new ThemeFollower(widget, std::move(apply));
}

void showNotice(QWidget *context, const QString &text, session::SessionClock &clock, std::chrono::milliseconds duration)
{
    QWidget *top = context ? context->window() : nullptr;
    if (!top)
        return;
    auto *notice = new QLabel(text, top);
    notice->setObjectName(QStringLiteral("statusNotice"));
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    notice->setAlignment(Qt::AlignCenter);
    notice->setStyleSheet(QStringLiteral("QLabel { background: rgba(50, 50, 50, 235); color: white; border-radius: 6px; padding: 10px 16px; }"));
    // A window 600 wide allows 560; one 220 wide gives 200, not 180.
    notice->setMaximumWidth(qMax(200, top->width() - 40));
    notice->adjustSize();
    notice->move((top->width() - notice->width()) / 2, top->height() - notice->height() - 16);
    notice->show();
    notice->raise();
    // The label is the window's child and may be destroyed before the timer fires.
    QPointer<QLabel> guard(notice);
    clock.singleShot(duration, [guard] {
        if (guard)
            guard->deleteLater();
    });
}

QFont monospaceFont(int pixelSize)
{
    QFont font = QFontDatabase::families().contains(QStringLiteral("Consolas")) ? QFont(QStringLiteral("Consolas"))
                                                                               : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace quillon::home
