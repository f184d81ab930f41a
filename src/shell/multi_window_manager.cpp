/*
 * Opens, reuses, tracks and closes the windows that hold sessions, and answers the calls other
 * windows send to the main window. An open request is turned into a JSON text, which either goes
 * to an existing window as a method call or becomes the start arguments of a new one. The id lists
 * per session kind and the sets of active and inactive ids decide which window gets it. "show" and
 * "hide" calls reach handleMainCall, which moves ids between the two sets and runs the
 * active-window callbacks. Once no window is active, onActiveWindowChanged closes what is left and
 * ends the application.
 */
#include "multi_window_manager.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/multi_window.h"
#include "engine/window_manager.h"
#include "shell/app_entry.h"
#include "shell/app_parts.h"
#include "shell/connect.h"
#include "shell/desktop_tab_page.h"
#include "ui/desktop_controls.h"
#include "ui/desktop_tab.h"
#include "ui/desktop_tab_controller.h"
#include "ui/remote_id.h"
#include "shell/options.h"
#include "shell/placeholder_pages.h"
#include "shell/shell_log.h"
#include "shell/state_global.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMainWindow>

#include <cmath>

#include <vector>

namespace quillon::shell {

namespace {

// Read in newSession for remote desktop windows only; the other kinds that pass through there open
// in tabs whatever this option says.
constexpr char kEnableOpenInTabs[] = "enable-open-new-connections-in-tabs";

// A JSON object written with its keys in the given order.
class OrderedJson
{
public:
    // Returns the object itself so calls can be chained. A key added twice is written twice, since
    // nothing looks for duplicates.
    OrderedJson &add(const char *key, const QJsonValue &value)
    {
        m_items.append({QString::fromLatin1(key), value});
        return *this;
    }
    QString text() const
    {
        QStringList parts;
        for (const auto &[key, value] : m_items)
            parts.append(valueText(QJsonValue(key)) + QLatin1Char(':') + valueText(value));
        return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
    }

private:
    // QJsonDocument holds only an array or an object at its top, so a single value is wrapped in
    // an array and the two brackets are cut off again: ["a"] becomes "a" with its quotes and
    // escapes intact.
    static QString valueText(const QJsonValue &value)
    {
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    }
    // A list of pairs and not a QJsonObject, which sorts its keys: l, t, r, b would come out as b,
    // l, r, t.
    QList<std::pair<QString, QJsonValue>> m_items;
};

// A missing value is written as an explicit null, so the key is present in the message either way.
QJsonValue optionalText(const std::optional<QString> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue optionalBool(const std::optional<bool> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Same members as screenRectJson, but as text in l, t, r, b order, so that openMonitorSession can
// splice it into a message.
QString screenRectText(const QRectF &rect)
{
    return OrderedJson()
        .add("l", rect.left())
        .add("t", rect.top())
        .add("r", rect.right())
        .add("b", rect.bottom())
        .text();
}

// The far edges are computed from the size because QRect::right() and bottom() lie one less: for x
// 0 and width 1920, "r" is 1920 here while right() gives 1919.
QJsonObject rectJson(const QRect &rect)
{
    return QJsonObject{{QStringLiteral("l"), rect.x()},
                       {QStringLiteral("t"), rect.y()},
                       {QStringLiteral("r"), rect.x() + rect.width()},
                       {QStringLiteral("b"), rect.y() + rect.height()}};
}

// {"l","t","r","b"} numbers; none when any is missing.
std::optional<QRectF> parseScreenRect(const QJsonValue &value)
{
    // A value that is not an object turns into an empty one here, so it fails the key check below
    // like a rectangle with missing members.
    const QJsonObject rect = value.toObject();
    for (const char *key : {"l", "t", "r", "b"}) {
        if (!rect.value(QLatin1String(key)).isDouble())
            return std::nullopt;
    }
    return QRectF(QPointF(rect.value(QLatin1String("l")).toDouble(), rect.value(QLatin1String("t")).toDouble()),
                  QPointF(rect.value(QLatin1String("r")).toDouble(), rect.value(QLatin1String("b")).toDouble()));
}


// Inverse of windowTypeName, found by trying each value in turn. It relies on the enumerators
// running without gaps from 0 to Unknown, which must stay the last; the name "Unknown" stands for
// is itself a match.
std::optional<WindowType> windowTypeFromName(const QString &name)
{
    for (int i = 0; i <= int(WindowType::Unknown); ++i) {
        const auto type = WindowType(i);
        if (windowTypeName(type) == name)
            return type;
    }
    return std::nullopt;
}

// Masks the values in place for the log. A null stays null, so the log still shows whether a
// password or token was given at all.
void redactObject(QJsonObject &object)
{
    for (const char *key : {"password", "connToken"}) {
        if (object.contains(QLatin1String(key)) && !object.value(QLatin1String(key)).isNull())
            object.insert(QLatin1String(key), QStringLiteral("***"));
    }
}

// Runs a call whose answer nobody waits for; a failure is logged.
QCoro::Task<void> sendWithoutWaiting(QuillonMultiWindowManager *manager, int windowId, QString method, QVariant argument)
{
    try {
        co_await manager->callWindow(windowId, method, argument);
    } catch (const std::exception &e) {
        qCWarning(lcShell) << "call" << method << "to window" << windowId << "failed:" << e.what();
    }
}

} // namespace

// Builds the text that serves both as start arguments of a new window and as argument of the
// "new_..." call to an open one. Password and forceRelay are written even when unset, as null; the
// later keys appear only when set, so a field reset by the caller leaves no trace in the message.
QString sessionWindowArguments(WindowType type, const QString &peerId, const SessionRequest &request)
{
    OrderedJson json;
    json.add("type", int(type)).add("id", peerId).add("password", optionalText(request.password)).add("forceRelay", optionalBool(request.forceRelay));
    if (request.switchUuid)
        json.add("switch_uuid", *request.switchUuid);
    if (request.isRDP)
        json.add("isRDP", *request.isRDP);
    if (request.isSharedPassword)
        json.add("isSharedPassword", *request.isSharedPassword);
    if (request.connToken)
        json.add("connToken", *request.connToken);
    if (!request.loginMethod.isEmpty())
        json.add("loginMethod", request.loginMethod);
    return json.text();
}

// Unlike sessionWindowArguments, this writes isSharedPassword and connToken as null when unset.
// isTerminalAdmin appears only when true, so a missing key means false.
QString terminalWindowArguments(const QString &peerId, const SessionRequest &request)
{
    OrderedJson json;
    json.add("type", int(WindowType::Terminal))
        .add("id", peerId)
        .add("password", optionalText(request.password))
        .add("forceRelay", optionalBool(request.forceRelay))
        .add("isSharedPassword", optionalBool(request.isSharedPassword))
        .add("connToken", optionalText(request.connToken));
    if (!request.loginMethod.isEmpty())
        json.add("loginMethod", request.loginMethod);
    if (request.isTerminalAdmin)
        json.add("isTerminalAdmin", true);
    return json.text();
}

// QRectF::right() is left plus width, without the offset by one that QRect has, so the edges can
// be used directly.
QJsonObject screenRectJson(const QRectF &rect)
{
    return QJsonObject{{QStringLiteral("l"), rect.left()},
                       {QStringLiteral("t"), rect.top()},
                       {QStringLiteral("r"), rect.right()},
                       {QStringLiteral("b"), rect.bottom()}};
}

// Gives the form of a call argument that goes into the log. Arguments arrive either as a map or as
// a text that may hold a JSON object; both are masked through redactObject and written out again,
// with keys in sorted order. Other text, such as a bare peer id, is returned unchanged.
QString redactedCallArgument(const QVariant &argument)
{
    if (argument.metaType() == QMetaType::fromType<QVariantMap>()) {
        QJsonObject object = QJsonObject::fromVariantMap(argument.toMap());
        redactObject(object);
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    // An argument that cannot be turned into text gives an empty string, which is no valid JSON
    // and so comes back empty.
    const QString text = argument.toString();
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        QJsonObject object = document.object();
        redactObject(object);
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    return text;
}

// ---------------------------------------------------------------- manager

QuillonMultiWindowManager &QuillonMultiWindowManager::instance(engine::Engine &engine)
{
    auto &registry = engine.registry();
    if (auto manager = registry.find<QuillonMultiWindowManager>())
        return *manager;
    return *registry.put(std::make_shared<QuillonMultiWindowManager>(engine));
}

// exitApp starts out as a real application exit but is a replaceable member, and
// onActiveWindowChanged accepts an empty one.
QuillonMultiWindowManager::QuillonMultiWindowManager(engine::Engine &engine)
    : exitApp([](int code) { QCoreApplication::exit(code); })
    , m_engine(engine)
{
}

engine::MultiWindow *QuillonMultiWindowManager::plugin() const
{
    return engine::MultiWindow::of(m_engine);
}

int QuillonMultiWindowManager::thisWindowId() const
{
    return int(m_engine.windowId());
}

// Returns the member list itself, so callers can append to it or clear it. Main and Unknown have
// no list and give null, which callers must check.
QList<int> *QuillonMultiWindowManager::windowList(WindowType type)
{
    switch (type) {
    case WindowType::RemoteDesktop: return &remoteDesktopWindows;
    case WindowType::FileTransfer: return &fileTransferWindows;
    case WindowType::ViewCamera: return &viewCameraWindows;
    case WindowType::PortForward: return &portForwardWindows;
    case WindowType::Terminal: return &terminalWindows;
    case WindowType::Main:
    case WindowType::Unknown: break;
    }
    return nullptr;
}

// Returns a copy, which lets callers loop over it across co_await while the member lists change.
// The main window is the fixed id 0; a type without a list gives an empty result.
QList<int> QuillonMultiWindowManager::findWindowsByType(WindowType type) const
{
    if (type == WindowType::Main)
        return {0};
    // The cast only lets this const method share the switch in windowList; the list is read and
    // copied, not changed.
    auto *list = const_cast<QuillonMultiWindowManager *>(this)->windowList(type);
    return list ? *list : QList<int>();
}

void QuillonMultiWindowManager::clearWindowType(WindowType type)
{
    if (auto *list = windowList(type))
        list->clear();
}

// Sends one method call from this window to another and waits for its answer. Without the plug-in
// it throws, so a caller that must carry on has to catch, as sendWithoutWaiting does.
QCoro::Task<QVariant> QuillonMultiWindowManager::callWindow(int windowId, QString methodName, QVariant argument)
{
    engine::MultiWindow *multiWindow = plugin();
    if (!multiWindow)
        throw engine::MethodCallError(QStringLiteral("MissingPluginException"), QStringLiteral("This window has no multi-window plug-in"));
    co_return co_await multiWindow->invokeMethod(thisWindowId(), windowId, methodName, argument);
}

// Sends the call to one window of the type, not to all of them: the first active one in list
// order, or else the first in the list. With windows 2, 5, 7 and only 5 and 7 active, 5 gets it.
// An empty result means there was no window to ask, which differs from a window that answered with
// nothing.
QCoro::Task<MultiWindowCallResult> QuillonMultiWindowManager::call(WindowType type, QString methodName, QVariant argument)
{
    const QList<int> windows = findWindowsByType(type);
    if (windows.isEmpty())
        co_return MultiWindowCallResult{};
    // Fallback when none is active. This is also how calls to Main reach window 0 when it is
    // hidden.
    int target = windows.first();
    for (int id : windows) {
        if (activeWindows.contains(id)) {
            target = id;
            break;
        }
    }
    QVariant answer = co_await callWindow(target, methodName, argument);
    co_return MultiWindowCallResult{answer};
}

QCoro::Task<void> QuillonMultiWindowManager::runActiveCallbacks()
{
    // Looped over as a copy because a callback can suspend, and the member list may be changed
    // before the loop goes on.
    const auto callbacks = windowActiveCallbacks;
    for (const auto &callback : callbacks)
        co_await callback();
}

// Both sets are updated before the callbacks run, so a callback sees the new state. An id is in at
// most one of the two sets after this.
QCoro::Task<void> QuillonMultiWindowManager::registerActiveWindow(int windowId)
{
    activeWindows.insert(windowId);
    inactiveWindows.remove(windowId);
    co_await runActiveCallbacks();
}

QCoro::Task<void> QuillonMultiWindowManager::unregisterActiveWindow(int windowId)
{
    activeWindows.remove(windowId);
    // Window 0 is kept out of the inactive set, which newSessionInner searches for hidden session
    // windows to reuse.
    if (windowId != 0)
        inactiveWindows.insert(windowId);
    co_await runActiveCallbacks();
}

// The request is this coroutine's own copy, so fields that mean nothing for a remote desktop can
// be reset; sessionWindowArguments then leaves them out of the message. The method name passed on
// is the one an existing window receives.
QCoro::Task<MultiWindowCallResult> QuillonMultiWindowManager::newRemoteDesktop(QString remoteId, SessionRequest request)
{
    request.connToken.reset();
    request.isRDP.reset();
    co_return co_await newSession(WindowType::RemoteDesktop, QStringLiteral("new_remote_desktop"), remoteId, request);
}

QCoro::Task<MultiWindowCallResult> QuillonMultiWindowManager::newFileTransfer(QString remoteId, SessionRequest request)
{
    request.switchUuid.reset();
    request.isRDP.reset();
    co_return co_await newSession(WindowType::FileTransfer, QStringLiteral("new_file_transfer"), remoteId, request);
}

QCoro::Task<MultiWindowCallResult> QuillonMultiWindowManager::newViewCamera(QString remoteId, SessionRequest request)
{
    request.switchUuid.reset();
    request.isRDP.reset();
    co_return co_await newSession(WindowType::ViewCamera, QStringLiteral("new_view_camera"), remoteId, request);
}

// The only one of these four openers that keeps isRDP, so an RDP tunnel can be told from a plain
// port forward.
QCoro::Task<MultiWindowCallResult> QuillonMultiWindowManager::newPortForward(QString remoteId, SessionRequest request)
{
    request.switchUuid.reset();
    co_return co_await newSession(WindowType::PortForward, QStringLiteral("new_port_forward"), remoteId, request);
}

// Shared path of the session kinds other than terminal: first look for a window that already shows
// the peer, then hand over to newSessionInner to reuse or create one.
QCoro::Task<MultiWindowCallResult> QuillonMultiWindowManager::newSession(WindowType type, QString methodName, QString remoteId,
                                                                          SessionRequest request)
{
    const QString msg = sessionWindowArguments(type, remoteId, request);
    bool openInTabs = true;
    if (type == WindowType::RemoteDesktop)
        openInTabs = Options::instance(m_engine).mainGetLocalBoolOptionSync(QLatin1String(kEnableOpenInTabs));
    const QList<int> windows = findWindowsByType(type);
    // With tabs on and a single window, the question is skipped because newSessionInner sends the
    // request to that window anyway. With several windows, or one per session, each is asked in
    // turn so that a peer already open is brought up instead of opened again.
    if (windows.size() > 1 || !openInTabs) {
        for (int id : windows) {
            const QVariant answer = co_await callWindow(id, QStringLiteral("active_session"), remoteId);
            // Only a real boolean true counts as "this window has the peer"; an empty answer or
            // another type moves on to the next window.
            if (answer.typeId() == QMetaType::Bool && answer.toBool())
                co_return MultiWindowCallResult{answer};
        }
    }
    co_return co_await newSessionInner(openInTabs, type, methodName, remoteId, msg);
}

// Chooses where a session goes. In tab mode it joins an existing window of the type, or gets the
// first one. Otherwise an inactive window of the type is reused, and a new one is created only if
// there is none. The same msg fits all of these ways.
QCoro::Task<MultiWindowCallResult> QuillonMultiWindowManager::newSessionInner(bool openInTabs, WindowType type, QString methodName,
                                                                               QString remoteId, QString msg, std::optional<QRectF> screenRect)
{
    const QList<int> windows = findWindowsByType(type);
    if (openInTabs) {
        if (!windows.isEmpty())
            co_return co_await call(type, methodName, msg);
        co_return MultiWindowCallResult{newSessionWindow(type, remoteId, msg, false)};
    }
    if (!inactiveWindows.isEmpty()) {
        // inactiveWindows mixes ids of all types, so the search runs over the windows of this type
        // and picks the first that is also inactive.
        for (int id : windows) {
            if (!inactiveWindows.contains(id))
                continue;
            // The saved position is applied before the session is handed over. A given screen
            // rectangle takes precedence, so the saved one is then not restored.
            if (!screenRect && restoreWindowPosition)
                co_await restoreWindowPosition(type, id, remoteId);
            const QVariant answer = co_await callWindow(id, methodName, msg);
            // For a remote desktop no show is sent from here; the other kinds are made visible
            // once they have taken the session.
            if (methodName != QLatin1String("new_remote_desktop")) {
                if (auto *multiWindow = plugin())
                    multiWindow->show(id);
            }
            // Moves the id from the inactive to the active set; otherwise the next request would
            // find this window and reuse it while it is occupied.
            co_await registerActiveWindow(id);
            co_return MultiWindowCallResult{answer};
        }
    }
    co_return MultiWindowCallResult{newSessionWindow(type, remoteId, msg, screenRect.has_value())};
}

// Creates the window with msg as its start arguments, then places, titles and records it, and
// returns its id. Throws when there is no plug-in to create it.
int QuillonMultiWindowManager::newSessionWindow(WindowType type, const QString &remoteId, const QString &msg, bool withScreenRect)
{
    engine::MultiWindow *multiWindow = plugin();
    if (!multiWindow)
        throw engine::MethodCallError(QStringLiteral("MissingPluginException"), QStringLiteral("This window has no multi-window plug-in"));
    const int id = int(multiWindow->createWindow(msg));
    multiWindow->setBackgroundColor(id, Qt::black);
    // With a screen rectangle, which travels inside msg, size and centring are left alone here.
    if (!withScreenRect) {
        // The size grows with the id so that centred windows do not cover each other exactly:
        // window 1 gets 1300 x 740, window 3 gets 1340 x 780.
        QSize size(1280 + 20 * id, 720 + 20 * id);
        // Never larger than the work area it is centred in.
        if (auto *screens = multiWindow->windowSize(id)) {
            const engine::ScreenInfo screen = screens->screenUnderPointer();
            // The work area is divided by the scale factor before comparing, with 1.0 standing in
            // for a factor that is not positive. A 1920 x 1040 area at 1.5 becomes 1280 x 693,
            // which cuts window 1 from 1300 x 740 down to 1280 x 693.
            const double scale = screen.scaleFactor > 0 ? screen.scaleFactor : 1.0;
            if (!screen.workArea.isEmpty())
                size = size.boundedTo(QSize(int(screen.workArea.width() / scale), int(screen.workArea.height() / scale)));
        }
        if (auto *window = multiWindow->windowManager(id))
            window->setSize(size);
        multiWindow->center(id);
    }
    QuillonImpl &bind = PlatformFFI::instance(m_engine).ffiBind();
    multiWindow->setTitle(id, getWindowNameWithId(getDesktopTabLabel(bind, remoteId, QString()), bind, type));
    // Not awaited, because this is a plain function. A QCoro task starts running at once, so the
    // id is in the active set when the call returns, even if a callback suspends.
    registerActiveWindow(id);
    // From here on the id is found by findWindowsByType, and so can be asked, reused and closed.
    if (auto *list = windowList(type))
        list->append(id);
    return id;
}

// Terminals ignore the tab option and do not reuse inactive windows: either a window already has
// the peer, or a new one is created.
QCoro::Task<MultiWindowCallResult> QuillonMultiWindowManager::newTerminal(QString remoteId, SessionRequest request)
{
    // Runs from the most recently added window to the oldest, so the newest one that has the peer
    // answers first.
    for (int i = int(terminalWindows.size()) - 1; i >= 0; --i) {
        const QVariant answer = co_await callWindow(terminalWindows.at(i), QStringLiteral("active_session"), remoteId);
        if (answer.typeId() == QMetaType::Bool && answer.toBool())
            co_return MultiWindowCallResult{answer};
    }
    const QString msg = terminalWindowArguments(remoteId, request);
    co_return MultiWindowCallResult{newSessionWindow(WindowType::Terminal, remoteId, msg, false)};
}

// Types other than these two are ignored. It goes straight to newSessionInner without the
// "active_session" question of newSession, since the peer is already open in the window the tab
// comes from. The message names that window and the session, so the receiver can take over the
// running session.
QCoro::Task<void> QuillonMultiWindowManager::moveTabToNewWindow(int windowId, QString peerId, QString sessionId, WindowType type)
{
    if (type != WindowType::RemoteDesktop && type != WindowType::ViewCamera)
        co_return;
    const QString msg = OrderedJson()
                            .add("type", int(type))
                            .add("id", peerId)
                            .add("tab_window_id", windowId)
                            .add("session_id", sessionId)
                            .text();
    const QString method = type == WindowType::RemoteDesktop ? QStringLiteral("new_remote_desktop") : QStringLiteral("new_view_camera");
    // Tab mode is off here, so the tab lands in an inactive window or a new one, not back among
    // the tabs of an open window.
    co_await newSessionInner(false, type, method, peerId, msg);
}

// Shows one display, or all of them, of a peer in a window of its own. If several windows exist,
// each is first asked whether it already shows that display, and the first true ends the call.
QCoro::Task<void> QuillonMultiWindowManager::openMonitorSession(int windowId, QString peerId, int display, int displayCount,
                                                                std::optional<QRectF> screenRect, int windowType)
{
    // Any number other than the one for ViewCamera is treated as a remote desktop when choosing
    // the window and the method.
    const WindowType type = windowType == int(WindowType::ViewCamera) ? WindowType::ViewCamera : WindowType::RemoteDesktop;
    const QList<int> windows = findWindowsByType(type);
    if (windows.size() > 1) {
        const QString query = QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("id"), peerId}, {QStringLiteral("display"), display}}).toJson(QJsonDocument::Compact));
        for (int id : windows) {
            const QVariant answer = co_await callWindow(id, QStringLiteral("active_display_session"), query);
            if (answer.typeId() == QMetaType::Bool && answer.toBool())
                co_return;
        }
    }
    QJsonArray displays;
    // -1 stands for all displays and is expanded to their indexes: a displayCount of 3 gives
    // [0,1,2], while display 2 gives just [2]. "display" itself keeps the -1 in the message.
    if (display == -1) {
        for (int i = 0; i < displayCount; ++i)
            displays.append(i);
    } else {
        displays.append(display);
    }
    OrderedJson json;
    json.add("type", windowType).add("id", peerId).add("tab_window_id", windowId).add("display", display).add("displays", displays);
    QString msg = json.text();
    if (screenRect) {
        // The rectangle is an object of its own, written in its own order.
        msg.chop(1);
        msg += QStringLiteral(",\"screen_rect\":") + screenRectText(*screenRect) + QLatin1Char('}');
    }
    const QString method = type == WindowType::ViewCamera ? QStringLiteral("new_view_camera") : QStringLiteral("new_remote_desktop");
    co_await newSessionInner(false, type, method, peerId, msg, screenRect);
}

