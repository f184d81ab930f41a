// The runner's window under wine, hosting the stub engine: plug-ins and
// channels, the first-frame timer, the window class and the foreground flag.
#include "win_test.h"

#include "engine_window.h"
#include "host_channel.h"
#include "stub_embedding.h"

#include <shobjidl.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace tavelin::win32;

namespace {

// Answers success to any call; the tests here only look for the channel's presence.
MethodReply accountStub(const std::string &, const ChannelValue &)
{
    return MethodReply::success();
}

std::unique_ptr<EngineWindow> makeWindow(StubEmbedding &embedding, bool taskbar = true)
{
    // The window keeps working with the embedding after this returns, so tests declare the
    // embedding first and it is destroyed last.
    EngineProject project;
    project.entryArguments = {"--connect", "123"};
    auto window = std::make_unique<EngineWindow>(project, embedding, NativeChannels{accountStub, handleHostCall});
    CHECK(window->create(L"Tavelin", 10, 10, 800, 600, taskbar));
    return window;
}

// Runs the message loop for a while.
void pump(DWORD ms)
{
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        MSG message;
        // Timer ticks arrive as messages, so no time passes for the window's timer unless the
        // queue is emptied here.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= end)
            return;
        // Sleeps until a message comes or the time is up. The check above guarantees now is below
        // end, so the unsigned difference cannot wrap.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(end - now), QS_ALLINPUT);
    }
}

int nudges(const StubViewController &controller)
{
    // A nudge puts two sizes into viewSizes, of which one has zero width; counting those alone
    // gives one per nudge.
    return int(std::count_if(controller.viewSizes.begin(), controller.viewSizes.end(),
                             [](const auto &size) { return size.first == 0; }));
}

} // namespace

WIN_TEST(createsHiddenWithPluginsAndChannels)
{
    StubEmbedding embedding;
    auto window = makeWindow(embedding);
    CHECK(window->handle() != nullptr);
    CHECK(!IsWindowVisible(window->handle()));
    StubViewController *controller = embedding.lastController;
    CHECK(controller != nullptr);
    if (!controller)
        return;
    const std::vector<std::string> order = {
        "drag_and_drop", "multi_window", "file_selector", "mouse_cursor", "gpu_texture_renderer", "screen_info",
        "pixel_buffer_texture_renderer", "deep_links", "url_launcher", "window_manager", "window_size"};
    // Compares whole vectors, so a changed registration order fails just like a missing plug-in.
    CHECK(controller->stubEngine().plugins == order);
    CHECK_EQ(controller->stubEngine().channels.count("tavelin/host"), 1u);
    CHECK_EQ(controller->stubEngine().channels.count("tavelin/account_storage"), 1u);
    CHECK(window->childContent() == controller->viewWindow());
    CHECK(GetParent(controller->viewWindow()) == window->handle());
    CHECK(embedding.lastProject.entryArguments == (std::vector<std::string>{"--connect", "123"}));

    // The app's bumpMouse through the engine's channel moves the cursor.
    SetCursorPos(400, 300);
    POINT before = {}, after = {};
    GetCursorPos(&before);
    ChannelMap offsets{{ChannelValue("dx"), ChannelValue(int32_t(5))}, {ChannelValue("dy"), ChannelValue(int32_t(-3))}};
    // Calls the stored handler directly, as the engine would when the app sends a method call.
    const MethodReply reply = controller->stubEngine().channels["tavelin/host"]("bumpMouse", offsets);
    GetCursorPos(&after);
    CHECK(reply.kind == MethodReply::Kind::Success);
    // Checked as differences, so the result does not depend on where the cursor really started:
    // from 400, 300 it goes to 405, 297.
    CHECK_EQ(after.x - before.x, 5L);
    CHECK_EQ(after.y - before.y, -3L);

    // Secondary windows get the two texture renderers and no channel.
    CHECK(bool(embedding.windowCreated));
    // Built directly and not through createViewController, so lastController still points to the
    // main window's controller. The callback is then run by hand in the engine's place.
    StubViewController secondary(embedding, 100, 100, true);
    embedding.windowCreated(secondary);
    CHECK(secondary.stubEngine().plugins
          == (std::vector<std::string>{"pixel_buffer_texture_renderer", "gpu_texture_renderer"}));
    CHECK(secondary.stubEngine().channels.empty());
}

