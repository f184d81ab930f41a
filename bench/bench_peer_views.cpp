// The home tab's id field: the options for one typed key over 10,000 merged
// peers (the match of the typed text and the option list model's update),
// beside a bare substring scan of the same records in the same run. The peer
// lists: 10,000 recent peers loaded from the stand-in core until shown, a
// search typed key by key over 10,000 recent and 10,000 book peers, and a
// grid of 1000 cards scrolled row by row.
#include "await_task.h"
#include "sim_control.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "directory/ab_peer_filter.h"
#include "directory/peers.h"
#include "engine/engine.h"
#include "home/all_peers_loader.h"
#include "home/autocomplete_options.h"
#include "home/peers_view.h"
#include "session/ffi.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace quillon;
using directory::Peer;
using directory::PeerPtr;

namespace {

constexpr int kPeers = 10000;

const QList<PeerPtr> &merged()
{
    static const QList<PeerPtr> peers = [] {
        QList<PeerPtr> book;
        QList<PeerPtr> recent;
        for (int i = 0; i < kPeers; ++i) {
            auto peer = std::make_shared<Peer>();
            peer->id = QString::number(100000000 + i * 7919 % 900000000);
            peer->hostname = QStringLiteral("host-%1").arg(i);
            peer->username = QStringLiteral("user%1").arg(i % 500);
            if (i % 3 == 0)
                peer->alias = QStringLiteral("Desk %1").arg(i);
            (i % 2 ? book : recent).append(peer);
        }
        return home::mergeAutocompletePeers(book, {}, {}, recent, {});
    }();
    return peers;
}

// One key: "12" then "123", over and over, so that every iteration gives
// the model a new option list.
void optionsForOneKey(benchmark::State &state)
{
    const QList<PeerPtr> &peers = merged();
    engine::Engine engine;
    home::AutocompleteModel model(engine, {});
    const QString texts[] = {QStringLiteral("1 2"), QStringLiteral("123")};
    int turn = 0;
    for (auto _ : state) {
        const QList<PeerPtr> options = home::autocompleteOptions(texts[turn++ % 2], peers, true);
        model.setOptions(options);
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.counters["options"] = double(home::autocompleteOptions(texts[1], peers, true).size());
}
BENCHMARK(optionsForOneKey)->Name("autocomplete options, one key, 10000 merged peers")->Unit(benchmark::kMillisecond);

// The floor: the same records scanned for the compact text, nothing built.
void bareSubstringScan(benchmark::State &state)
{
    const QList<PeerPtr> &peers = merged();
    const QString texts[] = {QStringLiteral("12"), QStringLiteral("123")};
    int turn = 0;
    for (auto _ : state) {
        const QString &query = texts[turn++ % 2];
        int found = 0;
        for (const PeerPtr &peer : peers)
            found += peer->id.contains(query) || peer->hostname.contains(query) || peer->username.contains(query)
                || peer->alias.contains(query);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(bareSubstringScan)->Name("bare substring scan, 10000 peers")->Unit(benchmark::kMillisecond);

// The main window's bridge and session object on the stand-in core, with
// 10,000 recent sessions recorded in one write.
struct Window
{
    Window()
    {
        platform = PlatformFFI::install(engine, QStringLiteral(TAVELIN_LIBRARY_DIR "/libquillon.so"));
        tavelin::test::await(platform->init(QStringLiteral("main")));
        control({{"op", "record_recent"}, {"id", "300000000"}, {"count", kPeers}});
        session = session::FFI::create(engine);
    }
    ~Window()
    {
        session.reset();
        tavelin::test::await(platform->ffiBind().mainGetApiServer());
    }

    tavelin::test::SimControl control;
    engine::Engine engine;
    std::shared_ptr<PlatformFFI> platform;
    std::shared_ptr<session::FFI> session;
};

void showAt1280x720(QWidget &view)
{
    view.resize(1280, 720);
    view.show();
    QCoreApplication::processEvents();
}

// Waits until the list shows 1000 cards and painted them.
void waitShown(home::PeersView &view, const std::function<bool()> &done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    view.listView()->viewport()->repaint();
}

void recentLoadUntilShown(benchmark::State &state)
{
    Window window;
    std::unique_ptr<home::PeersView> view(home::createPeersView(window.engine, window.session, directory::PeerTabIndex::recent, nullptr));
    showAt1280x720(*view);
    directory::Peers &recent = *window.session->recentPeersModel;
    for (auto _ : state) {
        const auto before = view->listModel()->peers().isEmpty() ? nullptr : view->listModel()->peers().first();
        window.platform->ffiBind().mainLoadRecentPeers();
        waitShown(*view, [&] {
            const auto &shown = view->listModel()->peers();
            return recent.peers().size() == kPeers && shown.size() == home::kMaxListedPeers && shown.first() != before;
        });
    }
    state.counters["cards"] = double(view->listModel()->rowCount());
}
BENCHMARK(recentLoadUntilShown)->Name("peer list, 10000 recent peers from the core's load until shown")->Unit(benchmark::kMillisecond)->UseRealTime();

// "host-12" typed and erased key by key: each iteration one key, from the
// search text's change to the list updated and painted.
const QStringList &typedKeys()
{
    static const QStringList keys = [] {
        const QString word = QStringLiteral("host-12");
        QStringList out;
        for (int i = 0; i <= word.size(); ++i)
            out.append(word.left(i));
        for (int i = word.size() - 1; i > 0; --i)
            out.append(word.left(i));
        return out;
    }();
    return keys;
}

void typeInto(benchmark::State &state, engine::Engine &engine, home::PeersView &view)
{
    int turn = 0;
    for (auto _ : state) {
        home::peerSearchText(engine).set(typedKeys()[turn++ % typedKeys().size()]);
        view.listView()->viewport()->repaint();
    }
    home::peerSearchText(engine).set(QString());
}

void searchRecent(benchmark::State &state)
{
    Window window;
    std::unique_ptr<home::PeersView> view(home::createPeersView(window.engine, window.session, directory::PeerTabIndex::recent, nullptr));
    showAt1280x720(*view);
    waitShown(*view, [&] { return window.session->recentPeersModel->peers().size() == kPeers; });
    typeInto(state, window.engine, *view);
}
BENCHMARK(searchRecent)->Name("peer list search, one key, 10000 recent peers")->Unit(benchmark::kMillisecond);

// A book of 10,000 peers with one or two of 50 tags each, two tags selected.
struct Book
{
    Book()
    {
        for (int i = 0; i < kPeers; ++i) {
            auto peer = std::make_shared<Peer>();
            peer->id = QString::number(400000000 + i);
            peer->hostname = QStringLiteral("host-%1").arg(i);
            peer->username = QStringLiteral("user%1").arg(i % 500);
            peer->platform = QStringLiteral("Linux");
            peer->tags = {QStringLiteral("tag-%1").arg(i % 50)};
            if (i % 3 == 0)
                peer->tags.append(QStringLiteral("tag-%1").arg((i + 7) % 50));
            peers.append(peer);
        }
    }
    QList<PeerPtr> peers;
    const QStringList tags{QStringLiteral("tag-1"), QStringLiteral("tag-8")};
};

void searchBook(benchmark::State &state)
{
    Window window;
    Book book;
    directory::Peers source(*window.platform, [&book] { return book.peers; }, QStringLiteral("load_address_book_peers"),
                            QStringLiteral("bench book"));
    home::PeersViewSource kind;
    kind.tab = directory::PeerTabIndex::ab;
    kind.peers = &source;
    kind.filter = [&book]() -> std::function<bool(const Peer &)> {
        return [&book](const Peer &peer) { return directory::abTagFilterAccepts(peer, book.tags, false); };
    };
    home::PeersView view(window.engine, kind, nullptr);
    showAt1280x720(view);
    typeInto(state, window.engine, view);
}
BENCHMARK(searchBook)->Name("peer list search, one key, 10000 book peers, two tags selected")->Unit(benchmark::kMillisecond);

// The address-book filter model over the same book and keys, for comparison.
void abFilterModel(benchmark::State &state)
{
    Book book;
    directory::AbPeerFilterModel model;
    int turn = 0;
    for (auto _ : state) {
        model.update(book.peers, book.tags, false, typedKeys()[turn++ % typedKeys().size()].toLower());
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(abFilterModel)->Name("AbPeerFilterModel::update, one key, the same book")->Unit(benchmark::kMillisecond);

// 1000 big tiles in 1280 x 720, scrolled down one row per step and painted.
void gridScroll(benchmark::State &state)
{
    Window window;
    std::unique_ptr<home::PeersView> view(home::createPeersView(window.engine, window.session, directory::PeerTabIndex::recent, nullptr));
    home::peerCardUiType(window.engine).set(home::PeerUiType::grid);
    showAt1280x720(*view);
    waitShown(*view, [&] { return view->listModel()->rowCount() == home::kMaxListedPeers; });
    QScrollBar *bar = view->listView()->verticalScrollBar();
    const int row = view->listView()->gridSize().height();
    double painted = 0;
    double visible = 0;
    std::int64_t steps = 0;
    for (auto _ : state) {
        const int next = bar->value() + row;
        bar->setValue(next > bar->maximum() ? 0 : next);
        view->delegate()->resetPaintCount();
        view->listView()->viewport()->repaint();
        painted += view->delegate()->paintCount();
        visible += view->visiblePeerIds().size();
        ++steps;
    }
    state.counters["painted"] = steps ? painted / double(steps) : 0;
    state.counters["visible"] = steps ? visible / double(steps) : 0;
}
BENCHMARK(gridScroll)->Name("peer grid, 1000 cards in 1280x720, one row per step")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("QUILLON_CONFIG_DIR", config.path().toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
