// Building, copying and releasing engine message objects on the core side,
// and posting replies through the engine's post function.
#pragma once

#include <nlohmann/json.hpp>

#include <quillon/engine_object.h>

#include <string>

namespace quillon::core {

// Binary JSON values become typed data; their subtype picks the element type
// (unset or 0: bytes, 2: 32-bit signed integers).
inline constexpr std::uint64_t kInt32TypedData = 2;

EngineObject *newEngineObject(const nlohmann::json &value);
EngineObject *cloneEngineObject(const EngineObject *object);
void freeEngineObject(EngineObject *object);

// A synchronous return record: [value, success].
WireSyncReturn newSyncReturn(const nlohmann::json &value, bool success);

void setPostFunction(EnginePostCObjectFn post);
bool hasPostFunction();
// Posts a message; the engine copies it, so the caller keeps ownership.
bool post(EnginePort port, EngineObject *message);
bool postValue(EnginePort port, const nlohmann::json &value);    // [0, value]
bool postError(EnginePort port, const std::string &code, const std::string &message,
               const nlohmann::json &details = nullptr);      // [1, code, message, details]
bool postEnd(EnginePort port);                                 // [2]
// Posts [0, [0, text]], a session stream's event, without copying the text
// first: the engine copies it while it posts.
bool postEventText(EnginePort port, const std::string &text);

} // namespace quillon::core
