/*
 * Owns a top-level window and keeps one child window filling its client area. create() drops any
 * earlier window, registers the window class if needed and passes the object along to
 * CreateWindowExW; windowProc ties the two together at WM_NCCREATE and hands the messages that
 * follow to messageHandler(). The class, its icon and the count of live objects are shared through
 * statics. destroy() closes the window and, once no object is left, gives up the class and the
 * icon.
 */
#include "win32_window.h"

#include "startup_logic.h"

#include <shobjidl.h>

namespace tavelin::win32 {

namespace {

int s_liveObjects = 0;
bool s_classRegistered = false;
// Loaded once and owned here; stays null when the class uses the fallback icon.
HICON s_fileIcon = nullptr;

// 96 dots per inch is a scale of 100 %, so 144 is 150 %.
constexpr UINT kReferenceDpi = 96;

// data\<assets>\assets\icon.ico beside the executable, or null.
HICON loadFileIcon()
{
    if (s_fileIcon)
        return s_fileIcon;
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A result as long as the buffer means that the path was cut off.
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    std::wstring file(path, length);
    const auto slash = file.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return nullptr;
    // Keeps the slash: C:\app\run.exe becomes C:\app\.
    file.resize(slash + 1);
    file += std::wstring(kDataFolder) + L"\\" + kAssetsFolder + L"\\assets\\icon.ico";
    const DWORD attributes = GetFileAttributesW(file.c_str());
    // A folder or a reparse point, such as a symbolic link, in place of the icon file is refused.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return nullptr;
    // Loaded without LR_SHARED, so the icon must be freed with DestroyIcon. A failed load leaves
    // null, and the next call tries again.
    s_fileIcon = static_cast<HICON>(LoadImageW(nullptr, file.c_str(), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_LOADFROMFILE));
    return s_fileIcon;
}

UINT dpiAt(POINT point)
{
    using GetDpiForMonitorFn = HRESULT(WINAPI *)(HMONITOR, int, UINT *, UINT *);
    HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
    // Looked up at run time, since Windows before 8.1 lacks the function. The library is searched
    // for in the system folder only and is never released, so the pointer kept here stays valid.
    static const auto getDpiForMonitor = reinterpret_cast<GetDpiForMonitorFn>(
        reinterpret_cast<void *>(GetProcAddress(LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), "GetDpiForMonitor")));
    UINT dpiX = kReferenceDpi, dpiY = kReferenceDpi;
    if (getDpiForMonitor && monitor && SUCCEEDED(getDpiForMonitor(monitor, 0 /* MDT_EFFECTIVE_DPI */, &dpiX, &dpiY)))
        return dpiX;
    // Falls back to the DPI of the whole screen, and to 96 if that cannot be read either.
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : int(kReferenceDpi);
    if (screen)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? UINT(dpi) : kReferenceDpi;
}

void enableNonClientDpiScaling(HWND window)
{
    using EnableFn = BOOL(WINAPI *)(HWND);
    HMODULE user32 = GetModuleHandleW(L"User32.dll");
    if (!user32)
        return;
    // Older systems lack this function too. It takes effect only when called during WM_NCCREATE,
    // which is where windowProc calls it.
    if (const auto enable = reinterpret_cast<EnableFn>(reinterpret_cast<void *>(GetProcAddress(user32, "EnableNonClientDpiScaling"))))
        enable(window);
}

void takeForegroundOnce(HWND window)
{
    wchar_t value[4] = {};
    const DWORD length = GetEnvironmentVariableW(L"SET_FOREGROUND_WINDOW", value, 4);
    if (length == 1 && value[0] == L'1') {
        // Cleared before use, so a later window of this process does not take the foreground
        // again.
        SetEnvironmentVariableW(L"SET_FOREGROUND_WINDOW", L"");
        SetForegroundWindow(window);
    }
}

} // namespace

Win32Window::Win32Window()
{
    ++s_liveObjects;
}

Win32Window::~Win32Window()
{
    // The count drops before destroy(), which gives up the class only at zero; the other way
    // round, the last object would leave it registered.
    --s_liveObjects;
    destroy();
}

int Win32Window::liveObjects()
{
    return s_liveObjects;
}

bool Win32Window::classRegistered()
{
    return s_classRegistered;
}