// Runs in the main window for the sub-window windowId. That window and all inactive ones are left
// out, and each of the others returns its coordinates as a text that is passed on unparsed.
QCoro::Task<QStringList> QuillonMultiWindowManager::getOtherRemoteWindowCoords(int windowId)
{
    QStringList coords;
    const QList<int> windows = remoteDesktopWindows;
    for (int id : windows) {
        if (id == windowId || !activeWindows.contains(id))
            continue;
        const QVariant answer = co_await callWindow(id, QStringLiteral("remote_window_coords"), QString());
        if (answer.typeId() == QMetaType::QString)
            coords.append(answer.toString());
    }
    co_return coords;
}

// The sub-window's side of getOtherRemoteWindowCoords. It sends its own id to window 0, where
// handleMainCall gathers the coordinates of the others. Any failure to get a text yields an empty
// list.
QCoro::Task<QList<QJsonObject>> QuillonMultiWindowManager::getOtherRemoteWindowCoordsFromMain()
{
    QList<QJsonObject> coords;
    const QString self = QString::number(thisWindowId());
    const MultiWindowCallResult answer = co_await call(WindowType::Main, QStringLiteral("remote_window_coords"), self);
    if (!answer.result || answer.result->typeId() != QMetaType::QString)
        co_return coords;
    const QJsonArray list = QJsonDocument::fromJson(answer.result->toString().toUtf8()).array();
    for (const QJsonValue &item : list) {
        // The answer is encoded twice: an array of strings, each of which is a JSON object text.
        // An item like "{\"x\":1}" therefore needs a second parse, and one that is no object is
        // skipped without losing the rest.
        const QJsonDocument document = QJsonDocument::fromJson(item.toString().toUtf8());
        if (document.isObject())
            coords.append(document.object());
        else
            qCWarning(lcShell) << "skipped remote window coordinates that are not an object";
    }
    co_return coords;
}

