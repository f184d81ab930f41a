// The test core: answers each operation with what the test scripted.
#include "core_dispatch.h"
#include "engine_message.h"
#include "fake_core.h"
#include "quillon_operations.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using nlohmann::json;

namespace {

// Takes the place of the core behind the dispatch functions: it records each call and answers from
// queues, one per operation, that fake_core_script fills. A dispatch records the call, takes its
// messages from the queue, builds engine objects from the JSON and posts or returns them.
// Everything shared sits in one FakeState under its mutex, apart from the two atomic counters.
// Answers must be queued before the call, since an async or stream call that finds its queue empty
// posts nothing.
struct FakeState
{
    std::mutex mutex;
    std::map<std::string, std::deque<json>> scripts;
    json calls = json::array();
    // Keeps the text behind the pointer that fake_core_calls returns, which would otherwise dangle
    // once that function ends.
    std::string callsText;
    std::atomic<int32_t> syncFrees{0};
    // Counts releases by the receiver as well as those destroy makes for messages that were not
    // queued.
    std::atomic<int32_t> externalReleases{0};
    // Frames handed out by session_get_rgba; they stay until the next reset.
    std::deque<std::vector<uint8_t>> frames;
};

FakeState &state()
{
    static FakeState s;
    return s;
}

// The finalizer of external data. The peer is the start of the byte array from build, hence
// delete[].
void releaseExternal(void *, void *peer)
{
    delete[] static_cast<uint8_t *>(peer);
    state().externalReleases.fetch_add(1);
}

// Turns scripted JSON into a heap object that the caller owns. A marker object such as {"$int64":
// 5} picks the kind; values without a marker, other than arrays, go to newEngineObject.
EngineObject *build(const json &value)
{
    if (value.is_object()) {
        auto *object = new EngineObject{};
        if (value.contains("$bytes") || value.contains("$i32") || value.contains("$ext")) {
            const bool i32 = value.contains("$i32");
            const bool ext = value.contains("$ext");
            const json &items = i32 ? value["$i32"] : ext ? value["$ext"] : value["$bytes"];
            // Three $i32 items need 12 bytes, while the length stored below stays 3, counted in
            // items. An empty list still gets one byte, so data is not null.
            const std::size_t size = items.size() * (i32 ? 4 : 1);
            auto *data = new uint8_t[size ? size : 1];
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i32) {
                    const int32_t n = items[i].get<int32_t>();
                    std::memcpy(data + i * 4, &n, 4);
                } else {
                    data[i] = items[i].get<uint8_t>();
                }
            }
            if (ext) {
                object->type = EngineObject_kExternalTypedData;
                // The array is passed twice, as the data and as the peer that releaseExternal gets
                // back to delete.
                object->value.as_external_typed_data = {EngineTypedData_kUint8, static_cast<intptr_t>(items.size()), data, data,
                                                        &releaseExternal};
            } else {
                object->type = EngineObject_kTypedData;
                object->value.as_typed_data = {i32 ? EngineTypedData_kInt32 : EngineTypedData_kUint8,
                                               static_cast<intptr_t>(items.size()), data};
            }
            return object;
        }
        if (value.contains("$int64")) {
            object->type = EngineObject_kInt64;
            object->value.as_int64 = value["$int64"].get<int64_t>();
            return object;
        }
        if (value.contains("$invalid")) {
            object->type = value["$invalid"].get<int32_t>();
            return object;
        }
        // A plain object has no marker, so the blank made above is dropped and the last line of
        // the function converts the value.
        delete object;
    }
    if (value.is_array()) {
        auto *object = new EngineObject{};
        object->type = EngineObject_kArray;
        object->value.as_array.length = static_cast<intptr_t>(value.size());
        object->value.as_array.values = value.empty() ? nullptr : new EngineObject *[value.size()];
        // Building each element through build lets markers work inside nested arrays too.
        for (std::size_t i = 0; i < value.size(); ++i)
            object->value.as_array.values[i] = build(value[i]);
        return object;
    }
    return quillon::core::newEngineObject(value);
}

