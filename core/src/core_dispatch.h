// What the generated wire_ exports hand over to a core build, and what each
// build (the stand-in core, the test core) implements.
#pragma once

#include <nlohmann/json.hpp>

#include <quillon/wire_types.h>

#include <string>
#include <vector>

namespace quillon::ops {
struct Descriptor;
}

namespace quillon::core {

// Decoded arguments of one call, in wire order. Texts are JSON strings, an
// absent optional text is null, a session id is its canonical UUID text.
using Args = std::vector<nlohmann::json>;

// Take over an argument record: decode it and release it.
nlohmann::json takeText(wire_uint_8_list *list);
nlohmann::json takeOptText(wire_uint_8_list *list);
nlohmann::json takeSessionId(wire_uint_8_list *list);
nlohmann::json takeTextList(wire_StringList *list);
nlohmann::json takeI32List(wire_int_32_list *list);

// Implemented by each core build.
void dispatchAsync(EnginePort port, const ops::Descriptor &op, Args &&args);
WireSyncReturn dispatchSync(const ops::Descriptor &op, Args &&args);
void dispatchStream(EnginePort port, const ops::Descriptor &op, Args &&args);
// Called after free_WireSyncReturn released a record.
void onSyncReturnFreed();

} // namespace quillon::core