// Ends the application once the last window has gone inactive; while any id is active it only
// logs.
QCoro::Task<void> QuillonMultiWindowManager::onActiveWindowChanged()
{
    // The set has no fixed order, so the ids are sorted to keep log lines comparable.
    QList<int> ids = activeWindows.values();
    std::sort(ids.begin(), ids.end());
    qCInfo(lcShell).noquote().nospace() << "[MultiWindowHandler] active window changed: " << ids;
    if (!activeWindows.isEmpty())
        co_return;
    // A failure here is logged and not passed on, so that the main window is still closed and the
    // application still exits.
    try {
        co_await closeAllSubWindows();
    } catch (const std::exception &e) {
        qCWarning(lcShell) << "closing the sub-windows failed:" << e.what();
    }
    qCInfo(lcShell) << "Start closing Quillon...";
    if (auto *multiWindow = plugin())
        multiWindow->close(0);
    if (exitApp)
        exitApp(0);
}

// Each closeWindows task starts when it is created, so the closing of all types is under way
// before the first is awaited. Main and Unknown are part of the range but close nothing.
QCoro::Task<void> QuillonMultiWindowManager::closeAllSubWindows()
{
    std::vector<QCoro::Task<void>> tasks;
    for (int i = 0; i <= int(WindowType::Unknown); ++i)
        tasks.push_back(closeWindows(WindowType(i)));
    for (auto &task : tasks)
        co_await task;
}

