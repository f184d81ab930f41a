/*
 * Turns the loosely typed values that the core posts into C++ results. A reply or stream message
 * first goes through readReply, which sorts it by its leading action number; the payload of a
 * value message is then handed to the decodeValue specialization for the expected type. Shape and
 * range errors are thrown, and the callers turn them into a failed call or an ended stream. The
 * functions keep no state.
 */
#include "wire_decode.h"

#include <cstring>
#include <limits>

namespace quillon {

// Both limits are accepted: 2147483647 passes and 2147483648 throws.
int32_t checkedInt32(const EngineValue &v)
{
    const int64_t value = v.toInteger();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw engine::EngineTypeError("the value " + std::to_string(value) + " is out of range for int32");
    return static_cast<int32_t>(value);
}

// The wire integer is signed, so the largest size that can come through is 2^63 - 1, and a
// negative number is refused instead of wrapping to a huge one.
uint64_t checkedUint64(const EngineValue &v)
{
    const int64_t value = v.toInteger();
    if (value < 0)
        throw engine::EngineTypeError("the value " + std::to_string(value) + " is out of range for an unsigned size");
    return static_cast<uint64_t>(value);
}

ReplyMessage readReply(const EngineValue &message)
{
    const auto &items = message.toArray();
    if (items.empty())
        throw engine::EngineTypeError("a reply message has no action");
    ReplyMessage reply;
    const int64_t action = items[0].toInteger();
    switch (action) {
    case 0:
        reply.kind = ReplyMessage::Kind::Value;
        // A value message may leave out its payload, as an operation without a result has none to
        // give; it then carries a default EngineValue.
        reply.value = items.size() > 1 ? items[1] : EngineValue();
        return reply;
    case 1: {
        if (items.size() < 3)
            throw engine::EngineTypeError("an error reply needs a code and a message");
        const QString code = items[1].toText();
        const QString text = items[2].toText();
        const QVariant details = items.size() > 3 ? items[3].toVariant() : QVariant();
        reply.kind = ReplyMessage::Kind::Error;
        // Stored, not thrown, so that an error sent by the core stays apart from a malformed
        // message, which throws out of this function. The caller decides whether to rethrow it or
        // pass it to a listener.
        reply.error = std::make_exception_ptr(CoreCallError(code, text, details));
        return reply;
    }
    case 2:
        reply.kind = ReplyMessage::Kind::End;
        return reply;
    default:
        throw WireError(QStringLiteral("Unsupported message, action=%1 raw=%2").arg(action).arg(message.debugText()).toStdString());
    }
}

template<>
QStringList decodeValue<QStringList>(const EngineValue &v)
{
    QStringList texts;
    for (const auto &item : v.toArray())
        texts.append(item.toText());
    return texts;
}

template<>
std::optional<QList<int32_t>> decodeValue<std::optional<QList<int32_t>>>(const EngineValue &v)
{
    // Null and an empty list stay distinct: null gives nullopt, a list of no numbers gives an
    // engaged, empty QList.
    if (v.isNull())
        return std::nullopt;
    if (v.typedDataType() != EngineTypedData_kInt32)
        throw engine::EngineTypeError("type 'TypedData' is not a subtype of type 'Int32List'");
    const QByteArray bytes = v.typedDataBytes();
    // Four bytes make one number, so 12 bytes give 3. They are copied as they lie in memory, in
    // the machine's own byte order.
    QList<int32_t> numbers(bytes.size() / 4);
    if (!numbers.isEmpty())
        std::memcpy(numbers.data(), bytes.constData(), static_cast<size_t>(numbers.size()) * 4);
    return numbers;
}

template<>
std::optional<CursorShape> decodeValue<std::optional<CursorShape>>(const EngineValue &v)
{
    if (v.isNull())
        return std::nullopt;
    const auto &items = v.toArray();
    if (items.size() != 5)
        throw WireError(QStringLiteral("unexpected arr length: expect 5 but see %1").arg(items.size()).toStdString());
    CursorShape shape;
    shape.hotx = items[0].toInteger();
    shape.hoty = items[1].toInteger();
    shape.width = items[2].toInteger();
    shape.height = items[3].toInteger();
    shape.colors = items[4].typedDataBytes();
    shape.colors.detach(); // external data must not outlive its owner
    return shape;
}

template<>
EventToUI decodeValue<EventToUI>(const EngineValue &v)
{
    const auto &items = v.toArray();
    if (items.empty())
        throw WireError("unreachable");
    // Checks each index as it is used, so a message needs only the items its kind reads, and extra
    // ones are ignored.
    auto item = [&items](std::size_t i) -> const EngineValue & {
        if (i >= items.size())
            throw WireError(QStringLiteral("unexpected arr length: missing item %1").arg(i).toStdString());
        return items[i];
    };
    switch (items[0].toInteger()) {
    case 0:
        return EventToUI_Event{item(1).toText()};
    case 1:
        return EventToUI_Rgba{item(1).toInteger()};
    case 2:
        return EventToUI_Texture{item(1).toInteger(), item(2).toBool()};
    case 3: {
        EventToUI_Cursor cursor;
        cursor.id = item(1).toText();
        cursor.hotx = item(2).toInteger();
        cursor.hoty = item(3).toInteger();
        cursor.width = item(4).toInteger();
        cursor.height = item(5).toInteger();
        cursor.colors = item(6).typedDataBytes();
        // Makes a copy of our own, for the same reason as in the CursorShape decoder.
        cursor.colors.detach();
        return cursor;
    }
    default:
        throw WireError("unreachable");
    }
}

} // namespace quillon
