// What the runner asks of the UI engine's embedding and of the window
// plug-ins, told by role. The product links the engine's own embedding; the
// tests link a stub that records every call.
#pragma once

#include "channel_value.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelin::win32 {

// Folders and entry of the app, beside the executable.
struct EngineProject
{
    std::wstring assetsPath;
    std::wstring icuDataPath;
    std::wstring appLibraryPath;
    std::vector<std::string> entryArguments;
};

// Answered before it returns: success, error or not implemented.
using MethodHandler = std::function<MethodReply(const std::string &method, const ChannelValue &arguments)>;

// The window plug-ins, in the order the runner registers them.
enum class Plugin {
    DragAndDrop,
    MultiWindow,
    FileSelector,
    MouseCursor,
    GpuTexture,
    ScreenInfo,
    PixelBufferTexture,
    DeepLinks,
    UrlLauncher,
    WindowManager,
    WindowSize,
};
const char *pluginName(Plugin plugin);

class Engine
{
public:
    virtual ~Engine() = default;
    virtual void reloadSystemFonts() = 0;
    // Runs the plug-in's registration function with this engine's registrar.
    virtual void registerPlugin(Plugin plugin) = 0;
    // The native side of a method channel on this engine's messenger.
    virtual void setMethodCallHandler(const std::string &channel, MethodHandler handler) = 0;
    // Runs once, after the next frame.
    virtual void setNextFrameCallback(std::function<void()> callback) = 0;
};

class ViewController
{
public:
    virtual ~ViewController() = default;
    // Either may be missing when the engine could not start.
    virtual Engine *engine() = 0;
    virtual HWND viewWindow() = 0;
    virtual void forceRedraw() = 0;
    // Offered every top-level message first; a value means it was handled.
    virtual std::optional<LRESULT> handleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) = 0;
};

class Embedding
{
public:
    virtual ~Embedding() = default;
    // Starts an engine on the project with a view of this size in pixels.
    virtual std::unique_ptr<ViewController> createViewController(int width, int height, const EngineProject &project) = 0;
    // After the runner reopened the standard streams onto a new console.
    virtual void resyncOutputStreams() = 0;
    // The multi-window plug-in runs this for every secondary window it creates.
    virtual void setWindowCreatedCallback(std::function<void(ViewController &)> callback) = 0;
    // The deep-link plug-in: delivers this process's command line to the
    // instance that owns the window.
    virtual void dispatchToRunningInstance(HWND window) = 0;
};

// The embedding the program is linked with.
std::unique_ptr<Embedding> makeEmbedding();

} // namespace tavelin::win32