// Closes the windows of one type in list order, then empties its list. It works on a copy, since
// saving a position can suspend.
QCoro::Task<void> QuillonMultiWindowManager::closeWindows(WindowType type)
{
    if (type == WindowType::Main)
        co_return;
    const QList<int> windows = findWindowsByType(type);
    if (windows.isEmpty())
        co_return;
    for (int i = 0; i < windows.size(); ++i) {
        const int id = windows.at(i);
        // Among several terminals only the last in the list has its position saved; for the other
        // types each window is saved.
        if (type != WindowType::Terminal || i == windows.size() - 1) {
            qCInfo(lcShell).noquote().nospace() << "closing multi window, type: WindowType." << windowTypeName(type) << " id: " << id;
            // Saving comes before close, while the window still exists, and a failed save does not
            // stop the closing.
            if (saveWindowPosition) {
                try {
                    co_await saveWindowPosition(type, id);
                } catch (const std::exception &e) {
                    qCWarning(lcShell).noquote().nospace() << "Failed to save window position of " << id << ", " << e.what();
                }
            }
        }
        try {
            // Fetched anew for each window, because saving the position may have suspended in
            // between.
            engine::MultiWindow *multiWindow = plugin();
            if (!multiWindow)
                throw std::runtime_error("no multi-window plug-in");
            multiWindow->close(id);
            // Taken out of the set directly and not through unregisterActiveWindow, which would
            // run the callbacks for each window and list the closed id as inactive, ready for
            // reuse.
            activeWindows.remove(id);
        } catch (const std::exception &e) {
            qCWarning(lcShell) << "closing window" << id << "failed:" << e.what();
            break;
        }
    }
    clearWindowType(type);
}

