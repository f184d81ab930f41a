// Small controls of the home tab: a text link that is a button (keyboard
// reachable), the window-wide periodic poll on the session clock, the short
// notices at the bottom of the window and the font IDs are shown in.
#pragma once

#include <QPushButton>

#include <chrono>
#include <functional>
#include <memory>

namespace quillon::session {
class SessionClock;
class SessionTimer;
} // namespace quillon::session

namespace quillon::home {

// An underlined text that runs an action when clicked or pressed.
class LinkButton : public QPushButton
{
    Q_OBJECT

public:
    explicit LinkButton(const QString &text = {}, QWidget *parent = nullptr);
    void setColor(const QColor &color);
};

// Runs action after a zero delay and then every interval on the clock,
// without waiting for earlier runs, until stop() or the poll goes.
class ClockPoll
{
public:
    ClockPoll(session::SessionClock &clock, std::chrono::milliseconds interval, std::function<void()> action);
    ~ClockPoll();
    ClockPoll(const ClockPoll &) = delete;
    ClockPoll &operator=(const ClockPoll &) = delete;

    void start();
    void stop();
    bool isActive() const { return m_active; }

private:
    void schedule(std::chrono::milliseconds delay);

    session::SessionClock &m_clock;
    std::weak_ptr<void> m_clockAlive;
    std::chrono::milliseconds m_interval;
    std::function<void()> m_action;
    std::shared_ptr<session::SessionTimer> m_timer;
    bool m_active = false;
};

// Runs apply when widget is first shown and whenever the theme around it
// turns light or dark (styles computed before the widget had its window
// are taken again).
void followTheme(QWidget *widget, std::function<void()> apply);

// The monospace font IDs and passwords are shown in, at pixelSize.
QFont monospaceFont(int pixelSize);

// A transient message at the bottom of context's window for duration.
void showNotice(QWidget *context, const QString &text, session::SessionClock &clock,
                std::chrono::milliseconds duration = std::chrono::milliseconds(4000));

} // namespace quillon::home
