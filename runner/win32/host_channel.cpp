/*
 * Answers the one host call, bumpMouse, by reading an offset from the arguments and adding it to
 * the current cursor position.
 */
#include "host_channel.h"

namespace tavelin::win32 {

namespace {

LONG offsetValue(const ChannelValue *value)
{
    if (!value)
        return 0;
    // A number sent as int64_t or double doesn't match and counts as 0.
    const int32_t *number = value->as<int32_t>();
    return number ? *number : 0;
}

} // namespace

POINT bumpOffset(const ChannelValue &arguments)
{
    if (arguments.as<ChannelMap>())
        return POINT{offsetValue(arguments.find("dx")), offsetValue(arguments.find("dy"))};
    if (const auto *list = arguments.as<ChannelList>()) {
        // Short lists are allowed: [5] gives the offset (5, 0), and extra entries are ignored.
        return POINT{offsetValue(list->size() > 0 ? &(*list)[0] : nullptr),
                     offsetValue(list->size() > 1 ? &(*list)[1] : nullptr)};
    }
    return POINT{0, 0};
}

MethodReply handleHostCall(const std::string &method, const ChannelValue &arguments)
{
    if (method != "bumpMouse")
        return MethodReply::notImplemented();
    const POINT offset = bumpOffset(arguments);
    POINT position = {};
    // An unreadable cursor position is answered with false as a successful reply, not with an
    // error.
    if (!GetCursorPos(&position))
        return MethodReply::success(false);
    SetCursorPos(position.x + offset.x, position.y + offset.y);
    return MethodReply::success(true);
}

} // namespace tavelin::win32
