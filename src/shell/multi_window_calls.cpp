// The answers of each window to the calls of the multi-window plug-in, and
// the tab frame's side of the protocol.
#include "multi_window_manager.h"

#include "engine/engine.h"
#include "engine/multi_window.h"
#include "engine/window_manager.h"
#include "ui/desktop_tab.h"
#include "ui/desktop_tab_controller.h"
#include "ui/translate.h"
#include "shell/app_parts.h"
#include "shell/shell_log.h"
#include "shell/state_global.h"
#include "shell/window_frames.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quillon::shell {

namespace {

// The title handed to sessionTabPage for a new tab. The switch has no default, so compilers that
// check enum switches can point out a window type added later.
QString kindTitle(WindowType type)
{
    switch (type) {
    case WindowType::RemoteDesktop: return uiKey("Remote Desktop");
    case WindowType::FileTransfer: return uiKey("File Transfer");
    case WindowType::ViewCamera: return uiKey("View Camera");
    case WindowType::PortForward: return uiKey("Port Forward");
    case WindowType::Terminal: return uiKey("Terminal");
    case WindowType::Main:
    case WindowType::Unknown: break;
    }
    return QString();
}

// Each session window accepts the opening call of its own kind alone. A remote window sent
// "new_terminal" passes every test in handle() and answers a null QVariant without adding a tab.
const char *openingMethod(WindowType type)
{
    switch (type) {
    case WindowType::RemoteDesktop: return "new_remote_desktop";
    case WindowType::FileTransfer: return "new_file_transfer";
    case WindowType::ViewCamera: return "new_view_camera";
    case WindowType::PortForward: return "new_port_forward";
    case WindowType::Terminal: return "new_terminal";
    case WindowType::Main:
    case WindowType::Unknown: break;
    }
    return "";
}

// Remote and camera windows show a peer's screen. They share the placement before a new tab, the
// lookup by display and the calls in screenCall.
bool isScreenKind(WindowType type)
{
    return type == WindowType::RemoteDesktop || type == WindowType::ViewCamera;
}

// Text that is not a JSON object gives an empty object, so callers have no error path and get the
// defaults of their value() lookups.
QJsonObject parseObject(const QVariant &argument)
{
    return QJsonDocument::fromJson(argument.toString().toUtf8()).object();
}

// The key of a terminal tab is the peer id, "_" and the terminal's number.
QString terminalPeer(const QString &key)
{
    // Cuts at the last underscore because a peer id may contain some itself: "my_pc_3" gives
    // "my_pc". A key without one is returned whole.
    const int cut = key.lastIndexOf(QLatin1Char('_'));
    return cut < 0 ? key : key.left(cut);
}

// One session window's answers; its tabs are placeholder pages.
class SessionWindowCalls
{
public:
    SessionWindowCalls(engine::Engine &engine, WindowType type) : m_engine(engine), m_type(type) {}

