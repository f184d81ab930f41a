/* The tagged message value that crosses between the core library and the
 * app's engines. Both sides include this header; the layout is ours. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t EnginePort;

typedef enum EngineObjectType {
    EngineObject_kNull = 0,
    EngineObject_kBool = 1,
    EngineObject_kInt32 = 2,
    EngineObject_kInt64 = 3,
    EngineObject_kDouble = 4,
    EngineObject_kString = 5,
    EngineObject_kArray = 6,
    EngineObject_kTypedData = 7,
    EngineObject_kExternalTypedData = 8,
} EngineObjectType;

typedef enum EngineTypedDataType {
    EngineTypedData_kUint8 = 0,
    EngineTypedData_kInt8 = 1,
    EngineTypedData_kInt32 = 2,
    EngineTypedData_kUint32 = 3,
    EngineTypedData_kInt64 = 4,
    EngineTypedData_kFloat64 = 5,
} EngineTypedDataType;

/* Runs once when the app releases external typed data it was handed. */
typedef void (*EngineReleaseCallback)(void *isolateData, void *peer);

typedef struct EngineObject {
    int32_t type; /* an EngineObjectType; kept as an integer so that any value can be read */
    union {
        bool as_bool;
        int32_t as_int32;
        int64_t as_int64;
        double as_double;
        char *as_string; /* UTF-8, NUL-terminated */
        struct {
            intptr_t length;
            struct EngineObject **values;
        } as_array;
        struct {
            int32_t type; /* an EngineTypedDataType, kept as an integer like the object's type */
            intptr_t length; /* in elements */
            const uint8_t *values;
        } as_typed_data;
        struct {
            int32_t type; /* an EngineTypedDataType */
            intptr_t length; /* in elements */
            uint8_t *data;
            void *peer;
            EngineReleaseCallback callback;
        } as_external_typed_data;
    } value;
} EngineObject;

/* The engine's post function. Safe from any thread; the message is copied
 * (external typed data is taken over without a copy) before it returns.
 * Answers false when the port is unknown or closed. */
typedef bool (*EnginePostCObjectFn)(EnginePort port, EngineObject *message);

/* A synchronous export returns a pointer to an array [value, success]. */
typedef EngineObject *WireSyncReturn;

/* 0 for a type that is not an EngineTypedDataType. */
static inline size_t engine_typed_data_element_size(int32_t type)
{
    switch (type) {
    case EngineTypedData_kUint8:
    case EngineTypedData_kInt8:
        return 1;
    case EngineTypedData_kInt32:
    case EngineTypedData_kUint32:
        return 4;
    case EngineTypedData_kInt64:
    case EngineTypedData_kFloat64:
        return 8;
    }
    return 0;
}

#ifdef __cplusplus
}
#endif
