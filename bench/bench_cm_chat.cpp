// The connection manager's chat and cards under load, through the window's
// own page on the stand-in core, offscreen, in UI-thread CPU time:
// - a flood of 500, 1,000 and 2,000 short lines from an accepted visitor,
//   until the chat shows the last one;
// - one more line into a conversation of 10 and of 10,000 lines, until shown;
// - "Disconnect" clicked during a flood of 5,000 lines a second, after 1,500
//   lines: the time until the connection ends (and until the button answers);
// - one connection's change with 10 and with 10,000 connections listed, until
//   its card shows it.
// Each checks that the line, the click or the change arrived where it is
// shown, and fails the run otherwise; the ratios of the 10,000 and the 10
// figures close the report.
#include "await_task.h"
#include "sim_control.h"

#include "app/app_parts.h"
#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "cm/chat_model.h"
#include "cm/connection_manager.h"
#include "cm/server_model.h"
#include "dialogs/chat_page.h"
#include "dialogs/chat_view.h"
#include "engine/engine.h"
#include "engine/fake_window_plugins.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "shell/launch.h"
#include "ui/desktop_tab.h"
#include "ui/desktop_tab_controller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

using namespace quillon;
using tavelin::test::await;
using tavelin::test::SimControl;

namespace {

// What the chat keeps of a conversation at least (its newest lines).
constexpr int kKeptAtLeast = 1000;
constexpr qint64 kGiveUpMs = 180000;

bool s_failed = false;
std::map<std::string, double> s_figures;

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Runs the event loop until done, for at most kGiveUpMs. The thread sleeps
// while nothing is to be done: its CPU time is the window's work alone.
bool spinUntil(const std::function<bool()> &done)
{
    QTimer wake;
    wake.start(20);
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > kGiveUpMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void fail(benchmark::State &state, const char *what)
{
    s_failed = true;
    state.SkipWithError(what);
}

// A connection-manager window on the stand-in core: its window-wide session
// object, the page in the program's tab frame 700 x 490 wide (the chat open
// beside the card), or in a bare frame that shows no tabs (cards alone).
struct CmWindow
{
    explicit CmWindow(bool tabFrame = true)
        : windowManager(screens)
    {
        control({{"op", "reset"}});
        engine.setWindowId(1);
        shell::WindowGlobals::of(engine).thisDesktopType = shell::DesktopType::cm;
        platform = PlatformFFI::install(engine, QStringLiteral(TAVELIN_LIBRARY_DIR "/libquillon.so"));
        await(platform->init(QStringLiteral("cm")));
        session = session::FFI::create(engine);
        engine.registry().put(session);
        session->ffiModel->updateEventListener(session->sessionId, QString());
        auto context = std::make_shared<cm::CmPageContext>(
            cm::CmPageContext{engine, platform->ffiBind(), &windowManager, session, session->cmFileModel});
        page = std::make_unique<cm::DesktopServerPage>(
            context, [this, tabFrame](std::shared_ptr<shell::DesktopTabController> controller, shell::DesktopTabOptions options) -> QWidget * {
                if (!tabFrame)
                    return options.pageViewBuilder(new QWidget);
                shell::DesktopTabWindow seams;
                seams.window = &windowManager;
                return new shell::DesktopTab(engine, std::move(controller), seams, std::move(options));
            });
        page->resize(700, 490);
        page->show();
        QCoreApplication::processEvents();
    }
    ~CmWindow()
    {
        page.reset();
        control({{"op", "reset"}});
        await(platform->ffiBind().mainGetOption(QStringLiteral("barrier")));
        QCoreApplication::processEvents();
        session.reset();
    }

    cm::ServerModel &server() { return *session->serverModel; }
    cm::ChatModel &chat() { return *session->chatModel; }
    int64_t arrive(const QString &peerId, bool silent = false)
    {
        return control({{"op", "visitor_arrive"}, {"silent", silent},
                        {"visitor", QJsonObject{{"peer_id", peerId}, {"name", QStringLiteral("Visitor ") + peerId}, {"authorized", true}}}})
            [QStringLiteral("conn_id")]
                .toInteger();
    }
    void say(int64_t id, const QString &text) const
    {
        control({{"op", "visitor_do"}, {"conn_id", qint64(id)}, {"do", "chat"}, {"text", text}});
    }
    // The newest line stored and drawn last in the chat.
    bool shows(int64_t id, const QString &text)
    {
        const cm::Client *client = server().findClient(id);
        if (!client)
            return false;
        const QList<cm::ChatMessage> kept = chat().messages(cm::MessageKey{client->peerId, id});
        if (kept.isEmpty() || kept.first().text != text)
            return false;
        auto *view = page->findChild<dialogs::ChatView *>();
        if (!view || !view->isVisible() || view->bubbles().isEmpty())
            return false;
        return view->bubbles().last()->textLabel()->text() == text;
    }

    SimControl control;
    engine::Engine engine;
    engine::FakeWindowSize screens;
    engine::FakeWindowManager windowManager;
    std::shared_ptr<PlatformFFI> platform;
    std::shared_ptr<session::FFI> session;
    std::unique_ptr<cm::DesktopServerPage> page;
};

// A flood of lines from a visitor, paced or as fast as the core takes them.
class Flood
{
public:
    Flood(const CmWindow &window, int64_t id, int count, int perSecond)
        : m_thread([&window, id, count, perSecond, this] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < count && !m_stop; ++i) {
                if (perSecond > 0)
                    std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 1000000 / perSecond));
                window.say(id, QStringLiteral("line %1").arg(i));
                m_sent = i + 1;
            }
        })
    {
    }
    ~Flood()
    {
        m_stop = true;
        m_thread.join();
    }
    int sent() const { return m_sent; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

int64_t acceptedVisitor(CmWindow &window)
{
    const int64_t id = window.arrive(QStringLiteral("300000001"));
    spinUntil([&] { return window.server().findClient(id) != nullptr; });
    return id;
}

void chatFlood(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        CmWindow window;
        const int64_t id = acceptedVisitor(window);
        const QString last = QStringLiteral("line %1").arg(count - 1);
        const double before = threadCpuSeconds();
        bool shown = false;
        {
            Flood flood(window, id, count, 0);
            shown = spinUntil([&] { return window.shows(id, last); });
        }
        const double cpu = threadCpuSeconds() - before;
        state.SetIterationTime(cpu);
        const cm::Client *client = window.server().findClient(id);
        if (!shown || !client || window.chat().messages(cm::MessageKey{client->peerId, id}).size() < qMin(count, kKeptAtLeast))
            fail(state, "the flood's last line was not shown");
        state.counters["ui_cpu_s"] = cpu;
    }
}
BENCHMARK(chatFlood)->Name("chat flood until the last line shows, UI-thread CPU")->Arg(500)->Arg(1000)->Arg(2000)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One line into a conversation of held lines, until shown.
void chatOneMore(benchmark::State &state)
{
    const int held = int(state.range(0));
    CmWindow window;
    const int64_t id = acceptedVisitor(window);
    window.say(id, QStringLiteral("first"));
    if (!spinUntil([&] { return window.shows(id, QStringLiteral("first")); })) {
        fail(state, "the first line was not shown");
        return;
    }
    const QString peerId = window.server().findClient(id)->peerId;
    const QDateTime at = QDateTime::currentDateTime();
    for (int i = 1; i < held - 1; ++i)
        window.chat().insertMessage(cm::MessageKey{peerId, id}, cm::ChatMessage{peerId, peerId, QStringLiteral("held %1").arg(i), at});
    window.say(id, QStringLiteral("held"));
    if (!spinUntil([&] { return window.shows(id, QStringLiteral("held")); })) {
        fail(state, "the held lines were not shown");
        return;
    }
    int n = 0;
    double total = 0;
    for (auto _ : state) {
        const QString text = QStringLiteral("one more %1").arg(n++);
        const double before = threadCpuSeconds();
        window.say(id, text);
        if (!spinUntil([&] { return window.shows(id, text); })) {
            fail(state, "the line was not shown");
            break;
        }
        const double cpu = threadCpuSeconds() - before;
        total += cpu;
        state.SetIterationTime(cpu);
    }
    if (n > 0)
        s_figures["chat " + std::to_string(held)] = total / n;
}
BENCHMARK(chatOneMore)->Name("one line into a conversation, until shown, UI-thread CPU")->Arg(10)->Arg(10000)
    ->UseManualTime()->Unit(benchmark::kMicrosecond);