    // A coroutine, so its arguments are taken by value: references could dangle once it suspends.
    // The answer is a null QVariant for a method the window does not know, which callers can tell
    // from the false of a session that was not found.
    QCoro::Task<QVariant> handle(QString method, QVariant argument, int64_t fromWindowId)
    {
        Q_UNUSED(fromWindowId)
        auto controller = m_engine.registry().find<DesktopTabController>();
        if (!controller)
            co_return QVariant();
        if (method == QLatin1String(openingMethod(m_type))) {
            const QJsonObject args = parseObject(argument);
            if (isScreenKind(m_type)) {
                auto &state = StateGlobal::instance(m_engine);
                // A window in fullscreen leaves it before the frame is worked out for the new tab.
                if (state.fullscreen().value())
                    state.setFullscreen(false);
                auto &manager = QuillonMultiWindowManager::instance(m_engine);
                // Must finish before the tab is added: the hook reads the controller's length as
                // the number of tabs before this one, and adding first would turn a 0 into a 1.
                if (manager.setNewConnectWindowFrame)
                    co_await manager.setNewConnectWindowFrame(args);
                // Looked up again because the window may have changed during the wait. The pointer
                // from before would keep an unfiled controller alive and put the tab where nobody
                // shows it.
                controller = m_engine.registry().find<DesktopTabController>();
                if (!controller)
                    co_return QVariant();
            }
            if (addTab(*controller, args))
                co_await toFront();
            co_return QVariant();
        }
        if (method == QLatin1String("active_session")) {
            const QString peerId = argument.toString();
            bool found = false;
            if (isScreenKind(m_type)) {
                // Finds the tab and selects it in one step, so a true answer means the peer's tab
                // is now the current one.
                found = controller->jumpToByKey(peerId);
            } else if (m_type == WindowType::Terminal) {
                // Tests the selected tab and switches nothing, as one peer can have several
                // terminals here. With "abc_2" selected, peer "abc" is found; with another peer's
                // tab selected the answer is false.
                const std::optional<TabInfo> selected = controller->state.value().selectedTabInfo();
                found = selected && terminalPeer(selected->key) == peerId;
            } else {
                co_return QVariant();
            }
            if (found)
                co_await toFront();
            co_return found;
        }
        if (isScreenKind(m_type) && method == QLatin1String("active_display_session")) {
            const QJsonObject args = parseObject(argument);
            // A missing display becomes -2, which is distinct from -1, the value for all displays,
            // and from the display numbers from 0 up. So it does not match a tab by accident.
            const int display = args.value(QLatin1String("display")).toInt(-2);
            const bool found = controller->jumpToByKeyAndDisplay(args.value(QLatin1String("id")).toString(), [display](QWidget *page) {
                return page && page->property("displays").toList().contains(display);
            });
            if (found)
                co_await toFront();
            co_return found;
        }
        if (method == QLatin1String("onDestroy")) {
            controller->clear();
            co_return QVariant();
        }
        if (method == QLatin1String("rebuild")) {
            QuillonMultiWindowManager::instance(m_engine).reloadCurrentWindow();
            co_return QVariant();
        }
        // Screen windows end here: the rest of their calls belong to screenCall, and the terminal
        // branch below is not reached for them.
        if (isScreenKind(m_type))
            co_return screenCall(*controller, method, argument);
        if (m_type == WindowType::Terminal && method == QLatin1String("restore_terminal_sessions")) {
            const QJsonObject args = parseObject(argument);
            const QString peerId = args.value(QLatin1String("peer_id")).toString();
            const QJsonArray ids = args.value(QLatin1String("persistent_sessions")).toArray();
            for (const QJsonValue &id : ids) {
                // Entries that are no numbers are skipped, and the others are still restored. A
                // terminal already open is selected instead of doubled, so repeating the call adds
                // nothing.
                if (id.isDouble())
                    addTerminalTab(*controller, peerId, id.toInt(), args);
            }
            co_return QVariant();
        }
        co_return QVariant();
    }

private:
    QVariant screenCall(DesktopTabController &controller, const QString &method, const QVariant &argument)
    {
        // A copy of the list, so closing a tab further down does not disturb the entries read
        // here.
        const QList<TabInfo> tabs = controller.state.value().tabs;
        if (method == QLatin1String("get_remote_list")) {
            QStringList keys;
            for (const TabInfo &tab : tabs)
                keys.append(tab.key);
            return keys.join(QLatin1Char(','));
        }
        if (method == QLatin1String("get_session_id_list")) {
            QStringList items;
            // Gives "key,session" pairs joined by semicolons, such as "abc,s1;def,s2". A tab
            // without a page keeps its place with nothing after the comma, so the pairs still line
            // up.
            for (const TabInfo &tab : tabs)
                items.append(tab.key + QLatin1Char(',') + (tab.page ? tab.page->property("session_id").toString() : QString()));
            return items.join(QLatin1Char(';'));
        }
        if (method == QLatin1String("set_fullscreen")) {
            // The argument is text: "true" enters fullscreen and anything else leaves it.
            StateGlobal::instance(m_engine).setFullscreen(argument.toString() == QLatin1String("true"));
            return QVariant();
        }
        if (method == QLatin1String("get_cached_session_data")) {
            const QJsonObject args = parseObject(argument);
            const QString id = args.value(QLatin1String("id")).toString();
            const bool close = args.value(QLatin1String("close")).toBool();
            const int index = controller.indexOf(id);
            // The index comes from the controller but is used on the copy above. That holds
            // because nothing changes the tabs in between.
            if (index < 0 || !appParts().cachedSessionData)
                return QVariant();
            // The data is taken while the page still exists, and the tab closes afterwards. When
            // there is no data the function returns before closeBy, so the tab stays open even if
            // the caller asked to close it.
            const std::optional<QString> data = appParts().cachedSessionData(tabs[index].page, close);
            if (!data)
                return QVariant();
            // The session goes on in the window that asked.
            if (close)
                controller.closeBy(id);
            return *data;
        }
        if (method == QLatin1String("remote_window_coords")) {
            const std::optional<TabInfo> selected = controller.state.value().selectedTabInfo();
            // Each of the three may be missing: no tab selected, a tab without a page, or no hook
            // set. The caller gets a null QVariant, the same as when the hook has no coordinates.
            if (!selected || !selected->page || !appParts().remoteWindowCoords)
                return QVariant();
            const std::optional<QString> coords = appParts().remoteWindowCoords(selected->page);
            return coords ? QVariant(*coords) : QVariant();
        }
        // "disable_grab_keyboard" does nothing.
        return QVariant();
    }

