// A short note on a red background over the window, for failures the user
// should see at once.
#pragma once

#include <QString>

namespace quillon::engine {
class Engine;
}

namespace quillon::directory {

// Dropped when the window has no overlay.
void showRedToast(engine::Engine &engine, const QString &text);

} // namespace quillon::directory
