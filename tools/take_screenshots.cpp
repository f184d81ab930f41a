// Renders the app's windows on the stand-in core into PNG files, for the
// README. Usage: take_screenshots OUTPUT_FOLDER
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "engine/qt_window_manager.h"
#include "shell/app_entry.h"
#include "shell/app_start.h"
#include "ui/desktop_tab_controller.h"
#include "ui/my_theme.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLibrary>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// prepare runs once the window has started, before the picture is taken.
bool shoot(const QString &file, const QStringList &args, const QString &theme, QSize size,
           const std::function<void(quillon::engine::Engine &)> &prepare = {})
{
    quillon::engine::Engine engine;
    QMainWindow window;
    window.resize(size);
    quillon::engine::QtWindowManager windowManager(&window, 0);
    quillon::engine::QtWindowSize windowSize(&window);
    const QString core = QCoreApplication::applicationDirPath() + QStringLiteral("/libquillon.so");
    quillon::shell::WindowApp app({&window, &engine, &windowManager, &windowSize, core, {}});
    // The theme is the user's stored choice, read at start.
    {
        quillon::engine::Engine setup;
        quillon::PlatformFFI::install(setup, core);
        bool done = false;
        auto store = [&]() -> QCoro::Task<void> {
            co_await quillon::PlatformFFI::instance(setup).init(QStringLiteral("main"));
            co_await quillon::PlatformFFI::instance(setup).ffiBind().mainSetLocalOption(QStringLiteral("theme"), theme);
            done = true;
        };
        store();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    app.main(args);
    settle(1500);
    if (prepare)
        prepare(engine);
    window.resize(size);
    settle(300);
    const bool saved = window.grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
    return saved;
}

// The program's own entry with a link-derived switch: the session window it
// opens is the picture.
bool shootSessionWindow(const QString &file, const QStringList &args, QSize size)
{
    QLibrary core(QCoreApplication::applicationDirPath() + QStringLiteral("/libquillon.so"));
    if (!core.load())
        return false;
    quillon::engine::Engine engine;
    QMainWindow window;
    tavelin::AppEntry entry{args, &window, &engine, &core};
    auto app = tavelin::tavelinAppMain(entry);
    settle(2000);
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top == &window || !top->isVisible() || !qobject_cast<QMainWindow *>(top))
            continue;
        top->resize(size);
        settle(300);
        const bool saved = top->grab().save(file);
        std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
        return saved;
    }
    std::printf("no session window for %s\n", qPrintable(args.join(QLatin1Char(' '))));
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir config;
    qputenv("QUILLON_CONFIG_DIR", config.path().toUtf8());
    QApplication app(argc, argv);
    quillon::shell::MyTheme::installAppStyle();
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    bool ok = true;
    ok &= shoot(out.filePath(QStringLiteral("main-light.png")), {}, QStringLiteral("light"), QSize(900, 560));
    ok &= shoot(out.filePath(QStringLiteral("main-dark.png")), {}, QStringLiteral("dark"), QSize(900, 560));
    // The main tab page narrower than 660: the compact rail, on the home tab.
    ok &= shoot(out.filePath(QStringLiteral("main-compact.png")), {}, QStringLiteral("light"), QSize(640, 480),
                [](quillon::engine::Engine &engine) {
                    if (auto tabs = engine.registry().find<quillon::shell::DesktopTabController>())
                        tabs->jumpToByKey(QStringLiteral("Home"));
                });
    ok &= shoot(out.filePath(QStringLiteral("connection-manager.png")), {QStringLiteral("--cm")}, QStringLiteral("light"), QSize(300, 490));
    ok &= shootSessionWindow(out.filePath(QStringLiteral("connect-session-window.png")),
                             {QStringLiteral("--connect"), QStringLiteral("123456789")}, QSize(900, 560));
    return ok ? 0 : 1;
}
