// The account workspace with 2,000 computers, offscreen: new values from the
// tab until the window is painted again, and one search keystroke until the
// filtered table is painted.
#include "account/desktop_account_workspace.h"
#include "engine/engine.h"
#include "ui/my_theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>

using namespace quillon;
using namespace quillon::account;

namespace {

// Both benchmarks drive one shared window, built on first use by rig(), so each works on whatever
// the one before it left there. Rows are generated from an integer and handed to the workspace,
// and shown() then forces layout and paint so that their cost falls inside the timed loop.
constexpr int kComputers = 2000;

// Generation 0 gives 400 online computers, generation 6 gives 406 and generation 7 gives 400
// again, so neighbouring generations always differ in some computer's online state.
DesktopAccountWorkspaceValues values(int generation)
{
    DesktopAccountWorkspaceValues v;
    v.signedIn = true;
    v.username = QStringLiteral("demo");
    v.computerName = QStringLiteral("DESK-HOME");
    v.bindingStatus = WindowsBindingStatus{WindowsBindingResult::online, QStringLiteral("node/demo/0"), std::nullopt};
    v.serviceStatus = WindowsServiceStatus{WindowsServiceState::running, true, std::nullopt, std::nullopt};
    v.computers.reserve(kComputers);
    for (int i = 0; i < kComputers; ++i) {
        // Online first, as the tab sorts them; the set changes a little each time.
        const bool online = i < 400 + generation % 7;
        // Computer 3 becomes "Office workstation 3" and computer 4 "Studio workstation 4".
        v.computers.append(AccountComputer{QStringLiteral("node/demo/%1").arg(i),
                                           QStringLiteral("%1 workstation %2").arg(i % 3 ? QStringLiteral("Studio") : QStringLiteral("Office")).arg(i),
                                           online, QStringLiteral("mesh/demo/g"), std::nullopt});
    }
    return v;
}

struct Rig
{
    // Declared before the window because members are destroyed in reverse order: the window
    // deletes the workspace while the engine it was built with still exists.
    engine::Engine engine;
    QWidget window;
    DesktopAccountWorkspace *workspace = nullptr;

    Rig()
    {
        window.resize(1100, 820);
        shell::MyTheme::apply(&window, shell::ThemeMode::light);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        DesktopAccountWorkspaceActions actions;
        actions.onBindThisComputer = [] {};
        workspace = new DesktopAccountWorkspace(engine, new QLineEdit, actions);
        layout->addWidget(workspace);
        workspace->setValues(values(0));
        window.show();
        shown();
    }

    // Layouts settled and the window painted.
    void shown()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // repaint() paints before it returns, while update() would only schedule a paint that
        // could fall outside the measurement.
        window.repaint();
    }
};

// Made on first use; gone before the application object.
std::unique_ptr<Rig> s_rig;

Rig &rig()
{
    if (!s_rig)
        s_rig = std::make_unique<Rig>();
    return *s_rig;
}

void newValues(benchmark::State &state)
{
    Rig &r = rig();
    int generation = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The increment comes first, so the first timed set is generation 1 and differs from the
        // generation 0 the constructor has already shown.
        DesktopAccountWorkspaceValues next = values(++generation);
        state.ResumeTiming();
        r.workspace->setValues(std::move(next));
        r.shown();
    }
    state.counters["rows"] = double(r.workspace->remoteTable()->model()->rowCount());
}
BENCHMARK(newValues)->Name("new values, 2000 computers")->Unit(benchmark::kMillisecond);

void searchKeystroke(benchmark::State &state)
{
    Rig &r = rig();
    // Puts back generation 0, since newValues may have left another set in the shared window.
    r.workspace->setValues(values(0));
    r.shown();
    QLineEdit *field = r.workspace->searchField();
    bool longer = false;
    for (auto _ : state) {
        // "workstation 1" and "workstation 12": one key typed, one key erased.
        longer = !longer;
        // The two texts alternate because setting a line edit to the text it already holds signals
        // no change.
        field->setText(longer ? QStringLiteral("workstation 12") : QStringLiteral("workstation 1"));
        r.shown();
    }
    state.counters["rows shown"] = double(r.workspace->remoteTable()->model()->rowCount());
    // The window outlives this run, so a filter left in the field would carry over into the next
    // one.
    field->clear();
}
BENCHMARK(searchKeystroke)->Name("search keystroke, 2000 computers")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must be set before the application is constructed, which is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Widgets must be gone before QApplication is; left to static destruction, the window would
    // outlive it.
    s_rig.reset();
    return 0;
}