// Frees what build made; external data posted successfully belongs to the
// engine, otherwise it is released here.
void destroy(EngineObject *object, bool externalTaken)
{
    if (!object)
        return;
    if (object->type == EngineObject_kArray) {
        // The flag goes down unchanged: one post hands over all external data in the tree, or none
        // of it.
        for (intptr_t i = 0; i < object->value.as_array.length; ++i)
            destroy(object->value.as_array.values[i], externalTaken);
        delete[] object->value.as_array.values;
        delete object;
        return;
    }
    if (object->type == EngineObject_kExternalTypedData) {
        if (!externalTaken)
            releaseExternal(nullptr, object->value.as_external_typed_data.peer);
        delete object;
        return;
    }
    // Kinds outside the range come from $invalid and have nothing to free but the object itself,
    // so they must not reach freeEngineObject.
    if (object->type > EngineObject_kExternalTypedData || object->type < EngineObject_kNull) {
        delete object;
        return;
    }
    quillon::core::freeEngineObject(object);
}

// Runs before the script is looked up, so calls without a scripted answer are listed too.
void record(const quillon::ops::Descriptor &op, EnginePort port, const quillon::core::Args &args)
{
    std::lock_guard lock(state().mutex);
    state().calls.push_back({{"op", op.name}, {"port", port}, {"args", args}});
}

// Takes the whole queue or just its front; an empty result means nothing was scripted. The
// messages leave the queue under the lock, so the caller can build and post them without holding
// it.
std::deque<json> takeScript(const char *op, bool all)
{
    std::lock_guard lock(state().mutex);
    auto &queue = state().scripts[op];
    std::deque<json> out;
    if (all) {
        out.swap(queue);
    } else if (!queue.empty()) {
        out.push_back(std::move(queue.front()));
        queue.pop_front();
    }
    return out;
}

void postScripted(EnginePort port, const json &message)
{
    EngineObject *object = build(message);
    // The result decides who releases external data. The rest of the object is freed here either
    // way.
    const bool queued = quillon::core::post(port, object);
    destroy(object, queued);
}

} // namespace

namespace quillon::core {

void dispatchAsync(EnginePort port, const ops::Descriptor &op, Args &&args)
{
    record(op, port, args);
    for (const json &message : takeScript(op.name, false))
        postScripted(port, message);
}

WireSyncReturn dispatchSync(const ops::Descriptor &op, Args &&args)
{
    record(op, 0, args);
    auto script = takeScript(op.name, false);
    if (script.empty())
        return newSyncReturn(nullptr, true);
    // Ownership passes to the caller with the returned object, so destroy is not called here.
    return build(script.front());
}

void dispatchStream(EnginePort port, const ops::Descriptor &op, Args &&args)
{
    record(op, port, args);
    // From another thread, as the real core's workers do.
    std::thread([port, script = takeScript(op.name, true)] {
        for (const json &message : script)
            postScripted(port, message);
    }).detach();
}

void onSyncReturnFreed()
{
    state().syncFrees.fetch_add(1);
}

} // namespace quillon::core

extern "C" {

// Answers the next scripted frame (a JSON array of bytes) or, without one, null.
QUILLON_EXPORT const uint8_t *session_get_rgba(const char *sessionId, int32_t display)
{
    std::lock_guard lock(state().mutex);
    state().calls.push_back({{"op", "session_get_rgba"}, {"port", 0}, {"args", {sessionId ? sessionId : "", display}}});
    auto &queue = state().scripts["session_get_rgba"];
    if (queue.empty())
        return nullptr;
    // The entry leaves the queue before its type is checked, so a scripted value that is no array
    // is used up and answers null.
    const json frame = std::move(queue.front());
    queue.pop_front();
    if (!frame.is_array())
        return nullptr;
    // Adding at the end of a deque leaves the earlier vectors in place, so pointers to previous
    // frames stay valid.
    auto &bytes = state().frames.emplace_back();
    for (const auto &item : frame)
        bytes.push_back(item.get<uint8_t>());
    return bytes.data();
}

QUILLON_EXPORT void fake_core_reset(void)
{
    std::lock_guard lock(state().mutex);
    state().scripts.clear();
    // Pointers from session_get_rgba end here.
    state().frames.clear();
    state().calls = json::array();
    state().syncFrees = 0;
    state().externalReleases = 0;
}

QUILLON_EXPORT void fake_core_script(const char *op, const char *messageJson)
{
    std::lock_guard lock(state().mutex);
    state().scripts[op].push_back(json::parse(messageJson));
}

QUILLON_EXPORT const char *fake_core_calls(void)
{
    std::lock_guard lock(state().mutex);
    state().callsText = state().calls.dump();
    return state().callsText.c_str();
}

QUILLON_EXPORT int32_t fake_core_sync_frees(void)
{
    return state().syncFrees.load();
}

QUILLON_EXPORT int32_t fake_core_external_releases(void)
{
    return state().externalReleases.load();
}

} // extern "C"
