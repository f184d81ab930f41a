/*
 * Runs the terminal window: a screen lays out a frame around a tab controller, and each tab holds
 * a page that shows one terminal of a peer. The peer id, an underscore and the terminal id form
 * the key that ties a tab to its page and model. Pages of one peer share a session from
 * TerminalConnectionManager, taken when a page is built and released when it is destroyed. Keys,
 * menus and calls from other windows meet in TerminalTabPage, which picks terminal ids, opens tabs
 * and closes terminals along with them. Work that can outlast its object tests a weak copy of
 * m_alive, or a QPointer, first.
 */
#include "terminal/terminal_window.h"

#include "terminal/terminal_log.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_mouse.h"
#include "terminal/terminal_view.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "dialogs/conn_end_audit_dialog.h"
#include "engine/engine.h"
#include "engine/first_of.h"
#include "engine/multi_window.h"
#include "engine/window_manager.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/run_detached.h"
#include "session/session_clock.h"
#include "shell/deep_links.h"
#include "shell/multi_window_manager.h"
#include "shell/options.h"
#include "shell/window_names.h"
#include "ui/action_icon.h"
#include "ui/clipboard_access.h"
#include "ui/menu_entry.h"
#include "ui/tab_menu_panel.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/svg_icon.h"
#include "ui/translate.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <coroutine>

