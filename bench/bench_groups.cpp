// The group tab's peer filter for a typed text: 10,000 peers and 1,000
// users, each peer's login name looked up among the users that match.
#include "directory/group_model.h"

#include <benchmark/benchmark.h>

using namespace quillon::directory;

namespace {

constexpr int kUsers = 1000;
constexpr int kPeers = 10000;
constexpr int kDeviceGroups = 50;

struct GroupLists
{
    QList<UserPayload> users;
    QList<DeviceGroupPayload> deviceGroups;
    QList<PeerPtr> peers;
};

const GroupLists &lists()
{
    // Built once, on the first call, and shared by later runs, so a benchmark must not change the
    // peers behind the pointers.
    static const GroupLists made = [] {
        GroupLists out;
        for (int i = 0; i < kUsers; ++i) {
            UserPayload user;
            user.name = QStringLiteral("user%1").arg(i);
            user.displayName = QStringLiteral("Display Name %1").arg(i);
            out.users.append(user);
        }
        for (int i = 0; i < kDeviceGroups; ++i)
            out.deviceGroups.append({QStringLiteral("Group %1").arg(i)});
        for (int i = 0; i < kPeers; ++i) {
            auto peer = std::make_shared<Peer>();
            peer->id = QString::number(100000000 + i);
            // The remainder gives each user ten peers: 7, 1007 and so on to 9007 all log in as
            // user7.
            peer->loginName = QStringLiteral("user%1").arg(i % kUsers);
            // As 50 divides 1,000, the ten peers of one user also share one group: those of user7
            // are in Group 7.
            peer->deviceGroupName = QStringLiteral("Group %1").arg(i % kDeviceGroups);
            peer->hostname = QStringLiteral("host-%1").arg(i);
            out.peers.append(peer);
        }
        return out;
    }();
    return made;
}

void groupFilterTyped(benchmark::State &state)
{
    // Fetched before the loop, so that making the lists is not timed.
    const GroupLists &data = lists();
    // "name 1" matches the display names of users 1, 10-19, 100-199: a typical partial text.
    const QString typed = QStringLiteral("name 1");
    qsizetype shown = 0;
    for (auto _ : state) {
        // Made anew in each iteration, so the time covers the constructor's work as well as the
        // pass over the peers.
        const GroupPeerFilter filter(data.users, data.deviceGroups, typed, QString(), false);
        shown = filter.filter(data.peers).size();
        benchmark::DoNotOptimize(shown);
    }
    // With 111 matching users of ten peers each, a filter by login name shows 1,110.
    state.counters["peers shown"] = double(shown);
}
BENCHMARK(groupFilterTyped)->Name("group filter, typed text, 10000 peers, 1000 users")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
