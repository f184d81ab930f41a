// A window's start-up: the preparation every window shares, the root page
// of its kind, and its first frame.
#pragma once

#include "shell/deep_links.h"
#include "shell/launch.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QMainWindow;

namespace quillon {
class PlatformFFI;
class QuillonImpl;
class SystemFacts;
namespace engine {
class Engine;
class WindowManager;
class WindowSize;
} // namespace engine
} // namespace quillon

namespace quillon::shell {

struct DesktopTabWindow;

// What later parts of the app add to start-up (window frames, links, the
// multi-window manager). Unset hooks do nothing.
struct StartupHooks
{
    // Restores the saved frame of this window's kind.
    std::function<QCoro::Task<void>(engine::Engine &engine)> restoreWindowPosition;
    // The tab frame's way of saving this window's frame (flush: at once).
    std::function<std::function<QCoro::Task<void>(bool flush)>(engine::Engine &engine)> saveWindowPosition;
    // Handles a pending link; true when one was handled.
    std::function<QCoro::Task<bool>(engine::Engine &engine)> initUniLinks;
    // Handles the launch arguments as link-derived switches; true when handled.
    std::function<QCoro::Task<bool>(engine::Engine &engine, QStringList args)> handleCommandLine;
    // Subscribes to the links that reach the running app (handleByUi false:
    // they go to the core).
    std::function<LinkSubscription(engine::Engine &engine, bool handleByUi)> listenUniLinks;
    // Registers a window as active with the multi-window manager.
    std::function<void(engine::Engine &engine, int windowId)> registerActiveWindow;
    // Every window's rebuild after a language change.
    std::function<void(engine::Engine &engine)> reloadAllWindows;
    // Fills in the multi-window calls of the window's tab frame.
    std::function<void(engine::Engine &engine, DesktopTabWindow &window)> tabWindow;
};

// The window's platform: its top-level widget, its engine and plug-ins.
struct WindowPlatform
{
    QMainWindow *window = nullptr;
    engine::Engine *engine = nullptr;
    engine::WindowManager *windowManager = nullptr;
    engine::WindowSize *windowSize = nullptr;
    QString coreLibraryPath;
    std::shared_ptr<SystemFacts> facts; // none: this system's
};

class WindowApp : public QObject
{
    Q_OBJECT

public:
    WindowApp(WindowPlatform platform, StartupHooks hooks = {}, QObject *parent = nullptr);
    ~WindowApp() override;

    // The app's entry for this window: logs and keeps the arguments, chooses
    // the kind and runs it. Done once the window has its first frame.
    QCoro::Task<void> main(QStringList args);

    const LaunchDecision &decision() const { return m_decision; }
    engine::Engine &engine() { return *m_platform.engine; }
    // The kind's root page (after start).
    QWidget *rootPage() const { return m_root; }

    // The preparation every window shares.
    QCoro::Task<void> initEnv(QString appType);

    // The update query a second after start, until the core answered it: its
    // answer goes to this window's engine, so the engine should outlive it.
    bool updateCheckRunning() const { return m_updateCheckRunning; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<void> runMainApp();
    QCoro::Task<void> runMultiWindow(QJsonObject argument, QString appType);
    QCoro::Task<void> runConnectionManagerScreen();
    QCoro::Task<void> runInstallPage();
    void initGlobalFFI();
    // The tab frame's view of this window.
    DesktopTabWindow tabWindow();
    void runApp(const QString &title, std::function<QWidget *(QWidget *)> home);
    void checkUpdate();
    QCoro::Task<void> queryUpdate();
    void followSystemBrightness();
    QuillonImpl &core();

    WindowPlatform m_platform;
    StartupHooks m_hooks;
    LaunchDecision m_decision;
    QPointer<QWidget> m_root;
    LinkSubscription m_links;
    bool m_updateCheckRunning = false;
};

} // namespace quillon::shell
