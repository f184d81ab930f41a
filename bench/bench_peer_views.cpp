// The home tab's id field: the options for one typed key over 10,000 merged
// peers (the match of the typed text and the option list model's update),
// beside a bare substring scan of the same records in the same run. The peer
// lists: 10,000 recent peers loaded from the stand-in core until shown, a
// search typed key by key over 10,000 recent and 10,000 book peers, and a
// grid of 1000 cards scrolled row by row.
#include "await_task.h"
#include "bench_support.h"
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
#include <QJsonObject>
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
// that many recent sessions recorded in one write.
struct Window
{
    explicit Window(int recent = kPeers)
    {
        platform = PlatformFFI::install(engine, QStringLiteral(TAVELIN_LIBRARY_DIR "/libquillon.so"));
        tavelin::test::await(platform->init(QStringLiteral("main")));
        if (recent > 0)
            control({{"op", "record_recent"}, {"id", "300000000"}, {"count", recent}});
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

// Waits until done holds, then paints the list; false when done did not
// hold within a minute.
bool waitShown(home::PeersView &view, const std::function<bool()> &done)
{
    if (!tavelin::bench::waitUntil(done, std::chrono::seconds(60)))
        return false;
    view.listView()->viewport()->repaint();
    return true;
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
        if (!waitShown(*view, [&] {
                const auto &shown = view->listModel()->peers();
                return recent.peers().size() == kPeers && shown.size() == home::kMaxListedPeers && shown.first() != before;
            })) {
            state.SkipWithError("the list did not show the 10,000 recent peers");
            return;
        }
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

void typeInto(benchmark::State &state, engine::Engine &engine, home::PeersView &view, int expected)
{
    int turn = 0;
    for (auto _ : state) {
        home::peerSearchText(engine).set(typedKeys()[turn++ % typedKeys().size()]);
        view.listView()->viewport()->repaint();
    }
    // The whole word narrows the list to the peers whose host has it.
    home::peerSearchText(engine).set(QStringLiteral("host-12"));
    const int shown = view.listModel()->rowCount();
    home::peerSearchText(engine).set(QString());
    if (shown != expected)
        state.SkipWithError(qPrintable(QStringLiteral("\"host-12\" showed %1 peers, not %2").arg(shown).arg(expected)));
}

// The peers whose host name holds "host-12" among those the filter lets through.
int hostsWith12(const QList<PeerPtr> &peers, const std::function<bool(const Peer &)> &filter = {})
{
    int count = 0;
    for (const PeerPtr &peer : peers)
        count += (!filter || filter(*peer)) && peer->hostname.contains(QLatin1String("host-12"));
    return count;
}

void searchRecent(benchmark::State &state)
{
    Window window;
    std::unique_ptr<home::PeersView> view(home::createPeersView(window.engine, window.session, directory::PeerTabIndex::recent, nullptr));
    showAt1280x720(*view);
    if (!waitShown(*view, [&] { return window.session->recentPeersModel->peers().size() == kPeers; })) {
        state.SkipWithError("the list did not show the 10,000 recent peers");
        return;
    }
    typeInto(state, window.engine, *view, hostsWith12(window.session->recentPeersModel->peers()));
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
    typeInto(state, window.engine, view, hostsWith12(book.peers, kind.filter()));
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
    if (!waitShown(*view, [&] { return view->listModel()->rowCount() == home::kMaxListedPeers; })) {
        state.SkipWithError("the grid did not show 1000 cards");
        return;
    }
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

// One change to a list the user grows, at 10 and at 10,000 peers, from the
// change to the list painted again, with the cards painted per change: the
// ratio of the two sizes is what one change costs more in a long list. The
// list is an address book's: a peer's online state flips (the core's answer
// to the query of the cards on screen), or a peer is added to the book (the
// book's new list, which the view sorts, searches and shows again).
struct ChangeRig
{
    explicit ChangeRig(int count)
        : window(0)
        , source(*window.platform, [this] { return peers; }, QStringLiteral("load_address_book_peers"), QStringLiteral("bench book"))
    {
        for (int i = 0; i < count; ++i)
            peers.append(bookPeer(400000000 + i));
        source.updatePeers({});
        home::PeersViewSource kind;
        kind.tab = directory::PeerTabIndex::ab;
        kind.peers = &source;
        view = std::make_unique<home::PeersView>(window.engine, kind, nullptr);
        paints = std::make_unique<tavelin::bench::PaintCounter>(view->listView()->viewport());
        showAt1280x720(*view);
        shown = waitShown(*view, [this, count] { return view->listModel()->rowCount() == std::min(count, home::kMaxListedPeers); });
    }
    static PeerPtr bookPeer(qint64 id)
    {
        auto peer = std::make_shared<Peer>();
        peer->id = QString::number(id);
        peer->hostname = QStringLiteral("host-%1").arg(id % 100000);
        peer->username = QStringLiteral("user%1").arg(id % 500);
        peer->platform = QStringLiteral("Linux");
        return peer;
    }
    // Runs the change and waits until done holds and the list painted: the
    // time and the cards painted meanwhile, or a negative time when that did
    // not happen within a minute.
    double changeAndPaint(const std::function<void()> &change, const std::function<bool()> &done, int &cards)
    {
        const int before = paints->paints;
        QElapsedTimer clock;
        clock.start();
        view->delegate()->resetPaintCount();
        change();
        if (!tavelin::bench::waitUntil([&] { return done() && paints->paints > before; }, std::chrono::seconds(60)))
            return -1;
        cards = view->delegate()->paintCount();
        return clock.nsecsElapsed() / 1e9;
    }

    Window window;
    QList<PeerPtr> peers;
    directory::Peers source;
    std::unique_ptr<home::PeersView> view;
    std::unique_ptr<tavelin::bench::PaintCounter> paints;
    bool shown = false;
};

void onlineStateChange(benchmark::State &state)
{
    ChangeRig rig(int(state.range(0)));
    if (!rig.shown) {
        state.SkipWithError("the list did not show the book");
        return;
    }
    const PeerPtr peer = rig.view->listModel()->peers().first();
    double cards = 0;
    for (auto _ : state) {
        const bool online = !peer->online;
        const QJsonObject answer{{"onlines", online ? peer->id : QString()}, {"offlines", online ? QString() : peer->id}};
        int painted = 0;
        // Taken at the change: the core's own answers to the list's queries
        // may set the peer back before the paint.
        bool changed = false;
        const double seconds = rig.changeAndPaint(
            [&] {
                rig.source.updateOnlineState(answer);
                changed = peer->online == online;
            },
            [&] { return changed; }, painted);
        if (seconds < 0) {
            state.SkipWithError("the list did not paint the new state");
            return;
        }
        state.SetIterationTime(seconds);
        cards += painted;
    }
    state.counters["cards_painted"] = cards / double(state.iterations());
}
BENCHMARK(onlineStateChange)->Arg(10)->Arg(10000)->Name("peer list, one peer's online state changes")->UseManualTime()->Unit(benchmark::kMillisecond);

void peerAdded(benchmark::State &state)
{
    const int count = int(state.range(0));
    ChangeRig rig(count);
    if (!rig.shown) {
        state.SkipWithError("the list did not show the book");
        return;
    }
    // Each new peer sorts first by its id.
    qint64 next = 399999999;
    double cards = 0;
    for (auto _ : state) {
        const PeerPtr added = ChangeRig::bookPeer(next--);
        int painted = 0;
        const double seconds = rig.changeAndPaint(
            [&] {
                rig.peers.append(added);
                rig.source.updatePeers({});
            },
            [&] { return rig.view->listModel()->peers().value(0) == added; }, painted);
        if (seconds < 0) {
            state.SkipWithError("the list did not show the new peer first");
            return;
        }
        state.SetIterationTime(seconds);
        cards += painted;
    }
    if (rig.view->listModel()->rowCount() != std::min(rig.peers.size(), qsizetype(home::kMaxListedPeers)))
        state.SkipWithError("the list lost or doubled a peer");
    state.counters["cards_painted"] = cards / double(state.iterations());
}
BENCHMARK(peerAdded)->Arg(10)->Arg(10000)->Name("peer list, a peer added to the book")->UseManualTime()->Unit(benchmark::kMillisecond);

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
