/*
 * Keeps a table of windows by id and routes two things through it: window operations, which go to
 * the window's manager or to the sub-window itself, and method calls, which go to the target's
 * handler. Each engine gets a link to the plug-in in its registry, so code that has only an engine
 * can reach the table. A method call brings its argument into JSON form, passes through the event
 * loop, waits for a handler if need be and converts the answer the same way. Sub-windows are owned
 * here, first by their table entry and after closing by a separate list.
 */
#include "multi_window.h"

#include "engine.h"
#include "method_channel.h"
#include "window_manager.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QJsonValue>

#include <chrono>

namespace quillon::engine {

namespace {

// What an engine's registry holds: a weak link, as the plug-in owns the engines of its windows.
struct MultiWindowLink
{
    // Turns null when the plug-in is destroyed, so a registry that lives longer gives null from
    // of() and not a dangling address.
    QPointer<MultiWindow> plugin;
};

// Integer types that Qt's JSON does not know (long on LP64) become 64-bit
// integers rather than texts.
QVariant normalized(const QVariant &value)
{
    // Maps and lists are walked recursively, so a long in a list inside a map is converted too.
    // Types not named here pass through as they are.
    switch (value.typeId()) {
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return QVariant(value.toULongLong());
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            *it = normalized(*it);
        return map;
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (auto &item : list)
            item = normalized(item);
        return list;
    }
    default:
        return value;
    }
}

} // namespace

bool toJsonVariant(const QVariant &value, QVariant &out)
{
    // Null is a JSON value and succeeds here. That leaves a null after the conversion below to
    // mean that Qt had no JSON form for the value; out is then left untouched.
    if (!value.isValid() || value.isNull() || value.metaType() == QMetaType::fromType<std::nullptr_t>()) {
        out = QVariant();
        return true;
    }
    const QJsonValue json = QJsonValue::fromVariant(normalized(value));
    if (json.isNull() || json.isUndefined())
        return false;
    out = json.toVariant();
    return true;
}

MultiWindow::MultiWindow(Factory factory, QObject *parent)
    : QObject(parent)
    , m_factory(std::move(factory))
{
}

MultiWindow::~MultiWindow()
{
    // Newest first, so that no window outlives one it was made after.
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it)
        it->second.owned.reset();
    m_closed.clear();
}

MultiWindow *MultiWindow::of(Engine &engine)
{
    auto link = engine.registry().find<MultiWindowLink>();
    return link ? link->plugin.data() : nullptr;
}

void MultiWindow::attach(Engine &engine)
{
    // The last argument replaces a link that is already filed; without it put() would keep the old
    // one, which may point to another plug-in.
    engine.registry().put(std::make_shared<MultiWindowLink>(MultiWindowLink{this}), QString(), true);
}

void MultiWindow::registerMainWindow(Engine &engine, WindowManager &window, WindowSize &size)
{
    // The entry's owned pointer stays null for window 0, which keeps the plug-in from ever
    // destroying the runner's window.
    Window &main = m_windows[0];
    main.engine = &engine;
    main.manager = &window;
    main.size = &size;
    attach(engine);
}

int64_t MultiWindow::createWindow(const QString &arguments)
{
    // Ids count up from 1 and are not used again after a close. The table gets its entry only once
    // the factory has returned, so a handler set for this id from inside the factory finds no
    // window and is dropped.
    const int64_t id = m_nextId++;
    std::unique_ptr<SubWindow> sub = m_factory(id, arguments);
    Window &window = m_windows[id];
    window.engine = &sub->engine();
    window.manager = &sub->windowManager();
    window.size = &sub->windowSize();
    // Moved last, because the pointers above are read through sub. They stay valid, as the move
    // changes the owner and not the object's address.
    window.owned = std::move(sub);
    attach(*window.engine);
    return id;
}

QList<int64_t> MultiWindow::subWindowIds() const
{
    QList<int64_t> ids;
    // The map is walked by rising id, which is the order in which the ids were given out.
    for (const auto &[id, window] : m_windows) {
        if (id != 0)
            ids.append(id);
    }
    return ids;
}

bool MultiWindow::hasWindow(int64_t windowId) const
{
    return m_windows.count(windowId) != 0;
}

const MultiWindow::Window *MultiWindow::find(int64_t windowId) const
{
    auto it = m_windows.find(windowId);
    return it == m_windows.end() ? nullptr : &it->second;
}

void MultiWindow::setMethodHandler(int64_t windowId, CallHandler handler)
{
    // A handler for an unknown id is dropped without notice, and an empty one leaves the window
    // without a handler again.
    auto it = m_windows.find(windowId);
    if (it != m_windows.end())
        it->second.handler = std::move(handler);
}

bool MultiWindow::hasMethodHandler(int64_t windowId) const
{
    const Window *window = find(windowId);
    return window && window->handler;
}

MultiWindow::CallHandler MultiWindow::methodHandler(int64_t windowId) const
{
    const Window *window = find(windowId);
    return window ? window->handler : CallHandler();
}

