// The server-configuration import: plain JSON or the exchange text pasted
// by a user. What decodes encodes to a text that decodes to the same, as
// the export writes it (each text trimmed).
#include "fuzz_support.h"

#include "shell/server_config.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

using quillon::shell::ServerConfig;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tavelin::fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ServerConfig config;
    try {
        config = ServerConfig::decode(tavelin::fuzz::text(data, size));
    } catch (const std::invalid_argument &) {
        return 0;
    }
    const ServerConfig exported = ServerConfig::make(config.idServer, config.relayServer, config.apiServer, config.key);
    FUZZ_CHECK(ServerConfig::decode(config.encode()) == exported);
    return 0;
}
