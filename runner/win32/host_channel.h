// The host channel: moves the system cursor by an offset for the app.
#pragma once

#include "channel_value.h"

#include <windows.h>

namespace tavelin::win32 {

// dx and dy from a map {"dx", "dy"} or a list [dx, dy]; only 32-bit
// integers count, anything else is 0.
POINT bumpOffset(const ChannelValue &arguments);

MethodReply handleHostCall(const std::string &method, const ChannelValue &arguments);

} // namespace tavelin::win32
