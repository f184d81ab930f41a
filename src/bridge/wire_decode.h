// Reply rules and result decoders of the call wire.
#pragma once

#include "core_call_error.h"
#include "event_to_ui.h"
#include "engine/engine_value.h"

#include <QList>
#include <QStringList>

#include <exception>
#include <optional>

namespace quillon {

using engine::EngineValue;

// One message of a reply or stream port, read by the reply rules.
struct ReplyMessage
{
    enum class Kind { Value, Error, End };
    Kind kind = Kind::End;
    EngineValue value;         // Kind::Value
    std::exception_ptr error;  // Kind::Error
};

// Action 0: value; 1: CoreCallError; 2: end; anything else an error.
ReplyMessage readReply(const EngineValue &message);

// Decoders by result type; each throws EngineTypeError or WireError.
template<typename T>
T decodeValue(const EngineValue &value);

template<> inline void decodeValue<void>(const EngineValue &) {}
template<> inline QString decodeValue<QString>(const EngineValue &v) { return v.toText(); }
template<> inline bool decodeValue<bool>(const EngineValue &v) { return v.toBool(); }
// Integers that do not fit the result type are decoding errors, never cut.
int32_t checkedInt32(const EngineValue &v);
uint64_t checkedUint64(const EngineValue &v);

template<> inline int32_t decodeValue<int32_t>(const EngineValue &v) { return checkedInt32(v); }
template<> inline int64_t decodeValue<int64_t>(const EngineValue &v) { return v.toInteger(); }
template<> inline uint64_t decodeValue<uint64_t>(const EngineValue &v) { return checkedUint64(v); }
template<> inline double decodeValue<double>(const EngineValue &v) { return v.toDouble(); }
template<> inline std::optional<QString> decodeValue<std::optional<QString>>(const EngineValue &v)
{
    return v.isNull() ? std::nullopt : std::optional(v.toText());
}
template<> inline std::optional<bool> decodeValue<std::optional<bool>>(const EngineValue &v)
{
    return v.isNull() ? std::nullopt : std::optional(v.toBool());
}
template<> inline std::optional<int32_t> decodeValue<std::optional<int32_t>>(const EngineValue &v)
{
    return v.isNull() ? std::nullopt : std::optional(checkedInt32(v));
}
template<> QStringList decodeValue<QStringList>(const EngineValue &v);
template<> std::optional<QList<int32_t>> decodeValue<std::optional<QList<int32_t>>>(const EngineValue &v);
template<> std::optional<CursorShape> decodeValue<std::optional<CursorShape>>(const EngineValue &v);
template<> EventToUI decodeValue<EventToUI>(const EngineValue &v);

} // namespace quillon