bool Win32Window::registerClass()
{
    if (s_classRegistered)
        return true;
    WNDCLASSW windowClass = {};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hIcon = loadFileIcon();
    // An icon from LoadIconW is shared and must not be destroyed. As s_fileIcon stays null in this
    // case, unregisterClass() leaves it alone.
    if (!windowClass.hIcon)
        windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(kFallbackIconResource));
    windowClass.lpszClassName = kWindowClassName;
    s_classRegistered = RegisterClassW(&windowClass) != 0;
    return s_classRegistered;
}

void Win32Window::unregisterClass()
{
    // NB: destroy() runs again from WM_DESTROY while the window still exists;
    // the class stays registered until the outer call, once the window is gone.
    if (!UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr)))
        return;
    s_classRegistered = false;
    // Freed only after the class that refers to it is gone.
    if (s_fileIcon) {
        DestroyIcon(s_fileIcon);
        s_fileIcon = nullptr;
    }
}

bool Win32Window::create(const std::wstring &title, unsigned x, unsigned y, unsigned width, unsigned height, bool showInTaskbar)
{
    destroy();
    if (!registerClass())
        return false;

    // The coordinates arrive unsigned but may stand for negative ones, left of or above the main
    // monitor: 4294967196 is read as -100.
    const runner::Frame frame =
        runner::scaleFrame(runner::Frame{x, y, width, height}, dpiAt(POINT{LONG(int32_t(x)), LONG(int32_t(y))}));
    HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, int(int32_t(frame.x)),
                                  int(int32_t(frame.y)), int(frame.width), int(frame.height), nullptr, nullptr,
                                  GetModuleHandleW(nullptr), this);
    if (!window)
        return false;

    if (!showInTaskbar) {
        // The taskbar is reached through COM, so the thread must have it initialised, and HrInit
        // has to precede the other calls. If the object cannot be made, the window stays in
        // m_window until the next destroy().
        ITaskbarList *taskbar = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                                    reinterpret_cast<void **>(&taskbar)))) {
            return false;
        }
        taskbar->HrInit();
        taskbar->DeleteTab(window);
        taskbar->Release();
    }
    return onCreate();
}

// DestroyWindow sends WM_DESTROY before it returns, and its handler calls this method again.
// onDestroy() therefore runs more than once for one window, and also when there is none, and must
// bear that.
void Win32Window::destroy()
{
    onDestroy();
    if (m_window) {
        DestroyWindow(m_window);
        m_window = nullptr;
    }
    if (s_liveObjects == 0 && s_classRegistered)
        unregisterClass();
}

void Win32Window::setChildContent(HWND content)
{
    m_child = content;
    // Made a child first, because MoveWindow then takes its position relative to this window's
    // client area.
    SetParent(content, m_window);
    const RECT area = clientArea();
    MoveWindow(content, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
    SetFocus(content);
}

RECT Win32Window::clientArea() const
{
    RECT area = {};
    GetClientRect(m_window, &area);
    return area;
}

LRESULT CALLBACK Win32Window::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        // WM_NCCREATE carries the pointer given to CreateWindowExW. m_window is set here, so the
        // messages sent before that call returns already find it.
        const auto *create = reinterpret_cast<CREATESTRUCTW *>(lparam);
        auto *self = static_cast<Win32Window *>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        enableNonClientDpiScaling(window);
        self->m_window = window;
        takeForegroundOnce(window);
        return DefWindowProcW(window, message, wparam, lparam);
    }
    // Zero for messages that come before WM_NCCREATE, which go to the default handler. It is read
    // before WM_NCDESTROY clears it, so that last message still reaches the object.
    auto *self = reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCDESTROY) // the object may go before its window's last message
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (self)
        return self->messageHandler(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        // Cleared first, so that destroy() does not call DestroyWindow on a window already being
        // destroyed.
        m_window = nullptr;
        destroy();
        if (m_quitOnClose)
            PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED: {
        // Windows suggests a rectangle that fits the new DPI; taking it over keeps the window's
        // apparent size.
        const auto *suggested = reinterpret_cast<RECT *>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE: {
        const RECT area = clientArea();
        if (m_child)
            MoveWindow(m_child, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
        return 0;
    }
    // Keyboard focus goes to the child. The default handler is skipped, as it would give the focus
    // to the frame.
    case WM_ACTIVATE:
        if (m_child)
            SetFocus(m_child);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

} // namespace tavelin::win32
