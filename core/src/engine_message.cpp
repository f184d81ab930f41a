/*
 * Turns JSON values into heap-allocated trees of engine objects and posts them through one post
 * function shared by all threads. A builder allocates each node and its buffers with new, and
 * freeEngineObject walks the same tree to release them, so allocation and release must stay
 * matched. The reply helpers build a tagged array, post it and free it whether or not it was
 * queued; postEventText instead builds its message on the stack. Until setPostFunction has
 * supplied a function, every post answers false.
 */
#include "engine_message.h"

#include <atomic>
#include <cstring>

namespace quillon::core {

namespace {

// Atomic, so one thread may set the function while others post.
std::atomic<EnginePostCObjectFn> s_post{nullptr};

// The new[] here pairs with the delete[] for strings in freeEngineObject.
char *copyString(const std::string &text)
{
    auto *out = new char[text.size() + 1];
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

// The slots start uninitialised: the caller must fill each one before the array is read or freed.
// A length of 0 gets a null slot pointer, which delete[] accepts.
EngineObject *newArray(std::size_t length)
{
    auto *object = new EngineObject{};
    object->type = EngineObject_kArray;
    object->value.as_array.length = static_cast<intptr_t>(length);
    object->value.as_array.values = length ? new EngineObject *[length] : nullptr;
    return object;
}

} // namespace

// Recurses through arrays, so nested lists stay arrays, while an object becomes a single string at
// whatever depth it occurs. The caller owns the result and releases it with freeEngineObject.
EngineObject *newEngineObject(const nlohmann::json &value)
{
    auto *object = new EngineObject{};
    switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        object->type = EngineObject_kNull;
        break;
    case nlohmann::json::value_t::boolean:
        object->type = EngineObject_kBool;
        object->value.as_bool = value.get<bool>();
        break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
        const auto number = value.get<int64_t>();
        // The smallest fitting type is chosen: 2147483647 goes out as Int32, 2147483648 as Int64.
        if (number >= INT32_MIN && number <= INT32_MAX) {
            object->type = EngineObject_kInt32;
            object->value.as_int32 = static_cast<int32_t>(number);
        } else {
            object->type = EngineObject_kInt64;
            object->value.as_int64 = number;
        }
        break;
    }
    case nlohmann::json::value_t::number_float:
        object->type = EngineObject_kDouble;
        object->value.as_double = value.get<double>();
        break;
    case nlohmann::json::value_t::string:
        object->type = EngineObject_kString;
        object->value.as_string = copyString(value.get_ref<const std::string &>());
        break;
    case nlohmann::json::value_t::object:
        // Structured answers cross as JSON texts.
        object->type = EngineObject_kString;
        // Compact output; the replace handler substitutes invalid UTF-8, where the default handler
        // would throw and leak the object allocated above.
        object->value.as_string = copyString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        break;
    case nlohmann::json::value_t::array: {
        // newArray allocates its own node, so the one made at the top is dropped first.
        delete object;
        object = newArray(value.size());
        for (std::size_t i = 0; i < value.size(); ++i)
            object->value.as_array.values[i] = newEngineObject(value[i]);
        break;
    }
    case nlohmann::json::value_t::binary: {
        const auto &bin = value.get_binary();
        object->type = EngineObject_kTypedData;
        const bool int32s = bin.has_subtype() && bin.subtype() == kInt32TypedData;
        object->value.as_typed_data.type = int32s ? EngineTypedData_kInt32 : EngineTypedData_kUint8;
        // The length counts elements, not bytes: 12 bytes with subtype 2 give 3 Int32 elements,
        // without a subtype 12 Uint8 elements.
        object->value.as_typed_data.length = static_cast<intptr_t>(int32s ? bin.size() / 4 : bin.size());
        // At least one byte is allocated, so empty data still has a non-null pointer.
        auto *bytes = new uint8_t[bin.size() ? bin.size() : 1];
        if (!bin.empty())
            std::memcpy(bytes, bin.data(), bin.size());
        object->value.as_typed_data.values = bytes;
        break;
    }
    }
    return object;
}

