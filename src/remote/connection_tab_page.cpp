/*
 * Runs the tabs of one session window: it answers calls from other windows, opens and closes tabs
 * and supplies the parts the window's frame is built from. A WindowKindTraits value tells the page
 * what kind of window it serves, so the same code makes pages, finds sessions and names calls
 * through its hooks. Opening calls reach handleCall, go through addTab into the shared tab
 * controller, and come back through onSelected and onRemoveId, which keep the title, shared states
 * and tab count in step. Work that may finish after the page is gone holds a weak copy of m_alive
 * and tests it before touching the page.
 */
#include "remote/connection_tab_page.h"

#include "remote/connection_tab_entry.h"
#include "remote/remote_log.h"
#include "remote/remote_menu_entry.h"
#include "remote/remote_page.h"
#include "remote/session_host_page.h"
#include "remote/session_shortcut_actions.h"
#include "remote/toolbar/tab_toolbar_state.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "dialogs/conn_end_audit_dialog.h"
#include "engine/engine.h"
#include "engine/multi_window.h"
#include "engine/window_manager.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/image_model.h"
#include "session/session_clock.h"
#include "shell/app_parts.h"
#include "shell/multi_window_manager.h"
#include "shell/options.h"
#include "shell/shared_states.h"
#include "shell/state_global.h"
#include "shell/window_frames.h"
#include "ui/action_icon.h"
#include "ui/menu_entry.h"
#include "ui/tab_menu_panel.h"
#include "ui/my_theme.h"
#include "ui/shared_helpers.h"
#include "ui/translate.h"
#include "dialogs/session_action_dialogs.h"
#include "ui/overlay_dialog_manager.h"
#include "session/run_detached.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QVBoxLayout>

