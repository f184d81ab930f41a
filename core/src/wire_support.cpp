// Support exports of the call wire and the decoding of argument records.
#include "core_dispatch.h"
#include "engine_message.h"

#include <cstdio>
#include <string>

namespace quillon::core {

namespace {

// Releases the array before the record that points to it, matching the two allocations in
// new_uint_8_list_0. Null is accepted and does nothing.
void freeList(wire_uint_8_list *list)
{
    if (!list)
        return;
    delete[] list->ptr;
    delete list;
}

// The explicit length keeps embedded zero bytes; a null or zero-length list gives an empty string
// without reading ptr.
std::string bytesOf(const wire_uint_8_list *list)
{
    return list && list->len > 0 ? std::string(reinterpret_cast<const char *>(list->ptr), static_cast<std::size_t>(list->len))
                                 : std::string();
}

} // namespace

// Takes ownership: the bytes are copied before the list is freed, so the caller must not touch the
// list afterwards.
nlohmann::json takeText(wire_uint_8_list *list)
{
    nlohmann::json text = bytesOf(list);
    freeList(list);
    return text;
}

// Keeps absent apart from empty: a null list gives JSON null, a list of length 0 gives "".
nlohmann::json takeOptText(wire_uint_8_list *list)
{
    return list ? takeText(list) : nlohmann::json();
}

// Turns 16 raw bytes into 36 characters, 32 hex digits and four dashes grouped 8-4-4-4-12. The
// list is freed even when its length is wrong.
nlohmann::json takeSessionId(wire_uint_8_list *list)
{
    const std::string bytes = bytesOf(list);
    freeList(list);
    if (bytes.size() != 16)
        return nlohmann::json(); // not a session id: no session has it
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        // Where char is signed, a byte such as 0x9f would be negative and index outside hex; as
        // unsigned it gives '9', then 'f'.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += hex[byte >> 4];
        text += hex[byte & 0xf];
    }
    return text;
}

nlohmann::json takeTextList(wire_StringList *list)
{
    nlohmann::json texts = nlohmann::json::array();
    if (!list)
        return texts;
    // takeText frees each element, which leaves just the pointer array and the record to delete
    // below. A null element becomes an empty text.
    for (int32_t i = 0; i < list->len; ++i)
        texts.push_back(takeText(list->ptr[i]));
    delete[] list->ptr;
    delete list;
    return texts;
}

nlohmann::json takeI32List(wire_int_32_list *list)
{
    nlohmann::json numbers = nlohmann::json::array();
    if (!list)
        return numbers;
    for (int32_t i = 0; i < list->len; ++i)
        numbers.push_back(list->ptr[i]);
    delete[] list->ptr;
    delete list;
    return numbers;
}

} // namespace quillon::core

using namespace quillon::core;

extern "C" {

QUILLON_EXPORT wire_uint_8_list *new_uint_8_list_0(int32_t len)
{
    // A negative length counts as 0, and one slot is allocated even then. The bytes start unset,
    // so the caller fills them before the list is read.
    auto *list = new wire_uint_8_list;
    list->len = len > 0 ? len : 0;
    list->ptr = new uint8_t[list->len ? list->len : 1];
    return list;
}

QUILLON_EXPORT wire_int_32_list *new_int_32_list_0(int32_t len)
{
    auto *list = new wire_int_32_list;
    list->len = len > 0 ? len : 0;
    list->ptr = new int32_t[list->len ? list->len : 1];
    return list;
}

QUILLON_EXPORT wire_StringList *new_StringList_0(int32_t len)
{
    auto *list = new wire_StringList;
    list->len = len > 0 ? len : 0;
    // The trailing () sets the slots to null, so takeTextList reads an unfilled one as an empty
    // text instead of following a stray pointer.
    list->ptr = new wire_uint_8_list *[list->len ? list->len : 1]();
    return list;
}

QUILLON_EXPORT void free_WireSyncReturn(WireSyncReturn record)
{
    freeEngineObject(record);
    onSyncReturnFreed();
}

QUILLON_EXPORT void store_post_cobject(EnginePostCObjectFn post)
{
    setPostFunction(post);
}

} // extern "C"