    // True when the window is to come to the front for the new tab.
    bool addTab(DesktopTabController &controller, const QJsonObject &args)
    {
        const QString peerId = args.value(QLatin1String("id")).toString();
        // Trimming serves the test for blank ids; the id itself is used as it came.
        if (peerId.trimmed().isEmpty()) {
            qCWarning(lcShell) << "a new session without a peer id was ignored";
            return false;
        }
        // A port forward already open is neither selected nor brought forward, unlike the other
        // kinds, where a second request shows the existing tab.
        if (m_type == WindowType::PortForward && controller.indexOf(peerId) >= 0) {
            qCInfo(lcShell).noquote().nospace() << "port forward " << peerId << " exists";
            return false;
        }
        if (m_type == WindowType::Terminal) {
            // Without a "terminalId" the -1 asks addTerminalTab to pick the number.
            addTerminalTab(controller, peerId, args.value(QLatin1String("terminalId")).toInt(-1), args);
            return true;
        }
        // The existing tab is selected as it is, and the new arguments are not applied to it.
        if (controller.indexOf(peerId) >= 0)
            controller.jumpToByKey(peerId);
        else
            controller.add(tab(peerId, peerId, args));
        return true;
    }

    // Numbers run per window, across peers. The first terminal without a number becomes "abc_1"
    // and the next number is 2; an explicit 5 gives "abc_5" and moves it to 6; an explicit 2 after
    // that leaves it at 6.
    void addTerminalTab(DesktopTabController &controller, const QString &peerId, int terminalId, const QJsonObject &args)
    {
        if (terminalId < 0)
            terminalId = m_nextTerminal;
        // Keeps the next number above each one seen, so a later automatic number cannot meet the
        // key of a restored terminal. Restoring 1, 4 and 2 leaves it at 5.
        m_nextTerminal = std::max(m_nextTerminal, terminalId + 1);
        const QString key = peerId + QLatin1Char('_') + QString::number(terminalId);
        if (controller.indexOf(key) >= 0)
            controller.jumpToByKey(key);
        else
            controller.add(tab(key, peerId, args));
    }

    TabInfo tab(const QString &key, const QString &peerId, const QJsonObject &args)
    {
        TabInfo info;
        info.key = key;
        info.label = peerId;
        // The page must not be null, since its properties are set right below. They are how other
        // calls learn about the tab without knowing the page's type.
        info.page = sessionTabPage(m_engine, m_type, kindTitle(m_type), args);
        QVariantList displays;
        for (const QJsonValue &display : args.value(QLatin1String("displays")).toArray())
            displays.append(display.toInt());
        // Read back by "active_display_session", which looks for its display number in this list.
        info.page->setProperty("displays", displays);
        // Kept in lower case, which is also how "get_session_id_list" reports it.
        info.page->setProperty("session_id", args.value(QLatin1String("session_id")).toString().toLower());
        return info;
    }

    // Shown, focused and, through the main window, active again: a hidden
    // window reused for a new tab must keep the app running on its own.
    QCoro::Task<void> toFront()
    {
        // By now the tab is added or selected, so a failure to raise the window is logged and the
        // call still gets its answer. Passing the exception on would make a session that did open
        // look failed.
        try {
            co_await QuillonMultiWindowManager::instance(m_engine).windowOnTop(int(m_engine.windowId()));
        } catch (const std::exception &e) {
            qCWarning(lcShell) << "bringing window" << m_engine.windowId() << "to the front failed:" << e.what();
        }
    }