namespace quillon::remote {

namespace {

// Window calls carry their arguments as JSON text. Text that does not parse, or that holds
// something other than an object, gives an empty object, so callers see missing keys instead of an
// error.
QJsonObject tabObjectOf(const QVariant &argument)
{
    return QJsonDocument::fromJson(argument.toString().toUtf8()).object();
}

// Starts a task nobody waits for. The text in what is wrapped without being copied here, so
// callers pass string literals.
QCoro::Task<void> tabPageDetached(QCoro::Task<void> task, const char *what)
{
    return session::runDetachedTask(std::move(task), QLatin1String(what), &lcRemote);
}

} // namespace

// The hooks for remote desktop windows. Each takes a plain QWidget and casts it to SessionPage
// itself, so a page of another type gives no session and shows no display.
WindowKindTraits remoteDesktopKind()
{
    WindowKindTraits kind;
    kind.windowType = shell::WindowType::RemoteDesktop;
    kind.tabType = shell::DesktopTabType::remoteScreen;
    kind.openingMethod = QStringLiteral("new_remote_desktop");
    kind.makePage = [](engine::Engine &engine, const TabArguments &arguments, std::shared_ptr<ToolbarState> toolbar,
                       std::shared_ptr<shell::DesktopTabController> controller) -> QWidget * {
        return makeRemotePage(engine, arguments, std::move(toolbar), std::move(controller));
    };
    kind.sessionOf = [](QWidget *page) -> std::shared_ptr<session::FFI> {
        auto *host = qobject_cast<SessionPage *>(page);
        return host ? host->ffi() : nullptr;
    };
    kind.showsDisplay = [](QWidget *page, int display) {
        auto *host = qobject_cast<SessionPage *>(page);
        return host && host->ffi()->ffiModel->pi.currentDisplay == display;
    };
    // Through the app's parts, which tests may replace.
    kind.windowCoords = [](QWidget *page) {
        // Looked up at each call, not when the kind is built, so a function put in later still
        // takes effect. An empty one falls back to remoteWindowCoords.
        const auto &coords = shell::appParts().remoteWindowCoords;
        return coords ? coords(page) : remoteWindowCoords(page);
    };
    return kind;
}

// Files the controller, takes window id and display from the arguments, then hooks up the
// callbacks and window calls. It adds no tab: addInitialTab does that once the frame exists.
ConnectionTabPage::ConnectionTabPage(engine::Engine &engine, QJsonObject arguments, WindowKindTraits kind, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_arguments(std::move(arguments))
    , m_kind(std::move(kind))
{
    m_controller = std::make_shared<shell::DesktopTabController>(m_kind.tabType);
    shell::fileTabController(m_engine, m_controller);
    if (m_kind.screenTabParts) {
        shell::RemoteCountState::init(m_engine.registry());
        // Counts the window's first tab ahead of time; updateRemoteCount later replaces the 1 with
        // the controller's real length.
        shell::RemoteCountState::find(m_engine.registry())->set(1);
    }
    // Without a windowId in the arguments the page answers for the engine's own window.
    m_windowId = tabIntegerOf(m_arguments, "windowId").value_or(m_engine.windowId());
    if (const auto display = tabIntegerOf(m_arguments, "display"))
        m_display = int(*display);
    const std::optional<QRect> screenRect = shell::parseParamScreenRect(m_arguments);
    // A screen rectangle in the arguments means the window starts in full screen. The move itself
    // runs detached, so the constructor returns without waiting for it.
    m_fullscreenStart = screenRect.has_value();
    if (screenRect) {
        if (shell::WindowFrames *frames = shell::WindowFrames::find(m_engine))
            tabPageDetached(frames->tryMoveToScreenAndSetFullscreen(screenRect), "moving to the given screen");
    }
    // The controller is shared and may outlive this page. The token expires together with m_alive,
    // and a callback that finds it expired returns before it uses this.
    const std::weak_ptr<int> alive = m_alive;
    m_controller->onSelected = [this, alive](const QString &key) {
        if (!alive.expired())
            onSelected(key);
    };
    m_controller->onRemoved = [this, alive](int, const QString &key) {
        if (!alive.expired())
            onRemoveId(key);
    };
    engine::answerWindowCalls(m_engine, m_windowId, this, &ConnectionTabPage::handleCall);
}

// While this body runs m_alive still exists, so the token alone would not stop a callback here.
// That is why the timers are cancelled and the controller's callbacks emptied by hand.
ConnectionTabPage::~ConnectionTabPage()
{
    if (m_closeTimer)
        m_closeTimer->cancel();
    for (const auto &timer : m_timers)
        timer->cancel();
    m_controller->onSelected = nullptr;
    m_controller->onRemoved = nullptr;
    shell::unfileTabController(m_engine, m_controller);
}

// Opens the tab the window was started with. Arguments without a text id open none, and a session
// id that is no UUID is logged and dropped.
void ConnectionTabPage::addInitialTab()
{
    if (!m_arguments.value(QLatin1String("id")).isString())
        return;
    const std::optional<TabArguments> tab = TabArguments::parse(m_arguments);
    if (!tab) {
        qCWarning(lcRemote) << "no tab for a session id that is no UUID:" << m_arguments.value(QLatin1String("session_id"));
        return;
    }
    addTab(*tab);
    if (m_kind.screenTabParts)
        updateRemoteCount();
}

// Returns true when a new tab was made and false when the peer already has one. In that case the
// controller gets an entry holding only the key, and neither a page nor a toolbar state is
// created.
bool ConnectionTabPage::addTab(const TabArguments &arguments)
{
    // Filed before the page and the strip entry are made. buildTabMenu looks it up under the same
    // id, and onRemoveId takes it away again.
    if (m_kind.screenTabParts)
        shell::ConnectionTypeState::init(m_engine.registry(), arguments.id);
    if (m_controller->indexOf(arguments.id) >= 0) {
        m_controller->add(shell::TabInfo{.key = arguments.id});
        return false;
    }
    // Stays null for kinds without screen tab parts, and makePage then receives the null pointer.
    std::shared_ptr<ToolbarState> toolbar;
    if (m_kind.screenTabParts)
        toolbar = std::make_shared<ToolbarState>(PlatformFFI::instance(m_engine).ffiBind());
    shell::TabInfo tab;
    tab.key = arguments.id;
    tab.label = arguments.id;
    tab.canClose = true;
    if (m_kind.decorateTab)
        m_kind.decorateTab(tab);
    const std::weak_ptr<int> alive = m_alive;
    // A copy, because the close request can come long after the arguments reference has ended.
    const QString key = arguments.id;
    tab.onCloseRequest = [this, alive, key] {
        if (!alive.expired())
            closeTab(key);
    };
    // The toolbar is passed as a copy of the shared pointer, so the page and m_toolbars hold the
    // same state, and a change made from the tab menu reaches the page's toolbar too.
    tab.page = m_kind.makePage(m_engine, arguments, toolbar, m_controller);
    if (toolbar)
        m_toolbars.insert(key, toolbar);
    m_controller->add(std::move(tab));
    return true;
}

// Closes one tab after the end-of-connection dialog had its say. The key is taken by value because
// the coroutine goes on after its caller has returned.
QCoro::Task<void> ConnectionTabPage::closeTab(QString key)
{
    const std::weak_ptr<int> alive = m_alive;
    // The dialog gets a plain reference to the controller, so this copy keeps it alive until the
    // wait is over, even if the page goes meanwhile.
    const std::shared_ptr<shell::DesktopTabController> controller = m_controller;
    bool cancelled = false;
    try {
        cancelled = co_await dialogs::desktopTryShowTabAuditDialogCloseCancelled(key, *controller);
    } catch (const std::exception &e) {
        // A failed note leaves cancelled at false, so the tab is still closed: an error in the
        // dialog must not trap the user in a session.
        qCWarning(lcRemote) << "the end-of-connection note failed:" << e.what();
    }
    if (cancelled || alive.expired())
        co_return;
    controller->closeBy(key);
}

// Makes the selected tab the current one for the core, the window title and the unread count. A
// key that is no longer in the strip is ignored.
void ConnectionTabPage::onSelected(const QString &key)
{
    const int index = m_controller->indexOf(key);
    if (index < 0)
        return;
    const shell::TabInfo tab = m_controller->state.value().tabs.at(index);
    QuillonImpl &core = PlatformFFI::instance(m_engine).ffiBind();
    // The && binds tighter than the ?:, so sessionOf is called only for screen kinds that have the
    // hook; otherwise the session is null and the core is not told.
    if (auto session = m_kind.screenTabParts && m_kind.sessionOf ? m_kind.sessionOf(tab.page) : nullptr)
        tabPageDetached(core.setCurSessionId(session->sessionId), "setCurSessionId");
    if (engine::MultiWindow *plugin = engine::MultiWindow::of(m_engine))
        plugin->setTitle(m_windowId, shell::getWindowNameWithId(tab.label, core, m_kind.windowType));
    if (!m_kind.screenTabParts)
        return;
    try {
        // find throws when no counter is filed for this peer. There is nothing to reset then, so
        // the exception is swallowed.
        shell::UnreadChatCountState::find(m_engine.registry(), key)->set(0);
    } catch (const shell::SharedStateMissing &) {
    }
}

// Cleans up after a removed tab. Both the length test and updateRemoteCount rely on the controller
// having dropped the tab before it calls this.
void ConnectionTabPage::onRemoveId(const QString &key)
{
    // Placed before the check for screen parts, so a window of another kind also closes when its
    // last tab goes.
    if (m_controller->length() == 0)
        loopCloseWindow(0);
    if (!m_kind.screenTabParts)
        return;
    shell::ConnectionTypeState::remove(m_engine.registry(), key);
    auto &state = shell::StateGlobal::instance(m_engine);
    // The map is updated only when it holds the key, so removing a tab that never used relative
    // mouse mode leaves the state untouched.
    if (m_kind.relativeMouseMode && state.relativeMouseModeState.value().contains(key))
        state.relativeMouseModeState.update([&key](QHash<QString, bool> &map) { map.remove(key); });
    m_toolbars.remove(key);
    updateRemoteCount();
}

void ConnectionTabPage::updateRemoteCount()
{
    shell::RemoteCountState::init(m_engine.registry());
    shell::RemoteCountState::find(m_engine.registry())->set(m_controller->length());
}

// Each attempt: stop once a tab came back or the window is hidden, else
// ask the window to close and look again a little later.
void ConnectionTabPage::loopCloseWindow(int attempt)
{
    // Drops a retry that is still pending, so two chains of attempts never run side by side, for
    // example when a tab is added and removed again within one interval.
    if (m_closeTimer)
        m_closeTimer->cancel();
    m_closeTimer.reset();
    // Attempts count from 0, so the window is asked to close at most kCloseAttempts times, the
    // last time with attempt equal to kCloseAttempts - 1.
    if (attempt >= kCloseAttempts || m_controller->length() > 0)
        return;
    engine::MultiWindow *plugin = engine::MultiWindow::of(m_engine);
    engine::WindowManager *window = plugin ? plugin->windowManager(m_windowId) : nullptr;
    // Only a window that was found and is hidden ends the loop. When no window is found nothing is
    // closed, but the next attempt looks for it again.
    if (window && !window->isVisible())
        return;
    if (window)
        window->close();
    const std::weak_ptr<int> alive = m_alive;
    m_closeTimer = session::SessionClock::of(m_engine).singleShot(kCloseInterval, [this, alive, attempt] {
        if (!alive.expired())
            loopCloseWindow(attempt + 1);
    });
}

// Prepares a call's argument for the log. {"id":"7","password":"x"} becomes
// {"id":"7","password":"***"}; text without one of the listed keys comes back exactly as it was
// received, not rewritten.
QString ConnectionTabPage::loggableArgument(const QVariant &argument)
{
    const QString text = argument.toString();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return text;
    QJsonObject object = document.object();
    bool masked = false;
    for (const char *key : {"password", "connToken", "switch_uuid"}) {
        if (object.contains(QLatin1String(key))) {
            object.insert(QLatin1String(key), QStringLiteral("***"));
            masked = true;
        }
    }
    return masked ? QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) : text;
}

// Returns the cached peer data of a tab's session, or nothing, with a warning, when the tab or its
// session is missing. With "close" set it also gives the tab up, so the session can move to the
// asking window.
std::optional<QString> ConnectionTabPage::cachedSessionData(const QJsonObject &arguments)
{
    const QString id = arguments.value(QLatin1String("id")).toString();
    const int index = m_controller->indexOf(id);
    std::shared_ptr<session::FFI> session;
    if (index >= 0 && m_kind.sessionOf)
        session = m_kind.sessionOf(m_controller->state.value().tabs.at(index).page);
    if (!session) {
        qCWarning(lcRemote).noquote().nospace() << "Failed to get cached session data: "
                                                << (index < 0 ? QStringLiteral("no tab of ") + id : QStringLiteral("no session of ") + id);
        return std::nullopt;
    }
    // Read before the tab is closed below, since closing it may take the page and its session
    // away.
    const QString data = session->ffiModel->cachedPeerData.toString();
    if (arguments.value(QLatin1String("close")).toBool(false)) {
        // The session goes on in the window that asked. A host page keeps its
        // own flag; other pages read the window's table when they go.
        if (auto *host = qobject_cast<SessionPage *>(m_controller->state.value().tabs.at(index).page.data()))
            host->keepSessionOpen();
        else
            CloseSessionOnDispose::of(m_engine, m_kind.windowType)->keepOpen(id);
        // Must come after the keep-open mark above: the page going away would otherwise end the
        // session the other window is about to take over.
        m_controller->closeBy(id);
    }
    return data;
}

void ConnectionTabPage::bringToFront()
{
    tabPageDetached(shell::QuillonMultiWindowManager::instance(m_engine).windowOnTop(int(m_windowId)), "windowOnTop");
}

// Leaves full screen, places the window for its new tab and then raises it. Handle it as a chain
// of waits: the page or the tab can vanish at each one, so tabStillThere is asked again every
// time.
QCoro::Task<void> ConnectionTabPage::placeForNewTab(QJsonObject arguments, int tabsBefore)
{
    const std::weak_ptr<int> alive = m_alive;
    auto &state = shell::StateGlobal::instance(m_engine);
    if (state.fullscreen().value()) {
        if (engine::MultiWindow *plugin = engine::MultiWindow::of(m_engine))
            plugin->setFullScreen(m_windowId, false);
        state.setFullscreen(false, false);
    }
    // A window closed before its new tab was placed stays closed: neither
    // placed nor raised again for a tab that is gone.
    const QString key = arguments.value(QLatin1String("id")).toString();
    // alive is tested first and && stops there, so m_controller is not read through a page that
    // has been destroyed.
    auto tabStillThere = [this, alive, key] { return !alive.expired() && m_controller->indexOf(key) >= 0; };
    if (!tabStillThere())
        co_return;
    if (shell::WindowFrames *frames = shell::WindowFrames::find(m_engine)) {
        const std::optional<int64_t> display = tabIntegerOf(arguments, "display");
        co_await frames->setNewConnectWindowFrame(m_windowId, arguments.value(QLatin1String("id")).toString(), tabsBefore,
                                                  m_kind.windowType,
                                                  // -1 stands for all displays: no offset.
                                                  display && *display >= 0 ? std::optional<int>(int(*display)) : std::nullopt,
                                                  shell::parseParamScreenRect(arguments));
    }
    // The page may have gone while the frame was being set, and the lines below use m_engine and
    // m_timers.
    if (!tabStillThere())
        co_return;
    auto timer = session::SessionClock::of(m_engine).singleShot(kOnTopDelay, [this, tabStillThere] {
        if (tabStillThere())
            bringToFront();
    });
    // Kept so that the destructor can cancel the raise if it is still waiting.
    m_timers.push_back(std::move(timer));
}

// Answers a call from another window. An invalid QVariant means there is no answer. The order of
// the branches matters: those above the screenTabParts cut-off serve every kind, those below only
// screen kinds.
QCoro::Task<QVariant> ConnectionTabPage::handleCall(QString method, QVariant argument, int64_t fromWindowId)
{
    qCInfo(lcRemote).noquote().nospace() << m_kind.callLogName << " call " << method << " with args " << loggableArgument(argument)
                                         << " from window " << fromWindowId
                                         << (m_kind.logCalledWindow ? QStringLiteral(" to ") + QString::number(m_windowId) : QString());
    // Branches that return early skip the count update at the end; those that only fill reply fall
    // through to it.
    QVariant reply;
    if (method == m_kind.openingMethod && !m_kind.screenTabParts) {
        const QJsonObject arguments = tabObjectOf(argument);
        const std::optional<TabArguments> tab = TabArguments::parse(arguments);
        // These windows are raised at once and even when the arguments turn out unusable; screen
        // kinds are raised later, by placeForNewTab.
        bringToFront();
        if (!tab || tab->id.isEmpty())
            qCWarning(lcRemote) << "a new session without a peer id was ignored";
        else
            addTab(*tab);
    } else if (method == m_kind.openingMethod) {
        const QJsonObject arguments = tabObjectOf(argument);
        const std::optional<TabArguments> tab = TabArguments::parse(arguments);
        if (!tab) {
            qCWarning(lcRemote) << "no tab for a session id that is no UUID:" << arguments.value(QLatin1String("session_id"));
        } else if (tab->id.isEmpty()) {
            qCWarning(lcRemote) << "a new session without a peer id was ignored";
        } else {
            // Must be read before addTab. A window with two tabs passes 2, while reading it
            // afterwards would give 3 for a new peer.
            const int tabsBefore = m_controller->length();
            const std::weak_ptr<int> alive = m_alive;
            // Placed once the tab is in.
            auto timer = session::SessionClock::of(m_engine).singleShot(std::chrono::milliseconds(0), [this, alive, arguments, tabsBefore] {
                if (!alive.expired())
                    tabPageDetached(placeForNewTab(arguments, tabsBefore), "placing the window");
            });
            m_timers.push_back(std::move(timer));
            addTab(*tab);
        }
    } else if (method == QLatin1String("onDestroy")) {
        m_controller->clear();
    } else if (method == QLatin1String("rebuild")) {
        shell::QuillonMultiWindowManager::instance(m_engine).reloadCurrentWindow();
    } else if (!m_kind.screenTabParts) {
        // Other calls are only logged.
        co_return reply;
    } else if (method == QLatin1String("active_session")) {
        const bool found = m_controller->jumpToByKey(argument.toString());
        if (found)
            bringToFront();
        co_return found;
    } else if (method == QLatin1String("active_display_session")) {
        const QJsonObject arguments = tabObjectOf(argument);
        const QJsonValue display = arguments.value(QLatin1String("display"));
        bool found = false;
        // A missing or non-numeric display answers false without searching the tabs.
        if (display.isDouble()) {
            const int wanted = display.toInt();
            const auto shows = m_kind.showsDisplay;
            found = m_controller->jumpToByKeyAndDisplay(arguments.value(QLatin1String("id")).toString(),
                                                        [shows, wanted](QWidget *page) { return shows && shows(page, wanted); });
        }
        if (found)
            bringToFront();
        co_return found;
    } else if (method == QLatin1String("get_remote_list")) {
        QStringList keys;
        // The keys in strip order, so tabs a and b give "a,b" and an empty strip gives an empty
        // string.
        for (const shell::TabInfo &tab : m_controller->state.value().tabs)
            keys.append(tab.key);
        co_return keys.join(QLatin1Char(','));
    } else if (method == QLatin1String("get_session_id_list")) {
        QStringList items;
        for (const shell::TabInfo &tab : m_controller->state.value().tabs) {
            const auto session = m_kind.sessionOf ? m_kind.sessionOf(tab.page) : nullptr;
            // Pairs of key and session id, such as "a,s1;b,s2". A tab without a session keeps its
            // comma, as in "a,", so each item still splits in two.
            items.append(tab.key + QLatin1Char(',') + (session ? session->sessionId : QString()));
        }
        co_return items.join(QLatin1Char(';'));
    } else if (method == QLatin1String("get_cached_session_data")) {
        // When no data is found reply stays invalid, which lets the caller tell a failure from
        // empty data.
        if (const std::optional<QString> data = cachedSessionData(tabObjectOf(argument)))
            reply = *data;
    } else if (method == QLatin1String("remote_window_coords")) {
        const std::optional<shell::TabInfo> selected = m_controller->state.value().selectedTabInfo();
        if (selected && selected->page && m_kind.windowCoords) {
            if (const std::optional<QString> coords = m_kind.windowCoords(selected->page))
                reply = *coords;
        }
    } else if (method == QLatin1String("set_fullscreen")) {
        // Only the exact text "true" turns full screen on; everything else turns it off.
        shell::StateGlobal::instance(m_engine).setFullscreen(argument.toString() == QLatin1String("true"));
    }
    // "disable_grab_keyboard" and unknown methods do nothing.
    if (m_kind.screenTabParts)
        updateRemoteCount();
    co_return reply;
}

// Asks before the whole window closes and returns the answer. The controller and the engine
// pointer are copied out first, so nothing after the wait reads a member of a page that may be
// gone.
QCoro::Task<bool> ConnectionTabPage::handleWindowCloseButton()
{
    const std::weak_ptr<int> alive = m_alive;
    const std::shared_ptr<shell::DesktopTabController> controller = m_controller;
    // Taken before the dialog. With one tab or none a confirmed close clears the strip even if the
    // page has gone; with several the page must still be alive.
    const int count = controller->length();
    engine::Engine *engine = &m_engine;
    const bool close = co_await dialogs::confirmClosingTabs(
        m_engine, controller, [engine] { return engine->registry().find<session::FFI>(); },
        [](const QString &failure) { qCWarning(lcRemote).noquote() << QStringLiteral("the end-of-connection note failed:") << failure; });
    // A page gone while its tabs' confirmation showed leaves them be.
    if (close && (count <= 1 || !alive.expired()))
        controller->clear();
    co_return close;
}

// Collects what the frame needs from this page. The lambdas keep plain pointers to the engine and
// the core, so both must outlive the frame.
shell::DesktopTabOptions ConnectionTabPage::frameOptions()
{
    shell::DesktopTabOptions options;
    QPointer<ConnectionTabPage> self = this;
    options.onWindowCloseButton = shell::closeButtonAsking(this, &ConnectionTabPage::handleWindowCloseButton, true);
    options.selectedBorderColor = QColor::fromRgba(0xFF463BD6);
    QuillonImpl *core = &PlatformFFI::instance(m_engine).ffiBind();
    options.labelGetter = [core](const QString &label) { return shell::tablabelGetter(*core, label); };
    engine::Engine *engine = &m_engine;
    if (m_kind.screenTabParts) {
        options.tabMenuBuilder = [self](const QString &key, std::function<void()> close) -> QWidget * {
            return self ? self->buildTabMenu(key, std::move(close)) : nullptr;
        };
        options.tabBuilder = [engine](const QString &key, QWidget *icon, QWidget *label, shell::TabThemeConf) -> QWidget * {
            return new ConnectionTabEntry(*engine, key, icon, label);
        };
    }
    // Created without a parent, so whoever receives the options has to take the widget over. Each
    // call makes a new one.
    auto *tail = new QWidget;
    auto *row = new QHBoxLayout(tail);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Copied so that the hint's check works without going back to this page.
    const auto sessionOf = m_kind.sessionOf;
    if (m_kind.relativeMouseMode)
        row->addWidget(new RelativeMouseModeHint(m_engine, m_controller, [sessionOf](QWidget *page) { return sessionOf && sessionOf(page); }));
    row->addWidget(shell::makeAddButton(m_engine, [engine] {
        // The inner coroutine gets the engine as a parameter, not a capture. Parameters are copied
        // into the coroutine's frame, while captures live in the temporary lambda and would dangle
        // after the first wait.
        tabPageDetached(
            [](engine::Engine *e) -> QCoro::Task<void> {
                co_await shell::QuillonMultiWindowManager::instance(*e).call(shell::WindowType::Main, QStringLiteral("main_window_on_top"), QString());
            }(engine),
            "main_window_on_top");
    }));
    options.tail = tail;
    return options;
}

// Builds the menu for one tab afresh, so its entries reflect the state at that moment. A null
// return means the tab has no menu yet. Entries act later, so they capture copies, shared or weak
// pointers, or the guarded page.
QWidget *ConnectionTabPage::buildTabMenu(const QString &key, std::function<void()> close)
{
    const int index = m_controller->indexOf(key);
    if (index < 0 || !m_kind.sessionOf)
        return nullptr;
    const std::shared_ptr<session::FFI> session = m_kind.sessionOf(m_controller->state.value().tabs.at(index).page);
    std::shared_ptr<shell::ConnectionType> type;
    try {
        // A missing entry leaves type null, which the check below treats like a connection that is
        // not ready.
        type = shell::ConnectionTypeState::find(m_engine.registry(), key);
    } catch (const shell::SharedStateMissing &) {
    }
    // Not before the peer told who it is and the connection icon shows.
    if (!session || !session->ffiModel->pi.isSet->value() || !type || !type->isValid())
        return nullptr;
    const std::shared_ptr<ToolbarState> toolbar = toolbarState(key);
    const session::PeerInfo &pi = session->ffiModel->pi;
    const QString sessionId = session->sessionId;
    const std::weak_ptr<int> alive = m_alive;
    engine::Engine *engine = &m_engine;
    // The inner key is the text to translate and hides the outer key, which is the tab's peer id.
    auto text = [engine](const char *key) { return shell::MenuEntryButton::text(shell::translate(*engine, QString::fromLatin1(key))); };
    const QMargins padding(8, 0, 5, 0);
    shell::MenuEntries entries;
    if (toolbar) {
        entries.append(std::make_shared<shell::MenuEntryButton>(
            text(toolbar->hide.value() ? "Show Toolbar" : "Hide Toolbar"),
            [toolbar, sessionId, close] {
                toolbar->switchHide(sessionId);
                close();
            },
            padding));
    }
    // Moving the only tab out would just leave an empty window behind, so the entry needs at least
    // two.
    if (m_controller->length() > 1) {
        // Window id, peer id, session id and window type name, joined by commas in this order; for
        // window 3 and peer a the text starts with "3,a,".
        const QString argument = QString::number(m_windowId) + QLatin1Char(',') + key + QLatin1Char(',') + sessionId + QLatin1Char(',')
            + shell::windowTypeName(m_kind.windowType);
        entries.append(std::make_shared<shell::MenuEntryButton>(
            text("Move tab to new window"),
            [engine, argument, close] {
                // The strings and the close function are passed as parameters so that they live in
                // the coroutine's frame. done runs only after the call has come back.
                tabPageDetached(
                    [](engine::Engine *e, QString arg, std::function<void()> done) -> QCoro::Task<void> {
                        co_await shell::QuillonMultiWindowManager::instance(*e).call(shell::WindowType::Main, QStringLiteral("move_tab_to_new_window"), arg);
                        done();
                    }(engine, argument, close),
                    "move_tab_to_new_window");
            },
            padding));
    }
    const session::Permissions &grants = session->ffiModel->permissions();
    static const QStringList kRestartable{QStringLiteral("Linux"), QStringLiteral("Windows"), QStringLiteral("Mac OS")};
    // A permission that is absent from the map counts as granted; only an explicit false hides the
    // entry. The same holds for "keyboard" below.
    if (m_kind.controlTabEntries && grants.value(QStringLiteral("restart"), true) && kRestartable.contains(pi.platform)) {
        // Weak, so an open menu does not keep a finished session alive. If the session has ended
        // by the time of the click, the menu closes and nothing else happens.
        const std::weak_ptr<session::FFI> weak = session;
        entries.append(std::make_shared<shell::MenuEntryButton>(
            text("Restart remote device"),
            [weak, key, close] {
                close();
                if (auto ffi = weak.lock())
                    tabPageDetached(dialogs::showRestartRemoteDevice(ffi->ffiModel->pi, key, ffi->sessionId, ffi->dialogManager()),
                                    "showRestartRemoteDevice");
            },
            padding));
    }
    if (m_kind.controlTabEntries && grants.value(QStringLiteral("keyboard"), true) && !session->ffiModel->viewOnly) {
        entries.append(RemoteMenuEntry::insertLock(m_engine, sessionId, close));
        if (pi.platform == QLatin1String("Linux") || pi.sasEnabled)
            entries.append(RemoteMenuEntry::insertCtrlAltDel(m_engine, sessionId, close));
    }
    entries.append(std::make_shared<shell::MenuEntryDivider>());
    entries.append(std::make_shared<shell::MenuEntryButton>(
        text("Copy Fingerprint"),
        [engine, key, close] {
            close();
            // Looked up at the click, not when the menu is built, so a fingerprint that arrived in
            // between is used. With none on file the empty string is passed on.
            QString fingerprint;
            try {
                fingerprint = shell::FingerprintState::find(engine->registry(), key)->value();
            } catch (const shell::SharedStateMissing &) {
            }
            shell::onCopyFingerprint(*engine, fingerprint);
        },
        padding));
    entries.append(std::make_shared<shell::MenuEntryButton>(
        text("Close"),
        [this, alive, key, close] {
            if (!alive.expired())
                closeTab(key);
            close();
        },
        padding));
    // The entries take the colours of the window the tab is in.
    return shell::buildTabMenuPanel(QStringLiteral("remoteTabMenu"), entries, m_controller->state.value().tabs.at(index).page);
}

// Builds the inside of a session window. The input source is set up before the page exists, and
// the first tab is added last, when the frame is already joined to the controller.
ConnectionTabPage *setUpSessionScreen(engine::Engine &engine, QWidget *screen, const std::function<ConnectionTabPage *()> &makeTabPage,
                                      const SessionFrameBuilder &frameBuilder)
{
    QuillonImpl &core = PlatformFFI::instance(engine).ffiBind();
    core.mainInitInputSource();
    shell::StateGlobal::instance(engine).getInputSource(true);
    ConnectionTabPage *tabPage = makeTabPage();
    auto *layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frameBuilder(tabPage->controller(), tabPage->frameOptions()));
    tabPage->addInitialTab();
    return tabPage;
}

// The tab page becomes a QObject child of the screen and is deleted with it. Capturing by
// reference works because setUpSessionScreen calls the maker before it returns.
DesktopRemoteScreen::DesktopRemoteScreen(engine::Engine &engine, const QJsonObject &arguments, const FrameBuilder &frameBuilder,
                                         QWidget *parent)
    : QWidget(parent)
{
    m_tabPage = setUpSessionScreen(
        engine, this, [&] { return new ConnectionTabPage(engine, arguments, remoteDesktopKind(), this); }, frameBuilder);
}

} // namespace quillon::remote