QCoro::Task<QVariant> MultiWindow::invokeMethod(int64_t fromWindowId, int64_t targetWindowId, QString method, QVariant argument)
{
    // Converted before the first wait, so a bad argument fails without touching the target, and
    // the target gets plain JSON types.
    QVariant json;
    if (!toJsonVariant(argument, json))
        throw MethodCallError(QStringLiteral("InvalidArgument"), QStringLiteral("The argument of %1 is not a JSON value").arg(method));
    // The plug-in may be destroyed during any of the waits below. Members are therefore reached
    // only through self once the coroutine has been suspended.
    QPointer<MultiWindow> self = this;
    // Queued: the target runs the call from the event loop, never inside the caller.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // The wait starts after the queueing step. The handler is looked for about every 10 ms and
    // tested before the deadline, so one that appears just in time is still used.
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + kHandlerWaitMs;
    CallHandler handler;
    while (true) {
        // Tested again in each round: a window closed during the wait ends the call at the next
        // look and not at the deadline.
        if (!self || !self->hasWindow(targetWindowId))
            throw MethodCallError(QStringLiteral("NoSuchWindow"), QStringLiteral("No window %1 for method %2").arg(targetWindowId).arg(method));
        // A copy, since the entry may be erased or its handler replaced while the answer is
        // awaited, and the callable must live until its coroutine is done.
        handler = self->find(targetWindowId)->handler;
        if (handler)
            break;
        if (QDateTime::currentMSecsSinceEpoch() > deadline) {
            throw MethodCallError(QStringLiteral("MissingPluginException"),
                                  QStringLiteral("Window %1 answers no calls (method %2)").arg(targetWindowId).arg(method));
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    }
    const QVariant answer = co_await handler(method, json, fromWindowId);
    QVariant out;
    if (!toJsonVariant(answer, out))
        throw MethodCallError(QStringLiteral("InvalidAnswer"), QStringLiteral("The answer to %1 is not a JSON value").arg(method));
    // Without this step the caller could resume inside the stack of the handler that has just
    // finished.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return out;
}

WindowManager *MultiWindow::windowManager(int64_t windowId) const
{
    // A closed sub-window gives null here although its objects still exist, because close() has
    // removed its entry.
    const Window *window = find(windowId);
    return window ? window->manager : nullptr;
}

WindowSize *MultiWindow::windowSize(int64_t windowId) const
{
    const Window *window = find(windowId);
    return window ? window->size : nullptr;
}

void MultiWindow::show(int64_t windowId)
{
    if (auto *w = windowManager(windowId))
        w->show();
}

void MultiWindow::hide(int64_t windowId)
{
    if (auto *w = windowManager(windowId))
        w->hide();
}

void MultiWindow::focus(int64_t windowId)
{
    if (auto *w = windowManager(windowId))
        w->focus();
}

void MultiWindow::setPreventClose(int64_t windowId, bool on)
{
    if (auto *w = windowManager(windowId))
        w->setPreventClose(on);
}

void MultiWindow::close(int64_t windowId)
{
    auto it = m_windows.find(windowId);
    if (it == m_windows.end())
        return;
    // The refusal has to go first: a manager that still prevents closing would only report the
    // wish to close and leave the window open.
    if (it->second.manager) {
        it->second.manager->setPreventClose(false);
        it->second.manager->close();
    }
    // Window 0 keeps its entry, so its id and its handler can still be found after the close.
    if (windowId == 0)
        return;
    // Has to come before the erase, which would otherwise destroy the sub-window along with its
    // entry.
    if (it->second.owned)
        m_closed.push_back(std::move(it->second.owned));
    m_windows.erase(it);
}

void MultiWindow::setFrame(int64_t windowId, const QRect &frame)
{
    if (auto *w = windowManager(windowId))
        w->setFrame(frame);
}

QRect MultiWindow::frame(int64_t windowId) const
{
    // An unknown id gives a null rectangle, 0 wide and 0 high.
    auto *w = windowManager(windowId);
    return w ? w->frame() : QRect();
}

void MultiWindow::center(int64_t windowId)
{
    if (auto *w = windowManager(windowId))
        w->alignToWorkArea(WindowAlignment::center);
}

void MultiWindow::setTitle(int64_t windowId, const QString &title)
{
    if (auto *w = windowManager(windowId))
        w->setTitle(title);
}

void MultiWindow::setBackgroundColor(int64_t windowId, const QColor &color)
{
    // Done by the sub-window and not by its manager. Window 0 has no owned object, so the call
    // leaves it as it is.
    auto it = m_windows.find(windowId);
    if (it != m_windows.end() && it->second.owned)
        it->second.owned->setBackgroundColor(color);
}

bool MultiWindow::isMaximized(int64_t windowId) const
{
    auto *w = windowManager(windowId);
    return w && w->isMaximized();
}

void MultiWindow::setMaximized(int64_t windowId, bool on)
{
    if (auto *w = windowManager(windowId))
        on ? w->maximize() : w->unmaximize();
}

void MultiWindow::setFullScreen(int64_t windowId, bool on)
{
    if (auto *w = windowManager(windowId))
        w->setFullScreen(on);
}

void MultiWindow::setSystemTitleBarShown(int64_t windowId, bool shown)
{
    // Window 0 is passed over here too, for the same reason as with the background colour.
    auto it = m_windows.find(windowId);
    if (it != m_windows.end() && it->second.owned)
        it->second.owned->setSystemTitleBarShown(shown);
}

} // namespace quillon::engine
