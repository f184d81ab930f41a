// The host channel under wine: bumpMouse moves the real cursor by its offset.
#include "win_test.h"

#include "host_channel.h"

using namespace tavelin::win32;

namespace {

// The cursor follows SetCursorPos only in a process that has a window.
void ensureWindow()
{
    // The static makes the window on the first call and keeps it until the process ends.
    static HWND window = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                         GetModuleHandleW(nullptr), nullptr);
    (void)window;
}

POINT cursor()
{
    POINT p = {};
    GetCursorPos(&p);
    return p;
}

// A null value leaves its key out of the map, which is how the tests build a call with an offset
// missing.
ChannelValue offsets(ChannelValue dx, ChannelValue dy)
{
    ChannelMap map;
    if (!dx.isNull())
        map.emplace_back(ChannelValue("dx"), dx);
    if (!dy.isNull())
        map.emplace_back(ChannelValue("dy"), dy);
    return map;
}

void expectMove(const ChannelValue &arguments, LONG dx, LONG dy)
{
    ensureWindow();
    // A fixed start with room on all sides, so the small offsets do not run into a screen edge.
    SetCursorPos(300, 200);
    const POINT before = cursor();
    const MethodReply reply = handleHostCall("bumpMouse", arguments);
    CHECK(reply.kind == MethodReply::Kind::Success);
    // The first half checks that the reply holds a bool at all, which makes the dereference in the
    // second half valid.
    CHECK(reply.value.as<bool>() && *reply.value.as<bool>());
    const POINT after = cursor();
    CHECK_EQ(after.x - before.x, dx);
    CHECK_EQ(after.y - before.y, dy);
}

} // namespace

WIN_TEST(mapMovesByDxAndDy)
{
    expectMove(offsets(int32_t(5), int32_t(-3)), 5, -3);
}

WIN_TEST(listMovesByItsFirstTwoElements)
{
    // A missing second element counts as 0, and the third element below is ignored.
    expectMove(ChannelList{int32_t(5)}, 5, 0);
    expectMove(ChannelList{int32_t(-4), int32_t(6), int32_t(100)}, -4, 6);
    expectMove(ChannelList{}, 0, 0);
    expectMove(ChannelValue(), 0, 0);
}

WIN_TEST(onlyThirtyTwoBitIntegersCount)
{
    // 2.0 is a double, so dx counts as 0 while dy still moves the cursor by 7: a wrong type spoils
    // its own offset, not the whole call.
    expectMove(offsets(2.0, int32_t(7)), 0, 7);
    expectMove(offsets(int32_t(4), int64_t(9)), 4, 0);
    expectMove(offsets(ChannelValue("5"), ChannelValue()), 0, 0);
    expectMove(ChannelValue(int32_t(5)), 0, 0);
}

WIN_TEST(otherMethodsAreNotImplemented)
{
    // Method names are compared with case, so this spelling is an unknown method.
    CHECK(handleHostCall("bumpmouse", ChannelList{int32_t(1)}).kind == MethodReply::Kind::NotImplemented);
    CHECK(handleHostCall("setCursor", {}).kind == MethodReply::Kind::NotImplemented);
}

WIN_TEST_MAIN()
