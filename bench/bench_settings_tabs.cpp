// The settings tabs on the stand-in core, offscreen: each tab's page built
// and laid out as the side panel shows it, the whole settings page, and a
// check box row's change (the write, the read back and the row shown again).
#include "await_task.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "settings/desktop_setting_page.h"
#include "settings/setting_controls.h"
#include "shell/desktop_tab_page.h"
#include "shell/settings_tab_key.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace quillon;

namespace {

// A window's bridge on the stand-in core.
struct Window
{
    Window()
    {
        platform = PlatformFFI::install(engine, QStringLiteral(TAVELIN_LIBRARY_DIR "/libquillon.so"));
        tavelin::test::await(platform->init(QStringLiteral("main")));
        // The window-wide session object the Security tab's password card follows.
        engine.registry().put(session::FFI::create(engine), QString(), true);
    }
    ~Window() { tavelin::test::await(platform->ffiBind().mainGetApiServer()); }

    engine::Engine engine;
    std::shared_ptr<PlatformFFI> platform;
};

// What building and laying out one tab may take, so that a click on its
// side entry shows it without a felt wait.
constexpr double kTabCeilingMs = 20.0;

// Made in main, after the application and before the first benchmark.
Window *s_window = nullptr;

Window &window()
{
    return *s_window;
}

// The pages show inside a window that is already there, as in the settings
// page's stack: what is measured is the page, not a new native window.
QWidget &host()
{
    static QWidget *window = [] {
        auto *w = new QWidget;
        w->resize(1000, 700);
        w->show();
        QCoreApplication::processEvents();
        return w;
    }();
    return *window;
}

void showLaidOut(QWidget &page)
{
    page.setParent(&host());
    page.setGeometry(host().rect());
    page.show();
    QCoreApplication::processEvents();
}

void buildTab(benchmark::State &state)
{
    const auto key = settings::SettingsTabKey(state.range(0));
    Window &w = window();
    if (!shell::DesktopTabPage::tabKeys(w.engine).contains(key)) {
        state.SkipWithError("this build has no such tab");
        return;
    }
    QElapsedTimer clock;
    qint64 slowestNs = 0;
    qint64 totalNs = 0;
    for (auto _ : state) {
        clock.start();
        std::unique_ptr<QWidget> page(settings::makeSettingsTabPage(w.engine, key));
        showLaidOut(*page);
        const qint64 ns = clock.nsecsElapsed();
        slowestNs = std::max(slowestNs, ns);
        totalNs += ns;
    }
    state.SetLabel(settings::settingsTabName(key).toStdString());
    // The ceiling beside the figure, on the same line of the same run.
    const double meanMs = double(totalNs) / 1e6 / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ceiling_ms"] = kTabCeilingMs;
    state.counters["slowest_ms"] = double(slowestNs) / 1e6;
    state.counters["within_ceiling"] = meanMs < kTabCeilingMs ? 1 : 0;
}
BENCHMARK(buildTab)->Name("settings tab built and laid out")->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

void buildPage(benchmark::State &state)
{
    Window &w = window();
    shell::SettingsPageArgs args;
    args.workspace = true;
    for (auto _ : state) {
        auto page = std::make_unique<settings::DesktopSettingPage>(w.engine, args);
        showLaidOut(*page);
    }
}
BENCHMARK(buildPage)->Name("settings page with every tab, workspace look")->Unit(benchmark::kMillisecond);

// A click's work: the option stored, read back and shown.
void rowChange(benchmark::State &state)
{
    Window &w = window();
    settings::OptionCheckBox row(w.engine, QStringLiteral("Enable LAN discovery"), QStringLiteral("enable-lan-discovery"));
    showLaidOut(row);
    for (auto _ : state)
        tavelin::test::await(row.change(!row.shownValue()));
}
BENCHMARK(rowChange)->Name("check box row: write, read back, shown")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("QUILLON_CONFIG_DIR", config.path().toUtf8());
    QApplication app(argc, argv);
    auto made = std::make_unique<Window>();
    s_window = made.get();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete &host();
    made.reset();
    return 0;
}
