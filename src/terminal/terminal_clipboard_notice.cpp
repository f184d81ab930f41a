// The terminal tab page's part for remote programs' clipboard writes: the
// permission checks, the consent notice it shows and its two buttons.
#include "terminal/terminal_clipboard_notice.h"

#include "terminal/terminal_log.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_view.h"
#include "terminal/terminal_window.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/run_detached.h"
#include "shell/options.h"
#include "ui/clipboard_access.h"
#include "ui/my_theme.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

namespace quillon::terminal {

// ---------------------------------------------------------------- clipboard writes of remote programs

QCoro::Task<bool> completeTerminalClipboardWrite(std::function<bool()> canWrite, QString text,
                                                 std::function<QCoro::Task<void>()> onWritten, ui::ClipboardAccess *clipboard)
{
    // The order matters: a refused canWrite leaves the clipboard untouched, and a refused or
    // failed write leaves onWritten unrun, so nothing is stored for text that was not copied.
    if (!canWrite() || !writeTerminalClipboardPlatform(text, clipboard))
        co_return false;
    // An exception from here reaches the caller although the text is already on the clipboard.
    if (onWritten)
        co_await onWritten();
    co_return true;
}

// Works in two halves: the member serves the notice's own copy action, the loop hands the same
// object to the models of terminal pages already open. Tabs whose widget is no TerminalPage are
// skipped.
void TerminalTabPage::setClipboard(ui::ClipboardAccess *clipboard)
{
    m_clipboard = clipboard;
    for (const shell::TabInfo &tab : m_controller->state.value().tabs) {
        if (auto *page = qobject_cast<TerminalPage *>(m_controller->widget(tab.key)))
            page->model()->clipboard = clipboard;
    }
}

QWidget *TerminalTabPage::clipboardNoticeWidget() const
{
    return m_notice;
}

// Says whether the user could store an answer at all: settings must be enabled and the option must
// not be fixed.
bool TerminalTabPage::canConfigureTerminalClipboardPermission()
{
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    return !core.isDisableSettings() && !shell::Options::instance(m_engine).isOptionFixed(kTerminalClipboardOption);
}

bool TerminalTabPage::canHandleTerminalClipboardWriteRequest()
{
    const QString option = PlatformFFI::instance(m_engine).ffiBind().mainGetLocalOption(kTerminalClipboardOption);
    // The qualifier is needed, since the member of the same name hides the free function. A stored
    // "N" still passes here when the option can be configured; recordBlocked is what turns it
    // down.
    return terminal::canHandleTerminalClipboardWriteRequest(canConfigureTerminalClipboardPermission(), option);
}

// Runs when a write is blocked and again when the user clicks, because the connection, the tab or
// the terminal may have gone in between.
bool TerminalTabPage::canWriteTerminalClipboard(const TerminalTabSource &source)
{
    if (!canHandleTerminalClipboardWriteRequest())
        return false;
    const std::shared_ptr<session::FFI> ffi = TerminalConnectionManager::of(m_engine).getExistingConnection(source.peerId);
    if (!ffi || ffi->isClosed())
        return false;
    // A clipboard permission the peer has not sent counts as granted, and so does a connection
    // without a model.
    if (ffi->ffiModel && !ffi->ffiModel->permissions().value(QStringLiteral("clipboard"), true))
        return false;
    if (!m_controller->widget(source.tabKey))
        return false;
    // The peer id finds the connection; the terminal must still be one of those it holds.
    return ffi->terminalModels().count(source.terminalId) > 0;
}

void TerminalTabPage::handleTerminalClipboardWriteBlocked(const TerminalTabSource &source, const QString &text)
{
    if (m_windowClosing)
        return;
    const QString option = PlatformFFI::instance(m_engine).ffiBind().mainGetLocalOption(kTerminalClipboardOption);
    // A request comes back just when a notice has to appear. With the option empty, a write of "a"
    // shows the notice; "b" arriving before a click replaces the text in place and returns
    // nothing, so the click copies "b".
    const auto request = m_clipboardNotice.recordBlocked([this](const TerminalTabSource &s) { return canWriteTerminalClipboard(s); },
                                                         option, source, text);
    if (request)
        showTerminalClipboardNotice(*request);
}

// A later write that went through makes the pending request of the same source pointless; a notice
// for another source stays.
void TerminalTabPage::handleTerminalClipboardWriteSucceeded(const TerminalTabSource &source)
{
    if (m_clipboardNotice.currentForSource(source))
        closeTerminalClipboardNotice();
}

// Builds the widget, then sets up its teardown in m_noticeCancel. The request is not read here, as
// refreshTerminalClipboardNotice takes the state from the coordinator.
void TerminalTabPage::showTerminalClipboardNotice(const TerminalClipboardNoticeRequest<TerminalTabSource> &)
{
    // One of its kind: a notice still shown goes first.
    if (m_notice)
        delete m_notice.data();
    auto *notice = new QFrame(m_window);
    notice->setObjectName(QStringLiteral("terminalClipboardNotice"));
    notice->setFrameShape(QFrame::StyledPanel);
    notice->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(notice);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    auto *icon = new QLabel(notice);
    icon->setObjectName(QStringLiteral("noticeIcon"));
    auto *text = new QLabel(shell::translate(m_engine, QStringLiteral("terminal-clipboard-write-tip")), notice);
    text->setObjectName(QStringLiteral("noticeText"));
    text->setWordWrap(true);
    auto *negative = new QPushButton(notice);
    negative->setObjectName(QStringLiteral("noticeNegative"));
    auto *positive = new QPushButton(notice);
    positive->setObjectName(QStringLiteral("noticePositive"));
    positive->setDefault(true);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    row->addWidget(negative);
    row->addWidget(positive);
    // The handlers check this before touching the page, so a click does nothing once m_alive has
    // been released.
    const std::weak_ptr<int> alive = m_alive;
    connect(negative, &QPushButton::clicked, this, [this, alive] {
        if (!alive.expired())
            handleTerminalClipboardNegativeAction();
    });
    connect(positive, &QPushButton::clicked, this, [this, alive] {
        if (!alive.expired())
            handleTerminalClipboardPositiveAction();
    });
    m_notice = notice;
    // The coordinator notifies on claim, release and begin of close, which is how the buttons turn
    // grey and come back. The handle is needed to unlisten in the teardown.
    const int listener = m_clipboardNotice.listen([this] { refreshTerminalClipboardNotice(); });
    // The window owns the notice and may delete it first; the guarded pointer then reads null.
    QPointer<QWidget> guard = notice;
    m_noticeCancel = [this, guard, listener] {
        m_clipboardNotice.unlisten(listener);
        if (guard) {
            // A clicked button had the focus: the terminal takes it back.
            const bool hadFocus = guard->isAncestorOf(QApplication::focusWidget());
            guard->hide();
            // Deletion waits for the event loop because the teardown can run inside the clicked
            // signal of one of this widget's own buttons.
            guard->deleteLater();
            const auto &state = m_controller->state.value();
            if (hadFocus && !m_windowClosing && state.selected >= 0 && state.selected < int(state.tabs.size())) {
                if (auto *page = qobject_cast<TerminalPage *>(m_controller->widget(state.tabs[state.selected].key)); page && page->view())
                    page->view()->setFocus(Qt::OtherFocusReason);
            }
        }
        if (m_notice == guard)
            m_notice = nullptr;
        handleTerminalClipboardNoticeClosed();
    };
    // Texts come before placement, since the height is computed from them, and both need m_notice
    // to be set.
    refreshTerminalClipboardNotice();
    placeTerminalClipboardNotice();
    notice->show();
    notice->raise();
}

void TerminalTabPage::refreshTerminalClipboardNotice()
{
    if (!m_notice)
        return;
    const shell::ThemeData &theme = shell::MyTheme::of(m_window);
    QPalette palette = m_notice->palette();
    palette.setColor(QPalette::Window, theme.cardColor);
    palette.setColor(QPalette::WindowText, theme.text);
    m_notice->setPalette(palette);
    if (auto *icon = m_notice->findChild<QLabel *>(QStringLiteral("noticeIcon")))
        icon->setPixmap(shell::shellIcon(shell::ShellIcon::Copy, 20, theme.primary));
    const auto &current = m_clipboardNotice.current();
    const bool asks = current && current->asksPermission;
    // False while an action runs or the notice closes, so both buttons are disabled together.
    const bool enabled = m_clipboardNotice.actionsEnabled();
    if (auto *negative = m_notice->findChild<QPushButton *>(QStringLiteral("noticeNegative"))) {
        negative->setText(shell::translate(m_engine, asks ? QStringLiteral("Decline") : QStringLiteral("Dismiss")));
        negative->setEnabled(enabled);
    }
    if (auto *positive = m_notice->findChild<QPushButton *>(QStringLiteral("noticePositive"))) {
        positive->setText(shell::translate(m_engine, asks ? QStringLiteral("Enable") : QStringLiteral("Copy to clipboard")));
        positive->setEnabled(enabled);
    }
}

void TerminalTabPage::placeTerminalClipboardNotice()
{
    if (!m_notice || !m_window)
        return;
    // Over the top of the pages, below the tab bar.
    int top = 0;
    const auto &tabs = m_controller->state.value().tabs;
    // mapTo needs the window to be an ancestor of the page; otherwise, or without tabs, the notice
    // sits 8 pixels below the window's top.
    if (QWidget *page = tabs.empty() ? nullptr : m_controller->widget(tabs.front().key); page && m_window->isAncestorOf(page))
        top = page->mapTo(m_window, QPoint(0, 0)).y();
    // At most 640 wide, with 12 pixels free on each side in narrow windows: a window of 1000 gives
    // 640 at x 180, one of 400 gives 376 at x 12.
    const int width = std::min(640, std::max(0, m_window->width() - 24));
    m_notice->setFixedWidth(width);
    // The width is fixed first so that the height follows the wrapped text.
    m_notice->adjustSize();
    m_notice->move((m_window->width() - width) / 2, top + 8);
}

void TerminalTabPage::handleTerminalClipboardPositiveAction()
{
    // Claiming marks the notice busy, so a second click gets no request, and new writes cannot
    // replace the text being copied.
    const auto request = m_clipboardNotice.claimCurrentAction();
    if (request)
        session::runDetachedTask(completeTerminalClipboardRequest(*request), QStringLiteral("writing the terminal clipboard"));
}

// The request is taken by value because the coroutine outlives the click handler that started it.
QCoro::Task<void> TerminalTabPage::completeTerminalClipboardRequest(TerminalClipboardNoticeRequest<TerminalTabSource> request)
{
    const std::weak_ptr<int> alive = m_alive;
    engine::Engine *engine = &m_engine;
    std::function<QCoro::Task<void>()> onWritten;
    if (request.asksPermission) {
        // Captures the engine rather than the page, which may be gone by the time the option is
        // stored.
        onWritten = [engine]() -> QCoro::Task<void> {
            co_await PlatformFFI::instance(*engine).ffiBind().mainSetLocalOption(kTerminalClipboardOption, QStringLiteral("Y"));
        };
    }
    bool written = false;
    try {
        written = co_await completeTerminalClipboardWrite(
            [this, alive, source = request.source] { return !alive.expired() && canWriteTerminalClipboard(source); }, request.text,
            std::move(onWritten), m_clipboard);
    } catch (const std::exception &error) {
        termWindowLog(QStringLiteral("[TerminalTabPage] Failed to complete terminal clipboard write: ") + QString::fromUtf8(error.what()));
    }
    // The page may have been destroyed during the await, so no member is touched before this
    // check.
    if (alive.expired())
        co_return;
    // After a failure the buttons work again and the user can retry; after a success the close
    // below marks the notice busy once more.
    m_clipboardNotice.releaseAction();
    if (written)
        closeTerminalClipboardNotice();
}

void TerminalTabPage::handleTerminalClipboardNegativeAction()
{
    const auto request = m_clipboardNotice.claimCurrentAction();
    if (!request)
        return;
    // Declining is stored as "N" and ends later requests; dismissing stores nothing, so the next
    // blocked write can show the notice again.
    if (request->asksPermission)
        session::runDetachedTask(declineTerminalClipboardWrite(), QStringLiteral("declining terminal clipboard writes"));
    else
        closeTerminalClipboardNotice();
}

QCoro::Task<void> TerminalTabPage::declineTerminalClipboardWrite()
{
    const std::weak_ptr<int> alive = m_alive;
    engine::Engine *engine = &m_engine;
    bool saved = false;
    try {
        co_await PlatformFFI::instance(*engine).ffiBind().mainSetLocalOption(kTerminalClipboardOption, QStringLiteral("N"));
        saved = true;
    } catch (const std::exception &error) {
        termWindowLog(QStringLiteral("[TerminalTabPage] Failed to save terminal clipboard permission: ") + QString::fromUtf8(error.what()));
    }
    if (alive.expired())
        co_return;
    // If saving failed, the notice stays open with its buttons enabled.
    m_clipboardNotice.releaseAction();
    if (saved)
        closeTerminalClipboardNotice();
}

void TerminalTabPage::closeTerminalClipboardNotice()
{
    // Does nothing without a visible notice, so repeated calls are harmless. From here on the busy
    // state drops new writes until clear runs.
    if (!m_clipboardNotice.beginClose())
        return;
    if (!m_noticeCancel) {
        termWindowLog(QStringLiteral("[TerminalTabPage] Clipboard notice controller is missing"));
        // Without this reset the state would stay visible and busy, and recordBlocked would refuse
        // all later writes.
        m_clipboardNotice.clear();
        return;
    }
    // The function is moved out before it runs, because its last step resets m_noticeCancel and
    // would otherwise destroy the closure while it executes.
    std::exchange(m_noticeCancel, nullptr)();
}

void TerminalTabPage::closeTerminalClipboardNoticeForTab(const QString &tabKey)
{
    // The request belongs to the newest write, so the tab compared is the one that wrote last.
    const auto &current = m_clipboardNotice.current();
    if (current && current->source.tabKey == tabKey)
        closeTerminalClipboardNotice();
}

// Last step of the teardown: the coordinator is idle again and the next blocked write can open a
// new notice.
void TerminalTabPage::handleTerminalClipboardNoticeClosed()
{
    m_noticeCancel = nullptr;
    m_clipboardNotice.clear();
}

} // namespace quillon::terminal
