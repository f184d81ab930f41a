/*
 * Records cursor confinements and moves in one process-wide struct behind a mutex, where they can
 * be read back, reset, or made to fail a set number of times.
 */
#include "sim_system_cursor.h"

#include <mutex>

namespace quillon::sim {

namespace {

struct SystemCursor
{
    std::mutex mutex;
    bool clipped = false;
    int rect[4] = {0, 0, 0, 0};
    int position[2] = {0, 0};
    int clips = 0;
    int positions = 0;
    int failClips = 0;
    int failPositions = 0;
};

SystemCursor &cursor()
{
    static SystemCursor instance;
    return instance;
}

} // namespace

bool clipCursor(int left, int top, int right, int bottom, bool enable)
{
    SystemCursor &c = cursor();
    std::lock_guard lock(c.mutex);
    // Counted ahead of the outcome, so releases and refused calls are in the number too.
    ++c.clips;
    // A release is not refused and uses up no pending refusal; the rectangle stays as last set.
    if (!enable) {
        c.clipped = false;
        return true;
    }
    // With failClips at 2, the next two enables answer false and leave the earlier state as it
    // was; the third takes effect.
    if (c.failClips > 0) {
        --c.failClips;
        return false;
    }
    c.clipped = true;
    c.rect[0] = left;
    c.rect[1] = top;
    c.rect[2] = right;
    c.rect[3] = bottom;
    return true;
}

bool setCursorPosition(int x, int y)
{
    SystemCursor &c = cursor();
    std::lock_guard lock(c.mutex);
    ++c.positions;
    if (c.failPositions > 0) {
        --c.failPositions;
        return false;
    }
    c.position[0] = x;
    c.position[1] = y;
    return true;
}

nlohmann::json systemCursorState()
{
    SystemCursor &c = cursor();
    std::lock_guard lock(c.mutex);
    return {{"clipped", c.clipped},
            {"rect", {c.rect[0], c.rect[1], c.rect[2], c.rect[3]}},
            {"position", {c.position[0], c.position[1]}},
            {"clips", c.clips},
            {"positions", c.positions}};
}

void failSystemCursor(int clip, int position)
{
    SystemCursor &c = cursor();
    std::lock_guard lock(c.mutex);
    // Replaces what is left of an earlier request instead of adding to it.
    c.failClips = clip;
    c.failPositions = position;
}

void resetSystemCursor()
{
    SystemCursor &c = cursor();
    std::lock_guard lock(c.mutex);
    c.clipped = false;
    c.rect[0] = c.rect[1] = c.rect[2] = c.rect[3] = 0;
    c.position[0] = c.position[1] = 0;
    c.clips = c.positions = c.failClips = c.failPositions = 0;
}

} // namespace quillon::sim
