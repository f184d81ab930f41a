// A DPI-aware top-level window with one child content window.
#pragma once

#include <windows.h>

#include <string>

namespace tavelin::win32 {

// Shared with the single-instance test of the entry.
inline constexpr wchar_t kWindowClassName[] = L"TAVELIN_RUNNER_WINDOW";
inline constexpr int kFallbackIconResource = 101;
// Beside the executable: the data folder and the engine's assets in it.
inline constexpr wchar_t kDataFolder[] = L"data";
inline constexpr wchar_t kAssetsFolder[] = L"engine_assets";

class Win32Window
{
public:
    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Origin and size in logical units; scaled to the monitor's DPI.
    bool create(const std::wstring &title, unsigned x, unsigned y, unsigned width, unsigned height, bool showInTaskbar);
    void destroy();

    void setChildContent(HWND content);
    HWND handle() const { return m_window; }
    HWND childContent() const { return m_child; }
    RECT clientArea() const;
    void setQuitOnClose(bool quit) { m_quitOnClose = quit; }

    // Live window objects and whether the class is registered (for tests).
    static int liveObjects();
    static bool classRegistered();

protected:
    virtual LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool onCreate() { return true; }
    virtual void onDestroy() {}

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static bool registerClass();
    static void unregisterClass();

    bool m_quitOnClose = false;
    HWND m_window = nullptr;
    HWND m_child = nullptr;
};

} // namespace tavelin::win32