    engine::Engine &m_engine;
    WindowType m_type;
    // The number for the next terminal opened without one; see addTerminalTab, which alone changes
    // it.
    int m_nextTerminal = 1;
};

// Holds the shared pointer in its own coroutine frame. The member coroutine has just a plain this,
// so without it, replacing the window's handler during a wait could destroy the object in use.
QCoro::Task<QVariant> handleSessionCall(std::shared_ptr<SessionWindowCalls> calls, QString method, QVariant argument, int64_t from)
{
    co_return co_await calls->handle(std::move(method), std::move(argument), from);
}

// Owns the method and argument for as long as the call runs, then drops the main window's answer.
// An exception reaches whoever awaits the task.
QCoro::Task<void> callMainWindow(engine::Engine *engine, QString method, QVariant argument)
{
    co_await QuillonMultiWindowManager::instance(*engine).call(WindowType::Main, method, argument);
}

} // namespace

// Installs the fullscreen and placement hooks first, and the method handler last, because a window
// with its own handler skips that last step but still needs the hooks.
void installSessionWindowCalls(engine::Engine &engine, WindowType type)
{
    engine::MultiWindow *multiWindow = engine::MultiWindow::of(engine);
    if (!multiWindow)
        return;
    const int64_t windowId = engine.windowId();
    // The plug-in is looked up at each use instead of captured, so a switch after it has gone does
    // nothing.
    StateGlobal::instance(engine).setNativeFullscreen([&engine](int64_t id, bool on) {
        if (auto *plugin = engine::MultiWindow::of(engine))
            plugin->setFullScreen(id, on);
    });
    if (isScreenKind(type)) {
        // A remote or camera window places itself for the tab an opening call adds.
        engine::Engine *e = &engine;
        // The lambda is itself a coroutine, and its captures live in the stored function, not in
        // the coroutine frame. They are read before the co_await suspends; a use after it would
        // depend on the hook still being in place.
        QuillonMultiWindowManager::instance(engine).setNewConnectWindowFrame = [e, type](QJsonObject arguments) -> QCoro::Task<void> {
            WindowFrames *frames = WindowFrames::find(*e);
            if (!frames)
                co_return;
            auto controller = e->registry().find<DesktopTabController>();
            const int preTabCount = controller ? controller->length() : 0;
            const QJsonValue display = arguments.value(QLatin1String("display"));
            co_await frames->setNewConnectWindowFrame(e->windowId(), arguments.value(QLatin1String("id")).toString(), preTabCount, type,
                                                      // -1 stands for all displays: no offset.
                                                      display.isDouble() && display.toInt() >= 0 ? std::optional<int>(display.toInt())
                                                                                                 : std::nullopt,
                                                      parseParamScreenRect(arguments));
        };
    }
    // A window whose body answers the calls itself keeps its own handler.
    if (multiWindow->hasMethodHandler(windowId))
        return;
    // One object serves all the calls of this window, so the terminal counter carries over from
    // call to call. The handler's copy of the pointer keeps it alive.
    auto calls = std::make_shared<SessionWindowCalls>(engine, type);
    multiWindow->setMethodHandler(windowId, [calls](QString method, QVariant argument, int64_t from) -> QCoro::Task<QVariant> {
        return handleSessionCall(calls, std::move(method), std::move(argument), from);
    });
}

// Meant to run once per engine: windowActiveCallbacks is appended to, so a second run would have
// onActiveWindowChanged called twice per change. The lambdas hold the manager by reference, so it
// must outlive them.
void installMainWindowCalls(engine::Engine &engine)
{
    engine::MultiWindow *multiWindow = engine::MultiWindow::of(engine);
    if (!multiWindow)
        return;
    auto &manager = QuillonMultiWindowManager::instance(engine);
    manager.windowActiveCallbacks.append([&manager]() -> QCoro::Task<void> { return manager.onActiveWindowChanged(); });
    // Window id 0 is the main window, the target of the calls that session windows send through
    // callMainWindow.
    multiWindow->setMethodHandler(0, [&manager](QString method, QVariant argument, int64_t from) -> QCoro::Task<QVariant> {
        return manager.handleMainCall(std::move(method), std::move(argument), from);
    });
}

// Gives the tab frame its way to the window manager, so the widget need not know it. The hooks
// keep a plain engine pointer and fetch the manager at each use, so the engine must outlive the
// last of them.
void wireTabWindow(engine::Engine &engine, DesktopTabWindow &window)
{
    engine::Engine *e = &engine;
    window.activeWindowIds = [e] { return QuillonMultiWindowManager::instance(*e).activeWindows.values(); };
    window.unregisterActiveWindow = [e](int windowId) { QuillonMultiWindowManager::instance(*e).unregisterActiveWindow(windowId); };
    window.callMainWindow = [e](QString method, QVariant argument) { return callMainWindow(e, std::move(method), std::move(argument)); };
}

} // namespace quillon::shell