namespace quillon::terminal {

namespace {

// The peer of a tab key, without the logs of a bad key.
std::optional<QString> termPeerOfKey(const QString &key)
{
    // The last underscore is the cut, so a peer id may hold underscores itself: "a_b_3" gives
    // "a_b". No underscore gives -1 and an empty peer gives 0; both end without a value, which
    // compares unequal to any peer id when tabs are searched or counted.
    const qsizetype cut = key.lastIndexOf(QLatin1Char('_'));
    if (cut <= 0)
        return std::nullopt;
    return key.left(cut);
}

// Closes one tab's session; a failure is logged and ends only that close.
QCoro::Task<void> termCloseLogged(QCoro::Task<void> task, QString key)
{
    // Catching here keeps one failed close from ending the wait in termAllOf, which would
    // otherwise throw at the first failure and leave the later closes unwaited.
    try {
        co_await std::move(task);
    } catch (...) {
        termWindowLog(QStringLiteral("[TerminalTabPage] Session cleanup failed for ") + key + QStringLiteral(": ")
                      + errorText(std::current_exception()));
    }
}

// Ends when every close has ended; they run side by side from their start.
QCoro::Task<void> termAllOf(std::vector<QCoro::Task<void>> closes)
{
    // Waiting in turn costs no extra time, as the tasks are already running: closes of 1 s and 3 s
    // end after about 3 s together, in whichever order they stand.
    for (QCoro::Task<void> &close : closes)
        co_await std::move(close);
}

} // namespace

// ---------------------------------------------------------------- page

TerminalPage::TerminalPage(engine::Engine &engine, TerminalConnectionArguments arguments, int terminalId, QString tabKey,
                           std::shared_ptr<shell::DesktopTabController> controller,
                           std::function<void(const QString &)> onClipboardWriteBlocked,
                           std::function<void(const QString &)> onClipboardWriteSucceeded, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_arguments(std::move(arguments))
    , m_terminalId(terminalId)
    , m_tabKey(std::move(tabKey))
    , m_controller(std::move(controller))
    , m_selection(std::make_unique<TerminalController>())
{
    // The page is not yet in the controller while this runs; createTerminalTab adds it afterwards.
    // Whatever needs the tab to be listed is therefore put off to the event loop.
    setObjectName(QStringLiteral("terminalPage"));
    // The callbacks below hold this weak copy. The destructor resets m_alive first, so a callback
    // that comes late finds it expired and leaves the page alone.
    const std::weak_ptr<int> alive = m_alive;
    // Each change of the tab state is a chance that this tab became the selected one, and the
    // keyboard focus has to follow it. The destructor needs the listener's handle to unlisten.
    m_stateListener = m_controller->state.listen([this, alive](const shell::DesktopTabState &) {
        if (!alive.expired() && selectedHere())
            requestFocusIfSelected();
    });
    m_ffi = TerminalConnectionManager::of(m_engine).getConnection(m_arguments);
    // The model is shared between this page and the session's table of terminal models, so the
    // destructor disposes of it explicitly instead of relying on the last reference.
    m_model = std::make_shared<TerminalModel>(m_ffi, m_terminalId);
    m_model->onClipboardWriteBlocked = std::move(onClipboardWriteBlocked);
    m_model->onClipboardWriteSucceeded = std::move(onClipboardWriteSucceeded);
    termWindowLog(QStringLiteral("[TerminalPage] Terminal model created for terminal ") + QString::number(m_terminalId));

    m_view = new TerminalView(m_model->terminal(), *m_selection, session::SessionClock::of(m_engine), this);
    m_view->setObjectName(QStringLiteral("terminalView"));
    // Focus only once the emulator has a size.
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->onSecondaryButton = [this, alive](QPointF) {
        if (!alive.expired())
            secondaryButton();
    };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    // The first report with both columns and rows above zero turns focus on; until then
    // requestFocusIfSelected gives up because of the NoFocus policy. The cell height is stored on
    // every report, as a changed font changes the padding too.
    m_model->onViewResized = [this, alive](int cols, int rows, int, int) {
        if (alive.expired())
            return;
        m_cellHeight = m_view->cellSize().height();
        if (m_view->focusPolicy() == Qt::NoFocus && cols > 0 && rows > 0) {
            m_view->setFocusPolicy(Qt::StrongFocus);
            requestFocusIfSelected();
        }
        // The padding is set in the next turn of the event loop, outside the view's own resize
        // report, and then uses the cell height stored above.
        QTimer::singleShot(0, this, [this, alive] {
            if (!alive.expired())
                applyPadding();
        });
    };
    m_ffi->registerTerminalModel(m_terminalId, m_model);
    // This goes straight to the controller, without the audit question and the session close that
    // closeTab goes through.
    m_model->onTerminalClosed = [this, alive] {
        if (!alive.expired())
            m_controller->closeBy(m_tabKey);
    };
    QTimer::singleShot(0, this, [this, alive] {
        if (!alive.expired())
            afterFirstFrame();
    });
}

// Tears down in a fixed order: callbacks are disarmed first, then the view goes while the emulator
// and selection it reads still exist, then the model is disposed of, and the session is released
// last because the steps before it still use it.
TerminalPage::~TerminalPage()
{
    m_alive.reset();
    // The view reads the model's emulator and the selection: it goes first.
    delete m_view;
    m_view = nullptr;
    m_controller->state.unlisten(m_stateListener);
    // Only this page's own model is taken out. If another model has since been registered under
    // the same terminal id, the comparison fails and that entry stays.
    const auto &models = m_ffi->terminalModels();
    if (auto it = models.find(m_terminalId); it != models.end() && it->second == m_model)
        m_ffi->unregisterTerminalModel(m_terminalId);
    m_model->dispose();
    TerminalConnectionManager::of(m_engine).releaseConnection(m_arguments.id, m_ffi);
}

// Runs one event loop turn after construction. It reports the peer as selected, then either opens
// this terminal on a session that is already up, leaves the opening to the session's start, or
// shows the connecting dialog for the peer's first terminal.
void TerminalPage::afterFirstFrame()
{
    if (m_controller->onSelected)
        m_controller->onSelected(m_arguments.id);
    TerminalConnectionManager &manager = TerminalConnectionManager::of(m_engine);
    const bool ready = m_ffi->ffiModel->pi.isSet->value();
    if (manager.hasConnection(m_arguments.id) && manager.getTerminalCount(m_arguments.id) > 1) {
        // Another tab connected the peer; until its information arrives the
        // session's own start opens this terminal with the others.
        if (ready)
            session::runDetachedTask(m_model->openTerminal(), QStringLiteral("opening terminal ") + QString::number(m_terminalId));
        return;
    }
    if (ready)
        return;
    // The dialog's cancel action captures the engine and not the page, so it does not depend on
    // the page still being there.
    engine::Engine *engine = &m_engine;
    m_ffi->dialogManager().showLoading(QStringLiteral("Connecting..."),
                                       [engine] { shell::QuillonMultiWindowManager::instance(*engine).closeConnection(); });
}

bool TerminalPage::shown() const
{
    return m_alive && m_view;
}

// The range test also covers the state without a selection and a selected index that runs past the
// tabs, so the key is read only from an existing entry.
bool TerminalPage::selectedHere() const
{
    const shell::DesktopTabState &state = m_controller->state.value();
    return state.selected >= 0 && state.selected < state.tabs.size() && state.tabs.at(state.selected).key == m_tabKey;
}

// Focus is set one turn later, and all conditions are tested again then, because another tab can
// be selected or the page destroyed in between. The view must have left NoFocus, which happens at
// its first real size.
void TerminalPage::requestFocusIfSelected()
{
    if (!shown() || m_view->focusPolicy() == Qt::NoFocus)
        return;
    const std::weak_ptr<int> alive = m_alive;
    QTimer::singleShot(0, this, [this, alive] {
        if (alive.expired() || !shown() || m_view->focusPolicy() == Qt::NoFocus || m_view->hasFocus() || !selectedHere())
            return;
        m_view->setFocus(Qt::OtherFocusReason);
    });
}

// Centres the whole rows that fit by splitting the leftover height between top and bottom. With a
// height of 610 and cells of 20, floor gives 30 rows, 10 is left, and both margins become 5. Where
// the height or cell height is unknown, not finite or not positive, or not even one row fits, the
// fixed margins of 2 are used. The side margins are 5 either way.
QMarginsF TerminalPage::calculatePadding(double height, std::optional<double> cellHeight)
{
    const QMarginsF fallback(5, 2, 5, 2);
    if (!std::isfinite(height) || height <= 0 || !cellHeight || !std::isfinite(*cellHeight) || *cellHeight <= 0)
        return fallback;
    const double rows = std::floor(height / *cellHeight);
    if (rows <= 0)
        return fallback;
    const double rest = height - rows * *cellHeight;
    if (!std::isfinite(rest) || rest < 0)
        return fallback;
    return QMarginsF(5, rest / 2, 5, rest / 2);
}

void TerminalPage::applyPadding()
{
    if (m_view)
        m_view->setPadding(calculatePadding(height(), m_cellHeight));
}

void TerminalPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyPadding();
}

void TerminalPage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), shell::MyTheme::of(this).scaffoldBackground);
}