WIN_TEST(engineWithoutViewFailsCreation)
{
    StubEmbedding embedding;
    // The controller is still made, but its viewWindow is null, and create has to report that as
    // failure.
    embedding.startWithView = false;
    EngineWindow window(EngineProject{}, embedding, NativeChannels{accountStub, handleHostCall});
    CHECK(!window.create(L"Tavelin", 10, 10, 800, 600, true));
}

namespace {

// Stands in for the shell's taskbar list in this process (the one of wine
// does nothing), noting the windows whose buttons are removed.
class RecordingTaskbar final : public ITaskbarList, public IClassFactory
{
public:
    std::vector<HWND> deleted;
    bool initialised = false;

    // IUnknown, for both interfaces; lives on the test's stack.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        // IUnknown is always answered through the same base, since COM compares that pointer to
        // tell whether two interfaces belong to one object.
        if (iid == IID_IUnknown || iid == IID_ITaskbarList) {
            *out = static_cast<ITaskbarList *>(this);
            return S_OK;
        }
        if (iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants and nothing is deleted on release, as the object belongs to the
    // test's stack frame.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // IClassFactory
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **out) override
    {
        // Every creation hands out this same object, so what the window does with its taskbar list
        // is seen by the test.
        return outer ? CLASS_E_NOAGGREGATION : static_cast<ITaskbarList *>(this)->QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    // ITaskbarList
    HRESULT STDMETHODCALLTYPE HrInit() override
    {
        initialised = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND window) override
    {
        // A removal before HrInit is not recorded, so the test also fails if the window skips
        // initialising the list.
        if (initialised)
            deleted.push_back(window);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return S_OK; }
};

} // namespace

WIN_TEST(connectionManagerWindowWithoutTaskbarButton)
{
    RecordingTaskbar taskbar;
    DWORD cookie = 0;
    // Registering the class in this process makes COM find this factory when the window asks for a
    // taskbar list; multiple use keeps it available for more than one request.
    CHECK_EQ(CoRegisterClassObject(CLSID_TaskbarList, static_cast<IClassFactory *>(&taskbar), CLSCTX_INPROC_SERVER,
                                   REGCLS_MULTIPLEUSE, &cookie),
             S_OK);
    StubEmbedding embedding;
    auto window = makeWindow(embedding, false);
    CHECK(window->handle() != nullptr);
    CHECK(taskbar.deleted == std::vector<HWND>{window->handle()});
    // Other windows keep their button.
    StubEmbedding other;
    auto main = makeWindow(other, true);
    CHECK_EQ(taskbar.deleted.size(), size_t(1));
    // Must come before taskbar leaves scope, or COM would keep a pointer to a dead stack object.
    CoRevokeClassObject(cookie);
}

WIN_TEST(firstFrameBeforeFirstTickNudgesOnce)
{
    StubEmbedding embedding;
    auto window = makeWindow(embedding);
    StubViewController *controller = embedding.lastController;
    controller->stubEngine().renderFrame();
    // Long enough for at least two ticks if the timer were still running, so zero ticks shows that
    // the frame ended it.
    pump(700);
    CHECK_EQ(controller->redraws, 0);
    CHECK_EQ(nudges(*controller), 1);
    CHECK_EQ(window->ticker().ticks(), 0u);
    // IsWindowVisible also needs every parent to be visible, so the view's own style is accepted
    // when the top-level window is still hidden.
    CHECK(IsWindowVisible(controller->viewWindow()) || (GetWindowLongW(controller->viewWindow(), GWL_STYLE) & WS_VISIBLE));
}

WIN_TEST(withoutFrameRedrawsNudgesThenGivesUp)
{
    StubEmbedding embedding;
    auto window = makeWindow(embedding);
    StubViewController *controller = embedding.lastController;
    pump(500); // ticks 1 and 2
    CHECK_EQ(controller->redraws, 2);
    CHECK_EQ(nudges(*controller), 0);
    pump(5300);
    CHECK_EQ(controller->redraws, 2);
    // Ticks 1 and 2 redraw, ticks 3 to 25 nudge, which makes 23, and tick 26 does neither and ends
    // the timer.
    CHECK_EQ(nudges(*controller), 23);
    CHECK_EQ(window->ticker().ticks(), 26u);
    pump(500); // the timer has stopped
    CHECK_EQ(nudges(*controller), 23);
}

WIN_TEST(redrawThatBringsTheFrameEndsTheTimer)
{
    StubEmbedding embedding;
    embedding.frameOnFirstRedraw = true;
    auto window = makeWindow(embedding);
    StubViewController *controller = embedding.lastController;
    pump(900);
    // The first tick's redraw renders the frame inside forceRedraw. A timer still running would
    // have redrawn again on tick 2, so one redraw and one nudge show that it stopped.
    CHECK_EQ(controller->redraws, 1);
    CHECK_EQ(nudges(*controller), 1);
}

WIN_TEST(showingBeforeFirstFrameRestartsTheCount)
{
    StubEmbedding embedding;
    auto window = makeWindow(embedding);
    pump(700);
    CHECK(window->ticker().ticks() >= 2u);
    ShowWindow(window->handle(), SW_SHOWNA);
    // ShowWindow delivers its messages before it returns, so the count is back at 0 without
    // pumping.
    CHECK_EQ(window->ticker().ticks(), 0u);
    ShowWindow(window->handle(), SW_HIDE);
}

WIN_TEST(classLivesWhileAnyWindowObjectLives)
{
    StubEmbedding embedding;
    auto first = makeWindow(embedding);
    auto second = makeWindow(embedding);
    CHECK(Win32Window::classRegistered());
    first.reset();
    CHECK(Win32Window::classRegistered());
    WNDCLASSW info = {};
    // Asks Windows itself as well, so that the runner's own flag cannot pass the test alone.
    CHECK(GetClassInfoW(GetModuleHandleW(nullptr), kWindowClassName, &info));
    // With the last window object gone the class must be unregistered, by the flag and by Windows.
    second.reset();
    CHECK(!Win32Window::classRegistered());
    CHECK(!GetClassInfoW(GetModuleHandleW(nullptr), kWindowClassName, &info));
    // A later window object registers the class again.
    auto third = makeWindow(embedding);
    CHECK(third->handle() != nullptr);
}

WIN_TEST(destroyingTheWindowEndsEngineAndLoop)
{
    StubEmbedding embedding;
    auto window = makeWindow(embedding);
    window->setQuitOnClose(true);
    DestroyWindow(window->handle());
    // The controller's destructor resets this pointer, so null proves that destroying the window
    // ended the engine too, although the EngineWindow object is still alive.
    CHECK(embedding.lastController == nullptr);
    CHECK(window->handle() == nullptr);
    MSG message;
    bool quit = false;
    // Messages are removed without being dispatched; only the presence of WM_QUIT matters here.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        quit = quit || message.message == WM_QUIT;
    CHECK(quit);
}

WIN_TEST(foregroundFlagActsOnceAndOnlyForOne)
{
    wchar_t value[8] = {};
    StubEmbedding embedding;
    SetEnvironmentVariableW(L"SET_FOREGROUND_WINDOW", L"2");
    auto other = makeWindow(embedding);
    // The returned length leaves out the terminator: 1 means the one-character value is still set,
    // and 0 below means the variable is gone.
    CHECK_EQ(GetEnvironmentVariableW(L"SET_FOREGROUND_WINDOW", value, 8), 1u);
    CHECK(value[0] == L'2');

    SetEnvironmentVariableW(L"SET_FOREGROUND_WINDOW", L"1");
    // Creating the window is enough to consume the flag. It is removed from the environment, so a
    // later window or a child process does not act on it again.
    auto first = makeWindow(embedding);
    CHECK_EQ(GetEnvironmentVariableW(L"SET_FOREGROUND_WINDOW", value, 8), 0u);
}

WIN_TEST_MAIN()
