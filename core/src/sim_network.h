// What this computer's network tells about the simulated peers: which of
// them the rendezvous server reports online, and which discovery finds on
// the local network.
#pragma once

namespace quillon::sim {

// Looks for the peers described as "lan": each is found after its latency;
// the discovered set is kept and "load_lan_peers" raised when it changed.
void discoverLanPeers();
// Forgets the discovered peers (the test control's reset).
void forgetLanPeers();

void installNetworkHandlers();

} // namespace quillon::sim
