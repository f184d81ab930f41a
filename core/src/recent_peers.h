// The recent sessions the core stores: a connected session records its peer,
// and the address-book sync asks which ids were recorded since it last asked.
#pragma once

#include <string>
#include <vector>

namespace quillon::core {

struct RecentPeer
{
    std::string id;
    std::string username;
    std::string hostname;
    std::string platform;
};

// First in the recent list; also noted as newly stored until the next
// main_get_new_stored_peers.
void recordRecentPeer(const RecentPeer &peer);
// Many at once in one store write, the last one first.
void recordRecentPeers(const std::vector<RecentPeer> &peers);

} // namespace quillon::core
