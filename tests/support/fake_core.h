/* Scripting interface of the test core (libquillon_fake): a core whose
 * replies a test sets and that records every call it receives. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets scripts, recorded calls and counters. */
typedef void (*fake_core_reset_fn)(void);
/* Queues one message for an operation, as JSON. Plain JSON values map to
 * message values; {"$bytes": [..]} is uint8 typed data, {"$i32": [..]} int32
 * typed data, {"$ext": [..]} external uint8 data, {"$int64": n} a 64-bit
 * integer, {"$invalid": n} an object of kind n. An async call posts the first
 * queued message; a stream call posts all of them in order from a worker
 * thread; a sync call returns the first as its whole record. */
typedef void (*fake_core_script_fn)(const char *op, const char *messageJson);
/* JSON array of {"op", "port", "args"} in call order; valid until the next call. */
typedef const char *(*fake_core_calls_fn)(void);
typedef int32_t (*fake_core_sync_frees_fn)(void);
typedef int32_t (*fake_core_external_releases_fn)(void);

#ifdef __cplusplus
}
#endif
