// The stand-in core's table of operation handlers. Operations without a
// handler answer the empty value of their result type.
#pragma once

#include "core_dispatch.h"

#include <functional>
#include <string>

namespace quillon::core {

// Thrown by a handler to fail its call with a code and message.
struct CoreError
{
    std::string code;
    std::string message;
};

// Async handlers run on the core's worker thread, sync handlers on the
// caller's thread; both answer the reply value or throw CoreError.
using ValueHandler = std::function<nlohmann::json(const Args &)>;
// Stream handlers keep the port and post items to it for as long as they like.
using StreamHandler = std::function<void(EnginePort, const Args &)>;

void registerValueHandler(const std::string &op, ValueHandler handler);
void registerStreamHandler(const std::string &op, StreamHandler handler);

// Registration of each family's handlers, run once before the first call.
void installStartupHandlers();

// App-wide events: posted to every open app-wide stream whose app type
// starts with appTypePrefix (empty: every window).
void broadcastGlobalEvent(const nlohmann::json &event, const std::string &appTypePrefix = {});

std::string translateText(const std::string &name, const std::string &locale);

} // namespace quillon::core
