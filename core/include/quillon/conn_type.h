/* The kinds of connection a session can be. The core counts sessions by
 * these ordinals (peer_get_sessions_count) and the app passes them, so both
 * include this header instead of numbering the kinds themselves. New kinds
 * go at the end. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QuillonConnType {
    QuillonConnType_defaultConn = 0, /* remote control */
    QuillonConnType_fileTransfer = 1,
    QuillonConnType_portForward = 2, /* an RDP tunnel is a port forward too */
    QuillonConnType_rdp = 3,
    QuillonConnType_terminal = 4,
    QuillonConnType_viewCamera = 5,
} QuillonConnType;

#define QUILLON_CONN_TYPE_COUNT 6

#ifdef __cplusplus
}

namespace quillon {

enum class ConnType : int32_t {
    defaultConn = QuillonConnType_defaultConn,
    fileTransfer = QuillonConnType_fileTransfer,
    portForward = QuillonConnType_portForward,
    rdp = QuillonConnType_rdp,
    terminal = QuillonConnType_terminal,
    viewCamera = QuillonConnType_viewCamera,
};

} // namespace quillon
#endif