// The click is posted as the window system would queue it, behind the lines
// already waiting.
void disconnectDuringFlood(benchmark::State &state)
{
    for (auto _ : state) {
        CmWindow window;
        await(window.platform->ffiBind().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QStringLiteral("Y")));
        const int64_t id = acceptedVisitor(window);
        window.say(id, QStringLiteral("hello"));
        QPushButton *disconnect = nullptr;
        spinUntil([&] {
            disconnect = window.page->findChild<QPushButton *>(QStringLiteral("cmDisconnect"));
            return disconnect && disconnect->isVisible() && window.shows(id, QStringLiteral("hello"));
        });
        if (!disconnect) {
            fail(state, "no Disconnect button");
            break;
        }
        QElapsedTimer clock;
        qint64 answeredAt = -1;
        QObject::connect(disconnect, &QPushButton::clicked, disconnect, [&] { answeredAt = clock.nsecsElapsed(); });
        Flood flood(window, id, 10000, 5000);
        spinUntil([&] { return flood.sent() >= 1500; });
        const QPointF at(disconnect->width() / 2.0, disconnect->height() / 2.0);
        const QPointF global = disconnect->mapToGlobal(at);
        clock.start();
        QCoreApplication::postEvent(disconnect, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(disconnect, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        const bool answered = spinUntil([&] { return answeredAt >= 0; });
        const bool closed = answered && spinUntil([&] {
            return window.control({{"op", "visitors"}})[QStringLiteral("visitors")].toArray().isEmpty();
        });
        const qint64 closedAt = clock.nsecsElapsed();
        // Until the core has ended the connection: what the user waits for.
        const double seconds = closed ? double(closedAt) * 1e-9 : double(kGiveUpMs) / 1000;
        state.SetIterationTime(seconds);
        state.counters["answered_ms"] = answered ? double(answeredAt) * 1e-6 : -1;
        state.counters["lines_sent_by_the_answer"] = flood.sent();
        s_figures["disconnect"] = seconds;
        if (!answered || !closed)
            fail(state, "Disconnect did not end the connection");
    }
}
BENCHMARK(disconnectDuringFlood)->Name("Disconnect clicked after 1500 lines of a 5000/s flood, until the connection ends")
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One connection's incoming voice call comes and goes, with listed
// connections in all; its card shows the call's buttons, then not.
void cardChange(benchmark::State &state)
{
    const int listed = int(state.range(0));
    CmWindow window(false);
    for (int i = 0; i < listed; ++i)
        window.arrive(QString::number(400000000 + i), true);
    await(window.server().updateClientState());
    if (window.server().clients().size() != qsizetype(listed)) {
        fail(state, "the connections were not listed");
        return;
    }
    // The cards in one hidden page view, as the tab frame holds them.
    QWidget pages;
    for (const shell::TabInfo &tab : window.server().tabController->state.value().tabs) {
        if (tab.page)
            tab.page->setParent(&pages);
    }
    QCoreApplication::processEvents();
    const int64_t id = window.server().clients().at(listed / 2).id;
    QWidget *card = window.server().tabController->widget(QString::number(id));
    const auto callShown = [card] { return card->findChild<QPushButton *>(QStringLiteral("cmAcceptVoiceCall")) != nullptr; };
    bool calling = false;
    int n = 0;
    double total = 0;
    for (auto _ : state) {
        calling = !calling;
        const double before = threadCpuSeconds();
        window.control({{"op", "visitor_do"}, {"conn_id", qint64(id)}, {"do", calling ? "voice_call" : "hang_up"}});
        if (!spinUntil([&] { return callShown() == calling; })) {
            fail(state, "the card did not show the change");
            break;
        }
        const double cpu = threadCpuSeconds() - before;
        total += cpu;
        ++n;
        state.SetIterationTime(cpu);
    }
    if (n > 0)
        s_figures["cards " + std::to_string(listed)] = total / n;
}
BENCHMARK(cardChange)->Name("one connection's change until its card shows it, UI-thread CPU")->Arg(10)->Arg(10000)
    ->UseManualTime()->Unit(benchmark::kMicrosecond);

void printRatio(const char *what, const std::string &small, const std::string &large)
{
    if (s_figures.count(small) && s_figures.count(large) && s_figures[small] > 0)
        std::printf("%s: %.0f us at 10,000, %.0f us at 10: ratio %.2f\n", what, s_figures[large] * 1e6, s_figures[small] * 1e6,
                    s_figures[large] / s_figures[small]);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("QUILLON_CONFIG_DIR", config.path().toUtf8());
    // No visitors but the benchmark's own.
    QFile peers(config.filePath(QStringLiteral("peers.json")));
    if (!peers.open(QIODevice::WriteOnly) || peers.write(R"({"peers": []})") < 0)
        return 2;
    peers.close();
    qputenv("QUILLON_PEERS_FILE", peers.fileName().toUtf8());
    QApplication app(argc, argv);
    // The report, not the window's log lines.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\ndefault.warning=false\nqt.*.warning=false"));
    app::installAppParts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatio("one chat line", "chat 10", "chat 10000");
    printRatio("one card's change", "cards 10", "cards 10000");
    if (s_figures.count("disconnect"))
        std::printf("Disconnect during a flood: %.1f ms until the connection ended (target 100 ms)\n", s_figures["disconnect"] * 1e3);
    return s_failed ? 1 : 0;
}
