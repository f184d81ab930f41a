// The home tab's id field: the options for one typed key over 10,000 merged
// peers (the match of the typed text and the option list model's update),
// beside a bare substring scan of the same records in the same run.
#include "engine/engine.h"
#include "home/all_peers_loader.h"
#include "home/autocomplete_options.h"

#include <QCoreApplication>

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
