#include "sim_network.h"

#include "core_registry.h"
#include "sim_device.h"
#include "sim_simulator.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace quillon::sim {

namespace {

using nlohmann::json;

struct Discovered
{
    std::mutex mutex;
    std::map<std::string, json> peers; // id -> record, in id order
};

Discovered &discovered()
{
    static Discovered d;
    return d;
}

// The record the peer lists read, with the address wake-on-LAN needs.
json lanRecord(const PeerDescription &peer)
{
    return {{"id", peer.id},         {"username", peer.username}, {"hostname", peer.hostname}, {"platform", peer.platform},
            {"alias", ""},           {"tags", json::array()},      {"mac", peer.mac}};
}

void raiseLanPeers()
{
    json peers = json::array();
    {
        std::lock_guard lock(discovered().mutex);
        for (const auto &[id, record] : discovered().peers)
            peers.push_back(record);
    }
    core::broadcastGlobalEvent({{"name", "load_lan_peers"}, {"peers", peers.dump()}});
}

std::string joined(const std::vector<std::string> &ids)
{
    std::string out;
    for (const auto &id : ids)
        out += (out.empty() ? "" : ",") + id;
    return out;
}

} // namespace

void discoverLanPeers()
{
    Simulator &sim = Simulator::instance();
    std::set<std::string> found;
    int64_t longest = 0;
    for (const auto &peer : sim.describedPeers()) {
        if (!peer->lan)
            continue;
        found.insert(peer->id);
        longest = std::max<int64_t>(longest, peer->latencyMs);
        sim.scheduler().after(peer->latencyMs, [peer] {
            bool changed = false;
            {
                std::lock_guard lock(discovered().mutex);
                json record = lanRecord(*peer);
                auto &slot = discovered().peers[peer->id];
                changed = slot != record;
                slot = std::move(record);
            }
            if (changed)
                raiseLanPeers();
        });
    }
    // Peers no longer on the network are gone once the round is over.
    sim.scheduler().after(longest, [found] {
        bool changed = false;
        {
            std::lock_guard lock(discovered().mutex);
            auto &peers = discovered().peers;
            for (auto it = peers.begin(); it != peers.end();) {
                if (found.count(it->first)) {
                    ++it;
                } else {
                    it = peers.erase(it);
                    changed = true;
                }
            }
        }
        if (changed)
            raiseLanPeers();
    });
}

void forgetLanPeers()
{
    std::lock_guard lock(discovered().mutex);
    discovered().peers.clear();
}

void installNetworkHandlers()
{
    installDeviceHandlers();
    core::registerValueHandler("main_init", [](const core::Args &) {
        // Discovery runs once the core has loaded, in every process.
        static std::once_flag once;
        std::call_once(once, discoverLanPeers);
        return json();
    });
    core::registerValueHandler("main_discover", [](const core::Args &) {
        discoverLanPeers();
        return json();
    });
    core::registerValueHandler("main_load_lan_peers", [](const core::Args &) {
        raiseLanPeers();
        return json();
    });
    core::registerValueHandler("query_onlines", [](const core::Args &a) {
        // Without the rendezvous server nobody answers.
        if (rendezvousUnreachable())
            return json();
        std::vector<std::string> onlines;
        std::vector<std::string> offlines;
        if (!a.empty() && a[0].is_array()) {
            for (const auto &id : a[0]) {
                if (!id.is_string() || id.get<std::string>().empty())
                    continue;
                const auto peer = Simulator::instance().describe(id.get<std::string>());
                (peer && peer->online ? onlines : offlines).push_back(id.get<std::string>());
            }
        }
        core::broadcastGlobalEvent({{"name", "callback_query_onlines"}, {"onlines", joined(onlines)}, {"offlines", joined(offlines)}});
        return json();
    });
}

} // namespace quillon::sim
