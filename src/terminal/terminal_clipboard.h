// Clipboard writes that remote terminal programs ask for: the permission
// rule, and the state of the one consent notice a terminal window shows
// for them (which request it acts on, and whether a button is at work).
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace quillon::terminal {

enum class TerminalClipboardWritePermission { allowed, denied, unconfigured };

inline const QString kTerminalClipboardOption = QStringLiteral("allow-terminal-clipboard-write");

// option: the local option ("Y", "N" or empty); canPrompt: the tab can
// show the consent notice.
inline TerminalClipboardWritePermission terminalClipboardWritePermission(const QString &option, bool canPrompt, bool peerAllowsClipboard)
{
    if (!peerAllowsClipboard)
        return TerminalClipboardWritePermission::denied;
    if (option == QLatin1String("Y"))
        return TerminalClipboardWritePermission::allowed;
    if (option.isEmpty() && canPrompt)
        return TerminalClipboardWritePermission::unconfigured;
    return TerminalClipboardWritePermission::denied;
}

inline bool canHandleTerminalClipboardWriteRequest(bool canConfigure, const QString &option)
{
    return canConfigure || option == QLatin1String("Y");
}

template<typename Source>
struct TerminalClipboardNoticeRequest
{
    Source source;
    QString text;
    bool asksPermission = false; // "Enable" stores the option; else only the write needs a click
};

// idle (not visible), asking (visible) and working (visible and busy: a
// button's action runs or the notice closes; new writes are dropped).
template<typename Source>
class TerminalClipboardNoticeCoordinator
{
public:
    using Request = TerminalClipboardNoticeRequest<Source>;

    const std::optional<Request> &current() const { return m_current; }
    bool visible() const { return m_visible; }
    bool busy() const { return m_busy; }
    bool actionsEnabled() const { return m_visible && !m_busy && m_current.has_value(); }

    int listen(std::function<void()> listener)
    {
        m_listeners.emplace(m_nextListener, std::move(listener));
        return m_nextListener++;
    }
    void unlisten(int handle) { m_listeners.erase(handle); }

    // The request to show, when the notice is to be shown now; an already
    // shown notice takes the newest write in place.
    template<typename CanWrite>
    std::optional<Request> recordBlocked(CanWrite &&canWrite, const QString &option, const Source &source, const QString &text)
    {
        if (!canWrite(source) || (option != QLatin1String("Y") && !option.isEmpty()))
            return std::nullopt;
        if (m_visible && m_busy)
            return std::nullopt;
        const bool asks = m_visible && m_current ? m_current->asksPermission : option.isEmpty();
        m_current = Request{source, text, asks};
        if (m_visible)
            return std::nullopt;
        m_visible = true;
        return m_current;
    }

    std::optional<Request> currentForSource(const Source &source) const
    {
        if (m_current && m_current->source == source)
            return m_current;
        return std::nullopt;
    }

    std::optional<Request> claimCurrentAction()
    {
        if (!actionsEnabled())
            return std::nullopt;
        m_busy = true;
        notify();
        return m_current;
    }

    void releaseAction()
    {
        if (!m_busy)
            return;
        m_busy = false;
        notify();
    }

    bool beginClose()
    {
        if (!m_visible)
            return false;
        m_busy = true;
        notify();
        return true;
    }

    void clear()
    {
        m_current.reset();
        m_visible = false;
        m_busy = false;
    }

private:
    void notify()
    {
        const auto listeners = m_listeners;
        for (const auto &[handle, listener] : listeners) {
            if (m_listeners.count(handle))
                listener();
        }
    }

    std::optional<Request> m_current;
    bool m_visible = false;
    bool m_busy = false;
    std::map<int, std::function<void()>> m_listeners;
    int m_nextListener = 1;
};

} // namespace quillon::terminal
