/* Argument records of the core library's call wire. The core allocates them
 * (new_*_0 exports); the app writes through ptr only and hands them over with
 * the call, after which they belong to the core. */
#pragma once

#include <stdint.h>

#include "engine_object.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define QUILLON_EXPORT __declspec(dllexport)
#else
#define QUILLON_EXPORT __attribute__((visibility("default")))
#endif

typedef struct wire_uint_8_list {
    uint8_t *ptr;
    int32_t len;
} wire_uint_8_list;

typedef struct wire_int_32_list {
    int32_t *ptr;
    int32_t len;
} wire_int_32_list;

typedef struct wire_StringList {
    wire_uint_8_list **ptr;
    int32_t len;
} wire_StringList;

typedef wire_uint_8_list *(*new_uint_8_list_0_fn)(int32_t len);
typedef wire_int_32_list *(*new_int_32_list_0_fn)(int32_t len);
typedef wire_StringList *(*new_StringList_0_fn)(int32_t len);
typedef void (*free_WireSyncReturn_fn)(WireSyncReturn record);
typedef void (*store_post_cobject_fn)(EnginePostCObjectFn post);
typedef const uint8_t *(*session_get_rgba_fn)(const char *sessionId, int32_t display);

typedef char **(*quillon_core_main_args_fn)(int32_t *count);
typedef void (*free_c_args_fn)(char **args, int32_t count);
typedef int32_t (*quillon_is_disable_installation_fn)(void);
typedef int32_t (*get_quillon_app_name_fn)(uint16_t *buffer, int32_t length);

#ifdef __cplusplus
}
#endif
