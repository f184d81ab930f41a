/*
 * Plays the UI engine for the runner without rendering anything. StubEmbedding hands out view
 * controllers; each controller holds its own StubEngine and, when a view is wanted, a child window
 * whose messages reach the object through its user data. Engines and controllers keep a plain
 * reference to the embedding and log through it, even while being destroyed, so the embedding has
 * to outlive them. A frame happens just when renderFrame is called, either directly or from
 * forceRedraw when frameOnFirstRedraw is set.
 */
#include "stub_embedding.h"

#include "startup_logic.h"

#include <cstdio>
#include <cstdlib>

namespace tavelin::win32 {

namespace {

constexpr wchar_t kViewClass[] = L"TAVELIN_STUB_VIEW";
constexpr UINT_PTR kCloseTimer = 0xC105;

std::string utf8(const std::wstring &text)
{
    return runner::argumentToUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(text.data()), text.size()));
}

std::wstring environment(const wchar_t *name)
{
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    // A value that does not fit makes the call return the size needed, so 1024 or more counts as
    // unset; 1023 characters is the longest value accepted.
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

std::string windowText(HWND window)
{
    wchar_t text[512] = {};
    const int length = GetWindowTextW(window, text, 512);
    return utf8(std::wstring(text, length > 0 ? length : 0));
}

std::string join(const std::vector<std::string> &items)
{
    std::string all;
    for (const auto &item : items) {
        // Joining "--connect" and "123" gives "--connect|123".
        if (!all.empty())
            all += '|';
        all += item;
    }
    return all;
}

} // namespace

void StubEngine::reloadSystemFonts()
{
    ++fontReloads;
}

void StubEngine::registerPlugin(Plugin plugin)
{
    plugins.emplace_back(pluginName(plugin));
    m_owner.log(std::string("plugin ") + pluginName(plugin));
}

void StubEngine::setMethodCallHandler(const std::string &channel, MethodHandler handler)
{
    channels[channel] = std::move(handler);
    m_owner.log("channel " + channel);
}

void StubEngine::setNextFrameCallback(std::function<void()> callback)
{
    nextFrame = std::move(callback);
}

void StubEngine::renderFrame()
{
    // The callback is taken out before it runs, so it runs once, and one that it sets itself stays
    // pending for the next frame.
    if (auto callback = std::exchange(nextFrame, nullptr))
        callback();
}

StubViewController::StubViewController(StubEmbedding &owner, int width, int height, bool withView)
    : m_owner(owner)
    , m_engine(owner)
{
    if (!withView)
        return;
    WNDCLASSW viewClass = {};
    viewClass.lpfnWndProc = viewProc;
    viewClass.hInstance = GetModuleHandleW(nullptr);
    viewClass.lpszClassName = kViewClass;
    RegisterClassW(&viewClass); // fails harmlessly when already registered
    // The view starts under the message-only parent and stays off screen until its host gives it a
    // real one.
    m_view = CreateWindowExW(0, kViewClass, L"", WS_CHILD, 0, 0, width, height, HWND_MESSAGE, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    // Messages sent during creation come before this, find no object in viewProc and leave
    // viewSizes empty.
    SetWindowLongPtrW(m_view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (m_owner.closeAfterMs > 0)
        SetTimer(m_view, kCloseTimer, m_owner.closeAfterMs, nullptr);
}

StubViewController::~StubViewController()
{
    m_owner.log("engine ended");
    // A newer controller may have taken the place already, and its pointer must survive the end of
    // this one.
    if (m_owner.lastController == this)
        m_owner.lastController = nullptr;
    if (m_view)
        DestroyWindow(m_view);
}

void StubViewController::forceRedraw()
{
    ++redraws;
    if (m_owner.frameOnFirstRedraw)
        m_engine.renderFrame();
}

std::optional<LRESULT> StubViewController::handleTopLevelWindowProc(HWND, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Showing is only noted; the message still falls through to nullopt, so the caller goes on
    // handling it.
    if (message == WM_SHOWWINDOW && wparam == TRUE)
        m_owner.log("top-level shown");
    if (message != WM_COPYDATA)
        return std::nullopt;
    const auto *data = reinterpret_cast<const COPYDATASTRUCT *>(lparam);
    if (data->dwData != kStubDeepLinkTag)
        return std::nullopt;
    // cbData counts bytes and the sender adds no terminator: 24 bytes make 12 characters. The text
    // is copied because the data is valid only during the message.
    const std::wstring commandLine(static_cast<const wchar_t *>(data->lpData), data->cbData / sizeof(wchar_t));
    m_owner.log("deep link " + utf8(commandLine));
    return TRUE;
}

LRESULT CALLBACK StubViewController::viewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto *self = reinterpret_cast<StubViewController *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_SIZE)
        self->viewSizes.emplace_back(LOWORD(lparam), HIWORD(lparam));
    if (self && message == WM_TIMER && wparam == kCloseTimer) {
        // A window timer repeats, so it is stopped to ask for closing just once.
        KillTimer(window, kCloseTimer);
        HWND root = GetAncestor(window, GA_ROOT);
        self->m_owner.log("title " + windowText(root));
        self->m_owner.log(std::string("top-level visible ") + (IsWindowVisible(root) ? "1" : "0"));
        // Posted, not sent, so that this procedure returns before the close can destroy the view
        // and its controller.
        PostMessageW(root, WM_CLOSE, 0, 0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

StubEmbedding::StubEmbedding()
    : m_logFile(environment(L"TAVELIN_STUB_LOG"))
{
    const std::wstring close = environment(L"TAVELIN_STUB_CLOSE_AFTER_MS");
    // Text that is no number converts to 0, which leaves the close timer off.
    if (!close.empty())
        closeAfterMs = unsigned(std::wcstoul(close.c_str(), nullptr, 10));
    startWithView = environment(L"TAVELIN_STUB_NO_VIEW") != L"1";
}

std::unique_ptr<ViewController> StubEmbedding::createViewController(int width, int height, const EngineProject &project)
{
    lastProject = project;
    log("engine started with " + join(project.entryArguments));
    log("app " + utf8(project.appLibraryPath));
    auto controller = std::make_unique<StubViewController>(*this, width, height, startWithView);
    // The caller owns the controller; this pointer only observes it, and the controller's
    // destructor resets it.
    lastController = controller.get();
    return controller;
}

void StubEmbedding::setWindowCreatedCallback(std::function<void(ViewController &)> callback)
{
    windowCreated = std::move(callback);
}

void StubEmbedding::dispatchToRunningInstance(HWND window)
{
    const std::wstring commandLine = GetCommandLineW();
    COPYDATASTRUCT data = {};
    data.dwData = kStubDeepLinkTag;
    data.cbData = DWORD(commandLine.size() * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t *>(commandLine.data());
    // Sending waits for the receiver, which keeps commandLine alive while it is read; a hung
    // receiver ends the wait, and 5 seconds is the limit otherwise.
    SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, nullptr);
}

void StubEmbedding::log(const std::string &line)
{
    lines.push_back(line);
    if (m_logFile.empty())
        return;
    // Opened and closed for every line, so what is logged is in the file even if the process ends
    // abruptly. Binary mode keeps the line feed a single byte.
    FILE *file = _wfopen(m_logFile.c_str(), L"ab");
    if (!file)
        return;
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
}

std::unique_ptr<Embedding> makeEmbedding()
{
    return std::make_unique<StubEmbedding>();
}

} // namespace tavelin::win32
