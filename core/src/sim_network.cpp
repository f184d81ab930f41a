/*
 * Answers the network operations of the simulated computer: local discovery, wake-on-LAN and
 * online queries. A discovery round schedules one callback per lan peer at that peer's latency,
 * and a closing one that drops the peers the round did not include. These callbacks work on one
 * process-wide map behind a mutex and raise load_lan_peers only when the map changed.
 * installNetworkHandlers ties the operations to this code, and main_init starts the first round.
 */
#include "sim_network.h"

#include "core_registry.h"
#include "sim_device.h"
#include "sim_simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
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
    // The records are copied under the lock and broadcast after it is released, so the mutex is
    // not held while listeners run. Callers must not hold it either, since std::mutex is not
    // recursive.
    json peers = json::array();
    {
        std::lock_guard lock(discovered().mutex);
        for (const auto &[id, record] : discovered().peers)
            peers.push_back(record);
    }
    core::broadcastGlobalEvent({{"name", "load_lan_peers"}, {"peers", peers.dump()}});
}

// The ids must not be empty: after a leading empty id, out would still be empty and the next comma
// would be left out. query_onlines filters them beforehand.
std::string joined(const std::vector<std::string> &ids)
{
    std::string out;
    for (const auto &id : ids)
        out += (out.empty() ? "" : ",") + id;
    return out;
}

// "aa:bb:cc:dd:ee:ff" (or "-" between the bytes) as six bytes.
std::optional<std::array<uint8_t, 6>> parseMac(const std::string &text)
{
    std::array<unsigned, 6> parts{};
    char seps[5] = {};
    char tail = 0;
    // Six bytes and five separators make 11 conversions. The twelfth, tail, matches only when text
    // is left over after the last byte, so a result of 12 is refused as well as a short one.
    if (text.size() != 17
        || std::sscanf(text.c_str(), "%2x%c%2x%c%2x%c%2x%c%2x%c%2x%c", &parts[0], &seps[0], &parts[1], &seps[1], &parts[2],
                       &seps[2], &parts[3], &seps[3], &parts[4], &seps[4], &parts[5], &tail)
               != 11)
        return std::nullopt;
    std::array<uint8_t, 6> mac{};
    for (int i = 0; i < 6; ++i) {
        // Each separator is checked by itself, so a text that mixes ":" and "-" passes too.
        if (i < 5 && seps[i] != ':' && seps[i] != '-')
            return std::nullopt;
        mac[i] = uint8_t(parts[i]);
    }
    return mac;
}

// The device's "wol_address" ("host:port", an IPv4 host): where the magic
// packet goes instead of the network's broadcast address.
std::optional<sockaddr_in> wolAddress()
{
    const json device = deviceSnapshot();
    if (!device.contains("wol_address") || !device["wol_address"].is_string())
        return std::nullopt;
    const std::string text = device["wol_address"].get<std::string>();
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // atoi gives 0 for a port that is no number, and the range check below then refuses it.
    const int port = std::atoi(text.c_str() + colon + 1);
    if (port <= 0 || port > 65535 || inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) != 1)
        return std::nullopt;
    address.sin_port = htons(uint16_t(port));
    return address;
}

void sendMagicPacket(const std::string &peerId)
{
    const auto peer = Simulator::instance().describe(peerId);
    const auto mac = peer ? parseMac(peer->mac) : std::nullopt;
    const auto address = wolAddress();
    // An unknown peer, a missing or malformed mac, or a device without a usable wol_address ends
    // here, with no packet sent and no error reported.
    if (!mac || !address)
        return;
    // 102 bytes are 6 of 0xFF and 16 copies of the 6-byte address: the last copy starts at 6 + 15
    // * 6 = 96 and fills the packet exactly.
    std::array<uint8_t, 102> packet{};
    std::fill_n(packet.begin(), 6, 0xFF);
    for (int i = 0; i < 16; ++i)
        std::copy(mac->begin(), mac->end(), packet.begin() + 6 + i * 6);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return;
    ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr *>(&*address), sizeof(*address));
    ::close(fd);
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
                // A new id gets a null slot, which differs from any record, so a first find counts
                // as a change. Finding the same data again raises nothing.
                auto &slot = discovered().peers[peer->id];
                changed = slot != record;
                slot = std::move(record);
            }
            // Raised after the inner block has released the mutex, because raiseLanPeers takes it
            // again.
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

// Raises no event, unlike a round that drops peers.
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
        // A repeated main_init in the same process starts no second round; main_discover does so
        // each time.
        std::call_once(once, discoverLanPeers);
        return json();
    });
    core::registerValueHandler("main_discover", [](const core::Args &) {
        discoverLanPeers();
        return json();
    });
    // Gone from the list until a discovery round finds it again.
    core::registerValueHandler("main_remove_discovered", [](const core::Args &a) {
        std::lock_guard lock(discovered().mutex);
        discovered().peers.erase(core::textArg(a, 0));
        return json();
    });
    core::registerValueHandler("main_wol", [](const core::Args &a) {
        sendMagicPacket(core::textArg(a, 0));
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
        // Sent even when both lists are empty, for instance when the argument is not a list.
        core::broadcastGlobalEvent({{"name", "callback_query_onlines"}, {"onlines", joined(onlines)}, {"offlines", joined(offlines)}});
        return json();
    });
}

} // namespace quillon::sim
