// A stand-in for the UI engine's embedding, for the runner's tests: its view
// is a plain child window and every call is recorded. Set up by fields in
// tests, or by environment variables for the program:
//   TAVELIN_STUB_LOG             file that receives one line per call
//   TAVELIN_STUB_CLOSE_AFTER_MS  close the top-level window after that time
//   TAVELIN_STUB_NO_VIEW         "1": the engine starts without a view
#pragma once

#include "engine_embedding.h"

#include <map>
#include <string>
#include <vector>

namespace tavelin::win32 {

// WM_COPYDATA tag of a command line handed to the running instance.
inline constexpr ULONG_PTR kStubDeepLinkTag = 0x7A7E;

class StubEmbedding;

class StubEngine : public Engine
{
public:
    explicit StubEngine(StubEmbedding &owner) : m_owner(owner) {}
    void reloadSystemFonts() override;
    void registerPlugin(Plugin plugin) override;
    void setMethodCallHandler(const std::string &channel, MethodHandler handler) override;
    void setNextFrameCallback(std::function<void()> callback) override;

    // Runs the pending next-frame callback, as after a frame.
    void renderFrame();

    std::vector<std::string> plugins;
    std::map<std::string, MethodHandler> channels;
    std::function<void()> nextFrame;
    int fontReloads = 0;

private:
    StubEmbedding &m_owner;
};

class StubViewController : public ViewController
{
public:
    StubViewController(StubEmbedding &owner, int width, int height, bool withView);
    ~StubViewController() override;
    Engine *engine() override { return &m_engine; }
    HWND viewWindow() override { return m_view; }
    void forceRedraw() override;
    std::optional<LRESULT> handleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;

    StubEngine &stubEngine() { return m_engine; }
    int redraws = 0;
    // Sizes the view went through (each nudge adds two).
    std::vector<std::pair<int, int>> viewSizes;

private:
    static LRESULT CALLBACK viewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    StubEmbedding &m_owner;
    StubEngine m_engine;
    HWND m_view = nullptr;
};

class StubEmbedding : public Embedding
{
public:
    StubEmbedding();
    std::unique_ptr<ViewController> createViewController(int width, int height, const EngineProject &project) override;
    void resyncOutputStreams() override { log("resync output streams"); }
    void setWindowCreatedCallback(std::function<void(ViewController &)> callback) override;
    void dispatchToRunningInstance(HWND window) override;

    void log(const std::string &line);

    // Set by tests.
    bool startWithView = true;
    bool frameOnFirstRedraw = false;
    unsigned closeAfterMs = 0;

    std::vector<std::string> lines;
    EngineProject lastProject;
    StubViewController *lastController = nullptr;
    std::function<void(ViewController &)> windowCreated;

private:
    std::wstring m_logFile;
};

} // namespace tavelin::win32
