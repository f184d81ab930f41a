// Message objects as a core posts them, built from the input: refused or
// taken whole, with external data released exactly once either way, and
// what is delivered read by the wire's reply rules and decoders.
//
// Input: one object, read recursively. A byte picks the kind (its value
// modulo 10); then, by kind: bool 1 byte, int32 4, int64 8, double 8, text a
// length byte and that many bytes, array a signed length byte and that many
// objects, typed and external data an element-type byte and a signed
// 16-bit element count (0x7fff: a count whose size overflows) followed by
// the bytes when the type is known and the count fits, 9: an unknown kind.
#include "fuzz_support.h"

#include "bridge/wire_decode.h"
#include "engine/engine.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

using namespace quillon;
using quillon::engine::Engine;
using quillon::engine::EngineValue;

namespace {

int g_created = 0;
int g_released = 0;

void release(void *, void *peer)
{
    delete[] static_cast<uint8_t *>(peer);
    ++g_released;
}

class Reader
{
public:
    Reader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    EngineObject *object()
    {
        auto *object = &m_objects.emplace_back();
        const uint8_t kind = byte() % 10;
        switch (kind) {
        case EngineObject_kNull:
            object->type = EngineObject_kNull;
            break;
        case EngineObject_kBool:
            object->type = EngineObject_kBool;
            object->value.as_bool = byte() & 1;
            break;
        case EngineObject_kInt32:
            object->type = EngineObject_kInt32;
            take(&object->value.as_int32, 4);
            break;
        case EngineObject_kInt64:
            object->type = EngineObject_kInt64;
            take(&object->value.as_int64, 8);
            break;
        case EngineObject_kDouble:
            object->type = EngineObject_kDouble;
            take(&object->value.as_double, 8);
            break;
        case EngineObject_kString: {
            object->type = EngineObject_kString;
            std::string &text = m_texts.emplace_back(byte(), '\0');
            take(text.data(), text.size());
            object->value.as_string = byte() % 8 == 0 ? nullptr : text.data();
            break;
        }
        case EngineObject_kArray: {
            object->type = EngineObject_kArray;
            const auto length = static_cast<int8_t>(byte());
            auto &items = m_lists.emplace_back(length > 0 ? length : 0);
            for (auto &item : items)
                item = object_or_null();
            object->value.as_array = {length, items.empty() ? nullptr : items.data()};
            break;
        }
        case EngineObject_kTypedData:
        case EngineObject_kExternalTypedData: {
            const bool external = kind == EngineObject_kExternalTypedData;
            const int32_t type = static_cast<int8_t>(byte());
            int16_t count = 0;
            take(&count, 2);
            const size_t elementSize = engine_typed_data_element_size(type);
            intptr_t length = count == 0x7fff ? INTPTR_MAX / 2 : count;
            uint8_t *bytes = nullptr;
            if (elementSize && count >= 0 && count != 0x7fff) {
                bytes = new uint8_t[size_t(count) * elementSize + 1];
                take(bytes, size_t(count) * elementSize);
            }
            object->type = kind;
            if (external) {
                if (bytes)
                    ++g_created;
                // The sender hands its data over; a refused post returns it.
                m_external.push_back(bytes);
                object->value.as_external_typed_data = {type, length, bytes, bytes, bytes ? &release : nullptr};
            } else {
                m_owned.emplace_back(bytes);
                object->value.as_typed_data = {type, length, bytes};
            }
            break;
        }
        default:
            object->type = 9 + byte();
            break;
        }
        return object;
    }

    // Releases what a refused post left with the sender.
    void releaseExternal()
    {
        for (uint8_t *bytes : m_external) {
            if (bytes)
                release(nullptr, bytes);
        }
    }

private:
    EngineObject *object_or_null() { return byte() == 0xff ? nullptr : object(); }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    void take(void *out, size_t count)
    {
        std::memset(out, 0, count);
        const size_t have = std::min(count, m_size - m_at);
        if (have)
            std::memcpy(out, m_data + m_at, have);
        m_at += have;
    }

    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
    std::deque<EngineObject> m_objects;
    std::deque<std::string> m_texts;
    std::deque<std::vector<EngineObject *>> m_lists;
    std::vector<std::unique_ptr<uint8_t[]>> m_owned;
    std::vector<uint8_t *> m_external;
};

// Every reader of the wire tries the message, as replies of any kind.
void readAll(const EngineValue &message)
{
    auto attempt = [](auto &&f) {
        try {
            f();
        } catch (const std::exception &) {
        }
    };
    attempt([&] {
        const ReplyMessage reply = readReply(message);
        if (reply.kind != ReplyMessage::Kind::Value)
            return;
        attempt([&] { decodeValue<QString>(reply.value); });
        attempt([&] { decodeValue<int32_t>(reply.value); });
        attempt([&] { decodeValue<uint64_t>(reply.value); });
        attempt([&] { decodeValue<QStringList>(reply.value); });
        attempt([&] { decodeValue<std::optional<QList<int32_t>>>(reply.value); });
        attempt([&] { decodeValue<std::optional<CursorShape>>(reply.value); });
        attempt([&] { decodeValue<EventToUI>(reply.value); });
    });
    message.toVariant();
    message.debugText();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    tavelin::fuzz::quietLog();
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Engine engine;
    g_created = 0;
    g_released = 0;
    const EnginePort port = engine.openPort(QStringLiteral("fuzz"), [](EngineValue &&message) { readAll(message); });
    Reader reader(data, size);
    EngineObject *message = reader.object();
    if (!Engine::postCObject(port, message)) {
        // Refused: nothing was taken over.
        FUZZ_CHECK(g_released == 0);
        reader.releaseExternal();
    }
    // Delivered (and released) on the engine's thread.
    QCoreApplication::processEvents();
    engine.closePort(port);
    FUZZ_CHECK(g_released == g_created);
    return 0;
}