// Without an id, raises the window this manager belongs to and registers the main window as
// active. With an id, raises that window and tells the main window through a "show" call, since
// the active set that counts is kept there.
QCoro::Task<void> QuillonMultiWindowManager::windowOnTop(std::optional<int> windowId)
{
    qCInfo(lcShell).noquote().nospace() << "Bring window '" << (windowId ? QString::number(*windowId) : QStringLiteral("null")) << "' on top";
    engine::MultiWindow *multiWindow = plugin();
    if (!windowId) {
        if (auto *window = multiWindow ? multiWindow->windowManager(thisWindowId()) : nullptr) {
            // Only a minimized window is restored; show and focus follow in both cases.
            if (StateGlobal::instance(m_engine).isMinimized)
                window->restore();
            window->show();
            window->focus();
        }
        co_await registerActiveWindow(0);
        co_return;
    }
    if (multiWindow) {
        multiWindow->focus(*windowId);
        multiWindow->show(*windowId);
    }
    // Sent as a map because the "show" branch of handleMainCall reads "id" from a map and rejects
    // other shapes.
    QVariantMap argument;
    argument.insert(QStringLiteral("id"), *windowId);
    co_await call(WindowType::Main, QStringLiteral("show"), argument);
}

// Works only when the root window is a QMainWindow whose central widget is a RefreshWrapper. In
// any other case, including no root window, it logs and leaves the window as it is.
void QuillonMultiWindowManager::reloadCurrentWindow()
{
    auto *window = qobject_cast<QMainWindow *>(rootWindow.data());
    auto *wrapper = window ? qobject_cast<RefreshWrapper *>(window->centralWidget()) : nullptr;
    if (!wrapper) {
        qCInfo(lcShell) << "reload current window failed, global BuildContext does not exist";
        return;
    }
    wrapper->rebuild();
}