// Copies when there is a real selection and pastes otherwise. A collapsed selection counts as
// none. A selection whose text is empty is cleared without touching the clipboard, and the click
// ends there without a paste.
void TerminalPage::secondaryButton()
{
    QuillonTerminal &terminal = m_model->terminal();
    if (m_selection->hasSelection() && !m_selection->collapsed(terminal)) {
        const QString text = m_selection->selectedText(terminal);
        if (!text.isEmpty())
            writeTerminalClipboard(text);
        m_selection->clearSelection();
        return;
    }
    const QString text = ui::ClipboardAccess::system().readText();
    if (!text.isEmpty())
        terminal.paste(text);
}

// ---------------------------------------------------------------- tab page

TerminalTabPage::TerminalTabPage(engine::Engine &engine, QJsonObject arguments, QWidget *window, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_arguments(std::move(arguments))
    , m_window(window)
    , m_controller(shell::fileTabController(engine, std::make_shared<shell::DesktopTabController>(shell::DesktopTabType::terminal)))
    , m_windowId(shell::windowIdArgument(m_arguments, engine))
{
    // The callbacks sit in the controller, which is shared and can outlive this object; hence the
    // weak copy in each, and the destructor that sets them to null again.
    const std::weak_ptr<int> alive = m_alive;
    m_controller->onSelected = [this, alive](const QString &key) {
        if (!alive.expired())
            onSelected(key);
    };
    // Forgetting the key frees its place under the limit on restored tabs. The notice belonging to
    // the tab goes as well, and onRemoveId then closes the window if this was the last tab.
    m_controller->onRemoved = [this, alive](int, const QString &key) {
        if (alive.expired())
            return;
        m_restoredTabs.remove(key);
        closeTerminalClipboardNoticeForTab(key);
        onRemoveId();
    };
    m_controller->onCloseWindow = [this, alive] {
        if (!alive.expired())
            session::runDetachedTask(closeWindowFromConnection(), QStringLiteral("closing the terminal window"));
    };
    engine::answerWindowCalls(m_engine, m_windowId, this, &TerminalTabPage::handleCall);
    // The filter sits on the application to see keys before the focused widget does, so
    // eventFilter has to sort out the events of other windows itself.
    qApp->installEventFilter(this);
}

// Undoes the constructor: the event filter, the controller's callbacks and its filing are removed.
// An open clipboard notice is cancelled first, while the members its cancel function may reach
// still exist.
TerminalTabPage::~TerminalTabPage()
{
    qApp->removeEventFilter(this);
    m_windowClosing = true;
    // The exchange empties the member before the function runs, so a cancel that comes back here
    // finds null and the function runs once.
    if (m_noticeCancel)
        std::exchange(m_noticeCancel, nullptr)();
    m_clipboardNotice.clear();
    m_controller->onSelected = nullptr;
    m_controller->onRemoved = nullptr;
    m_controller->onCloseWindow = nullptr;
    shell::unfileTabController(m_engine, m_controller);
}

// Splits a key at its last underscore into peer and terminal id and logs what is wrong with a bad
// one: "a_b_3" gives "a_b" and 3, "_3" has no peer, and "a_x" has no number. Use termPeerOfKey
// where bad keys are expected and should stay out of the log.
std::optional<std::pair<QString, int>> TerminalTabPage::parseTabKey(const QString &key)
{
    const qsizetype cut = key.lastIndexOf(QLatin1Char('_'));
    if (cut <= 0) {
        termWindowLog(QStringLiteral("[TerminalTabPage] Invalid tabKey format: ") + key);
        return std::nullopt;
    }
    bool ok = false;
    const int id = key.mid(cut + 1).toInt(&ok);
    if (!ok) {
        termWindowLog(QStringLiteral("[TerminalTabPage] Invalid terminalId in tabKey: ") + key);
        return std::nullopt;
    }
    return std::make_pair(key.left(cut), id);
}

// Keeps the next free id above the ids taken so far, so a generated id does not meet a requested
// one. With 1 as the next id, taking 5 moves it to 6, and taking 3 afterwards leaves it at 6.
void TerminalTabPage::takeTerminalId(int id)
{
    if (id >= m_nextTerminalId)
        m_nextTerminalId = id + 1;
}

// The alias is looked up when the label is made, so a tab keeps its label if the alias changes
// later. An empty alias falls back to the peer id, as in "abc #2".
QString TerminalTabPage::tabLabel(const QString &peerId, int terminalId) const
{
    const QString alias = PlatformFFI::instance(m_engine).ffiBind().mainGetPeerOptionSync(peerId, QStringLiteral("alias"));
    return (alias.isEmpty() ? peerId : alias) + QStringLiteral(" #") + QString::number(terminalId);
}

void TerminalTabPage::addInitialTab()
{
    const TerminalConnectionArguments arguments = TerminalConnectionArguments::parse(m_arguments);
    if (arguments.id.isEmpty()) {
        termWindowLog(QStringLiteral("[TerminalTabPage] No peer id in the window arguments"));
        return;
    }
    // The next free id is the default. A given id replaces it only if it is a whole number
    // accepted by validTerminalId; 2.5 or a text is logged and ignored, and the tab still opens.
    int id = m_nextTerminalId;
    const QJsonValue given = m_arguments.value(QLatin1String("terminalId"));
    if (!given.isUndefined() && !given.isNull()) {
        const double number = given.toDouble(-1);
        if (given.isDouble() && number == std::floor(number) && validTerminalId(int64_t(number)))
            id = int(number);
        else
            termWindowLog(QStringLiteral("[TerminalTabPage] Terminal id out of range ignored: ") + QString::fromUtf8(QJsonDocument(QJsonArray{given}).toJson(QJsonDocument::Compact)));
    }
    takeTerminalId(id);
    createTerminalTab(arguments, id);
}

// Builds the key, the label, the icons and the page, then adds the tab. Callers have to reserve
// the id with takeTerminalId and rule out an existing tab with the same key beforehand, as neither
// is checked here.
void TerminalTabPage::createTerminalTab(const TerminalConnectionArguments &arguments, int terminalId)
{
    const QString key = arguments.id + QLatin1Char('_') + QString::number(terminalId);
    const TerminalTabSource source{arguments.id, key, terminalId};
    shell::TabInfo tab;
    tab.key = key;
    tab.label = tabLabel(arguments.id, terminalId);
    const QColor iconColor = shell::MyTheme::lightTheme().tabbar.tabIconSelected;
    tab.activeIcon = QIcon(shell::shellIcon(shell::ShellIcon::Terminal, 16, iconColor));
    QColor outlined = iconColor;
    outlined.setAlphaF(0.6);
    tab.inactiveIcon = QIcon(shell::shellIcon(shell::ShellIcon::Terminal, 16, outlined));
    tab.canClose = true;
    const std::weak_ptr<int> alive = m_alive;
    // The key is captured by value, as this can run long after the method has returned. The
    // request goes through closeTab, so the audit question and the terminal's close come before
    // the tab is removed.
    tab.onCloseRequest = [this, alive, key] {
        if (!alive.expired())
            session::runDetachedTask(closeTab(key), QStringLiteral("closing tab ") + key);
    };
    // Decided once: a tab made while the notice cannot be shown never asks.
    std::function<void(const QString &)> blocked;
    if (canHandleTerminalClipboardWriteRequest()) {
        blocked = [this, alive, source](const QString &text) {
            if (!alive.expired())
                handleTerminalClipboardWriteBlocked(source, text);
        };
    }
    auto succeeded = [this, alive, source](const QString &) {
        if (!alive.expired())
            handleTerminalClipboardWriteSucceeded(source);
    };
    auto *page = new TerminalPage(m_engine, arguments, terminalId, key, m_controller, std::move(blocked), std::move(succeeded));
    // Set before the tab is added, so the model has this window's clipboard access by the time the
    // page is in use.
    page->model()->clipboard = m_clipboard;
    tab.page = page;
    m_controller->add(std::move(tab));
}

// Opens another terminal for a peer that already has a tab here, or selects the tab if the
// requested one is open. The peer's existing page supplies the connection arguments; without such
// a page the call does nothing and uses up no id.
void TerminalTabPage::addNewTerminal(const QString &peerId, std::optional<int> terminalId)
{
    TerminalPage *found = nullptr;
    for (const shell::TabInfo &tab : m_controller->state.value().tabs) {
        if (termPeerOfKey(tab.key) == peerId) {
            found = qobject_cast<TerminalPage *>(tab.page.data());
            break;
        }
    }
    if (!found)
        return;
    const int id = terminalId.value_or(m_nextTerminalId);
    if (!terminalId)
        ++m_nextTerminalId;
    takeTerminalId(id);
    const QString key = peerId + QLatin1Char('_') + QString::number(id);
    if (m_controller->indexOf(key) >= 0) {
        m_controller->jumpToByKey(key);
        return;
    }
    // A new terminal of a peer reuses the peer's session through the manager.
    createTerminalTab(found->connection(), id);
}

void TerminalTabPage::addNewTerminalForCurrentPeer()
{
    const std::optional<shell::TabInfo> selected = m_controller->state.value().selectedTabInfo();
    if (!selected)
        return;
    if (const auto parsed = parseTabKey(selected->key))
        addNewTerminal(parsed->first);
}

// Accepts a tab key or a bare peer id, since TerminalPage::afterFirstFrame reports only the id. A
// key that cannot be split is used whole as the peer, and the window title is made from it.
void TerminalTabPage::onSelected(const QString &key)
{
    const QString peer = termPeerOfKey(key).value_or(key);
    if (engine::MultiWindow *plugin = engine::MultiWindow::of(m_engine))
        plugin->setTitle(m_windowId, shell::getWindowNameWithId(peer, PlatformFFI::instance(m_engine).ffiBind(), shell::WindowType::Terminal));
}

void TerminalTabPage::onRemoveId()
{
    if (m_controller->length() == 0)
        closeWindow();
}

void TerminalTabPage::closeWindow()
{
    engine::MultiWindow *plugin = engine::MultiWindow::of(m_engine);
    if (engine::WindowManager *window = plugin ? plugin->windowManager(m_windowId) : nullptr)
        window->close();
}

// Asks, closes the terminal, then removes the tab. m_closingTabs ignores a second request for the
// key while the first is still waiting, for example at the dialog; each path on which this object
// still lives takes the key out again. The key is passed by value because the coroutine needs it
// after its caller has gone on.
QCoro::Task<void> TerminalTabPage::closeTab(QString key)
{
    if (m_closingTabs.contains(key))
        co_return;
    m_closingTabs.insert(key);
    const std::weak_ptr<int> alive = m_alive;
    // Own reference: the dialog gets the controller by reference and must be able to use it even
    // if this object goes away during the wait.
    const std::shared_ptr<shell::DesktopTabController> controller = m_controller;
    try {
        // Counted before the dialog, with the tab being closed included, so 1 means it is the
        // peer's last tab. A key that cannot be parsed leaves the count empty.
        std::optional<int> peerTabCount;
        if (const auto parsed = parseTabKey(key)) {
            int count = 0;
            for (const shell::TabInfo &tab : controller->state.value().tabs)
                count += termPeerOfKey(tab.key) == parsed->first ? 1 : 0;
            peerTabCount = count;
        }
        const bool cancelled = co_await dialogs::desktopTryShowTabAuditDialogCloseCancelled(key, *controller);
        if (alive.expired())
            co_return;
        if (cancelled) {
            m_closingTabs.remove(key);
            co_return;
        }
        // A separate try, so that a failed session close is logged and the tab is still removed
        // below.
        try {
            co_await closeTerminalSessionIfNeeded(key, peerTabCount, false);
        } catch (...) {
            termWindowLog(QStringLiteral("[TerminalTabPage] Session cleanup failed for ") + key + QStringLiteral(": ")
                          + errorText(std::current_exception()));
        }
        if (alive.expired())
            co_return;
        controller->closeBy(key);
    } catch (...) {
        termWindowLog(QStringLiteral("[TerminalTabPage] Error closing tab ") + key + QStringLiteral(": ") + errorText(std::current_exception()));
    }
    if (!alive.expired())
        m_closingTabs.remove(key);
}

// Decides whether closing a tab also closes its terminal. Without the "terminal-persistent" option
// it does. With it, terminals are kept when the whole window closes, and so is the peer's last
// one: of three tabs, the first two closed end their terminals, and the third, with a count of 1,
// leaves its own running.
QCoro::Task<void> TerminalTabPage::closeTerminalSessionIfNeeded(QString key, std::optional<int> peerTabCount, bool persistAll)
{
    // A window that began to close while a tab's dialog was open turns that single close into part
    // of the window's, so a persistent terminal is kept.
    persistAll = persistAll || m_windowClosing;
    const auto parsed = parseTabKey(key);
    if (!parsed)
        co_return;
    const auto &[peer, terminalId] = *parsed;
    const std::shared_ptr<session::FFI> ffi = TerminalConnectionManager::of(m_engine).getExistingConnection(peer);
    if (!ffi)
        co_return;
    if (ffi->core().sessionGetToggleOptionSync(ffi->sessionId, QStringLiteral("terminal-persistent"))) {
        if (persistAll)
            co_return;
        int count = 0;
        if (peerTabCount) {
            count = *peerTabCount;
        } else {
            for (const shell::TabInfo &tab : m_controller->state.value().tabs)
                count += termPeerOfKey(tab.key) == peer ? 1 : 0;
        }
        if (count <= 1)
            co_return;
    }
    const auto &models = ffi->terminalModels();
    const auto it = models.find(terminalId);
    if (it == models.end())
        co_return;
    if (auto model = std::dynamic_pointer_cast<TerminalModel>(it->second))
        co_await model->closeTerminal();
}

// Empties the window and closes the terminals behind its tabs, waiting at most 4 seconds. The flag
// set first stops a running restoreSessions after its pause and makes pending single closes keep
// persistent terminals.
QCoro::Task<void> TerminalTabPage::closeAllTabs()
{
    m_windowClosing = true;
    // The keys are copied because clearing the controller below empties the list they come from.
    QStringList keys;
    for (const shell::TabInfo &tab : m_controller->state.value().tabs)
        keys.append(tab.key);
    if (m_noticeCancel)
        std::exchange(m_noticeCancel, nullptr)();
    m_clipboardNotice.clear();
    // The pages go later: the closes below start while their sessions are still filed.
    m_controller->clear();
    m_restoredTabs.clear();
    std::vector<QCoro::Task<void>> closes;
    for (const QString &key : std::as_const(keys)) {
        // A tab already in closeTab is skipped, since that coroutine closes its terminal itself. A
        // null count is fine here: with persistAll set, the count is not reached.
        if (!m_closingTabs.contains(key))
            closes.push_back(termCloseLogged(closeTerminalSessionIfNeeded(key, std::nullopt, true), key));
    }
    if (closes.empty())
        co_return;
    const auto all = engine::raceTask(termAllOf(std::move(closes)));
    // If the closes have all ended without waiting, no timer is started.
    if (all->isSettled())
        co_return;
    const std::shared_ptr<session::SessionTimer> timer =
        session::SessionClock::of(m_engine).singleShot(std::chrono::seconds(4), [all] { all->expire(); });
    // Resumes when the closes have ended or the timer has expired the race. From here on only
    // local values are used, because this object may have been destroyed during the wait.
    co_await *all;
    timer->cancel();
    if (all->hasExpired())
        termWindowLog(QStringLiteral("[TerminalTabPage] Session cleanup timed out for batch close"));
}

QCoro::Task<void> TerminalTabPage::closeWindowFromConnection()
{
    const std::weak_ptr<int> alive = m_alive;
    co_await closeAllTabs();
    if (!alive.expired())
        closeWindow();
}

// Gives false if the user keeps the window open, and true once the tabs are closed and the window
// may go. If this object vanished during the question, the closes are skipped and the answer is
// still true.
QCoro::Task<bool> TerminalTabPage::handleWindowCloseButton()
{
    const std::weak_ptr<int> alive = m_alive;
    const std::shared_ptr<shell::DesktopTabController> controller = m_controller;
    engine::Engine *engine = &m_engine;
    const bool close = co_await dialogs::confirmClosingTabs(
        m_engine, controller,
        [engine, controller] {
            // The session registered without a tag is preferred; failing that, the one of the
            // first tab's page is used. The function captures the engine and controller instead of
            // this object, so it does not rely on it.
            std::shared_ptr<session::FFI> session = engine->registry().find<session::FFI>();
            if (!session) {
                if (auto *page = qobject_cast<TerminalPage *>(controller->state.value().tabs.first().page.data()))
                    session = page->ffi();
            }
            return session;
        },
        [](const QString &failure) { termWindowLog(QStringLiteral("[TerminalTabPage] The end-of-connection note failed: ") + failure); });
    if (!close)
        co_return false;
    if (!alive.expired())
        co_await closeAllTabs();
    co_return true;
}

// Opens a tab for each announced terminal id that has none yet. The peer must already have a tab
// here, as addNewTerminal takes the connection arguments from it; without one the restore is
// skipped. If the JSON names no peer, the selected tab's peer is used.
QCoro::Task<void> TerminalTabPage::restoreSessions(QString json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (!document.isObject()) {
        termWindowLog(QStringLiteral("Error parsing JSON arguments in _restoreSessions: ")
                      + (error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a JSON object")));
        co_return;
    }
    const QJsonObject object = document.object();
    std::vector<int64_t> ids;
    for (const QJsonValue &item : object.value(QLatin1String("persistent_sessions")).toArray()) {
        // An entry that is not a number yields 0.5 and fails the whole-number test, as 2.5 does;
        // such entries are dropped without a log line.
        const double number = item.toDouble(0.5);
        if (!item.isDouble() || number != std::floor(number))
            continue;
        // Casting a double outside the range of int64_t is undefined, so the number is first
        // limited to 9.0e15 either way. It still has to pass validTerminalId below.
        ids.push_back(int64_t(std::clamp(number, -9.0e15, 9.0e15)));
    }
    std::sort(ids.begin(), ids.end());
    QString peer = object.value(QLatin1String("peer_id")).toString();
    if (peer.isEmpty()) {
        const std::optional<shell::TabInfo> selected = m_controller->state.value().selectedTabInfo();
        if (m_controller->length() == 0 || !selected) {
            termWindowLog(QStringLiteral("[TerminalTabPage] Skip restore: no selected tab"));
            co_return;
        }
        const auto parsed = parseTabKey(selected->key);
        if (!parsed)
            co_return;
        peer = parsed->first;
    }
    QSet<int> existing;
    for (const shell::TabInfo &tab : m_controller->state.value().tabs) {
        const qsizetype cut = tab.key.lastIndexOf(QLatin1Char('_'));
        if (cut > 0 && tab.key.left(cut) == peer) {
            bool ok = false;
            const int id = tab.key.mid(cut + 1).toInt(&ok);
            if (ok)
                existing.insert(id);
        }
    }
    if (existing.isEmpty()) {
        termWindowLog(QStringLiteral("[TerminalTabPage] Skip restore: no seed tab for peer ") + peer);
        co_return;
    }
    const std::weak_ptr<int> alive = m_alive;
    session::SessionClock &clock = session::SessionClock::of(m_engine);
    int added = 0;
    for (const int64_t id : ids) {
        if (!validTerminalId(id)) {
            termWindowLog(QStringLiteral("[TerminalTabPage] Terminal id out of range not restored: ") + QString::number(id));
            continue;
        }
        // The set grows with each tab opened, so it also catches repeats in the list: with tab 3
        // open, the ids 3, 7, 7 open one tab, for 7.
        if (existing.contains(int(id)))
            continue;
        // Per window, not per request: a peer announcing new ids with every
        // open would otherwise add tabs without end.
        if (m_restoredTabs.size() >= kMaxRestoredTabs) {
            termWindowLog(QStringLiteral("[TerminalTabPage] Restore stops at %1 restored terminals").arg(kMaxRestoredTabs));
            break;
        }
        // Tabs are opened 300 ms apart, with no wait before the first, so three new ids take about
        // 600 ms. The window may have closed or this object gone during the pause, so both are
        // tested before going on.
        if (added > 0) {
            co_await clock.sleep(std::chrono::milliseconds(300));
            if (alive.expired() || m_windowClosing)
                co_return;
        }
        existing.insert(int(id));
        addNewTerminal(peer, int(id));
        m_restoredTabs.insert(peer + QLatin1Char('_') + QString::number(id));
        ++added;
    }
}

// Answers calls from other windows by method name. "active_session" returns whether the selected
// tab belongs to the given peer; the other methods, known or not, return an empty value. The
// restore and destroy calls are awaited, so their answer comes after that work.
QCoro::Task<QVariant> TerminalTabPage::handleCall(QString method, QVariant argument, int64_t fromWindowId)
{
    termWindowLog(QStringLiteral("[Remote Terminal] call ") + method + QStringLiteral(" with args ") + shell::redactedCallArgument(argument)
                  + QStringLiteral(" from window ") + QString::number(fromWindowId));
    const std::weak_ptr<int> alive = m_alive;
    if (method == QLatin1String("new_terminal")) {
        const QJsonObject object = QJsonDocument::fromJson(argument.toString().toUtf8()).object();
        const TerminalConnectionArguments arguments = TerminalConnectionArguments::parse(object);
        // Started without waiting, and before the id is checked, so the window comes to the front
        // even when the request is then ignored.
        session::runDetachedTask(shell::QuillonMultiWindowManager::instance(m_engine).windowOnTop(int(m_windowId)), QStringLiteral("windowOnTop"));
        if (arguments.id.isEmpty()) {
            termWindowLog(QStringLiteral("[Remote Terminal] new_terminal without a peer id ignored"));
            co_return QVariant();
        }
        int id = m_nextTerminalId;
        const QJsonValue given = object.value(QLatin1String("terminalId"));
        const double number = given.toDouble(-1);
        if (given.isDouble() && number == std::floor(number) && validTerminalId(int64_t(number))) {
            id = int(number);
        } else {
            // A missing id is normal and stays unlogged; an unusable one is logged. Both use the
            // next free id: if that is 4, this tab gets 4 and the next becomes 5. takeTerminalId
            // then changes nothing, whereas a given 9 would make it 10.
            if (!given.isUndefined() && !given.isNull())
                termWindowLog(QStringLiteral("[Remote Terminal] Terminal id out of range ignored"));
            ++m_nextTerminalId;
        }
        takeTerminalId(id);
        const QString key = arguments.id + QLatin1Char('_') + QString::number(id);
        if (m_controller->indexOf(key) >= 0)
            m_controller->jumpToByKey(key);
        else
            createTerminalTab(arguments, id);
    } else if (method == QLatin1String("restore_terminal_sessions")) {
        co_await restoreSessions(argument.toString());
    } else if (method == QLatin1String("onDestroy")) {
        co_await closeAllTabs();
    } else if (method == QLatin1String("rebuild")) {
        shell::QuillonMultiWindowManager::instance(m_engine).reloadCurrentWindow();
    } else if (method == QLatin1String("active_session")) {
        const std::optional<shell::TabInfo> selected = m_controller->state.value().selectedTabInfo();
        const bool active = selected && termPeerOfKey(selected->key) == argument.toString();
        if (active)
            session::runDetachedTask(shell::QuillonMultiWindowManager::instance(m_engine).windowOnTop(int(m_windowId)),
                                     QStringLiteral("windowOnTop"));
        co_return QVariant(active);
    }
    co_return QVariant();
}

// Returns true if the key was used up and must not reach the terminal. Held keys are refused, so
// one long press does not open or close a row of tabs.
bool TerminalTabPage::handleKey(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat)
{
    if (autoRepeat)
        return false;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool alt = modifiers & Qt::AltModifier;
    const int length = m_controller->length();
    const int selected = m_controller->state.value().selected;
    if (ctrl && shift && key == Qt::Key_T) {
        addNewTerminalForCurrentPeer();
        return true;
    }
    if (ctrl && shift && key == Qt::Key_W) {
        // The last tab is not closed by key; the press goes on to the terminal instead.
        if (length <= 1)
            return false;
        if (const auto tab = m_controller->state.value().selectedTabInfo())
            session::runDetachedTask(closeTab(tab->key), QStringLiteral("closing tab ") + tab->key);
        return true;
    }
    if (alt && key == Qt::Key_Left) {
        // At the first tab there is nowhere to go, yet the key still counts as handled and the
        // terminal does not see it. The right arrow does the same at the last tab.
        if (selected > 0 && selected < length)
            m_controller->jumpTo(selected - 1);
        return true;
    }
    if (alt && key == Qt::Key_Right) {
        if (selected >= 0 && selected < length - 1)
            m_controller->jumpTo(selected + 1);
        return true;
    }
    // The main row's digits only: a keypad digit goes to the terminal.
    if (ctrl && key >= Qt::Key_1 && key <= Qt::Key_9 && !(modifiers & Qt::KeypadModifier)) {
        // The digit counts tabs from 1: with three tabs, Ctrl+3 jumps to index 2, while Ctrl+4 is
        // left to the terminal.
        const int n = key - Qt::Key_0;
        if (n > length)
            return false;
        m_controller->jumpTo(n - 1);
        return true;
    }
    return false;
}

bool TerminalTabPage::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Resize && m_notice && watched == m_window)
        placeTerminalClipboardNotice();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // The filter sees the whole application, so events for widgets outside this window pass
    // through untouched.
    if (!widget || !m_window || (widget != m_window && !m_window->isAncestorOf(widget)))
        return false;
    // An unhandled key passes each parent on its way up; only handled keys act, at their first stop.
    auto *keyEvent = static_cast<QKeyEvent *>(event);
    if (type == QEvent::ShortcutOverride) {
        // Kept from the shortcuts, so the key press comes to the handler.
        const bool ours = !keyEvent->isAutoRepeat()
            && (((keyEvent->modifiers() & Qt::ControlModifier) && (keyEvent->modifiers() & Qt::ShiftModifier)
                 && (keyEvent->key() == Qt::Key_T || keyEvent->key() == Qt::Key_W))
                || ((keyEvent->modifiers() & Qt::AltModifier) && (keyEvent->key() == Qt::Key_Left || keyEvent->key() == Qt::Key_Right))
                || ((keyEvent->modifiers() & Qt::ControlModifier) && keyEvent->key() >= Qt::Key_1 && keyEvent->key() <= Qt::Key_9
                    && !(keyEvent->modifiers() & Qt::KeypadModifier)));
        if (ours)
            event->accept();
        // Accepting is enough to turn the event into a key press; false lets the override itself
        // travel on as usual.
        return false;
    }
    if (handleKey(keyEvent->key(), keyEvent->modifiers(), keyEvent->isAutoRepeat())) {
        event->accept();
        return true;
    }
    return false;
}

// Builds the menu of one tab, or returns null for a key that cannot be parsed. The entries work on
// the tab's peer rather than on its terminal, so they act alike on all tabs of that peer.
QWidget *TerminalTabPage::buildTabMenu(const QString &key, std::function<void()> close)
{
    const auto parsed = parseTabKey(key);
    if (!parsed)
        return nullptr;
    const QString peer = parsed->first;
    engine::Engine *engine = &m_engine;
    const std::weak_ptr<int> alive = m_alive;
    const QMargins padding(8, 0, 5, 0);
    shell::MenuEntries entries;
    entries.append(std::make_shared<shell::MenuEntryButton>(
        shell::MenuEntryButton::text(shell::translate(m_engine, QStringLiteral("New tab"))),
        [this, alive, peer, close] {
            if (alive.expired())
                return;
            addNewTerminal(peer);
            // Every popup of the window closes: the menu and a shown notice.
            if (m_noticeCancel)
                std::exchange(m_noticeCancel, nullptr)();
            close();
        },
        padding));
    entries.append(std::make_shared<shell::MenuEntryDivider>());
    const QString tag = termTagOf(peer);
    auto toggle = std::make_shared<shell::MenuEntrySwitch>(
        shell::translate(m_engine, QStringLiteral("Keep terminal sessions on disconnect")),
        [engine, tag]() -> QCoro::Task<bool> {
            // The session is looked up by tag on each use, because it can end while the menu is
            // open. Without a session the switch reads as off and switching it does nothing.
            auto ffi = engine->registry().find<session::FFI>(tag);
            co_return ffi && ffi->core().sessionGetToggleOptionSync(ffi->sessionId, QStringLiteral("terminal-persistent"));
        },
        [engine, tag](bool) -> QCoro::Task<void> {
            if (auto ffi = engine->registry().find<session::FFI>(tag))
                co_await ffi->core().sessionToggleOption(ffi->sessionId, QStringLiteral("terminal-persistent"));
        });
    toggle->padding = padding;
    entries.append(toggle);
    return shell::buildTabMenuPanel(QStringLiteral("terminalTabMenu"), entries, m_controller->widget(key));
}

// The frame holds these callbacks, so they reach this object through a QPointer and do nothing
// once it is gone; the menu builder then returns null.
shell::DesktopTabOptions TerminalTabPage::frameOptions()
{
    shell::DesktopTabOptions options;
    QPointer<TerminalTabPage> self = this;
    options.onWindowCloseButton = shell::closeButtonAsking(this, &TerminalTabPage::handleWindowCloseButton, true);
    options.selectedBorderColor = QColor::fromRgba(0xFF463BD6);
    options.tabMenuBuilder = [self](const QString &key, std::function<void()> close) -> QWidget * {
        return self ? self->buildTabMenu(key, std::move(close)) : nullptr;
    };
    auto *add = new shell::ActionIcon(m_engine, QStringLiteral("New tab"), shell::TabbarGlyph::add, [self] {
        if (self)
            self->addNewTerminalForCurrentPeer();
    });
    add->setObjectName(QStringLiteral("terminalAddTab"));
    options.tail = add;
    return options;
}

// Puts the parts together in order: the tab page comes first because the frame is built from its
// controller and options, and the first tab is added last, when the frame is already attached to
// the controller. The screen is also the window whose keys the tab page filters.
DesktopTerminalScreen::DesktopTerminalScreen(engine::Engine &engine, const QJsonObject &arguments, const TerminalFrameBuilder &frameBuilder,
                                             QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktopTerminalScreen"));
    m_tabPage = new TerminalTabPage(engine, arguments, this, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frameBuilder(m_tabPage->controller(), m_tabPage->frameOptions()));
    m_tabPage->addInitialTab();
}

} // namespace quillon::terminal
