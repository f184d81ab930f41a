// Showing, hiding and placing the connection-manager window.
#pragma once

#include <QCoroTask>
#include <QSize>

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
class WindowManager;
class WindowSize;
} // namespace engine
} // namespace quillon

namespace quillon::shell {

// 300 x 490 with the chat panel closed, 700 x 490 with it open.
inline constexpr QSize kCmWindowSize{300, 490};
inline constexpr QSize kCmWindowSizeWithChat{700, 490};

struct CmWindow
{
    engine::Engine &engine;
    engine::WindowManager &window;
    engine::WindowSize &screens;
    QuillonImpl &core;
};

// At start-up they set the window up; later they act only once start-up is
// done and only when the window is not already shown (opacity 1) or hidden
// (opacity 0).
QCoro::Task<void> showCmWindow(CmWindow cm, bool isStartup = false);
QCoro::Task<void> hideCmWindow(CmWindow cm, bool isStartup = false);
// Top-right corner of the work area with a new logical size.
QCoro::Task<void> setWindowsCmWindowBounds(CmWindow cm, QSize size);

} // namespace quillon::shell