// Deep copy that shares no memory with the source, so either may be freed first. Null gives null,
// also for a null slot inside an array.
EngineObject *cloneEngineObject(const EngineObject *source)
{
    if (!source)
        return nullptr;
    // This copies scalars completely, but strings, arrays and typed data still point into the
    // source until the switch replaces those pointers. A new kind that owns memory needs its own
    // case, or both objects would free the same buffer.
    auto *object = new EngineObject(*source);
    switch (source->type) {
    case EngineObject_kString:
        object->value.as_string = copyString(source->value.as_string ? source->value.as_string : "");
        break;
    case EngineObject_kArray: {
        const auto length = static_cast<std::size_t>(source->value.as_array.length);
        object->value.as_array.values = length ? new EngineObject *[length] : nullptr;
        for (std::size_t i = 0; i < length; ++i)
            object->value.as_array.values[i] = cloneEngineObject(source->value.as_array.values[i]);
        break;
    }
    case EngineObject_kTypedData:
    case EngineObject_kExternalTypedData: {
        const bool external = source->type == EngineObject_kExternalTypedData;
        const auto type = external ? source->value.as_external_typed_data.type : source->value.as_typed_data.type;
        const auto length = external ? source->value.as_external_typed_data.length : source->value.as_typed_data.length;
        const uint8_t *data = external ? source->value.as_external_typed_data.data : source->value.as_typed_data.values;
        const std::size_t size = static_cast<std::size_t>(length) * engine_typed_data_element_size(type);
        auto *bytes = new uint8_t[size ? size : 1];
        if (size)
            std::memcpy(bytes, data, size);
        // External data becomes plain typed data because the copy owns its bytes. With the old
        // tag, freeing the copy would run the source's callback on the source's peer.
        object->type = EngineObject_kTypedData;
        object->value.as_typed_data.type = type;
        object->value.as_typed_data.length = length;
        object->value.as_typed_data.values = bytes;
        break;
    }
    default:
        break;
    }
    return object;
}

// Only for trees whose nodes and buffers came from new; the stack-built message of postEventText
// must never come here.
void freeEngineObject(EngineObject *object)
{
    if (!object)
        return;
    switch (object->type) {
    case EngineObject_kString:
        delete[] object->value.as_string;
        break;
    case EngineObject_kArray:
        // Elements go before the slot array that holds their pointers.
        for (intptr_t i = 0; i < object->value.as_array.length; ++i)
            freeEngineObject(object->value.as_array.values[i]);
        delete[] object->value.as_array.values;
        break;
    case EngineObject_kTypedData:
        delete[] object->value.as_typed_data.values;
        break;
    case EngineObject_kExternalTypedData:
        // Never handed to the engine, so the data is still ours.
        if (object->value.as_external_typed_data.callback)
            object->value.as_external_typed_data.callback(nullptr, object->value.as_external_typed_data.peer);
        break;
    default:
        break;
    }
    delete object;
}

WireSyncReturn newSyncReturn(const nlohmann::json &value, bool success)
{
    auto *record = newArray(2);
    record->value.as_array.values[0] = newEngineObject(value);
    record->value.as_array.values[1] = newEngineObject(success);
    return record;
}

// Passing null turns posting off again.
void setPostFunction(EnginePostCObjectFn post)
{
    s_post.store(post);
}

bool hasPostFunction()
{
    return s_post.load() != nullptr;
}

bool post(EnginePort port, EngineObject *message)
{
    // Loaded once, so the pointer tested is the one called even if it is replaced in between.
    const auto fn = s_post.load();
    return fn && fn(port, message);
}

bool postValue(EnginePort port, const nlohmann::json &value)
{
    EngineObject *message = newEngineObject(nlohmann::json::array({0, value}));
    const bool queued = post(port, message);
    freeEngineObject(message);
    return queued;
}

// The nodes and the text must stay alive until post returns, and nothing here is freed afterwards.
// The text is passed as a C string, so it ends at its first NUL byte.
bool postEventText(EnginePort port, const std::string &text)
{
    EngineObject kind{};
    kind.type = EngineObject_kInt32;
    kind.value.as_int32 = 0;
    EngineObject body{};
    body.type = EngineObject_kString;
    // Only read: the engine deep-copies the message before post returns.
    body.value.as_string = const_cast<char *>(text.c_str());
    EngineObject *itemValues[] = {&kind, &body};
    EngineObject item{};
    item.type = EngineObject_kArray;
    item.value.as_array.length = 2;
    item.value.as_array.values = itemValues;
    // The same kind node serves as the tag 0 of both the outer message and the inner item.
    EngineObject *messageValues[] = {&kind, &item};
    EngineObject message{};
    message.type = EngineObject_kArray;
    message.value.as_array.length = 2;
    message.value.as_array.values = messageValues;
    return post(port, &message);
}

bool postError(EnginePort port, const std::string &code, const std::string &message, const nlohmann::json &details)
{
    EngineObject *object = newEngineObject(nlohmann::json::array({1, code, message, details}));
    const bool queued = post(port, object);
    freeEngineObject(object);
    return queued;
}

bool postEnd(EnginePort port)
{
    EngineObject *message = newEngineObject(nlohmann::json::array({2}));
    const bool queued = post(port, message);
    freeEngineObject(message);
    return queued;
}

} // namespace quillon::core