// Rebuilds this window directly and sends "rebuild" to the others without waiting, so one that
// fails or is slow does not hold up the rest.
QCoro::Task<void> QuillonMultiWindowManager::reloadAllWindows()
{
    reloadCurrentWindow();
    engine::MultiWindow *multiWindow = plugin();
    const QList<int64_t> ids = multiWindow ? multiWindow->subWindowIds() : QList<int64_t>();
    for (int64_t id : ids) {
        if (id != thisWindowId())
            sendWithoutWaiting(this, int(id), QStringLiteral("rebuild"), QVariant());
    }
    co_return;
}

// A terminal window with a close handler is closed as a whole and the id is not used. Otherwise
// the tab controller closes by id. Without a registered controller nothing happens.
void QuillonMultiWindowManager::closeConnection(const std::optional<QString> &id)
{
    auto controller = m_engine.registry().find<DesktopTabController>();
    if (!controller)
        return;
    if (controller->tabType() == DesktopTabType::terminal && controller->onCloseWindow) {
        try {
            controller->onCloseWindow();
        } catch (const std::exception &e) {
            qCWarning(lcShell).noquote().nospace() << "[closeConnection] Failed to close terminal window: " << e.what();
        }
        return;
    }
    controller->closeBy(id);
}

namespace {

// A call whose arguments have another shape fails at the caller.
[[noreturn]] void badArguments(const QString &method, const QString &what)
{
    throw engine::MethodCallError(QStringLiteral("InvalidArguments"), method + QStringLiteral(": ") + what);
}

// Accepts a number in whichever type it arrives, since values that went through JSON may come as
// doubles: 3.0 gives 3, while 3.5, text and booleans give none.
std::optional<qint64> wholeNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        const double number = value.toDouble();
        // The bound is 2 to the power of 53, up to which a double holds each whole number exactly,
        // so the conversion to qint64 changes nothing.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9007199254740992.0)
            return qint64(number);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// A missing key gives an invalid value, which wholeNumber refuses, so it is reported in the same
// way as one of the wrong type.
qint64 requiredNumber(const QString &method, const QVariantMap &map, const char *key)
{
    const std::optional<qint64> number = wholeNumber(map.value(QLatin1String(key)));
    if (!number)
        badArguments(method, QStringLiteral("\"%1\" is not a whole number").arg(QLatin1String(key)));
    return *number;
}

QVariantMap requiredMap(const QString &method, const QVariant &argument)
{
    if (argument.typeId() != QMetaType::QVariantMap)
        badArguments(method, QStringLiteral("the arguments are not a map"));
    return argument.toMap();
}

// Covers both a key that is missing from the map and one that is present with null.
bool isNone(const QVariant &value)
{
    return !value.isValid() || value.isNull();
}

// The main window's side of "connect": the five kinds are required, the
// connection settings may be missing (none), "loginMethod" then empty.
std::pair<QString, ConnectRequest> connectCall(const QVariantMap &map)
{
    const QString method = QStringLiteral("connect");
    const QVariant id = map.value(QStringLiteral("id"));
    if (id.typeId() != QMetaType::QString)
        badArguments(method, QStringLiteral("\"id\" is not a text"));
    ConnectRequest request;
    // Pairs each key with the address of the field it fills. A missing key has no Bool type, so it
    // fails here just like a wrong value.
    for (auto [key, flag] : {std::pair{"isFileTransfer", &request.isFileTransfer}, std::pair{"isViewCamera", &request.isViewCamera},
                             std::pair{"isTerminal", &request.isTerminal}, std::pair{"isTcpTunneling", &request.isTcpTunneling},
                             std::pair{"isRDP", &request.isRDP}}) {
        const QVariant value = map.value(QLatin1String(key));
        if (value.typeId() != QMetaType::Bool)
            badArguments(method, QStringLiteral("\"%1\" is not true or false").arg(QLatin1String(key)));
        *flag = value.toBool();
    }
    // Hides the function of the same name above, which goes the other way. None and a wrong type
    // are kept apart: the first is allowed, the second fails the call.
    auto optionalText = [&](const char *key) -> std::optional<QString> {
        const QVariant value = map.value(QLatin1String(key));
        if (isNone(value))
            return std::nullopt;
        if (value.typeId() != QMetaType::QString)
            badArguments(method, QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
        return value.toString();
    };
    auto optionalFlag = [&](const char *key) -> std::optional<bool> {
        const QVariant value = map.value(QLatin1String(key));
        if (isNone(value))
            return std::nullopt;
        if (value.typeId() != QMetaType::Bool)
            badArguments(method, QStringLiteral("\"%1\" is not true or false").arg(QLatin1String(key)));
        return value.toBool();
    };
    request.password = optionalText("password");
    request.isSharedPassword = optionalFlag("isSharedPassword");
    // Counts only together with isTerminal. For other kinds the right side is not evaluated, so
    // the flag is not even checked for its type.
    request.isTerminalAdmin = request.isTerminal && optionalFlag("isTerminalAdmin").value_or(false);
    request.forceRelay = optionalFlag("forceRelay").value_or(false);
    request.connToken = optionalText("connToken");
    request.loginMethod = optionalText("loginMethod").value_or(QString());
    return {id.toString(), request};
}

// The arguments of openMonitorSession in its parameter order, read from the JSON text by
// monitorCall.
struct MonitorCall
{
    int windowId = 0;
    QString peerId;
    int display = 0;
    int displayCount = 0;
    std::optional<QRectF> screenRect;
    int windowType = 0;
};

// Takes a JSON text, unlike "connect" and "show", which take a map. All members but "screen_rect"
// are required, and anything missing or mistyped throws before a window is touched.
MonitorCall monitorCall(const QVariant &argument)
{
    const QString method = QStringLiteral("open_monitor_session");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(argument.toString().toUtf8(), &error);
    if (argument.typeId() != QMetaType::QString || error.error != QJsonParseError::NoError || !document.isObject())
        badArguments(method, QStringLiteral("the argument is not a JSON object text"));
    const QVariantMap map = document.object().toVariantMap();
    MonitorCall call;
    call.windowId = int(requiredNumber(method, map, "window_id"));
    const QVariant peer = map.value(QStringLiteral("peer_id"));
    if (peer.typeId() != QMetaType::QString)
        badArguments(method, QStringLiteral("\"peer_id\" is not a text"));
    call.peerId = peer.toString();
    call.display = int(requiredNumber(method, map, "display"));
    call.displayCount = int(requiredNumber(method, map, "display_count"));
    call.windowType = int(requiredNumber(method, map, "window_type"));
    const QJsonValue rect = document.object().value(QLatin1String("screen_rect"));
    // Missing or null means no rectangle, but one that is present and incomplete fails the call
    // instead of being dropped.
    if (!rect.isUndefined() && !rect.isNull()) {
        call.screenRect = parseScreenRect(rect);
        if (!call.screenRect)
            badArguments(method, QStringLiteral("\"screen_rect\" is not {\"l\", \"t\", \"r\", \"b\"}"));
    }
    return call;
}

} // namespace

// Dispatches a call from another window by its name. Arguments of the wrong shape throw from the
// helpers above and so fail at the caller. Most branches answer with an invalid QVariant, as does
// a method name that matches none of them. The sender's id is used only for the log.
QCoro::Task<QVariant> QuillonMultiWindowManager::handleMainCall(QString method, QVariant argument, int64_t fromWindowId)
{
    // Mouse movement is left out of the log, where it would drown the other calls. Arguments pass
    // through redactedCallArgument before they are written.
    if (method != QLatin1String("bump_mouse"))
        qCInfo(lcShell).noquote().nospace() << "[Main] call " << method << " with args " << redactedCallArgument(argument) << " from window " << fromWindowId;
    if (method == QLatin1String("connect")) {
        const auto [id, request] = connectCall(requiredMap(method, argument));
        co_await connectMainDesktop(m_engine, id, request);
        co_return QVariant();
    }
    // A window reports here that it became visible or hidden. The callbacks are awaited, so the
    // sender gets its answer only after they have run.
    if (method == QLatin1String("show") || method == QLatin1String("hide")) {
        const int id = int(requiredNumber(method, requiredMap(method, argument), "id"));
        if (method == QLatin1String("show"))
            co_await registerActiveWindow(id);
        else
            co_await unregisterActiveWindow(id);
        co_return QVariant();
    }
    if (method == QLatin1String("main_window_on_top")) {
        co_await windowOnTop(std::nullopt);
        // The add button of a session window asks for a new connection: the
        // home tab's remote-ID field is where one starts.
        if (auto tabs = m_engine.registry().find<DesktopTabController>())
            tabs->jumpToByKey(QString::fromLatin1(kHomeTabKey));
        if (auto remoteId = m_engine.registry().find<IDTextEditingController>())
            Q_EMIT remoteId->focusRequested();
        co_return QVariant();
    }
    if (method == QLatin1String("refresh_current_user")) {
        // Started, not waited for: the caller's answer does not hang on the account server.
        if (appParts().refreshCurrentUser)
            appParts().refreshCurrentUser(m_engine);
        co_return QVariant();
    }
    if (method == QLatin1String("get_screen_list")) {
        engine::MultiWindow *multiWindow = plugin();
        engine::WindowSize *size = multiWindow ? multiWindow->windowSize(thisWindowId()) : nullptr;
        QJsonArray screens;
        // Without the plug-in or window size object the answer is an empty array, still valid JSON
        // for the caller.
        if (size) {
            for (const engine::ScreenInfo &screen : size->screens()) {
                screens.append(QJsonObject{{QStringLiteral("frame"), rectJson(screen.frame)},
                                           {QStringLiteral("visibleFrame"), rectJson(screen.workArea)},
                                           {QStringLiteral("scaleFactor"), screen.scaleFactor}});
            }
        }
        co_return QString::fromUtf8(QJsonDocument(screens).toJson(QJsonDocument::Compact));
    }
    if (method == QLatin1String("rebuild")) {
        reloadCurrentWindow();
        co_return QVariant();
    }
    if (method == QLatin1String("bump_mouse")) {
        const QVariantMap map = requiredMap(method, argument);
        const int dx = int(requiredNumber(method, map, "dx"));
        const int dy = int(requiredNumber(method, map, "dy"));
        const bool moved = co_await QlPlatformChannel::instance(m_engine).bumpMouse(dx, dy);
        co_return moved;
    }
    if (method == QLatin1String("move_tab_to_new_window")) {
        const QString text = argument.toString();
        // The text is "window id,peer id,session id,type name", as in "3,peer,session,name". It is
        // split at each comma, so no part may contain one.
        const QStringList parts = text.split(QLatin1Char(','));
        // Both parts are read, whatever the other gives.
        bool ok = false;
        const int id = parts.value(0).toInt(&ok);
        if (!ok)
            qCWarning(lcShell).noquote().nospace() << "Failed to parse window id '" << text << "': not an integer";
        const std::optional<WindowType> type = parts.size() > 3 ? windowTypeFromName(parts.value(3)) : std::nullopt;
        if (!type)
            qCWarning(lcShell).noquote().nospace() << "Failed to parse window type '" << text << "': no window type";
        // The move needs both a numeric window id and a known type. Missing peer or session parts
        // read as empty text, because value() does not fail on a missing index.
        if (ok && type)
            co_await moveTabToNewWindow(id, parts.value(1), parts.value(2), *type);
        co_return QVariant();
    }
    if (method == QLatin1String("open_monitor_session")) {
        const MonitorCall call = monitorCall(argument);
        co_await openMonitorSession(call.windowId, call.peerId, call.display, call.displayCount, call.screenRect, call.windowType);
        co_return QVariant();
    }
    if (method == QLatin1String("remote_window_coords")) {
        bool ok = false;
        const int id = argument.toString().toInt(&ok);
        // An id that is no number gets an invalid answer, which getOtherRemoteWindowCoordsFromMain
        // takes as no coordinates.
        if (!ok)
            co_return QVariant();
        const QStringList coords = co_await getOtherRemoteWindowCoords(id);
        co_return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(coords)).toJson(QJsonDocument::Compact));
    }
    co_return QVariant();
}

// ---------------------------------------------------------------- host channel

QlPlatformChannel &QlPlatformChannel::instance(engine::Engine &engine)
{
    auto &registry = engine.registry();
    if (auto channel = registry.find<QlPlatformChannel>())
        return *channel;
    return *registry.put(std::make_shared<QlPlatformChannel>(engine));
}

// Asks the host side to move the pointer by the given offsets and reports whether it did. An empty
// or null answer counts as not moved.
QCoro::Task<bool> QlPlatformChannel::bumpMouse(int dx, int dy)
{
    auto &channel = m_engine.methodChannel(QLatin1String(tavelin::kHostChannelName));
    QVariantMap offsets;
    offsets.insert(QStringLiteral("dx"), dx);
    offsets.insert(QStringLiteral("dy"), dy);
    const QVariant answer = co_await channel.invokeMethod(QStringLiteral("bumpMouse"), offsets);
    co_return answer.isValid() && !answer.isNull() && answer.toBool();
}

} // namespace quillon::shell
