// The top-level window that hosts the app's engine: registers the plug-ins
// and the two native channels, and nudges the view until its first frame.
#pragma once

#include "engine_embedding.h"
#include "startup_logic.h"
#include "win32_window.h"

#include <functional>
#include <memory>

namespace tavelin::win32 {

// The channels the runner answers natively, on its own window's engine only.
inline constexpr char kHostChannel[] = "tavelin/host";
inline constexpr char kAccountStorageChannel[] = "tavelin/account_storage";

// The native sides of the two channels, made by the entry.
struct NativeChannels
{
    MethodHandler accountStorage;
    MethodHandler host;
};

class EngineWindow : public Win32Window
{
public:
    EngineWindow(EngineProject project, Embedding &embedding, NativeChannels channels);
    ~EngineWindow() override;

    ViewController *viewController() const { return m_controller.get(); }
    const runner::FirstFrameTicker &ticker() const { return m_ticker; }

protected:
    LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool onCreate() override;
    void onDestroy() override;

private:
    void startFirstFrameTimer();
    void onFirstFrameTimer();
    void nudgeView();

    EngineProject m_project;
    Embedding &m_embedding;
    NativeChannels m_channels;
    std::unique_ptr<ViewController> m_controller;
    runner::FirstFrameTicker m_ticker;
};

} // namespace tavelin::win32
