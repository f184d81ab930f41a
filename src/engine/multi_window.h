// The multi-window plug-in: the process's windows by id (the main window is
// 0, each new window gets the next id), their creation, the per-window
// operations other windows may ask for, and method calls between windows.
// A call carries a method name and one JSON value and answers one JSON
// value, queued on the event loop both ways: windows share nothing else.
#pragma once

#include <QCoroTask>
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>

namespace quillon::engine {

class Engine;
class WindowManager;
class WindowSize;

// A window that the plug-in created, as its factory built it.
class SubWindow
{
public:
    virtual ~SubWindow() = default;
    virtual Engine &engine() = 0;
    virtual WindowManager &windowManager() = 0;
    virtual WindowSize &windowSize() = 0;
    virtual void setBackgroundColor(const QColor &) {}
    virtual void setSystemTitleBarShown(bool) {}
};

class MultiWindow : public QObject
{
    Q_OBJECT

public:
    // Builds the window with this id and starts its app with the argument
    // text ("multi_window", id, text); never null.
    using Factory = std::function<std::unique_ptr<SubWindow>(int64_t windowId, const QString &arguments)>;
    // Answers the calls to one window; the argument and the answer are JSON values.
    using CallHandler = std::function<QCoro::Task<QVariant>(QString method, QVariant argument, int64_t fromWindowId)>;

    explicit MultiWindow(Factory factory, QObject *parent = nullptr);
    ~MultiWindow() override;

    // The plug-in that serves an engine's window; null outside of one.
    static MultiWindow *of(Engine &engine);

    // Window 0, the runner's window; it is not owned and must outlive the plug-in's use.
    void registerMainWindow(Engine &engine, WindowManager &window, WindowSize &size);

    // Creates a window and answers its id.
    int64_t createWindow(const QString &arguments);
    // The ids of the open sub-windows in creation order.
    QList<int64_t> subWindowIds() const;
    bool hasWindow(int64_t windowId) const;

    // One handler per window; the last one set wins.
    void setMethodHandler(int64_t windowId, CallHandler handler);
    bool hasMethodHandler(int64_t windowId) const;
    CallHandler methodHandler(int64_t windowId) const;
    // Calls method on the window and awaits its answer. A window that is still
    // starting gets a few seconds to install its handler. Throws
    // MethodCallError for an unknown window, a window without a handler and
    // an argument or answer that is not a JSON value; a handler's own failure
    // reaches the caller unchanged.
    QCoro::Task<QVariant> invokeMethod(int64_t fromWindowId, int64_t targetWindowId, QString method, QVariant argument = {});

    // Per-window operations; unknown ids do nothing (or answer null).
    WindowManager *windowManager(int64_t windowId) const;
    WindowSize *windowSize(int64_t windowId) const;
    void show(int64_t windowId);
    void hide(int64_t windowId);
    void focus(int64_t windowId);
    void setPreventClose(int64_t windowId, bool on);
    // Closes the window for good (its refusal lifted) and drops its id. The
    // window's objects stay until the plug-in goes: calls of its own may
    // still be running.
    void close(int64_t windowId);
    void setFrame(int64_t windowId, const QRect &frame);
    QRect frame(int64_t windowId) const;
    // Centres the window in the work area of the screen under the pointer.
    void center(int64_t windowId);
    void setTitle(int64_t windowId, const QString &title);
    void setBackgroundColor(int64_t windowId, const QColor &color);
    bool isMaximized(int64_t windowId) const;
    void setMaximized(int64_t windowId, bool on);
    void setFullScreen(int64_t windowId, bool on);
    void setSystemTitleBarShown(int64_t windowId, bool shown);

    // How long a call waits for a starting window's handler.
    static constexpr int kHandlerWaitMs = 10000;

private:
    struct Window
    {
        Engine *engine = nullptr;
        WindowManager *manager = nullptr;
        WindowSize *size = nullptr;
        std::unique_ptr<SubWindow> owned;
        CallHandler handler;
    };
    const Window *find(int64_t windowId) const;
    void attach(Engine &engine);

    Factory m_factory;
    std::map<int64_t, Window> m_windows;
    std::vector<std::unique_ptr<SubWindow>> m_closed;
    int64_t m_nextId = 1;
};

// Has the calls to windowId answered by handle of page while page lives; a
// page that went answers nothing (a null value). No plug-in: nothing to do.
template<typename Page>
void answerWindowCalls(Engine &engine, int64_t windowId, Page *page,
                       QCoro::Task<QVariant> (Page::*handle)(QString method, QVariant argument, int64_t fromWindowId))
{
    MultiWindow *plugin = MultiWindow::of(engine);
    if (!plugin)
        return;
    plugin->setMethodHandler(windowId, [self = QPointer<Page>(page), handle](QString method, QVariant argument, int64_t from) {
        if (!self)
            return []() -> QCoro::Task<QVariant> { co_return QVariant(); }();
        return (self.data()->*handle)(std::move(method), std::move(argument), from);
    });
}

// Turns a value into the JSON value that crosses between windows (maps,
// lists, texts, numbers, bools, null); false for anything else.
bool toJsonVariant(const QVariant &value, QVariant &out);

} // namespace quillon::engine
