// The system cursor as the stand-in core keeps it: it cannot confine or move
// a real pointer, so it remembers the rectangle and position it was given
// and tells the test control whether the cursor is clipped now.
#pragma once

#include <nlohmann/json.hpp>

namespace quillon::sim {

// True unless a test asked for a refusal; an enable keeps the rectangle.
bool clipCursor(int left, int top, int right, int bottom, bool enable);
bool setCursorPosition(int x, int y);

// {"clipped", "rect": [l, t, r, b], "position": [x, y], "clips", "positions"}.
nlohmann::json systemCursorState();
// The next `clip` confinements and `position` moves answer false.
void failSystemCursor(int clip, int position);
void resetSystemCursor();

} // namespace quillon::sim
