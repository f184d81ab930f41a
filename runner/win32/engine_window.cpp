/*
 * Hosts the engine's view inside the top-level window and pushes it until the first frame appears.
 * onCreate builds the controller, registers plug-ins and channels, and starts a timer whose ticks
 * ask m_ticker what to do next. The next-frame callback sets the flag in the same ticker. Window
 * messages go to the engine first and reach the base class only when nothing here has answered
 * them. The controller is null before creation and after destruction, so the message path checks
 * for it.
 */
#include "engine_window.h"

namespace tavelin::win32 {

namespace {

using runner::FirstFrameTicker;

// onCreate registers in exactly this order, which is also the order of the Plugin enum.
constexpr Plugin kPluginOrder[] = {
    Plugin::DragAndDrop,        Plugin::MultiWindow, Plugin::FileSelector, Plugin::MouseCursor,
    Plugin::GpuTexture,         Plugin::ScreenInfo,  Plugin::PixelBufferTexture,
    Plugin::DeepLinks,          Plugin::UrlLauncher, Plugin::WindowManager, Plugin::WindowSize,
};

// Secondary windows get the two texture renderers and nothing else.
void onSecondaryWindowCreated(ViewController &controller)
{
    if (Engine *engine = controller.engine()) {
        engine->registerPlugin(Plugin::PixelBufferTexture);
        engine->registerPlugin(Plugin::GpuTexture);
    }
}

} // namespace

const char *pluginName(Plugin plugin)
{
    switch (plugin) {
    case Plugin::DragAndDrop: return "drag_and_drop";
    case Plugin::MultiWindow: return "multi_window";
    case Plugin::FileSelector: return "file_selector";
    case Plugin::MouseCursor: return "mouse_cursor";
    case Plugin::GpuTexture: return "gpu_texture_renderer";
    case Plugin::ScreenInfo: return "screen_info";
    case Plugin::PixelBufferTexture: return "pixel_buffer_texture_renderer";
    case Plugin::DeepLinks: return "deep_links";
    case Plugin::UrlLauncher: return "url_launcher";
    case Plugin::WindowManager: return "window_manager";
    case Plugin::WindowSize: return "window_size";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new plug-in lacks a name.
    return "unknown";
}

EngineWindow::EngineWindow(EngineProject project, Embedding &embedding, NativeChannels channels)
    : m_project(std::move(project))
    , m_embedding(embedding)
    , m_channels(std::move(channels))
{
}

EngineWindow::~EngineWindow()
{
    // When the window never reached its destruction, the engine ends here.
    m_controller.reset();
}

bool EngineWindow::onCreate()
{
    if (!Win32Window::onCreate())
        return false;
    const RECT area = clientArea();
    m_controller = m_embedding.createViewController(area.right - area.left, area.bottom - area.top, m_project);
    // A controller can exist without an engine or a view, so all three are checked before anything
    // is dereferenced. A controller left over from a failed start is released by onDestroy or the
    // destructor.
    if (!m_controller || !m_controller->engine() || !m_controller->viewWindow())
        return false;

    Engine &engine = *m_controller->engine();
    for (Plugin plugin : kPluginOrder)
        engine.registerPlugin(plugin);
    engine.setMethodCallHandler(kAccountStorageChannel, m_channels.accountStorage);
    engine.setMethodCallHandler(kHostChannel, m_channels.host);
    m_embedding.setWindowCreatedCallback(onSecondaryWindowCreated);
    setChildContent(m_controller->viewWindow());
    // The callback captures this and only sets a flag; the timer is stopped by a later tick that
    // sees it.
    engine.setNextFrameCallback([this] { m_ticker.setFirstFrameRendered(); });
    startFirstFrameTimer();
    return true;
}

void EngineWindow::onDestroy()
{
    // The handle may already be gone here, and KillTimer with a null window would not address this
    // window's timer.
    if (handle())
        KillTimer(handle(), FirstFrameTicker::kTimerId);
    // Messages that still arrive after this skip the engine, since messageHandler tests the
    // pointer.
    m_controller.reset();
}

void EngineWindow::startFirstFrameTimer()
{
    SetTimer(handle(), FirstFrameTicker::kTimerId, FirstFrameTicker::kPeriodMs, nullptr);
}

LRESULT EngineWindow::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // A value from the engine ends the handling: neither the cases below nor the base class see
    // that message.
    if (m_controller) {
        if (const std::optional<LRESULT> result = m_controller->handleTopLevelWindowProc(window, message, wparam, lparam))
            return *result;
    }
    switch (message) {
    case WM_FONTCHANGE:
        if (m_controller && m_controller->engine())
            m_controller->engine()->reloadSystemFonts();
        break;
    case WM_SHOWWINDOW:
        // Showing the window before its first frame starts the count afresh. SetTimer with the
        // same window and id replaces the running timer, so no second one appears.
        if (wparam == TRUE && !m_ticker.firstFrameRendered() && m_controller) {
            m_ticker.restart();
            startFirstFrameTimer();
        }
        break;
    case WM_TIMER:
        if (wparam == FirstFrameTicker::kTimerId) {
            onFirstFrameTimer();
            return 0;
        }
        break;
    default:
        break;
    }
    return Win32Window::messageHandler(window, message, wparam, lparam);
}

void EngineWindow::onFirstFrameTimer()
{
    // onTick learns whether a controller exists, because the Redraw case uses m_controller without
    // a check of its own.
    switch (m_ticker.onTick(m_controller != nullptr)) {
    case FirstFrameTicker::Action::StopTimer:
        KillTimer(handle(), FirstFrameTicker::kTimerId);
        break;
    case FirstFrameTicker::Action::NudgeAndStop:
        nudgeView();
        KillTimer(handle(), FirstFrameTicker::kTimerId);
        break;
    case FirstFrameTicker::Action::Redraw:
        m_controller->forceRedraw();
        break;
    case FirstFrameTicker::Action::Nudge:
        nudgeView();
        break;
    case FirstFrameTicker::Action::GiveUp:
        OutputDebugStringA("Tavelin: the window did not render its first frame; giving up on nudging it.\n");
        KillTimer(handle(), FirstFrameTicker::kTimerId);
        break;
    case FirstFrameTicker::Action::Nothing:
        break;
    }
}

void EngineWindow::nudgeView()
{
    HWND view = m_controller ? m_controller->viewWindow() : nullptr;
    if (!view)
        return;
    // SW_SHOWNA makes the view visible without activating it.
    if (!(GetWindowLongW(view, GWL_STYLE) & WS_VISIBLE))
        ShowWindow(view, SW_SHOWNA);
    RECT rect = {};
    GetWindowRect(view, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    constexpr UINT flags = SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOOWNERZORDER;
    // Setting the present size again would bring no size change, so the width goes to 0 and back:
    // 1280x720 becomes 0x720, then 1280x720. SWP_NOMOVE makes the zero position ignored, so the
    // rectangle's screen coordinates matter only for their differences.
    SetWindowPos(view, nullptr, 0, 0, 0, height, flags);
    SetWindowPos(view, nullptr, 0, 0, width, height, flags);
}

} // namespace tavelin::win32
